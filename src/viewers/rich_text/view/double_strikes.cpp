// Drawing over the text: the second line of a double strike. Pango strikes
// text through once, at the font's own place for it; the second line goes
// under that one, a line and a half's thickness apart, worked out from the
// font the text's tags give it. May include: the view's headers.
#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "viewers/rich_text/view/rich_text_view.h"

namespace orvik::richtext {

namespace {

// Where Pango strikes the text at an iterator through, and in what ink.
struct StrikeLook {
  double ascent = 0, descent = 0;  // of the font, in pixels
  double position = 0;             // of the line's top above the baseline
  double thickness = 1;
  double rise = 0;  // the text's own, up
  GdkRGBA ink{0, 0, 0, 1};
};

// The look of the text at `at` as GTK makes it from its tags: the view's
// font, each tag's font fields over it in order of priority, their scales
// multiplied, the rise and colour of the last that sets them. None when
// no font can be had.
std::optional<StrikeLook> strikeLookAt(Gtk::TextView& view, const GtkTextIter& at) {
  PangoContext* context = view.get_pango_context()->gobj();
  PangoFontDescription* font = pango_font_description_copy(pango_context_get_font_description(context));
  double scale = 1;
  int rise = 0;
  StrikeLook look;
  GSList* tags = gtk_text_iter_get_tags(&at);  // lowest priority first
  for (GSList* item = tags; item; item = item->next) {
    auto* tag = static_cast<GtkTextTag*>(item->data);
    PangoFontDescription* own = nullptr;
    gboolean scaled = FALSE, risen = FALSE, inked = FALSE;
    g_object_get(tag, "font-desc", &own, "scale-set", &scaled, "rise-set", &risen, "foreground-set", &inked, nullptr);
    if (own) {
      pango_font_description_merge(font, own, TRUE);
      pango_font_description_free(own);
    }
    if (scaled) {
      double factor = 1;
      g_object_get(tag, "scale", &factor, nullptr);
      scale *= factor;
    }
    if (risen) g_object_get(tag, "rise", &rise, nullptr);
    if (inked) {
      GdkRGBA* color = nullptr;
      g_object_get(tag, "foreground-rgba", &color, nullptr);
      if (color) {
        look.ink = *color;
        gdk_rgba_free(color);
      }
    }
  }
  g_slist_free(tags);
  const double size = pango_font_description_get_size(font) * scale;
  if (pango_font_description_get_size_is_absolute(font)) {
    pango_font_description_set_absolute_size(font, size);
  } else {
    pango_font_description_set_size(font, int(std::lround(size)));
  }
  // A loaded font keeps its metrics: the page's text asks again every frame.
  PangoFont* loaded = pango_context_load_font(context, font);
  pango_font_description_free(font);
  if (!loaded) return std::nullopt;
  PangoFontMetrics* metrics = pango_font_get_metrics(loaded, nullptr);
  g_object_unref(loaded);
  constexpr double kUnit = PANGO_SCALE;
  look.ascent = pango_font_metrics_get_ascent(metrics) / kUnit;
  look.descent = pango_font_metrics_get_descent(metrics) / kUnit;
  look.position = pango_font_metrics_get_strikethrough_position(metrics) / kUnit;
  look.thickness = std::max(1.0, pango_font_metrics_get_strikethrough_thickness(metrics) / kUnit);
  look.rise = rise / kUnit;
  pango_font_metrics_unref(metrics);
  return look;
}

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
  const std::optional<StrikeLook> found = strikeLookAt(view, from);
  if (!found) return;
  const StrikeLook& look = *found;
  // The letters stand on the baseline of the line's box, which holds their
  // ascent and descent with any spacing of the line shared above and below.
  const double baseline = first.y + first.height / 2.0 + (look.ascent - look.descent) / 2 - look.rise;
  // On whole pixels, so that the two lines stay apart however thin.
  const double top = baseline - look.position + 2.5 * look.thickness;
  int x = 0, y = 0;
  view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, left, int(std::lround(top)), x, y);
  const graphene_rect_t line = GRAPHENE_RECT_INIT(float(x), float(y), float(right - left), float(look.thickness));
  gtk_snapshot_append_color(snapshot->gobj(), &look.ink, &line);
}

}  // namespace

void RichTextView::drawDoubleStrikes(Gtk::TextView& view, const Glib::RefPtr<Gtk::Snapshot>& snapshot) const {
  const auto made = namedTags_.find("orvik-double-strike");
  if (made == namedTags_.end()) return;
  GtkTextTag* struck = made->second;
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
