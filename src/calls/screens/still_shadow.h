// A blurred shadow blurred once, then only copied.
//
// GTK's software renderer blurs a shadow node again in every frame that
// redraws any part of it: under the breathing glow (ten frames a second)
// or a video picture (thirty), that blur was most of what a frame cost. A
// StillShadow draws the very shadow GTK would, once, into an image, and
// draws that image while the shadow's shape, colour and the display's scale
// stay the same; moving it costs nothing.
//
//   shadow_.append(snapshot, widget, outline, black50, 0, 12, 20);
//
// Owner: the widget that draws it. THREAD-SAFETY: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "platform/pictures/still_pictures.h"

namespace orvik {

class StillShadow {
 public:
  StillShadow() = default;
  StillShadow(const StillShadow&) = delete;
  StillShadow& operator=(const StillShadow&) = delete;

  // As gtk_snapshot_append_outset_shadow() with no spread would draw it,
  // for `widget` (its scale, its renderer; null: scale 1, a texture).
  void append(GtkSnapshot* snapshot, GtkWidget* widget, const GskRoundedRect& outline, const GdkRGBA& colour,
              float dx, float dy, float blurRadius);

  // How often the blur was drawn: once per shape, colour and scale.
  int blurs() const { return blurs_; }

 private:
  struct Key {
    float width = 0, height = 0;
    graphene_size_t corners[4]{};
    GdkRGBA colour{};
    float dx = 0, dy = 0, blur = 0;
    int scale = 0;
    bool operator==(const Key& other) const;
  };

  Key key_;
  platform::StillImage image_;
  // The image's place relative to the outline's top left corner.
  graphene_rect_t bounds_{};
  int blurs_ = 0;
};

}  // namespace orvik
