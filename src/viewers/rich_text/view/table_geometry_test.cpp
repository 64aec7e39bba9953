#include "viewers/rich_text/view/table_geometry.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace orvik::richtext {
namespace {

TableRow rowOf(int cells, int span = 1) {
  TableRow row;
  for (int i = 0; i < cells; ++i) {
    TableCell cell;
    cell.columnSpan = span;
    row.cells.push_back(cell);
  }
  return row;
}

// A table's columns take their widths from the file, the text column and
// the table's share of it: given widths as they are; none, all of the text
// column evenly; a share of the column, that share, the given widths
// scaled to it; columns given no width, what the others leave (or an equal
// part of the column when they leave nothing); a section of its own width
// for a table of the page alone, a share for a table of the page alone;
// widths from the file that are no numbers, or absurd, bounded, and all
// of them together within kMaxTableWidthPoints, each keeping its part.
TEST(TableColumnWidths, TakeTheFilesWidthsOrTheirShareOfTheTextColumn) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<TableRow> rows;
    std::vector<double> given;
    double percent = kNaN, section = kNaN;
    int depth = 0;
    std::vector<double> widths;
    double shareOf;
  } cases[] = {
      {"widths given", {rowOf(2)}, {100, 200}, kNaN, kNaN, 0, {100, 200}, 0},
      {"no widths: the whole column, evenly", {rowOf(3)}, {}, kNaN, kNaN, 0, {150, 150, 150}, 450},
      {"half the column, widths scaled to it", {rowOf(2)}, {100, 300}, 50, kNaN, 0, {56.25, 168.75}, 225},
      {"a column given none takes what the others leave", {rowOf(3)}, {100, 0, 150}, 100, kNaN, 0, {100, 200, 150}, 450},
      {"the others leave nothing: an equal part of the column", {rowOf(2)}, {500, 0}, 50, kNaN, 0, {500, 225}, 225},
      {"a row spanning more columns than the file gives", {rowOf(2), rowOf(2, 2)}, {90, 90}, kNaN, kNaN, 0,
       {90, 90, 112.5, 112.5}, 0},
      {"a section of its own width, for the page's table", {rowOf(2)}, {}, kNaN, 700, 0, {350, 350}, 700},
      {"within a cell, no section and no share", {rowOf(2)}, {}, 50, 700, 1, {225, 225}, 450},
      {"widths that are no numbers or absurd", {rowOf(3)}, {kNaN, 1e9, -40}, kNaN, kNaN, 0, {150, 2000, 150}, 0},
      {"columns together wider than any page share a bounded width", {rowOf(20)}, std::vector<double>(20, 1e9), kNaN,
       kNaN, 0, std::vector<double>(20, kMaxTableWidthPoints / 20), 0},
  };
  for (const auto& c : cases) {
    Table table;
    table.rows = c.rows;
    table.columnWidths = c.given;
    table.widthPercent = c.percent;
    table.sectionTextWidth = c.section;
    const auto sized = columnWidths(table, c.depth, 450);
    EXPECT_EQ(sized.columns, int(c.widths.size())) << c.what;
    ASSERT_EQ(sized.widths.size(), c.widths.size()) << c.what;
    for (std::size_t i = 0; i < c.widths.size(); ++i) EXPECT_NEAR(sized.widths[i], c.widths[i], 1e-9) << c.what << " " << i;
    EXPECT_NEAR(sized.shareOf, c.shareOf, 1e-9) << c.what;
  }
}

