/*
 * Resolves what GTK's tags make of the text at one position and turns that into numbers and Pango
 * layouts for code that draws over the view. The tag walk in tagLookAt is the common base:
 * textLineLookAt adds the loaded font's metrics, textInkAt keeps just the colour, and textLayoutOf
 * builds a layout from the same font. A caller redrawing letters cuts the text with stretchEnd,
 * lays the piece out with textLayoutOf and places it with stretchOrigin. Nothing is kept between
 * calls, so results follow the tags as they stand at that moment.
 */
#include "viewers/rich_text/view/text_line_look.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>

namespace orvik::richtext {

namespace {

using FontDescription = std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)>;

// What the tags at `at` make of the text there, read as GTK reads them: the
// view's font, each tag's font fields over it in order of priority, their
// scales multiplied; the rise, spacing, capitals and colours of the last
// that sets them; `unseen`, if any, left out.
struct TagLook {
  FontDescription font{nullptr, &pango_font_description_free};
  int rise = 0;
  int letterSpacing = 0;
  std::optional<PangoTextTransform> transform;
  GdkRGBA ink{0, 0, 0, 1};
  std::optional<GdkRGBA> underlineInk, runBackground, paragraphBackground;
};

TagLook tagLookAt(Gtk::TextView& view, const GtkTextIter& at, GtkTextTag* unseen = nullptr) {
  PangoContext* context = view.get_pango_context()->gobj();
  TagLook look;
  // A copy, because the merges below change it and the original belongs to the view's Pango
  // context.
  look.font.reset(pango_font_description_copy(pango_context_get_font_description(context)));
  double scale = 1;
  GSList* tags = gtk_text_iter_get_tags(&at);  // lowest priority first
  for (GSList* item = tags; item; item = item->next) {
    auto* tag = static_cast<GtkTextTag*>(item->data);
    // Skipping the tag that clears the letters lets the colour under it come through; paintPiece
    // in two_lines_in_one.cpp passes its own tag here for that.
    if (tag == unseen) continue;
    PangoFontDescription* own = nullptr;
    gboolean scaled = FALSE, risen = FALSE, spaced = FALSE, transformed = FALSE;
    gboolean inked = FALSE, underlined = FALSE, behind = FALSE, paragraphBehind = FALSE;
    // The "-set" flags tell a value the tag really gives from a property's default. Without them a
    // tag that sets only a colour would reset the rise or spacing of a lower one to 0.
    g_object_get(tag, "font-desc", &own, "scale-set", &scaled, "rise-set", &risen, "letter-spacing-set", &spaced,
                 "text-transform-set", &transformed, "foreground-set", &inked, "underline-rgba-set", &underlined,
                 "background-set", &behind, "paragraph-background-set", &paragraphBehind, nullptr);
    if (own) {
      // TRUE lets this tag's fields replace those already there; fields it leaves unset keep the
      // value from lower tags or the view.
      pango_font_description_merge(look.font.get(), own, TRUE);
      pango_font_description_free(own);
    }
    if (scaled) {
      double factor = 1;
      g_object_get(tag, "scale", &factor, nullptr);
      scale *= factor;
    }
    if (risen) g_object_get(tag, "rise", &look.rise, nullptr);
    if (spaced) g_object_get(tag, "letter-spacing", &look.letterSpacing, nullptr);
    if (transformed) {
      PangoTextTransform transform = PANGO_TEXT_TRANSFORM_NONE;
      g_object_get(tag, "text-transform", &transform, nullptr);
      look.transform = transform;
    }
    const auto colorOf = [&](const char* property) {
      std::optional<GdkRGBA> value;
      GdkRGBA* color = nullptr;
      g_object_get(tag, property, &color, nullptr);
      if (color) {
        value = *color;
        gdk_rgba_free(color);
      }
      return value;
    };
    if (inked) look.ink = colorOf("foreground-rgba").value_or(look.ink);
    for (const auto& [set, property, into] :
         {std::tuple{underlined, "underline-rgba", &look.underlineInk},
          std::tuple{behind, "background-rgba", &look.runBackground},
          std::tuple{paragraphBehind, "paragraph-background-rgba", &look.paragraphBackground}}) {
      if (!set) continue;
      if (const auto color = colorOf(property)) *into = color;
    }
  }
  // Only the list is freed: the tags in it are not ours to release.
  g_slist_free(tags);
  // Sizes are in Pango units: 12 points under tags scaling by 1.2 and 0.5 is 12288 * 0.6 = 7372.8,
  // set as 7373. An absolute size must go back through its own setter, or it would be read as
  // points.
  const double size = pango_font_description_get_size(look.font.get()) * scale;
  if (pango_font_description_get_size_is_absolute(look.font.get())) {
    pango_font_description_set_absolute_size(look.font.get(), size);
  } else {
    pango_font_description_set_size(look.font.get(), int(std::lround(size)));
  }
  return look;
}

}  // namespace

