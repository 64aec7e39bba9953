// A DOCX table style's looks by where a cell lies: its whole table's, then
// the conditional looks ("w:tblStylePr") of its banded columns and rows,
// first and last column, first and last row, and corner cells, each laid
// over the one before in that order, as word processors lay them. Which of
// them a table takes its "w:tblLook" says (a header row and first column
// unless it says otherwise), and how many rows or columns a band holds
// the style or the table.
// May include: the model and the read wing's own headers (read/docx and
// read/); never the view.
// THREAD-SAFETY: plain values and functions.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "viewers/rich_text/read/docx/docx_looks.h"
#include "viewers/rich_text/read/docx/docx_values.h"

namespace orvik::richtext::docx {

// In the order their looks are laid over each other, as the file names them.
enum class TableCondition {
  band1Vert,
  band2Vert,
  band1Horz,
  band2Horz,
  firstCol,
  lastCol,
  firstRow,
  lastRow,
  neCell,
  nwCell,
  seCell,
  swCell,
};
inline constexpr std::size_t kTableConditions = 12;

// The condition a "w:tblStylePr w:type" names; none for "wholeTable" and
// anything unknown.
std::optional<TableCondition> tableCondition(std::string_view type);

// What one conditional look gives its cells: their paragraphs' and runs'
// looks, their shading and borders. Borders: top, bottom, left and right at
// the edges of the rows or columns it covers, insideH and insideV between
// its cells.
struct ConditionalLook {
  ParagraphLook paragraph;
  RunLook run;
  Borders borders;
  std::optional<std::optional<Color>> shading;  // set to none: no fill

  void over(const ConditionalLook& top);
};

// What a table style gives its tables beyond borders and margins.
struct TableStyleLook {
  std::optional<std::optional<Color>> shading;  // of every cell
  std::optional<int> rowBand,
      columnBand;  // rows, columns a band holds; 0: no bands
  std::array<std::optional<ConditionalLook>, kTableConditions> conditions;

  void over(const TableStyleLook& top);
  const ConditionalLook* condition(TableCondition which) const {
    const auto& look = conditions[std::size_t(which)];
    return look ? &*look : nullptr;
  }
};

// Which conditional looks a table takes ("w:tblLook").
struct TableLook {
  bool firstRow = true, lastRow = false, firstColumn = true, lastColumn = false;
  bool rowBands = true, columnBands = false;
};

// A "w:tblLook": its named switches where it has any (one it leaves out
// counts as set, as word processors read it), else the bits of its value
// (0x0020 first row, 0x0040 last row, 0x0080 first column, 0x0100 last
// column, 0x0200 no row bands, 0x0400 no column bands).
TableLook readTableLook(const Attributes& attributes);

// Where a cell lies: its row and first grid column, the columns it spans,
// and the table's rows and grid columns (0: not known yet).
struct CellPlace {
  std::size_t row = 0, column = 0, columnSpan = 1;
  std::size_t rows = 0, columns = 0;
};

// The conditions a cell takes, in the order their looks are laid. Bands
// count from the row after a header row and the column after a first
// column, and leave out the first and last rows and columns the table
// gives their own look; a band of 0 rows or columns is none.
std::vector<TableCondition> cellConditions(const CellPlace& place, const TableLook& look, int rowBand, int columnBand);

// Whether a condition's edges are a row's (top and bottom on every cell,
// left and right at the row's ends) or a column's; corner cells have all
// four edges.
bool coversRows(TableCondition condition);
bool coversColumns(TableCondition condition);

}  // namespace orvik::richtext::docx