// Where each cell of a table stands, as the view's grids attach them and
// the copies read them: past the columns that cells from the rows above
// still cover, a span cut to the grid's columns, a row span to the table's
// rows; a row whose cells reach past the columns counted grows the grid; a
// right-to-left table's cells drawn from its right, read from its first.
TEST(TableGeometryCellPlaces, FollowSpansRowSpansRaggedRowsAndDirection) {
  struct Spans {
    int columns = 1, rows = 1;
  };
  using Rows = std::vector<std::vector<Spans>>;
  struct Case {
    const char* what;
    Rows rows;
    std::size_t fileColumns;
    bool rightToLeft;
    int columns;
    std::vector<CellPlace> places;  // column, left, row, columns, rows
  } cases[] = {
      {"spans across columns", {{{2, 1}, {1, 1}}, {{}, {}, {}}}, 0, false, 3,
       {{0, 0, 0, 2, 1}, {2, 2, 0, 1, 1}, {0, 0, 1, 1, 1}, {1, 1, 1, 1, 1}, {2, 2, 1, 1, 1}}},
      {"spans of nothing or less are one column and one row", {{{0, 0}, {-3, -1}}}, 0, false, 2,
       {{0, 0, 0, 1, 1}, {1, 1, 0, 1, 1}}},
      {"row spans: the rows below go past the columns they cover",
       {{{1, 2}, {}, {1, 3}}, {{}}, {{}, {}}}, 0, false, 3,
       {{0, 0, 0, 1, 2}, {1, 1, 0, 1, 1}, {2, 2, 0, 1, 3}, {1, 1, 1, 1, 1}, {0, 0, 2, 1, 1}, {1, 1, 2, 1, 1}}},
      {"a span below a row span is cut to the columns left",
       {{{1, 2}, {}, {}}, {{3, 1}}}, 0, false, 3,
       {{0, 0, 0, 1, 2}, {1, 1, 0, 1, 1}, {2, 2, 0, 1, 1}, {1, 1, 1, 2, 1}}},
      {"a span crossing a column held from above covers it as the file says",
       {{{}, {1, 2}, {}}, {{3, 1}}}, 0, false, 3,
       {{0, 0, 0, 1, 1}, {1, 1, 0, 1, 2}, {2, 2, 0, 1, 1}, {0, 0, 1, 3, 1}}},
      {"a row span past the last row is cut to it", {{{1, 9}, {}}, {{}}}, 0, false, 2,
       {{0, 0, 0, 1, 2}, {1, 1, 0, 1, 1}, {1, 1, 1, 1, 1}}},
      {"ragged rows, the file counting more columns", {{{}, {}, {}}, {{}}, {{}, {}}}, 5, false, 5,
       {{0, 0, 0, 1, 1}, {1, 1, 0, 1, 1}, {2, 2, 0, 1, 1}, {0, 0, 1, 1, 1}, {0, 0, 2, 1, 1}, {1, 1, 2, 1, 1}}},
      {"cells pushed past the columns counted grow the grid", {{{1, 2}, {}}, {{}, {}}}, 0, false, 3,
       {{0, 0, 0, 1, 2}, {1, 1, 0, 1, 1}, {1, 1, 1, 1, 1}, {2, 2, 1, 1, 1}}},
      {"right to left: read from the first, drawn from the right",
       {{{2, 1}, {}}, {{}, {1, 2}, {}}, {{}, {}}}, 0, true, 3,
       {{0, 1, 0, 2, 1}, {2, 0, 0, 1, 1}, {0, 2, 1, 1, 1}, {1, 1, 1, 1, 2}, {2, 0, 1, 1, 1},
        {0, 2, 2, 1, 1}, {2, 0, 2, 1, 1}}},
  };
  for (const auto& c : cases) {
    Table table;
    table.rightToLeft = c.rightToLeft;
    table.columnWidths.assign(c.fileColumns, 50);
    for (const auto& spans : c.rows) {
      TableRow row;
      for (const auto& span : spans) {
        TableCell cell;
        cell.columnSpan = span.columns;
        cell.rowSpan = span.rows;
        row.cells.push_back(cell);
      }
      table.rows.push_back(row);
    }
    const TablePlaces placed = tablePlaces(table);
    EXPECT_EQ(placed.columns, c.columns) << c.what;
    ASSERT_EQ(placed.cells.size(), c.places.size()) << c.what;
    for (std::size_t i = 0; i < c.places.size(); ++i) {
      const CellPlace& got = placed.cells[i];
      const CellPlace& want = c.places[i];
      EXPECT_EQ(std::tie(got.column, got.left, got.row, got.columns, got.rows),
                std::tie(want.column, want.left, want.row, want.columns, want.rows))
          << c.what << ", cell " << i;
    }
  }
}

