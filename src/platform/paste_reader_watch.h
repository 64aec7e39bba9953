// The program a paste of ours goes to, watched for the whole transfer, so
// that one that goes away ends its own transfer and nothing else.
//
// GTK's X11 transfer of a large paste (in increments) hears about the
// pasting program only through the property it writes on that program's
// window: it waits for the program to delete it, and then writes the next
// increment, matching the window by its id alone. A program that dies
// mid-transfer never deletes it, so the transfer waits for good, still
// listening; and the X server hands the dead program's ids to the next
// program that connects. The next paste's window then often has the same
// id and the same property name, and the abandoned transfer answers its
// deletes too, its bytes and its end mixed into that paste's, which then
// ends short as if whole.
//
// So each transfer into a GTK X11 stream watches its window (the requestor
// of the request GTK is answering when it asks us for the bytes): once the
// window is destroyed, the stream is cut off from the display's events
// before any later program's can reach it, and `gone` tells the writer,
// which ends its transfer with an error and writes to it no more.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <memory>

namespace orvik::platform {

class PasteReaderWatch {
 public:
  // Makes sure the requests for our clipboard's content are seen as they
  // come: called before the clipboard offers anything.
  static void prepare();
  // Watches the program the transfer into `stream` goes to, when it is a
  // GTK X11 transfer to another program; none otherwise. `gone` is called
  // at most once, on the main loop, once that program's window is
  // destroyed; when it is gone already, the watch returned says so
  // (isGone) and `gone` is never called.
  static std::unique_ptr<PasteReaderWatch> watch(GOutputStream* stream, std::function<void()> gone);

  ~PasteReaderWatch();
  PasteReaderWatch(const PasteReaderWatch&) = delete;
  PasteReaderWatch& operator=(const PasteReaderWatch&) = delete;

  bool isGone() const { return gone_; }

  // Internal.
  struct Target;
  explicit PasteReaderWatch(std::unique_ptr<Target> target, std::function<void()> gone);
  void readerGone(bool tell);
  const Target& target() const { return *target_; }

 private:
  std::unique_ptr<Target> target_;
  std::function<void()> onGone_;
  bool gone_ = false;
};

// Readers of our pastes that went away mid-transfer, in this process: for
// tests.
std::size_t pasteReadersGone();

}  // namespace orvik::platform
