// What the loaders themselves make of a picture's bytes, to hold the header
// readers to: the size gdk-pixbuf's loader says, the images its GIF loader
// keeps, and the scans libjpeg (the JPEG loader's decoder) reads and whether
// it keeps the whole picture's coefficients for them. For tests and the
// fuzz target, on bytes whose size has been checked first.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "platform/pictures/picture_decoding.h"

namespace orvik::testing {

struct LoaderReading {
  std::optional<std::pair<int, int>> size;  // none: the loader never said one
  int frames = 0;                           // GIF: the images the loader keeps
  int scans = 0;                            // JPEG: the scans libjpeg reads (0: not counted)
  bool scansWhole = false;                  // JPEG: libjpeg read them to the end, failing nowhere
  double coefficientBytes = 0;              // JPEG: kept for those scans
};

// Reads `bytes` with the loader of `type`. JPEG scans are counted only when
// the coefficients kept come to at most `maxCoefficientBytes`.
LoaderReading readWithLoader(PictureType type, std::string_view bytes, double maxCoefficientBytes = 64e6);

}  // namespace orvik::testing
