// A DOCX drawing's properties and a picture's kind (docx_picture_reader.h).
#include "viewers/rich_text/read/docx/docx_picture_reader.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "viewers/rich_text/model/plain_text.h"
#include "viewers/rich_text/read/text_boxes.h"

namespace orvik::richtext::docx {
namespace {

// The caller must have checked that all the bytes lie inside the view. The cast keeps bytes from
// 0x80 up from being sign-extended over the rest; 01 02 gives 258.
std::uint32_t bigEndian(std::string_view b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + std::size_t(i)]);
  return v;
}
// Starts at the last byte, the highest one, so 01 02 gives 513. The same bounds rule holds as for
// bigEndian.
std::uint32_t littleEndian(std::string_view b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + std::size_t(i)]);
  return v;
}

// A VML fraction: "19661f" in 65536ths, or a plain number ("0.3").
double vmlFraction(std::string_view value) {
  // A copy, because the number parsers need a terminated string and a view has no such end.
  std::string text(value.substr(0, 32));
  if (!text.empty() && text.back() == 'f') {
    text.pop_back();
    // "19661f" gives 19661 / 65536, about 0.3.
    return double(g_ascii_strtoll(text.c_str(), nullptr, 10)) / 65536;
  }
  const double number = g_ascii_strtod(text.c_str(), nullptr);
  return std::isfinite(number) ? number : 0;
}

}  // namespace

// Takes one element at a time and adds what it says to the drawing, so the properties build up
// over many calls. DrawingML and VML elements fill the same fields, which lets floatOf treat both
// alike.
void readDrawingProperty(const std::string& name, const Attributes& attributes, DrawingState& drawing) {
  if (name == "wp:extent") {
    // There are 12700 EMUs to a point, so 914400 gives 72 points. The upper bound stands for 20000
    // points.
    drawing.width = double(integer(attribute(attributes, "cx"), 0, 12700LL * 20000).value_or(0)) / 12700;
    drawing.height = double(integer(attribute(attributes, "cy"), 0, 12700LL * 20000).value_or(0)) / 12700;
  } else if (name == "wp:docPr") {
    drawing.description = cleanText(makeValidUtf8(attribute(attributes, "descr").value_or("").substr(0, 1024)));
  } else if (name == "a:blip") {
    if (const auto id = attribute(attributes, "r:embed")) drawing.blip = std::string(*id);
  } else if (name == "a:srcRect") {
    // Thousandths of a percent cut off each side; a negative one pads the
    // picture instead, which is not drawn. What would leave nothing is none.
    const auto share = [&](const char* side) {
      return double(integer(attribute(attributes, side), 0, 100000).value_or(0)) / 100000;
    };
    Picture::Crop crop{share("l"), share("t"), share("r"), share("b")};
    // Opposite sides are added up: 60000 on the left and 40000 on the right make 1.0, and the
    // whole crop is dropped, top and bottom included.
    if (crop.left + crop.right < 0.99 && crop.top + crop.bottom < 0.99) drawing.crop = crop;
  } else if (name == "c:chart") {
    drawing.placeholder = "Chart";
  } else if (name == "v:imagedata") {
    if (const auto id = attribute(attributes, "r:id")) drawing.blip = std::string(*id);
    // Washed out: less gain than the picture's own (1), a black level raised.
    const auto gain = attribute(attributes, "gain"), blackLevel = attribute(attributes, "blacklevel");
    // Both attributes have to be present: a gain of "19661f" (0.3) with a black level of "22938f"
    // (0.35) counts, either one alone does not.
    if (gain && blackLevel && vmlFraction(*gain) < 1 && vmlFraction(*blackLevel) > 0) drawing.watermark = true;
  } else if (name == "v:textpath") {
    drawing.watermark = true;
  } else if (name == "a:lum") {
    const auto bright = integer(attribute(attributes, "bright"), -100000, 100000).value_or(0);
    const auto contrast = integer(attribute(attributes, "contrast"), -100000, 100000).value_or(0);
    // Brighter and flatter together mark a washed-out picture; a picture that is only brightened
    // is left as it is.
    if (bright > 0 && contrast < 0) drawing.watermark = true;
  } else if (name == "v:shape" || name == "v:rect" || name == "v:roundrect" || name == "v:oval") {
    const auto id = attribute(attributes, "id").value_or("");
    // Only the start of the id is compared, since more may follow the prefix.
    if (id.rfind("PowerPlusWaterMarkObject", 0) == 0 || id.rfind("WordPictureWatermark", 0) == 0) {
      drawing.watermark = true;
    }
    const auto style = attribute(attributes, "style").value_or("");
    // A size that is missing or unreadable leaves the one already held.
    if (const auto w = cssLength(style, "width")) drawing.width = *w;
    if (const auto h = cssLength(style, "height")) drawing.height = *h;
    // Its place: set absolute, it floats where its margin and alignment say.
    drawing.anchored = cssValue(style, "position") == "absolute";
    drawing.alignH = std::string(cssValue(style, "mso-position-horizontal"));
    drawing.fromH = std::string(cssValue(style, "mso-position-horizontal-relative"));
    if (const auto left = cssValue(style, "margin-left"); !left.empty()) {
      const bool negative = left.front() == '-';
      // cssLength refuses negative numbers, so the sign is taken off first and put back after.
      // "-18pt" is passed as "x:18pt", a declaration made up to suit the parser, and ends as -18.
      if (const auto points = cssLength("x:" + std::string(left.substr(negative ? 1 : 0)), "x")) {
        drawing.offsetH = negative ? -*points : *points;
      }
    }
  } else if (name == "w10:wrap") {
    const auto type = attribute(attributes, "type").value_or("");
    // Other kinds of wrapping put no text beside the shape, and floatOf then makes no float of it.
    drawing.wraps = type == "square" || type == "tight" || type == "through";
  } else if (name == "wp:anchor") {
    drawing.anchored = true;
  } else if (name == "wp:wrapSquare" || name == "wp:wrapTight" || name == "wp:wrapThrough") {
    drawing.wraps = true;
  } else if (name == "wp:positionH") {
    drawing.fromH = std::string(attribute(attributes, "relativeFrom").value_or("").substr(0, 32));
  } else if (name == "wp:align" || name == "wp:posOffset") {
    // Emptied at the start tag, so that the text readHorizontalPlace takes later holds nothing
    // from an earlier element.
    drawing.placeText.clear();
  }
}

