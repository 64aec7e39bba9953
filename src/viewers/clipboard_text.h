// Text the viewers put on the clipboard, served so that no paste can hold
// the main loop. GTK's own text on the clipboard is written to the pasting
// program through a stream that GTK then closes synchronously; on X11 a
// copy past 256 KiB goes in increments the other program must ask for, and
// one that asks and never reads held the program for good. Here the text
// goes out a chunk at a time through the stream's asynchronous writes, and
// the stream is left to GTK to close the same way.
//
// The text may come later than the copy (made on a worker): the clipboard
// is ours at once, and a paste that comes first waits, without holding the
// loop, until the text is there.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gdk/gdk.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvik::viewers {

// The bytes one write hands the stream.
inline constexpr std::size_t kClipboardChunkBytes = 64 * 1024;

class ClipboardText {
 public:
  // Makes `clipboard` offer text (UTF-8) whose bytes come with `finish`.
  static std::shared_ptr<ClipboardText> offer(GdkClipboard* clipboard);
  // Makes `clipboard` offer `text` now.
  static void offer(GdkClipboard* clipboard, std::string text);

  // The text, once: pastes waiting for it are written now.
  void finish(std::string text);
  bool finished() const { return text_.has_value(); }
  // Once finished.
  const std::string& text() const { return *text_; }

  // Internal to the provider: a paste waiting for the text.
  struct Write;
  void startOrWait(Write* write);

 private:
  std::optional<std::string> text_;
  std::vector<Write*> waiting_;
};

}  // namespace orvik::viewers
