#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/native_logger.h"
#include "files/image_clipboard.h"
#include "platform/base/lifetime_token.h"
#include "platform/clipboard/clipboard_content.h"
#include "platform/dispatch/task_queue.h"
#include "platform/dispatch/worker_pool.h"
#include "platform/pictures/picture_decoding.h"

namespace orvik {
namespace {

// The formats a copied image may be in, each read by its own loader within
// the bounds of picture_decoding.h; never a loader picked by sniffing.
constexpr PictureType kCopiedTypes[] = {PictureType::png, PictureType::jpeg, PictureType::gif, PictureType::bmp,
                                        PictureType::webp};
// What a copy may hold while it decodes, and the most it keeps: the
// image viewer's bounds (a larger JPEG is copied at the reduction that fits).
constexpr double kCopiedHeldPixels = 40e6;
constexpr double kCopiedPixels = 32e6;

std::pair<int, int> copiedSize(int width, int height) {
  const double pixels = double(width) * double(height);
  if (pixels <= kCopiedPixels) return {width, height};
  const double shrink = std::sqrt(kCopiedPixels / pixels);
  return {std::max(1, int(width * shrink)), std::max(1, int(height * shrink))};
}

class GtkImageClipboard final : public ImageClipboard {
 public:
  ~GtkImageClipboard() override { stop_->store(true); }

  bool writeImage(const std::string& imageBytes, const std::optional<std::string>& text) override {
    const auto type = sniffPictureType(std::string_view(imageBytes).substr(0, 4096));
    if (!type || std::find(std::begin(kCopiedTypes), std::end(kCopiedTypes), *type) == std::end(kCopiedTypes)) {
      return false;
    }
    // Decoded off the main loop; only the latest copy reaches the clipboard.
    stop_->store(true);
    stop_ = std::make_shared<std::atomic<bool>>(false);
    decoder_.post([weak = lifetime_.weak(this), bytes = imageBytes, type = *type, text, stop = stop_] {
      PictureLimits limits;
      limits.maxHeldPixels = kCopiedHeldPixels;
      limits.cancelled = stop.get();
      const DecodedPicture decoded = decodePicture(bytes, type, copiedSize, limits);
      GdkTexture* texture = decoded.pixbuf ? gdk_texture_new_for_pixbuf(decoded.pixbuf.get()) : nullptr;
      // Encoded here, once: a paste only hands the bytes out.
      std::string png;
      if (texture && !stop->load()) {
        if (GBytes* encoded = gdk_texture_save_to_png_bytes(texture)) {
          gsize size = 0;
          const auto* data = static_cast<const char*>(g_bytes_get_data(encoded, &size));
          png.assign(data, size);
          g_bytes_unref(encoded);
        }
      }
      platform::mainQueue().post([weak, texture, png = std::move(png), text, stop]() mutable {
        auto* self = weak.get();
        if (self && texture && !png.empty() && !stop->load()) self->offer(texture, std::move(png), text);
        if (!texture && !stop->load()) nativeLog("[Clipboard] the image was not copied: it cannot be read within the bounds");
        if (texture) g_object_unref(texture);
      });
    });
    return true;
  }

 private:
  static void offer(GdkTexture* texture, std::string png, const std::optional<std::string>& text) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    // As PNG (GTK's own writers, which would encode the picture again for
    // each paste, could hold the main loop on a paste that stops reading),
    // the texture to readers in this program, the text beside them.
    platform::ClipboardContent::offerPicture(gdk_display_get_clipboard(display), texture, std::move(png),
                                             text && !text->empty() ? text : std::nullopt);
  }

  platform::WorkerPool decoder_{"com.orvik.imageClipboard", 1};
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  platform::LifetimeToken lifetime_;  // last: goes first
};

}  // namespace

std::unique_ptr<ImageClipboard> makeGtkImageClipboard() { return std::make_unique<GtkImageClipboard>(); }

}  // namespace orvik
