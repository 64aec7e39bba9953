#include "calls/screens/still_shadow.h"

#include <cmath>

namespace orvik {

bool StillShadow::Key::operator==(const Key& other) const {
  for (int i = 0; i < 4; ++i) {
    if (!graphene_size_equal(&corners[i], &other.corners[i])) return false;
  }
  return width == other.width && height == other.height && gdk_rgba_equal(&colour, &other.colour) &&
         dx == other.dx && dy == other.dy && blur == other.blur && scale == other.scale;
}

StillShadow::~StillShadow() {
  if (texture_) g_object_unref(texture_);
}

void StillShadow::append(GtkSnapshot* snapshot, const GskRoundedRect& outline, const GdkRGBA& colour, float dx,
                         float dy, float blurRadius, int scale) {
  if (colour.alpha <= 0 || outline.bounds.size.width <= 0 || outline.bounds.size.height <= 0) return;
  Key key{outline.bounds.size.width, outline.bounds.size.height, {}, colour, dx, dy, blurRadius, scale < 1 ? 1 : scale};
  for (int i = 0; i < 4; ++i) key.corners[i] = outline.corner[i];
  if (!texture_ || !(key == key_)) {
    GskRoundedRect atOrigin = outline;
    gsk_rounded_rect_offset(&atOrigin, -outline.bounds.origin.x, -outline.bounds.origin.y);
    GskRenderNode* shadow = gsk_outset_shadow_node_new(&atOrigin, &colour, dx, dy, 0, blurRadius);
    gsk_render_node_get_bounds(shadow, &bounds_);
    const int width = static_cast<int>(std::ceil(bounds_.size.width * key.scale));
    const int height = static_cast<int>(std::ceil(bounds_.size.height * key.scale));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, key.scale, key.scale);
    cairo_translate(cr, -bounds_.origin.x, -bounds_.origin.y);
    gsk_render_node_draw(shadow, cr);
    cairo_destroy(cr);
    gsk_render_node_unref(shadow);
    cairo_surface_flush(surface);
    const auto stride = static_cast<gsize>(cairo_image_surface_get_stride(surface));
    GBytes* bytes = g_bytes_new_with_free_func(cairo_image_surface_get_data(surface), stride * height,
                                               reinterpret_cast<GDestroyNotify>(cairo_surface_destroy), surface);
    if (texture_) g_object_unref(texture_);
    // Cairo's ARGB32 is GDK's default layout: the renderer copies it as it is.
    texture_ = gdk_memory_texture_new(width, height, GDK_MEMORY_DEFAULT, bytes, stride);
    g_bytes_unref(bytes);
    key_ = key;
    ++blurs_;
  }
  // Where the outline is, between pixels too: the shadow's hole must stay
  // under the box it belongs to.
  graphene_rect_t at = bounds_;
  at.origin.x += outline.bounds.origin.x;
  at.origin.y += outline.bounds.origin.y;
  gtk_snapshot_append_texture(snapshot, texture_, &at);
}

}  // namespace orvik
