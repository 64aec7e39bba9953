// The geometry of a table's grid as plain values. May include: its header,
// view_values.h.
#include "viewers/rich_text/view/table_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "viewers/rich_text/view/view_values.h"

namespace orvik::richtext {
namespace {

// Running totals of lines' sizes that a range of them can be raised by at
// once: two Fenwick trees, for adding to a range and summing a prefix.
class LineTotals {
 public:
  explicit LineTotals(const std::vector<int>& sizes) : added_(sizes.size() + 1, 0), weighted_(sizes.size() + 1, 0) {
    for (std::size_t i = 0; i < sizes.size(); ++i) raise(int(i), 1, sizes[i]);
  }
  // Adds `by` to each of `count` lines from `first`.
  void raise(int first, int count, std::int64_t by) {
    update(first + 1, by, by * first);
    update(first + count + 1, -by, -by * (first + count));
  }
  // The sum of the lines before `end`.
  std::int64_t before(int end) const {
    std::int64_t added = 0, weighted = 0;
    for (int i = end; i > 0; i -= i & -i) {
      added += added_[std::size_t(i)];
      weighted += weighted_[std::size_t(i)];
    }
    return added * end - weighted;
  }

 private:
  void update(int at, std::int64_t by, std::int64_t weighted) {
    for (int i = at; i < int(added_.size()); i += i & -i) {
      added_[std::size_t(i)] += by;
      weighted_[std::size_t(i)] += weighted;
    }
  }
  std::vector<std::int64_t> added_, weighted_;
};

// Sizes of lines, each at least those of the pieces that lie in it alone;
// then each wider piece, in order, shares out evenly what its lines lack.
std::vector<int> requiredSizes(int count, const std::vector<GridPiece>& pieces, int GridPiece::*size) {
  std::vector<int> sizes(std::size_t(std::max(0, count)), 0);
  for (const auto& piece : pieces) {
    if (piece.count == 1) sizes[std::size_t(piece.first)] = std::max(sizes[std::size_t(piece.first)], piece.*size);
  }
  LineTotals totals(sizes);
  for (const auto& piece : pieces) {
    if (piece.count == 1) continue;
    const std::int64_t lacking = std::int64_t(piece.*size) - (totals.before(piece.first + piece.count) - totals.before(piece.first));
    if (lacking <= 0) continue;
    totals.raise(piece.first, piece.count, lacking / piece.count);
    totals.raise(piece.first, int(lacking % piece.count), 1);
  }
  for (int i = 0; i < count; ++i) sizes[std::size_t(i)] = int(std::min<std::int64_t>(totals.before(i + 1) - totals.before(i), std::numeric_limits<int>::max() / 4));
  return sizes;
}

}  // namespace

GridLines gridLinesOf(int count, const std::vector<GridPiece>& pieces) {
  GridLines lines{requiredSizes(count, pieces, &GridPiece::minimum), requiredSizes(count, pieces, &GridPiece::natural)};
  for (std::size_t i = 0; i < lines.natural.size(); ++i) lines.natural[i] = std::max(lines.natural[i], lines.minimum[i]);
  return lines;
}

GridLines boundedLines(GridLines lines, int most) {
  const auto bound = [most](std::vector<int>& sizes) {
    std::int64_t total = 0;
    for (const int size : sizes) total += size;
    if (total <= most || sizes.empty()) return;
    // Each keeps its size up to an equal part of `most`, so that no cell
    // is left narrower than its margins; what they ask past it shrinks
    // alike to share the rest.
    const std::int64_t fair = most / std::int64_t(sizes.size());
    std::int64_t kept = 0, past = 0;
    for (const int size : sizes) {
      kept += std::min<std::int64_t>(size, fair);
      past += std::max<std::int64_t>(0, size - fair);
    }
    // Shared from running totals, so that they add up to `most` exactly:
    // the table's far side stays put as its cells take their text.
    std::int64_t seen = 0, given = 0;
    for (auto& size : sizes) {
      if (size <= fair) continue;
      seen += size - fair;
      const std::int64_t upTo = seen * (most - kept) / past;
      size = int(fair + upTo - given);
      given = upTo;
    }
  };
  bound(lines.minimum);
  bound(lines.natural);
  for (std::size_t i = 0; i < lines.natural.size(); ++i) lines.natural[i] = std::max(lines.natural[i], lines.minimum[i]);
  return lines;
}

std::vector<int> sharedRoom(const GridLines& lines, int room) {
  std::int64_t least = 0, most = 0;
  for (const int size : lines.minimum) least += size;
  for (const int size : lines.natural) most += size;
  if (room >= most) return lines.natural;
  if (room <= least) return lines.minimum;
  // Each line between its minimum and its natural size alike, the pixels
  // the rounding leaves to the first lines with room for them.
  std::vector<int> sizes(lines.minimum.size());
  std::int64_t left = room - least;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::int64_t wants = lines.natural[i] - lines.minimum[i];
    const std::int64_t given = wants * (room - least) / (most - least);
    sizes[i] = lines.minimum[i] + int(given);
    left -= given;
  }
  for (std::size_t i = 0; i < sizes.size() && left > 0; ++i) {
    if (sizes[i] < lines.natural[i]) {
      ++sizes[i];
      --left;
    }
  }
  return sizes;
}

