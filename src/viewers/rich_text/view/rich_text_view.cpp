// RichTextView itself: making and ending it, the handlers of its page's and
// cells' views, its scale, the page's width and its widest table, its
// pictures. May include: every header of the view.
#include "viewers/rich_text/view/rich_text_view.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/file_security.h"
#include "viewers/rich_text/view/page_sink.h"
#include "viewers/rich_text/view/scaled_picture.h"
#include "viewers/rich_text/view/table_cell_widgets.h"
#include "viewers/rich_text/view/table_grids.h"

namespace orvik::richtext {

RichTextView::RichTextView(Gtk::TextView& view, LinkOpener openLink, double scale)
    : view_(view), scale_(scale), links_(view, std::move(openLink), [this] { return pageSettling(); }) {
  ensureCellCss();
  // The tags every document has, at the lowest priorities: a run's own
  // colour, size or font made later wins over them.
  looks_.tag("orvik-scale");
  links_.attachClicks(view_);
  hookDocumentView(view_);
  g_signal_connect(view_.gobj(), "copy-clipboard", G_CALLBACK(pageCopyThunk), this);
  if (auto* page = dynamic_cast<DocumentTextView*>(&view_)) {
    page->onWidthChanged = [handle = handle_](DocumentTextView&) {
      if (*handle) (*handle)->pageWidthChanged();
    };
  }
  setScale(scale);
}

RichTextView::~RichTextView() {
  *handle_ = nullptr;
  for (auto* connection : {&fitTurn_, &lookTurn_, &cellTurn_}) connection->disconnect();
  g_signal_handlers_disconnect_by_data(view_.gobj(), this);
  if (auto* page = dynamic_cast<DocumentTextView*>(&view_)) page->onWidthChanged = nullptr;
}

void RichTextView::hookDocumentView(Gtk::TextView& view, BorderedParagraphs cellBorders) {
  if (auto* documentView = dynamic_cast<DocumentTextView*>(&view)) {
    // A cell's borders live in its view's handler: they go when a far table
    // lets its cells go, or with the page's widgets on a new rendering.
    documentView->drawOver = [handle = handle_, cellBorders = std::move(cellBorders)](
                                 DocumentTextView& shown, const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
      if (!*handle) return;
      RichTextView& self = **handle;
      self.overlay_.draw(shown, &shown == &self.view_ ? nullptr : &cellBorders, snapshot);
    };
  }
}

void RichTextView::cellViewMade(DocumentTextView& view) {
  g_signal_connect(view.gobj(), "copy-clipboard", G_CALLBACK(cellCopyThunk), this);
  links_.attachClicks(view);
}

void RichTextView::fitWidestTable() {
  const int widest = std::max(widestTable_ > 0 ? pixels(widestTable_, scale_) : 0, madeWidest_);
  if (widest <= 0) return;
  // Borders of up to a few pixels lie outside the columns' widths.
  const int needed = widest + view_.get_left_margin() + view_.get_right_margin() + 8;
  int width = 0, height = 0;
  view_.get_size_request(width, height);
  if (needed != width) view_.set_size_request(needed, -1);
}

void RichTextView::scheduleFit() {
  if (fitTurn_.connected()) return;
  // A made table is as wide as its columns say or wider, where a word or a
  // number is wider than its column: on a turn of its own, once the cells
  // of the turn are made and sized, the page grows to hold the widest, so
  // that no part of it lies out of reach.
  fitTurn_ = Glib::signal_idle().connect(
      [this] {
        // A centred table, or one at the end edge, wider than the page would
        // start left of it, where no scrolling reaches: it starts at the
        // page's start edge instead, and the page scrolls to its far side.
        GtkTextTag* atStart = looks_.topTag("orvik-table-start");
        const int pageText = pageWidth_ - view_.get_left_margin() - view_.get_right_margin() - 1;
        madeWidest_ = pageTables_.placeWideTables(atStart, pageText);
        fitWidestTable();
        return false;
      },
      Glib::PRIORITY_DEFAULT_IDLE);
}

void RichTextView::pageWidthChanged() {
  const int width = view_.get_width();
  if (width == pageWidth_ || width <= view_.get_left_margin() + view_.get_right_margin()) return;
  pageWidth_ = width;
  looks_.setPageWidth(width);
  cells_.pageWidthChanged(width, pageTables_.allCells());
  scheduleFit();
  pageTables_.pageWidthChanged();
  pageTables_.scheduleViewCheck();
}

void RichTextView::setScale(double scale) {
  scale_ = scale;
  looks_.setScale(scale);
  lookTurn_.disconnect();
  if (!scaleSomeLooks()) lookTurn_ = Glib::signal_idle().connect([this] { return !scaleSomeLooks(); });
  for (const auto& picture : pictures()) setPictureScale(picture, scale);
  cellTurn_.disconnect();
  if (!sizeSomeCells()) cellTurn_ = Glib::signal_idle().connect([this] { return !sizeSomeCells(); });
  // Every waiting table at once about as tall as at the new scale; the
  // lines near the view are laid out now, the others as GTK gets to them.
  pageTables_.scaleChanged();
  fitWidestTable();
  scheduleFit();
  pageTables_.scheduleViewCheck();
}

bool RichTextView::scaleSomeLooks() { return looks_.scaleSomeLooks(view_.get_buffer()->get_line_count()); }

bool RichTextView::pageSettling() const {
  return pageTables_.building() || lookTurn_.connected() || cellTurn_.connected() || fitTurn_.connected();
}

bool RichTextView::sizeSomeCells() {
  if (!cells_.sizeSome(pageTables_.allCells())) return false;
  scheduleFit();
  return true;
}

void RichTextView::fixedWidthTable(double points) {
  if (points <= widestTable_) return;
  widestTable_ = points;
  fitWidestTable();
}

const DecodedPictures::Entry* RichTextView::decodedFor(const Picture& picture) const {
  if (!decoded_) return nullptr;
  const auto found = decoded_->pictures.find(&picture);
  return found != decoded_->pictures.end() && found->second.texture ? &found->second : nullptr;
}

std::vector<Glib::RefPtr<Gdk::Paintable>> RichTextView::pictures() const {
  auto all = pictures_;
  for (const auto& table : pageTables_.tables()) {
    all.insert(all.end(), table->pictures.begin(), table->pictures.end());
    for (const auto& cell : table->madeCells) all.insert(all.end(), cell.pictures.begin(), cell.pictures.end());
  }
  return all;
}

}  // namespace orvik::richtext
