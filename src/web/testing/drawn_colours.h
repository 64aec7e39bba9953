// A widget drawn into memory as a machine without a GPU shows it (GTK's
// cairo renderer, the one the program chooses there), and read at points;
// for the tests of the web views and the main window's overlays that look
// at what is drawn.
//
// Not through the window's own renderer: where that is GTK's OpenGL one, it
// keeps the picture of each node it drew by software, keyed by the node's
// address, into the next frame. A node made where another window's freed
// node was then comes out as that window's picture (a light cover read as
// the dark one shown before it). The cairo renderer draws every node afresh.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace orvik::testing {

using DrawnColour = std::array<int, 3>;  // R, G, B

// The colours at `points` (inside the widget) of an opaque widget; none while
// GTK draws nothing of it (not laid out yet, or a layout due).
inline std::optional<std::vector<DrawnColour>> drawnColours(GtkWidget* widget,
                                                            const std::vector<std::pair<int, int>>& points) {
  const int width = gtk_widget_get_width(widget);
  const int height = gtk_widget_get_height(widget);
  if (width <= 0 || height <= 0 || !gtk_widget_get_native(widget)) return std::nullopt;
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  if (!node) return std::nullopt;
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
  GskRenderer* renderer = gsk_cairo_renderer_new();
  GdkTexture* texture = nullptr;
  GError* error = nullptr;
  if (gsk_renderer_realize(renderer, nullptr, &error)) {
    texture = gsk_renderer_render_texture(renderer, node, &bounds);
    gsk_renderer_unrealize(renderer);
  } else {
    // Said, or a caller waiting for a colour would only see it never come.
    g_critical("the cairo renderer cannot be made: %s", error ? error->message : "no reason given");
    g_clear_error(&error);
  }
  g_object_unref(renderer);
  gsk_render_node_unref(node);
  if (!texture) return std::nullopt;
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  std::vector<guchar> pixels(stride * static_cast<std::size_t>(height));
  gdk_texture_download(texture, pixels.data(), stride);
  g_object_unref(texture);
  std::vector<DrawnColour> colours;
  for (const auto& [x, y] : points) {
    // Premultiplied BGRA in memory; an opaque widget's are its colours.
    const guchar* p = pixels.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
    colours.push_back({p[2], p[1], p[0]});
  }
  return colours;
}

}  // namespace orvik::testing
