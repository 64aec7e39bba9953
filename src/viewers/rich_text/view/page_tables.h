// What the view's files share about the page's tables: a table's rows as
// they are made (TableJob), a table of the page whose cells are made only
// near the view (PageTable), and what sizes a waiting table's stand-in.
// Private to RichTextView. May include: rich_text_view.h, table_geometry.h.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "viewers/rich_text/view/rich_text_view.h"
#include "viewers/rich_text/view/table_geometry.h"

namespace orvik::richtext {

struct RichTextView::TableJob {
  const Table* table;
  Gtk::Widget* grid;  // a Gtk::Grid, or a long table's LongTableGrid
  // Where its next cell goes; `cell`, the next of that row to make, for a
  // row made over several turns.
  GridCursor at;
  std::size_t cell = 0;
  std::vector<double> widths;  // points, one a grid column
  int depth = 0;
  // Of a table sized as a share of the text column: the page's text width
  // a point of `widths` takes, so that it fills the shown page's share.
  double share = 0;
};

struct RichTextView::PageTable {
  enum class State { waiting, building, built };
  Glib::RefPtr<Gtk::TextChildAnchor> anchor;
  // Its own, never managed by the view: at the anchor only while its cells
  // are made (`shown`); a waiting table is its anchor's line alone, as tall
  // as the table by `standIn`. RichTextView takes it out of the view
  // before it goes.
  std::unique_ptr<Gtk::Widget> grid;
  bool shown = false;
  GtkTextTag* placement = nullptr;  // the line's look while the grid is at it
  GtkTextTag* standIn = nullptr;    // the line's height while it waits
  int width = 0, height = 0;        // pixels, about, at the scale shown
  TableJob start;              // as it was before its first row
  TableJob job;                // its rows made so far
  std::size_t cells = 0;       // cell widgets it makes, its nested tables' included
  State state = State::waiting;
  bool placedAtStart = false;  // wider than the page: at its start edge
  bool hollows = false;        // a long table: its cells far from the view are hollow
  std::vector<SizedCell> madeCells;
  std::vector<Glib::RefPtr<Gdk::Paintable>> pictures;
  // What it stood at when its cells last went: its height in pixels, at
  // that scale and page width. 0: no cells made yet.
  int heldHeight = 0;
  double heldScale = 0;
  int heldPageWidth = 0;
};

// The cell widgets `table` at `depth` makes, those of the tables within its
// cells that show as tables included.
std::size_t cellsOf(const Table& table, int depth);

// Whether a table of the page of `cells` cells is a long one: laid out by
// LongTableGrid, its cells far from the view hollow.
inline bool isLongTable(std::size_t cells) { return cells > kTableCellsAllWithText; }

// Whether `cell` holds more text than kCellCharacters: it shows in a box
// of its own, kBigCellPoints tall, scrolled within it.
bool scrollsInItsBox(const TableCell& cell);
// Whether `cell` holds paragraphs of text alone: no table, no picture.
bool onlyText(const TableCell& cell);

// About the size in pixels `cell` takes in a column `columnPixels` wide at
// `scale`, its own margins `marginPixels` across: as wide as its longest
// word (of those no wider than `wordLimit` pixels: longer ones break), as
// tall as its lines.
std::pair<int, int> estimatedCellSize(const TableCell& cell, int columnPixels, int marginPixels, int wordLimit,
                                      double scale);

}  // namespace orvik::richtext
