/*
 * Turns DOCX run and paragraph property elements into the sparse RunLook and ParagraphLook, and
 * maps the format's colour and underline names to the viewer's types. The two readers take one
 * element at a time, pick a branch by its name, convert units to points, percent or multiples, and
 * write into the look the caller passes in. A field left unset means the element said nothing
 * usable, so a lower layer's value survives when over() stacks the looks; applyTo() then writes
 * the set fields into a style. A later element of the same kind replaces the earlier one, except
 * tab stops, which pile up in order.
 */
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
// Matches the exact spelling, case included. "none" and an unknown name both give nullopt, which
// readRunProperty stores as "no highlight" and not as "unset".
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

// Names are matched exactly. Heavy and long variants fold into the nearest plain kind, so
// "dashLongHeavy" comes out as dashed and loses its weight. "0" and "false" turn the line off.
// "single" has no row because the final return covers it.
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

// g_unichar_to_utf8 writes at most 6 bytes and no terminator, so the returned count has to bound
// the append. U+00E9, for example, adds the two bytes C3 A9.
void appendUtf8(std::string& out, gunichar c) {
  char buffer[6];
  out.append(buffer, std::size_t(g_unichar_to_utf8(c, buffer)));
}

// True means the name was recognised, not that the look changed: a "w:sz" of 0 returns true and
// sets nothing. "w:spacing" and "w:shd" are names readParagraphProperty also takes, with other
// meanings, so the caller must choose the reader by the parent element.
bool readRunProperty(const std::string& name, const Attributes& attributes, RunLook& look,
                     const Theme* theme) {
  if (name == "w:b") {
    // A stored false still counts as set in RunLook::over, so a run can switch off bold that its
    // style switched on.
    look.bold = onOff(attributes);
  } else if (name == "w:i") {
    look.italic = onOff(attributes);
  } else if (name == "w:u") {
    look.underline = underlineOf(attribute(attributes, "w:val"));
    const auto themed = themeColor(theme, attributes, ThemeSlot::color);
    // Assigning an optional colour sets the outer optional even when the inner one is empty. That
    // is how an underline with no colour of its own displaces the colour of a lower layer.
    look.underlineColor = themed ? themed : hexColor(attribute(attributes, "w:color"));
  } else if (name == "w:strike") {
    look.strike = onOff(attributes);
  } else if (name == "w:dstrike") {
    look.doubleStrike = onOff(attributes);
  } else if (name == "w:position") {
    // Half-points up, or down when negative.
    constexpr auto most = static_cast<long long>(2 * kMaxRaisePoints);
    // The limits are doubled because they apply to half-points, before the division: 5 raises by
    // 2.5 points, -6 lowers by 3.
    if (const auto half = integer(attribute(attributes, "w:val"), -most, most)) look.raise = double(*half) / 2;
  } else if (name == "w:spacing") {
    // A child of "w:rPr": twentieths of a point between letters.
    constexpr auto most = static_cast<long long>(20 * kMaxLetterSpacingPoints);
    // A value of 30 gives 1.5 points; a negative one draws the letters together.
    if (const auto twentieths = integer(attribute(attributes, "w:val"), -most, most)) {
      look.letterSpacing = double(*twentieths) / 20;
    }
  } else if (name == "w:w") {
    constexpr auto least = static_cast<long long>(kMinWidthPercent), most = static_cast<long long>(kMaxWidthPercent);
    if (const auto percent = integer(attribute(attributes, "w:val"), least, most)) look.widthPercent = double(*percent);
  } else if (name == "w:em") {
    static constexpr std::pair<std::string_view, EmphasisMark> kinds[] = {
        {"none", EmphasisMark::none},     {"dot", EmphasisMark::dot},
        {"comma", EmphasisMark::comma},   {"circle", EmphasisMark::circle},
        {"underDot", EmphasisMark::underDot},
    };
    const auto value = attribute(attributes, "w:val");
    // Set before the search, so a missing or unknown mark still overrides one from the style.
    look.emphasis = EmphasisMark::none;
    for (const auto& [kind, mark] : kinds) {
      if (value && *value == kind) look.emphasis = mark;
    }
  } else if (name == "w:outline") {
    look.outline = onOff(attributes);
  } else if (name == "w:emboss") {
    look.emboss = onOff(attributes);
  } else if (name == "w:imprint") {
    look.engrave = onOff(attributes);
  } else if (name == "w:eastAsianLayout") {
    // Off where the element says nothing of combining: its other settings
    // (text set vertically) are of no two lines.
    const auto combine = attribute(attributes, "w:combine");
    const bool on = combine && (*combine == "1" || *combine == "true" || *combine == "on");
    static constexpr std::pair<std::string_view, CombineBrackets> kinds[] = {
        {"round", CombineBrackets::round}, {"square", CombineBrackets::square},
        {"angle", CombineBrackets::angle}, {"curly", CombineBrackets::curly},
    };
    CombineBrackets brackets = CombineBrackets::none;
    const auto value = attribute(attributes, "w:combineBrackets");
    for (const auto& [kind, bracket] : kinds) {
      if (value && *value == kind) brackets = bracket;
    }
    // Flag and brackets share one optional, so a run's element replaces both at once and never
    // mixes its flag with its style's brackets.
    look.twoLines = std::pair{on, brackets};
  } else if (name == "w:caps") {
    look.capitals = onOff(attributes);
  } else if (name == "w:smallCaps") {
    look.smallCapitals = onOff(attributes);
  } else if (name == "w:vanish") {
    look.hidden = onOff(attributes);
  } else if (name == "w:sz" || name == "w:szCs") {
    // Sizes are in half-points: 24 becomes 12 points. Zero is passed over, which leaves the size
    // of a lower layer in force.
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
      // With no theme, no such attribute or a token the theme lacks, this is null and the next
      // attribute gets its turn; if none resolves, the plainly named fonts below are tried.
      const std::string* font = theme && token ? theme->find(*token) : nullptr;
      if (font && !font->empty()) {
        look.font = *font;
        // Leaves here so that the loop below cannot overwrite the theme's font.
        return true;
      }
    }
    // A look holds one font for all scripts, so the first usable name in this order wins. An empty
    // name, or one of 256 bytes or more, is skipped in favour of the next.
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
    if (const auto named = themeColor(theme, attributes, ThemeSlot::color)) {
      look.color = named;
    } else if (value && *value == "auto") {
      // An empty inner optional, not nullopt: the field counts as set and cancels a style's
      // colour. Assigning nullopt would unset it and let the style's colour through. A value that
      // is neither "auto" nor readable changes nothing.
      look.color = std::optional<Color>();
    } else if (const auto color = hexColor(value)) {
      look.color = color;
    }
  } else if (name == "w:highlight") {
    const auto value = attribute(attributes, "w:val");
    // "none" ends up as set but empty, which cancels a style's highlight in over().
    // RunLook::applyTo then leaves the shading as the background, while a real highlight covers
    // it.
    if (value) look.highlight = highlightColor(*value);
  } else if (name == "w:shd") {
    const auto fill = attribute(attributes, "w:fill");
    if (const auto named = themeColor(theme, attributes, ThemeSlot::fill)) {
      look.shading = named;
    } else if (fill && *fill == "auto") {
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
      // A missing value compares unequal to both names and lands here too. Baseline is stored
      // rather than left unset, so a run can undo its style's superscript.
      look.position = VerticalPosition::baseline;
    }
  } else {
    return false;
  }
  return true;
}

