/*
 * Implements a GdkPaintable that shows video frames without copying their pixels.
 * videoPaintableShowFrame wraps a frame's bytes in a texture and invalidates the paintable; GTK
 * then calls snapshot, which fits the picture to the box, applies mirror and rotation, and draws
 * either the texture or, under the cairo renderer, a cairo image over the same bytes. Before
 * drawing, snapshot passes the wanted size in device pixels to the target handler when it has
 * changed, so frames can be made to fit. videoPaintableFollowWidget keeps the device scale and the
 * choice of renderer in step with a widget.
 */
#include "calls/screens/video_paintable.h"

#include <cmath>

namespace orvik {
namespace {

// GObject allocates this as raw memory and runs no C++ constructors or destructors. The shared_ptr
// and the function are therefore held through pointers and freed in dispose, while the two structs
// held by value are built in init and have to stay trivially destructible.
struct OrvikVideoPaintable {
  GObject parent;
  GdkTexture* texture;
  // The picture the texture shows, and the cairo images of it and of the
  // one before: a cairo draw keeps a picture until GTK's next frame, and a
  // picture let go of before that would be copied.
  std::shared_ptr<const RgbaVideoFrame>* frame;
  // Slot 0 belongs to the current picture and stays null until a cairo draw needs it; slot 1
  // belongs to the picture before.
  cairo_surface_t* surfaces[2];
  int rotation;
  int displayWidth;
  int displayHeight;
  gboolean fill;
  gboolean mirrored;
  // Counts the frames shown; clearing the picture does not reset it.
  guint64 frames;
  int deviceScale;
  gboolean cairo;
  std::function<void(const VideoTarget&)>* onTarget;
  VideoTarget target;
  VideoPaintableDraw lastDraw;
};

struct OrvikVideoPaintableClass {
  GObjectClass parent;
};

void orvik_video_paintable_iface_init(GdkPaintableInterface* iface);

G_DEFINE_TYPE_WITH_CODE(OrvikVideoPaintable, orvik_video_paintable, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GDK_TYPE_PAINTABLE, orvik_video_paintable_iface_init))

#define ORVIK_VIDEO_PAINTABLE(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), orvik_video_paintable_get_type(), OrvikVideoPaintable))

OrvikVideoPaintable* self(GdkPaintable* paintable) { return ORVIK_VIDEO_PAINTABLE(paintable); }

// cairo identifies user data by the address of its key, so the contents do not matter.
const cairo_user_data_key_t kFrameKey{};

// Drops both cairo images.
void clearSurfaces(OrvikVideoPaintable* p) {
  // Iterates by reference so that the null is written back into the array. Destroying drops only
  // this object's reference: a surface that a pending draw still uses lives on, together with the
  // frame it holds.
  for (cairo_surface_t*& surface : p->surfaces) {
    if (surface) cairo_surface_destroy(surface);
    surface = nullptr;
  }
}

// The current picture as an opaque cairo image over its own bytes, made once.
cairo_surface_t* currentSurface(OrvikVideoPaintable* p) {
  // Needs p->frame to be set, which snapshot checks before it gets here.
  if (p->surfaces[0]) return p->surfaces[0];
  const RgbaVideoFrame& frame = **p->frame;
  // RGB24 is the same B, G, R bytes with the fourth ignored: cairo knows
  // the picture is opaque and copies rather than blends it.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(frame.pixels->data(), CAIRO_FORMAT_RGB24, frame.width,
                                                                 frame.height, frame.stride);
  // The surface only points at the pixels, so it carries its own shared_ptr to the frame. cairo
  // deletes that when the last reference to the surface goes, which may be after a newer frame has
  // been shown.
  cairo_surface_set_user_data(surface, &kFrameKey, new std::shared_ptr<const RgbaVideoFrame>(*p->frame),
                              [](void* data) { delete static_cast<std::shared_ptr<const RgbaVideoFrame>*>(data); });
  p->surfaces[0] = surface;
  return surface;
}

