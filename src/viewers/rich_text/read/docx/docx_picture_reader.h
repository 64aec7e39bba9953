// A DOCX picture as its drawing ("w:drawing", DrawingML) or VML shape
// ("w:pict") gives it: which part holds its bytes, its shown size, its
// alternative text, or what stands in for a chart; and what a picture's
// bytes are, read from their header before anything decodes them.
// May include: the model and the read wing's own headers (read/docx and
// read/); never the view.
// THREAD-SAFETY: plain functions and values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "viewers/rich_text/read/docx/docx_values.h"
#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext::docx {

// How a shape's fill or line is painted: not said, nothing, a colour, or
// something not drawn here (a theme's colour, a gradient, a picture).
enum class Paint { unset, none, color, other };

struct DrawingState {
  std::string blip;  // relationship id
  Picture::Crop crop;  // a:srcRect
  double width = 0, height = 0;
  std::string description;
  std::string placeholder;  // "Chart", … when it is no picture
  bool textBox = false;
  Paint fill = Paint::unset, line = Paint::unset;
  Color fillColor, lineColor;
  double lineWidth = 0;  // points; 0: not said
  bool vml = false;      // a VML shape, whose fill and line are on unless it says otherwise
  // A page's watermark: a shape named as one, a word on a text path, or a
  // picture washed out (VML's gain and black level, DrawingML's
  // brightness up and contrast down). In a header or footer it is left out.
  bool watermark = false;
  // Where it floats (floatOf): anchored to its paragraph (a DrawingML
  // anchor, a VML shape set absolute), the text wrapping round it (square,
  // tight, through), and across its column: what its horizontal place is
  // measured from ("column", "margin", "page", …), its alignment there
  // ("left", "right", "center", …), or else its left edge's offset.
  bool anchored = false, wraps = false;
  std::string fromH, alignH;
  std::optional<double> offsetH;  // points
  std::string placeText;  // a wp:align's or wp:posOffset's text, as it comes
};

// Reads a property of the open drawing, at whatever depth within it.
void readDrawingProperty(const std::string& name, const Attributes& attributes, DrawingState& drawing);
// Reads what paints a shape's fill and line (DrawingML's "wps:spPr" and
// "wps:style", VML's attributes). `up`: the element's parents, nearest first.
void readShapeLook(const std::string& name, const Attributes& attributes, std::string_view up, std::string_view up2,
                   std::string_view up3, DrawingState& drawing);
// The text of a DrawingML horizontal place ("wp:align" or "wp:posOffset"
// in "wp:positionH") once its element ends.
void readHorizontalPlace(std::string_view element, DrawingState& drawing);
// Where a text box floats across its text column, the text wrapping round
// it; none where it is inline or the text does not wrap round it.
// `marginLeft`: the page's left margin in points (0: not known yet), for a
// place measured from the page's edge.
std::optional<Table::Float> floatOf(const DrawingState& drawing, double marginLeft);
// A text box's fill as drawn (none where it has none, kUndrawnFill for one
// not drawn here) and its line (none: no line).
std::optional<Color> drawnFill(const DrawingState& drawing);
Border drawnLine(const DrawingState& drawing);

struct PictureKind {
  std::optional<PictureFormat> format;
  std::string placeholder;  // for what is not kept
  std::uint64_t pixels = 0;  // 0: unknown
};

// What a picture is, from its first bytes, and its pixels as its header
// states them, before anything decodes it.
PictureKind pictureKind(std::string_view b);

// A property's value in a VML style ("position:absolute"), trimmed, at
// most 32 bytes; empty when it has none.
std::string_view cssValue(std::string_view style, std::string_view property);
// Lengths in a VML style: "width:120pt;height:1.5in".
std::optional<double> cssLength(std::string_view style, std::string_view property);

}  // namespace orvik::richtext::docx
