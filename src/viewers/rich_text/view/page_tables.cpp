// The page's tables, their cells made only near the view: GTK lays out a
// text view's anchored widgets with the text around them, so thousands of
// cells made at once hold the window for the whole of a long document.
// A table that waits is no widget at all: GTK measures and allocates every
// anchored widget of the page again once the page's look changes (a step of
// scale), which for thousands of waiting grids held the window for seconds.
// Its anchor stands alone on its line, which GTK draws as an empty blank,
// and the space below that line makes it about as tall as the table
// (standInTag); its grid goes to the anchor when its cells are made.
// Here PageTables, what it estimates a waiting table's height from, and
// makeTableRows, which makes a table's rows into its grid.
// May include: page_tables.h, table_grids.h, table_cell_widgets.h,
// document_pictures.h, view_values.h; never the view's class
// (rich_text_view.h).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "viewers/rich_text/view/document_pictures.h"
#include "viewers/rich_text/view/page_tables.h"
#include "viewers/rich_text/view/table_cell_widgets.h"
#include "viewers/rich_text/view/table_grids.h"
#include "viewers/rich_text/view/view_values.h"

namespace orvik::richtext {
namespace {

// Runs' worth of rows made a turn, as the viewer appends text a slice at a
// time: a few dozen cells, which the turn's frame lays out.
constexpr std::size_t kRunsPerTurn = 100;
// Waiting tables given their height at a new scale a turn: each is a line
// GTK lays out again.
constexpr std::size_t kPlaceholdersPerTurn = 24;
// And at most about this many of their cells a turn, each of which the
// height's estimate goes through: a table of a thousand columns under
// thousands of rows is a turn's worth alone.
constexpr std::size_t kPlaceholderCellsPerTurn = 4000;
// How tall GTK lays out an anchor with no widget, in pixels.
constexpr int kBareAnchorHeight = 20;

std::size_t cellsEstimatedCount = 0;

double finite(double points, double bound) { return std::isfinite(points) ? std::clamp(points, 0.0, bound) : 0; }

// About the height in pixels `blocks` take in a cell `width` pixels wide:
// enough to keep the page's length and its scroll bar near what they are
// once the cells are made. Lines of text, pictures and tables within.
double blocksHeight(const std::vector<Block>& blocks, double width, double scale, int depth);

// About the height in pixels of `cell`, its text `width` pixels wide: a
// big one's box is no taller than kBigCellPoints.
double cellHeight(const TableCell& cell, double width, double scale, int depth) {
  // A cell's margins, 3 pixels above and below its text.
  const double text = blocksHeight(cell.blocks, width, scale, depth);
  return 6 + (scrollsInItsBox(cell) ? std::min(text, kBigCellPoints * kPixelsPerPoint * scale) : text);
}

double tableHeight(const Table& table, const std::vector<double>& columns, double scale, int depth) {
  double height = depth > 0 ? 0 : 8;  // a page table's grid's margins
  for (const auto& row : table.rows) {
    double tallest = 0;
    std::size_t column = 0;
    for (const auto& cell : row.cells) {
      const std::size_t span = std::size_t(std::clamp(cell.columnSpan, 1, 64));
      double width = 0;
      for (std::size_t i = column; i < column + span; ++i) width += i < columns.size() ? columns[i] : 60 * scale;
      column += span;
      tallest = std::max(tallest, cellHeight(cell, width - 10, scale, depth + 1));
    }
    height += tallest;
  }
  return height;
}

double blocksHeight(const std::vector<Block>& blocks, double width, double scale, int depth) {
  width = std::max(width, 20.0);
  double height = 0;
  for (const auto& block : blocks) {
    if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
      double points = 0, pictures = 0;
      std::size_t characters = 0;
      for (const auto& item : paragraph->content) {
        if (const auto* run = std::get_if<Run>(&item)) {
          points = std::max(points, finite(run->style.points, 400));
          characters += run->text.size();
        } else if (const auto* picture = std::get_if<Picture>(&item)) {
          pictures += finite(picture->heightPoints, kMaxPictureWidthPoints) * kPixelsPerPoint * scale;
        } else {
          characters += 10;
        }
      }
      if (points <= 0) points = 11;
      const double line = points * 1.17 * kPixelsPerPoint * scale;
      // Letters about half as wide as they are high.
      const double lines = std::max(1.0, std::ceil(double(characters) * points * 0.5 * kPixelsPerPoint * scale / width));
      height += std::max(lines * line, pictures) +
                (finite(paragraph->style.spaceBefore, 200) + finite(paragraph->style.spaceAfter, 200)) *
                    kPixelsPerPoint * scale;
    } else if (const auto* table = std::get_if<Table>(&block.content); table && depth < kMaxTableNesting) {
      std::size_t columns = 1;
      for (const auto& row : table->rows) columns = std::max(columns, row.cells.size());
      height += tableHeight(*table, std::vector<double>(columns, width / double(columns)), scale, depth);
    } else {
      height += 16 * scale;
    }
  }
  return height;
}


// The height in points of `count` rows from `first`, when each of them is
// of an exact height; else 0.
double exactRowsHeight(const std::vector<TableRow>& rows, std::size_t first, std::size_t count) {
  double points = 0;
  for (std::size_t i = first; i < first + count; ++i) {
    if (i >= rows.size() || !rows[i].exactHeight || rows[i].height <= 0) return 0;
    points += rows[i].height;
  }
  return points;
}

// A long table's cell has its text within this many screens of the view,
// and lets it go past the other.
constexpr double kFillScreens = 1, kHollowScreens = 2;

// Lets go of `grids`, a frame's share of their cells a turn, at a priority
// below the program's own work.
void retireGrids(std::vector<std::unique_ptr<Gtk::Widget>> grids) {
  if (grids.empty()) return;
  auto retiring = std::make_shared<std::vector<std::unique_ptr<Gtk::Widget>>>(std::move(grids));
  Glib::signal_idle().connect(
      [retiring] {
        const gint64 ends = g_get_monotonic_time() + kTurnMicroseconds;
        while (!retiring->empty()) {
          if (!letGoOfSomeCells(*retiring->back(), ends)) return true;
          retiring->pop_back();
        }
        return false;
      },
      Glib::PRIORITY_LOW);
}


}  // namespace


