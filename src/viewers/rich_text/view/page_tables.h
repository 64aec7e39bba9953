// The page's tables (PageTables), their cells made only near the view, and
// what the view's files share about tables: a table's rows as they are made
// (TableJob), a made cell (SizedCell) and where what a piece of the
// document makes goes (CellTarget), a table of the page (PageTable), and
// what the page's tables need of the view they stand in (TableHost) and to
// make their cells (CellMaker).
//
// A table of the page waits, is built (its rows made a few a turn, as the
// view comes within a screen of it) and is built; once more than
// kMaxCellWidgets cells are made, the tables farthest from the view give
// theirs up and wait again. A waiting table is no widget: its anchor's line,
// made about as tall as the table by a stand-in tag, stands in for it. A
// long table's cells far from the view are hollow, given their text as the
// view comes near them and letting it go once the view is far.
// May include: GTK, the model, table_geometry.h. Never rich_text_view.h or
// table_cells.h: the view reaches its tables through PageTables, they reach
// the view only through TableHost and their cells through CellMaker.
// THREAD-SAFETY: GTK's thread; the plain functions of the model anywhere.
#pragma once

#include <gtkmm.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"
#include "viewers/rich_text/view/table_geometry.h"

namespace orvik::richtext {

class DocumentTextView;

// Table cells made as widgets at once, all tables together: a table of
// more cells than this goes in as lines of tab-separated text, and past it
// the tables farthest from the view give up theirs.
inline constexpr std::size_t kMaxCellWidgets = 4000;
// Tables of the page shown as tables, each a grid at its anchor however
// few of its cells are made; past this the page's tables go in as text.
inline constexpr std::size_t kMaxPageTables = 4000;
// A table of the page of more cells than this is a long one: only its
// cells near the view have their text; the others stand as empty cells of
// about their size (shading and borders drawn), each given its text as the
// view comes near it and letting it go once the view is far.
inline constexpr std::size_t kTableCellsAllWithText = 200;
// Cells made, a few a turn, as the document goes in, for the tables its
// first screen shows; the rest wait until the view comes near them.
inline constexpr std::size_t kCellsAtOpening = 100;
// A table's cell of more text than this (in bytes) shows all of it in a box
// kBigCellPoints tall, scrolled within it: GTK lays out all of a text view
// it draws whole, at once, as tall as it is, and a file may put megabytes
// in one cell; in the box, only what shows, the rest a little a turn. A
// word of ten thousand letters in a narrow column stands a thousand lines
// tall, and a step of scale laid all of them out again in one turn.
inline constexpr std::size_t kCellCharacters = 4000;
inline constexpr double kBigCellPoints = 360;

// Cells of waiting tables whose height was estimated for their stand-ins
// in this process: for tests.
std::size_t cellsEstimated();

// The cell of a table's grid (a page's or a cell's) at `column` and `row`,
// and where a cell lies in it, for tests.
Gtk::Widget* tableCellAt(Gtk::Widget& grid, int column, int row);
struct TableCellPlace {
  int column = 0, row = 0, columns = 1, rows = 1;
};
std::optional<TableCellPlace> tableCellPlace(Gtk::Widget& grid, Gtk::Widget& cell);

// A cell made: its box, and its text view while it has its text.
struct SizedCell {
  Gtk::Widget* widget = nullptr;
  double widthPoints = 0;
  double share = 0;
  const TableCell* cell = nullptr;
  DocumentTextView* text = nullptr;
  // Its widest word or number (or tabbed line; its longest line, turned)
  // in pixels at `narrowestScale`.
  int narrowest = 0;
  double narrowestScale = 0;
  int narrowestLimit = 0;
  // The scale it was last sized at; 0: not yet.
  double sizedScale = 0;
  // How far its first line's ink rises above the line and its last
  // line's falls below, in pixels at `inkScale` (cell_ink.h).
  int inkAbove = 0, inkBelow = 0;
  double inkScale = 0;
  int depth = 0;
  // A long table's cell far from the view: its box alone, no text,
  // `heldWidth` × `heldHeight` pixels at `heldScale` (as its text was laid
  // out when it went, or about as it would be when it never had any).
  bool hollow = false;
  int heldWidth = 0, heldHeight = 0;
  double heldScale = 0;
  // Of a long table's cell while it has its text: the cells of the tables
  // within it and its pictures, which go with the text.
  std::vector<SizedCell> inner;
  std::vector<Glib::RefPtr<Gdk::Paintable>> pictures;
};

// Where the cells and pictures a piece of the document makes go, handed
// down with it: the page's pictures as its text goes in; a table's lists
// while its rows are made; a long table's cell's own while it has its
// text. `hollow`: the cells made go in hollow (a long table's rows).
struct CellTarget {
  std::vector<SizedCell>* cells = nullptr;
  std::vector<Glib::RefPtr<Gdk::Paintable>>* pictures = nullptr;
  bool hollow = false;
};

// A table's rows as they are made, into its grid.
struct TableJob {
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

// A table of the page, its cells made only near the view.
struct PageTable {
  enum class State { waiting, building, built };
  Glib::RefPtr<Gtk::TextChildAnchor> anchor;
  // Its own, never managed by the view: at the anchor only while its cells
  // are made (`shown`); a waiting table is its anchor's line alone, as tall
  // as the table by `standIn`. PageTables takes it out of the view before
  // it goes.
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

// What a table needs to make its cells: the scale shown, a column's
// width, and its cells made, filled and hollowed (TableCells).
class CellMaker {
 public:
  virtual double scale() const = 0;
  // A column's width in pixels at the scale shown: `share` of the page's
  // text width (a table sized as a share of it), else `widthPoints`.
  virtual int cellPixels(double widthPoints, double share) const = 0;
  // Makes `cell` at `depth`, hollow when `into` says so, else with its
  // text; adds the runs it took to `cost`, itself and what its text makes
  // to `into`.
  virtual Gtk::Widget* makeCell(const TableCell& cell, double widthPoints, double share, int depth,
                                std::size_t& cost, const CellTarget& into) = 0;
  // Gives a hollow cell its text again, adding the runs it took to `cost`;
  // `hollowCell` takes it away, the cell keeping its size.
  virtual void fillHollowCell(SizedCell& cell, std::size_t& cost) = 0;
  virtual void hollowCell(SizedCell& cell) = 0;

