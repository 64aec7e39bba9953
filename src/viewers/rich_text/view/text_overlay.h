// What is drawn over the text of the page and of its cells (TextOverlay),
// for the lines in view at each frame: letters outlined, embossed or
// engraved, two lines in one and a downwards cell's upright letters drawn
// again, tab leaders, the second line of a double strike, words-only
// underlines, emphasis marks, ruby readings, paragraph borders, and the
// document's page borders round the page's text. The tags it draws
// for are looked up through the looks (view_tags.h), made or not; the
// bordered paragraphs are noted as they go in (noteBorders), the page's
// here, a cell's with its view.
//
//   TextOverlay overlay(looks);
//   TextOverlay::noteBorders(overlay.pageBordered(), from, to, style);
//   overlay.draw(view, nullptr, snapshot);  // the page's, in its drawOver
//
// May include: GTK, the model, view_tags.h, and the view's drawing headers
// (borders_and_leaders.h, text_line_look.h, emphasis_marks.h,
// ruby.h, text_effects.h, two_lines_in_one.h, upright_letters.h,
// view_values.h). Never
// rich_text_view.h or page_sink.h.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include <utility>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

class PageLooks;

// A paragraph with borders, as noted in its view's list.
struct BorderedParagraph {
  int from = 0, to = 0;  // its view's offsets of its first character and past its last
  ParagraphBorders borders;
  double leftIndent = 0, rightIndent = 0;  // points, on the page's left and right
  bool joinsPrevious = false, joinsNext = false;  // shares a box with its neighbour
};
using BorderedParagraphs = std::vector<BorderedParagraph>;

class TextOverlay {
 public:
  // `looks` outlives it; its scale is the one drawn at.
  explicit TextOverlay(const PageLooks& looks);
  TextOverlay(const TextOverlay&) = delete;
  TextOverlay& operator=(const TextOverlay&) = delete;

  // The document's page borders, drawn round the page's text.
  void setPageBorders(const PageBorders& borders) { pageBorders_ = borders; }
  // The page's bordered paragraphs, in its order.
  BorderedParagraphs& pageBordered() { return pageBordered_; }

  // Draws over the text of `view` in view: a cell's, whose bordered
  // paragraphs are `cellBordered`, or the page's (`cellBordered` none),
  // its page borders too.
  void draw(Gtk::TextView& view, const BorderedParagraphs* cellBordered,
            const Glib::RefPtr<Gtk::Snapshot>& snapshot) const;

  // Paragraph borders of the page or of a cell: noted in `bordered` (that
  // view's, in its buffer's offsets) as their paragraphs go in, drawn over
  // the text for the paragraphs in view.
  static void noteBorders(BorderedParagraphs& bordered, int from, int to, const ParagraphStyle& style);
  // `style` with its rules' widths and spaces added to its spacing.
  static ParagraphStyle withBorderRoom(const BorderedParagraphs& bordered, const ParagraphStyle& style, int from);

 private:
  // The paragraph from `from` to `to` as it would be noted in `bordered`:
  // whether it shares the box of the one noted last.
  static BorderedParagraph borderedAt(const BorderedParagraphs& bordered, int from, int to,
                                      const ParagraphStyle& style);
  // The text of the lines in view: from the first one's start to the last
  // one's end.
  static std::pair<Gtk::TextIter, Gtk::TextIter> visibleLines(Gtk::TextView& view);
  void drawLeaders(Gtk::TextView& view, const Glib::RefPtr<Gtk::Snapshot>& snapshot) const;
  // The second line of each double strike in view; Pango draws the first.
  void drawDoubleStrikes(Gtk::TextView& view, const Glib::RefPtr<Gtk::Snapshot>& snapshot) const;
  // The line under each word in view of the runs underlined words only.
  void drawWordUnderlines(Gtk::TextView& view, const Glib::RefPtr<Gtk::Snapshot>& snapshot) const;
  // The emphasis marks of each kind over their letters in view.
  void drawMarks(Gtk::TextView& view, const Glib::RefPtr<Gtk::Snapshot>& snapshot) const;
  void drawBorders(Gtk::TextView& view, const BorderedParagraphs& bordered,
                   const Glib::RefPtr<Gtk::Snapshot>& snapshot) const;
  // The document's page borders, as a frame round the page's text at
  // their spaces from it, within the view's margins (which start() makes
  // room for at the scale it opens at).
  void drawPageBorders(Gtk::TextView& view, const Glib::RefPtr<Gtk::Snapshot>& snapshot) const;

  const PageLooks& looks_;
  PageBorders pageBorders_;
  BorderedParagraphs pageBordered_;
};

}  // namespace orvik::richtext