// Meant for after the element's text has been gathered in placeText, which it takes and leaves
// empty. An alignment and an offset exclude each other here, so reading one clears the other.
void readHorizontalPlace(std::string_view element, DrawingState& drawing) {
  const std::string whole = std::exchange(drawing.placeText, {});
  std::string_view text = whole;
  while (!text.empty() && g_ascii_isspace(text.front())) text.remove_prefix(1);
  while (!text.empty() && g_ascii_isspace(text.back())) text.remove_suffix(1);
  if (element == "wp:align") {
    drawing.alignH = std::string(text);
    drawing.offsetH.reset();
    return;
  }
  // EMUs, a few metres at most either way.
  if (const auto emus = integer(text, -12700LL * 20000, 12700LL * 20000)) {
    // 457200 EMUs give 36 points. Text that is no acceptable number leaves both the offset and the
    // alignment as they were.
    drawing.offsetH = double(*emus) / 12700;
    drawing.alignH.clear();
  }
}

// Gives a float only for a drawing that is both anchored and wrapped by text. A known alignment
// word wins over an offset; any other word falls through to the offset, and without one there is
// no float.
std::optional<Table::Float> floatOf(const DrawingState& drawing, double marginLeft) {
  if (!drawing.anchored || !drawing.wraps) return std::nullopt;
  Table::Float placed;
  // Tested before clamping, because clamp would let a NaN through; an infinite height becomes 0,
  // not 20000.
  placed.height = std::isfinite(drawing.height) ? std::clamp(drawing.height, 0.0, 20000.0) : 0;
  const std::string_view align = drawing.alignH;
  // Inside and outside are the left and right of a first (odd) page.
  if (align == "left" || align == "inside") {
    placed.aligned = Alignment::left;
  } else if (align == "right" || align == "outside") {
    placed.aligned = Alignment::right;
  } else if (align == "center") {
    placed.aligned = Alignment::center;
  } else if (drawing.offsetH) {
    // From the page's edge: less its margin, a word processor's inch where
    // the section has not said it yet.
    const bool fromPage = drawing.fromH == "page" || drawing.fromH == "leftMargin";
    // An offset of 100 from the page with a margin of 90 gives 10; with no margin known it gives
    // 28. Offsets from anything else are kept as they are.
    placed.left = *drawing.offsetH - (fromPage ? (marginLeft > 0 ? marginLeft : 72) : 0);
  } else {
    return std::nullopt;
  }
  return placed;
}

