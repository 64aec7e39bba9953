/*
 * Paints the colour-bar picture straight into I420 planes. The eight RGB colours are converted
 * once per frame, then each plane's first row is filled by asking which bar covers each column,
 * and that row is copied down. Luma and chroma use the same column lookup, so their bar edges stay
 * together as the pattern shifts.
 */
#include "calls/media/colour_bars.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvik {
namespace {

struct Yuv {
  std::uint8_t y, u, v;
};

Yuv toYuv(BarColour c) {
  const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
  auto clamp = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); };
  // White sums to 16 + 219 = 235 in luma with both chroma values at 128; black gives 16, 128, 128.
  return {clamp(16 + 65.481 * r + 128.553 * g + 24.966 * b), clamp(128 - 37.797 * r - 74.203 * g + 112.0 * b),
          clamp(128 + 112.0 * r - 93.786 * g - 18.214 * b)};
}

}  // namespace

int colourBarAt(int x, int width, int shift) {
  // The second modulo keeps a negative shift in range: column 0 shifted by -8 at width 1280
  // becomes 1272, which is bar 7. The width must not be zero.
  const int moved = ((x + shift) % width + width) % width;
  return moved * 8 / width;
}

rtc::scoped_refptr<webrtc::I420Buffer> colourBarsFrame(int width, int height, int shift) {
  auto buffer = webrtc::I420Buffer::Create(width, height);
  std::array<Yuv, 8> bars;
  for (std::size_t i = 0; i < bars.size(); ++i) bars[i] = toYuv(kColourBars[i]);
  // Every row of a plane is the same: paint the first, copy it down.
  auto paint = [](std::uint8_t* plane, int stride, int columns, int rows, auto valueAt) {
    for (int x = 0; x < columns; ++x) plane[x] = valueAt(x);
    for (int row = 1; row < rows; ++row) std::copy_n(plane, columns, plane + row * stride);
  };
  paint(buffer->MutableDataY(), buffer->StrideY(), width, height,
        [&](int x) { return bars[colourBarAt(x, width, shift)].y; });
  // A chroma sample covers two luma columns, so it takes the bar at the left one, 2 * x.
  paint(buffer->MutableDataU(), buffer->StrideU(), buffer->ChromaWidth(), buffer->ChromaHeight(),
        [&](int x) { return bars[colourBarAt(2 * x, width, shift)].u; });
  paint(buffer->MutableDataV(), buffer->StrideV(), buffer->ChromaWidth(), buffer->ChromaHeight(),
        [&](int x) { return bars[colourBarAt(2 * x, width, shift)].v; });
  return buffer;
}

}  // namespace orvik
