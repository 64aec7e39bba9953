/*
 * Answers other X11 programs' requests for the clipboard directly through Xlib, ahead of GDK. One
 * Server per display filters events: onRequest turns a SelectionRequest into a Transfer, which is
 * answered at once or when the text arrives. Small data goes in one property; larger data goes in
 * increments, each sent when the reader deletes the one before. A transfer leaves through end,
 * whether it is complete, stalled, replaced or its window is gone. Deferred callbacks hold a weak
 * reference to the Server and a serial number, never a Transfer pointer.
 */
#include "platform/clipboard/clipboard_transfers_x11.h"

#include <gdk/gdk.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard/clipboard_content.h"

#ifdef GDK_WINDOWING_X11
// Xlib's event filters (the hook its input methods use): XFilterEvent, which
// GDK calls for every event before its own handling, runs the filter
// registered for the event's window and drops the event when it says so.
// Exported by libX11 for its modules, not declared in its public headers.
extern "C" {
using XEventFilter = Bool (*)(Display*, Window, XEvent*, XPointer);
void _XRegisterFilterByMask(Display*, Window, unsigned long, XEventFilter, XPointer);
void _XRegisterFilterByType(Display*, Window, int, int, XEventFilter, XPointer);
void _XUnregisterFilter(Display*, Window, XEventFilter, XPointer);
}
#endif

namespace orvik::platform {
namespace {

// Raised when a transfer is recorded and lowered in end, so it matches the length of the transfer
// lists. endedByReader only grows, once for each transfer cut off by its window's destruction.
std::atomic<std::size_t> underWay{0};
std::atomic<std::size_t> endedByReader{0};

#ifdef GDK_WINDOWING_X11

constexpr const char* kServerKey = "orvik-x11-clipboard-transfers";
constexpr const char* kTextMime = "text/plain;charset=utf-8";
constexpr const char* kPngMime = "image/png";

// What a transfer sends: the bytes are read where they are kept, never
// copied per transfer.
enum class Source { text, latin1, png, targets };

// One answer owed to one window. It shares ownership of the content, so a long transfer goes on
// with the bytes it began with even if something else is copied meanwhile.
struct Transfer {
  // Names the transfer for callbacks that may run after it has ended; numbers are not reused, so a
  // late callback finds nothing instead of a newer transfer.
  std::uint64_t serial = 0;
  Window requestor = None;
  Atom property = None;
  Atom selection = None;
  Atom target = None;
  Time time = CurrentTime;
  Atom type = None;
  int format = 8;
  Source source = Source::text;
  std::shared_ptr<ClipboardContent> content;
  std::shared_ptr<const std::string> own;  // the Latin-1 text or the target list
  // Offset of the next increment; unused when the data fits in one property.
  std::size_t sent = 0;
  bool answered = false;  // in increments, waiting for deletes
  guint stalled = 0;      // GLib source id
};

// UTF-8 as ISO 8859-1 for the older STRING and TEXT targets: what it cannot
// hold becomes '?'.
std::string latin1Of(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the sequence length; a stray continuation byte counts as one and becomes
    // '?'. A three-byte character such as the euro sign (E2 82 AC) is skipped whole and yields a
    // single '?'.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the string is taken byte by byte, so nothing is read past
    // the end.
    if (i + length > utf8.size()) length = 1;
    if (length == 1) {
      out += lead < 0x80 ? char(lead) : '?';
    } else if (length == 2 && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
      // For é, C3 A9: 0x03 shifted by six is 0xC0, and with 0x29 it makes 0xE9, the Latin-1 byte.
      // Codes above 0xFF have no such byte.
      const unsigned code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      out += code <= 0xFF ? char(code) : '?';
    } else {
      out += '?';
    }
    i += length;
  }
  return out;
}

// Lives on GTK's thread and must be held by a shared_ptr, with weak set right after construction.
// The filters carry a bare this pointer, so each must be taken off before the Server goes.
class Server {
 public:
  Server(GdkDisplay* display, GdkClipboard* clipboard)
      : display_(display), clipboard_(clipboard), xdisplay_(gdk_x11_display_get_xdisplay(display)) {
    root_ = DefaultRootWindow(xdisplay_);
    leader_ = gdk_x11_surface_get_xid(gdk_x11_display_get_default_group(display));
    const auto atom = [&](const char* name) { return gdk_x11_get_xatom_by_name_for_display(display, name); };
    clipboardAtom_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    timestamp_ = atom("TIMESTAMP");
    saveTargets_ = atom("SAVE_TARGETS");
    incr_ = atom("INCR");
    utf8_ = atom("UTF8_STRING");
    text_ = atom("TEXT");
    textMime_ = atom(kTextMime);
    pngMime_ = atom(kPngMime);
    long units = XExtendedMaxRequestSize(xdisplay_);
    if (units <= 0) units = XMaxRequestSize(xdisplay_);
    // Request sizes are counted in four-byte units, and 1024 bytes are kept back for the request
    // itself. A limit of 65535 units gives 262140 - 1024 = 261116 bytes; larger limits are capped
    // at 262144. The extended size is 0 when the server lacks big requests, hence the fallback
    // above.
    chunk_ = std::size_t(std::clamp(units * 4 - 1024, 4096L, 262144L));
    // Told when any top-level window goes, in the server's order with the
    // requests: a window that went after asking is known as gone before it
    // is answered, whatever has its id by then.
    gdk_x11_display_error_trap_push(display_);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(xdisplay_, root_, &attributes)) {
      // XSelectInput replaces this client's whole mask on the window, so what GDK already selected
      // on the root is carried over.
      XSelectInput(xdisplay_, root_, attributes.your_event_mask | SubstructureNotifyMask);
    }
    gdk_x11_display_error_trap_pop_ignored(display_);
    _XRegisterFilterByType(xdisplay_, root_, CreateNotify, CirculateNotify, onEvent, XPointer(this));
    _XRegisterFilterByType(xdisplay_, leader_, SelectionRequest, SelectionRequest, onEvent, XPointer(this));
  }

