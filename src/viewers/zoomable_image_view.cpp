/*
 * Draws a picture scaled by magnification_, with centre_ as the image point at the middle of the
 * view. Pointer, wheel, pinch and key input ends in zooming, fitting or panning; each changes
 * those two values, brings the centre back into range with clampCentre and asks for a redraw.
 * While fitted_ is set, a new view size refits the picture. A screen copy can stand in for the
 * whole image: geometry then uses the whole's size, and zooming past the copy's resolution calls
 * onWholeWanted, to be answered through setWhole.
 */
#include "viewers/zoomable_image_view.h"

#include <algorithm>

#include "core/native_logger.h"

namespace orvik {
using viewers::Size;

ZoomableImageView::ZoomableImageView(Glib::RefPtr<Gdk::Texture> image, bool dark,
                                     Glib::RefPtr<Gdk::Texture> screenCopy, Size wholeSize)
    : image_(std::move(image)), screenCopy_(std::move(screenCopy)), wholeSize_(wholeSize), dark_(dark) {
  set_name("orvik-zoomable-image");
  set_focusable(true);
  set_hexpand(true);
  set_vexpand(true);
  set_overflow(Gtk::Overflow::HIDDEN);
  centre_ = {imageSize().width / 2, imageSize().height / 2};

  auto motion = Gtk::EventControllerMotion::create();
  // Remembered because scroll events carry no position, and wheel and pinch zooming are centred on
  // the pointer.
  motion->signal_motion().connect([this](double x, double y) { pointer_ = {x, y}; });
  add_controller(motion);

  auto scroll = Gtk::EventControllerScroll::create();
  scroll->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES);
  // The handler is stored in the controller itself, so it captures a plain pointer; a counted one
  // would form a cycle and neither would be freed. Returning true keeps the scroll from reaching
  // parent widgets.
  scroll->signal_scroll().connect(
      [this, weak = scroll.get()](double dx, double dy) {
        const bool wheel = weak->get_unit() == Gdk::ScrollUnit::WHEEL;
        const auto state = weak->get_current_event_state();
        onScroll(dx, dy, wheel, (state & Gdk::ModifierType::CONTROL_MASK) == Gdk::ModifierType::CONTROL_MASK);
        return true;
      },
      false);
  add_controller(scroll);

  auto zoom = Gtk::GestureZoom::create();
  zoom->signal_begin().connect([this](Gdk::EventSequence*) {
    nativeLog("[Pinch] image viewer — pinch began");
    pinchScale_ = 1.0;
  });
  zoom->signal_scale_changed().connect([this](double scale) {
    // GTK reports the scale since the pinch began, while zoomBy wants a step, so the previous
    // value is divided out: reports of 1.2 and then 1.5 give steps of 1.2 and 1.25, together 1.5.
    // The test avoids dividing by zero.
    if (pinchScale_ > 0) zoomBy(scale / pinchScale_, pointer_);
    pinchScale_ = scale;
  });
  add_controller(zoom);

  auto click = Gtk::GestureClick::create();
  click->set_button(GDK_BUTTON_PRIMARY);
  click->signal_pressed().connect([this](int presses, double x, double y) {
    // Keys reach the key controller below only while this widget has the focus.
    grab_focus();
    if (presses == 2) toggleZoom(x, y);
  });
  add_controller(click);

  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType) {
        const char* name = gdk_keyval_name(keyval);
        // A key without a name gives null and counts as unhandled, so it travels on to other
        // handlers.
        return name && handleKey(name);
      },
      false);
  add_controller(keys);
}

void ZoomableImageView::setImage(Glib::RefPtr<Gdk::Texture> image, Glib::RefPtr<Gdk::Texture> screenCopy,
                                 Size wholeSize) {
  image_ = std::move(image);
  screenCopy_ = std::move(screenCopy);
  wholeSize_ = wholeSize;
  // A new picture may ask for its whole image once again.
  wholeAsked_ = false;
  centre_ = {imageSize().width / 2, imageSize().height / 2};
  zoomToFit();
}

// Takes the whole image only while it is still missing and only at the announced size, so a late
// answer for an earlier picture of another size is dropped. As the size matches, zoom and centre
// stay valid and a redraw is enough.
void ZoomableImageView::setWhole(Glib::RefPtr<Gdk::Texture> image) {
  if (image_ || !image || image->get_width() != int(wholeSize_.width) || image->get_height() != int(wholeSize_.height)) {
    return;
  }
  image_ = std::move(image);
  queue_draw();
}