std::optional<TextLineLook> textLineLookAt(Gtk::TextView& view, const GtkTextIter& at) {
  const TagLook tags = tagLookAt(view, at);
  // A loaded font keeps its metrics: the page's text asks again every frame.
  PangoFont* loaded = pango_context_load_font(view.get_pango_context()->gobj(), tags.font.get());
  if (!loaded) return std::nullopt;
  PangoFontMetrics* metrics = pango_font_get_metrics(loaded, nullptr);
  g_object_unref(loaded);
  constexpr double kUnit = PANGO_SCALE;
  TextLineLook look;
  look.ink = tags.ink;
  look.underlineInk = tags.underlineInk.value_or(tags.ink);
  // A run's background wins over a paragraph's whatever the priority of their tags, which is why
  // tagLookAt collects the two separately.
  look.background = tags.runBackground ? tags.runBackground : tags.paragraphBackground;
  look.ascent = pango_font_metrics_get_ascent(metrics) / kUnit;
  look.descent = pango_font_metrics_get_descent(metrics) / kUnit;
  look.strikePosition = pango_font_metrics_get_strikethrough_position(metrics) / kUnit;
  // At least one pixel: a thickness of 512 Pango units would be 0.5 and is raised to 1.
  look.strikeThickness = std::max(1.0, pango_font_metrics_get_strikethrough_thickness(metrics) / kUnit);
  look.underlinePosition = pango_font_metrics_get_underline_position(metrics) / kUnit;
  look.underlineThickness = std::max(1.0, pango_font_metrics_get_underline_thickness(metrics) / kUnit);
  look.rise = tags.rise / kUnit;
  pango_font_metrics_unref(metrics);
  return look;
}

GdkRGBA textInkAt(Gtk::TextView& view, const GtkTextIter& at, GtkTextTag* unseen) {
  return tagLookAt(view, at, unseen).ink;
}

GtkTextTag* clearLettersLook(GtkTextTag* tag, GtkTextTagTable* table) {
  gboolean made = FALSE;
  g_object_get(tag, "foreground-set", &made, nullptr);
  if (!made) {
    // All but clear, and the page's white: GTK draws a text wholly clear
    // as if its colour were unset.
    const GdkRGBA clear{1, 1, 1, 0.01f};
    g_object_set(tag, "foreground-rgba", &clear, nullptr);
  }
  // Priorities run from 0 to the table's size less one, and `tag` must already be in `table`. A
  // tag added later goes in above this one, so the call has to be repeated to bring it back on
  // top.
  const int top = gtk_text_tag_table_get_size(table) - 1;
  if (gtk_text_tag_get_priority(tag) < top) gtk_text_tag_set_priority(tag, top);
  return tag;
}

Glib::RefPtr<Pango::Layout> textLayoutOf(Gtk::TextView& view, const GtkTextIter& from, const GtkTextIter& to) {
  const TagLook tags = tagLookAt(view, from);
  PangoLayout* layout = pango_layout_new(view.get_pango_context()->gobj());
  char* text = gtk_text_iter_get_text(&from, &to);
  pango_layout_set_text(layout, text, -1);
  g_free(text);
  // Font and attributes belong to the layout, not to its text, and a new attribute spans any
  // length. A caller may therefore set other text in the layout and keep the look, as paintPiece
  // does for each half.
  pango_layout_set_font_description(layout, tags.font.get());
  PangoAttrList* attributes = pango_attr_list_new();
  if (tags.letterSpacing != 0) pango_attr_list_insert(attributes, pango_attr_letter_spacing_new(tags.letterSpacing));
  if (tags.transform) pango_attr_list_insert(attributes, pango_attr_text_transform_new(*tags.transform));
  pango_layout_set_attributes(layout, attributes);
  pango_attr_list_unref(attributes);
  return Glib::wrap(layout);  // takes the reference
}