// A long table's lines: each as large as the cells in it alone; a cell
// across several shares what its lines lack evenly (the pixels left over to
// the first), and asks nothing when they already give it room; lines
// together past a bound share it; and a room between the
// lines' minimum and natural sums shrinks each alike.
TEST(LongTableLines, SpanningCellsShareWhatTheirLinesLackAndARoomShrinksEachLineAlike) {
  using Piece = GridPiece;
  struct Case {
    const char* what;
    int count;
    std::vector<Piece> pieces;
    std::vector<int> minimum, natural;
  } cases[] = {
      {"cells of one line each", 3, {{0, 1, 10, 20}, {1, 1, 5, 5}, {2, 1, 7, 30}, {0, 1, 12, 15}},
       {12, 5, 7}, {20, 5, 30}},
      {"a wider cell across all three", 3, {{0, 1, 10, 10}, {1, 1, 10, 10}, {2, 1, 10, 10}, {0, 3, 41, 41}},
       {14, 14, 13}, {14, 14, 13}},
      {"a cell that fits its lines asks nothing", 3, {{0, 1, 10, 10}, {1, 1, 10, 10}, {2, 1, 10, 10}, {0, 3, 25, 25}},
       {10, 10, 10}, {10, 10, 10}},
      {"a cell across lines no one else is in", 4, {{1, 2, 9, 9}}, {0, 5, 4, 0}, {0, 5, 4, 0}},
      {"spanning cells in turn, the later seeing the earlier's share", 3, {{0, 2, 10, 10}, {1, 2, 12, 12}},
       {5, 9, 3}, {5, 9, 3}},
      {"a natural size never below the minimum", 2, {{0, 1, 10, 4}, {0, 2, 30, 0}}, {20, 10}, {20, 10}},
  };
  for (const auto& c : cases) {
    const auto lines = gridLinesOf(c.count, c.pieces);
    EXPECT_EQ(lines.minimum, c.minimum) << c.what;
    EXPECT_EQ(lines.natural, c.natural) << c.what;
  }

  // Within a bound: as they are. Past it, a line within its equal part
  // (150 of 300) keeps its size, and the others share what it leaves.
  const GridLines wide{{100, 300, 400}, {100, 900, 1000}};
  EXPECT_EQ(boundedLines(wide, 2000).minimum, wide.minimum);
  EXPECT_EQ(boundedLines(wide, 2000).natural, wide.natural);
  EXPECT_EQ(boundedLines(wide, 450).minimum, (std::vector<int>{100, 168, 182}));
  EXPECT_EQ(boundedLines(wide, 450).natural, (std::vector<int>{100, 173, 182}));

  const GridLines lines{{10, 20, 30}, {20, 20, 60}};
  EXPECT_EQ(sharedRoom(lines, 500), lines.natural);
  EXPECT_EQ(sharedRoom(lines, 100), lines.natural);
  EXPECT_EQ(sharedRoom(lines, 60), lines.minimum);
  EXPECT_EQ(sharedRoom(lines, 10), lines.minimum);
  // Half of what the lines lack of their natural sizes: 5 of 10, 15 of 30.
  EXPECT_EQ(sharedRoom(lines, 80), (std::vector<int>{15, 20, 45}));
  const auto odd = sharedRoom(lines, 77);
  EXPECT_EQ(std::accumulate(odd.begin(), odd.end(), 0), 77);
  for (std::size_t i = 0; i < odd.size(); ++i) {
    EXPECT_GE(odd[i], lines.minimum[i]);
    EXPECT_LE(odd[i], lines.natural[i]);
  }
}

// A hostile table: 4 000 cells, each across the lines from its own to the
// last of 4 000 and each wanting more than they give. The running totals
// share each one's lack in a few steps, and every cell gets its room.
TEST(LongTableLines, ThousandsOfCellsEachWiderThanTheirLinesEachGetTheirRoom) {
  constexpr int kLines = 4000;
  std::vector<GridPiece> pieces;
  for (int i = 0; i < kLines; ++i) pieces.push_back({i, kLines - i, 3 * (kLines - i), 3 * (kLines - i)});
  const auto lines = gridLinesOf(kLines, pieces);
  std::vector<long long> after(kLines + 1, 0);
  for (int i = kLines - 1; i >= 0; --i) after[std::size_t(i)] = after[std::size_t(i) + 1] + lines.minimum[std::size_t(i)];
  for (const auto& piece : pieces) EXPECT_GE(after[std::size_t(piece.first)], piece.minimum) << piece.first;
  EXPECT_EQ(after[0], 3 * kLines);
}

}  // namespace
}  // namespace orvik::richtext
