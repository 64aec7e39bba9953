#include "viewers/rich_text/read/docx/docx_looks.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "viewers/rich_text/model/plain_text.h"
#include "viewers/rich_text/read/docx/docx_values.h"

namespace orvik::richtext::docx {
namespace {

// Two hexadecimal digits, as w:themeShade and w:themeTint write a share.
std::optional<int> hexByte(std::optional<std::string_view> text) {
  if (!text || text->size() != 2) return std::nullopt;
  const int high = g_ascii_xdigit_value((*text)[0]), low = g_ascii_xdigit_value((*text)[1]);
  if (high < 0 || low < 0) return std::nullopt;
  return high * 16 + low;
}

}  // namespace

std::optional<Color> highlightColor(std::string_view name) {
  static const std::array<std::pair<std::string_view, Color>, 16> named = {{
      {"yellow", {255, 255, 0}},     {"green", {0, 255, 0}},       {"cyan", {0, 255, 255}},
      {"magenta", {255, 0, 255}},    {"blue", {0, 0, 255}},        {"red", {255, 0, 0}},
      {"darkBlue", {0, 0, 128}},     {"darkCyan", {0, 128, 128}},  {"darkGreen", {0, 128, 0}},
      {"darkMagenta", {128, 0, 128}}, {"darkRed", {128, 0, 0}},    {"darkYellow", {128, 128, 0}},
      {"darkGray", {128, 128, 128}}, {"lightGray", {192, 192, 192}}, {"black", {0, 0, 0}},
      {"white", {255, 255, 255}},
  }};
  for (const auto& [n, color] : named) {
    if (n == name) return color;
  }
  return std::nullopt;
}

Underline underlineOf(std::optional<std::string_view> value) {
  // No value is the plain line; a kind this viewer does not know, too.
  if (!value) return Underline::single;
  static const std::array<std::pair<std::string_view, Underline>, 19> kinds = {{
      {"none", Underline::none},           {"words", Underline::words},
      {"double", Underline::doubled},      {"thick", Underline::thick},
      {"dotted", Underline::dotted},       {"dottedHeavy", Underline::dotted},
      {"dash", Underline::dashed},         {"dashedHeavy", Underline::dashed},
      {"dashLong", Underline::dashed},     {"dashLongHeavy", Underline::dashed},
      {"dotDash", Underline::dashed},      {"dashDotHeavy", Underline::dashed},
      {"dotDotDash", Underline::dashed},   {"dashDotDotHeavy", Underline::dashed},
      {"wave", Underline::wave},           {"wavyHeavy", Underline::wave},
      {"wavyDouble", Underline::doubleWave}, {"0", Underline::none},
      {"false", Underline::none},
  }};
  for (const auto& [name, kind] : kinds) {
    if (name == *value) return kind;
  }
  return Underline::single;
}

void appendUtf8(std::string& out, gunichar c) {
  char buffer[6];
  out.append(buffer, std::size_t(g_unichar_to_utf8(c, buffer)));
}

std::optional<Color> Theme::color(std::string_view name) const {
  static constexpr std::pair<std::string_view, std::size_t> kNames[] = {
      {"dark1", 0},   {"text1", 0},   {"light1", 1},  {"background1", 1}, {"dark2", 2},
      {"text2", 2},   {"light2", 3},  {"background2", 3}, {"accent1", 4},  {"accent2", 5},
      {"accent3", 6}, {"accent4", 7}, {"accent5", 8},  {"accent6", 9},      {"hyperlink", 10},
      {"followedHyperlink", 11}};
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
  const double saturation = chroma == 0 ? 0 : chroma / (1 - std::abs(2 * lightness - 1));
  double hue = 0;  // in sixths of a turn
  if (chroma > 0) {
    hue = high == r ? std::fmod((g - b) / chroma + 6, 6) : high == g ? (b - r) / chroma + 2 : (r - g) / chroma + 4;
  }
  if (shade) lightness *= *shade / 255.0;
  if (tint) lightness = lightness * (*tint / 255.0) + (1 - *tint / 255.0);
  lightness = std::clamp(lightness, 0.0, 1.0);
  const double c = (1 - std::abs(2 * lightness - 1)) * saturation;
  const double x = c * (1 - std::abs(std::fmod(hue, 2) - 1));
  const double m = lightness - c / 2;
  double rgb[3] = {0, 0, 0};
  const int sextant = std::clamp(int(hue), 0, 5);
  constexpr int kOrder[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};
  const double parts[3] = {c, x, 0};
  for (int i = 0; i < 3; ++i) rgb[i] = parts[kOrder[sextant][i]];
  // Cut, not rounded, as word processors write the values they worked out.
  const auto byte = [&](double v) { return std::uint8_t(std::floor(std::clamp(v + m, 0.0, 1.0) * 255 + 1e-6)); };
  return Color{byte(rgb[0]), byte(rgb[1]), byte(rgb[2])};
}

bool readRunProperty(const std::string& name, const Attributes& attributes, RunLook& look,
                     const Theme* theme) {
  if (name == "w:b") {
    look.bold = onOff(attributes);
  } else if (name == "w:i") {
    look.italic = onOff(attributes);
  } else if (name == "w:u") {
    look.underline = underlineOf(attribute(attributes, "w:val"));
    look.underlineColor = hexColor(attribute(attributes, "w:color"));
  } else if (name == "w:strike") {
    look.strike = onOff(attributes);
  } else if (name == "w:dstrike") {
    look.doubleStrike = onOff(attributes);
  } else if (name == "w:position") {
    // Half-points up, or down when negative.
    constexpr auto most = static_cast<long long>(2 * kMaxRaisePoints);
    if (const auto half = integer(attribute(attributes, "w:val"), -most, most)) look.raise = double(*half) / 2;
  } else if (name == "w:spacing") {
    // A child of "w:rPr": twentieths of a point between letters.
    constexpr auto most = static_cast<long long>(20 * kMaxLetterSpacingPoints);
    if (const auto twentieths = integer(attribute(attributes, "w:val"), -most, most)) {
      look.letterSpacing = double(*twentieths) / 20;
    }
  } else if (name == "w:w") {
    constexpr auto least = static_cast<long long>(kMinWidthPercent), most = static_cast<long long>(kMaxWidthPercent);
    if (const auto percent = integer(attribute(attributes, "w:val"), least, most)) look.widthPercent = double(*percent);
  } else if (name == "w:caps") {
    look.capitals = onOff(attributes);
  } else if (name == "w:smallCaps") {
    look.smallCapitals = onOff(attributes);
  } else if (name == "w:vanish") {
    look.hidden = onOff(attributes);
  } else if (name == "w:sz" || name == "w:szCs") {
    if (const auto half = integer(attribute(attributes, "w:val"), 0, 3276); half && *half > 0) {
      (name == "w:sz" ? look.points : look.complexPoints) = double(*half) / 2;
    }
  } else if (name == "w:bCs") {
    look.complexBold = onOff(attributes);
  } else if (name == "w:iCs") {
    look.complexItalic = onOff(attributes);
  } else if (name == "w:rtl") {
    look.rightToLeft = onOff(attributes);
  } else if (name == "w:rFonts") {
    // A theme's font wins over the one named beside it, as word processors
    // read them.
    for (const char* which : {"w:asciiTheme", "w:hAnsiTheme", "w:eastAsiaTheme", "w:cstheme"}) {
      const auto token = attribute(attributes, which);
      const std::string* font = theme && token ? theme->find(*token) : nullptr;
      if (font && !font->empty()) {
        look.font = *font;
        return true;
      }
    }
    for (const char* which : {"w:ascii", "w:hAnsi", "w:eastAsia", "w:cs"}) {
      if (const auto font = attribute(attributes, which); font && !font->empty() && font->size() < 256) {
        look.font = cleanName(*font);
        break;
      }
    }
  } else if (name == "w:color") {
    const auto value = attribute(attributes, "w:val");
    // A theme's colour wins over the value written beside it, which is only
    // what the writer's theme made of it.
    const auto named = theme ? theme->color(attribute(attributes, "w:themeColor").value_or("")) : std::nullopt;
    if (named) {
      const auto shade = hexByte(attribute(attributes, "w:themeShade"));
      const auto tint = hexByte(attribute(attributes, "w:themeTint"));
      look.color = shadedColor(*named, shade, tint);
    } else if (value && *value == "auto") {
      look.color = std::optional<Color>();
    } else if (const auto color = hexColor(value)) {
      look.color = color;
    }
  } else if (name == "w:highlight") {
    const auto value = attribute(attributes, "w:val");
    if (value) look.highlight = highlightColor(*value);
  } else if (name == "w:shd") {
    const auto fill = attribute(attributes, "w:fill");
    if (fill && *fill == "auto") {
      look.shading = std::optional<Color>();
    } else if (const auto color = hexColor(fill)) {
      look.shading = color;
    }
  } else if (name == "w:vertAlign") {
    const auto value = attribute(attributes, "w:val");
    if (value == "superscript") {
      look.position = VerticalPosition::superscript;
    } else if (value == "subscript") {
      look.position = VerticalPosition::subscript;
    } else {
      look.position = VerticalPosition::baseline;
    }
  } else {
    return false;
  }
  return true;
}

bool readParagraphProperty(const std::string& name, const Attributes& attributes, ParagraphLook& look) {
  if (name == "w:jc") {
    const auto value = attribute(attributes, "w:val").value_or("");
    if (value == "left" || value == "start") {
      look.alignment = Alignment::left;
    } else if (value == "center") {
      look.alignment = Alignment::center;
    } else if (value == "right" || value == "end") {
      look.alignment = Alignment::right;
    } else if (value == "both" || value == "distribute" || value == "justify") {
      look.alignment = Alignment::justify;
    }
  } else if (name == "w:bidi") {
    look.rightToLeft = onOff(attributes);
  } else if (name == "w:ind") {
    if (auto v = twips(attribute(attributes, "w:start")); v) look.leftIndent = v;
    if (auto v = twips(attribute(attributes, "w:left")); v) look.leftIndent = v;
    if (auto v = twips(attribute(attributes, "w:end")); v) look.rightIndent = v;
    if (auto v = twips(attribute(attributes, "w:right")); v) look.rightIndent = v;
    if (auto v = twips(attribute(attributes, "w:firstLine")); v) look.firstLineIndent = v;
    if (auto v = twips(attribute(attributes, "w:hanging")); v) look.firstLineIndent = -*v;
  } else if (name == "w:spacing") {
    if (auto v = twips(attribute(attributes, "w:before")); v) look.spaceBefore = std::max(0.0, *v);
    if (auto v = twips(attribute(attributes, "w:after")); v) look.spaceAfter = std::max(0.0, *v);
    if (const auto line = integer(attribute(attributes, "w:line"), 0, 31680); line && *line > 0) {
      const auto rule = attribute(attributes, "w:lineRule").value_or("auto");
      look.lineMultiple.reset();
      look.linePoints.reset();
      look.lineExact = false;
      if (rule == "exact" || rule == "exactly") {
        look.linePoints = double(*line) / 20;
        look.lineExact = true;
      } else if (rule == "atLeast") {
        look.linePoints = double(*line) / 20;
      } else {
        look.lineMultiple = double(*line) / 240;
      }
    }
  } else if (name == "w:outlineLvl") {
    if (const auto level = integer(attribute(attributes, "w:val"), 0, 9)) {
      look.outlineLevel = *level >= 9 ? -1 : int(*level);
    }
  } else if (name == "w:pageBreakBefore") {
    look.pageBreakBefore = onOff(attributes);
  } else if (name == "w:framePr") {
    // A frame's other settings place it on a printed page; a drop cap's
    // letter goes back to its paragraph (drop_caps.h).
    const auto kind = attribute(attributes, "w:dropCap").value_or("none");
    look.dropCapLines = kind == "drop" || kind == "margin"
                            ? int(integer(attribute(attributes, "w:lines"), 1, kMaxDropCapLines).value_or(1))
                            : 0;
  } else if (name == "w:shd") {
    // A frame's fill is its paragraphs' shading.
    look.background = readShading(attributes);
  } else if (name == "w:contextualSpacing") {
    look.contextualSpacing = onOff(attributes);
  } else if (name == "w:top" || name == "w:bottom" || name == "w:left" || name == "w:start" || name == "w:right" ||
             name == "w:end" || name == "w:between") {
    // A child of "w:pBdr".
    const std::size_t side = name == "w:top"                       ? 0
                             : name == "w:bottom"                  ? 1
                             : name == "w:left" || name == "w:start" ? 2
                             : name == "w:between"                 ? 4
                                                                   : 3;
    Border border = readBorder(attributes);
    // Points between the rule and the text, at most a few lines' worth.
    border.space = border.points > 0 ? double(integer(attribute(attributes, "w:space"), 0, 31).value_or(0)) : 0;
    look.borders[side] = border;
  } else if (name == "w:tab") {
    // A child of "w:tabs". A bar tab draws a line and stops no text.
    const auto position = twips(attribute(attributes, "w:pos"));
    const auto kind = attribute(attributes, "w:val").value_or("left");
    if (!position || kind == "bar" || look.tabs.size() >= 2 * kMaxTabStops) return true;
    ParagraphLook::TabEdit edit;
    edit.stop.position = std::max(0.0, *position);
    edit.clear = kind == "clear";
    edit.stop.alignment = kind == "center"                  ? TabAlignment::center
                          : kind == "right" || kind == "end" ? TabAlignment::right
                          : kind == "decimal"                ? TabAlignment::decimal
                                                             : TabAlignment::left;
    const auto leader = attribute(attributes, "w:leader").value_or("none");
    edit.stop.leader = leader == "dot" || leader == "middleDot" ? TabLeader::dot
                       : leader == "hyphen"                     ? TabLeader::hyphen
                       : leader == "underscore" || leader == "heavy" ? TabLeader::underline
                                                                     : TabLeader::none;
    look.tabs.push_back(edit);
  } else if (name == "w:ilvl") {
    if (const auto level = integer(attribute(attributes, "w:val"), 0, 1000)) look.level = int(*level);
  } else if (name == "w:numId") {
    if (const auto id = integer(attribute(attributes, "w:val"), 0, 1 << 30)) look.numId = int(*id);
  } else {
    return false;
  }
  return true;
}

}  // namespace orvik::richtext::docx
