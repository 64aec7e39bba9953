// The grids of the page's tables. May include: its header.
#include "viewers/rich_text/view/table_grids.h"

#include <algorithm>
#include <cstdint>

namespace orvik::richtext {
// How far `at` lies from `area`, in screens of it across and down: 0
// within it, 1 within a screen of it.
double screensAway(const Gtk::Allocation& at, const graphene_rect_t& area) {
  // The distance past the nearer edge, counted in lengths of the area: with an area from 0 to 600,
  // a child starting at 900 is (900 - 600) / 600 = 0.5 away. The floor of 1.0 keeps an area of no
  // size from dividing by zero.
  const auto gap = [](double from, double to, double start, double length) {
    if (to < start) return (start - to) / std::max(1.0, length);
    if (from > start + length) return (from - start - length) / std::max(1.0, length);
    return 0.0;
  };
  // The farther direction decides, so a child half a screen across but three screens down counts
  // as 3 away.
  return std::max(gap(at.get_x(), at.get_x() + at.get_width(), area.origin.x, area.size.width),
                  gap(at.get_y(), at.get_y() + at.get_height(), area.origin.y, area.size.height));
}

std::optional<graphene_rect_t> shownArea(const Gtk::Widget& widget) {
  GtkWidget* self = const_cast<GtkWidget*>(widget.gobj());
  // With no scrolled window above it, the widget's parent stands in as the area shown.
  GtkWidget* shown = gtk_widget_get_ancestor(self, GTK_TYPE_SCROLLED_WINDOW);
  if (!shown) shown = gtk_widget_get_parent(self);
  double left = 0, top = 0;
  // The shown area's top left corner in the widget's own coordinates: once the page has scrolled
  // 500 pixels past the widget's top, `top` is 500. It fails when the two share no common
  // ancestor.
  if (!shown || !gtk_widget_translate_coordinates(shown, self, 0, 0, &left, &top)) return std::nullopt;
  return GRAPHENE_RECT_INIT(float(left), float(top), float(gtk_widget_get_width(shown)), float(gtk_widget_get_height(shown)));
}

bool withinAScreen(const Gtk::Allocation& at, const graphene_rect_t& shown) { return screensAway(at, shown) <= 1; }

LongTableGrid::LongTableGrid() {
  // GTK wants a widget's children gone when it is disposed, before the
  // wrapper's destructor runs.
  signal_destroy().connect([this] { removeAll(); });
}

// After a destroy signal the list is already empty, and this second call does nothing.
LongTableGrid::~LongTableGrid() { removeAll(); }

// `column` and `row` must not be negative, as they later index the lines' running totals. Spans
// below 1 become 1. The grid grows to hold the place: column 2 spanning 3 makes at least 5
// columns.
void LongTableGrid::attach(Gtk::Widget& child, Place place) {
  place.columns = std::max(1, place.columns);
  place.rows = std::max(1, place.rows);
  children_.push_back({&child, place});
  columns_ = std::max(columns_, place.column + place.columns);
  rows_ = std::max(rows_, place.row + place.rows);
  child.set_parent(*this);
}

void LongTableGrid::removeAll() {
  // The list is emptied before any child is unparented, so whatever that sets off finds a grid
  // without cells and not pointers to children already let go.
  auto children = std::move(children_);
  children_.clear();
  columns_ = rows_ = 0;
  for (const auto& placed : children) placed.child->unparent();
}

bool LongTableGrid::removeSome(gint64 until) {
  while (!children_.empty()) {
    // The clock is read before each child, so one slow child can overrun `until`, and a call made
    // too late lets go of none.
    if (g_get_monotonic_time() >= until) return false;
    Gtk::Widget* child = children_.back().child;
    children_.pop_back();
    child->unparent();
  }
  // The counts stay until the last child is gone, since the places of those left must still fall
  // within the lines.
  columns_ = rows_ = 0;
  return true;
}

bool letGoOfSomeCells(Gtk::Widget& grid, gint64 until) {
  // A long grid keeps its own list of children, which must shrink along with them; unparenting
  // them from here would leave it pointing at widgets let go.
  if (auto* long_ = dynamic_cast<LongTableGrid*>(&grid)) return long_->removeSome(until);
  while (auto* child = grid.get_last_child()) {
    if (g_get_monotonic_time() >= until) return false;
    child->unparent();
  }
  return true;
}

Gtk::Widget* LongTableGrid::childAt(int column, int row) const {
  // Where places overlap, the child attached first is found.
  for (const auto& [child, place] : children_) {
    if (column >= place.column && column < place.column + place.columns && row >= place.row &&
        row < place.row + place.rows) {
      return child;
    }
  }
  return nullptr;
}

std::optional<LongTableGrid::Place> LongTableGrid::placeOf(const Gtk::Widget& child) const {
  for (const auto& placed : children_) {
    if (placed.child == &child) return placed.place;
  }
  return std::nullopt;
}


LongTableGrid::Lines LongTableGrid::columnLines() const {
  std::vector<Piece> pieces;
  pieces.reserve(children_.size());
  for (const auto& [child, place] : children_) {
    // Hidden children ask for no room. The row sizes and the allocation skip them by the same
    // test.
    if (!child->should_layout()) continue;
    Piece piece{place.column, place.columns};
    int ignored = 0, alsoIgnored = 0;
    child->measure(Gtk::Orientation::HORIZONTAL, -1, piece.minimum, piece.natural, ignored, alsoIgnored);
    pieces.push_back(piece);
  }
  // The columns of a hostile file's thousands of cells, each holding a
  // word as wide as a word may be, stay within what the page can scroll
  // through: they share kMaxGridPixels, their text wrapping within.
  return boundedLines(gridLinesOf(columns_, pieces), kMaxGridPixels);
}

LongTableGrid::Lines LongTableGrid::rowLines(const std::vector<int>& widths) const {
  // `before[i]` is where column i starts: widths 100, 50, 70 give 0, 100, 150, 220, so a cell at
  // column 1 spanning 2 is measured for 220 - 100 = 120 pixels. One subtraction serves however
  // wide the span.
  std::vector<std::int64_t> before(widths.size() + 1, 0);
  for (std::size_t i = 0; i < widths.size(); ++i) before[i + 1] = before[i] + widths[i];
  std::vector<Piece> pieces;
  pieces.reserve(children_.size());
  for (const auto& [child, place] : children_) {
    if (!child->should_layout()) continue;
    Piece piece{place.row, place.rows};
    const auto width = int(before[std::size_t(place.column + place.columns)] - before[std::size_t(place.column)]);
    int ignored = 0, alsoIgnored = 0;
    child->measure(Gtk::Orientation::VERTICAL, width, piece.minimum, piece.natural, ignored, alsoIgnored);
    pieces.push_back(piece);
  }
  return gridLinesOf(rows_, pieces);
}

Gtk::SizeRequestMode LongTableGrid::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH; }

