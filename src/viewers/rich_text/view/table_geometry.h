// The geometry of a table's grid as plain values, apart from its widgets:
// where each cell of a table stands in its grid (which the grids the view
// makes and the copies of its text both follow), the columns' widths a
// table of the page or of a cell takes from the file and the text column,
// and how a long table's lines share out the room their cells ask for
// (LongTableGrid). Tested without widgets.
// May include: the model. Nothing of GTK or of the rest of the view.
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

// The grid columns of `table`: the most any row's cells span, or the
// file's columns when it gives more.
int gridColumns(const Table& table);

// Which of a grid's columns the cells placed so far cover, and down to
// which row: runs of columns, each with the first row it is free again in.
// A cell is one step however many columns it spans.
class CoveredColumns {
 public:
  // The first column from `column` on that no cell from the rows above
  // covers in `row`.
  int firstFree(int column, std::size_t row) const;
  // Columns [from, to) are covered until `freeFrom`, whatever covered them
  // before.
  void cover(int from, int to, std::size_t freeFrom);

 private:
  struct Run {
    int end;
    std::size_t freeFrom;
  };
  // A run's first column cut off at `column`, so that a run starts there.
  void split(int column);
  std::map<int, Run> runs_;  // by first column
};

// Where the next cell of a table goes in its grid, the cells before it
// placed: a table's rows may be made over several turns, each going on
// from the cell where the last stopped.
struct GridCursor {
  std::size_t row = 0;
  int column = 0;   // within `row`: the column the next cell looks from
  int columns = 0;  // the grid's, grown where a row's cells reach past them
  CoveredColumns busy;  // by the cells from the rows above
};
// Where a cell stands: `column` in reading order, the first cell of a row
// at 0; `left`, where it is drawn: a right-to-left table's first cell at
// its right (of the columns placed so far). Rows and columns it covers.
struct CellPlace {
  int column = 0, left = 0, row = 0, columns = 1, rows = 1;
};
// Places the next cell of `at`'s row: past the columns the cells from the
// rows above still cover, across its span (no further than the grid's
// columns, unless it starts past them, when the grid grows to hold it) and
// down its rows (no further than the table's `rowCount`). The cursor then
// stands past it; `nextRow` starts the row below.
CellPlace placeCell(GridCursor& at, const TableCell& cell, std::size_t rowCount, bool rightToLeft);
inline void nextRow(GridCursor& at) {
  ++at.row;
  at.column = 0;
}
// Every cell of `table` placed in reading order, with the grid's columns.
struct TablePlaces {
  std::vector<CellPlace> cells;
  int columns = 0;
};
TablePlaces tablePlaces(const Table& table);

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