  // Ending the transfers cancels their timers and takes the filters off the readers' windows; only
  // then do the two filters from the constructor go.
  ~Server() {
    while (!transfers_.empty()) end(*transfers_.back());
    _XUnregisterFilter(xdisplay_, leader_, onEvent, XPointer(this));
    _XUnregisterFilter(xdisplay_, root_, onEvent, XPointer(this));
  }

  std::weak_ptr<Server> weak;

 private:
  // True drops the event, False passes it on to GDK. A reader's DestroyNotify may arrive twice,
  // through the root and through the window itself; the second finds no transfers left and does no
  // harm.
  static Bool onEvent(Display*, Window, XEvent* event, XPointer data) {
    auto* self = reinterpret_cast<Server*>(data);
    switch (event->type) {
      case SelectionRequest:
        return self->onRequest(event->xselectionrequest) ? True : False;
      case PropertyNotify:
        return self->onProperty(event->xproperty) ? True : False;
      case DestroyNotify:
        self->windowGone(event->xdestroywindow.window);
        return self->isRootEchoOfOurs(event->xdestroywindow.event, event->xdestroywindow.window) ? True : False;
      case CreateNotify:
        return self->isRootEchoOfOurs(event->xcreatewindow.parent, event->xcreatewindow.window) ? True : False;
      case UnmapNotify:
        return self->isRootEchoOfOurs(event->xunmap.event, event->xunmap.window) ? True : False;
      case MapNotify:
        return self->isRootEchoOfOurs(event->xmap.event, event->xmap.window) ? True : False;
      case ReparentNotify:
        return self->isRootEchoOfOurs(event->xreparent.event, event->xreparent.window) ? True : False;
      case ConfigureNotify:
        return self->isRootEchoOfOurs(event->xconfigure.event, event->xconfigure.window) ? True : False;
      case GravityNotify:
        return self->isRootEchoOfOurs(event->xgravity.event, event->xgravity.window) ? True : False;
      case CirculateNotify:
        return self->isRootEchoOfOurs(event->xcirculate.event, event->xcirculate.window) ? True : False;
      default:
        return False;
    }
  }

  // What the root window tells of GDK's own windows, which GDK hears from
  // those windows themselves: dropped, so GDK sees what it saw before the
  // root was watched.
  bool isRootEchoOfOurs(Window event, Window window) const {
    return event == root_ && window != root_ && gdk_x11_surface_lookup_for_display(display_, window) != nullptr;
  }