bool scrollsInItsBox(const TableCell& cell) {
  std::size_t bytes = 0;
  for (const auto& block : cell.blocks) {
    if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
      for (const auto& item : paragraph->content) {
        if (const auto* run = std::get_if<Run>(&item)) bytes += run->text.size();
      }
    }
  }
  return bytes > kCellCharacters;
}

bool onlyText(const TableCell& cell) {
  for (const auto& block : cell.blocks) {
    const auto* paragraph = std::get_if<Paragraph>(&block.content);
    if (!paragraph) return false;
    for (const auto& item : paragraph->content) {
      if (std::holds_alternative<Picture>(item)) return false;
    }
  }
  return true;
}

std::pair<int, int> estimatedCellSize(const TableCell& cell, int columnPixels, int marginPixels, int wordLimit,
                                      double scale) {
  // Its longest word, letters about half as wide as they are high.
  double widest = 0;
  for (const auto& block : cell.blocks) {
    const auto* paragraph = std::get_if<Paragraph>(&block.content);
    if (!paragraph) continue;
    for (const auto& item : paragraph->content) {
      const auto* run = std::get_if<Run>(&item);
      if (!run) continue;
      const double points = run->style.points > 0 ? finite(run->style.points, 400) : 11;
      std::size_t word = 0, longest = 0;
      for (const char c : run->text) {
        if (c == ' ' || c == '\t' || c == '\n') {
          word = 0;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {  // a character's first byte
          longest = std::max(longest, ++word);
        }
      }
      const double pixels = double(longest) * points * 0.55 * kPixelsPerPoint * scale;
      if (pixels <= wordLimit) widest = std::max(widest, pixels);
    }
  }
  const double width = std::max(double(columnPixels), widest + marginPixels + 1);
  const double height = cellHeight(cell, width - marginPixels, scale, 1);
  return {int(std::lround(width)), int(std::min(height, double(std::numeric_limits<int>::max() / 4)))};
}


std::size_t cellsOf(const Table& table, int depth) {
  std::size_t cells = 0;
  for (const auto& row : table.rows) {
    for (const auto& cell : row.cells) {
      ++cells;
      if (depth + 1 >= kMaxTableNesting) continue;
      for (const auto& block : cell.blocks) {
        if (const auto* inner = std::get_if<Table>(&block.content)) cells += cellsOf(*inner, depth + 1);
      }
    }
  }
  return cells;
}

PageTables::PageTables(TableHost& host, CellMaker& cells) : host_(host), cells_(cells), view_(host.pageView()) {
  watchScrolling();
}

PageTables::~PageTables() {
  for (auto* connection : {&viewCheck_, &placeCheck_, &buildTurn_, &resizeTurn_, &fillTurn_, &hollowTurn_, &scrolled_,
                           &scrolledAcross_, &resized_, &adjustmentSwapped_, &adjustmentAcrossSwapped_}) {
    connection->disconnect();
  }
  // The tables' grids are theirs, not the view's: out of it before they go,
  // their cells a few a turn after.
  std::vector<std::unique_ptr<Gtk::Widget>> grids;
  for (const auto& table : tables_) {
    if (table->grid->get_parent()) view_.remove(*table->grid);
    grids.push_back(std::move(table->grid));
  }
  retireGrids(std::move(grids));
}

std::size_t makeTableRows(CellMaker& cells, TableJob& job, std::size_t budget, const CellTarget& into,
                          gint64 ends) {
  std::size_t spent = 0;
  // A cell of many words costs more than its runs say (its text is measured
  // as it is made): the clock bounds a turn as well as the count.
  const auto more = [&] {
    return spent == 0 || (spent < budget && (ends == 0 || g_get_monotonic_time() < ends));
  };
  const auto& rows = job.table->rows;
  while (job.at.row < rows.size() && more()) {
    const TableRow& row = rows[job.at.row];
    // A row of many cells (a thousand thin columns) is made over turns too,
    // each going on from the cell where the last stopped.
    for (; job.cell < row.cells.size() && more(); ++job.cell) {
      const TableCell& cell = row.cells[job.cell];
      const CellPlace place = placeCell(job.at, cell, rows.size(), job.table->rightToLeft);
      if (job.widths.size() < std::size_t(job.at.columns)) {
        job.widths.resize(std::size_t(job.at.columns), job.widths.empty() ? 100 : job.widths.back());
      }
      double width = 0;
      for (int i = place.column; i < place.column + place.columns; ++i) width += job.widths[std::size_t(i)];
      std::size_t cost = 1;
      Gtk::Widget* widget = cells.makeCell(cell, width, width * job.share, job.depth, cost, into);
      // A cell of one row is as tall as the file's row height asks; one
      // spanning rows each of an exact height is as tall as they are
      // together, its text cut there as the rows' is. Any other leaves it to
      // the rows' other cells.
      if (auto* box = dynamic_cast<CellBox*>(widget)) {
        if (place.rows == 1 && row.height > 0) {
          box->setRowHeight(row.height, row.exactHeight);
          box->setScale(cells.scale());
        } else if (const double exact = exactRowsHeight(rows, std::size_t(place.row), std::size_t(place.rows)); exact > 0) {
          box->setRowHeight(exact, true);
          box->setScale(cells.scale());
        }
      }
      spent += cost;
      if (auto* long_ = dynamic_cast<LongTableGrid*>(job.grid)) {
        long_->attach(*widget, {place.left, place.row, place.columns, place.rows});
      } else {
        static_cast<Gtk::Grid*>(job.grid)->attach(*widget, place.left, place.row, place.columns, place.rows);
      }
    }
    if (job.cell < row.cells.size()) break;
    job.cell = 0;
    nextRow(job.at);
  }
  return spent;
}

void PageTables::add(Glib::RefPtr<Gtk::TextChildAnchor> anchor, std::unique_ptr<TableJob> job,
                     GtkTextTag* placement) {
  auto made = std::make_unique<PageTable>();
  PageTable& table = *made;
  table.anchor = std::move(anchor);
  table.grid.reset(job->grid);
  table.placement = placement;
  table.start = *job;
  table.job = *job;
  table.cells = cellsOf(*job->table, 0);
  table.hollows = isLongTable(table.cells);
  tables_.push_back(std::move(made));
  // The document's first tables are made as it goes in, as its first
  // screen shows them; the first one past the opening's cells ends that.
  if (openingCells_ + table.cells <= kCellsAtOpening) {
    openingCells_ += table.cells;
    startBuilding(table);
    building_.push_back(&table);
    scheduleBuilding();
    return;
  }
  openingCells_ = kCellsAtOpening + 1;
  sizePlaceholder(table);
  scheduleViewCheck();
}

void PageTables::tagAnchor(const PageTable& table, GtkTextTag* tag, bool apply) {
  if (!tag) return;
  auto buffer = view_.get_buffer();
  GtkTextIter from, to;
  gtk_text_buffer_get_iter_at_child_anchor(buffer->gobj(), &from, table.anchor->gobj());
  to = from;
  gtk_text_iter_forward_char(&to);
  if (apply) {
    gtk_text_buffer_apply_tag(buffer->gobj(), tag, &from, &to);
  } else {
    gtk_text_buffer_remove_tag(buffer->gobj(), tag, &from, &to);
  }
}

GtkTextTag* PageTables::standInTag(int height) {
  // Keyed by the height at scale 1, so that a step of scale is a change of
  // these few tags' spacing, not of every waiting line's tags. Tall ones
  // share a tag with those within a percent or so of them.
  int key = std::max(0, int(std::lround(height / host_.scale())));
  if (key > 256) {
    const int step = key / 128;
    key = (key + step / 2) / step * step;
  }
  if (auto found = standIns_.find(key); found != standIns_.end()) return found->second;
  GtkTextTag* made = gtk_text_tag_new(("orvik-table-wait-" + std::to_string(key)).c_str());
  gtk_text_tag_table_add(view_.get_buffer()->get_tag_table()->gobj(), made);
  g_object_unref(made);  // the table holds it
  g_object_set(made, "pixels-below-lines", standInPixels(key), nullptr);
  standIns_.emplace(key, made);
  return made;
}

int PageTables::standInPixels(int key) const {
  return std::max(0, int(std::lround(key * host_.scale())) - kBareAnchorHeight);
}

void PageTables::setStandIn(PageTable& table, GtkTextTag* standIn) {
  if (table.standIn == standIn) return;
  tagAnchor(table, table.standIn, false);
  tagAnchor(table, standIn, true);
  table.standIn = standIn;
}

void PageTables::showTable(PageTable& table) {
  if (table.shown) return;
  setStandIn(table, nullptr);
  tagAnchor(table, table.placement, true);
  // As tall as it will be until its cells are in.
  if (table.height > 0) table.grid->set_size_request(table.width, table.height);
  view_.add_child_at_anchor(*table.grid, table.anchor);
  table.shown = true;
}

void PageTables::hideTable(PageTable& table) {
  if (!table.shown) return;
  view_.remove(*table.grid);
  table.shown = false;
  tagAnchor(table, table.placement, false);
}

void PageTables::sizePlaceholder(PageTable& table) {
  const TableJob& job = table.start;
  std::vector<double> columns;
  double width = 0;
  for (const double points : job.widths) {
    columns.push_back(cells_.cellPixels(points, points * job.share));
    width += columns.back();
  }
  int height = 0;
  if (table.heldHeight > 0 && table.heldScale == host_.scale() && table.heldPageWidth == host_.pageWidth()) {
    height = table.heldHeight;
  } else {
    height = int(std::min(tableHeight(*job.table, columns, host_.scale(), 0), double(std::numeric_limits<int>::max() / 2)));
    cellsEstimatedCount += table.cells;
  }
  table.width = int(width);
  table.height = height;
  if (table.shown) {
    if (table.state != PageTable::State::built) table.grid->set_size_request(table.width, std::max(1, height));
    return;
  }
  setStandIn(table, standInTag(height + table.grid->get_margin_top() + table.grid->get_margin_bottom()));
}

std::pair<int, int> PageTables::tableLine(const PageTable& table) const {
  int y = 0, height = 0;
  view_.get_line_yrange(view_.get_buffer()->get_iter_at_child_anchor(table.anchor), y, height);
  return {y, height};
}

void PageTables::resizePlaceholdersLazily() {
  staleTables_.clear();
  Gdk::Rectangle visible;
  view_.get_visible_rect(visible);
  // A screen above and below the view, as buildTablesInView reaches.
  const int top = visible.get_y() - visible.get_height();
  const int bottom = visible.get_y() + 2 * visible.get_height();
  const auto lineOf = [this](const PageTable& table) { return tableLine(table); };
  const auto first = std::partition_point(tables_.begin(), tables_.end(), [&](const auto& table) {
    const auto [y, height] = lineOf(*table);
    return y + height < top;
  });
  auto last = first;
  while (last != tables_.end() && lineOf(**last).first <= bottom) ++last;
  for (auto at = first; at != last; ++at) {
    if ((*at)->state != PageTable::State::built) sizePlaceholder(**at);
  }
  // The rest outward from the view, the nearest first.
  auto before = first, after = last;
  while (before != tables_.begin() || after != tables_.end()) {
    if (after != tables_.end()) staleTables_.push_back((after++)->get());
    if (before != tables_.begin()) staleTables_.push_back((--before)->get());
  }
  std::reverse(staleTables_.begin(), staleTables_.end());  // taken from the back
  if (!staleTables_.empty() && !resizeTurn_.connected()) {
    resizeTurn_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &PageTables::resizeSomePlaceholders),
                                              Glib::PRIORITY_DEFAULT_IDLE);
  }
}

