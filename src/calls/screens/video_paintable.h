// The paintable that shows a call's video: the newest picture of a
// VideoFrameSink, drawn upright with the picture's rotation, filling and
// cropping the area or fitting inside it, and mirrored for the local camera.
// Its intrinsic size is the upright source picture's, so width and height
// swap for a quarter turn.
//
// The sink makes each picture at the size it is drawn: every draw tells the
// target handler the box it fills in device pixels (when it changed), and
// a picture made for that box is drawn pixel for pixel; one made for an
// older size (while resizing) is drawn scaled. With GTK's GL renderer the
// picture is a premultiplied BGRA GdkMemoryTexture (no copy: the texture
// keeps the picture's buffer until GTK lets it go), which GL uploads as it
// is; with the cairo renderer, which would convert a texture pixel by pixel
// on every draw, the same bytes are painted as an opaque cairo image.
//
// It is a reference-counted GObject: a widget (a GtkPicture) holds one
// reference and whoever feeds it holds another, so either may go first.
//
// THREAD-SAFETY: main queue (GTK's thread) only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "calls/screens/video_frame_sink.h"

namespace orvik {

// A new paintable with nothing to show (a full reference).
GdkPaintable* videoPaintableNew();
bool isVideoPaintable(GdkPaintable* paintable);

void videoPaintableShowFrame(GdkPaintable* paintable, std::shared_ptr<const RgbaVideoFrame> frame);
// Forgets the picture: draws nothing.
void videoPaintableClear(GdkPaintable* paintable);
void videoPaintableSetFill(GdkPaintable* paintable, bool fill);
void videoPaintableSetMirrored(GdkPaintable* paintable, bool mirrored);
// Called from a draw with the box the picture is to be made for, when it
// changed; empty: nobody is told.
void videoPaintableSetTargetHandler(GdkPaintable* paintable, std::function<void(const VideoTarget&)> handler);
// Keeps the paintable's device scale and drawing (cairo image or texture) in
// step with the widget that draws it: its scale factor and its renderer.
void videoPaintableFollowWidget(GdkPaintable* paintable, GtkWidget* widget);
// Shows the paintable in `picture` over the picture's whole area (the
// paintable fits or fills by itself) and follows it as above; the picture
// shrinks freely and takes no clicks.
void videoPaintableShowIn(GdkPaintable* paintable, GtkPicture* picture);
void videoPaintableSetDeviceScale(GdkPaintable* paintable, int scale);
void videoPaintableSetDrawsWithCairo(GdkPaintable* paintable, bool cairo);

// The last draw: the picture's size in pixels, the box it covered in device
// pixels, and whether it was painted as a cairo image.
struct VideoPaintableDraw {
  int pictureWidth = 0;
  int pictureHeight = 0;
  double width = 0;
  double height = 0;
  bool cairo = false;
  // Drawn pixel for pixel: the picture's own size, upright, not mirrored.
  bool unscaled = false;
};
VideoPaintableDraw videoPaintableLastDraw(GdkPaintable* paintable);

// What it shows: the texture (not a new reference; null before the first
// picture), the picture's rotation, and the frames shown so far.
GdkTexture* videoPaintableTexture(GdkPaintable* paintable);
int videoPaintableRotation(GdkPaintable* paintable);
bool videoPaintableFills(GdkPaintable* paintable);
bool videoPaintableIsMirrored(GdkPaintable* paintable);
std::uint64_t videoPaintableFrameCount(GdkPaintable* paintable);

}  // namespace orvik
