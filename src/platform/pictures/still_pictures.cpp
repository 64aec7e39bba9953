/*
 * Loads still pictures from bytes, files and resources as GDK textures, draws one cairo image in
 * the form its window's renderer takes best, and gives back cairo's idle shared memory on X11. The
 * three loaders end in textureOf, which consumes the pixbuf and passes a null on as a failure.
 * StillImage::append asks drawsWithCairo which kind of node to build and keeps that node until the
 * bounds, the renderer kind or the image change. releaseIdleFrameMemoryOnceQuiet leaves a
 * QuietFrameWatch running, which calls releaseIdleFrameMemory when painting has stopped.
 */
#include "platform/pictures/still_pictures.h"

#include <cairo-xlib.h>
#include <gdk/x11/gdkx.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <string_view>

#include "platform/dispatch/task_queue.h"
#include "platform/pictures/picture_decoding.h"

namespace orvik::platform {
namespace {

// Consumes the caller's reference to `pixbuf`, so a caller that still needs it must take another
// first.
GdkTexture* textureOf(GdkPixbuf* pixbuf) {
  if (!pixbuf) return nullptr;
  // RGB or straight RGBA, as decoded: the layouts the renderer copies fast.
  GdkTexture* texture = gdk_texture_new_for_pixbuf(pixbuf);
  // The texture holds on to the pixels itself, so this reference can go.
  g_object_unref(pixbuf);
  return texture;
}

}  // namespace

GdkTexture* stillPictureFromBytes(GBytes* bytes, int shorterSide, const std::atomic<bool>* cancelled, GError** error) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
  // Null or empty bytes become an empty view, so nothing below has to handle a null pointer.
  const std::string_view picture(data ? data : "", data ? size : 0);
  // The plain picture formats only, each by its own loader within the
  // bounds: never the loader gdk-pixbuf would pick by sniffing.
  static constexpr PictureType kPlainTypes[] = {PictureType::png, PictureType::jpeg, PictureType::gif,
                                                PictureType::bmp, PictureType::webp};
  const auto type = sniffPictureType(picture.substr(0, 4096));
  DecodedPicture decoded;
  // A type missing from the list leaves `decoded` empty and ends in the same error as a failed
  // decode.
  if (type && std::find(std::begin(kPlainTypes), std::end(kPlainTypes), *type) != std::end(kPlainTypes)) {
    PictureLimits limits;
    limits.cancelled = cancelled;
    // Scaled while decoding: a large upload never exists at full size.
    decoded = decodePicture(
        picture, *type,
        [shorterSide](int width, int height) -> std::pair<int, int> {
          const int shorter = std::min(width, height);
          // With a side of 100, 1000 × 500 has scale 0.2 and becomes 200 × 100; 333 × 200 has
          // scale 0.5, and 166.5 rounds to 167.
          if (shorterSide <= 0 || shorter <= shorterSide) return {width, height};
          const double scale = double(shorterSide) / shorter;
          return {std::max(1, int(std::lround(width * scale))), std::max(1, int(std::lround(height * scale)))};
        },
        limits);
  }
  if (!decoded.pixbuf) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "not a picture within the bounds");
    return nullptr;
  }
  // textureOf drops one reference while `decoded` still owns its own until the return, hence the
  // extra one.
  return textureOf(GDK_PIXBUF(g_object_ref(decoded.pixbuf.get())));
}

// Fits the longer side to `side` and may enlarge, unlike stillPictureFromBytes, which measures the
// shorter side and only shrinks. The reason for a failure is dropped; the caller sees just null.
GdkTexture* stillPictureFromFile(const char* path, int side) {
  return textureOf(gdk_pixbuf_new_from_file_at_scale(path, side, side, TRUE, nullptr));
}

GdkTexture* stillPictureFromResource(const char* path, int side) {
  return textureOf(gdk_pixbuf_new_from_resource_at_scale(path, side, side, TRUE, nullptr));
}

// False also for a null widget, one outside any window, or a window not yet realized, which has no
// renderer.
bool drawsWithCairo(GtkWidget* widget) {
  GtkNative* native = widget ? gtk_widget_get_native(widget) : nullptr;
  GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
  return renderer && GSK_IS_CAIRO_RENDERER(renderer);
}

void releaseIdleFrameMemory(GdkDisplay* display) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  // An upload the server has not yet read keeps its pool in use.
  XSync(xdisplay, False);
  const int screen = DefaultScreen(xdisplay);
  // Nothing is drawn on the root window; this surface only tells cairo which display and visual
  // the probe must suit.
  cairo_surface_t* root = cairo_xlib_surface_create(xdisplay, RootWindow(xdisplay, screen),
                                                    DefaultVisual(xdisplay, screen), 1, 1);
  // cairo looks for idle pools when a shared image it made is dropped: one
  // large enough to be shared, too small to become a server-side pixmap.
  cairo_surface_t* probe = cairo_surface_create_similar_image(root, CAIRO_FORMAT_ARGB32, 16, 16);
  cairo_surface_destroy(probe);
  cairo_surface_destroy(root);
}

