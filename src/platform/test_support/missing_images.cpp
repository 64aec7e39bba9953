#include "platform/test_support/missing_images.h"

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

namespace orvik::testing {
namespace {

constexpr const char* kMissingImage = "image-missing";

std::string widgetName(GtkWidget* widget) {
  std::string text = G_OBJECT_TYPE_NAME(widget);
  const char* name = gtk_widget_get_name(widget);
  if (name && *name && text != name) text += std::string(" \"") + name + "\"";
  return text;
}

// The widget and where it sits: its ancestors up to the window, innermost
// last.
std::string describe(GtkWidget* widget, const std::string& asked) {
  std::string path = widgetName(widget);
  for (GtkWidget* up = gtk_widget_get_parent(widget); up; up = gtk_widget_get_parent(up)) {
    path = widgetName(up) + " > " + path;
  }
  return path + ": " + asked;
}

// Whether the theme finds an icon of that name, as GTK looks it up to draw
// it (a symbolic name may fall back to its plain icon), and not the
// missing-image icon in its place.
bool themeHas(GtkIconTheme* theme, const char* name) {
  if (!name || std::string(name) == kMissingImage) return false;
  GtkIconPaintable* icon = gtk_icon_theme_lookup_icon(theme, name, nullptr, 16, 1, GTK_TEXT_DIR_NONE,
                                                      static_cast<GtkIconLookupFlags>(0));
  if (!icon) return false;
  const char* found = gtk_icon_paintable_get_icon_name(icon);
  const bool has = found && std::string(found) != kMissingImage;
  g_object_unref(icon);
  return has;
}

bool fileExists(GFile* file) { return file && g_file_query_exists(file, nullptr); }

std::string uriOf(GFile* file) {
  char* uri = g_file_get_uri(file);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

void check(GtkWidget* widget, GtkIconTheme* theme, std::vector<std::string>& missing) {
  // What is hidden draws nothing (GTK's own tooltip window keeps a hidden
  // image of "image-missing" until a tooltip with an icon shows).
  if (!gtk_widget_get_visible(widget)) return;
  if (GTK_IS_IMAGE(widget)) {
    GtkImage* image = GTK_IMAGE(widget);
    switch (gtk_image_get_storage_type(image)) {
      case GTK_IMAGE_ICON_NAME: {
        const char* name = gtk_image_get_icon_name(image);
        if (!themeHas(theme, name)) missing.push_back(describe(widget, std::string("icon \"") + name + "\""));
        break;
      }
      case GTK_IMAGE_GICON: {
        GIcon* icon = gtk_image_get_gicon(image);
        if (G_IS_THEMED_ICON(icon)) {
          const char* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
          bool any = false;
          for (; names && *names && !any; ++names) any = themeHas(theme, *names);
          if (!any) {
            char* text = g_icon_to_string(icon);
            missing.push_back(describe(widget, std::string("themed icon ") + (text ? text : "?")));
            g_free(text);
          }
        } else if (G_IS_FILE_ICON(icon) && !fileExists(g_file_icon_get_file(G_FILE_ICON(icon)))) {
          missing.push_back(describe(widget, "icon file " + uriOf(g_file_icon_get_file(G_FILE_ICON(icon)))));
        }
        break;
      }
      case GTK_IMAGE_PAINTABLE:
      case GTK_IMAGE_EMPTY:
        break;
    }
  } else if (GTK_IS_PICTURE(widget)) {
    GFile* file = gtk_picture_get_file(GTK_PICTURE(widget));
    if (file && !gtk_picture_get_paintable(GTK_PICTURE(widget))) {
      missing.push_back(describe(widget, "picture file " + uriOf(file)));
    }
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    check(child, theme, missing);
  }
}

}  // namespace

std::vector<std::string> imagesThatDidNotLoad(GtkWidget* root) {
  std::vector<std::string> missing;
  if (!root) return missing;
  check(root, gtk_icon_theme_get_for_display(gtk_widget_get_display(root)), missing);
  return missing;
}

std::vector<std::string> imagesThatDidNotLoad(Gtk::Widget& root) { return imagesThatDidNotLoad(root.gobj()); }

}  // namespace orvik::testing