// Tells the sink the box to make pictures for, when it changed.
void reportTarget(OrvikVideoPaintable* p, double width, double height) {
  // The box is in device pixels: a width of 320.4 at scale 2 is 640.8 and is reported as 641. Fill
  // and mirror are part of the target, so changing either is reported on the next draw even if the
  // size stays the same.
  const VideoTarget target{static_cast<int>(std::lround(width * p->deviceScale)),
                           static_cast<int>(std::lround(height * p->deviceScale)), bool(p->fill), bool(p->mirrored)};
  if (target == p->target) return;
  // Stored before the call, so a draw of the same box reached from the handler does not report it
  // again.
  p->target = target;
  if (p->onTarget && *p->onTarget) (*p->onTarget)(target);
}

// Places the crop that the frame holds inside the rectangle the whole source would take up, so a
// cropped frame lands where it belongs. Without a frame, or with an empty box, nothing is drawn or
// reported.
void snapshot(GdkPaintable* paintable, GdkSnapshot* gdkSnapshot, double width, double height) {
  OrvikVideoPaintable* p = self(paintable);
  if (!p->frame || width <= 0 || height <= 0) return;
  // The handler runs in the middle of the draw and before the frame is dereferenced, so it must
  // not clear this paintable.
  reportTarget(p, width, height);
  const RgbaVideoFrame& frame = **p->frame;
  auto* snap = GTK_SNAPSHOT(gdkSnapshot);
  const StageRect content = videoContentRect({width, height}, {double(p->displayWidth), double(p->displayHeight)},
                                             p->fill);
  // At a quarter turn the stored picture lies on its side: content of 360 × 640 is drawn as 640 ×
  // 360 and then rotated into place.
  const bool quarter = p->rotation == 90 || p->rotation == 270;
  // The whole source as stored, before the turn, and the part of it that
  // the picture holds (turned with it when the picture is mirrored).
  const double drawWidth = quarter ? content.height : content.width;
  const double drawHeight = quarter ? content.width : content.height;
  const StageSize source = frame.sourceSize();
  const VideoCrop crop = frame.sourceCrop();
  const double kx = drawWidth / source.width, ky = drawHeight / source.height;
  // In a mirrored frame the crop is counted from the other side: for a source 640 wide with a crop
  // at 100, 200 wide, it starts at 340. The rect below is relative to the content's centre; with a
  // draw width of 320, kx is 0.5 and the left edge is -160 + 170 = 10.
  const double cropX = frame.mirrored ? source.width - crop.x - crop.width : crop.x;
  const graphene_rect_t rect =
      GRAPHENE_RECT_INIT(static_cast<float>(-drawWidth / 2 + cropX * kx), static_cast<float>(-drawHeight / 2 + crop.y * ky),
                         static_cast<float>(crop.width * kx), static_cast<float>(crop.height * ky));
  // A frame whose pixels are already mirrored must not be flipped a second time.
  const bool mirror = p->mirrored && !frame.mirrored;
  const double scale = p->deviceScale;
  // Frames have whole pixels while the box may be fractional, so a difference under half a device
  // pixel still counts as the same size.
  const bool unscaled = p->rotation == 0 && !mirror && std::abs(rect.size.width * scale - frame.width) < 0.5 &&
                        std::abs(rect.size.height * scale - frame.height) < 0.5;

  // In fill mode the content can be larger than the box, and the clip cuts off what hangs over.
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  gtk_snapshot_push_clip(snap, &bounds);
  gtk_snapshot_save(snap);
  graphene_rect_t at = rect;
  if (unscaled) {
    // Exactly the picture's pixels on whole device pixels: cairo copies
    // them as they are, with no transform and no filter.
    const double left = content.x + content.width / 2 + rect.origin.x;
    const double top = content.y + content.height / 2 + rect.origin.y;
    // Snaps the corner to a device pixel: a left edge of 10.3 at scale 2 is 20.6, rounds to 21 and
    // is drawn at 10.5.
    at = GRAPHENE_RECT_INIT(static_cast<float>(std::round(left * scale) / scale),
                            static_cast<float>(std::round(top * scale) / scale),
                            static_cast<float>(frame.width / scale), static_cast<float>(frame.height / scale));
  } else {
    // Moves the origin to the content's centre. `rect` is laid out around that point, so the flip
    // and the turn pivot on the middle of the picture.
    graphene_point_t centre = GRAPHENE_POINT_INIT(static_cast<float>(content.x + content.width / 2),
                                                  static_cast<float>(content.y + content.height / 2));
    gtk_snapshot_translate(snap, &centre);
    // The mirror acts on the upright picture, so it comes before the turn.
    if (mirror) gtk_snapshot_scale(snap, -1, 1);
    if (p->rotation != 0) gtk_snapshot_rotate(snap, static_cast<float>(p->rotation));
  }
  p->lastDraw = {frame.width, frame.height, at.size.width * scale, at.size.height * scale, bool(p->cairo), unscaled};
  if (p->cairo) {
    // The context works in snapshot coordinates. Translating to the corner and then scaling makes
    // one unit equal one frame pixel, so the surface can be painted at 0, 0.
    cairo_t* cr = gtk_snapshot_append_cairo(snap, &at);
    cairo_translate(cr, at.origin.x, at.origin.y);
    cairo_scale(cr, at.size.width / frame.width, at.size.height / frame.height);
    cairo_set_source_surface(cr, currentSurface(p), 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    // Scaled (a picture made for the size before a resize), a cheap filter
    // for the few frames it lasts.
    cairo_pattern_set_filter(pattern, unscaled ? CAIRO_FILTER_FAST : CAIRO_FILTER_BILINEAR);
    // Repeats the edge pixels outward, so the bilinear filter does not blend the border with
    // transparency.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_destroy(cr);
  } else {
    gtk_snapshot_append_texture(snap, p->texture, &at);
  }
  // Undone in reverse order: the save came after the clip, so it is restored first.
  gtk_snapshot_restore(snap);
  gtk_snapshot_pop(snap);
}

// Before the first frame and after a clear this is 0, which tells GTK that there is no preferred
// size.
int intrinsicWidth(GdkPaintable* paintable) { return self(paintable)->displayWidth; }
int intrinsicHeight(GdkPaintable* paintable) { return self(paintable)->displayHeight; }
double intrinsicAspectRatio(GdkPaintable* paintable) {
  OrvikVideoPaintable* p = self(paintable);
  return p->displayHeight > 0 ? static_cast<double>(p->displayWidth) / p->displayHeight : 0;
}

void orvik_video_paintable_iface_init(GdkPaintableInterface* iface) {
  iface->snapshot = snapshot;
  iface->get_intrinsic_width = intrinsicWidth;
  iface->get_intrinsic_height = intrinsicHeight;
  iface->get_intrinsic_aspect_ratio = intrinsicAspectRatio;
}

void orvik_video_paintable_init(OrvikVideoPaintable* p) {
  p->texture = nullptr;
  p->frame = nullptr;
  p->surfaces[0] = p->surfaces[1] = nullptr;
  p->deviceScale = 1;
  p->cairo = FALSE;
  p->onTarget = nullptr;
  // Placement new, because no constructor has run on this memory.
  new (&p->target) VideoTarget();
  new (&p->lastDraw) VideoPaintableDraw();
  p->rotation = 0;
  p->displayWidth = 0;
  p->displayHeight = 0;
  p->fill = FALSE;
  p->mirrored = FALSE;
  p->frames = 0;
}

// GObject may call dispose more than once, so each pointer is set to null after it is released.
void orvik_video_paintable_dispose(GObject* object) {
  OrvikVideoPaintable* p = ORVIK_VIDEO_PAINTABLE(object);
  g_clear_object(&p->texture);
  clearSurfaces(p);
  delete p->frame;
  p->frame = nullptr;
  delete p->onTarget;
  p->onTarget = nullptr;
  G_OBJECT_CLASS(orvik_video_paintable_parent_class)->dispose(object);
}

void orvik_video_paintable_class_init(OrvikVideoPaintableClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = orvik_video_paintable_dispose;
}

// The texture's bytes keep the picture (and so its pooled buffer) alive.
void releaseFrame(gpointer data) { delete static_cast<std::shared_ptr<const RgbaVideoFrame>*>(data); }

// Reads the scale and renderer from the widget's current window. Without a native or a renderer,
// the earlier choice between cairo and texture stays as it was.
void followWidget(GtkWidget* widget, GdkPaintable* paintable) {
  videoPaintableSetDeviceScale(paintable, gtk_widget_get_scale_factor(widget));
  GtkNative* native = gtk_widget_get_native(widget);
  GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
  if (renderer) videoPaintableSetDrawsWithCairo(paintable, GSK_IS_CAIRO_RENDERER(renderer));
}

}  // namespace

