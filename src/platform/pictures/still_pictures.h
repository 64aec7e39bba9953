// Still pictures (avatars, logos, a glow, a shadow) as GTK's software
// renderer draws them cheaply, frame after frame.
//
// GTK 4.8's cairo renderer (the one chosen where OpenGL is a software
// rasteriser) keeps nothing of a texture between frames: every frame that
// redraws anything of a window copies each texture of it whole, even one
// outside the part redrawn. The copy is quick for the layouts decoders give
// (RGB, straight RGBA) and three times slower, through floating point, for
// GDK's own premultiplied layout. So:
//   - a decoded picture is made no larger than it is shown, and kept in the
//     layout its decoder gave;
//   - a picture the program draws itself (cairo, premultiplied) is handed
//     to the cairo renderer as a cairo drawing of it, which costs nothing
//     until drawn and is then a plain copy, and to any other renderer as a
//     texture made once.
//
//   GdkTexture* avatar = platform::stillPictureFromBytes(bytes, 512, &stop, &error);
//   GdkTexture* logo = platform::stillPictureFromFile(svg, 32);
//   glowImage_.append(snapshot, widget, bounds);
//
// THREAD-SAFETY: the two loaders run on any thread; a StillImage belongs to
// the main thread.
#pragma once

#include <gtk/gtk.h>

#include <atomic>

namespace orvik::platform {

// The picture in `bytes` (a PNG, JPEG, GIF, BMP or WebP picture by its
// content, decoded within the bounds of picture_decoding.h), scaled down
// keeping its shape when its shorter side has more than `shorterSide` pixels
// (0: never). Stops once `cancelled` (may be none) is set. A new reference,
// or null with `error` set.
GdkTexture* stillPictureFromBytes(GBytes* bytes, int shorterSide, const std::atomic<bool>* cancelled, GError** error);

// The picture in the file (an SVG drawn at that size), fitted inside
// `side` × `side` pixels keeping its shape. Null when it cannot be read.
GdkTexture* stillPictureFromFile(const char* path, int side);

// The picture at `path` in the program's registered GResources, fitted
// inside `side` × `side` pixels keeping its shape (scaled smoothly when its
// size differs). Null when it cannot be read.
GdkTexture* stillPictureFromResource(const char* path, int side);

// Whether `widget`'s window draws with GTK's cairo renderer.
bool drawsWithCairo(GtkWidget* widget);

// On X11 the cairo renderer hands each frame to the X server through shared
// memory that cairo keeps in pools, one of 32 MiB once a frame covers a whole
// window. cairo gives a pool back only when a later upload finds it idle, so
// after a run of window-sized frames (the loading cover's) the pool stays for
// the program's life, touched and mapped by the X server too. This gives back
// every pool no upload is using; the next large frame makes one again.
void releaseIdleFrameMemory(GdkDisplay* display);
// The same once `widget`'s window has painted no frame for `quietSeconds`
// on the main queue's clock, so that the frames that follow a change (a
// cover going, the page showing) are done first.
void releaseIdleFrameMemoryOnceQuiet(GtkWidget* widget, double quietSeconds);

// A premultiplied ARGB32 cairo image the program drew once, appended as
// the renderer of the widget's window draws it cheapest. While its bounds
// stay the same it hands GTK the very node it made before: GTK compares a
// frame's nodes with the last frame's, and a new drawing in a widget that
// is redrawn for a child's sake (a backdrop under the breathing glow) would
// make it redraw all the drawing covers.
class StillImage {
 public:
  StillImage() = default;
  ~StillImage();
  StillImage(const StillImage&) = delete;
  StillImage& operator=(const StillImage&) = delete;

  // Takes the image; null forgets the one before.
  void set(cairo_surface_t* image);
  bool empty() const { return image_ == nullptr; }
  // Draws the whole image into `bounds`.
  void append(GtkSnapshot* snapshot, GtkWidget* widget, const graphene_rect_t& bounds);

 private:
  cairo_surface_t* image_ = nullptr;
  GdkTexture* texture_ = nullptr;
  GskRenderNode* node_ = nullptr;
  graphene_rect_t nodeBounds_{};
  bool nodeDrawsWithCairo_ = false;
};

}  // namespace orvik::platform
