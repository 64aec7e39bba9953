#include "viewers/rich_text/view/text_line_look.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace orvik::richtext {

std::optional<TextLineLook> textLineLookAt(Gtk::TextView& view, const GtkTextIter& at) {
  PangoContext* context = view.get_pango_context()->gobj();
  PangoFontDescription* font = pango_font_description_copy(pango_context_get_font_description(context));
  double scale = 1;
  int rise = 0;
  TextLineLook look;
  bool underlineInked = false;
  GSList* tags = gtk_text_iter_get_tags(&at);  // lowest priority first
  for (GSList* item = tags; item; item = item->next) {
    auto* tag = static_cast<GtkTextTag*>(item->data);
    PangoFontDescription* own = nullptr;
    gboolean scaled = FALSE, risen = FALSE, inked = FALSE, underlined = FALSE;
    g_object_get(tag, "font-desc", &own, "scale-set", &scaled, "rise-set", &risen, "foreground-set", &inked,
                 "underline-rgba-set", &underlined, nullptr);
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
    for (const auto& [set, property, into] : {std::tuple{inked, "foreground-rgba", &look.ink},
                                              std::tuple{underlined, "underline-rgba", &look.underlineInk}}) {
      if (!set) continue;
      GdkRGBA* color = nullptr;
      g_object_get(tag, property, &color, nullptr);
      if (color) {
        *into = *color;
        gdk_rgba_free(color);
      }
    }
    underlineInked = underlineInked || underlined;
  }
  g_slist_free(tags);
  if (!underlineInked) look.underlineInk = look.ink;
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
  look.strikePosition = pango_font_metrics_get_strikethrough_position(metrics) / kUnit;
  look.strikeThickness = std::max(1.0, pango_font_metrics_get_strikethrough_thickness(metrics) / kUnit);
  look.underlinePosition = pango_font_metrics_get_underline_position(metrics) / kUnit;
  look.underlineThickness = std::max(1.0, pango_font_metrics_get_underline_thickness(metrics) / kUnit);
  look.rise = rise / kUnit;
  pango_font_metrics_unref(metrics);
  return look;
}

std::pair<GtkTextIter, GtkTextIter> displayLinesInView(Gtk::TextView& view) {
  Gdk::Rectangle visible;
  view.get_visible_rect(visible);
  GtkTextIter from, to;
  gtk_text_view_get_iter_at_location(view.gobj(), &from, visible.get_x(), visible.get_y());
  gtk_text_view_backward_display_line_start(view.gobj(), &from);
  gtk_text_view_get_iter_at_location(view.gobj(), &to, visible.get_x() + visible.get_width(),
                                     visible.get_y() + visible.get_height());
  if (!gtk_text_view_forward_display_line(view.gobj(), &to)) {
    gtk_text_buffer_get_end_iter(gtk_text_view_get_buffer(view.gobj()), &to);
  }
  return {from, to};
}

}  // namespace orvik::richtext
