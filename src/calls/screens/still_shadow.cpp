/*
 * Draws a box's outer shadow from a kept image, so that the costly blur is repeated only when
 * something that shapes it changes. append() gathers the size, corners, colour, offsets, blur and
 * scale into a key and redraws the image when the key differs from the last one. Position is not
 * in the key, so a box that only moves reuses its image.
 */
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

void StillShadow::append(GtkSnapshot* snapshot, GtkWidget* widget, const GskRoundedRect& outline,
                         const GdkRGBA& colour, float dx, float dy, float blurRadius) {
  // The scale is part of the key, since a move to a denser monitor needs an image with more
  // pixels.
  const int scale = widget ? gtk_widget_get_scale_factor(widget) : 1;
  if (colour.alpha <= 0 || outline.bounds.size.width <= 0 || outline.bounds.size.height <= 0) return;
  Key key{outline.bounds.size.width, outline.bounds.size.height, {}, colour, dx, dy, blurRadius, scale < 1 ? 1 : scale};
  for (int i = 0; i < 4; ++i) key.corners[i] = outline.corner[i];
  if (image_.empty() || !(key == key_)) {
    // Drawn as if the box stood at 0,0, which makes bounds_ relative to the box.
    GskRoundedRect atOrigin = outline;
    gsk_rounded_rect_offset(&atOrigin, -outline.bounds.origin.x, -outline.bounds.origin.y);
    GskRenderNode* shadow = gsk_outset_shadow_node_new(&atOrigin, &colour, dx, dy, 0, blurRadius);
    gsk_render_node_get_bounds(shadow, &bounds_);
    // Rounded up so the last partial pixel is kept: 101.25 units at scale 2 need 203 pixels.
    const int width = static_cast<int>(std::ceil(bounds_.size.width * key.scale));
    const int height = static_cast<int>(std::ceil(bounds_.size.height * key.scale));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, key.scale, key.scale);
    // The shadow can reach left of and above the box, to negative coordinates; this shifts its
    // corner to the surface's 0,0.
    cairo_translate(cr, -bounds_.origin.x, -bounds_.origin.y);
    gsk_render_node_draw(shadow, cr);
    cairo_destroy(cr);
    gsk_render_node_unref(shadow);
    image_.set(surface);
    key_ = key;
    ++blurs_;
  }
  // Where the outline is, between pixels too: the shadow's hole must stay
  // under the box it belongs to.
  graphene_rect_t at = bounds_;
  // With bounds_ starting at -20,-16 and the box at 100,50, the image goes to 80,34.
  at.origin.x += outline.bounds.origin.x;
  at.origin.y += outline.bounds.origin.y;
  image_.append(snapshot, widget, at);
}

}  // namespace orvik
