// TextOverlay: drawing over the text in its order, the emphasis marks, and
// the lines in view. Its leaders and borders are drawn in
// borders_and_leaders.cpp, double strikes in double_strikes.cpp, words-only
// underlines in word_underlines.cpp. May include: text_overlay.h and the
// view's headers below it.
#include "viewers/rich_text/view/text_overlay.h"

#include "viewers/rich_text/view/emphasis_marks.h"
#include "viewers/rich_text/view/ruby.h"
#include "viewers/rich_text/view/text_effects.h"
#include "viewers/rich_text/view/two_lines_in_one.h"
#include "viewers/rich_text/view/upright_letters.h"
#include "viewers/rich_text/view/view_tags.h"

namespace orvik::richtext {

TextOverlay::TextOverlay(const PageLooks& looks) : looks_(looks) {}

void TextOverlay::draw(Gtk::TextView& view, const BorderedParagraphs* cellBordered,
                       const Glib::RefPtr<Gtk::Snapshot>& snapshot) const {
  // The letters drawn again first: the lines below go over them.
  drawTextEffects(view, snapshot);
  drawTwoLinesInOne(view, snapshot);
  drawUprightLetters(view, snapshot);
  drawLeaders(view, snapshot);
  drawDoubleStrikes(view, snapshot);
  drawWordUnderlines(view, snapshot);
  drawMarks(view, snapshot);
  drawRubies(view, snapshot);
  drawBorders(view, cellBordered ? *cellBordered : pageBordered_, snapshot);
  if (!cellBordered) drawPageBorders(view, snapshot);
}

void TextOverlay::drawMarks(Gtk::TextView& view, const Glib::RefPtr<Gtk::Snapshot>& snapshot) const {
  for (const EmphasisMark mark : {EmphasisMark::dot, EmphasisMark::comma, EmphasisMark::circle, EmphasisMark::underDot}) {
    if (GtkTextTag* made = looks_.madeTag(emphasisTagName(mark))) drawEmphasisMarks(view, made, mark, snapshot);
  }
}

std::pair<Gtk::TextIter, Gtk::TextIter> TextOverlay::visibleLines(Gtk::TextView& view) {
  Gdk::Rectangle visible;
  view.get_visible_rect(visible);
  Gtk::TextIter from, to;
  int top = 0;
  view.get_line_at_y(from, visible.get_y(), top);
  view.get_line_at_y(to, visible.get_y() + visible.get_height(), top);
  to.forward_to_line_end();
  return {from, to};
}

}  // namespace orvik::richtext
