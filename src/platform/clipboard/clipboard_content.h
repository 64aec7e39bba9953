// What the program puts on the clipboard, served so that no paste can hold
// the main loop. GTK's own writers hand the pasting program the bytes
// through a stream that GTK then closes synchronously; on X11 anything past
// 256 KiB goes in increments the other program must ask for, and one that
// asks and never reads held the program for good. Here the bytes go out a
// chunk at a time through the stream's asynchronous writes, and the stream
// is left to GTK to close the same way. Other X11 programs are not served
// through GTK at all (clipboard_transfers_x11.h): GTK's X11 transfer lets
// one program that dies mid-paste spoil the pastes after it.
//
// Text may come later than the copy (made on a worker): the clipboard is
// ours at once, and a paste that comes first waits, without holding the
// loop, until the text is there. A picture goes as the PNG made for it (no
// format GTK would encode on the spot) and, to GTK readers in this process,
// as its texture.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gdk/gdk.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvik::platform {

// The bytes one write hands the stream.
inline constexpr std::size_t kClipboardChunkBytes = 64 * 1024;

class ClipboardContent {
 public:
  ClipboardContent() = default;
  ClipboardContent(const ClipboardContent&) = delete;
  ClipboardContent& operator=(const ClipboardContent&) = delete;
  ~ClipboardContent();

  // Makes `clipboard` offer text (UTF-8) whose bytes come with `finish`.
  static std::shared_ptr<ClipboardContent> offer(GdkClipboard* clipboard);
  // Makes `clipboard` offer `text` now.
  static void offer(GdkClipboard* clipboard, std::string text);
  // Makes `clipboard` offer a picture: `png` (its encoded bytes) as
  // image/png, `texture` to readers in this process, and `text`, if any,
  // beside them.
  static void offerPicture(GdkClipboard* clipboard, GdkTexture* texture, std::string png,
                           std::optional<std::string> text);

  // The text, once: pastes waiting for it are written now.
  void finish(std::string text);
  bool finished() const { return text_.has_value(); }
  // Once finished.
  const std::string& text() const { return *text_; }
  // Calls `ready` once the text is there: now when it is already, else from
  // finish().
  void whenFinished(std::function<void()> ready);

  // What `clipboard` offers now, when it is content of ours it holds.
  static std::shared_ptr<ClipboardContent> offeredBy(GdkClipboard* clipboard);

  // Internal to the provider.
  struct Write;
  void startOrWait(Write* write);
  bool offersText() const { return offersText_; }
  const std::string* png() const { return png_ ? &*png_ : nullptr; }
  GdkTexture* texture() const { return texture_; }

 private:
  bool offersText_ = true;
  std::optional<std::string> text_;
  std::optional<std::string> png_;
  GdkTexture* texture_ = nullptr;  // owned reference
  std::vector<Write*> waiting_;
  std::vector<std::function<void()>> whenFinished_;
};

}  // namespace orvik::platform
