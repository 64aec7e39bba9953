// The document's pictures decoded for the view, on a worker before the
// view is filled: each no larger than it shows at scale 1 on this screen,
// what decoding costs on the way bounded (platform/pictures/picture_decoding.h), a
// picture drawn many times decoded once, the work stopped once its document
// is closed or replaced (PictureWork::cancelled).
// May include: the model, the platform's picture decoding, GDK's types.
// THREAD-SAFETY: decodePictures runs on any thread; what it returns is
// never changed after.
#pragma once

#include <gdk/gdk.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <unordered_map>

#include "viewers/rich_text/model/rich_text_document.h"
#include "viewers/rich_text/view/view_values.h"

namespace orvik::richtext {

// No picture is kept larger than this many pixels, and the document's
// pictures together keep no more than kDecodedPictureBytes.
inline constexpr double kMaxPicturePixels = 4e6;
inline constexpr std::size_t kDecodedPictureBytes = std::size_t(64) << 20;
// While decoding, no picture may hold more than this many pixels at once
// (a PNG, GIF or BMP decodes whole before it is scaled down; a JPEG at the
// reduction nearest its shown size), and the document's pictures together
// may produce no more than kPictureWorkPixels, every progressive scan and
// animation frame counted: about two seconds of decoding.
inline constexpr double kMaxHeldPicturePixels = 16e6;
inline constexpr double kPictureWorkPixels = 256e6;
// No picture shows wider than a letter page's text.
inline constexpr double kMaxPictureWidthPoints = 468;

// The document's pictures, decoded, keyed by the picture in the (shared,
// never changed) document they were decoded from.
struct DecodedPictures {
  struct Entry {
    std::shared_ptr<GdkTexture> texture;  // none: the picture shows as a placeholder
    double widthPoints = 0;               // as it shows at scale 1
    double heightPoints = 0;
  };
  std::unordered_map<const Picture*, Entry> pictures;
  std::size_t bytes = 0;            // kept, all textures together
  std::size_t decodes = 0;          // pictures the decoder started on
  double workPixels = 0;            // produced, all decodes together
  double largestHeldPixels = 0;     // the most one decode held at once
  bool cancelled = false;           // the work stopped before the end
};

struct PictureWork {
  int deviceScale = 1;  // the screen's pixels per layout pixel
  // Set (from any thread) once the document is closed or replaced.
  std::shared_ptr<const std::atomic<bool>> cancelled;
  double workPixels = kPictureWorkPixels;
};

// Any thread. `deviceScale`: the screen's pixels per layout pixel.
std::shared_ptr<const DecodedPictures> decodePictures(const Document& document, int deviceScale);
std::shared_ptr<const DecodedPictures> decodePictures(const Document& document, const PictureWork& work);

// Pictures handed to the decoder in this process, all documents together
// (each distinct picture of a document once): for tests and benchmarks.
std::size_t pictureDecodesStarted();

}  // namespace orvik::richtext