double stretchOrigin(const GdkRectangle& first, PangoLayout* stretch) {
  constexpr double kUnit = PANGO_SCALE;
  PangoRectangle logical;
  pango_layout_get_extents(stretch, nullptr, &logical);
  // The direction at the first character decides the side. With x 100 and width -8, right to left,
  // the right edge is 100, so a stretch 40 pixels wide starts at 60; with width 8, left to right,
  // it starts at 100.
  const bool rightToLeft = pango_layout_get_direction(stretch, 0) == PANGO_DIRECTION_RTL;
  const double left = rightToLeft ? std::max(first.x, first.x + first.width) - logical.width / kUnit
                                  : std::min(first.x, first.x + first.width);
  return left - logical.x / kUnit;
}

bool laidOutApart(gunichar c) { return c == '\t' || c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029 || c == 0xFFFC; }

GtkTextIter stretchEnd(Gtk::TextView& view, const GtkTextIter& at, const GtkTextIter& limit) {
  GtkTextIter end = at;
  // A null tag means any tag. Toggles at `at` itself are not counted, and with none further on
  // this reaches the buffer's end.
  gtk_text_iter_forward_to_tag_toggle(&end, nullptr);
  if (gtk_text_iter_compare(&limit, &end) < 0) end = limit;
  GtkTextIter line = at;
  if (gtk_text_view_forward_display_line(view.gobj(), &line) && gtk_text_iter_compare(&line, &end) < 0) end = line;
  GtkTextIter stop = at;
  // The search begins after `at`, so callers test the character at `at` with laidOutApart
  // themselves. In "ab", tab, "cd" from offset 0 it stops at 2; finding nothing, it stops at
  // `end`.
  gtk_text_iter_forward_find_char(
      &stop, [](gunichar c, gpointer) -> gboolean { return laidOutApart(c); }, nullptr, &end);
  return stop;
}

bool justifiedAt(const GtkTextIter& at) {
  GtkJustification justification = GTK_JUSTIFY_LEFT;
  GSList* tags = gtk_text_iter_get_tags(&at);  // lowest priority first
  for (GSList* item = tags; item; item = item->next) {
    gboolean set = FALSE;
    g_object_get(item->data, "justification-set", &set, nullptr);
    // Each later tag overwrites the earlier, so the highest priority wins. Just the tags are
    // asked: where none sets a justification, left is assumed.
    if (set) g_object_get(item->data, "justification", &justification, nullptr);
  }
  g_slist_free(tags);
  return justification == GTK_JUSTIFY_FILL;
}

std::pair<GtkTextIter, GtkTextIter> displayLinesInView(Gtk::TextView& view) {
  Gdk::Rectangle visible;
  view.get_visible_rect(visible);
  GtkTextIter from, to;
  gtk_text_view_get_iter_at_location(view.gobj(), &from, visible.get_x(), visible.get_y());
  // The location found may be in the middle of a line, as when the view is scrolled sideways, so
  // go back to its start.
  gtk_text_view_backward_display_line_start(view.gobj(), &from);
  gtk_text_view_get_iter_at_location(view.gobj(), &to, visible.get_x() + visible.get_width(),
                                     visible.get_y() + visible.get_height());
  // This fails on the last display line, which has no next one to start; the buffer's end then
  // closes the range so that line is still included.
  if (!gtk_text_view_forward_display_line(view.gobj(), &to)) {
    gtk_text_buffer_get_end_iter(gtk_text_view_get_buffer(view.gobj()), &to);
  }
  return {from, to};
}

}  // namespace orvik::richtext
