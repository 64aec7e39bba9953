/*
 * Copies a texture's pixels into a cairo image surface, shrinks them there when a smaller shorter
 * side is asked for, and hands the surface's memory to a new texture. Surfaces move by ownership:
 * the one that ends in the texture is freed with its bytes, and the full-size one is destroyed
 * once a scaled copy has replaced it. The file variant lets gdk-pixbuf decode at the wanted size,
 * then takes the same path without further scaling.
 */
#include "platform/drawable_texture.h"

#include <algorithm>
#include <cmath>

#include <cairo.h>
#include <gdk/gdk.h>

namespace orvik::platform {
namespace {

// Takes the surface: the texture owns its pixels once made.
GdkTexture* textureOf(cairo_surface_t* surface) {
  // Cairo may hold back drawing; the flush brings it into memory before the pixels are read
  // directly.
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // The bytes point into the surface instead of copying it, so the surface must live until their
  // last reference goes and the free function destroys it.
  GBytes* bytes = g_bytes_new_with_free_func(cairo_image_surface_get_data(surface),
                                             static_cast<gsize>(stride) * static_cast<gsize>(height),
                                             reinterpret_cast<GDestroyNotify>(cairo_surface_destroy), surface);
  // Cairo's ARGB32 is GDK's default memory layout: premultiplied BGRA.
  GdkTexture* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_DEFAULT, bytes, static_cast<gsize>(stride));
  g_bytes_unref(bytes);
  return texture;
}

cairo_surface_t* newSurface(int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // On failure cairo returns an error surface, not null, so the status decides; that object is
  // released like a real one.
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) return surface;
  cairo_surface_destroy(surface);
  return nullptr;
}

}  // namespace

GdkTexture* drawableTexture(GdkTexture* texture, int shorterSide) {
  if (!texture) return nullptr;
  const int width = gdk_texture_get_width(texture);
  const int height = gdk_texture_get_height(texture);
  cairo_surface_t* full = newSurface(width, height);
  if (!full) return nullptr;
  // Downloading always gives premultiplied BGRA, whatever the texture holds.
  gdk_texture_download(texture, cairo_image_surface_get_data(full),
                       static_cast<gsize>(cairo_image_surface_get_stride(full)));
  // The download wrote behind cairo's back, so cairo must be told before it draws from this
  // surface.
  cairo_surface_mark_dirty(full);
  const int shorter = std::min(width, height);
  if (shorterSide <= 0 || shorter <= shorterSide) return textureOf(full);

  // For 1000 × 500 and a shorter side of 100 the scale is 0.2, which gives 200 × 100.
  const double scale = double(shorterSide) / shorter;
  const int scaledWidth = std::max(1, static_cast<int>(std::lround(width * scale)));
  const int scaledHeight = std::max(1, static_cast<int>(std::lround(height * scale)));
  cairo_surface_t* scaled = newSurface(scaledWidth, scaledHeight);
  if (!scaled) {
    cairo_surface_destroy(full);
    return nullptr;
  }
  cairo_t* cr = cairo_create(scaled);
  // Each axis is scaled by its rounded size, so the picture fills the target exactly: 333 × 200 at
  // 100 becomes 167 × 100, and 167/333 is slightly more than 0.5.
  cairo_scale(cr, double(scaledWidth) / width, double(scaledHeight) / height);
  cairo_set_source_surface(cr, full, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  // Source replaces the target's pixels, alpha included, instead of blending over them.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(full);
  return textureOf(scaled);
}

GdkTexture* drawableTextureFromFile(const char* path, int side) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(path, side, side, TRUE, nullptr);
  if (!pixbuf) return nullptr;
  GdkTexture* decoded = gdk_texture_new_for_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  // The pixbuf's pixels are not premultiplied BGRA, so they are converted here; they already fit
  // the side, so no shorter side is passed.
  GdkTexture* texture = drawableTexture(decoded);
  g_object_unref(decoded);
  return texture;
}

}  // namespace orvik::platform