GdkPaintable* videoPaintableNew() {
  return GDK_PAINTABLE(g_object_new(orvik_video_paintable_get_type(), nullptr));
}

bool isVideoPaintable(GdkPaintable* paintable) {
  return paintable && G_TYPE_CHECK_INSTANCE_TYPE(paintable, orvik_video_paintable_get_type());
}

// Takes over the frame and replaces the previous one; a null frame or one without pixels is
// ignored and the old picture stays. The texture, the paintable and any cairo surface each hold
// their own shared_ptr, so the pixels live until the last of them lets go.
void videoPaintableShowFrame(GdkPaintable* paintable, std::shared_ptr<const RgbaVideoFrame> frame) {
  g_return_if_fail(isVideoPaintable(paintable));
  if (!frame || !frame->pixels) return;
  OrvikVideoPaintable* p = self(paintable);
  const auto* data = frame->pixels->data();
  // The cast comes before the multiplication, so the product is computed in gsize and not in int.
  const gsize size = static_cast<gsize>(frame->stride) * frame->height;
  const int width = frame->width;
  const int height = frame->height;
  const int stride = frame->stride;
  const int rotation = frame->rotation;
  const StageSize display = frame->displaySize();
  GBytes* bytes = g_bytes_new_with_free_func(data, size, releaseFrame, new std::shared_ptr<const RgbaVideoFrame>(frame));
  // Opaque and premultiplied: GTK's GL renderer uploads these bytes as they
  // are. (Its cairo renderer would convert them pixel by pixel on every
  // draw: the cairo image of the same bytes is drawn there instead.)
  GdkTexture* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_B8G8R8A8_PREMULTIPLIED, bytes, stride);
  g_bytes_unref(bytes);
  // Compared before the fields are overwritten. A size change makes GTK lay out again, so it is
  // announced only when needed, while the contents are invalidated for each frame.
  const bool resized = display.width != p->displayWidth || display.height != p->displayHeight;
  g_clear_object(&p->texture);
  p->texture = texture;
  // The oldest surface goes, the current one moves to the second slot, and the empty first slot
  // makes the next cairo draw build one for the new frame.
  if (p->surfaces[1]) cairo_surface_destroy(p->surfaces[1]);
  p->surfaces[1] = p->surfaces[0];
  p->surfaces[0] = nullptr;
  if (p->frame) {
    *p->frame = std::move(frame);
  } else {
    p->frame = new std::shared_ptr<const RgbaVideoFrame>(std::move(frame));
  }
  p->rotation = rotation;
  p->displayWidth = static_cast<int>(display.width);
  p->displayHeight = static_cast<int>(display.height);
  ++p->frames;
  if (resized) gdk_paintable_invalidate_size(paintable);
  gdk_paintable_invalidate_contents(paintable);
}