bool PageTables::resizeSomePlaceholders() {
  std::size_t cells = 0;
  for (std::size_t done = 0;
       done < kPlaceholdersPerTurn && cells < kPlaceholderCellsPerTurn && !staleTables_.empty();) {
    PageTable& table = *staleTables_.back();
    staleTables_.pop_back();
    if (table.state != PageTable::State::waiting) continue;
    sizePlaceholder(table);
    cells += table.cells;
    ++done;
  }
  return !staleTables_.empty();
}

void PageTables::startBuilding(PageTable& table) {
  releaseCellsFor(table.cells);
  showTable(table);
  table.state = PageTable::State::building;
  liveCells_ += table.cells;
}

std::size_t PageTables::buildRows(PageTable& table, std::size_t budget, gint64 ends) {
  // A long table's cells go in hollow: those near the view get their text
  // once laid out where they lie.
  const std::size_t spent =
      makeTableRows(cells_, table.job, budget, {&table.madeCells, &table.pictures, table.hollows}, ends);
  if (table.hollows) scheduleFilling();
  if (table.job.at.row >= table.job.table->rows.size()) finishBuilding(table);
  return spent;
}

void PageTables::finishBuilding(PageTable& table) {
  table.state = PageTable::State::built;
  // As tall as its cells make it from now on.
  table.grid->set_size_request(-1, -1);
  host_.tableBuilt();
}

