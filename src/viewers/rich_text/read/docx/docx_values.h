// The pieces every DOCX reader shares: the values the format writes in an
// element's attributes (element_attributes.h): numbers, measures, switches,
// colours and borders. Everything read here comes from the file: each
// function bounds what it returns.
// May include: the model and the read wing's own headers (read/docx and
// read/); never the view.
// THREAD-SAFETY: plain functions and values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"
#include "viewers/rich_text/read/element_attributes.h"

namespace orvik::richtext::docx {

struct Theme;  // docx_theme.h

// A whole number from the text, clamped to [low, high]; none when it is no number.
std::optional<long long> integer(std::optional<std::string_view> text, long long low, long long high);
// Twentieths of a point, as most measures are given.
std::optional<double> twips(std::optional<std::string_view> text);
// A switch ("w:b", "w:bidi"): on unless its value says off.
bool onOff(const Attributes& attributes);
// "RRGGBB"; none for anything else ("auto").
std::optional<Color> hexColor(std::optional<std::string_view> text);
// A border element ("w:top" of "w:pBdr", "w:tblBorders", "w:tcBorders",
// "w:pgBorders"). A border drawn as a picture's pattern ("apples") is a
// single line; its colour is the theme's where it names one.
Border readBorder(const Attributes& attributes, const Theme* theme = nullptr);
// A "w:shd" as the colour it shows: its pattern's colour ("w:color") over
// its fill ("w:fill") at the pattern's share; none for no shading. The
// theme's colours (w:themeColor, w:themeFill) win over those values.
std::optional<Color> readShading(const Attributes& attributes, const Theme* theme = nullptr);
// A "w:shd"'s fill alone, as a cell or a run shows it: the theme's where it
// names one, else "w:fill"; none for "auto".
std::optional<Color> readFill(const Attributes& attributes, const Theme* theme = nullptr);

// Borders of a table or cell as "w:tblBorders"/"w:tcBorders" give them.
struct Borders {
  std::optional<Border> top, bottom, left, right, insideH, insideV;

  bool read(std::string_view edge, const Attributes& attributes, const Theme* theme = nullptr) {
    const Border border = readBorder(attributes, theme);
    if (edge == "w:top") {
      top = border;
    } else if (edge == "w:bottom") {
      bottom = border;
    } else if (edge == "w:left" || edge == "w:start") {
      left = border;
    } else if (edge == "w:right" || edge == "w:end") {
      right = border;
    } else if (edge == "w:insideH") {
      insideH = border;
    } else if (edge == "w:insideV") {
      insideV = border;
    } else {
      return false;
    }
    return true;
  }

  void over(const Borders& top_) {
    if (top_.top) top = top_.top;
    if (top_.bottom) bottom = top_.bottom;
    if (top_.left) left = top_.left;
    if (top_.right) right = top_.right;
    if (top_.insideH) insideH = top_.insideH;
    if (top_.insideV) insideV = top_.insideV;
  }
};

// Cell margins as "w:tblCellMar"/"w:tcMar" give them, in points.
struct Margins {
  std::optional<double> top, bottom, left, right;

  bool read(std::string_view edge, const Attributes& attributes);
  void over(const Margins& top_) {
    if (top_.top) top = top_.top;
    if (top_.bottom) bottom = top_.bottom;
    if (top_.left) left = top_.left;
    if (top_.right) right = top_.right;
  }
};

}  // namespace orvik::richtext::docx
