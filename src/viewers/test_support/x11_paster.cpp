/*
 * Asks the CLIPBOARD's owner for one target through a hidden window's property and collects the
 * reply, whole or chunk by chunk. One deadline bounds the event waits and the stall, and progress
 * shows in the caller's struct as it goes. The second entry point runs the same paste in a forked
 * child, which stops at a chosen stage, reports through a pipe and exits with its connection still
 * open.
 */
#include "viewers/test_support/x11_paster.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>

namespace orvik::testing {

void runX11Paste(X11Paste& paste, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const auto inTime = [&] { return std::chrono::steady_clock::now() < deadline; };
  Display* display = XOpenDisplay(paste.display.empty() ? nullptr : paste.display.c_str());
  if (!display) {
    paste.error = "no display";
    paste.done = true;
    return;
  }
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  paste.window = window;
  // Selected before the request goes out: increments are announced only by PropertyNotify, while
  // SelectionNotify comes whatever the mask.
  XSelectInput(display, window, PropertyChangeMask);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom target = XInternAtom(display, paste.target.c_str(), False);
  const Atom property = XInternAtom(display, "ORVIK_PASTED", False);
  const Atom incr = XInternAtom(display, "INCR", False);
  XConvertSelection(display, clipboard, target, property, window, CurrentTime);
  // Xlib buffers requests. The round trip makes sure the server has handled this one before
  // `asked` is set or the process dies.
  XSync(display, False);
  paste.asked = true;
  if (paste.death == X11Paste::Death::afterAsking) {
    paste.done = true;
    return;
  }
  // The next event, waiting on the connection while time is left.
  const auto next = [&](XEvent& event) {
    while (inTime()) {
      if (XPending(display)) {
        XNextEvent(display, &event);
        return true;
      }
      // Polled only when Xlib's own queue is empty, as events already read from the socket would
      // not wake it. The 50 ms cap gets the deadline looked at again.
      pollfd wait{ConnectionNumber(display), POLLIN, 0};
      poll(&wait, 1, 50);
    }
    return false;
  };
  // Reads the property (and deletes it when `take`): its bytes and type.
  const auto read = [&](bool take, std::string& into) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, take ? True : False, AnyPropertyType, &type,
                       &format, &items, &after, &data);
    if (data) {
      // An INCR property holds a size hint, not content, so it stays out of the bytes.
      if (type != incr) into.append(reinterpret_cast<const char*>(data), items * std::size_t(format / 8));
      XFree(data);
    }
    XFlush(display);
    return std::pair{type, items};
  };
  XEvent event;
  bool answered = false;
  // Drops what precedes the answer, including the notice of the owner storing its reply. Left
  // queued, that notice would later pass for a chunk, and the empty read would end the transfer.
  while (next(event)) {
    if (event.type == SelectionNotify) {
      answered = true;
      break;
    }
  }
  if (!answered) {
    paste.error = "no answer from the clipboard's owner";
  } else if (event.xselection.property == None) {
    paste.error = "the owner refused";
  } else {
    std::string header;
    // Only looks: deleting an INCR property tells the owner to begin sending, which must wait
    // until after the stall.
    const auto [type, items] = read(false, header);
    paste.started = true;
    if (paste.death == X11Paste::Death::onAnswer) {
      paste.done = true;
      return;
    }
    if (type != incr) {
      read(true, paste.bytes);
    } else {
      paste.incremental = true;
      // Asked and never read: the owner waits for the property to go.
      while (paste.stall && !paste.release && inTime()) poll(nullptr, 0, 10);
      XDeleteProperty(display, window, property);
      XFlush(display);
      bool ended = false;
      while (!ended && next(event)) {
        // Our own deletions raise PropertyNotify too, with another state.
        if (event.type != PropertyNotify || event.xproperty.atom != property ||
            event.xproperty.state != PropertyNewValue) {
          continue;
        }
        // Taking a chunk asks for the next; an empty one marks the end.
        ended = read(true, paste.bytes).second == 0;
        // Checked after whole chunks: with a limit of 100 and chunks of 64, it stops at 128.
        if (paste.death == X11Paste::Death::afterBytes && paste.bytes.size() >= paste.dieAfterBytes) {
          paste.done = true;
          return;
        }
      }
      if (!ended) paste.error = "the transfer stopped";
    }
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  paste.done = true;
}

DyingPaste runDyingX11Paste(X11Paste::Death death, std::size_t bytes, double seconds, const std::string& display) {
  DyingPaste result;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return result;
  const pid_t child = fork();
  if (child < 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return result;
  }
  if (child == 0) {
    close(pipeEnds[0]);
    X11Paste paste;
    paste.display = display;
    paste.death = death;
    paste.dieAfterBytes = bytes;
    runX11Paste(paste, seconds);
    DyingPaste told;
    told.window = paste.window;
    // A death after asking or on the answer reports 0 bytes; a paste that failed earlier reports
    // -1.
    const bool diedWhereTold = death == X11Paste::Death::afterAsking ? paste.asked.load()
                               : death == X11Paste::Death::onAnswer  ? paste.started && paste.error.empty()
                                                                     : paste.bytes.size() >= bytes;
    told.read = diedWhereTold ? long(paste.bytes.size()) : -1;
    [[maybe_unused]] const auto written = write(pipeEnds[1], &told, sizeof told);
    // No exit handlers, no closing of the display: the process just ends.
    _exit(0);
  }
  // With the parent's write end closed, a child that ends without reporting gives end of file
  // instead of a hang.
  close(pipeEnds[1]);
  if (::read(pipeEnds[0], &result, sizeof result) != ssize_t(sizeof result)) result = DyingPaste{};
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return result;
}

}  // namespace orvik::testing