  // False leaves the request to GDK: other selections, content that is not ours, and the two
  // targets TIMESTAMP and SAVE_TARGETS, which the target list still names. True means it has been
  // dealt with here, even if only by a refusal.
  bool onRequest(const XSelectionRequestEvent& request) {
    if (request.selection != clipboardAtom_) return false;
    std::shared_ptr<ClipboardContent> content = ClipboardContent::offeredBy(clipboard_);
    if (!content) return false;
    if (request.target == timestamp_ || request.target == saveTargets_) return false;
    if (request.requestor == None) return true;
    // Older clients may send no property; the convention is then to use the target's name as the
    // property.
    const Atom property = request.property != None ? request.property : request.target;
    // The window reads one answer at a time on a property; a new request
    // there may come from a new program given a dead one's window id.
    for (auto* stale : on(request.requestor, property)) end(*stale);

    auto transfer = std::make_unique<Transfer>();
    transfer->serial = ++serial_;
    transfer->requestor = request.requestor;
    transfer->property = property;
    transfer->selection = request.selection;
    transfer->target = request.target;
    transfer->time = request.time;
    transfer->content = content;
    // A refused transfer was never recorded or watched, so it is simply dropped and needs no end.
    if (!choose(*transfer) || transfers_.size() >= kMaxX11Transfers) {
      refuse(*transfer);
      return true;
    }
    if (!watch(request.requestor)) return true;  // gone: nobody to answer
    // From here on end() must be called exactly once for it, to balance the watch and the counter.
    Transfer& made = *transfers_.emplace_back(std::move(transfer));
    ++underWay;
    const bool needsText = made.source == Source::text || made.source == Source::latin1;
    if (needsText && !content->finished()) {
      // The content may outlive both the Server and this transfer, so both are looked up again
      // when the text comes.
      content->whenFinished([weak = weak, serial = made.serial] {
        auto self = weak.lock();
        if (!self) return;
        if (Transfer* waiting = self->find(serial)) self->answer(*waiting);
      });
    } else {
      answer(made);
    }
    return true;
  }

  // The type, format and bytes for the target asked for; false when it is
  // none we offer.
  bool choose(Transfer& transfer) {
    const ClipboardContent& content = *transfer.content;
    const Atom target = transfer.target;
    if (target == targets_) {
      // Xlib passes 32-bit items as C longs, the size of an Atom, so the array's memory can be
      // sent as it is. Text without a picture gives 7 atoms, 56 bytes where a long has 8.
      std::vector<Atom> atoms{targets_, timestamp_, saveTargets_};
      if (content.offersText()) atoms.insert(atoms.end(), {utf8_, textMime_, XA_STRING, text_});
      if (content.png()) atoms.push_back(pngMime_);
      transfer.own = std::make_shared<const std::string>(reinterpret_cast<const char*>(atoms.data()),
                                                         atoms.size() * sizeof(Atom));
      transfer.source = Source::targets;
      transfer.type = XA_ATOM;
      transfer.format = 32;
      return true;
    }
    if (content.offersText() && (target == utf8_ || target == textMime_)) {
      transfer.source = Source::text;
      transfer.type = target;
      return true;
    }
    if (content.offersText() && (target == XA_STRING || target == text_)) {
      transfer.source = Source::latin1;
      // Both targets are answered with type STRING: TEXT lets the owner choose the encoding, and
      // the reply's type tells the reader which it was.
      transfer.type = XA_STRING;
      return true;
    }
    if (content.png() && target == pngMime_) {
      transfer.source = Source::png;
      transfer.type = pngMime_;
      return true;
    }
    return false;
  }

  // The text must be finished before this is called for text or latin1. The reference holds as
  // long as the transfer does, since the transfer owns a share of the bytes.
  const std::string& bytesOf(Transfer& transfer) {
    switch (transfer.source) {
      case Source::text:
        return transfer.content->text();
      case Source::png:
        return *transfer.content->png();
      case Source::latin1:
        if (!transfer.own) {
          // One conversion per copy, shared by every transfer of it.
          if (latin1Of_.lock() != transfer.content || !latin1_) {
            latin1Of_ = transfer.content;
            latin1_ = std::make_shared<const std::string>(latin1Of(transfer.content->text()));
          }
          transfer.own = latin1_;
        }
        return *transfer.own;
      case Source::targets:
        break;
    }
    return *transfer.own;
  }

