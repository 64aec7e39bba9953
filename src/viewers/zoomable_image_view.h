// The image viewer's picture: fits the image to the view (never beyond one
// image pixel per screen pixel), keeps a smaller image centred, and zooms
// about a point between 0.1× and 8× by toolbar, keys (+ = - _ 0, arrows
// navigate), mouse wheel, precise scrolling with Ctrl held (without it
// precise scrolling pans), pinch and double-click. While fitted, every
// resize refits; any manual zoom leaves the fitted state until zoomToFit.
// No context menu.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>

#include "viewers/viewer_rules.h"

namespace orvik {

class ZoomableImageView : public Gtk::Widget {
 public:
  // `screenCopy`: the same picture made smaller (to about the screen's
  // size), drawn instead of `image` whenever it has pixels enough for the
  // size shown, so a photo of many megapixels is not scaled down (or, with
  // GL, uploaded) whole on every frame of a fitted view. None: `image` always.
  // `image` may be none while only the screen copy is decoded: `wholeSize`
  // then says the whole picture's size, which the view lays out at, and
  // once zoomed in past the copy it asks for the whole with onWholeWanted
  // (once per image) and draws the copy, enlarged, until setWhole.
  ZoomableImageView(Glib::RefPtr<Gdk::Texture> image, bool dark, Glib::RefPtr<Gdk::Texture> screenCopy = {},
                    viewers::Size wholeSize = {});

  void setImage(Glib::RefPtr<Gdk::Texture> image, Glib::RefPtr<Gdk::Texture> screenCopy = {},
                viewers::Size wholeSize = {});
  // The whole picture asked for; ignored unless it is of `wholeSize`.
  void setWhole(Glib::RefPtr<Gdk::Texture> image);
  std::function<void()> onWholeWanted;
  // Whether the whole picture is held, for tests.
  bool holdsWhole() const { return bool(image_); }
  // The texture the view draws now, for tests.
  Glib::RefPtr<Gdk::Texture> drawnTexture() const;
  void zoomToFit();
  // Multiplies the magnification about `point` (view coordinates), or about
  // the middle of the view.
  void zoomBy(double factor, std::optional<viewers::Size> point = std::nullopt);
  // Double-click: 2× at the point while fitted, else back to fit.
  void toggleZoom(double x, double y);
  bool handleKey(std::string_view keyName);

  double magnification() const { return magnification_; }
  bool isFitted() const { return fitted_; }
  double fitScale() const;
  std::optional<double> pixelScale() const;
  // Where the image's middle is drawn, for tests.
  viewers::Size imageCentreOnView() const;

  std::function<void()> onNext;
  std::function<void()> onPrevious;

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
  void size_allocate_vfunc(int width, int height, int baseline) override;
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override;

 private:
  viewers::Size imageSize() const;
  viewers::Size viewSize() const;
  void setMagnification(double magnification, viewers::Size about);
  void clampCentre();
  // Asks for the whole picture once the view shows more pixels than the copy has.
  void askForWholeIfNeeded();
  void onScroll(double dx, double dy, bool wheel, bool zoomModifier);

  Glib::RefPtr<Gdk::Texture> image_;
  Glib::RefPtr<Gdk::Texture> screenCopy_;
  viewers::Size wholeSize_;  // while image_ is none
  bool wholeAsked_ = false;
  bool dark_;
  double magnification_ = 1.0;
  viewers::Size centre_;  // the image point shown in the middle of the view
  bool fitted_ = true;
  viewers::Size pointer_;
  double pinchScale_ = 1.0;
};

}  // namespace orvik
