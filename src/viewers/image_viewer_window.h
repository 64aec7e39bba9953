// The image viewer: one received image, or a gallery, in a window of its own
// above the main window: the zoomable picture, a toolbar (zoom, pop out to
// the floating panel, download when the image may be saved, reply when it
// has a message), and for galleries previous/next arrows and a strip of
// 72-pixel thumbnails with the current one selected. Opening a new gallery
// replaces the old window. Its window holds the click blocker while shown.
// Images and thumbnails are decoded on workers ("com.orvik.imageDecoding"):
// the window opens once its first image is ready, the strip's tiles fill in
// as theirs are, and a step to another image shows it when it is decoded.
// Widget names: "orvik-image-viewer" (window), "orvik-viewer-previous",
// "orvik-viewer-next", "orvik-thumb-<i>", "orvik-tool-<id>".
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewers/media_viewers.h"
#include "viewers/viewer_window_chrome.h"

namespace orvik {
namespace platform {
class WorkerPool;
}  // namespace platform

class AutoHidingChrome;
class OrvikHelper;
class ViewerClickBlocker;
class ViewerToolbar;
class ZoomableImageView;

class NativeImageViewerWindow final : public ImageViewer,
                                      public std::enable_shared_from_this<NativeImageViewerWindow> {
 public:
  struct Collaborators {
    ViewerClickBlocker& blocker;
    OrvikHelper* helper = nullptr;              // downloads; none: no saving
    std::function<bool()> isDarkMode;           // read once per window
    std::function<void(const std::string&)> popOut;  // shows the image panel
    ViewerPlacement placement{};
  };
  explicit NativeImageViewerWindow(Collaborators collaborators);
  ~NativeImageViewerWindow() override;

  std::optional<std::string> currentFilePath() const override { return currentFilePath_; }
  std::vector<std::string> filePaths() const override { return filePaths_; }
  void show(GallerySelection selection) override;
  void close() override;

  void navigate(std::size_t index);
  std::size_t currentIndex() const { return currentIndex_; }
  Gtk::Window* window() const { return window_.get(); }
  AutoHidingChrome* chrome() const { return chrome_.get(); }
  ZoomableImageView* imageView() const { return imageView_; }
  ViewerToolbar* toolbar() const { return toolbar_.get(); }

 private:
  struct Decoded {
    Glib::RefPtr<Gdk::Texture> image;       // none: not decoded yet, or the file cannot be read
    Glib::RefPtr<Gdk::Texture> screenCopy;  // none: the image is no larger than the screen
    viewers::Size wholeSize;                // the whole image's, while only the screen copy is decoded
    bool readable() const { return image || screenCopy; }
  };
  // What decode makes of a file.
  enum class DecodeFor {
    thumbnail,  // fitted inside a tile, no screen copy
    // The screen copy alone when the image is larger than the screen (the
    // whole follows only when zoomed in past it), else the whole image.
    shown,
    whole,  // the whole image alone
  };
  void build(Decoded decoded);
  // Decodes `path` on a worker, then hands the textures to `done` on the
  // main queue unless the gallery changed.
  void decode(const std::string& path, DecodeFor purpose, std::function<void(Decoded)> done);
  // Decodes the shown image whole once the view is zoomed in past its copy.
  void decodeWhole();
  void loadThumbnails();
  // The title, arrows, download button and selection of image `index`.
  void showIndex(std::size_t index);
  void applyArrowRule();
  void applyDownloadRule();
  void applySelectionRule();
  void download();
  void popOut();
  void reply();
  void onClosed();
  void stopGalleryDecodes();

  Collaborators c_;
  std::unique_ptr<Gtk::Window> window_;
  std::unique_ptr<ViewerToolbar> toolbar_;
  ZoomableImageView* imageView_ = nullptr;
  Gtk::Button* previous_ = nullptr;
  Gtk::Button* next_ = nullptr;
  std::vector<Gtk::Widget*> thumbs_;
  Gtk::ScrolledWindow* strip_ = nullptr;
  std::shared_ptr<AutoHidingChrome> chrome_;  // the arrows fade when the mouse rests

  std::optional<std::string> currentFilePath_;
  std::vector<std::string> filePaths_;
  std::size_t currentIndex_ = 0;
  std::optional<std::vector<std::string>> messageIds_;
  std::function<void(const std::string&)> onReply_;
  std::optional<std::vector<bool>> downloadAllowed_;
  std::unique_ptr<platform::WorkerPool> decoders_;
  // Decodes posted and not yet finished: the last of a burst hands the
  // memory the decoders freed back to the system.
  std::shared_ptr<std::atomic<int>> pendingDecodes_ = std::make_shared<std::atomic<int>>(0);
  std::uint64_t galleryGeneration_ = 0;  // a new gallery or a close makes decodes stale
  // The same, for the decoders to read.
  std::shared_ptr<std::atomic<std::uint64_t>> liveGeneration_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::size_t wantedIndex_ = 0;          // the image last stepped to, while it decodes
  std::size_t shownIndex_ = 0;           // the image the view draws
  // Set to stop decodes where they are: the gallery's on a close or a new
  // gallery, the shown image's also once another is stepped to.
  std::shared_ptr<std::atomic<bool>> galleryStop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> shownStop_ = std::make_shared<std::atomic<bool>>(false);
};

// The image viewer keeps an image whole for zooming in up to this many
// pixels (a larger JPEG at the reduction that fits, an SVG drawn to fit);
// decoding may hold this many at once (a PNG, GIF or BMP decodes whole, a
// larger one is refused) and produce this many, scans and frames counted.
inline constexpr double kMaxImagePixels = 32e6;
inline constexpr double kMaxImageHeldPixels = 40e6;
inline constexpr double kMaxImageWorkPixels = 1e9;
// A preview may hold this many pixels at once while decoding, and read a
// file this large.
inline constexpr double kMaxPreviewHeldPixels = 16e6;
inline constexpr std::size_t kMaxPreviewFileBytes = std::size_t(64) << 20;

// Loads an image file (PNG, JPEG, GIF, BMP, WebP or SVG by its content) as
// a texture, fitted inside `maxSide` × `maxSide` pixels when above 0, else
// whole within kMaxImagePixels; bounded as picture_decoding.h says. Null
// when it cannot be read or is past a bound (else a full reference), or once
// `cancelled` (may be none) is set. Blocks for the reading and decoding: call
// it on a worker.
GdkTexture* decodeImageTexture(const std::string& path, int maxSide, const std::atomic<bool>* cancelled = nullptr);

// A file of unknown type as the document viewer previews it: only when its
// content is a PNG, JPEG, GIF, BMP or WebP picture, fitted inside `maxSide`
// × `maxSide` pixels, bounded as picture_decoding.h says; stops once
// `cancelled` (may be none) is set. Null otherwise. On a worker.
GdkTexture* decodePreviewTexture(const std::string& path, int maxSide, const std::atomic<bool>* cancelled);

}  // namespace orvik
