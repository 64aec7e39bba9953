// RTF rows laid out as one table (rtf_table_reader.h).
#include "viewers/rich_text/read/rtf/rtf_table_reader.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <utility>

namespace orvik::richtext::rtf {
namespace {

std::optional<CellMargins> cellMargins(const RowDefinition& row, const CellDefinition& cell) {
  // Word processors' own gap at either side when the row keeps none.
  const double gap = row.gap ? double(*row.gap) / 20.0 : 5.4;
  double sides[4] = {0, 0, gap, gap};
  bool given = false;
  for (const Padding* padding : {&row.padding, &cell.padding}) {
    for (int i = 0; i < 4; ++i) {
      if (!padding->side[i] || padding->ignored[i]) continue;
      sides[i] = double(*padding->side[i]) / 20.0;
      given = true;
    }
  }
  if (!given) return std::nullopt;
  return CellMargins{sides[0], sides[1], sides[2], sides[3]};
}

}  // namespace

Table buildTable(std::vector<RawRow> rows) {
  struct Placed {
    TableCell cell;
    long left = 0, right = 0;
    int span = 1;
    bool verticalFirst = false, verticalMerged = false;
  };
  std::vector<std::vector<Placed>> placedRows;
  bool grid = true;
  for (auto& row : rows) {
    std::vector<Placed> placed;
    long left = row.definition.left;
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      const CellDefinition* definition = i < row.definition.cells.size() ? &row.definition.cells[i] : nullptr;
      if (!definition || !definition->hasRight || definition->right <= left) grid = false;
      const long right = definition ? definition->right : left;
      if (definition && definition->merged && !placed.empty()) {
        // Merged into the cell before it: its text, if any, joins that cell's.
        Placed& first = placed.back();
        first.right = right;
        ++first.span;
        for (auto& block : row.cells[i].blocks) first.cell.blocks.push_back(std::move(block));
        left = right;
        continue;
      }
      Placed cell;
      cell.cell = std::move(row.cells[i]);
      cell.left = left;
      cell.right = right;
      if (definition) {
        cell.cell.shading = definition->shading;
        cell.cell.top = definition->top;
        cell.cell.bottom = definition->bottom;
        cell.cell.left = definition->left;
        cell.cell.right = definition->right_;
        cell.cell.alignment = definition->alignment;
        cell.cell.flow = definition->flow;
        cell.cell.margins = cellMargins(row.definition, *definition);
        cell.verticalFirst = definition->verticalFirst;
        cell.verticalMerged = definition->verticalMerged;
      }
      placed.push_back(std::move(cell));
      left = right;
    }
    placedRows.push_back(std::move(placed));
  }
  Table table;
  table.rightToLeft = !rows.empty() && rows.front().definition.rightToLeft;
  if (!rows.empty()) {
    // The first row places the table: its left edge at \trleft (a table
    // whose text is in line with the margin starts a gap left of it).
    const RowDefinition& first = rows.front().definition;
    table.alignment = first.alignment;
    table.indent = std::max(0.0, double(first.left) / 20.0);
    if (first.widthType == 2 && first.width > 0) table.widthPercent = std::min(100.0, double(first.width) / 50.0);
  }
  std::vector<long> boundaries;
  if (grid) {
    for (const auto& row : placedRows) {
      for (const auto& cell : row) {
        boundaries.push_back(cell.left);
        boundaries.push_back(cell.right);
      }
    }
    std::sort(boundaries.begin(), boundaries.end());
    boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
    for (std::size_t i = 1; i < boundaries.size(); ++i) {
      table.columnWidths.push_back(double(boundaries[i] - boundaries[i - 1]) / 20.0);
    }
  }
  auto column = [&](long at) {
    return int(std::lower_bound(boundaries.begin(), boundaries.end(), at) - boundaries.begin());
  };
  // Where a cell merged with those below it is, by grid column, and the
  // last row it reaches so far.
  struct Origin {
    std::size_t row, index, reaches;
  };
  std::map<int, Origin> open;
  for (std::size_t r = 0; r < placedRows.size(); ++r) {
    auto& placed = placedRows[r];
    TableRow row;
    row.header = rows[r].definition.header;
    const long height = rows[r].definition.height;
    row.height = double(height < 0 ? -height : height) / 20.0;
    row.exactHeight = height < 0;
    int running = 0;
    for (auto& cell : placed) {
      const int start = grid ? column(cell.left) : running;
      const int span = grid ? std::max(1, column(cell.right) - start) : cell.span;
      running = start + span;
      if (cell.verticalMerged) {
        // Only a cell over the same columns right below continues the
        // merge: the cell above, grown over narrower or wider ground or
        // past a row without it, would push a row's cells past the grid.
        const auto found = open.find(start);
        if (found != open.end() && found->second.reaches + 1 == r &&
            table.rows[found->second.row].cells[found->second.index].columnSpan == span) {
          TableCell& first = table.rows[found->second.row].cells[found->second.index];
          found->second.reaches = r;
          ++first.rowSpan;
          for (auto& block : cell.cell.blocks) first.blocks.push_back(std::move(block));
          continue;
        }
      }
      cell.cell.columnSpan = span;
      if (cell.verticalFirst) {
        open[start] = {table.rows.size(), row.cells.size(), r};
      } else {
        open.erase(start);
      }
      row.cells.push_back(std::move(cell.cell));
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

}  // namespace orvik::richtext::rtf
