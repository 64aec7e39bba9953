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

// The marks of one kind over the letters of stretches of the text, each
// laid out as the view lays it out: its letters found in a layout of the
// stretch alone rather than asked of the view one by one, which lays out
// the whole of their line of GTK's at each asking.
class MarkPainter {
 public:
  MarkPainter(Gtk::TextView& view, EmphasisMark mark, GtkSnapshot* snapshot)
      : view_(view), mark_(mark), snapshot_(snapshot) {
    view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, 0, 0, originX_, originY_);
  }

  bool full() const { return marks_ >= kMostMarks; }

  // The marks of the stretch from `from` to `to` (stretchEnd's).
  void paint(const GtkTextIter& from, const GtkTextIter& to) {
    const std::optional<TextLineLook> look = textLineLookAt(view_, from);
    if (!look) return;
    GdkRectangle box;
    gtk_text_view_get_iter_location(view_.gobj(), &from, &box);
    const double letters = look->ascent + look->descent;
    size_ = std::max(2.0, kMarkShare * letters);
    ink_ = look->ink;
    const double baseline = baselineOf(box, *look);
    // In the middle of the room the line was given above (or below) the
    // letters.
    const double middle = kEmphasisRoom / 4 * letters;
    const double y = mark_ == EmphasisMark::underDot ? baseline + look->descent + middle : baseline - look->ascent - middle;
    y_ = float(originY_ + std::lround(y)) + 0.5f;
    if (justifiedAt(from)) {
      // GTK spreads a justified line's words: each letter where the view
      // has it.
      for (GtkTextIter letter = from; before(letter, to) && !full(); gtk_text_iter_forward_char(&letter)) {
        if (!takesMark(gtk_text_iter_get_char(&letter))) continue;
        GdkRectangle at;
        gtk_text_view_get_iter_location(view_.gobj(), &letter, &at);
        if (at.width > 0) draw(originX_ + at.x + at.width / 2.0);
      }
      return;
    }
    const Glib::RefPtr<Pango::Layout> layout = textLayoutOf(view_, from, to);
    PangoLayout* stretch = layout->gobj();
    constexpr double kUnit = PANGO_SCALE;
    const double x = originX_ + stretchOrigin(box, stretch);
    const char* text = pango_layout_get_text(stretch);
    PangoLayoutIter* letter = pango_layout_get_iter(stretch);
    do {
      if (!takesMark(g_utf8_get_char(text + pango_layout_iter_get_index(letter)))) continue;
      PangoRectangle extents;
      pango_layout_iter_get_char_extents(letter, &extents);
      if (extents.width > 0) draw(x + (extents.x + extents.width / 2.0) / kUnit);
    } while (!full() && pango_layout_iter_next_char(letter));
    pango_layout_iter_free(letter);
  }

 private:
  // A mark over (or under) the letter whose middle is `centre` across.
  void draw(double centre) {
    // Centred on a pixel's middle: a small mark drawn across two pixels'
    // edge would be two grey ones.
    drawMark(snapshot_, mark_, float(std::floor(centre) + 0.5), y_, float(size_), ink_);
    ++marks_;
  }

  Gtk::TextView& view_;
  EmphasisMark mark_;
  GtkSnapshot* snapshot_;
  int originX_ = 0, originY_ = 0;
  int marks_ = 0;
  double size_ = 2;
  float y_ = 0;
  GdkRGBA ink_{0, 0, 0, 1};
};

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
  MarkPainter painter(view, mark, snapshot->gobj());
  while (before(at, to) && !painter.full()) {
    GtkTextIter runEnd = at;
    gtk_text_iter_forward_to_tag_toggle(&runEnd, tag);
    if (before(to, runEnd)) runEnd = to;
    while (before(at, runEnd) && !painter.full()) {
      if (laidOutApart(gtk_text_iter_get_char(&at))) {
        gtk_text_iter_forward_char(&at);
        continue;
      }
      const GtkTextIter end = stretchEnd(view, at, runEnd);
      painter.paint(at, end);
      at = end;
    }
    if (!before(at, to) || !gtk_text_iter_forward_to_tag_toggle(&at, tag)) break;
  }
}

}  // namespace orvik::richtext
