// What the SVG-drawing process (orvik-svg-renderer) and the program say to
// each other. The program starts it with three arguments, the bytes of memory
// it may hold, the CPU seconds it may use and the loader ("svg", "webp"
// for a lossless WebP, "wmf" or "emf" for a Windows metafile or an enhanced
// one); its standard input
// is the picture,
// its standard output one end of a socket pair that carries, in the
// machine's own byte order:
//   renderer → program  'S', int32 width, int32 height     the size the SVG says
//   program → renderer  int32 width, int32 height          the size to draw it at; 0 × 0: stop
//   renderer → program  'P', int32 width, int32 height, int32 channels (3 or 4),
//                        then height rows of width × channels bytes (RGB or straight RGBA)
// A renderer that cannot read the SVG exits with kSvgRendererUnreadable.
// THREAD-SAFETY: constants only.
#pragma once

#include <cstdint>

namespace orvik::platform {

inline constexpr const char* kSvgRendererProgramName = "orvik-svg-renderer";
inline constexpr char kSvgSizeMessage = 'S';
inline constexpr char kSvgPixelsMessage = 'P';
inline constexpr int kSvgRendererUnreadable = 3;

struct SvgRendererSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct SvgRendererPixels {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t channels = 0;
};

}  // namespace orvik::platform
