// A DOCX table's properties, cells and borders (docx_table_reader.h).
#include "viewers/rich_text/read/docx/docx_table_reader.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

#include "viewers/rich_text/read/paragraph_writing.h"

namespace orvik::richtext::docx {

// The row is the last one opened, and the column is where the current cell starts. The column
// count comes from the grid alone here, while finishTable widens it to the cells it finds. With no
// cell open the span is taken as 1.
CellPlace currentPlace(const TableState& table) {
  CellPlace place;
  place.row = table.table.rows.empty() ? 0 : table.table.rows.size() - 1;
  place.column = table.column;
  place.columnSpan = table.cell ? std::size_t(table.cell->columnSpan) : 1;
  place.columns = table.table.columnWidths.size();
  return place;
}

// Chooses by parent first: once a parent such as "w:tblPr" matches, the result is true even for a
// name nothing here uses. Row properties need an open row and cell properties an open cell, since
// both are written straight into them.
bool readTableProperty(std::string_view up, std::string_view up2, const std::string& name, const Attributes& attributes,
                       TableState& table, const Theme& theme) {
  if (up == "w:tblGrid" && name == "w:gridCol") {
    // Columns past 1000 are ignored but still reported as read. One without a width is kept as 0,
    // so that the columns after it hold their places.
    if (table.table.columnWidths.size() < 1000) {
      table.table.columnWidths.push_back(std::max(0.0, twips(attribute(attributes, "w:w")).value_or(0)));
    }
    return true;
  }
  if (up == "w:tblPr" && up2 == "w:tbl") {
    if (name == "w:tblStyle") table.styleId = std::string(attribute(attributes, "w:val").value_or(""));
    if (name == "w:tblLook") table.look = readTableLook(attributes);
    if (name == "w:tblStyleRowBandSize" || name == "w:tblStyleColBandSize") {
      // 0 is stored as the table's own value, and finishTable then prefers it to the style's band
      // size.
      const int band = int(integer(attribute(attributes, "w:val"), 0, 1000).value_or(0));
      (name == "w:tblStyleRowBandSize" ? table.rowBand : table.columnBand) = band;
    }
    if (name == "w:bidiVisual") table.table.rightToLeft = onOff(attributes);
    if (name == "w:jc") {
      const auto value = attribute(attributes, "w:val").value_or("left");
      table.table.alignment = value == "center" ? Alignment::center
                              : value == "right" || value == "end" ? Alignment::right
                                                                   : Alignment::left;
    }
    // A missing type counts as "dxa"; an indent in another unit is ignored, and a negative one
    // becomes 0.
    if (name == "w:tblInd" && attribute(attributes, "w:type").value_or("dxa") == "dxa") {
      table.table.indent = std::max(0.0, twips(attribute(attributes, "w:w")).value_or(0));
    }
    if (name == "w:tblW" && attribute(attributes, "w:type") == "pct") {
      // Fiftieths of a percent, or a percentage written out ("100%").
      const std::string_view value = attribute(attributes, "w:w").value_or("");
      const bool written = !value.empty() && value.back() == '%';
      const auto amount = integer(written ? value.substr(0, value.size() - 1) : value, 0, 1000000);
      // "2500" gives 50 and "50%" gives 50 too; "6000" would be 120 and is held to 100. Zero or an
      // unreadable amount leaves the width as it was.
      if (amount && *amount > 0) table.table.widthPercent = std::min(100.0, written ? double(*amount) : double(*amount) / 50.0);
    }
    return true;
  }
  if (up == "w:tblCellMar" && up2 == "w:tblPr") {
    (void)table.margins.read(name, attributes);
    return true;
  }
  if (up == "w:tblBorders" && up2 == "w:tblPr") {
    (void)table.borders.read(name, attributes, &theme);
    return true;
  }
  if (up == "w:trPr" && name == "w:tblHeader" && table.inRow && !table.table.rows.empty()) {
    table.table.rows.back().header = onOff(attributes);
    return true;
  }
  if (up == "w:trPr" && name == "w:trHeight" && table.inRow && !table.table.rows.empty()) {
    // A minimum unless it says exact; "auto" is as tall as the cells are.
    const auto rule = attribute(attributes, "w:hRule").value_or("atLeast");
    TableRow& row = table.table.rows.back();
    const double points = std::clamp(twips(attribute(attributes, "w:val")).value_or(0), 0.0, 1584.0);
    row.height = rule == "auto" ? 0 : points;
    // A height of 0 is never marked exact, even when the rule says so.
    row.exactHeight = rule == "exact" && points > 0;
    return true;
  }
  if (up == "w:tcPr" && table.cell) {
    if (name == "w:gridSpan") {
      // No usable value gives 1, so a span is at least one column and addCell always moves on.
      table.cell->columnSpan = int(integer(attribute(attributes, "w:val"), 1, 64).value_or(1));
    } else if (name == "w:vMerge") {
      // An element without a value continues a merge; only "restart" starts one. A cell without
      // the element has both flags false.
      const auto value = attribute(attributes, "w:val").value_or("continue");
      table.cellState.startsMerge = value == "restart";
      table.cellState.continuesMerge = !table.cellState.startsMerge;
    } else if (name == "w:shd") {
      table.cell->shading = readShading(attributes, &theme);
      // Set even when the shading read gives no colour, so that finishTable does not put the
      // style's shading back.
      table.cellState.ownShading = true;
    } else if (name == "w:vAlign") {
      const auto value = attribute(attributes, "w:val").value_or("top");
      table.cell->alignment = value == "center" ? CellAlignment::center
                              : value == "bottom" ? CellAlignment::bottom
                                                  : CellAlignment::top;
    } else if (name == "w:textDirection") {
      // Transitional and strict names: lines turned to read upwards, or
      // downwards (with or without their letters turned as well).
      const auto value = attribute(attributes, "w:val").value_or("lrTb");
      table.cell->flow = value == "btLr"                                        ? TextFlow::upwards
                         : value == "tbRl" || value == "tbRlV" || value == "tb" ? TextFlow::downwards
                                                                                : TextFlow::across;
    }
    return true;
  }
  if (up == "w:tcMar" && up2 == "w:tcPr" && table.cell) {
    (void)table.cellState.margins.read(name, attributes);
    return true;
  }
  // Kept apart from the cell, side by side, so that finishTable can tell a border the cell gave
  // from one it must find elsewhere.
  if (up == "w:tcBorders" && up2 == "w:tcPr" && table.cell) {
    (void)table.cellState.borders.read(name, attributes, &theme);
    return true;
  }
  return false;
}

// Needs an open cell and an open row in both table.rows and cellStates. Places the cell at the
// running grid column, then either grows a merge above or appends the cell with its state.
// cellState is copied, not cleared.
void addCell(TableState& table, std::vector<Block> blocks) {
  TableCell cell = std::move(*table.cell);
  table.cell.reset();
  cell.blocks = std::move(blocks);
  CellState state = table.cellState;
  state.column = table.column;
  // Moved on before the merge is looked at, so a cell that is swallowed still takes up its
  // columns: one at column 0 spanning 2 puts the next at column 2.
  table.column += std::size_t(cell.columnSpan);
  const std::size_t row = table.table.rows.size() - 1;
  if (state.continuesMerge) {
    // The cell where the merge started grows down; this one holds nothing.
    // Only a cell over the same columns right below it continues it: grown
    // over other ground, or past a row without it, the cell would push a
    // row's cells past the grid.
    const auto origin = table.mergeOrigins.find(state.column);
    // A merge started in row 1 reaches 1, so a cell in row 2 may continue it and moves `reaches`
    // to 2. Had row 2 no such cell, one in row 3 would fail the test, as 1 + 1 is not 3.
    if (origin != table.mergeOrigins.end() && origin->second.reaches + 1 == row &&
        table.table.rows[origin->second.row].cells[origin->second.index].columnSpan == cell.columnSpan) {
      auto& grown = table.table.rows[origin->second.row].cells[origin->second.index];
      grown.rowSpan = std::min(grown.rowSpan + 1, 1 << 20);
      origin->second.reaches = row;
      // Leaves before either list grows: the cell and its blocks are dropped, and cells and
      // cellStates stay matched by index.
      return;
    }
  }
  // A continuing cell that found nothing to grow comes here too and becomes an ordinary cell. Any
  // cell that does not start a merge ends the one at its column, so a later cell cannot grow it.
  if (state.startsMerge) {
    // The index is the size before the cell is appended, so this has to come before push_back.
    table.mergeOrigins[state.column] = {row, table.table.rows.back().cells.size(), row};
  } else {
    table.mergeOrigins.erase(state.column);
  }
  table.table.rows.back().cells.push_back(std::move(cell));
  table.cellStates.back().push_back(state);
}

namespace {

// Works from the highest row down, so that erasing one does not shift the indexes still to come.
// Duplicates are removed first, or the row that moved up into the place would be erased as well.
void dropDeletedRows(TableState& state) {
  auto& rows = state.table.rows;
  auto& deleted = state.deletedRows;
  std::sort(deleted.begin(), deleted.end(), std::greater<>());
  deleted.erase(std::unique(deleted.begin(), deleted.end()), deleted.end());
  for (const std::size_t r : deleted) {
    if (r >= rows.size()) continue;
    for (std::size_t above = 0; above < r; ++above) {
      for (auto& cell : rows[above].cells) {
        // A cell in row 0 spanning 3 rows covers rows 0 to 2; dropping row 1 finds 0 + 3 > 1 and
        // leaves it spanning 2.
        if (above + std::size_t(cell.rowSpan) > r) --cell.rowSpan;
      }
    }
    auto& cells = rows[r].cells;
    auto& states = state.cellStates[r];
    // A merge starting in the dropped row is handed to the row below with one row less, so a span
    // of 3 becomes 2. The last row has none below, and its cells go with it.
    for (std::size_t i = 0; i < cells.size() && r + 1 < rows.size(); ++i) {
      if (cells[i].rowSpan <= 1) continue;
      --cells[i].rowSpan;
      auto& below = state.cellStates[r + 1];
      // Finds the first cell at or beyond this column, which keeps the row below ordered by grid
      // column. The cell and its state go in at the same index, as finishTable pairs them by it.
      std::size_t at = 0;
      while (at < below.size() && below[at].column < states[i].column) ++at;
      rows[r + 1].cells.insert(rows[r + 1].cells.begin() + std::ptrdiff_t(at), std::move(cells[i]));
      below.insert(below.begin() + std::ptrdiff_t(at), states[i]);
    }
    rows.erase(rows.begin() + std::ptrdiff_t(r));
    state.cellStates.erase(state.cellStates.begin() + std::ptrdiff_t(r));
  }
}

}  // namespace

namespace {

// The edges a cell takes from its conditional looks, in the order they lie:
// a row's look gives every cell its top and bottom and the row's ends
// their left and right, with insideV between its cells; a column's
// likewise across; a corner cell's all four.
Borders conditionalEdges(const std::vector<TableCondition>& conditions, const TableStyleLook& style,
                         const CellPlace& place, std::size_t rowSpan) {
  Borders edges;
  // Counting the span makes a merged cell that reaches the bottom part of the last row: one in row
  // 1 spanning 2 of 3 rows gives 1 + 2 >= 3. Columns work the same way.
  const bool firstRow = place.row == 0, lastRow = place.row + rowSpan >= place.rows;
  const bool firstColumn = place.column == 0, lastColumn = place.column + place.columnSpan >= place.columns;
  for (const TableCondition condition : conditions) {
    const ConditionalLook* look = style.condition(condition);
    if (!look) continue;
    const Borders& b = look->borders;
    const bool rows = coversRows(condition), columns = coversColumns(condition);
    Borders given;
    // For a column's look, a cell in the middle row takes insideH above and below. Where insideH
    // is unset the edge stays unset rather than taking b.top, and an earlier look or the table's
    // own borders can still supply it.
    given.top = columns && !firstRow ? b.insideH : b.top;
    given.bottom = columns && !lastRow ? b.insideH : b.bottom;
    given.left = rows && !firstColumn ? b.insideV : b.left;
    given.right = rows && !lastColumn ? b.insideV : b.right;
    edges.over(given);
  }
  return edges;
}

// The runs of a cell's paragraphs take `look` over their own: what a look
// known only once the table ends (its last row's) gives them.
void layRunLook(std::vector<Block>& blocks, const RunLook& look) {
  // Blocks other than paragraphs are left as they are. Runs are joined afterwards because the look
  // may have made neighbours alike.
  for (auto& block : blocks) {
    auto* paragraph = std::get_if<Paragraph>(&block.content);
    if (!paragraph) continue;
    for (auto& item : paragraph->content) {
      if (auto* run = std::get_if<Run>(&item)) look.applyTo(run->style);
    }
    joinAlikeRuns(*paragraph);
  }
}

}  // namespace

// Deleted rows go first, since first and last row, banding and borders all depend on the rows that
// remain. After that the margins, column count and band sizes are settled once, and each cell is
// resolved against them. `margins` is the style's, with state.margins laid over it here;
// state.borders is not read, so `borders` must already hold the table's own.
Table finishTable(TableState state, const Borders& borders, const Margins& margins, const TableStyleLook& style) {
  dropDeletedRows(state);
  // Word processors' own: a little room at either side, none above or below.
  Margins tableMargins{0.0, 0.0, 5.4, 5.4};
  // The base fills all four sides, which the dereferences at the end of the cell loop rely on. The
  // table's margins go on last and so win over the style's.
  tableMargins.over(margins);
  tableMargins.over(state.margins);
  std::size_t columns = state.table.columnWidths.size();
  for (const auto& states : state.cellStates) {
    // Covers a grid that lists too few columns: with 2 widths and a cell starting at column 3, the
    // count is 4. Only starts are counted, so a span may run past the count, and the last-column
    // tests use >= for that.
    for (std::size_t i = 0; i < states.size(); ++i) columns = std::max(columns, states[i].column + 1);
  }
  const std::size_t rows = state.table.rows.size();
  // The table's band size comes before its style's; with neither it is 0.
  const int rowBand = state.rowBand.value_or(style.rowBand.value_or(0));
  const int columnBand = state.columnBand.value_or(style.columnBand.value_or(0));
  for (std::size_t r = 0; r < rows; ++r) {
    auto& cells = state.table.rows[r].cells;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      TableCell& cell = cells[i];
      const CellState& cs = state.cellStates[r][i];
      // Built afresh because the full row count is known only now, and currentPlace could not give
      // it.
      const CellPlace place{r, cs.column, std::size_t(cell.columnSpan), rows, columns};
      const std::vector<TableCondition> conditions = cellConditions(place, state.look, rowBand, columnBand);
      if (!cs.ownShading) {
        // The outer optional says whether anyone gave a shading, the inner whether it has a
        // colour. A later condition replaces an earlier one, and one given without a colour clears
        // the shading; if none is given, the cell keeps what it has.
        std::optional<std::optional<Color>> shading = style.shading;
        for (const TableCondition condition : conditions) {
          const ConditionalLook* look = style.condition(condition);
          if (look && look->shading) shading = look->shading;
        }
        if (shading) cell.shading = *shading;
      }
      // The last row's own look, laid over what its runs took as they
      // were read (a word processor's total row).
      for (const TableCondition condition : conditions) {
        const ConditionalLook* look = style.condition(condition);
        if (look && (condition == TableCondition::lastRow || condition == TableCondition::seCell ||
                     condition == TableCondition::swCell)) {
          layRunLook(cell.blocks, look->run);
        }
      }
      const Borders conditional = conditionalEdges(conditions, style, place, std::size_t(cell.rowSpan));
      const bool firstRow = r == 0, lastRow = r + std::size_t(cell.rowSpan) >= rows;
      const bool firstColumn = cs.column == 0, lastColumn = cs.column + std::size_t(cell.columnSpan) >= columns;
      // The first one set wins: the cell's own, its conditional look's, then the table's. In a 3
      // by 3 table with neither of the first two, the middle cell takes insideH and insideV, while
      // the top left one takes the table's top and left. With nothing set the edge is a default
      // Border.
      auto pick = [](const std::optional<Border>& own, const std::optional<Border>& conditional,
                     const std::optional<Border>& edge, const std::optional<Border>& inside, bool outer) {
        if (own) return *own;
        if (conditional) return *conditional;
        const auto& from = outer ? edge : inside;
        return from.value_or(Border{});
      };
      cell.top = pick(cs.borders.top, conditional.top, borders.top, borders.insideH, firstRow);
      cell.bottom = pick(cs.borders.bottom, conditional.bottom, borders.bottom, borders.insideH, lastRow);
      cell.left = pick(cs.borders.left, conditional.left, borders.left, borders.insideV, firstColumn);
      cell.right = pick(cs.borders.right, conditional.right, borders.right, borders.insideV, lastColumn);
      // Copied for each cell, so that one cell's margins do not carry over to the next.
      Margins own = tableMargins;
      own.over(cs.margins);
      cell.margins = CellMargins{*own.top, *own.bottom, *own.left, *own.right};
    }
  }
  // A member of a parameter is not moved out by a plain return, so the move is spelled out to
  // avoid copying the whole table.
  return std::move(state.table);
}

}  // namespace orvik::richtext::docx
