// A DOCX theme's fonts and colours, and the one way a theme's colour is
// worked out wherever the file names one: a run's colour and underline, a
// shading's fill and pattern, a border's line (paragraphs, tables, cells,
// pages), a list label's look and a table style's.
// May include: the model and the read wing's own headers (read/docx/).
// THREAD-SAFETY: plain values and pure functions.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "viewers/rich_text/read/docx/docx_values.h"

namespace orvik::richtext::docx {

// The theme's fonts, which styles name as "majorHAnsi", "minorEastAsia", …,
// and its colours, which runs name as "accent1", "text2", …
struct Theme {
  std::string majorLatin, minorLatin, majorEastAsia, minorEastAsia, majorBidi, minorBidi;
  // The scheme's colours in its own order: dk1, lt1, dk2, lt2, accent1 to
  // accent6, hlink, folHlink.
  std::array<std::optional<Color>, 12> colors;

  // The scheme's colour a run's w:themeColor names, as word processors map
  // the names (text1 the first dark colour, background1 the first light).
  std::optional<Color> color(std::string_view name) const;

  const std::string* find(std::string_view name) const {
    const bool major = name.substr(0, 5) == "major";
    if (!major && name.substr(0, 5) != "minor") return nullptr;
    const std::string_view script = name.substr(5);
    if (script == "HAnsi" || script == "Ascii") return major ? &majorLatin : &minorLatin;
    if (script == "EastAsia") return major ? &majorEastAsia : &minorEastAsia;
    if (script == "Bidi") return major ? &majorBidi : &minorBidi;
    return nullptr;
  }
};

// A theme's colour made darker (w:themeShade, 0 to 255: the share of its
// lightness kept) or lighter (w:themeTint: the share of its lightness kept,
// the rest raised to white), as word processors work them out in hue,
// saturation and lightness.
Color shadedColor(Color color, std::optional<int> shade, std::optional<int> tint);

// Which attributes name a theme's colour: the line's or text's (w:color
// beside w:themeColor, w:themeShade, w:themeTint) or a shading's fill
// (w:fill beside w:themeFill, w:themeFillShade, w:themeFillTint).
enum class ThemeSlot { color, fill };

// The colour the theme gives an element through `slot`'s attributes,
// darkened or lightened as they say; none without a theme, or where they
// name no colour the theme holds. Where there is one it wins over the value
// written beside it, which is only what the writer's theme made of it.
std::optional<Color> themeColor(const Theme* theme, const Attributes& attributes, ThemeSlot slot);

}  // namespace orvik::richtext::docx
