// A viewer window as drawn, read back by pixel, for the tests that measure
// what it shows: the whole window as 0xRRGGBB pixels with the rows and
// columns of its ink, or one pixel of it at a point of a widget.
#pragma once

#include <glib.h>
#include <gtkmm.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "viewers/test_support/viewer_bench.h"

namespace orvik::testing {

// The window as drawn, read back: 0xRRGGBB by pixel.
struct WindowPicture {
  int width = 0, height = 0;
  std::vector<guint32> pixels;
  guint32 at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0xffffff;
    return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] & 0xffffff;
  }
  static bool dark(guint32 pixel) { return (pixel >> 16 & 0xff) < 110 && (pixel >> 8 & 0xff) < 110 && (pixel & 0xff) < 110; }
  // The rows and columns of `rect` holding dark pixels (ink): first and last.
  std::pair<int, int> inkRows(const Gdk::Rectangle& rect) const {
    int first = -1, last = -1;
    for (int y = rect.get_y(); y < rect.get_y() + rect.get_height(); ++y) {
      for (int x = rect.get_x(); x < rect.get_x() + rect.get_width(); ++x) {
        if (dark(at(x, y))) {
          if (first < 0) first = y;
          last = y;
          break;
        }
      }
    }
    return {first, last};
  }
  std::pair<int, int> inkColumns(const Gdk::Rectangle& rect) const {
    int first = -1, last = -1;
    for (int x = rect.get_x(); x < rect.get_x() + rect.get_width(); ++x) {
      for (int y = rect.get_y(); y < rect.get_y() + rect.get_height(); ++y) {
        if (dark(at(x, y))) {
          if (first < 0) first = x;
          last = x;
          break;
        }
      }
    }
    return {first, last};
  }
};

inline WindowPicture drawnWindow(Gtk::Window& window) {
  WindowPicture picture;
  if (GdkTexture* texture = drawnTexture(window)) {
    takePixels(texture, picture);
  }
  return picture;
}

// The window as drawn now, read back as 0xRRGGBB at a point of it.
inline guint32 windowPixel(Gtk::Window& window, Gtk::Widget& at, double x, double y) {
  graphene_point_t in = GRAPHENE_POINT_INIT(float(x), float(y)), out;
  if (!gtk_widget_compute_point(at.gobj(), GTK_WIDGET(window.gobj()), &in, &out)) return 0;
  GdkPaintable* paintable = gtk_widget_paintable_new(GTK_WIDGET(window.gobj()));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, window.get_width(), window.get_height());
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window.gobj()));
  guint32 pixel = 0;
  if (node && renderer) {
    // The window's own coordinates, whatever a shadow adds around it.
    const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, float(window.get_width()), float(window.get_height()));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
    const int width = gdk_texture_get_width(texture), height = gdk_texture_get_height(texture);
    std::vector<guint32> pixels(std::size_t(width) * std::size_t(height));
    gdk_texture_download(texture, reinterpret_cast<guchar*>(pixels.data()), gsize(width) * 4);
    const int px = std::clamp(int(out.x), 0, width - 1), py = std::clamp(int(out.y), 0, height - 1);
    pixel = pixels[std::size_t(py) * std::size_t(width) + std::size_t(px)] & 0xffffff;  // native-endian ARGB
    g_object_unref(texture);
  }
  if (node) gsk_render_node_unref(node);
  g_object_unref(paintable);
  return pixel;
}

// Whether two 0xRRGGBB colours are within 3 of each other in every channel.
inline bool near(guint32 a, guint32 b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(int(a >> shift & 0xff) - int(b >> shift & 0xff)) > 3) return false;
  }
  return true;
}

}  // namespace orvik::testing