namespace {

// Watches a window's frames until it has been quiet long enough, then gives
// the idle pools back and deletes itself.
class QuietFrameWatch {
 public:
  // Holds its own references to the clock and the display, because the widget may be gone before
  // the wait ends. Counting starts at construction, so a window that never paints again still gets
  // the full wait.
  QuietFrameWatch(GdkFrameClock* clock, GdkDisplay* display, double quietSeconds)
      : clock_(GDK_FRAME_CLOCK(g_object_ref(clock))),
        display_(GDK_DISPLAY(g_object_ref(display))),
        quiet_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(quietSeconds))),
        lastPaint_(mainQueue().monotonicNow()) {
    // Each frame only records a time; the pending check reads it later, so no timer has to be
    // moved per frame.
    handler_ = g_signal_connect(clock_, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                                  static_cast<QuietFrameWatch*>(self)->lastPaint_ = mainQueue().monotonicNow();
                                }),
                                this);
    checkLater(quiet_);
  }

 private:
  // Private, so the watch can only live on the heap and end through checkLater. The handler goes
  // first, since it holds a raw `this` and the clock may outlive the watch.
  ~QuietFrameWatch() {
    g_signal_handler_disconnect(clock_, handler_);
    g_object_unref(clock_);
    g_object_unref(display_);
  }

  // Sleeps only for what is left of the quiet time: with 2 s asked and a paint 0.5 s before the
  // check, the next check comes 1.5 s later. Each task either posts one successor or deletes the
  // watch, so no task is left with a dangling `this`.
  void checkLater(std::chrono::steady_clock::duration delay) {
    mainQueue().postAfter(std::chrono::duration<double>(delay).count(), [this] {
      const auto quietFor = mainQueue().monotonicNow() - lastPaint_;
      if (quietFor < quiet_) {
        checkLater(quiet_ - quietFor);
        return;
      }
      releaseIdleFrameMemory(display_);
      delete this;
    });
  }

  GdkFrameClock* clock_;
  GdkDisplay* display_;
  gulong handler_ = 0;
  std::chrono::steady_clock::duration quiet_;
  std::chrono::steady_clock::time_point lastPaint_;
};

}  // namespace

// Without a frame clock there are no frames to wait for, so the memory is released at once.
void releaseIdleFrameMemoryOnceQuiet(GtkWidget* widget, double quietSeconds) {
  GdkFrameClock* clock = widget ? gtk_widget_get_frame_clock(widget) : nullptr;
  GdkDisplay* display = widget ? gtk_widget_get_display(widget) : gdk_display_get_default();
  if (!clock) {
    releaseIdleFrameMemory(display);
    return;
  }
  new QuietFrameWatch(clock, display, quietSeconds);  // deletes itself
}

StillImage::~StillImage() { set(nullptr); }

// Takes over the caller's reference. The texture and node were made from the old image and must go
// with it, or append would keep showing that image.
void StillImage::set(cairo_surface_t* image) {
  if (image_) cairo_surface_destroy(image_);
  if (texture_) g_object_unref(texture_);
  if (node_) gsk_render_node_unref(node_);
  image_ = image;
  texture_ = nullptr;
  node_ = nullptr;
}

void StillImage::append(GtkSnapshot* snapshot, GtkWidget* widget, const graphene_rect_t& bounds) {
  if (!image_) return;
  const bool cairo = drawsWithCairo(widget);
  if (node_ && cairo == nodeDrawsWithCairo_ && graphene_rect_equal(&bounds, &nodeBounds_)) {
    gtk_snapshot_append_node(snapshot, node_);
    return;
  }
  // Only this object's reference goes; a snapshot that took the node holds its own.
  if (node_) gsk_render_node_unref(node_);
  node_ = nullptr;
  const int width = cairo_image_surface_get_width(image_), height = cairo_image_surface_get_height(image_);
  if (cairo) {
    node_ = gsk_cairo_node_new(&bounds);
    cairo_t* cr = gsk_cairo_node_get_draw_context(node_);
    // Move before scaling, so the origin is not scaled too: a 200 × 100 image in 100 × 50 bounds
    // at (10, 20) ends at (110, 70).
    cairo_translate(cr, bounds.origin.x, bounds.origin.y);
    cairo_scale(cr, bounds.size.width / width, bounds.size.height / height);
    cairo_set_source_surface(cr, image_, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  } else {
    // The texture does not depend on the bounds, so a move or resize rebuilds just the node around
    // it.
    if (!texture_) {
      // A texture GL uploads once and keeps.
      cairo_surface_flush(image_);
      const auto stride = static_cast<gsize>(cairo_image_surface_get_stride(image_));
      // The pixels are shared, not copied: the bytes hold a surface reference until they are
      // freed, so the texture may outlive `image_`.
      GBytes* bytes = g_bytes_new_with_free_func(cairo_image_surface_get_data(image_), stride * height,
                                                 reinterpret_cast<GDestroyNotify>(cairo_surface_destroy),
                                                 cairo_surface_reference(image_));
      texture_ = gdk_memory_texture_new(width, height, GDK_MEMORY_DEFAULT, bytes, stride);
      g_bytes_unref(bytes);
    }
    node_ = gsk_texture_node_new(texture_, &bounds);
  }
  nodeBounds_ = bounds;
  nodeDrawsWithCairo_ = cairo;
  gtk_snapshot_append_node(snapshot, node_);
}

}  // namespace orvik::platform
