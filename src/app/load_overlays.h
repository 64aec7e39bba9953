// The overlays the main window lays over the web view while the page is not
// usable: the loading cover (gradient, moving glow, logo, spinner and
// "Loading…" text, every frame a pure function of the time), the offline
// cover with its Retry/Reload button, the "No internet" pill shown while the
// page stays visible, and the error card with its Retry button.
//
// WebOverlayLayer puts the right ones on a Gtk::Overlay from WebViewState and
// the network monitor; the overlays never touch the web view themselves, they
// only call the actions they were given.
//
// Owner: the main window's view. THREAD-SAFETY: main thread only.
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/base/observer_list.h"
#include "platform/ui/frame_animation.h"

namespace orvik {

class NetworkMonitor;
class WebViewState;

// Which overlays show for a load state and connectivity.
enum class MainOverlay { none, loading, offline, error };
struct OverlaySelection {
  MainOverlay main = MainOverlay::none;
  bool offlineToast = false;
};
OverlaySelection selectOverlays(bool isLoading, bool isOffline, bool hasErrorMessage, bool isConnected);

namespace overlay_motion {
// "Loading" and one to three full stops, advancing 1.8 times a second.
std::string loadingText(double seconds);
// The glow's centre in unit coordinates of the overlay.
std::pair<double, double> glowCentre(double seconds);
// The spinner's rotation in degrees (a turn every 1.15 s) and its scale.
double spinnerDegrees(double seconds);
double spinnerScale(double seconds);
double logoScale(double seconds);
}  // namespace overlay_motion

// The offline cover's texts, which follow connectivity while it shows.
struct OfflineTexts {
  std::string subtitle;
  std::string button;
};
OfflineTexts offlineTexts(bool isConnected);

// The loading cover's logo for its mode, drawn for a display of that scale
// factor at the most the cover shows it. Null when it cannot be read.
Glib::RefPtr<Gdk::Texture> loadingLogo(bool isDarkMode, int scaleFactor);

// The covers' motion time, in seconds since 1 January 2001 (the date the
// motion is written against): the wall clock when the view was made, moved
// on by the main queue's clock. A step of the wall clock moves no cover,
// and a test's virtual clock drives the motion as it drives the rest.
class MotionClock {
 public:
  MotionClock();
  double seconds() const;

 private:
  double startSeconds_;
  std::chrono::steady_clock::time_point start_;
};

// A picture drawn scaled about its centre, its place in the layout kept: a
// scale that changes while it shows redraws it without laying the window out
// again (on X11 each layout of a window asks the X server for its work area).
class ScaledPicture : public Gtk::Widget {
 public:
  ScaledPicture();
  ~ScaledPicture() override;
  Gtk::Picture& picture() { return picture_; }
  const Gtk::Picture& picture() const { return picture_; }
  void setDrawnScale(double scale);
  // How often it was drawn.
  int draws() const { return draws_; }

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  Gtk::Picture picture_;
  double scale_ = 1.0;
  int draws_ = 0;
};

// The loading spinner's track and arc, drawn once for a theme and device
// scale: stroking the arc's segments took longer than the rest of a frame,
// and the spinner turns at every frame of the display on the main thread the
// page needs while it loads. A frame turns and scales the picture.
class SpinnerPicture {
 public:
  SpinnerPicture(bool isDarkMode, int deviceScale);
  int deviceScale() const { return deviceScale_; }
  // Centred on the context's origin, in its units.
  void draw(const Cairo::RefPtr<Cairo::Context>& cr, double degrees, double scale) const;
  // The spinner stroked at that turn and scale, as the picture holds it.
  static void stroke(const Cairo::RefPtr<Cairo::Context>& cr, bool isDarkMode, double degrees, double scale);

  // The circle's radius, and how far from the centre the wider pass's round
  // ends reach (half its width beyond the circle).
  static constexpr double kRadius = 46 / 2.0 - 2.5;
  static constexpr double kReach = kRadius + 9 / 2.0 + 1;

 private:
  int deviceScale_;
  Cairo::RefPtr<Cairo::ImageSurface> picture_;
};

// Each cover fills the window: a cairo-drawn background under centred content.
class LoadingOverlayView : public Gtk::Overlay {
 public:
  explicit LoadingOverlayView(bool isDarkMode);
  ~LoadingOverlayView() override;
  const Gtk::Label& status() const { return status_; }
  // The logo image when it could be read, else null (the name is shown).
  Glib::RefPtr<const Gdk::Paintable> logo() const {
    return logo_.get_parent() ? logo_.picture().get_paintable() : Glib::RefPtr<const Gdk::Paintable>();
  }
  // How often the logo was drawn.
  int logoDraws() const { return logo_.draws(); }
  // How often the gradients were drawn: once per size, theme and scale, and
  // then only copied in each frame.
  int gradientDraws() const { return gradientDraws_; }
  // Whether the background shows its gradients yet: they are drawn on a
  // worker, and until the first come the background is their middle colour.
  bool showsGradients() const { return static_cast<bool>(gradient_); }
  // How often the whole background was drawn, and the spinner's frames.
  int backgroundDraws() const { return backgroundDraws_; }
  std::uint64_t spinnerFrames() const { return motion_ ? motion_->frameCount() : 0; }
  // How often the spinner's picture was drawn: once per device scale.
  int spinnerPictureDraws() const { return spinnerPictureDraws_; }
  // How often a second the glow's place is looked at; the background is
  // redrawn when the glow has moved glowLevelDistance() pixels.
  static constexpr double kGlowFramesPerSecond = 15;
  double glowLevelDistance() const;
  // The glow's centre as last drawn, in units of the window's size, and the
  // motion's time now (seconds since 1 January 2001).
  std::pair<double, double> drawnGlowCentre() const { return drawnGlow_; }
  double motionSeconds() const { return clock_.seconds(); }

