// The places inside the document links go to: noted as their paragraphs go
// in, scrolled to and kept in view. May include: the view's headers.
#include "viewers/rich_text/view/rich_text_view.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "viewers/rich_text/view/page_tables.h"

namespace orvik::richtext {

void RichTextView::noteBookmarks(const Block& block, int offset, int depth) {
  if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
    for (const auto& name : paragraph->bookmarks) bookmarks_.emplace(name, offset);
  } else if (const auto* table = std::get_if<Table>(&block.content); table && depth < kMaxBookmarkNesting) {
    for (const auto& row : table->rows) {
      for (const auto& cell : row.cells) {
        for (const auto& inner : cell.blocks) noteBookmarks(inner, offset, depth + 1);
      }
    }
  }
}

bool RichTextView::scrollToBookmark(const std::string& name) {
  const auto found = bookmarks_.find(name);
  if (found == bookmarks_.end()) return false;
  auto buffer = view_.get_buffer();
  const Gtk::TextIter at = buffer->get_iter_at_offset(found->second);
  if (!bookmarkMark_) {
    bookmarkMark_ = buffer->create_mark(at, true);
  } else {
    buffer->move_mark(bookmarkMark_, at);
  }
  // Its paragraph at the top of the view, as far as the page scrolls; then
  // a few pixels lower, whole, once the lines and tables around it are laid
  // out where they really are.
  gtk_text_view_scroll_to_mark(view_.gobj(), bookmarkMark_->gobj(), 0, TRUE, 0, 0);
  bookmarkTurns_ = bookmarkSteady_ = 0;
  bookmarkY_ = -1;
  bookmarkValue_ = -1;
  if (!bookmarkTurn_.connected()) {
    bookmarkTurn_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &RichTextView::keepBookmarkInView), Glib::PRIORITY_LOW);
  }
  return true;
}

RichTextView::ViewTop RichTextView::viewTop() {
  Gdk::Rectangle visible;
  view_.get_visible_rect(visible);
  Gtk::TextIter line;
  int lineTop = 0;
  view_.get_line_at_y(line, visible.get_y(), lineTop);
  return {line.get_line(), visible.get_y() - lineTop};
}

bool RichTextView::keepBookmarkInView() {
  // Pixels between the view's top edge and the bookmarked line.
  constexpr int kMargin = 12;
  // Turns it follows the line at most, and turns it must stay put for.
  constexpr int kMostTurns = 600, kSteadyTurns = 3;
  auto adjustment = view_.get_vadjustment();
  if (!adjustment || !bookmarkMark_) return false;
  int y = 0, height = 0;
  view_.get_line_yrange(view_.get_buffer()->get_iter_at_mark(bookmarkMark_), y, height);
  const double wanted = std::clamp(double(y - kMargin), adjustment->get_lower(),
                                   std::max(adjustment->get_lower(), adjustment->get_upper() - adjustment->get_page_size()));
  // The reader scrolled since: the view is theirs again. Two moves are
  // not theirs: lines above the view laid out at another height (the view
  // keeps the line at its top edge where it was, at a new value), and a
  // page grown shorter under the view (a table's stand-in above it taller
  // than the table made), which holds it at its new end.
  const double end = std::max(adjustment->get_lower(), adjustment->get_upper() - adjustment->get_page_size());
  const bool heldAtEnd = bookmarkValue_ > end && std::abs(adjustment->get_value() - end) < 1;
  const ViewTop top = viewTop();
  const bool sameTop = top.line == bookmarkTop_.line && std::abs(top.into - bookmarkTop_.into) < 1;
  if (bookmarkValue_ >= 0 && std::abs(adjustment->get_value() - bookmarkValue_) >= 1 && !heldAtEnd && !sameTop) {
    return false;
  }
  if (std::abs(adjustment->get_value() - wanted) >= 1) adjustment->set_value(wanted);
  bookmarkValue_ = adjustment->get_value();
  bookmarkTop_ = viewTop();
  // Steady once no table near it is still being made and it stopped moving.
  bookmarkSteady_ = y == bookmarkY_ && !pageTables_.building() ? bookmarkSteady_ + 1 : 0;
  bookmarkY_ = y;
  return ++bookmarkTurns_ < kMostTurns && bookmarkSteady_ < kSteadyTurns;
}

}  // namespace orvik::richtext
