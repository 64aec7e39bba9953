// TextOverlay, drawing over the text: a words-only underline, under each word of its
// runs and not under the spaces between. The runs carry one tag
// ("orvik-underline-words") of no look of its own, a range a run, and the
// lines are drawn here for the words in view at each frame: as a range of
// Pango's underline a word, a paragraph of a thousand underlined words was
// thousands of tag toggles that GTK walked and Pango laid out again at every
// pass over its lines, at every scroll and step of scale, where this costs
// the words on the screen and nothing for those off it. The lines stand
// where Pango puts its own (text_line_look.h), in the underline's colour.
// May include: text_overlay.h and the view's headers below it.
#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "viewers/rich_text/model/underlined_words.h"
#include "viewers/rich_text/view/text_overlay.h"
#include "viewers/rich_text/view/text_line_look.h"
#include "viewers/rich_text/view/view_tags.h"

namespace orvik::richtext {

namespace {

bool before(const GtkTextIter& a, const GtkTextIter& b) { return gtk_text_iter_compare(&a, &b) < 0; }

// A line from `left` to `right` (the buffer's x) on the display line whose
// place is `line` (gtk_text_view_get_iter_location of any of its
// characters), in the look of `look`.
void drawSpan(Gtk::TextView& view, int left, int right, const GdkRectangle& line, const TextLineLook& look,
              const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  if (right <= left) return;
  const double top = baselineOf(line, look) - look.underlinePosition;
  int x = 0, y = 0;
  view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, left, int(std::lround(top)), x, y);
  const graphene_rect_t drawn =
      GRAPHENE_RECT_INIT(float(x), float(y), float(right - left), float(std::lround(look.underlineThickness)));
  gtk_snapshot_append_color(snapshot->gobj(), &look.underlineInk, &drawn);
}

GdkRectangle locationOf(Gtk::TextView& view, const GtkTextIter& at) {
  GdkRectangle place;
  gtk_text_view_get_iter_location(view.gobj(), &at, &place);
  return place;
}

// The line under the characters from `first` to `last` (its last
// character), within one display line, in the look of `look`.
void drawUnder(Gtk::TextView& view, const GtkTextIter& first, const GtkTextIter& last, const TextLineLook& look,
               const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const GdkRectangle start = locationOf(view, first), end = locationOf(view, last);
  drawSpan(view, std::min(start.x, end.x), std::max(start.x + start.width, end.x + end.width), start, look, snapshot);
}

// The end of the display line `first` lies on, found once a line: each
// search lays out the line's start again, and the words of a line share it.
struct DisplayLineEnd {
  GtkTextIter end{};
  bool found = false, known = false;

  bool of(Gtk::TextView& view, const GtkTextIter& first) {
    if (!known || !before(first, end)) {
      end = first;
      found = gtk_text_view_forward_display_line_end(view.gobj(), &end);
      known = true;
    }
    return found;
  }
};

// The place of the character after the last word drawn, when it stood
// after that word on its display line: the left edge of that character is
// the word's right edge, and its right edge the next word's left one where
// a single space lies between. Each place asked of GTK lays out the
// paragraph's lines up to it again (pango_layout_index_to_pos), so a
// word's edges are asked once each, shared with its neighbours, not twice a
// word.
struct SharedEdge {
  int offset = -1;  // of the character; -1: none
  GdkRectangle place{};
};

// A word from `first` to `last` (its last character), `next` the character
// after it: one line, or where a long word is broken across display lines,
// one a display line.
void drawWord(Gtk::TextView& view, GtkTextIter first, const GtkTextIter& last, const GtkTextIter& next,
              const TextLineLook& look, const Glib::RefPtr<Gtk::Snapshot>& snapshot, DisplayLineEnd& line,
              SharedEdge& edge) {
  const int firstOffset = gtk_text_iter_get_offset(&first);
  line.of(view, first);  // the buffer's end past the last display line
  if (!before(line.end, last)) {
    // On one display line, in the order of reading left to right: the word
    // lies between the right edge of the character before it (when that is
    // the one noted) and the left edge of the one after it.
    const bool shared = edge.offset == firstOffset - 1;
    const GdkRectangle start = shared ? edge.place : locationOf(view, first);
    const int left = shared ? edge.place.x + edge.place.width : start.x;
    const GdkRectangle after = locationOf(view, next);
    edge = {gtk_text_iter_get_offset(&next), after};
    if (after.y == start.y && after.x > left) {
      drawSpan(view, left, after.x, start, look, snapshot);
      return;
    }
    edge.offset = -1;  // right to left, or wrapped: its edges are its own letters'
    drawUnder(view, first, last, look, snapshot);
    return;
  }
  edge.offset = -1;
  for (int pieces = 0; pieces < 64; ++pieces) {
    if (!line.of(view, first) || !before(line.end, last)) {
      drawUnder(view, first, last, look, snapshot);
      return;
    }
    drawUnder(view, first, line.end, look, snapshot);
    if (!gtk_text_view_forward_display_line(view.gobj(), &first) || before(last, first)) return;
  }
}

}  // namespace

void TextOverlay::drawWordUnderlines(Gtk::TextView& view, const Glib::RefPtr<Gtk::Snapshot>& snapshot) const {
  GtkTextTag* underlined = looks_.madeTag("orvik-underline-words");
  if (!underlined) return;
  auto [at, to] = displayLinesInView(view);
  if (!gtk_text_iter_has_tag(&at, underlined) && !gtk_text_iter_forward_to_tag_toggle(&at, underlined)) return;
  while (before(at, to) && gtk_text_iter_has_tag(&at, underlined)) {
    GtkTextIter end = at;
    gtk_text_iter_forward_to_tag_toggle(&end, underlined);
    if (before(to, end)) end = to;
    // The look is the same up to the next toggle of any tag: worked out
    // again only past it.
    std::optional<TextLineLook> look;
    GtkTextIter lookEnd = at;
    DisplayLineEnd line;
    SharedEdge edge;
    char* slice = gtk_text_iter_get_slice(&at, &end);
    const std::string_view text(slice);
    const int from = gtk_text_iter_get_offset(&at);
    const char* counted = text.data();
    int offset = from;
    forEachUnderlinedWord(text, [&](std::size_t first, std::size_t last) {
      offset += int(g_utf8_strlen(counted, text.data() + first - counted));
      const int wordEnd = offset + int(g_utf8_strlen(text.data() + first, gssize(last - first)));
      counted = text.data() + last;
      GtkTextIter wordStart = at, wordLast = at, next = at;
      gtk_text_iter_set_offset(&wordStart, offset);
      gtk_text_iter_set_offset(&wordLast, wordEnd - 1);
      gtk_text_iter_set_offset(&next, wordEnd);
      offset = wordEnd;
      if (!before(wordStart, lookEnd)) {
        look = textLineLookAt(view, wordStart);
        lookEnd = wordStart;
        gtk_text_iter_forward_to_tag_toggle(&lookEnd, nullptr);
      }
      if (look) drawWord(view, wordStart, wordLast, next, *look, snapshot, line, edge);
    });
    g_free(slice);
    at = end;
    if (!before(at, to) || !gtk_text_iter_forward_to_tag_toggle(&at, underlined)) break;
  }
}

}  // namespace orvik::richtext
