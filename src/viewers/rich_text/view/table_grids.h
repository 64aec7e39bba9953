// The grids a table of the page shows in: a Gtk::Grid that draws only the
// cells near the view (PageTableGrid), and a long table's grid laid out by
// its own rules (LongTableGrid), its lines' sizes from table_geometry.h;
// and where a child lies from what the window shows.
// May include: GTK, table_geometry.h. Nothing of the view's class.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <vector>

#include "viewers/rich_text/view/table_geometry.h"

namespace orvik::richtext {

// How far `at` lies from `area`, in screens of it across and down: 0
// within it, 1 within a screen of it.
double screensAway(const Gtk::Allocation& at, const graphene_rect_t& area);
// What the window shows around `widget`, in its coordinates: its scrolled
// window's area. None while it is not in one that is shown.
std::optional<graphene_rect_t> shownArea(const Gtk::Widget& widget);
// Whether a child at `at` lies within a screen (across and down) of `shown`,
// where a table draws it.
bool withinAScreen(const Gtk::Allocation& at, const graphene_rect_t& shown);

// Lets go of the cells of `grid` (either grid above) a few at a time, until
// the monotonic clock reaches `until`; true once none are left. GTK takes
// a while to let a cell's text view go: the hundreds of cells of a closed
// document's tables, let go at once, held the main loop a tenth of a second.
bool letGoOfSomeCells(Gtk::Widget& grid, gint64 until);

// A table of the page. It draws only the cells within a screen of what the
// window shows: GTK draws every child of a widget, and a step of scale
// changes each cell's look, so a long table would draw its thousands of
// cells, nearly all of them out of sight, in the step's frame. The page
// draws its shown tables again as it scrolls (PageTables::onViewMoved):
// a cell coming near is drawn then, and GTK keeps what it drew.
class PageTableGrid final : public Gtk::Grid {
 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
    // What the window shows of the page (which a page wider than the
    // window scrolls sideways within), and a screen each way besides, drawn
    // before scrolling reaches it.
    const auto shown = shownArea(*this);
    for (auto* child = get_first_child(); child; child = child->get_next_sibling()) {
      if (!shown || withinAScreen(child->get_allocation(), *shown)) snapshot_child(*child, snapshot);
    }
  }
};

// The grid of a long table of the page, laid out by its own rules: GtkGrid
// sums every column a spanning cell covers, in each of its passes, several
// a frame, and a table of a thousand columns under thousands of rows that
// span them held the window for a tenth of a second a frame. Here a pass
// costs about its cells and lines: a spanning cell's lines are summed from
// running totals, and only a cell that needs more room than its lines give
// shares it out among them, evenly. Lines are as large as their cells
// naturally are while the room allows, else shrink toward their minimum
// in proportion. It draws only the cells within a screen of the view.
class LongTableGrid final : public Gtk::Widget {
 public:
  struct Place {
    int column = 0, row = 0, columns = 1, rows = 1;
  };
  LongTableGrid();
  ~LongTableGrid() override;
  LongTableGrid(const LongTableGrid&) = delete;
  LongTableGrid& operator=(const LongTableGrid&) = delete;

  using Lines = GridLines;
  using Piece = GridPiece;

  void attach(Gtk::Widget& child, Place place);
  void removeAll();
  // Lets go of its children, the last first, until the monotonic clock
  // reaches `until`; true once none are left.
  bool removeSome(gint64 until);
  Gtk::Widget* childAt(int column, int row) const;
  std::optional<Place> placeOf(const Gtk::Widget& child) const;


 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override;
  void size_allocate_vfunc(int width, int height, int baseline) override;
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  struct Placed {
    Gtk::Widget* child;
    Place place;
  };
  Lines columnLines() const;
  Lines rowLines(const std::vector<int>& widths) const;
  std::vector<Placed> children_;
  int columns_ = 0, rows_ = 0;
};

}  // namespace orvik::richtext