void PageTables::releaseTable(PageTable& table) {
  if (table.state == PageTable::State::built) {
    table.heldHeight = table.grid->get_height();
    table.heldScale = host_.scale();
    table.heldPageWidth = host_.pageWidth();
  }
  if (auto* long_ = dynamic_cast<LongTableGrid*>(table.grid.get())) {
    long_->removeAll();
  } else {
    auto* grid = static_cast<Gtk::Grid*>(table.grid.get());
    while (auto* cell = grid->get_first_child()) grid->remove(*cell);
  }
  table.madeCells.clear();
  table.pictures.clear();
  table.job = table.start;
  table.state = PageTable::State::waiting;
  liveCells_ -= std::min(liveCells_, table.cells);
  hideTable(table);
  sizePlaceholder(table);
}

void PageTables::releaseCellsFor(std::size_t wanted) {
  if (liveCells_ + wanted <= kMaxCellWidgets) return;
  Gdk::Rectangle visible;
  view_.get_visible_rect(visible);
  const double middle = visible.get_y() + visible.get_height() / 2.0;
  auto buffer = view_.get_buffer();
  // The made tables farthest from the middle of the view first.
  std::vector<std::pair<double, PageTable*>> made;
  for (const auto& table : tables_) {
    if (table->state != PageTable::State::built) continue;
    int y = 0, height = 0;
    view_.get_line_yrange(buffer->get_iter_at_child_anchor(table->anchor), y, height);
    made.emplace_back(std::abs(y + height / 2.0 - middle), table.get());
  }
  std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // A cell the reader is in, with its selection, stays.
  auto* root = view_.get_root();
  const Gtk::Widget* focus = root ? root->get_focus() : nullptr;
  for (const auto& [distance, table] : made) {
    if (liveCells_ + wanted <= kMaxCellWidgets) break;
    if (focus && focus->is_ancestor(*table->grid)) continue;
    releaseTable(*table);
  }
}

