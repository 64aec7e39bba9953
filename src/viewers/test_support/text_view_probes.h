// What the viewer tests read off a rich-text page's text views: the look
// the tags at a character give it, where a character or a table's cell lies
// on the page, the widgets of a name below a root, and a table cell's text.
#pragma once

#include <glib.h>
#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvik::testing {

// Sizes are kept in Pango's units, 1/1024 of a point.
inline constexpr double kPangoPoint = 1.0 / 1024;

// What the page shows a point as at `scale`.
inline int pixelsAt(double points, double scale) { return int(std::lround(points * 4.0 / 3.0 * scale)); }

// The first character of `words` in `buffer`.
inline std::optional<Gtk::TextIter> find(Glib::RefPtr<Gtk::TextBuffer> buffer, const std::string& words) {
  Gtk::TextIter start, end;
  if (!buffer->begin().forward_search(words, Gtk::TextSearchFlags::TEXT_ONLY, start, end)) return std::nullopt;
  return start;
}

// The value the look at `iter` takes for `property`: that of the tag of
// highest priority there that sets it.
template <typename T>
std::optional<T> look(const Gtk::TextIter& iter, const std::string& property, const std::string& isSet) {
  std::optional<T> value;
  for (const auto& tag : iter.get_tags()) {  // lowest priority first
    gboolean set = FALSE;
    g_object_get(tag->gobj(), isSet.c_str(), &set, nullptr);
    if (!set) continue;
    T read{};
    g_object_get(tag->gobj(), property.c_str(), &read, nullptr);
    value = read;
  }
  return value;
}
inline int intLook(const Gtk::TextIter& iter, const std::string& property) {
  return look<int>(iter, property, property + "-set").value_or(-9999);
}
inline std::string familyLook(const Gtk::TextIter& iter) {
  auto family = look<gchar*>(iter, "family", "family-set");
  std::string result = family && *family ? *family : "";
  if (family) g_free(*family);
  return result;
}
inline std::string colorLook(const Gtk::TextIter& iter, const std::string& property) {
  auto color = look<GdkRGBA*>(iter, property + "-rgba", property + "-set");
  if (!color || !*color) return "";
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x", int(std::lround((*color)->red * 255)),
                int(std::lround((*color)->green * 255)), int(std::lround((*color)->blue * 255)));
  gdk_rgba_free(*color);
  return hex;
}
// Every scale at `iter` multiplied, as GTK applies them.
inline double scaleAt(const Gtk::TextIter& iter) {
  double scale = 1;
  for (const auto& tag : iter.get_tags()) {
    if (tag->property_scale_set()) scale *= tag->property_scale();
  }
  return scale;
}
inline int firstTabStop(const Gtk::TextIter& iter) {
  auto tabs = look<PangoTabArray*>(iter, "tabs", "tabs-set");
  if (!tabs || !*tabs) return -1;
  int position = -1;
  PangoTabAlign align;
  pango_tab_array_get_tab(*tabs, 0, &align, &position);
  pango_tab_array_free(*tabs);
  return position;
}

// Where `iter`'s character is, in `view`'s widget coordinates.
inline Gdk::Rectangle onScreen(Gtk::TextView& view, const Gtk::TextIter& iter) {
  Gdk::Rectangle location;
  view.get_iter_location(iter, location);
  int x = 0, y = 0;
  view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, location.get_x(), location.get_y(), x, y);
  return Gdk::Rectangle(x, y, location.get_width(), location.get_height());
}

// Where `widget` (a table's cell, or anything in a table) stands on `page`,
// in the page's buffer coordinates: the top of the line whose anchor holds
// its table (or the table holding its table), and its place within that
// table; none when it is not on the page. GTK parks a table whose line it
// has not laid out yet out of sight, so the widget's bounds in the view say
// nothing of where it will stand; its line does.
inline std::optional<double> pageTop(Gtk::TextView& page, Gtk::Widget& widget) {
  Gtk::Widget* table = &widget;
  while (table->get_parent() && table->get_parent() != &page) table = table->get_parent();
  graphene_rect_t within;
  if (table->get_parent() != &page || !gtk_widget_compute_bounds(widget.gobj(), table->gobj(), &within)) {
    return std::nullopt;
  }
  // Anchors stand in the text as the object replacement character.
  const auto isAnchor = [](gunichar c, gpointer) -> gboolean { return c == 0xFFFC; };
  GtkTextIter at;
  gtk_text_buffer_get_start_iter(page.get_buffer()->gobj(), &at);
  do {
    GtkTextChildAnchor* anchor = gtk_text_iter_get_child_anchor(&at);
    if (!anchor) continue;
    guint count = 0;
    GtkWidget** widgets = gtk_text_child_anchor_get_widgets(anchor, &count);
    const bool holds = std::find(widgets, widgets + count, table->gobj()) != widgets + count;
    g_free(widgets);
    if (!holds) continue;
    int top = 0, height = 0;
    gtk_text_view_get_line_yrange(page.gobj(), &at, &top, &height);
    return top + within.origin.y;
  } while (gtk_text_iter_forward_find_char(&at, isAnchor, nullptr, nullptr));
  return std::nullopt;
}

// Every widget at or below `root` named `name`, in the order of the tree.
inline std::vector<Gtk::Widget*> named(Gtk::Widget& root, const std::string& name) {
  std::vector<Gtk::Widget*> found;
  std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& widget) {
    if (std::string(widget.get_name()) == name) found.push_back(&widget);
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) walk(*child);
  };
  walk(root);
  return found;
}

// The text of a table's cell (the box its view lies in).
inline std::string cellText(Gtk::Widget* cell) {
  auto* view = dynamic_cast<Gtk::TextView*>(cell ? cell->get_first_child() : nullptr);
  return view ? std::string(view->get_buffer()->get_text()) : "(no cell)";
}

}  // namespace orvik::testing