void ZoomableImageView::askForWholeIfNeeded() {
  if (image_ || !screenCopy_ || wholeAsked_) return;
  // Compares device pixels. A whole 6000 wide at magnification 0.5 and scale factor 1 covers 3000,
  // more than a copy 1920 wide holds, so the whole is wanted; at 0.25 it covers 1500 and the copy
  // will do. The half pixel absorbs rounding.
  if (imageSize().width * magnification_ * get_scale_factor() <= screenCopy_->get_width() + 0.5) return;
  // Set before the call, so a callback that leads back here does not ask twice.
  wholeAsked_ = true;
  if (onWholeWanted) onWholeWanted();
}

Size ZoomableImageView::imageSize() const {
  if (image_) return {double(image_->get_width()), double(image_->get_height())};
  // With only the copy at hand the whole's size still counts, so magnifications mean the same
  // before and after the whole arrives.
  return screenCopy_ ? wholeSize_ : Size{};
}

Size ZoomableImageView::viewSize() const { return {double(get_width()), double(get_height())}; }

std::optional<double> ZoomableImageView::pixelScale() const {
  if (!image_ && !screenCopy_) return std::nullopt;
  return viewers::pixelScale(image_ ? image_->get_width() : int(wholeSize_.width), imageSize().width,
                             get_scale_factor());
}

double ZoomableImageView::fitScale() const { return viewers::fitScale(imageSize(), viewSize(), pixelScale()); }

void ZoomableImageView::zoomToFit() {
  // Later size changes refit from now on. Before the first allocation the view is 0 by 0;
  // size_allocate_vfunc then replaces the scale found here.
  fitted_ = true;
  const double target = fitScale();
  nativeLog("[ImageViewer] zoomToFit() — bounds=" + std::to_string(get_width()) + "x" + std::to_string(get_height()) +
            " imageSize=" + std::to_string(int(imageSize().width)) + "x" + std::to_string(int(imageSize().height)) +
            " currentMag=" + std::to_string(magnification_) + " targetMag=" + std::to_string(target) +
            " minMag=" + std::to_string(viewers::kMinMagnification) +
            " maxMag=" + std::to_string(viewers::kMaxMagnification) + " allowsMagnification=true");
  magnification_ = target;
  centre_ = {imageSize().width / 2, imageSize().height / 2};
  clampCentre();
  queue_draw();
  nativeLog("[ImageViewer] zoomToFit() — after setMagnification, magnification=" + std::to_string(magnification_));
}

void ZoomableImageView::setMagnification(double magnification, Size about) {
  const Size view = viewSize();
  // The image point under `about` stays under it.
  const Size point{centre_.width + (about.width - view.width / 2) / magnification_,
                   centre_.height + (about.height - view.height / 2) / magnification_};
  // Limited before the centre is worked out, so that the centre matches the zoom really reached;
  // otherwise the picture would drift at the limits.
  magnification_ = viewers::clampMagnification(magnification);
  // In a view 800 wide, centre 1000, magnification 1 and a pointer at 600 give the image point
  // 1200. At magnification 2 the pointer is only 100 image units from the middle, so the centre
  // becomes 1100. Near an edge clampCentre may still shift it.
  centre_ = {point.width - (about.width - view.width / 2) / magnification_,
             point.height - (about.height - view.height / 2) / magnification_};
  clampCentre();
  queue_draw();
  askForWholeIfNeeded();
}

void ZoomableImageView::zoomBy(double factor, std::optional<Size> point) {
  fitted_ = false;
  const Size view = viewSize();
  // Without a point the middle of the view is used, whose offset is zero, so the centre stays put.
  setMagnification(magnification_ * factor, point.value_or(Size{view.width / 2, view.height / 2}));
}

void ZoomableImageView::toggleZoom(double x, double y) {
  // The margin lets a scale that differs from the fit only by rounding count as fitted.
  if (magnification_ <= fitScale() + 0.01) {
    fitted_ = false;
    setMagnification(2.0, {x, y});
  } else {
    zoomToFit();
  }
}

