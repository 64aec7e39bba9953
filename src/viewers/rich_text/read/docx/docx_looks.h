// The looks of DOCX runs and paragraphs, each property set only where the
// file sets it, so that layers (defaults, the style chain, numbering, the
// paragraph or run itself) apply in order; and the readers of their
// properties.
// May include: the model and the read wing's own headers (read/, read/docx/).
// THREAD-SAFETY: one reader per read, on the reading thread.
#pragma once

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "viewers/rich_text/read/docx/docx_theme.h"
#include "viewers/rich_text/read/docx/docx_values.h"
#include "viewers/rich_text/read/drop_caps.h"
#include "viewers/rich_text/read/frame_boxes.h"

namespace orvik::richtext::docx {

std::optional<Color> highlightColor(std::string_view name);

// The kind a "w:u" element's value names.
Underline underlineOf(std::optional<std::string_view> value);

void appendUtf8(std::string& out, gunichar c);

// Each field set only where the file sets it, so that layers (defaults,
// style chain, numbering, the paragraph or run itself) apply in order.
struct RunLook {
  std::optional<std::string> font;
  std::optional<double> points;
  std::optional<bool> bold, italic, strike, doubleStrike, hidden, capitals, smallCapitals;
  // Set together by "w:u": a run's underline takes none of its style's colour.
  std::optional<Underline> underline;
  std::optional<std::optional<Color>> underlineColor;
  std::optional<double> raise, letterSpacing, widthPercent;
  std::optional<std::optional<Color>> color;  // set to none: "auto"
  std::optional<std::optional<Color>> highlight;
  std::optional<std::optional<Color>> shading;
  std::optional<VerticalPosition> position;
  std::optional<EmphasisMark> emphasis;
  std::optional<bool> outline, emboss, engrave;
  // Two lines in one, and its brackets (w:eastAsianLayout).
  std::optional<std::pair<bool, CombineBrackets>> twoLines;
  // The size, weight and slant of complex-script text (Arabic, Hebrew …) and
  // of a right-to-left run, which word processors take from these.
  std::optional<double> complexPoints;
  std::optional<bool> complexBold, complexItalic, rightToLeft;

  void over(const RunLook& top) {
    if (top.complexPoints) complexPoints = top.complexPoints;
    if (top.complexBold) complexBold = top.complexBold;
    if (top.complexItalic) complexItalic = top.complexItalic;
    if (top.rightToLeft) rightToLeft = top.rightToLeft;
    if (top.font) font = top.font;
    if (top.points) points = top.points;
    if (top.bold) bold = top.bold;
    if (top.italic) italic = top.italic;
    if (top.underline) underline = top.underline;
    if (top.underlineColor) underlineColor = top.underlineColor;
    if (top.strike) strike = top.strike;
    if (top.doubleStrike) doubleStrike = top.doubleStrike;
    if (top.raise) raise = top.raise;
    if (top.letterSpacing) letterSpacing = top.letterSpacing;
    if (top.widthPercent) widthPercent = top.widthPercent;
    if (top.capitals) capitals = top.capitals;
    if (top.smallCapitals) smallCapitals = top.smallCapitals;
    if (top.hidden) hidden = top.hidden;
    if (top.color) color = top.color;
    if (top.highlight) highlight = top.highlight;
    if (top.shading) shading = top.shading;
    if (top.position) position = top.position;
    if (top.emphasis) emphasis = top.emphasis;
    if (top.outline) outline = top.outline;
    if (top.emboss) emboss = top.emboss;
    if (top.engrave) engrave = top.engrave;
    if (top.twoLines) twoLines = top.twoLines;
  }