 protected:
  ~CellMaker() = default;
};

// What the page's tables need of the view they stand in: its text view,
// the scale and page width shown, and word of a table built.
class TableHost {
 public:
  virtual Gtk::TextView& pageView() = 0;
  virtual double scale() const = 0;
  // The page view's whole width in pixels; 0: not yet allocated.
  virtual int pageWidth() const = 0;
  // A table's cells are all made: the page may need to grow to hold it.
  virtual void tableBuilt() = 0;

 protected:
  ~TableHost() = default;
};

// Makes about `budget` runs' worth of the rows of `job` (all of them at
// once for a cell's table), each cell placed as tablePlaces places it, and
// stops at the first cell past `ends` (g_get_monotonic_time; 0: none); the
// cells and pictures they make go to `into`. Returns their cost.
std::size_t makeTableRows(CellMaker& cells, TableJob& job, std::size_t budget, const CellTarget& into,
                          gint64 ends = 0);

// The page's tables in order, and their life: waiting as stand-ins,
// building a few rows a turn as the view comes within a screen of them,
// built; their cells given up again past kMaxCellWidgets, a long table's
// filled near the view and hollowed far from it.
class PageTables {
 public:
  // `host` and `cells` outlive it.
  PageTables(TableHost& host, CellMaker& cells);
  ~PageTables();
  PageTables(const PageTables&) = delete;
  PageTables& operator=(const PageTables&) = delete;

  // Takes a table of the page at `anchor`, its grid `job.grid` its own from
  // now on: the first ones, within kCellsAtOpening cells, are built as the
  // document goes in, the others wait as stand-ins about as tall as they
  // will be. `placement`: the look of its line while its grid is at it.
  void add(Glib::RefPtr<Gtk::TextChildAnchor> anchor, std::unique_ptr<TableJob> job, GtkTextTag* placement);

