/*
 * Blends a pattern's colour into its fill, channel by channel, weighted by share.
 */
#include "viewers/rich_text/read/shading.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvik::richtext {

std::optional<Color> patternShading(std::optional<Color> fill, std::optional<Color> pattern, double share) {
  // Also stops NaN, which would otherwise reach the rounding.
  if (!std::isfinite(share) || share <= 0) return fill;
  share = std::min(share, 1.0);
  const Color ground = fill.value_or(Color{255, 255, 255}), ink = pattern.value_or(Color{0, 0, 0});
  const auto mix = [&](std::uint8_t under, std::uint8_t over) {
    // Black at 0.25 over white: 255 * 0.75 = 191.25, so 191.
    return std::uint8_t(std::lround(under * (1 - share) + over * share));
  };
  return Color{mix(ground.red, ink.red), mix(ground.green, ink.green), mix(ground.blue, ink.blue)};
}

}  // namespace orvik::richtext