// Without a texture there is nothing to clear, so repeated calls cause no redraw. Fill, mirror,
// scale and the handler stay set for the next frame.
void videoPaintableClear(GdkPaintable* paintable) {
  g_return_if_fail(isVideoPaintable(paintable));
  OrvikVideoPaintable* p = self(paintable);
  if (!p->texture) return;
  g_clear_object(&p->texture);
  clearSurfaces(p);
  delete p->frame;
  p->frame = nullptr;
  p->displayWidth = p->displayHeight = 0;
  gdk_paintable_invalidate_size(paintable);
  gdk_paintable_invalidate_contents(paintable);
}

// Only the drawing changes, not the intrinsic size, so the contents alone are invalidated. The
// redraw also reports the new target, as it does after a change of mirroring.
void videoPaintableSetFill(GdkPaintable* paintable, bool fill) {
  g_return_if_fail(isVideoPaintable(paintable));
  OrvikVideoPaintable* p = self(paintable);
  if (bool(p->fill) == fill) return;
  p->fill = fill;
  gdk_paintable_invalidate_contents(paintable);
}

void videoPaintableSetMirrored(GdkPaintable* paintable, bool mirrored) {
  g_return_if_fail(isVideoPaintable(paintable));
  OrvikVideoPaintable* p = self(paintable);
  if (bool(p->mirrored) == mirrored) return;
  p->mirrored = mirrored;
  gdk_paintable_invalidate_contents(paintable);
}