namespace {

// A VML colour: "#rrggbb", or one of the names writers use for text boxes.
std::optional<Color> vmlColor(std::string_view value) {
  // Writers may add a theme index after the colour, as in "#4472c4 [3204]"; only the part before
  // the space is read.
  if (const auto space = value.find(' '); space != std::string_view::npos) value = value.substr(0, space);
  if (!value.empty() && value.front() == '#') return hexColor(value.substr(1));
  if (value == "white") return Color{255, 255, 255};
  if (value == "black") return Color{0, 0, 0};
  return std::nullopt;
}

// An absent attribute equals none of these words, so it does not count as off.
bool vmlOff(std::optional<std::string_view> value) { return value == "f" || value == "false" || value == "0"; }

// A colour that could not be read still records that something is painted, and leaves the old
// colour value untouched.
void paint(Paint& paint, Color& into, std::optional<Color> color) {
  paint = color ? Paint::color : Paint::other;
  if (color) into = *color;
}

}  // namespace

// The three names are the element's parent, grandparent and great-grandparent. They tell a shape's
// fill from its outline, as both hold the same colour elements.
void readShapeLook(const std::string& name, const Attributes& attributes, std::string_view up, std::string_view up2,
                   std::string_view up3, DrawingState& drawing) {
  if (name == "v:shape" || name == "v:rect" || name == "v:roundrect" || name == "v:oval") {
    drawing.vml = true;
    // Switched off wins over a colour given beside it. With neither, the fill stays as it was, and
    // drawnFill takes an unset one as white.
    if (vmlOff(attribute(attributes, "filled"))) {
      drawing.fill = Paint::none;
    } else if (const auto color = attribute(attributes, "fillcolor")) {
      paint(drawing.fill, drawing.fillColor, vmlColor(*color));
    }
    if (vmlOff(attribute(attributes, "stroked"))) {
      drawing.line = Paint::none;
    } else if (const auto color = attribute(attributes, "strokecolor")) {
      paint(drawing.line, drawing.lineColor, vmlColor(*color));
    }
    if (const auto weight = attribute(attributes, "strokeweight")) {
      // A weight that cannot be read becomes 0, which drawnLine replaces with its default width.
      drawing.lineWidth = cssLength("w:" + std::string(weight->substr(0, 32)), "w").value_or(0);
    }
    return;
  }
  if (name == "v:fill") {
    // The shape's fill as an element of its own, over its "fillcolor": a
    // gradient, a picture or a pattern is not drawn here.
    const auto type = attribute(attributes, "type").value_or("solid");
    // This element comes after its shape's start tag, so what it says replaces the shape's own
    // attributes; a solid fill without a colour changes nothing.
    if (vmlOff(attribute(attributes, "on"))) {
      drawing.fill = Paint::none;
    } else if (type != "solid") {
      drawing.fill = Paint::other;
    } else if (const auto color = attribute(attributes, "color")) {
      paint(drawing.fill, drawing.fillColor, vmlColor(*color));
    }
    return;
  }
  // DrawingML: the shape's own properties come first and win; its style
  // names the theme's fill and line for what they leave unsaid.
  const bool own = up == "wps:spPr", ownLine = up == "a:ln" && up2 == "wps:spPr";
  if (name == "a:ln" && own) {
    const auto width = integer(attribute(attributes, "w"), 0, 12700LL * 20);
    // 9525 EMUs give 0.75 points.
    if (width) drawing.lineWidth = double(*width) / 12700;
  } else if (name == "a:noFill" && (own || ownLine)) {
    (own ? drawing.fill : drawing.line) = Paint::none;
  } else if ((name == "a:gradFill" || name == "a:pattFill" || name == "a:blipFill") && own) {
    drawing.fill = Paint::other;
  } else if ((name == "a:gradFill" || name == "a:pattFill") && ownLine) {
    drawing.line = Paint::other;
  } else if (up == "a:solidFill" && (up2 == "wps:spPr" || (up2 == "a:ln" && up3 == "wps:spPr"))) {
    // A fill's colour lies two levels below the shape's properties, an outline's three, with a:ln
    // between.
    const bool fill = up2 == "wps:spPr";
    // A system colour carries the value it last had; a theme's is not drawn.
    std::optional<Color> color;
    if (name == "a:srgbClr") color = hexColor(attribute(attributes, "val"));
    if (name == "a:sysClr") color = hexColor(attribute(attributes, "lastClr"));
    paint(fill ? drawing.fill : drawing.line, fill ? drawing.fillColor : drawing.lineColor, color);
  } else if ((name == "a:fillRef" || name == "a:lnRef") && up == "wps:style") {
    Paint& painted = name == "a:fillRef" ? drawing.fill : drawing.line;
    // Only an unset paint is changed, so this relies on the shape's own properties having been
    // read first. Index 0 names no theme entry and leaves the paint unset.
    if (painted == Paint::unset && attribute(attributes, "idx").value_or("0") != "0") painted = Paint::other;
  }
}