void PageTables::watchScrolling() {
  const auto follow = [this] {
    scrolled_.disconnect();
    scrolledAcross_.disconnect();
    resized_.disconnect();
    if (auto adjustment = view_.get_vadjustment()) {
      scrolled_ = adjustment->signal_value_changed().connect(sigc::mem_fun(*this, &PageTables::onViewMoved));
      if (auto across = view_.get_hadjustment()) {
        scrolledAcross_ =
            across->signal_value_changed().connect(sigc::mem_fun(*this, &PageTables::onViewMoved));
      }
      // The page's length and the view's height change as lines are laid out.
      resized_ = adjustment->signal_changed().connect(sigc::mem_fun(*this, &PageTables::onViewMoved));
    }
  };
  follow();
  adjustmentSwapped_ = view_.property_vadjustment().signal_changed().connect(follow);
  adjustmentAcrossSwapped_ = view_.property_hadjustment().signal_changed().connect(follow);
}

void PageTables::onViewMoved() {
  // A shown table draws the cells near the view only: those the view comes
  // to are drawn now.
  for (const auto& table : tables_) {
    if (table->shown) table->grid->queue_draw();
  }
  scheduleViewCheck();
}

void PageTables::scheduleViewCheck() {
  if (viewCheck_.connected() || tables_.empty()) return;
  // Not within the layout that moved the view: on a turn of its own, after
  // the lines the layout left are laid out.
  viewCheck_ = Glib::signal_idle().connect(
      [this] {
        // A layout changes the adjustment, which brings the view check back,
        // but not every layout: what is left unknown is looked at again.
        constexpr unsigned kPlaceCheckMilliseconds = 20;
        if (buildTablesInView() && !placeCheck_.connected()) {
          placeCheck_ = Glib::signal_timeout().connect([this] { return buildTablesInView(); }, kPlaceCheckMilliseconds);
        }
        return false;
      },
      Glib::PRIORITY_DEFAULT_IDLE);
}