 private:
  void drawBackground(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height);
  // Has the gradients for a size drawn off the main thread; they are taken
  // when they come unless another size was asked for meanwhile.
  void prepareGradients(int width, int height, int scale);
  void drawSpinner(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height);
  void onFrame();
  void onGlowFrame();

  bool isDarkMode_;
  Gtk::DrawingArea background_;
  Gtk::Box column_{Gtk::Orientation::VERTICAL, 34};
  ScaledPicture logo_;
  Gtk::Label logoFallback_;
  Gtk::DrawingArea spinner_;
  std::unique_ptr<SpinnerPicture> spinnerPicture_;
  int spinnerPictureDraws_ = 0;
  Gtk::Label status_;
  MotionClock clock_;
  double seconds_ = 0;
  std::unique_ptr<FrameAnimation> motion_;
  std::unique_ptr<FrameAnimation> glowMotion_;
  std::pair<double, double> drawnGlow_{0.5, 0.5};
  // The background's gradient at its size, and the glow, drawn once.
  Cairo::RefPtr<Cairo::ImageSurface> gradient_;
  Cairo::RefPtr<Cairo::ImageSurface> glow_;
  int gradientScale_ = 0;
  int gradientDraws_ = 0;
  int backgroundDraws_ = 0;
  // The size and scale last asked of the worker.
  int askedWidth_ = 0;
  int askedHeight_ = 0;
  int askedScale_ = 0;
  // Where the worker hands the gradients in; the view closes it when it
  // goes, so that a late answer touches neither it nor its queue.
  struct GradientsAnswer;
  std::shared_ptr<GradientsAnswer> gradientsAnswer_;
};

class OfflineOverlayView : public Gtk::Overlay {
 public:
  OfflineOverlayView(std::function<void()> onRetry, bool isConnected);
  ~OfflineOverlayView() override;
  // Follows connectivity without being rebuilt.
  void setConnected(bool isConnected);
  const Gtk::Label& subtitle() const { return subtitle_; }
  const Gtk::Label& buttonLabel() const { return buttonLabel_; }
  Gtk::Button& button() { return button_; }

 private:
  std::function<void()> onRetry_;
  Gtk::DrawingArea background_;
  Gtk::Box column_{Gtk::Orientation::VERTICAL, 0};
  Gtk::Overlay iconStack_;
  Gtk::DrawingArea pulse_;
  Gtk::Image icon_;
  Gtk::Label title_;
  Gtk::Label subtitle_;
  Gtk::Button button_;
  Gtk::Box buttonBox_{Gtk::Orientation::HORIZONTAL, 7};
  Gtk::Image buttonIcon_;
  Gtk::Label buttonLabel_;
  MotionClock clock_;
  double seconds_ = 0;
  std::unique_ptr<FrameAnimation> pulseMotion_;
  // The background's gradient at its size, and the glow, drawn once.
  Cairo::RefPtr<Cairo::ImageSurface> gradient_;
  Cairo::RefPtr<Cairo::ImageSurface> glow_;
  int gradientScale_ = 0;
  int gradientDraws_ = 0;
};

class OfflineToastView : public Gtk::Box {
 public:
  OfflineToastView();

 private:
  Gtk::Image icon_;
  Gtk::Label label_;
};

class ErrorOverlayView : public Gtk::Overlay {
 public:
  ErrorOverlayView(const std::string& message, std::function<void()> onRetry);
  const Gtk::Label& message() const { return message_; }
  Gtk::Button& button() { return button_; }

 private:
  std::function<void()> onRetry_;
  Gtk::DrawingArea dim_;
  Gtk::Box card_{Gtk::Orientation::VERTICAL, 20};
  Gtk::Image icon_;
  Gtk::Label title_;
  Gtk::Label message_;
  Gtk::Button button_;
  Gtk::Box buttonBox_{Gtk::Orientation::HORIZONTAL, 6};
  Gtk::Image buttonIcon_;
  Gtk::Label buttonLabel_;
};

// Keeps the overlays on `overlay` in step with the load state and the network.
class WebOverlayLayer {
 public:
  struct Actions {
    std::function<void()> retry;   // offline cover
    std::function<void()> reload;  // error card
  };
  WebOverlayLayer(Gtk::Overlay& overlay, std::shared_ptr<WebViewState> state, NetworkMonitor& networkMonitor,
                  std::function<bool()> isDarkMode, Actions actions);
  ~WebOverlayLayer();
  WebOverlayLayer(const WebOverlayLayer&) = delete;
  WebOverlayLayer& operator=(const WebOverlayLayer&) = delete;

  const OverlaySelection& shown() const { return shown_; }
  Gtk::Widget* mainOverlay() const { return main_.get(); }
  Gtk::Widget* toast() const { return toast_.get(); }

 private:
  void update();

  Gtk::Overlay& overlay_;
  std::shared_ptr<WebViewState> state_;
  NetworkMonitor& networkMonitor_;
  std::function<bool()> isDarkMode_;
  Actions actions_;
  OverlaySelection shown_;
  std::optional<std::string> shownMessage_;
  std::unique_ptr<Gtk::Widget> main_;
  std::unique_ptr<Gtk::Widget> toast_;
  platform::Subscription stateObserver_;
  platform::Subscription networkObserver_;
};

}  // namespace orvik
