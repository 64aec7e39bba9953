// What libwebp holds and does before the first pixel of a lossless WebP
// bitstream (a VP8L image, or the alpha plane of a lossy one): it reads the
// transforms and their small images, the colour cache's size and the
// entropy image, whose pixels name the groups of prefix codes the picture
// is drawn with, and it allocates lookup tables for every group named, at
// the largest size a group's codes can need. A picture of a megapixel may
// name 65 536 groups: most of a gigabyte of tables for 300 KB of file. So
// those are read here, decoding the small images as libwebp does (their
// prefix codes, back references and colour cache), and the groups are
// counted as libwebp counts them. The picture's own pixels are never read.
//
// Bounded: the work is linear in the stream's bytes and in the small
// images' pixels, which are at most a sixteenth of the picture's each. Past
// kMostSmallImagePixels of them no more is read, and the stream is charged
// as naming every group it could (no road shows a picture that large).
//
// THREAD-SAFETY: pure functions.
#pragma once

#include <optional>
#include <string_view>

namespace orvik {

// The most pixels of small images read for one stream.
inline constexpr double kMostSmallImagePixels = 8e6;

struct LosslessStreamCost {
  int width = 0;
  int height = 0;
  int colourCacheBits = 0;
  // Groups libwebp makes tables for, and groups whose codes it reads and
  // checks (more, where the entropy image names a few groups of high
  // numbers).
  int groups = 1;
  int groupsRead = 1;
  double smallImagePixels = 0;  // the transforms' and the entropy image's
  // Bytes libwebp allocates beside the picture's own pixels: the small
  // images, the groups' tables, the colour cache.
  double bytes = 0;
  // Steps it takes for them: a pixel of a small image, or an entry of a
  // group's tables, each.
  double work = 0;
};

// A VP8L chunk's payload: its signature, size and the stream. None when
// libwebp would stop before the picture's pixels.
std::optional<LosslessStreamCost> readLosslessImage(std::string_view chunk);

// An ALPH chunk's payload whose header byte says it is compressed: a stream
// without signature of the picture's size follows. None when it is not
// compressed, or libwebp would stop before its pixels.
std::optional<LosslessStreamCost> readLosslessAlpha(std::string_view chunk, int width, int height);

}  // namespace orvik
