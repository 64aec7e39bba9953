// The values the DOCX format writes in its attributes (docx_values.h).
#include "viewers/rich_text/read/docx/docx_values.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "viewers/rich_text/read/docx/docx_theme.h"
#include "viewers/rich_text/read/shading.h"

namespace orvik::richtext::docx {

// Turns the text of DOCX attributes into bounded numbers, switches, colours, borders and margins.
// Measures go through integer, which parses and clamps them; twips, border widths, pattern shares
// and margins build on it. For borders and shadings themeColor is asked first and hexColor reads
// the written value only when it gives none. Text that can't be read as a number or colour becomes
// none, and each caller then picks its own default or keeps what it had.
std::optional<long long> integer(std::optional<std::string_view> text, long long low, long long high) {
  if (!text || text->empty() || text->size() > 24) return std::nullopt;
  // The view need not end in a null character, which the C parser needs.
  std::string copy(*text);
  // Some writers give measures as decimals ("12.5").
  gchar* end = nullptr;
  const double value = g_ascii_strtod(copy.c_str(), &end);
  // The parser also takes words for infinity and not-a-number, so a result that isn't finite is
  // refused. Text after a number is ignored: "12.5pt" gives 12.
  if (end == copy.c_str() || !std::isfinite(value)) return std::nullopt;
  // The inner clamp comes before the cast because converting a double too large for long long is
  // undefined. The cast cuts towards zero, so -12.5 becomes -12.
  return std::clamp<long long>(static_cast<long long>(std::clamp(value, -1e15, 1e15)), low, high);
}

// Twentieths of a point, as most measures are given.
std::optional<double> twips(std::optional<std::string_view> text) {
  const auto value = integer(text, -31680, 31680);  // 22 inches either way
  if (!value) return std::nullopt;
  // 240 becomes 12 points.
  return double(*value) / 20;
}

bool onOff(const Attributes& attributes) {
  const auto value = attribute(attributes, "w:val");
  // Any value but these four is on, an empty one too.
  return !value || !(*value == "0" || *value == "false" || *value == "off" || *value == "none");
}

std::optional<Color> hexColor(std::optional<std::string_view> text) {
  // The exact length already turns away "auto" and a colour written with a leading "#".
  if (!text || text->size() != 6) return std::nullopt;
  std::uint8_t bytes[3];
  for (int i = 0; i < 3; ++i) {
    const int high = g_ascii_xdigit_value((*text)[std::size_t(i) * 2]);
    const int low = g_ascii_xdigit_value((*text)[std::size_t(i) * 2 + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = std::uint8_t(high * 16 + low);
  }
  return Color{bytes[0], bytes[1], bytes[2]};
}

Border readBorder(const Attributes& attributes, const Theme* theme) {
  const auto kind = attribute(attributes, "w:val").value_or("single");
  // A plain Border is returned, not none, so Borders::read stores it as set and it can replace a
  // border from a lower layer.
  if (kind == "nil" || kind == "none") return {};
  Border border;
  // The prefix test takes in the kinds whose names begin with "dash"; the dot-dash kinds begin
  // otherwise and are named one by one.
  border.line = kind == "double" || kind == "triple"                                 ? LineStyle::doubled
                : kind == "dotted"                                                ? LineStyle::dotted
                : kind.substr(0, 4) == "dash" || kind == "dotDash" || kind == "dotDotDash" ? LineStyle::dashed
                                                                                  : LineStyle::single;
  // Eighths of a point; a line at least a hairline.
  border.points = std::max(0.25, double(integer(attribute(attributes, "w:sz"), 0, 96).value_or(4)) / 8);
  const auto themed = themeColor(theme, attributes, ThemeSlot::color);
  border.color = themed ? themed : hexColor(attribute(attributes, "w:color"));
  return border;
}

std::optional<Color> readFill(const Attributes& attributes, const Theme* theme) {
  const auto themed = themeColor(theme, attributes, ThemeSlot::fill);
  return themed ? themed : hexColor(attribute(attributes, "w:fill"));
}

std::optional<Color> readShading(const Attributes& attributes, const Theme* theme) {
  const auto pattern = attribute(attributes, "w:val").value_or("clear");
  // "nil" drops the fill as well, while "clear" keeps the fill and only leaves the pattern out.
  if (pattern == "nil") return std::nullopt;
  // "pct25": a quarter of the pattern's colour; stripes and crosses about
  // half the area, their thin kinds a quarter.
  double share = 0;
  if (pattern == "solid") {
    share = 1;
  } else if (pattern.substr(0, 3) == "pct") {
    // A "pct" with no readable number after it counts as 0, so only the fill shows.
    share = double(integer(pattern.substr(3), 0, 100).value_or(0)) / 100;
  } else if (pattern != "clear") {
    // "thinHorzStripe" gives 0.25, "horzStripe" 0.5; a pattern name not known here gets the half
    // as well.
    share = pattern.substr(0, 4) == "thin" ? 0.25 : 0.5;
  }
  const auto pattern_ = themeColor(theme, attributes, ThemeSlot::color);
  return patternShading(readFill(attributes, theme), pattern_ ? pattern_ : hexColor(attribute(attributes, "w:color")),
                        share);
}

bool Margins::read(std::string_view edge, const Attributes& attributes) {
  std::optional<double>* side = edge == "w:top"                        ? &top
                                : edge == "w:bottom"                   ? &bottom
                                : edge == "w:left" || edge == "w:start" ? &left
                                : edge == "w:right" || edge == "w:end"  ? &right
                                                                        : nullptr;
  // False means only that the element is no margin edge. A known edge with a type not handled
  // below returns true and leaves its side as it was.
  if (!side) return false;
  // Twips ("dxa"), or none at all ("nil"); a share of the table is no
  // length a margin keeps.
  const auto type = attribute(attributes, "w:type").value_or("dxa");
  // A side set to 0 differs from one left unset: in Margins::over it replaces the margin of the
  // lower layer.
  if (type == "nil") {
    *side = 0.0;
  } else if (type == "dxa") {
    // 108 twips become 5.4 points; a negative width becomes 0, and an unreadable one leaves the
    // side untouched.
    if (const auto points = twips(attribute(attributes, "w:w"))) *side = std::clamp(*points, 0.0, 144.0);
  }
  return true;
}

}  // namespace orvik::richtext::docx
