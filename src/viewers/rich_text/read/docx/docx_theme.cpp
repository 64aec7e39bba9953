// A DOCX theme's colours as elements name them (docx_theme.h).
#include "viewers/rich_text/read/docx/docx_theme.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace orvik::richtext::docx {
namespace {

// Two hexadecimal digits, as w:themeShade and w:themeTint write a share.
std::optional<int> hexByte(std::optional<std::string_view> text) {
  // A share of any other length gives none, which callers take as "no change", not as an error.
  if (!text || text->size() != 2) return std::nullopt;
  const int high = g_ascii_xdigit_value((*text)[0]), low = g_ascii_xdigit_value((*text)[1]);
  if (high < 0 || low < 0) return std::nullopt;
  return high * 16 + low;
}

}  // namespace

std::optional<Color> Theme::color(std::string_view name) const {
  static constexpr std::pair<std::string_view, std::size_t> kNames[] = {
      {"dark1", 0},   {"text1", 0},   {"light1", 1},  {"background1", 1}, {"dark2", 2},
      {"text2", 2},   {"light2", 3},  {"background2", 3}, {"accent1", 4},  {"accent2", 5},
      {"accent3", 6}, {"accent4", 7}, {"accent5", 8},  {"accent6", 9},      {"hyperlink", 10},
      {"followedHyperlink", 11}};
  // Names match exactly, case included. A known name can still give none, when the scheme left
  // that slot empty.
  for (const auto& [known, index] : kNames) {
    if (known == name) return colors[index];
  }
  return std::nullopt;
}

Color shadedColor(Color color, std::optional<int> shade, std::optional<int> tint) {
  if (!shade && !tint) return color;
  const double r = color.red / 255.0, g = color.green / 255.0, b = color.blue / 255.0;
  const double high = std::max({r, g, b}), low = std::min({r, g, b});
  double lightness = (high + low) / 2;
  const double chroma = high - low;
  // Black and white would make the divisor 0; the test for zero chroma keeps greys, and those two,
  // out of the division.
  const double saturation = chroma == 0 ? 0 : chroma / (1 - std::abs(2 * lightness - 1));
  double hue = 0;  // in sixths of a turn
  if (chroma > 0) {
    // For a red maximum (g - b) / chroma runs from -1 to 1; adding 6 and taking the remainder
    // keeps the hue from going negative.
    hue = high == r ? std::fmod((g - b) / chroma + 6, 6) : high == g ? (b - r) / chroma + 2 : (r - g) / chroma + 4;
  }
  // For 4472C4 with shade BF (191) the lightness falls from about 0.518 to 0.388 and the colour
  // becomes 2F5496. With both shares given, the shade is applied first and the tint works on its
  // result.
  if (shade) lightness *= *shade / 255.0;
  if (tint) lightness = lightness * (*tint / 255.0) + (1 - *tint / 255.0);
  lightness = std::clamp(lightness, 0.0, 1.0);
  const double c = (1 - std::abs(2 * lightness - 1)) * saturation;
  const double x = c * (1 - std::abs(std::fmod(hue, 2) - 1));
  const double m = lightness - c / 2;
  double rgb[3] = {0, 0, 0};
  // The index must stay within kOrder's six rows, even if rounding pushed the hue up to 6.
  const int sextant = std::clamp(int(hue), 0, 5);
  // Each row says which of c, x and 0 goes to red, green and blue. A hue of about 3.64 picks row
  // 3, {2, 1, 0}: red gets 0, green x and blue c, before m is added to all three.
  constexpr int kOrder[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};
  const double parts[3] = {c, x, 0};
  for (int i = 0; i < 3; ++i) rgb[i] = parts[kOrder[sextant][i]];
  // Cut, not rounded, as word processors write the values they worked out.
  const auto byte = [&](double v) { return std::uint8_t(std::floor(std::clamp(v + m, 0.0, 1.0) * 255 + 1e-6)); };
  return Color{byte(rgb[0]), byte(rgb[1]), byte(rgb[2])};
}

std::optional<Color> themeColor(const Theme* theme, const Attributes& attributes, ThemeSlot slot) {
  if (!theme) return std::nullopt;
  const bool fill = slot == ThemeSlot::fill;
  // A missing attribute becomes an empty name, which matches no entry in Theme::color and so ends
  // in none.
  const auto named = theme->color(attribute(attributes, fill ? "w:themeFill" : "w:themeColor").value_or(""));
  if (!named) return std::nullopt;
  // A share that hexByte can't read is dropped while the named colour still stands.
  return shadedColor(*named, hexByte(attribute(attributes, fill ? "w:themeFillShade" : "w:themeShade")),
                     hexByte(attribute(attributes, fill ? "w:themeFillTint" : "w:themeTint")));
}

}  // namespace orvik::richtext::docx