// No value means that nothing is filled, which is also what an unset DrawingML shape gives.
std::optional<Color> drawnFill(const DrawingState& drawing) {
  if (drawing.fill == Paint::color) return drawing.fillColor;
  if (drawing.fill == Paint::other) return kUndrawnFill;
  // A VML shape is filled white unless it says otherwise.
  if (drawing.fill == Paint::unset && drawing.vml) return Color{255, 255, 255};
  return std::nullopt;
}

Border drawnLine(const DrawingState& drawing) {
  Border line;
  // A VML shape has a thin black line unless it says otherwise.
  const bool drawn = drawing.line == Paint::color || drawing.line == Paint::other ||
                     (drawing.line == Paint::unset && drawing.vml);
  if (!drawn) return line;
  // A width of 0 means none was given or readable, so it becomes 0.75; wider lines stop at 20
  // points.
  line.points = drawing.lineWidth > 0 ? std::min(drawing.lineWidth, 20.0) : 0.75;
  // A line painted in some way other than a plain colour keeps the border's default colour.
  if (drawing.line == Paint::color) line.color = drawing.lineColor;
  return line;
}

// Goes by the leading bytes alone, never by a file name or declared type. Each branch checks the
// length before it reads a field. Without a format the caller still gets a placeholder text, and
// the pixel count is the width times the height.
PictureKind pictureKind(std::string_view b) {
  PictureKind kind;
  kind.placeholder = "Picture";
  if (b.size() >= 24 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n" && b.substr(12, 4) == "IHDR") {
    kind.format = PictureFormat::png;
    // Widened before multiplying: 65536 by 65536 would wrap to 0 in 32 bits.
    kind.pixels = std::uint64_t(bigEndian(b, 16, 4)) * bigEndian(b, 20, 4);
  } else if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) {
    kind.format = PictureFormat::gif;
    kind.pixels = std::uint64_t(littleEndian(b, 6, 2)) * littleEndian(b, 8, 2);
  } else if (b.size() >= 26 && b.substr(0, 2) == "BM") {
    kind.format = PictureFormat::bmp;
    const auto width = std::int32_t(littleEndian(b, 18, 4));
    const auto height = std::int32_t(littleEndian(b, 22, 4));
    // A BMP stored from the top down has a negative height, so -480 counts as 480. Widening first
    // matters because the lowest 32-bit value has no positive counterpart in 32 bits.
    kind.pixels = std::uint64_t(std::abs(std::int64_t(width))) * std::uint64_t(std::abs(std::int64_t(height)));
  } else if (b.size() >= 4 && b.substr(0, 3) == "\xFF\xD8\xFF") {
    // The frame header (SOFn) holds the size; walk the markers to it.
    std::size_t at = 2;
    // The furthest byte read below is at + 8, so the bound keeps a whole frame header inside the
    // data.
    while (at + 9 < b.size()) {
      if (static_cast<unsigned char>(b[at]) != 0xFF) break;
      const unsigned marker = static_cast<unsigned char>(b[at + 1]);
      // A marker may be preceded by any number of 0xFF fill bytes; step over one at a time.
      if (marker == 0xFF) {
        ++at;
        continue;
      }
      const std::size_t length = bigEndian(b, at + 2, 2);
      // C4, C8 and CC lie in the same range but are not frame headers, so their bytes must not be
      // read as a size.
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        kind.format = PictureFormat::jpeg;
        kind.pixels = std::uint64_t(bigEndian(b, at + 5, 2)) * bigEndian(b, at + 7, 2);
        break;
      }
      // The length counts its own two bytes, so a smaller one is broken data and ends the walk
      // without a format.
      if (length < 2) break;
      // The marker's two bytes are not in the length: from 2, a length of 16 leads to 20.
      at += 2 + length;
    }
  } else if (b.size() >= 44 && littleEndian(b, 0, 4) == 1 && b.substr(40, 4) == " EMF") {
    kind.placeholder = "EMF picture";
    // Its frame, in hundredths of a millimetre; it is drawn at 96 dots an
    // inch. One of no size is no picture to draw.
    const auto side = [&](std::size_t from, std::size_t to) {
      // Subtracted as doubles, since the difference of two 32-bit numbers may not fit in 32 bits.
      return std::abs(double(std::int32_t(littleEndian(b, to, 4))) - double(std::int32_t(littleEndian(b, from, 4))));
    };
    if (side(24, 32) > 0 && side(28, 36) > 0) {
      kind.format = PictureFormat::emf;
      // 2540 hundredths of a millimetre are one inch and give 96 dots; part of a dot counts as a
      // whole one.
      kind.pixels = std::uint64_t(std::ceil(side(24, 32) * 96 / 2540)) * std::uint64_t(std::ceil(side(28, 36) * 96 / 2540));
    }
  } else if (b.size() >= 4 && (b.substr(0, 4) == "\xD7\xCD\xC6\x9A" || b.substr(0, 4) == std::string_view("\x01\0\x09\0", 4) ||
                               b.substr(0, 4) == std::string_view("\x02\0\x09\0", 4))) {
    kind.placeholder = "WMF picture";
    // A metafile with a placeable header says its size: its bounds in its
    // units, and its units an inch; it is drawn at 96 dots an inch.
    if (b.size() >= 22 && b.substr(0, 4) == "\xD7\xCD\xC6\x9A") {
      const auto side = [&](std::size_t from, std::size_t to) {
        return std::abs(double(std::int16_t(littleEndian(b, to, 2))) - double(std::int16_t(littleEndian(b, from, 2))));
      };
      const double inch = double(littleEndian(b, 14, 2));
      // Zero units an inch would divide by zero, so such a file gets no format and keeps its
      // placeholder text.
      if (inch > 0) {
        kind.format = PictureFormat::wmf;
        // 2880 units at 1440 an inch are two inches, so 192 dots.
        kind.pixels = std::uint64_t(std::ceil(side(6, 10) * 96 / inch)) * std::uint64_t(std::ceil(side(8, 12) * 96 / inch));
      }
    }
  }
  // A picture with no area is treated as one of no known format.
  if (kind.format && kind.pixels == 0) kind.format.reset();
  return kind;
}

