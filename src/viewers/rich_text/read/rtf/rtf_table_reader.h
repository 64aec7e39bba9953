// An RTF table as its rows' definitions (\trowd … \cellx) and their cells'
// text give it: the reader gathers each row's cells with the definition in
// force, and buildTable lays the rows on one grid of columns from the
// cells' right edges, with merged cells across and down.
// May include: the model and the read wing's own headers (read/rtf and
// read/); never the view.
// THREAD-SAFETY: plain functions and values.
#pragma once

#include <optional>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext::rtf {

// Between a cell's edges and its text, by side (top, bottom, left, right),
// in twips as the padding words give it; a side counts only where its unit
// word did not say none (0), which leaves it to the gap between cells.
struct Padding {
  std::optional<long> side[4];
  bool ignored[4] = {false, false, false, false};
};

struct CellDefinition {
  long right = 0;
  bool hasRight = false;
  bool mergeFirst = false, merged = false;
  bool verticalFirst = false, verticalMerged = false;
  // Its shading as the page shows it, made at its \cellx from \clcfpat's
  // colour over \clcbpat's at \clshdng's share (or the row's, where the
  // cell gives none of them).
  std::optional<Color> shading;
  std::optional<Color> fill, pattern;
  std::optional<long> share;  // hundredths of a percent
  Border top, bottom, left, right_;
  CellAlignment alignment = CellAlignment::top;
  TextFlow flow = TextFlow::across;
  Padding padding;  // \clpad…, over the row's
};

struct RowDefinition {
  std::vector<CellDefinition> cells;
  CellDefinition next;  // properties of the cell whose \cellx has not come yet
  int borderSide = -1;  // which of `next`'s borders \brdr words describe
  long left = 0;
  Alignment alignment = Alignment::left;
  long width = 0, widthType = 0;  // \trwWidth, in fiftieths of a percent when \trftsWidth is 2
  bool rightToLeft = false;
  bool header = false;  // repeated at the top of each page
  long height = 0;      // \trrh: at least this many twips, or exactly its negation
  Padding padding;  // \trpadd…: every cell's, unless its own says otherwise
  std::optional<long> gap;  // \trgaph: half the space between cells, in twips
  // \trcbpat, \trcfpat, \trshdng: every cell's shading, unless its own says otherwise
  std::optional<Color> fill, pattern;
  std::optional<long> share;
};

struct RawRow {
  std::vector<TableCell> cells;
  RowDefinition definition;
};

struct TableBuilder {
  std::vector<RawRow> rows;
  std::vector<TableCell> row;    // cells of the row not yet ended
  std::vector<Block> cell;       // blocks of the cell not yet ended
};

// The table of `rows`: placed as its first row says, its columns where the
// cells' edges fall (none when the rows give no grid), its merges joined,
// each cell's margins its padding over its row's over the row's gap at
// either side (none, the viewer's own, when neither gives any padding).
Table buildTable(std::vector<RawRow> rows);

}  // namespace orvik::richtext::rtf