bool ZoomableImageView::handleKey(std::string_view keyName) {
  switch (viewers::viewerKeyFor(keyName)) {
    case viewers::ViewerKey::next:
      if (onNext) onNext();
      // The key counts as handled even when no callback is set.
      return true;
    case viewers::ViewerKey::previous:
      if (onPrevious) onPrevious();
      return true;
    case viewers::ViewerKey::zoomIn: zoomBy(viewers::kZoomInFactor); return true;
    case viewers::ViewerKey::zoomOut: zoomBy(viewers::kZoomOutFactor); return true;
    case viewers::ViewerKey::fit: zoomToFit(); return true;
    case viewers::ViewerKey::none: return false;
  }
  return false;
}

void ZoomableImageView::onScroll(double dx, double dy, bool wheel, bool zoomModifier) {
  if (wheel || zoomModifier) {
    // Scrolling away from the user (negative dy) zooms in.
    zoomBy(viewers::wheelZoomFactor(-dy, !wheel), pointer_);
    return;
  }
  // Scroll distances are in view units: at magnification 2, a scroll of 10 moves the centre by 5
  // image units and the picture by 10 on the view.
  centre_.width += dx / magnification_;
  centre_.height += dy / magnification_;
  clampCentre();
  queue_draw();
}

void ZoomableImageView::clampCentre() {
  const Size image = imageSize();
  const Size view = viewSize();
  const auto clampAxis = [&](double& centre, double imageSide, double viewSide) {
    // Half the view in image units. A view of 800 at magnification 2 gives 200: an image side of
    // 1000 keeps its centre within 200 to 800, while one of 300 sits at 150. The comparison also
    // guarantees std::clamp a lower bound not above the upper.
    const double half = viewSide / (2 * magnification_);
    // A side smaller than the view sits in the middle; a larger one scrolls
    // without showing anything beyond its edges.
    centre = imageSide <= 2 * half ? imageSide / 2 : std::clamp(centre, half, imageSide - half);
  };
  clampAxis(centre_.width, image.width, view.width);
  clampAxis(centre_.height, image.height, view.height);
}

// Uses the same mapping as snapshot_vfunc: image distance from centre_, times the magnification,
// added to the view's middle.
Size ZoomableImageView::imageCentreOnView() const {
  const Size view = viewSize();
  const Size image = imageSize();
  return {view.width / 2 + (image.width / 2 - centre_.width) * magnification_,
          view.height / 2 + (image.height / 2 - centre_.height) * magnification_};
}

void ZoomableImageView::size_allocate_vfunc(int, int, int) {
  // A picture zoomed by hand keeps its scale and centre through a resize and is only brought back
  // within its edges.
  if (fitted_) {
    magnification_ = fitScale();
    centre_ = {imageSize().width / 2, imageSize().height / 2};
  }
  clampCentre();
}

void ZoomableImageView::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                      int& naturalBaseline) const {
  // The picture's size plays no part, so a large image cannot force the window to grow or stop it
  // from shrinking.
  minimum = 1;
  natural = 200;
  minimumBaseline = naturalBaseline = -1;
}

void ZoomableImageView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const Size view = viewSize();
  // The grey equals the light viewer look's 237, as 0.93 of 255 is about 237. In the dark look
  // nothing is painted and the background behind shows through.
  if (!dark_) {
    const Gdk::RGBA light(0.93, 0.93, 0.93, 1.0);
    graphene_rect_t all = GRAPHENE_RECT_INIT(0.0f, 0.0f, float(view.width), float(view.height));
    snapshot->append_color(light, &all);
  }
  const Glib::RefPtr<Gdk::Texture> drawn = drawnTexture();
  if (!drawn) return;
  const Size image = imageSize();
  const float x = float(view.width / 2 - centre_.width * magnification_);
  const float y = float(view.height / 2 - centre_.height * magnification_);
  // The bounds come from imageSize, not from the texture, so a smaller copy is stretched to the
  // whole's extent and swapping the two does not move the picture.
  graphene_rect_t bounds =
      GRAPHENE_RECT_INIT(x, y, float(image.width * magnification_), float(image.height * magnification_));
  snapshot->append_texture(drawn, &bounds);
}

Glib::RefPtr<Gdk::Texture> ZoomableImageView::drawnTexture() const {
  if (!screenCopy_) return image_;
  if (!image_) return screenCopy_;
  const double shownPixels = image_->get_width() * magnification_ * get_scale_factor();
  // Same threshold as in askForWholeIfNeeded: the copy is drawn as long as it has enough pixels
  // for the shown width.
  return shownPixels <= screenCopy_->get_width() + 0.5 ? screenCopy_ : image_;
}

}  // namespace orvik