  const std::vector<std::unique_ptr<PageTable>>& tables() const { return tables_; }
  bool empty() const { return tables_.empty(); }
  std::size_t size() const { return tables_.size(); }
  // Whether rows of tables still wait to be made, a few a turn, or a table
  // near the view may yet be: the view is still to be looked at, or a table
  // near it has no place on the page until GTK lays its line out.
  bool building() const { return !building_.empty() || viewCheck_.connected() || placeCheck_.connected(); }
  // Cells made as widgets now, nested tables' included.
  std::size_t liveCells() const { return liveCells_; }
  // The cells made of every table, those within cells first.
  std::vector<SizedCell*> allCells();
  // The tables' grids in order, made or not.
  std::vector<Gtk::Widget*> grids() const;

  // After a change of scale, the made cells sized at it: every waiting
  // table at once about as tall as at the new scale; those within a screen
  // of the view take their height as worked out at it now, the others a
  // few a turn, nearest first.
  void scaleChanged();
  // The page's width changed: the waiting tables sized as a share of it
  // take their new height.
  void pageWidthChanged();
  // The tables near the view are made, and those far from it given up, on
  // a turn of their own.
  void scheduleViewCheck();
  // A centred table, or one at the end edge, wider than the page's text
  // `pageText` pixels wide, goes to its start edge by `atStart`, and back
  // once it fits. Returns the widest made table's minimum width in pixels,
  // its indent included.
  int placeWideTables(GtkTextTag* atStart, int pageText);

 private:
  GtkTextTag* standInTag(int height);
  int standInPixels(int key) const;
  void setStandIn(PageTable& table, GtkTextTag* standIn);
  void tagAnchor(const PageTable& table, GtkTextTag* tag, bool apply);
  // showTable puts its grid at the anchor as its cells are made, hideTable
  // takes it out again once they go.
  void showTable(PageTable& table);
  void hideTable(PageTable& table);
  // Makes about `budget` runs' worth of `table`'s rows, until `ends`, and
  // returns their cost; the table is built once the last is in.
  std::size_t buildRows(PageTable& table, std::size_t budget, gint64 ends);
  void watchScrolling();
  // The view scrolled, or the page's length or the view's height changed.
  void onViewMoved();
  void scheduleBuilding();
  // Queues the waiting tables within a screen of the view; `buildSome`
  // makes queued rows for a few runs' worth a turn, within kTurnMicroseconds.
  // True while the view or the line of a waiting table near it is not laid
  // out yet, which leaves where they lie unknown: looked at again shortly.
  bool buildTablesInView();
  bool buildSome();
  void startBuilding(PageTable& table);
  void finishBuilding(PageTable& table);
  void releaseCellsFor(std::size_t wanted);
  void releaseTable(PageTable& table);
  void sizePlaceholder(PageTable& table);
  void resizePlaceholdersLazily();
  bool resizeSomePlaceholders();
  // Where the line of `table`'s anchor lies in the page: its top and height.
  std::pair<int, int> tableLine(const PageTable& table) const;
  // The hollow cells of shown long tables within a screen of the view get
  // their text, the nearest first, a few a turn (fillSomeCells); those past
  // two screens let it go, a few a turn (hollowSomeCells).
  void scheduleFilling();
  bool fillSomeCells();
  void hollowFarCells();
  bool hollowSomeCells();

  TableHost& host_;
  CellMaker& cells_;
  Gtk::TextView& view_;
  std::vector<std::unique_ptr<PageTable>> tables_;
  std::size_t liveCells_ = 0;     // cells made now, all tables together
  std::size_t openingCells_ = 0;  // cells made while the document goes in
  // The tables whose rows buildSome makes, a few a turn: the document's
  // first as it goes in, then those the view comes near.
  std::vector<PageTable*> building_;
  std::vector<PageTable*> staleTables_;  // waiting tables sized at an earlier scale
  std::map<int, GtkTextTag*> standIns_;  // by height in pixels at scale 1
  sigc::connection viewCheck_, placeCheck_, buildTurn_, resizeTurn_, fillTurn_, hollowTurn_;
  sigc::connection scrolled_, scrolledAcross_, resized_, adjustmentSwapped_, adjustmentAcrossSwapped_;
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
