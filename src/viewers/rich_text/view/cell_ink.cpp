// How far a paragraph's letters reach past their line (cell_ink.h).
#include "viewers/rich_text/view/cell_ink.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "viewers/rich_text/view/font_families.h"

namespace orvik::richtext {

namespace {
constexpr std::size_t kInkBytes = 4000;
}  // namespace

// Joins the runs' text into one string with attributes over byte ranges of it, lays it out with no
// width set, and compares the ink rectangle with the logical one. Pictures and placeholders are
// skipped; with no text, or text that is not valid UTF-8, both overflows stay 0.
InkOverflow inkOverflow(PangoContext* context, const Paragraph& paragraph, double scale, double basePoints) {
  std::string text;
  PangoAttrList* attributes = pango_attr_list_new();
  for (const auto& item : paragraph.content) {
    const auto* run = std::get_if<Run>(&item);
    if (!run || run->text.empty()) continue;
    // A paragraph of a cell is short; its first kInkBytes say enough of its
    // letters, and a file may put megabytes in one run.
    if (text.size() >= kInkBytes) break;
    const auto from = guint(text.size());
    std::string_view taken = run->text;
    if (taken.size() > kInkBytes - text.size()) {
      // The search starts one past the limit, so a character that begins right at it keeps the
      // full room, while one straddling it is dropped whole. With 10 bytes left and a two-byte
      // character at byte 9, 9 bytes are taken.
      const char* end = taken.data() + (kInkBytes - text.size());
      taken = taken.substr(0, std::size_t(g_utf8_find_prev_char(taken.data(), end + 1) - taken.data()));
    }
    // One byte replaces one byte, so the attributes' offsets still hold.
    for (const char c : taken) text.push_back(c == '\n' || c == '\t' ? ' ' : c);
    const auto to = guint(text.size());
    const RunStyle& style = run->style;
    // A 12-point superscript at scale 1.5 comes to 12 * 1.5 * 0.66 = 11.88 points.
    double points = (style.points > 0 && std::isfinite(style.points) ? std::min(style.points, 400.0) : basePoints) * scale;
    if (style.position != VerticalPosition::baseline) points *= 0.66;
    PangoAttribute* made[4] = {pango_attr_size_new(int(std::max(1.0, points) * PANGO_SCALE)),
                               style.bold ? pango_attr_weight_new(PANGO_WEIGHT_BOLD) : nullptr,
                               style.italic ? pango_attr_style_new(PANGO_STYLE_ITALIC) : nullptr,
                               style.font.empty() ? nullptr : pango_attr_family_new(fallbackFamilies(style.font).c_str())};
    for (auto* attribute : made) {
      if (!attribute) continue;
      attribute->start_index = from;
      attribute->end_index = to;
      // The list owns the attribute from here on, so only the list is released at the end.
      pango_attr_list_insert(attributes, attribute);
    }
  }
  // The paragraph's line height, as its look in the view sets it: a line
  // lower than its letters leaves more of them outside it.
  const ParagraphStyle& style = paragraph.style;
  double lineHeight = 0;
  if (style.lineMultiple > 0 && !style.lineExact) {
    lineHeight = style.lineMultiple;
  } else if (style.linePoints > 0) {
    double firstPoints = 0;
    for (const auto& item : paragraph.content) {
      if (const auto* run = std::get_if<Run>(&item)) {
        firstPoints = run->style.points;
        break;
      }
    }
    // Pango wants a factor, so the points are divided by an estimated natural height: 18 points
    // over a 12-point first run give 18 / 14.04, about 1.28.
    lineHeight = style.linePoints / ((firstPoints > 0 ? firstPoints : 12) * 1.17);
    // A height that is not exact is a minimum and never squeezes the line; 0 keeps the font's own.
    if (!style.lineExact && lineHeight < 1) lineHeight = 0;
  }
  if (std::isfinite(lineHeight) && lineHeight > 0) {
    PangoAttribute* height = pango_attr_line_height_new(std::clamp(lineHeight, 0.5, 4.0));
    height->start_index = 0;
    height->end_index = guint(text.size());
    pango_attr_list_insert(attributes, height);
  }
  InkOverflow overflow;
  if (!text.empty() && g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_text(layout, text.data(), int(text.size()));
    pango_layout_set_attributes(layout, attributes);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    // Ink starting at -2 over a logical top of 0 gives 2; starting at 3, it gives -3.
    overflow.above = logical.y - ink.y;
    overflow.below = (ink.y + ink.height) - (logical.y + logical.height);
    g_object_unref(layout);
  }
  pango_attr_list_unref(attributes);
  return overflow;
}

}  // namespace orvik::richtext