bool PageTables::buildTablesInView() {
  Gdk::Rectangle visible;
  view_.get_visible_rect(visible);
  if (visible.get_height() <= 0) return true;
  // A screen above and below the view, so that scrolling finds them made.
  const int top = visible.get_y() - visible.get_height();
  const int bottom = visible.get_y() + 2 * visible.get_height();
  const auto lineOf = [this](const PageTable& table) { return tableLine(table); };
  // The tables lie down the page in order: the first that reaches the top
  // edge, then on until one starts below the bottom edge.
  auto first = std::partition_point(tables_.begin(), tables_.end(), [&](const auto& table) {
    const auto [y, height] = lineOf(*table);
    return y + height < top;
  });
  bool unplaced = false;
  for (auto at = first; at != tables_.end(); ++at) {
    PageTable& table = **at;
    const auto [y, height] = lineOf(table);
    if (y > bottom) break;
    if (table.state != PageTable::State::waiting) continue;
    // A line not laid out yet has no height: where it lies is not known.
    if (height <= 0) {
      unplaced = true;
      continue;
    }
    startBuilding(table);
    building_.push_back(&table);
  }
  // Tables the view only passed on its way give their place in the queue
  // up to those it stays near.
  std::erase_if(building_, [&](PageTable* table) {
    const auto [y, height] = lineOf(*table);
    if (height <= 0 || (y <= bottom && y + height >= top)) return false;
    releaseTable(*table);
    return true;
  });
  scheduleBuilding();
  hollowFarCells();
  scheduleFilling();
  return unplaced;
}

