#include "viewers/rich_text/view/emphasis_marks.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "viewers/rich_text/view/text_line_look.h"

namespace orvik::richtext {

namespace {

// A mark's size as a share of its letters' height. It stands in the
// middle of the room its line is given above the letters (or below).
constexpr double kMarkShare = 0.16;
// Past this many marks of one kind in a view's frame (a screen of small
// text, all of it stressed), the rest are left undrawn: the letters
// themselves still are.
constexpr int kMostMarks = 6000;

bool before(const GtkTextIter& a, const GtkTextIter& b) { return gtk_text_iter_compare(&a, &b) < 0; }

// Letters take marks; spaces, punctuation and symbols do not.
bool takesMark(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

void drawMark(GtkSnapshot* snapshot, EmphasisMark mark, float x, float y, float size, const GdkRGBA& ink) {
  const float r = size / 2;
  if (mark == EmphasisMark::circle) {
    const graphene_rect_t bounds = GRAPHENE_RECT_INIT(x - r, y - r, size, size);
    GskRoundedRect ring;
    gsk_rounded_rect_init_from_rect(&ring, &bounds, r);
    const float line = std::max(1.0f, size / 5);
    const float widths[4] = {line, line, line, line};
    const GdkRGBA colors[4] = {ink, ink, ink, ink};
    gtk_snapshot_append_border(snapshot, &ring, widths, colors);
    return;
  }
  if (mark == EmphasisMark::comma) {
    // A sesame: a grain leaning right, longer than it is wide.
    gtk_snapshot_save(snapshot);
    const graphene_point_t centre = GRAPHENE_POINT_INIT(x, y);
    gtk_snapshot_translate(snapshot, &centre);
    gtk_snapshot_rotate(snapshot, 35);
    const graphene_rect_t grain = GRAPHENE_RECT_INIT(-r * 0.6f, -r * 1.2f, size * 0.6f, size * 1.2f);
    GskRoundedRect round;
    gsk_rounded_rect_init_from_rect(&round, &grain, grain.size.width / 2);
    gtk_snapshot_push_rounded_clip(snapshot, &round);
    gtk_snapshot_append_color(snapshot, &ink, &grain);
    gtk_snapshot_pop(snapshot);
    gtk_snapshot_restore(snapshot);
    return;
  }
  const graphene_rect_t dot = GRAPHENE_RECT_INIT(x - r, y - r, size, size);
  GskRoundedRect round;
  gsk_rounded_rect_init_from_rect(&round, &dot, r);
  gtk_snapshot_push_rounded_clip(snapshot, &round);
  gtk_snapshot_append_color(snapshot, &ink, &dot);
  gtk_snapshot_pop(snapshot);
}

}  // namespace

const char* emphasisTagName(EmphasisMark mark) {
  switch (mark) {
    case EmphasisMark::dot:
      return "orvik-emphasis-dot";
    case EmphasisMark::comma:
      return "orvik-emphasis-comma";
    case EmphasisMark::circle:
      return "orvik-emphasis-circle";
    case EmphasisMark::underDot:
      return "orvik-emphasis-under-dot";
    case EmphasisMark::none:
      break;
  }
  return nullptr;
}

void drawEmphasisMarks(Gtk::TextView& view, GtkTextTag* tag, EmphasisMark mark,
                       const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  if (!tag || mark == EmphasisMark::none) return;
  auto [at, to] = displayLinesInView(view);
  if (!gtk_text_iter_has_tag(&at, tag) && !gtk_text_iter_forward_to_tag_toggle(&at, tag)) return;
  int marks = 0;
  // The look is the same up to the next toggle of any tag: worked out
  // again only past it.
  std::optional<TextLineLook> look;
  GtkTextIter lookEnd = at;
  while (before(at, to) && gtk_text_iter_has_tag(&at, tag)) {
    GtkTextIter end = at;
    gtk_text_iter_forward_to_tag_toggle(&end, tag);
    if (before(to, end)) end = to;
    for (GtkTextIter letter = at; before(letter, end) && marks < kMostMarks; gtk_text_iter_forward_char(&letter)) {
      if (!takesMark(gtk_text_iter_get_char(&letter))) continue;
      if (!before(letter, lookEnd)) {
        look = textLineLookAt(view, letter);
        lookEnd = letter;
        gtk_text_iter_forward_to_tag_toggle(&lookEnd, nullptr);
      }
      if (!look) continue;
      GdkRectangle box;
      gtk_text_view_get_iter_location(view.gobj(), &letter, &box);
      if (box.width <= 0) continue;
      const double letters = look->ascent + look->descent;
      const double size = std::max(2.0, kMarkShare * letters);
      const double baseline = baselineOf(box, *look);
      // In the middle of the room the line was given above (or below) the
      // letters.
      const double middle = kEmphasisRoom / 4 * letters;
      const double y = mark == EmphasisMark::underDot ? baseline + look->descent + middle
                                                      : baseline - look->ascent - middle;
      int wx = 0, wy = 0;
      view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, box.x, int(std::lround(y)), wx, wy);
      // Centred on a pixel's middle: a small mark drawn across two pixels'
      // edge would be two grey ones.
      drawMark(snapshot->gobj(), mark, float(std::floor(wx + box.width / 2.0) + 0.5), float(wy) + 0.5f, float(size),
               look->ink);
      ++marks;
    }
    at = end;
    if (marks >= kMostMarks || !before(at, to) || !gtk_text_iter_forward_to_tag_toggle(&at, tag)) break;
  }
}

}  // namespace orvik::richtext
