// Small conversions the view's files share: lengths from the file bounded
// and turned into pixels at a scale, where a list label's paragraph starts,
// colours as GTK and tag names take them, and the scale of a heading.
// May include: the model, GTK's types. Nothing else of the view.
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <gtkmm.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

// Pixels a point takes at scale 1: text is laid out at 96 dots an inch.
inline constexpr double kPixelsPerPoint = 96.0 / 72.0;
inline constexpr double kMaxLengthPoints = 2000;
// No word is wider than this (ten inches): a run without a break that is
// may break inside, so that its column stays within a page's scrolling.
inline constexpr double kLongestWordPoints = 720;
// A turn of the view's work that splits (a step of scale's looks and
// cells, a long table's cells filled and let go) stops once it has gone on
// this long, the rest on the turns after: a frame's share of the main loop.
inline constexpr gint64 kTurnMicroseconds = 8000;
// Tables within tables shown as tables; deeper ones go in as text.
inline constexpr int kMaxTableNesting = 3;
// A heading's run of the viewer's own size, by outline level.
inline constexpr double kHeadingScales[] = {1.6, 1.4, 1.25, 1.15, 1.1, 1.05};

// Lengths come from the file: whatever it says, one stays within a few
// pages' widths, and one that is no number is none.
double sane(double points);
int pixels(double points, double scale);

// A list label that ends at the number position (ParagraphStyle::
// labelAtEnd) hangs left of it, so its paragraph's layout starts at the
// text column's edge, never further left: a label wider than the room
// before its number position starts at the edge (clamped at 0) and pushes
// its text on, rather than reach into the page's margin.
bool labelAtEnd(const ParagraphStyle& style);
// Where the layout of a paragraph starts, in points from its text column's
// edge: where its first line does (hanging or not), or the edge itself for
// a label at its end.
double layoutStart(const ParagraphStyle& style);

// The spans (first and past the last character) of `text` where a number's
// digit groups stand apart with spaces between them.
std::vector<std::pair<int, int>> spacedNumbers(std::string_view text);

Gdk::RGBA rgba(const Color& color, double alpha = 1);
// "rrggbb", as tag names carry it.
std::string hex(const Color& color);

}  // namespace orvik::richtext
