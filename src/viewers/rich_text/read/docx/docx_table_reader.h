// A DOCX table as its "w:tbl" element gives it, read while the story reader
// walks it: its grid, its properties, its rows and cells, with spans,
// vertical merges, shading and borders from the table's style and itself.
// The story reader opens the table, its rows and cells and reads the
// cells' blocks; what a table element says goes through here.
// May include: the model and the read wing's own headers (read/docx and
// read/); never the view.
// THREAD-SAFETY: plain values, used by one reader.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewers/rich_text/read/docx/docx_table_styles.h"
#include "viewers/rich_text/read/docx/docx_values.h"
#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext::docx {

struct CellState {
  std::size_t row = 0, column = 0;
  Borders borders;
  Margins margins;
  bool continuesMerge = false;
  bool startsMerge = false;
  bool ownShading = false;  // its own "w:shd", over its style's
};

struct TableState {
  Table table;
  Borders borders;
  Margins margins;  // the table's own cell margins
  std::string styleId;
  TableLook look;  // which of its style's conditional looks it takes
  std::optional<int> rowBand, columnBand;  // its own, over its style's
  bool inRow = false;
  std::vector<std::vector<CellState>> cellStates;  // by row
  std::size_t column = 0;
  std::optional<TableCell> cell;
  CellState cellState;
  // By grid column: the row and index of the cell a vertical merge there
  // grows, the last cell that started at that column, and the last row it
  // reaches so far.
  struct MergeOrigin {
    std::size_t row, index, reaches;
  };
  std::map<std::size_t, MergeOrigin> mergeOrigins;
  // The rows whose deletion is tracked, by index: gone once the table ends.
  std::vector<std::size_t> deletedRows;
};

// Where the current cell lies, as far as is known while it is read: the
// table's rows are not.
CellPlace currentPlace(const TableState& table);

// Reads a property of the table, its rows or its current cell (`name`,
// whose parent is `up` and grandparent `up2`); false when it is none. A
// shading's or border's colour `theme` names wins over the value beside it.
bool readTableProperty(std::string_view up, std::string_view up2, const std::string& name, const Attributes& attributes,
                       TableState& table, const Theme& theme);

// Adds the table's current cell, holding `blocks`, to its last row; a cell
// continuing a vertical merge grows the cell it continues instead.
void addCell(TableState& table, std::vector<Block> blocks);

// The finished table, without its deleted rows (a cell merged down across
// one spans a row less; one whose merge starts in it moves down to the row
// after, with its text): each cell's borders from its own, else the table's
// over its style's (`borders`), by where the cell lies; its margins from its
// own over the table's over its style's (`margins`) over word processors'.
// The style's conditional looks (`style`, docx_table_styles.h) give each
// cell the shading and borders where it lies, under its own; and the runs
// of its last row their look, which is known only once the table ends.
Table finishTable(TableState state, const Borders& borders, const Margins& margins, const TableStyleLook& style);

}  // namespace orvik::richtext::docx
