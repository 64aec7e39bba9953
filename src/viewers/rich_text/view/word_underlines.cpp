// Drawing over the text: a words-only underline, under each word of its
// runs and not under the spaces between. The runs carry one tag
// ("orvik-underline-words") of no look of its own, a range a run, and the
// lines are drawn here for the words in view at each frame: as a range of
// Pango's underline a word, a paragraph of a thousand underlined words was
// thousands of tag toggles that GTK walked and Pango laid out again at every
// pass over its lines, at every scroll and step of scale, where this costs
// the words on the screen and nothing for those off it. The lines stand
// where Pango puts its own (text_line_look.h), in the underline's colour.
// May include: the view's headers.
#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "viewers/rich_text/model/underlined_words.h"
#include "viewers/rich_text/view/rich_text_view.h"
#include "viewers/rich_text/view/text_line_look.h"

namespace orvik::richtext {

namespace {

bool before(const GtkTextIter& a, const GtkTextIter& b) { return gtk_text_iter_compare(&a, &b) < 0; }

// The line under the characters from `first` to `last` (its last
// character), within one display line, in the look of `look`.
void drawUnder(Gtk::TextView& view, const GtkTextIter& first, const GtkTextIter& last, const TextLineLook& look,
               const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  GdkRectangle start, end;
  gtk_text_view_get_iter_location(view.gobj(), &first, &start);
  gtk_text_view_get_iter_location(view.gobj(), &last, &end);
  const int left = std::min(start.x, end.x), right = std::max(start.x + start.width, end.x + end.width);
  if (right <= left) return;
  const double top = baselineOf(start, look) - look.underlinePosition;
  int x = 0, y = 0;
  view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, left, int(std::lround(top)), x, y);
  const graphene_rect_t line =
      GRAPHENE_RECT_INIT(float(x), float(y), float(right - left), float(std::lround(look.underlineThickness)));
  gtk_snapshot_append_color(snapshot->gobj(), &look.underlineInk, &line);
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

// A word from `first` to `last` (its last character): one line, or where a
// long word is broken across display lines, one a display line.
void drawWord(Gtk::TextView& view, GtkTextIter first, const GtkTextIter& last, const TextLineLook& look,
              const Glib::RefPtr<Gtk::Snapshot>& snapshot, DisplayLineEnd& line) {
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

void RichTextView::drawWordUnderlines(Gtk::TextView& view, const Glib::RefPtr<Gtk::Snapshot>& snapshot) const {
  const auto made = namedTags_.find("orvik-underline-words");
  if (made == namedTags_.end()) return;
  GtkTextTag* underlined = made->second;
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
    char* slice = gtk_text_iter_get_slice(&at, &end);
    const std::string_view text(slice);
    const int from = gtk_text_iter_get_offset(&at);
    const char* counted = text.data();
    int offset = from;
    forEachUnderlinedWord(text, [&](std::size_t first, std::size_t last) {
      offset += int(g_utf8_strlen(counted, text.data() + first - counted));
      const int wordEnd = offset + int(g_utf8_strlen(text.data() + first, gssize(last - first)));
      counted = text.data() + last;
      GtkTextIter wordStart = at, wordLast = at;
      gtk_text_iter_set_offset(&wordStart, offset);
      gtk_text_iter_set_offset(&wordLast, wordEnd - 1);
      offset = wordEnd;
      if (!before(wordStart, lookEnd)) {
        look = textLineLookAt(view, wordStart);
        lookEnd = wordStart;
        gtk_text_iter_forward_to_tag_toggle(&lookEnd, nullptr);
      }
      if (look) drawWord(view, wordStart, wordLast, *look, snapshot, line);
    });
    g_free(slice);
    at = end;
    if (!before(at, to) || !gtk_text_iter_forward_to_tag_toggle(&at, underlined)) break;
  }
}

}  // namespace orvik::richtext
