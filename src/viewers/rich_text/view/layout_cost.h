// What laying a read document out in the view would cost, worked out from
// the document alone before any of it goes in. The view lays a document out
// in bounded turns, whatever its shape, but the turns add up: a file can
// hold hundreds of thousands of runs of as many looks, each a few tags that
// GTK's text walks its neighbours for, and the program would work through
// them for minutes, its memory growing all the while. A document whose
// layout would cost more than kMaxLayoutMicroseconds is refused, as a file
// past the readers' bounds is.
//
// The weights are what each part costs the view at worst, in microseconds
// of the main loop on a desktop machine, as the viewer's benchmark measures
// them (main_loop_stalls): a change of look within a paragraph (its tags
// applied, at a quarter of a millisecond in a paragraph of thousands of
// looks), a byte of text (inserted, laid out by Pango), a paragraph (a line
// of GTK's, its look and its first run's), a picture or placeholder (its
// paintable or label), a table cell (a text view of its own once near the
// view) and a table (its grid, or the line standing in for it).
//
// What comes back at every pass over the lines (each scroll over them and
// each step of scale) is charged where it comes back. A family's fonts are
// found again at each scale: each family named, up to the kMostFamilies
// the view draws in (font_families.h), costs the fonts found at the scale
// shown and a step each way. A words-only underline is one look a run like
// any other: its lines are drawn for the words on the screen alone
// (word_underlines.cpp), whatever the length of its paragraph.
// May include: the model, font_families.h. Nothing of GTK or of the rest
// of the view.
// THREAD-SAFETY: plain functions of values, on any thread.
#pragma once

#include <cstddef>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

inline constexpr double kLookChangeMicroseconds = 200;
inline constexpr double kTextByteMicroseconds = 1;
inline constexpr double kParagraphMicroseconds = 100;
inline constexpr double kPictureMicroseconds = 2000;
inline constexpr double kCellMicroseconds = 100;
inline constexpr double kTableMicroseconds = 1000;
// A family's fonts found at three scales, 2 ms each on a quiet machine.
inline constexpr double kFamilyMicroseconds = 6000;
// A minute of the main loop's work, all turns together: about five times
// what the largest documents people send cost (a 200-page report of mixed
// runs, 50 000 rows of a table, a megabyte in one cell, a paragraph of
// 20 000 looks all cost under 11 seconds; a plain text file at the readers'
// bound of 16 MiB, in lines of 70 bytes, 41), and under what the readers
// let through at their bounds (500 000 runs of their own looks cost 105).
inline constexpr double kMaxLayoutMicroseconds = 60e6;

// What `document` counts, for the estimate and for tests.
struct LayoutCounts {
  // Runs after a run of another look in their paragraph.
  std::size_t lookChanges = 0;
  // Families named, up to kMostFamilies: past them runs take one of those.
  std::size_t families = 0;
  std::size_t textBytes = 0;    // of the runs and list labels
  std::size_t paragraphs = 0;
  std::size_t pictures = 0;  // pictures and placeholders
  std::size_t cells = 0;
  std::size_t tables = 0;
};

LayoutCounts layoutCounts(const Document& document);
double layoutMicroseconds(const LayoutCounts& counts);
double layoutMicroseconds(const Document& document);
// Whether the view may take `document` on.
bool layoutWithinBound(const Document& document);

}  // namespace orvik::richtext