// Works as readRunProperty does: true for a recognised name even if its value is ignored. Besides
// direct paragraph properties it takes border sides, tab stops and numbering ids, so the caller
// has to pass those nested elements in one by one.
bool readParagraphProperty(const std::string& name, const Attributes& attributes, ParagraphLook& look,
                           const Theme* theme) {
  if (name == "w:jc") {
    // A missing or unknown value matches no branch and keeps the alignment of a lower layer.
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
    // The order decides ties: "w:left" overrides "w:start", "w:right" overrides "w:end", and
    // "w:hanging" overrides "w:firstLine". A hanging indent is stored as a negative first-line
    // indent, so 18 becomes -18.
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
      // Clears what an earlier element left, so that just one of multiple and points is set.
      // ParagraphLook::over relies on this, copying the three line fields as a unit.
      look.lineMultiple.reset();
      look.linePoints.reset();
      look.lineExact = false;
      if (rule == "exact" || rule == "exactly") {
        look.linePoints = double(*line) / 20;
        look.lineExact = true;
      } else if (rule == "atLeast") {
        look.linePoints = double(*line) / 20;
      } else {
        // Here the unit is 1/240 of a line: 240 is single spacing and 360 is 1.5. Under "exact" or
        // "atLeast" the same 240 would mean 12 points.
        look.lineMultiple = double(*line) / 240;
      }
    }
  } else if (name == "w:outlineLvl") {
    if (const auto level = integer(attribute(attributes, "w:val"), 0, 9)) {
      // Levels 0 to 8 are headings; 9 is body text and becomes -1, which is still set and so
      // overrides a heading level from the style.
      look.outlineLevel = *level >= 9 ? -1 : int(*level);
    }
  } else if (name == "w:pageBreakBefore") {
    look.pageBreakBefore = onOff(attributes);
  } else if (name == "w:framePr") {
    // A frame's other settings place it on a printed page; a drop cap's
    // letter goes back to its paragraph (drop_caps.h).
    const auto kind = attribute(attributes, "w:dropCap").value_or("none");
    // An ordinary frame stores 0 instead of leaving the field unset, which overrides a drop cap
    // from a lower layer. A drop cap without a line count spans 1.
    look.dropCapLines = kind == "drop" || kind == "margin"
                            ? int(integer(attribute(attributes, "w:lines"), 1, kMaxDropCapLines).value_or(1))
                            : 0;
    // Its width, which its box keeps; none or 0: as wide as its text.
    Frame frame;
    // The dereference relies on dropCapLines having been set just above.
    frame.widthPoints = *look.dropCapLines > 0 ? 0 : std::max(0.0, twips(attribute(attributes, "w:w")).value_or(0));
    for (const auto& [setting, value] : attributes) {
      frame.note(setting);
      frame.note(value);
    }
    look.frame = std::move(frame);
  } else if (name == "w:shd") {
    // A frame's fill is its paragraphs' shading.
    look.background = readShading(attributes, theme);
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
    Border border = readBorder(attributes, theme);
    // Points between the rule and the text, at most a few lines' worth.
    border.space = border.points > 0 ? double(integer(attribute(attributes, "w:space"), 0, 31).value_or(0)) : 0;
    // Stored even when it has no width, so a paragraph can remove a border its style draws.
    look.borders[side] = border;
  } else if (name == "w:tab") {
    // A child of "w:tabs". A bar tab draws a line and stops no text.
    const auto position = twips(attribute(attributes, "w:pos"));
    const auto kind = attribute(attributes, "w:val").value_or("left");
    // The same cap on edits that ParagraphLook::over keeps when it joins looks. Ignored tabs still
    // return true, since the element itself was recognised.
    if (!position || kind == "bar" || look.tabs.size() >= 2 * kMaxTabStops) return true;
    ParagraphLook::TabEdit edit;
    edit.stop.position = std::max(0.0, *position);
    // A clearing edit keeps its position, which tells which stop to remove; its alignment falls
    // through to left.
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
    // Appended, not merged by position, because a clear only makes sense after the stop it
    // removes.
    look.tabs.push_back(edit);
  } else if (name == "w:ilvl") {
    if (const auto level = integer(attribute(attributes, "w:val"), 0, 1000)) look.level = int(*level);
  } else if (name == "w:numId") {
    // Zero is let through on purpose of the format: it means "no list", and being set it overrides
    // the style's numbering.
    if (const auto id = integer(attribute(attributes, "w:val"), 0, 1 << 30)) look.numId = int(*id);
  } else {
    return false;
  }
  return true;
}

}  // namespace orvik::richtext::docx
