// The geometry of a table's grid as plain values, apart from its widgets:
// the columns' widths a table of the page or of a cell takes from the file
// and the text column, and how a long table's lines share out the room
// their cells ask for (LongTableGrid). Tested without widgets.
// May include: the model. Nothing of GTK or of the rest of the view.
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

// A table's columns and their widths in points, from the file's and the
// text column `pageColumn` (points): a table given as a share of the text
// column takes that share of it; one sized by nothing takes all of it;
// columns given no width share what the others leave of it, else take an
// equal part of the text column each. `sectionColumn` (points, 0: none) is
// the column of a section of its own width, which a table of the page
// (`depth` 0) takes instead. Only a table of the page is sized as a share.
struct ColumnWidths {
  int columns = 0;              // the most any row spans, or the file's columns
  std::vector<double> widths;   // points, one a column
  double shareOf = 0;           // points of the column the table fills; 0: sized by its own widths
};
// However wide the file makes them, the columns together are no wider
// than kMaxTableWidthPoints, each keeping its part: a page table is one
// line of the page's layout, which Pango measures in 1/1024 pixel in an
// int, and a line past about two million pixels (a thousand columns each
// as wide as a length may be, kMaxLengthPoints, at Actual Size) wraps
// round to nothing the page can scroll through. At the largest
// magnification (4.0) the bound is about 107 000 pixels, which leaves
// room for columns grown with their text.
inline constexpr double kMaxTableWidthPoints = 20000;
ColumnWidths columnWidths(const Table& table, int depth, double pageColumn);

// A long table's lines: each line's minimum and natural size, from the
// pieces (cells) that lie across them.
struct GridPiece {
  int first = 0, count = 1;  // the lines it lies across
  int minimum = 0, natural = 0;
};
struct GridLines {
  std::vector<int> minimum, natural;
};
// Lines' sizes, each at least those of the pieces that lie in it alone;
// then each wider piece, in order, shares out evenly what its lines lack.
GridLines gridLinesOf(int count, const std::vector<GridPiece>& pieces);
// A long table's columns together, in pixels: its cells may grow past
// their columns with their text, each by up to a word of
// kLongestWordPoints, and thousands of them past what a line of the page
// may be (about two million pixels); well within that.
inline constexpr int kMaxGridPixels = 1000000;
// `lines` whose minimum or natural sizes together pass `most` pixels share
// it: each keeps up to an equal part of it, and what the lines ask past
// their parts shrinks alike (a natural size never below the minimum).
GridLines boundedLines(GridLines lines, int most);
// The sizes `lines` get of `room`: each between its minimum and natural
// size alike.
std::vector<int> sharedRoom(const GridLines& lines, int room);

}  // namespace orvik::richtext
