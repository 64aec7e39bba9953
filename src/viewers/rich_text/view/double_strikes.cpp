// TextOverlay, drawing over the text: the second line of a double strike.
// Pango strikes text through once, at the font's own place for it; the
// second line goes under that one, a line and a half's thickness apart,
// worked out from the font the text's tags give it (text_line_look.h).
// May include: text_overlay.h and the view's headers below it.
#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "viewers/rich_text/view/text_overlay.h"
#include "viewers/rich_text/view/text_line_look.h"
#include "viewers/rich_text/view/view_tags.h"

namespace orvik::richtext {

namespace {

// The second line under the text from `from` to `to`, within one display
// line.
void drawSecondLine(Gtk::TextView& view, const GtkTextIter& from, const GtkTextIter& to,
                    const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  GtkTextIter last = to;
  if (!gtk_text_iter_backward_char(&last) || gtk_text_iter_compare(&last, &from) < 0) return;
  GdkRectangle first, end;
  gtk_text_view_get_iter_location(view.gobj(), &from, &first);
  gtk_text_view_get_iter_location(view.gobj(), &last, &end);
  const int left = std::min(first.x, end.x), right = std::max(first.x + first.width, end.x + end.width);
  if (right <= left) return;
  const std::optional<TextLineLook> found = textLineLookAt(view, from);
  if (!found) return;
  const TextLineLook& look = *found;
  // On whole pixels, so that the two lines stay apart however thin.
  const double top = baselineOf(first, look) - look.strikePosition + 2.5 * look.strikeThickness;
  int x = 0, y = 0;
  view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, left, int(std::lround(top)), x, y);
  const graphene_rect_t line = GRAPHENE_RECT_INIT(float(x), float(y), float(right - left), float(look.strikeThickness));
  gtk_snapshot_append_color(snapshot->gobj(), &look.ink, &line);
}

}  // namespace

void TextOverlay::drawDoubleStrikes(Gtk::TextView& view, const Glib::RefPtr<Gtk::Snapshot>& snapshot) const {
  GtkTextTag* struck = looks_.madeTag("orvik-double-strike");
  if (!struck) return;
  auto [from, to] = visibleLines(view);
  GtkTextIter at = *from.gobj();
  if (!gtk_text_iter_has_tag(&at, struck) && !gtk_text_iter_forward_to_tag_toggle(&at, struck)) return;
  // Each struck stretch in view, one display line at a time; past
  // kMostLines of them (a file that strikes every other letter twice), the
  // rest keep Pango's one line.
  constexpr int kMostLines = 2000;
  int lines = 0;
  while (gtk_text_iter_compare(&at, to.gobj()) < 0 && gtk_text_iter_has_tag(&at, struck) && lines < kMostLines) {
    GtkTextIter end = at;
    gtk_text_iter_forward_to_tag_toggle(&end, struck);
    GtkTextIter piece = at;
    while (gtk_text_iter_compare(&piece, &end) < 0 && lines++ < kMostLines) {
      GtkTextIter lineEnd = piece;
      if (!gtk_text_view_forward_display_line_end(view.gobj(), &lineEnd) || gtk_text_iter_compare(&lineEnd, &end) > 0) {
        lineEnd = end;
      }
      drawSecondLine(view, piece, lineEnd, snapshot);
      if (gtk_text_iter_compare(&lineEnd, &end) >= 0 || !gtk_text_view_forward_display_line(view.gobj(), &piece)) break;
    }
    at = end;
    if (!gtk_text_iter_forward_to_tag_toggle(&at, struck)) break;
  }
}

}  // namespace orvik::richtext
