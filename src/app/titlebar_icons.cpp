#include "app/titlebar_icons.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

extern "C" void orvik_titlebar_icons_register_resource(void);

// A picture that GTK draws in its widget's colour, as it draws the icon
// theme's symbolic icons: the picture's coverage, in the foreground colour.
G_DECLARE_FINAL_TYPE(OrvikSymbolicPicture, orvik_symbolic_picture, ORVIK, SYMBOLIC_PICTURE, GObject)

struct _OrvikSymbolicPicture {
  GObject parent_instance;
  GdkTexture* texture;
  int side;
};

namespace {

// At its own side in the middle of a larger box, as GTK draws theme icons:
// scaled up, a picture drawn for whole pixels blurs.
void snapshotPicture(GdkPaintable* paintable, GdkSnapshot* snapshot, double width, double height) {
  auto* picture = ORVIK_SYMBOLIC_PICTURE(paintable);
  if (!picture->texture) return;
  const double side = std::min({width, height, static_cast<double>(picture->side)});
  const graphene_point_t corner{static_cast<float>((width - side) / 2), static_cast<float>((height - side) / 2)};
  gtk_snapshot_save(GTK_SNAPSHOT(snapshot));
  gtk_snapshot_translate(GTK_SNAPSHOT(snapshot), &corner);
  gdk_paintable_snapshot(GDK_PAINTABLE(picture->texture), snapshot, side, side);
  gtk_snapshot_restore(GTK_SNAPSHOT(snapshot));
}

void snapshotInColours(GtkSymbolicPaintable* paintable, GdkSnapshot* snapshot, double width, double height,
                       const GdkRGBA* colours, gsize count) {
  if (count == 0) {
    snapshotPicture(GDK_PAINTABLE(paintable), snapshot, width, height);
    return;
  }
  // Every pixel becomes the foreground colour; its coverage is kept.
  const GdkRGBA& ink = colours[0];
  graphene_matrix_t matrix;
  graphene_matrix_init_from_float(&matrix,
                                  std::array<float, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ink.alpha}.data());
  graphene_vec4_t offset;
  graphene_vec4_init(&offset, ink.red, ink.green, ink.blue, 0);
  gtk_snapshot_push_color_matrix(GTK_SNAPSHOT(snapshot), &matrix, &offset);
  snapshotPicture(GDK_PAINTABLE(paintable), snapshot, width, height);
  gtk_snapshot_pop(GTK_SNAPSHOT(snapshot));
}

int pictureSide(GdkPaintable* paintable) { return ORVIK_SYMBOLIC_PICTURE(paintable)->side; }

void initPaintable(GdkPaintableInterface* iface) {
  iface->snapshot = snapshotPicture;
  iface->get_intrinsic_width = pictureSide;
  iface->get_intrinsic_height = pictureSide;
}

void initSymbolicPaintable(GtkSymbolicPaintableInterface* iface) { iface->snapshot_symbolic = snapshotInColours; }

}  // namespace

G_DEFINE_TYPE_WITH_CODE(OrvikSymbolicPicture, orvik_symbolic_picture, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GDK_TYPE_PAINTABLE, initPaintable)
                            G_IMPLEMENT_INTERFACE(GTK_TYPE_SYMBOLIC_PAINTABLE, initSymbolicPaintable))

static void orvik_symbolic_picture_finalize(GObject* object) {
  g_clear_object(&ORVIK_SYMBOLIC_PICTURE(object)->texture);
  G_OBJECT_CLASS(orvik_symbolic_picture_parent_class)->finalize(object);
}

static void orvik_symbolic_picture_class_init(OrvikSymbolicPictureClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = orvik_symbolic_picture_finalize;
}

static void orvik_symbolic_picture_init(OrvikSymbolicPicture*) {}