void PageTables::hollowFarCells() {
  if (!hollowTurn_.connected()) {
    hollowTurn_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &PageTables::hollowSomeCells), Glib::PRIORITY_DEFAULT_IDLE);
  }
}

bool PageTables::hollowSomeCells() {
  // A cell's text view takes a while to let go (GTK walks the shared
  // looks for each): a frame's share a turn, the rest on the next.
  const gint64 ends = g_get_monotonic_time() + kTurnMicroseconds;
  auto* root = view_.get_root();
  const Gtk::Widget* focus = root ? root->get_focus() : nullptr;
  for (const auto& table : tables_) {
    if (!table->shown || !table->hollows) continue;
    const auto area = shownArea(*table->grid);
    if (!area) continue;
    for (auto& cell : table->madeCells) {
      if (cell.hollow) continue;
      const auto at = cell.widget->get_allocation();
      // One not laid out yet lies nowhere yet; the one the reader is in,
      // with its selection, stays.
      if (at.get_width() <= 0 || screensAway(at, *area) <= kHollowScreens) continue;
      if (focus && focus->is_ancestor(*cell.widget)) continue;
      if (g_get_monotonic_time() >= ends) return true;
      cells_.hollowCell(cell);
    }
  }
  return false;
}

void PageTables::scheduleFilling() {
  if (fillTurn_.connected()) return;
  fillTurn_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &PageTables::fillSomeCells), Glib::PRIORITY_DEFAULT_IDLE);
}

bool PageTables::fillSomeCells() {
  std::vector<std::pair<double, SizedCell*>> near;
  for (const auto& table : tables_) {
    if (!table->shown || !table->hollows) continue;
    const auto area = shownArea(*table->grid);
    if (!area) continue;
    const double middleX = area->origin.x + area->size.width / 2.0, middleY = area->origin.y + area->size.height / 2.0;
    for (auto& cell : table->madeCells) {
      if (!cell.hollow) continue;
      const auto at = cell.widget->get_allocation();
      if (at.get_width() <= 0 || screensAway(at, *area) > kFillScreens) continue;
      const double dx = at.get_x() + at.get_width() / 2.0 - middleX, dy = at.get_y() + at.get_height() / 2.0 - middleY;
      near.emplace_back(dx * dx + dy * dy, &cell);
    }
  }
  std::sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // As many as the rows a building turn makes, and no longer than a
  // frame's share: a cell's text view costs more to make than its runs say.
  const gint64 ends = g_get_monotonic_time() + kTurnMicroseconds;
  std::size_t spent = 0, filled = 0;
  for (const auto& [distance, cell] : near) {
    if (spent >= kRunsPerTurn || (filled > 0 && g_get_monotonic_time() >= ends)) break;
    std::size_t cost = 1;
    cells_.fillHollowCell(*cell, cost);
    spent += cost;
    ++filled;
  }
  return filled < near.size();
}

void PageTables::scheduleBuilding() {
  // At the priority the document's text goes in at: cells made on a turn
  // are laid out with it before the next.
  if (!building_.empty() && !buildTurn_.connected()) {
    buildTurn_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &PageTables::buildSome), Glib::PRIORITY_DEFAULT_IDLE);
  }
}