  // Selects what we need to hear of `window` and makes sure it is still the
  // window that asked: true when it is.
  bool watch(Window window) {
    // Counts the transfers on a window, so that the event mask and the filter are set up for the
    // first one only.
    const bool first = watched_[window]++ == 0;
    // The window belongs to another program and can vanish at any moment; without the trap, the
    // resulting X error would end this process.
    gdk_x11_display_error_trap_push(display_);
    if (first) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(xdisplay_, window, &attributes)) {
        XSelectInput(xdisplay_, window, attributes.your_event_mask | PropertyChangeMask | StructureNotifyMask);
      }
    }
    // Synced: every event the server made before now is queued, a
    // destruction of this window after its request among them.
    const bool failed = gdk_x11_display_error_trap_pop(display_) != 0;
    if (first) _XRegisterFilterByMask(xdisplay_, window, PropertyChangeMask | StructureNotifyMask, onEvent, XPointer(this));
    struct Look {
      Window window;
      bool gone = false;
    } look{window};
    XEvent unused;
    XCheckIfEvent(
        xdisplay_, &unused,
        [](Display*, XEvent* event, XPointer data) -> Bool {
          auto* look = reinterpret_cast<Look*>(data);
          if (event->type == DestroyNotify && event->xdestroywindow.window == look->window) look->gone = true;
          return False;  // only looks: the queue stays as it is
        },
        XPointer(&look));
    if (failed || look.gone) {
      // Takes back the count made above, and the filter with it if this was the first; the caller
      // must not call end for this request.
      unwatch(window);
      return false;
    }
    return true;
  }

  // With two transfers on a window, the first to end lowers the count from 2 to 1 and the filter
  // stays; the second removes it. An unknown window is ignored.
  void unwatch(Window window) {
    auto at = watched_.find(window);
    if (at == watched_.end() || --at->second > 0) return;
    watched_.erase(at);
    _XUnregisterFilter(xdisplay_, window, onEvent, XPointer(this));
  }

  // Tells the reader that its answer is ready on the property, or, with None, that there is none.
  // The flush sends it now instead of leaving it in Xlib's buffer.
  void notify(const Transfer& transfer, Atom property) {
    XSelectionEvent event{};
    event.type = SelectionNotify;
    event.send_event = True;
    event.display = xdisplay_;
    event.requestor = transfer.requestor;
    event.selection = transfer.selection;
    event.target = transfer.target;
    event.property = property;
    event.time = transfer.time;
    gdk_x11_display_error_trap_push(display_);
    XSendEvent(xdisplay_, transfer.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&event));
    XFlush(xdisplay_);
    gdk_x11_display_error_trap_pop_ignored(display_);
  }

  void refuse(const Transfer& transfer) { notify(transfer, None); }

  void put(const Transfer& transfer, Atom type, int format, const char* data, std::size_t bytes) {
    // The property's length is given in items, not bytes, and for format 32 an item in memory is a
    // long: an 8-byte long is one item, although 32 bits travel.
    const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    gdk_x11_display_error_trap_push(display_);
    XChangeProperty(xdisplay_, transfer.requestor, transfer.property, type, format, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data), int(bytes / unit));
    XFlush(xdisplay_);
    gdk_x11_display_error_trap_pop_ignored(display_);
  }

  // The property is written before the notification, since the reader fetches it as soon as it is
  // told. Data of up to chunk_ bytes is finished here, and the transfer is destroyed by end.
  // Anything larger is announced with type INCR and its total size, and the first bytes wait until
  // the reader deletes that announcement.
  void answer(Transfer& transfer) {
    const std::string& bytes = bytesOf(transfer);
    if (bytes.size() <= chunk_) {
      put(transfer, transfer.type, transfer.format, bytes.data(), bytes.size());
      notify(transfer, transfer.property);
      end(transfer);
      return;
    }
    const long size = long(bytes.size());
    put(transfer, incr_, 32, reinterpret_cast<const char*>(&size), sizeof size);
    notify(transfer, transfer.property);
    transfer.answered = true;
    armStall(transfer);
  }

  bool onProperty(const XPropertyEvent& event) {
    // Our own writes to the property are reported too, as new values; only a deletion says that
    // the reader wants more.
    if (event.state != PropertyDelete) return false;
    auto matching = on(event.window, event.atom);
    if (matching.empty()) return false;
    // At most one can match, because onRequest ends earlier transfers on the same window and
    // property.
    Transfer& transfer = *matching.front();
    // Before the INCR announcement a deletion is no request for data; the event is dropped without
    // sending anything.
    if (!transfer.answered) return true;
    const std::string& bytes = bytesOf(transfer);
    // With a chunk of 261116, 600000 bytes go as 261116, 261116 and 77768; the next deletion gives
    // a count of 0, and that empty write tells the reader it has everything.
    const std::size_t count = std::min(chunk_, bytes.size() - transfer.sent);
    put(transfer, transfer.type, transfer.format, bytes.data() + transfer.sent, count);
    transfer.sent += count;
    if (count == 0) {
      end(transfer);  // the empty property ends it: nothing more to hear
    } else {
      armStall(transfer);
    }
    return true;
  }

  void windowGone(Window window) {
    // Gathered first, because end erases from transfers_ while this loop would still be walking
    // it.
    std::vector<Transfer*> gone;
    for (auto& transfer : transfers_) {
      if (transfer->requestor == window) gone.push_back(transfer.get());
    }
    for (auto* transfer : gone) {
      ++endedByReader;
      end(*transfer);
    }
  }

  // Restarted with each increment, so the limit applies to the wait for one deletion, not to the
  // whole transfer. The timer's data is freed by its destroy function, whether it fires or is
  // removed.
  void armStall(Transfer& transfer) {
    if (transfer.stalled) g_source_remove(transfer.stalled);
    struct Stall {
      std::weak_ptr<Server> server;
      std::uint64_t serial;
    };
    transfer.stalled = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kStalledTransferSeconds,
        +[](gpointer data) -> gboolean {
          auto* stall = static_cast<Stall*>(data);
          if (auto self = stall->server.lock()) {
            if (Transfer* transfer = self->find(stall->serial)) {
              // This source is removed by the return value below; clearing the id keeps end from
              // removing it as well.
              transfer->stalled = 0;
              self->end(*transfer);
            }
          }
          return G_SOURCE_REMOVE;
        },
        new Stall{weak, transfer.serial}, [](gpointer data) { delete static_cast<Stall*>(data); });
  }

  // Destroys the transfer, so the caller's reference is dead afterwards. The window is released
  // first, while the transfer can still be read.
  void end(Transfer& transfer) {
    if (transfer.stalled) g_source_remove(std::exchange(transfer.stalled, 0));
    unwatch(transfer.requestor);
    const auto at = std::find_if(transfers_.begin(), transfers_.end(), [&](const auto& t) { return t.get() == &transfer; });
    if (at == transfers_.end()) return;
    transfers_.erase(at);
    --underWay;
  }

  // Null once the transfer has ended, which callers take as nothing left to do.
  Transfer* find(std::uint64_t serial) {
    for (auto& transfer : transfers_) {
      if (transfer->serial == serial) return transfer.get();
    }
    return nullptr;
  }

  std::vector<Transfer*> on(Window window, Atom property) {
    std::vector<Transfer*> found;
    for (auto& transfer : transfers_) {
      if (transfer->requestor == window && transfer->property == property) found.push_back(transfer.get());
    }
    return found;
  }

  GdkDisplay* display_;
  GdkClipboard* clipboard_;
  Display* xdisplay_;
  Window root_ = None;
  Window leader_ = None;
  Atom clipboardAtom_ = None, targets_ = None, timestamp_ = None, saveTargets_ = None, incr_ = None, utf8_ = None,
       text_ = None, textMime_ = None, pngMime_ = None;
  std::size_t chunk_ = 0;
  std::uint64_t serial_ = 0;
  // Held by pointer so that a Transfer keeps its address while the vector grows or shrinks around
  // it.
  std::vector<std::unique_ptr<Transfer>> transfers_;
  std::map<Window, int> watched_;  // transfers per window, with our filter on it
  std::weak_ptr<ClipboardContent> latin1Of_;
  std::shared_ptr<const std::string> latin1_;
};