namespace orvik {
namespace {

struct OwnIcon {
  const char* name;
  int side;  // as the strip's style sheet draws it
};

constexpr OwnIcon kOwnIcons[] = {
    {"window-minimize-symbolic", 12}, {"window-maximize-symbolic", 12}, {"window-restore-symbolic", 12},
    {"window-close-symbolic", 12},    {"open-menu-symbolic", 14},
};
// Pictures are made for display scales 1 to 3; a larger scale scales the
// largest up.
constexpr int kLargestScale = 3;
constexpr const char* kIconNameKey = "orvik-own-icon";
constexpr const char* kIconScaleKey = "orvik-own-icon-scale";

const OwnIcon* ownIconFor(std::string_view name) {
  const auto* found =
      std::find_if(std::begin(kOwnIcons), std::end(kOwnIcons), [&](const OwnIcon& icon) { return name == icon.name; });
  return found == std::end(kOwnIcons) ? nullptr : found;
}

void drawForScale(GtkImage* image) {
  const auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(image), kIconNameKey));
  const OwnIcon* icon = name ? ownIconFor(name) : nullptr;
  if (!icon) return;
  static const bool registered = (orvik_titlebar_icons_register_resource(), true);
  (void)registered;
  const int scale = std::clamp(gtk_widget_get_scale_factor(GTK_WIDGET(image)), 1, kLargestScale);
  const std::string path =
      std::string("/com/orvik/desk/titlebar/") + icon->name + "-" + std::to_string(scale) + "x.symbolic.png";
  auto* picture = static_cast<OrvikSymbolicPicture*>(g_object_new(orvik_symbolic_picture_get_type(), nullptr));
  picture->texture = gdk_texture_new_from_resource(path.c_str());
  picture->side = icon->side;
  gtk_image_set_from_paintable(image, GDK_PAINTABLE(picture));
  g_object_unref(picture);
  g_object_set_data(G_OBJECT(image), kIconScaleKey, GINT_TO_POINTER(scale));
}

bool adopt(GtkImage* image, const char* iconName) {
  const OwnIcon* icon = iconName ? ownIconFor(iconName) : nullptr;
  if (!icon) return false;
  const bool watched = g_object_get_data(G_OBJECT(image), kIconNameKey) != nullptr;
  g_object_set_data(G_OBJECT(image), kIconNameKey, const_cast<char*>(icon->name));
  if (!watched) {
    g_signal_connect(image, "notify::scale-factor",
                     G_CALLBACK(+[](GtkImage* self, GParamSpec*, gpointer) { drawForScale(self); }), nullptr);
  }
  drawForScale(image);
  return true;
}

// Every image inside `widget` still showing a theme icon the program has its
// own picture for.
void adoptThemeIcons(GtkWidget* widget) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_IMAGE(child) && gtk_image_get_storage_type(GTK_IMAGE(child)) == GTK_IMAGE_ICON_NAME) {
      adopt(GTK_IMAGE(child), gtk_image_get_icon_name(GTK_IMAGE(child)));
    }
    adoptThemeIcons(child);
  }
}

}  // namespace

void showOwnIcon(Gtk::Image& image, const char* iconName) {
  if (!adopt(image.gobj(), iconName)) image.set_from_icon_name(iconName);
}

void drawWithOwnIcons(Gtk::WindowControls& controls) {
  // GTK replaces its buttons whenever the window is maximized or restored or
  // the layout setting changes; each new button is a child before GTK first
  // measures or draws it, so its icon is never loaded from the theme.
  GListModel* children = gtk_widget_observe_children(GTK_WIDGET(controls.gobj()));
  g_signal_connect(children, "items-changed", G_CALLBACK(+[](GListModel*, guint, guint, guint, gpointer widget) {
                     adoptThemeIcons(GTK_WIDGET(widget));
                   }),
                   controls.gobj());
  // Lives as long as the controls it reports on.
  g_object_set_data_full(G_OBJECT(controls.gobj()), "orvik-own-icons-children", children, g_object_unref);
  adoptThemeIcons(GTK_WIDGET(controls.gobj()));
}

std::optional<OwnIconShown> ownIconShown(Gtk::Image& image) {
  GtkImage* gimage = image.gobj();
  const auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(gimage), kIconNameKey));
  GdkPaintable* shown =
      gtk_image_get_storage_type(gimage) == GTK_IMAGE_PAINTABLE ? gtk_image_get_paintable(gimage) : nullptr;
  if (!name || !shown || !ORVIK_IS_SYMBOLIC_PICTURE(shown)) return std::nullopt;
  return OwnIconShown{name, GPOINTER_TO_INT(g_object_get_data(G_OBJECT(gimage), kIconScaleKey))};
}

}  // namespace orvik