bool PageTables::buildSome() {
  std::size_t spent = 0;
  const gint64 ends = g_get_monotonic_time() + kTurnMicroseconds;
  while (!building_.empty() && spent < kRunsPerTurn && g_get_monotonic_time() < ends) {
    PageTable& table = *building_.front();
    spent += buildRows(table, kRunsPerTurn - spent, ends);
    if (table.state == PageTable::State::built) building_.erase(building_.begin());
  }
  return !building_.empty();
}

void PageTables::scaleChanged() {
  for (const auto& [key, t] : standIns_) g_object_set(t, "pixels-below-lines", standInPixels(key), nullptr);
  resizePlaceholdersLazily();
}

void PageTables::pageWidthChanged() {
  for (const auto& table : tables_) {
    if (table->state != PageTable::State::built && table->start.share > 0) sizePlaceholder(*table);
  }
}

int PageTables::placeWideTables(GtkTextTag* atStart, int pageText) {
  int widest = 0;
  auto buffer = view_.get_buffer();
  for (const auto& table : tables_) {
    const Table& read = *table->start.table;
    const bool placedAtStart = read.alignment == Alignment::left || read.alignment == Alignment::justify;
    const bool built = table->state == PageTable::State::built;
    if (!built && placedAtStart) continue;
    // A waiting table is as wide as its columns say.
    int minimum = 0, natural = 0, baseline = 0, naturalBaseline = 0;
    if (built) {
      table->grid->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, baseline, naturalBaseline);
      widest = std::max(widest, minimum + (placedAtStart ? pixels(std::clamp(sane(read.indent), 0.0, 720.0), host_.scale()) : 0));
    } else {
      minimum = table->width;
    }
    const bool wider = !placedAtStart && pageText > 0 && minimum > pageText;
    if (wider == table->placedAtStart) continue;
    table->placedAtStart = wider;
    Gtk::TextIter from = buffer->get_iter_at_child_anchor(table->anchor), to = from;
    to.forward_chars(2);  // the anchor and the line's end
    if (wider) {
      gtk_text_buffer_apply_tag(buffer->gobj(), atStart, from.gobj(), to.gobj());
    } else {
      gtk_text_buffer_remove_tag(buffer->gobj(), atStart, from.gobj(), to.gobj());
    }
  }
  return widest;
}

std::size_t cellsEstimated() { return cellsEstimatedCount; }

std::vector<Gtk::Widget*> PageTables::grids() const {
  std::vector<Gtk::Widget*> grids;
  for (const auto& table : tables_) grids.push_back(table->grid.get());
  return grids;
}

std::vector<SizedCell*> PageTables::allCells() {
  std::vector<SizedCell*> all;
  const auto add = [&all](const auto& self, std::vector<SizedCell>& cells) -> void {
    for (auto& cell : cells) {
      self(self, cell.inner);
      all.push_back(&cell);
    }
  };
  for (const auto& table : tables_) add(add, table->madeCells);
  return all;
}

Gtk::Widget* tableCellAt(Gtk::Widget& grid, int column, int row) {
  if (auto* long_ = dynamic_cast<LongTableGrid*>(&grid)) return long_->childAt(column, row);
  auto* plain = dynamic_cast<Gtk::Grid*>(&grid);
  return plain ? plain->get_child_at(column, row) : nullptr;
}

std::optional<TableCellPlace> tableCellPlace(Gtk::Widget& grid, Gtk::Widget& cell) {
  if (auto* long_ = dynamic_cast<LongTableGrid*>(&grid)) {
    const auto place = long_->placeOf(cell);
    if (!place) return std::nullopt;
    return TableCellPlace{place->column, place->row, place->columns, place->rows};
  }
  auto* plain = dynamic_cast<Gtk::Grid*>(&grid);
  if (!plain || cell.get_parent() != plain) return std::nullopt;
  TableCellPlace place;
  gtk_grid_query_child(plain->gobj(), cell.gobj(), &place.column, &place.row, &place.columns, &place.rows);
  return place;
}

}  // namespace orvik::richtext