#endif

}  // namespace

// Safe to call for each copy: the key on the display shows that a Server is already there.
// Displays other than X11, and clipboards other than the display's main one, such as the primary
// selection, are left to GDK.
void serveClipboardToX11Programs(GdkClipboard* clipboard) {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_clipboard_get_display(clipboard);
  if (!GDK_IS_X11_DISPLAY(display) || clipboard != gdk_display_get_clipboard(display)) return;
  if (g_object_get_data(G_OBJECT(display), kServerKey)) return;
  auto server = std::make_shared<Server>(display, clipboard);
  server->weak = server;
  // The display's data slot holds the one lasting strong reference, so clearing the slot destroys
  // the Server.
  g_object_set_data_full(G_OBJECT(display), kServerKey, new std::shared_ptr<Server>(std::move(server)),
                         [](gpointer data) { delete static_cast<std::shared_ptr<Server>*>(data); });
  // Gone with the connection, whose filters it takes off: GDK closes it
  // before its data goes.
  g_signal_connect(display, "closed",
                   G_CALLBACK(+[](GdkDisplay* closing, gboolean, gpointer) {
                     g_object_set_data(G_OBJECT(closing), kServerKey, nullptr);
                   }),
                   nullptr);
#else
  (void)clipboard;
#endif
}

std::size_t x11TransfersUnderWay() { return underWay.load(); }
std::size_t x11TransfersEndedByTheirReader() { return endedByReader.load(); }

}  // namespace orvik::platform