void LongTableGrid::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                  int& minimumBaseline, int& naturalBaseline) const {
  minimumBaseline = naturalBaseline = -1;
  const Lines columns = columnLines();
  const auto sum = [](const std::vector<int>& sizes) {
    std::int64_t total = 0;
    for (const int size : sizes) total += size;
    // Summed in 64 bits and capped, since rows have no bound like the columns' and could pass what
    // an int holds.
    return int(std::min<std::int64_t>(total, std::numeric_limits<int>::max() / 4));
  };
  if (orientation == Gtk::Orientation::HORIZONTAL) {
    minimum = sum(columns.minimum);
    natural = sum(columns.natural);
    return;
  }
  // A negative `forSize` means no width was given, and the natural widths serve. The steps are
  // those of the allocation, so the height asked for a width fits the rows laid out at it.
  const Lines rows = rowLines(sharedRoom(columns, forSize < 0 ? sum(columns.natural) : forSize));
  minimum = sum(rows.minimum);
  natural = sum(rows.natural);
}

void LongTableGrid::size_allocate_vfunc(int width, int height, int) {
  // Widths come first, because the rows' heights depend on how the text wraps in them.
  const std::vector<int> widths = sharedRoom(columnLines(), width);
  const std::vector<int> heights = sharedRoom(rowLines(widths), height);
  // Where each line starts, kept within what GTK's coordinates hold
  // however large a hostile file makes its cells.
  const auto starts = [](const std::vector<int>& sizes) {
    std::vector<int> at(sizes.size() + 1, 0);
    std::int64_t total = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      total = std::min<std::int64_t>(total + sizes[i], std::numeric_limits<int>::max() / 4);
      at[i + 1] = int(total);
    }
    return at;
  };
  const std::vector<int> x = starts(widths), y = starts(heights);
  const bool mirrored = get_direction() == Gtk::TextDirection::RTL;
  for (const auto& [child, place] : children_) {
    if (!child->should_layout()) continue;
    const int left = x[std::size_t(place.column)], across = x[std::size_t(place.column + place.columns)] - left;
    const int top = y[std::size_t(place.row)], down = y[std::size_t(place.row + place.rows)] - top;
    // Places stay in reading order and only the drawing is mirrored: in a width of 300, a cell at
    // 0 that is 100 across goes to 200.
    child->size_allocate(Gtk::Allocation(mirrored ? width - left - across : left, top, across, down), -1);
  }
}

void LongTableGrid::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const auto shown = shownArea(*this);
  for (const auto& placed : children_) {
    // When the shown area can't be told, every child is drawn.
    if (!shown || withinAScreen(placed.child->get_allocation(), *shown)) snapshot_child(*placed.child, snapshot);
  }
}

}  // namespace orvik::richtext