int gridColumns(const Table& table) {
  int most = int(table.columnWidths.size());
  for (const auto& row : table.rows) {
    int columns = 0;
    for (const auto& cell : row.cells) columns += std::max(1, cell.columnSpan);
    most = std::max(most, columns);
  }
  return most;
}

int CoveredColumns::firstFree(int column, std::size_t row) const {
  for (;;) {
    auto at = runs_.upper_bound(column);
    if (at == runs_.begin()) return column;
    --at;
    if (at->second.end <= column || at->second.freeFrom <= row) return column;
    column = at->second.end;
  }
}

void CoveredColumns::cover(int from, int to, std::size_t freeFrom) {
  split(from);
  split(to);
  runs_.erase(runs_.lower_bound(from), runs_.lower_bound(to));
  auto at = runs_.emplace(from, Run{to, freeFrom}).first;
  // Neighbours free from the same row are one run.
  if (auto after = std::next(at); after != runs_.end() && after->first == to && after->second.freeFrom == freeFrom) {
    at->second.end = after->second.end;
    runs_.erase(after);
  }
  if (at != runs_.begin()) {
    auto before = std::prev(at);
    if (before->second.end == from && before->second.freeFrom == freeFrom) {
      before->second.end = at->second.end;
      runs_.erase(at);
    }
  }
}

void CoveredColumns::split(int column) {
  auto at = runs_.upper_bound(column);
  if (at == runs_.begin()) return;
  --at;
  if (at->first < column && at->second.end > column) {
    const Run tail = at->second;
    at->second.end = column;
    runs_.emplace(column, tail);
  }
}

CellPlace placeCell(GridCursor& at, const TableCell& cell, std::size_t rowCount, bool rightToLeft) {
  CellPlace place;
  place.column = at.busy.firstFree(at.column, at.row);
  place.row = int(at.row);
  // A cell past the grid's columns (the rows above cover more than the
  // file counted) still shows, in a column of its own.
  place.columns = std::clamp(cell.columnSpan, 1, std::max(1, at.columns - place.column));
  place.rows = std::clamp<int>(cell.rowSpan, 1, int(rowCount - at.row));
  at.columns = std::max(at.columns, place.column + place.columns);
  place.left = rightToLeft ? at.columns - place.column - place.columns : place.column;
  at.busy.cover(place.column, place.column + place.columns, at.row + std::size_t(place.rows));
  at.column = place.column + place.columns;
  return place;
}

TablePlaces tablePlaces(const Table& table) {
  TablePlaces out;
  GridCursor at;
  at.columns = gridColumns(table);
  for (const auto& row : table.rows) {
    for (const auto& cell : row.cells) out.cells.push_back(placeCell(at, cell, table.rows.size(), table.rightToLeft));
    nextRow(at);
  }
  out.columns = at.columns;
  return out;
}

ColumnWidths columnWidths(const Table& table, int depth, double pageColumn) {
  ColumnWidths out;
  out.columns = gridColumns(table);
  const double sectionColumn =
      std::isfinite(table.sectionTextWidth) ? std::clamp(table.sectionTextWidth, 0.0, kMaxLengthPoints) : 0;
  const double column = depth == 0 && sectionColumn > 0 ? sectionColumn : pageColumn;
  double given = 0;
  int unsized = 0;
  for (int i = 0; i < out.columns; ++i) {
    const double width = std::size_t(i) < table.columnWidths.size() ? sane(table.columnWidths[std::size_t(i)]) : 0;
    out.widths.push_back(std::max(0.0, width));
    given += std::max(0.0, width);
    unsized += width > 0 ? 0 : 1;
  }
  const double percent = depth == 0 && std::isfinite(table.widthPercent) ? std::clamp(table.widthPercent, 0.0, 100.0) : 0;
  const double wanted = percent > 0 ? column * percent / 100 : (given <= 0 ? column : 0);
  if (unsized > 0) {
    const double fill = wanted > given ? (wanted - given) / unsized : column / std::max(1, out.columns);
    for (auto& width : out.widths) {
      if (width <= 0) width = fill;
    }
  } else if (wanted > 0 && given > 0) {
    for (auto& width : out.widths) width *= wanted / given;
  }
  double total = 0;
  for (const double width : out.widths) total += width;
  if (total > kMaxTableWidthPoints) {
    for (auto& width : out.widths) width *= kMaxTableWidthPoints / total;
  }
  out.shareOf = std::max(0.0, wanted);
  return out;
}

}  // namespace orvik::richtext
