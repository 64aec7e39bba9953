/*
 * Resolves each side on its own, bounding its width before its space, since a space from the
 * paper's edge becomes what the margin leaves after both.
 */
#include "viewers/rich_text/read/page_borders.h"

#include <algorithm>
#include <cmath>

namespace orvik::richtext {

namespace {

// NaN would pass through the clamp, so it counts as 0, and so does infinity.
double bounded(double value, double most) { return std::isfinite(value) ? std::clamp(value, 0.0, most) : 0; }

}  // namespace

bool PageBorderSides::any() const {
  return std::any_of(sides_.begin(), sides_.end(), [](const Border& border) { return border.points > 0; });
}

PageBorders PageBorderSides::resolve(const SectionPage& page) const {
  // Same order as Side and `into`; one index serves all three.
  const double margins[] = {page.top, page.bottom, page.left, page.right};
  PageBorders borders;
  Border* into[] = {&borders.top, &borders.bottom, &borders.left, &borders.right};
  for (std::size_t side = 0; side < sides_.size(); ++side) {
    Border border = sides_[side];
    border.points = bounded(border.points, kMaxPageBorderPoints);
    if (border.points <= 0) continue;
    double space = bounded(border.space, kMaxPageBorderSpace);
    // From the edge: what of the margin lies between the rule and the text.
    if (fromEdge_) space = bounded(margins[side], 1e6) - space - border.points;
    // Bounded again, as the subtraction can leave the range: margin 72, space 24 and width 1 leave
    // 47, held to 31; a margin of 10 gives 0.
    border.space = bounded(space, kMaxPageBorderSpace);
    *into[side] = border;
  }
  return borders;
}

}  // namespace orvik::richtext
