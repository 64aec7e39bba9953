// The scaled picture paintable. May include: its header and view_values.h.
#include "viewers/rich_text/view/scaled_picture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "viewers/rich_text/view/view_values.h"

namespace orvik::richtext {

namespace {

// A decoded picture shown at its size in points times the text scale: the
// text view asks for its size again whenever the scale changes it.
struct OrvikScaledPicture {
  GObject parent;
  GdkTexture* texture;
  double width;  // pixels at scale 1
  double height;
  double scale;
  Picture::Crop crop;  // what of the texture is cut off, by side
};
struct OrvikScaledPictureClass {
  GObjectClass parent;
};

GType orvik_scaled_picture_get_type();
void orvik_scaled_picture_paintable_init(GdkPaintableInterface* iface);
G_DEFINE_TYPE_WITH_CODE(OrvikScaledPicture, orvik_scaled_picture, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GDK_TYPE_PAINTABLE, orvik_scaled_picture_paintable_init))

void orvik_scaled_picture_init(OrvikScaledPicture* self) { self->scale = 1; }

void orvik_scaled_picture_finalize(GObject* object) {
  auto* self = reinterpret_cast<OrvikScaledPicture*>(object);
  if (self->texture) g_object_unref(self->texture);
  G_OBJECT_CLASS(orvik_scaled_picture_parent_class)->finalize(object);
}

void orvik_scaled_picture_class_init(OrvikScaledPictureClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = orvik_scaled_picture_finalize;
}

int scaledWidth(GdkPaintable* paintable) {
  auto* self = reinterpret_cast<OrvikScaledPicture*>(paintable);
  return std::max(1, int(std::lround(self->width * self->scale)));
}

int scaledHeight(GdkPaintable* paintable) {
  auto* self = reinterpret_cast<OrvikScaledPicture*>(paintable);
  return std::max(1, int(std::lround(self->height * self->scale)));
}

void scaledSnapshot(GdkPaintable* paintable, GdkSnapshot* snapshot, double width, double height) {
  auto* self = reinterpret_cast<OrvikScaledPicture*>(paintable);
  const Picture::Crop& crop = self->crop;
  if (crop == Picture::Crop{}) {
    gdk_paintable_snapshot(GDK_PAINTABLE(self->texture), snapshot, width, height);
    return;
  }
  // The whole picture drawn so that the part kept fills the shown size,
  // and only that part seen.
  const double wholeWidth = width / (1 - crop.left - crop.right), wholeHeight = height / (1 - crop.top - crop.bottom);
  const graphene_rect_t shown = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
  gtk_snapshot_push_clip(snapshot, &shown);
  gtk_snapshot_save(snapshot);
  const graphene_point_t offset = GRAPHENE_POINT_INIT(float(-crop.left * wholeWidth), float(-crop.top * wholeHeight));
  gtk_snapshot_translate(snapshot, &offset);
  gdk_paintable_snapshot(GDK_PAINTABLE(self->texture), snapshot, wholeWidth, wholeHeight);
  gtk_snapshot_restore(snapshot);
  gtk_snapshot_pop(snapshot);
}

void orvik_scaled_picture_paintable_init(GdkPaintableInterface* iface) {
  iface->snapshot = scaledSnapshot;
  iface->get_intrinsic_width = scaledWidth;
  iface->get_intrinsic_height = scaledHeight;
}


}  // namespace

// The file's crop where it leaves something of the picture, else none.
Picture::Crop sensibleCrop(const Picture::Crop& crop) {
  for (const double side : {crop.left, crop.top, crop.right, crop.bottom}) {
    if (!std::isfinite(side) || side < 0 || side > 1) return {};
  }
  return crop.left + crop.right < 0.99 && crop.top + crop.bottom < 0.99 ? crop : Picture::Crop{};
}

Glib::RefPtr<Gdk::Paintable> scaledPicture(GdkTexture* texture, double widthPoints, double heightPoints, double scale,
                                           const Picture::Crop& crop) {
  auto* self = static_cast<OrvikScaledPicture*>(g_object_new(orvik_scaled_picture_get_type(), nullptr));
  self->crop = sensibleCrop(crop);
  self->texture = GDK_TEXTURE(g_object_ref(texture));
  self->width = widthPoints * kPixelsPerPoint;
  self->height = heightPoints * kPixelsPerPoint;
  self->scale = scale;
  return Glib::wrap(GDK_PAINTABLE(self));
}

void setPictureScale(const Glib::RefPtr<Gdk::Paintable>& paintable, double scale) {
  auto* self = reinterpret_cast<OrvikScaledPicture*>(paintable->gobj());
  if (self->scale == scale) return;
  self->scale = scale;
  gdk_paintable_invalidate_size(paintable->gobj());
}

}  // namespace orvik::richtext
