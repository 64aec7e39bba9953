// Pictures from senders decoded at a cost known before decoding starts.
//
// A picture file says how large it is in a few bytes, and a few-KB file
// can say 16000 × 16000, or hold twenty thousand progressive scans, or a
// thousand animation frames. So the size, scans and frames are read from
// the header (readPictureHeader) first; what the decoder would hold at once
// and the work it would do are worked out from them and from the size the
// picture is wanted at, and a picture past either bound is refused without
// decoding a pixel. Only the plain picture formats are read, each with its
// own gdk-pixbuf loader: never the loader gdk-pixbuf would pick by sniffing
// (icons, pixmaps, TGA and TIFF files, whatever a file named otherwise
// holds). SVG is read only where a caller asks for it, and then drawn at
// the size wanted, never at the size the file claims, in a process of its
// own that the bounds can stop (svg_rendering.h). A file is read only when
// it is a regular file, never through a link or from a pipe.
//
// Decoding is at the size wanted where the format allows: a JPEG decodes at
// 1/2, 1/4 or 1/8 of its size (whichever is still at least the size wanted),
// an SVG at the size wanted; PNG, GIF, BMP and WebP decode whole and are
// then scaled down.
//
// THREAD-SAFETY: any thread; the functions block while they decode.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik {

enum class PictureType { png, jpeg, gif, bmp, webp, svg };

// What a picture's first bytes say it is; none for anything else.
std::optional<PictureType> sniffPictureType(std::string_view head);

// What a picture's header says, read without decoding.
struct PictureHeader {
  int width = 0;
  int height = 0;
  int scans = 1;          // JPEG: its scans; a progressive one is redrawn after each
  bool progressive = false;
  int frames = 1;         // GIF: its images, each of which the decoder keeps
};
// None when the header cannot be read (or for SVG, which has none to read
// cheaply). Reads every marker of a JPEG to count its scans: linear in the
// file's size, no decoding.
std::optional<PictureHeader> readPictureHeader(PictureType type, std::string_view bytes);

// A JPEG with more scans than this is refused whatever its size.
inline constexpr int kMaxJpegScans = 100;

struct PictureLimits {
  // Pixels the decoder may hold at once for one picture (its full-size
  // image, a JPEG's coefficients, a GIF's frames).
  double maxHeldPixels = 16e6;
  // Pixels it may produce, each scan and frame counted: the time it takes.
  double maxWorkPixels = 256e6;
  // Stops the decoding between the chunks it is fed; may be none.
  const std::atomic<bool>* cancelled = nullptr;
  // CPU seconds an SVG's drawing may take, its filters and the pictures
  // inside it included (svg_rendering.h).
  double maxDrawSeconds = 10;
};

// The size wanted for a picture of `width` × `height` (at most that).
using PictureSizeFor = std::function<std::pair<int, int>(int width, int height)>;

// A size that fits inside `maxWidth` × `maxHeight` keeping the shape, never
// larger than the picture's own.
PictureSizeFor fitInside(int maxWidth, int maxHeight);

struct DecodedPicture {
  enum class Outcome { decoded, unreadable, refusedType, tooLarge, cancelled };
  Outcome outcome = Outcome::unreadable;
  std::shared_ptr<GdkPixbuf> pixbuf;  // at the size wanted, when decoded
  int fileWidth = 0;  // as the header says
  int fileHeight = 0;
  // What decoding held at once, and produced, in pixels: both 0 when the
  // picture was refused before decoding started.
  double heldPixels = 0;
  double workPixels = 0;
};

// The picture in `bytes`, of `type` (never sniffed again: the caller says
// what it is), at the size `sizeFor` asks.
DecodedPicture decodePicture(std::string_view bytes, PictureType type, const PictureSizeFor& sizeFor,
                             const PictureLimits& limits);

// The picture in the file at `path`, when it is one of `types` by its
// content and no larger than `maxFileBytes`.
DecodedPicture decodePictureFile(const std::string& path, const std::vector<PictureType>& types,
                                 const PictureSizeFor& sizeFor, const PictureLimits& limits,
                                 std::size_t maxFileBytes = std::size_t(128) << 20);

// What decoding `header` at `wanted` holds at once and produces, in pixels.
std::pair<double, double> pictureCost(PictureType type, const PictureHeader& header, std::pair<int, int> wanted);

}  // namespace orvik
