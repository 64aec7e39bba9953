// Pictures from senders decoded at a cost known before decoding starts.
//
// A picture file says how large it is in a few bytes, and a few-KB file
// can say 16000 × 16000, or hold twenty thousand progressive scans, or a
// thousand animation frames. So the size, scans and frames are read from
// the header (readPictureHeader, reading the bytes as the loader will)
// first; what the decoder would hold at once and the work it would do are
// worked out from them and from the size the picture is wanted at, and a
// picture past either bound is refused without decoding a pixel. Only the
// first frame of an animation is decoded, and a PNG's ancillary chunks never
// reach its decoder (preparePicture). Only the plain picture formats are read, each with its
// own gdk-pixbuf loader: never the loader gdk-pixbuf would pick by sniffing
// (icons, pixmaps, TGA and TIFF files, whatever a file named otherwise
// holds). SVG is read only where a caller asks for it, and then drawn at
// the size wanted, never at the size the file claims, in a process of its
// own that the bounds can stop (svg_rendering.h). A file is read only when
// it is a regular file, never through a link or from a pipe.
//
// Decoding is at the size wanted where the format allows: a JPEG decodes at
// 1/2, 1/4 or 1/8 of its size (whichever is still at least the size wanted),
// a WebP and an SVG at the size wanted; PNG, GIF and BMP decode whole and
// are then scaled down.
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

// wmf, emf: a Windows metafile, or an enhanced one, only where a caller
// asks for it (a document's pictures), drawn like an SVG in the renderer
// process (svg_rendering.h).
enum class PictureType { png, jpeg, gif, bmp, webp, svg, wmf, emf };

// What a picture's first bytes say it is; none for anything else.
std::optional<PictureType> sniffPictureType(std::string_view head);

// What a picture's header says, read without decoding, as its loader reads
// the same bytes: the size it reports, the scans and frames it reads, and
// what it holds beside the picture it makes.
struct PictureHeader {
  int width = 0;
  int height = 0;
  int scans = 1;          // JPEG: the scans its decoder reads; a progressive one is redrawn after each
  bool progressive = false;
  int frames = 1;         // GIF, WebP: its images
  // Bytes the decoder holds beside the picture: a JPEG's whole coefficients
  // when it reads more than one scan, and the segments it keeps; a GIF's
  // first image's colour indexes at that image's own size; a WebP
  // animation's frames, each at the canvas's size; a lossless WebP's own
  // copy, and the tables of its groups of prefix codes and its small images
  // (or those of a lossy one's lossless alpha); a PNG's text and profile,
  // inflated.
  double decoderBytes = 0;
  // Pixels decoded for those, beside the picture.
  double decoderWork = 0;
  // WebP: the picture or its alpha is a lossless stream. Its groups of
  // prefix codes and small images are counted above (what libwebp
  // allocates for them), and it is decoded in one piece in a process of
  // its own that a stop ends at once: fed in pieces, libwebp reads the
  // stream's header again from its start at each piece until it has it
  // whole, and nothing stops it inside a piece.
  bool losslessStream = false;
};
// None when the header cannot be read, or when the loader would fail on
// the bytes before it said a size (and for SVG, which has none to read
// cheaply). Reads every marker of a JPEG and every block of a GIF: linear
// in the file's size, no decoding.
std::optional<PictureHeader> readPictureHeader(PictureType type, std::string_view bytes);

// What decodePicture hands the loader: a PNG without its ancillary chunks
// but transparency (libpng would inflate and keep each text), only the
// first image of a GIF or WebP animation (the only one shown; a WebP
// animation's as a still of the frame, with the canvas it is placed on),
// otherwise the bytes as they are; and the header read from that.
struct PreparedPicture {
  std::optional<std::string> rewritten;  // none: the bytes as they are
  PictureHeader header;
  // A WebP animation's first frame is shown as its loader shows the
  // animation: on the canvas, at the frame's place, the rest transparent.
  struct Canvas {
    int width = 0, height = 0;
    int x = 0, y = 0;  // the frame's place
  };
  std::optional<Canvas> canvas;
  std::string_view bytes(std::string_view original) const { return rewritten ? *rewritten : original; }
};
std::optional<PreparedPicture> preparePicture(PictureType type, std::string_view bytes);

// A JPEG with more scans than this is refused whatever its size.
inline constexpr int kMaxJpegScans = 100;

struct PictureLimits {
  // Pixels the decoder may hold at once for one picture (its full-size
  // image, a JPEG's coefficients, a GIF image's indexes, all in pixels of
  // four bytes).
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
