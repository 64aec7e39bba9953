// A widget drawn into memory by its window's renderer, as the screen shows
// it, and read at points; for the web tests that look at what is drawn.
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
  GtkNative* native = gtk_widget_get_native(widget);
  GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
  if (width <= 0 || height <= 0 || !renderer) return std::nullopt;
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  if (!node) return std::nullopt;
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
  gsk_render_node_unref(node);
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