void videoPaintableSetTargetHandler(GdkPaintable* paintable, std::function<void(const VideoTarget&)> handler) {
  g_return_if_fail(isVideoPaintable(paintable));
  OrvikVideoPaintable* p = self(paintable);
  delete p->onTarget;
  // An empty handler is stored as null.
  p->onTarget = handler ? new std::function<void(const VideoTarget&)>(std::move(handler)) : nullptr;
  // The next draw tells the new handler.
  p->target = {};
}

void videoPaintableShowIn(GdkPaintable* paintable, GtkPicture* picture) {
  gtk_picture_set_paintable(picture, paintable);
  videoPaintableFollowWidget(paintable, GTK_WIDGET(picture));
  // The paintable fits or crops the picture itself, so GtkPicture has to hand it the whole box;
  // another fit would be applied on top of its own.
  gtk_picture_set_content_fit(picture, GTK_CONTENT_FIT_FILL);
  // Otherwise the video's own size would become the widget's minimum size.
  gtk_picture_set_can_shrink(picture, TRUE);
  gtk_widget_set_can_target(GTK_WIDGET(picture), FALSE);
}

void videoPaintableFollowWidget(GdkPaintable* paintable, GtkWidget* widget) {
  g_return_if_fail(isVideoPaintable(paintable));
  // The paintable may outlive the widget and the widget the paintable: the
  // handlers go with the widget, and hold their own reference.
  auto connect = [&](const char* signal, GCallback callback) {
    // Each connection takes its own reference to the paintable, and the closure's destroy callback
    // drops it when the handler is disconnected.
    g_signal_connect_data(widget, signal, callback, g_object_ref(paintable),
                          [](gpointer data, GClosure*) { g_object_unref(data); }, GConnectFlags(0));
  };
  connect("realize", G_CALLBACK(+[](GtkWidget* w, gpointer data) { followWidget(w, GDK_PAINTABLE(data)); }));
  connect("notify::scale-factor",
          G_CALLBACK(+[](GtkWidget* w, GParamSpec*, gpointer data) { followWidget(w, GDK_PAINTABLE(data)); }));
  // A widget that is already realized will not emit the signal now, so its scale and renderer are
  // read at once.
  if (gtk_widget_get_realized(widget)) followWidget(widget, paintable);
}

// Values below 1 are ignored, as sizes are multiplied and divided by the scale. A new scale also
// changes the reported target on the next draw.
void videoPaintableSetDeviceScale(GdkPaintable* paintable, int scale) {
  g_return_if_fail(isVideoPaintable(paintable));
  OrvikVideoPaintable* p = self(paintable);
  if (scale < 1 || scale == p->deviceScale) return;
  p->deviceScale = scale;
  gdk_paintable_invalidate_contents(paintable);
}

// The cairo images are dropped on a switch in either direction; currentSurface builds a new one if
// cairo draws again.
void videoPaintableSetDrawsWithCairo(GdkPaintable* paintable, bool cairo) {
  g_return_if_fail(isVideoPaintable(paintable));
  OrvikVideoPaintable* p = self(paintable);
  if (bool(p->cairo) == cairo) return;
  p->cairo = cairo;
  clearSurfaces(p);
  gdk_paintable_invalidate_contents(paintable);
}

// The getters from here on accept null or another kind of paintable and return a neutral value
// instead of a warning.
VideoPaintableDraw videoPaintableLastDraw(GdkPaintable* paintable) {
  return isVideoPaintable(paintable) ? self(paintable)->lastDraw : VideoPaintableDraw{};
}

// A borrowed pointer, which the next frame or a clear releases; a caller that keeps it has to take
// its own reference.
GdkTexture* videoPaintableTexture(GdkPaintable* paintable) {
  return isVideoPaintable(paintable) ? self(paintable)->texture : nullptr;
}
int videoPaintableRotation(GdkPaintable* paintable) {
  return isVideoPaintable(paintable) ? self(paintable)->rotation : 0;
}
bool videoPaintableFills(GdkPaintable* paintable) { return isVideoPaintable(paintable) && self(paintable)->fill; }
bool videoPaintableIsMirrored(GdkPaintable* paintable) {
  return isVideoPaintable(paintable) && self(paintable)->mirrored;
}
std::uint64_t videoPaintableFrameCount(GdkPaintable* paintable) {
  return isVideoPaintable(paintable) ? self(paintable)->frames : 0;
}

}  // namespace orvik