  void applyTo(RunStyle& style) const {
    if (font) style.font = *font;
    if (points) style.points = *points;
    if (bold) style.bold = *bold;
    if (italic) style.italic = *italic;
    if (underline) style.underline = *underline;
    if (underlineColor) style.underlineColor = *underlineColor;
    if (strike) style.strike = *strike;
    if (doubleStrike) style.doubleStrike = *doubleStrike;
    if (raise) style.raise = *raise;
    if (letterSpacing) style.letterSpacing = *letterSpacing;
    if (widthPercent) style.widthPercent = *widthPercent;
    if (capitals) style.capitals = *capitals;
    if (smallCapitals) style.smallCapitals = *smallCapitals;
    if (color) style.color = *color;
    if (shading) style.background = *shading;
    if (highlight && *highlight) style.background = *highlight;
    if (position) style.position = *position;
    if (emphasis) style.emphasis = *emphasis;
    if (outline) style.outline = *outline;
    if (emboss) style.emboss = *emboss;
    if (engrave) style.engrave = *engrave;
    if (twoLines) std::tie(style.twoLinesInOne, style.twoLinesBrackets) = *twoLines;
  }
};

struct ParagraphLook {
  std::optional<Alignment> alignment;
  std::optional<bool> rightToLeft;
  std::optional<double> leftIndent, rightIndent, firstLineIndent;
  std::optional<double> spaceBefore, spaceAfter;
  std::optional<double> lineMultiple, linePoints;
  std::optional<bool> lineExact;
  std::optional<int> outlineLevel;
  std::optional<int> numId, level;
  std::optional<bool> pageBreakBefore;
  // Between two paragraphs of the same style, neither's spacing.
  std::optional<bool> contextualSpacing;
  // A drop cap's paragraph, spanning this many lines; 0: none.
  std::optional<int> dropCapLines;
  // The frame it stands in ("w:framePr" but a drop cap's).
  std::optional<Frame> frame;
  // Top, bottom, left, right, between, each as "w:pBdr" last gives it.
  std::array<std::optional<Border>, 5> borders;
  std::optional<std::optional<Color>> background;  // set to none: no shading
  // Tab stops set and cleared, in the order the style chain gives them:
  // a paragraph may clear a stop its style sets.
  struct TabEdit {
    TabStop stop;
    bool clear = false;
    bool operator==(const TabEdit&) const = default;
  };
  std::vector<TabEdit> tabs;

  void over(const ParagraphLook& top) {
    // Once a look, not an edit at a time: every paragraph puts its style
    // chain's looks together.
    const std::size_t kept = std::min(top.tabs.size(), 2 * kMaxTabStops - std::min(tabs.size(), 2 * kMaxTabStops));
    tabs.insert(tabs.end(), top.tabs.begin(), top.tabs.begin() + std::ptrdiff_t(kept));
    if (top.alignment) alignment = top.alignment;
    if (top.rightToLeft) rightToLeft = top.rightToLeft;
    if (top.leftIndent) leftIndent = top.leftIndent;
    if (top.rightIndent) rightIndent = top.rightIndent;
    if (top.firstLineIndent) firstLineIndent = top.firstLineIndent;
    if (top.spaceBefore) spaceBefore = top.spaceBefore;
    if (top.spaceAfter) spaceAfter = top.spaceAfter;
    if (top.lineMultiple || top.linePoints) {
      lineMultiple = top.lineMultiple;
      linePoints = top.linePoints;
      lineExact = top.lineExact;
    }
    if (top.outlineLevel) outlineLevel = top.outlineLevel;
    if (top.numId) numId = top.numId;
    if (top.level) level = top.level;
    if (top.pageBreakBefore) pageBreakBefore = top.pageBreakBefore;
    if (top.contextualSpacing) contextualSpacing = top.contextualSpacing;
    if (top.dropCapLines) dropCapLines = top.dropCapLines;
    if (top.frame) frame = top.frame;
    if (top.background) background = top.background;
    for (std::size_t side = 0; side < borders.size(); ++side) {
      if (top.borders[side]) borders[side] = top.borders[side];
    }
  }

  // All but the tab stops, which the paragraphs of one list of edits share
  // (docx_tab_stops.h).
  void applyTo(ParagraphStyle& style) const {
    if (alignment) style.alignment = *alignment;
    if (rightToLeft) style.rightToLeft = *rightToLeft;
    if (leftIndent) style.leftIndent = *leftIndent;
    if (rightIndent) style.rightIndent = *rightIndent;
    if (firstLineIndent) style.firstLineIndent = *firstLineIndent;
    if (spaceBefore) style.spaceBefore = *spaceBefore;
    if (spaceAfter) style.spaceAfter = *spaceAfter;
    if (lineMultiple || linePoints) {
      style.lineMultiple = lineMultiple.value_or(0);
      style.linePoints = linePoints.value_or(0);
      style.lineExact = lineExact.value_or(false);
    }
    if (outlineLevel) style.outlineLevel = *outlineLevel;
    if (background) style.background = *background;
    Border* sides[] = {&style.borders.top, &style.borders.bottom, &style.borders.left, &style.borders.right,
                       &style.borders.between};
    for (std::size_t side = 0; side < borders.size(); ++side) {
      if (borders[side]) *sides[side] = *borders[side];
    }
  }
};

// Reads one child of a "w:rPr" into the look; false when it is no run
// property. A colour the theme names (`theme`) wins over the value beside it.
bool readRunProperty(const std::string& name, const Attributes& attributes, RunLook& look,
                     const Theme* theme = nullptr);

// Reads one child of a "w:pPr" into the look; false when it is none of these.
// A shading's or border's colour the theme names (`theme`) wins over the
// value beside it.
bool readParagraphProperty(const std::string& name, const Attributes& attributes, ParagraphLook& look,
                           const Theme* theme = nullptr);

}  // namespace orvik::richtext::docx