// The first declaration of the property wins, and names must match in case. The result is a view
// into the style, so it must not outlive that text; it is empty when nothing matches.
std::string_view cssValue(std::string_view style, std::string_view property) {
  std::size_t at = 0;
  while (at < style.size()) {
    const auto end = std::min(style.find(';', at), style.size());
    const auto declaration = style.substr(at, end - at);
    // Moved on before the checks, so that a piece without a colon is skipped rather than read
    // again forever.
    at = end + 1;
    const auto colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    const auto trimmed = [](std::string_view text) {
      while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
      return text;
    };
    if (trimmed(declaration.substr(0, colon)) == property) return trimmed(declaration.substr(colon + 1)).substr(0, 32);
  }
  return {};
}

// Gives points. A missing value, a negative or huge number, or an unknown unit such as "%" gives
// nothing, so callers can keep what they had.
std::optional<double> cssLength(std::string_view style, std::string_view property) {
  // Has to live to the end of the function, because the unit found below points into it.
  const std::string value(cssValue(style, property));
  if (value.empty()) return std::nullopt;
  gchar* unit = nullptr;
  const double number = g_ascii_strtod(value.c_str(), &unit);
  if (!std::isfinite(number) || number < 0 || number > 1e5) return std::nullopt;
  const std::string_view u = unit ? std::string_view(unit) : std::string_view();
  if (u == "in") return number * 72;
  // 2.54cm gives 72 points, as do 25.4mm and 96px.
  if (u == "cm") return number * 72 / 2.54;
  if (u == "mm") return number * 72 / 25.4;
  if (u == "px") return number * 0.75;
  if (u == "pt" || u.empty()) return number;
  return std::nullopt;
}

// ---- A story

}  // namespace orvik::richtext::docx
