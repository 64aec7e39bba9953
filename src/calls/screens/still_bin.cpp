#include "calls/screens/still_bin.h"

#include <algorithm>
#include <cmath>

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>

namespace orvik {

void StillBin::setChild(Gtk::Widget& child) {
  while (Gtk::Widget* old = get_first_child()) remove(*old);
  append(child);
}

// GTK asks again only when the child has drawn something new (or this bin
// moved): a neighbour's frames reuse the node this appended.
void StillBin::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  GtkWidget* self = GTK_WIDGET(gobj());
  GtkWidget* child = gtk_widget_get_first_child(self);
  if (!child) return;
  GtkSnapshot* own = gtk_snapshot_new();
  gtk_widget_snapshot_child(self, child, own);
  GskRenderNode* node = gtk_snapshot_free_to_node(own);
  if (!node) return;
  graphene_rect_t bounds;
  gsk_render_node_get_bounds(node, &bounds);
  // Whole pixels, so that the image lands on the very pixels the child
  // would have drawn.
  const float left = std::floor(bounds.origin.x), top = std::floor(bounds.origin.y);
  const float right = std::ceil(bounds.origin.x + bounds.size.width);
  const float bottom = std::ceil(bounds.origin.y + bounds.size.height);
  const int scale = std::max(1, get_scale_factor());
  const int width = static_cast<int>(right - left) * scale, height = static_cast<int>(bottom - top) * scale;
  if (width <= 0 || height <= 0) {
    gsk_render_node_unref(node);
    return;
  }
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(image);
  cairo_scale(cr, scale, scale);
  cairo_translate(cr, -left, -top);
  gsk_render_node_draw(node, cr);
  cairo_destroy(cr);
  gsk_render_node_unref(node);
  image_.set(image);
  ++imagesDrawn_;
  const graphene_rect_t at = GRAPHENE_RECT_INIT(left, top, right - left, bottom - top);
  image_.append(snapshot->gobj(), self, at);
}

}  // namespace orvik
