// A page's borders as both readers take them from the first section
// (DOCX "w:pgBorders", RTF \pgbrdrt … \pgbrdrr): each side's line, width
// and colour, and its space from the text, or from the paper's edge, which
// the page's margin turns into a space from the text.
// May include: the model and the read wing's own headers; never the view.
// THREAD-SAFETY: plain values, used by one reader.
#pragma once

#include <array>

#include "viewers/rich_text/model/rich_text_document.h"
#include "viewers/rich_text/read/section_columns.h"

namespace orvik::richtext {

// No rule round a page is wider, nor further from its text, than these.
inline constexpr double kMaxPageBorderPoints = 12;
inline constexpr double kMaxPageBorderSpace = 31;

class PageBorderSides {
 public:
  enum Side { top, bottom, left, right };

  // A side as the file gives it: its `space` in points from the text, or
  // from the paper's edge where fromEdge() is set.
  void set(Side side, const Border& border) { sides_[side] = border; }
  Border& side(Side side) { return sides_[side]; }
  // Whether the spaces are the paper's edge's, for every side.
  void measureFromEdge(bool fromEdge) { fromEdge_ = fromEdge; }
  void clear() { *this = {}; }
  bool any() const;

  // The borders round the text of `page`: widths and spaces bounded,
  // spaces from the edge turned into spaces from the text.
  PageBorders resolve(const SectionPage& page) const;

 private:
  std::array<Border, 4> sides_{};
  bool fromEdge_ = false;
};

}  // namespace orvik::richtext
