#include "app/load_overlays.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "core/network_monitor.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/task_queue.h"
#include "platform/identity/app_info.h"
#include "platform/pictures/still_pictures.h"
#include "platform/process/startup_timeline.h"
#include "web/web_view_state.h"

extern "C" {
void orvik_cover_logos_register_resource(void);
}

namespace orvik {
namespace {

struct Rgb {
  double r, g, b;
};
constexpr Rgb rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }

constexpr Rgb kAccent = rgb(155, 48, 255);
constexpr Rgb kAccentLight = rgb(201, 139, 255);
constexpr Rgb kDarkGradient[] = {rgb(36, 11, 71), rgb(18, 6, 43), rgb(10, 4, 26)};
constexpr Rgb kLightGradient[] = {rgb(245, 240, 255), rgb(234, 224, 250), rgb(255, 255, 255)};
constexpr Rgb kOfflineBackground = rgb(16, 6, 36);
constexpr Rgb kOfflineAccent = {0.62, 0.13, 0.94};

// The system's icon-theme names for the symbols the covers show.
constexpr const char* kNoNetworkIcon = "network-wireless-offline-symbolic";
constexpr const char* kNetworkErrorIcon = "network-error-symbolic";
constexpr const char* kReloadIcon = "view-refresh-symbolic";

// The logo's width on the cover, and the side of the square picture that
// holds it at the most its breathing (overlay_motion::logoScale) makes of it.
// The build renders the logos at this side times 1, 2 and 3.
constexpr int kLogoWidth = 250;
constexpr int kLogoSide = 255;
static_assert(kLogoSide >= kLogoWidth * 1.02, "the breathing logo fits its picture");
constexpr int kLogoRenderedScales = 3;

// How long the window shows no new frame after the loading cover before the
// memory its frames used is given back.
constexpr double kQuietAfterCoverSeconds = 2.0;

constexpr int kGlowRadius = 440;
constexpr double glowOpacity(bool isDarkMode) { return isDarkMode ? 0.3 : 0.18; }

// The loading cover's background images for a size: its gradient, and its
// glow, which each frame adds at the glow's place. Drawing them takes tens of
// milliseconds in software (every pixel of the window computed): the first
// ones are drawn on a worker of their own, so that the window's first frame
// does not wait for them.
struct CoverImages {
  Cairo::RefPtr<Cairo::ImageSurface> gradient;
  Cairo::RefPtr<Cairo::ImageSurface> glow;
};

CoverImages drawCoverImages(bool isDarkMode, int width, int height, int scale) {
  CoverImages images;
  images.gradient = Cairo::ImageSurface::create(Cairo::Surface::Format::RGB24, width * scale, height * scale);
  auto paint = Cairo::Context::create(images.gradient);
  paint->scale(scale, scale);
  const auto& colours = isDarkMode ? kDarkGradient : kLightGradient;
  auto gradient = Cairo::LinearGradient::create(0, 0, width, height);
  for (int i = 0; i < 3; ++i) gradient->add_color_stop_rgb(i / 2.0, colours[i].r, colours[i].g, colours[i].b);
  paint->set_source(gradient);
  paint->paint();
  images.glow =
      Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, 2 * kGlowRadius * scale, 2 * kGlowRadius * scale);
  auto glowPaint = Cairo::Context::create(images.glow);
  glowPaint->scale(scale, scale);
  auto glow = Cairo::RadialGradient::create(kGlowRadius, kGlowRadius, 0, kGlowRadius, kGlowRadius, kGlowRadius);
  glow->add_color_stop_rgba(0, kAccent.r, kAccent.g, kAccent.b, glowOpacity(isDarkMode));
  glow->add_color_stop_rgba(1, kAccent.r, kAccent.g, kAccent.b, 0);
  glowPaint->set_source(glow);
  glowPaint->paint();
  images.gradient->flush();
  images.glow->flush();
  return images;
}

platform::TaskQueue& coverWorker() {
  // Never destroyed: its thread ends by itself a few seconds after its work.
  static auto* worker = new platform::SerialQueue("com.orvik.coverBackground");
  return *worker;
}

// The largest scale of the display's monitors: the cover may show on any.
int displayScaleFactor() {
  GdkDisplay* display = gdk_display_get_default();
  GListModel* monitors = display ? gdk_display_get_monitors(display) : nullptr;
  int scale = 1;
  for (guint i = 0; monitors && i < g_list_model_get_n_items(monitors); ++i) {
    auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i));
    scale = std::max(scale, gdk_monitor_get_scale_factor(monitor));
    g_object_unref(monitor);
  }
  return scale;
}


// The covers' motion is a function of the clock, not of the animation's
// value: the animation only draws a frame whenever the cover can be seen.
const AnimationTiming kEndlessMotion =
    AnimationTiming::timed(1.0, AnimationCurve::linear).repeating(AnimationRepeat::forever);

void installStyle() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto css = Gtk::CssProvider::create();
  css->load_from_data(R"CSS(
    .orvik-loading-status { font-size: 13px; font-weight: 500; font-feature-settings: "tnum"; letter-spacing: 1.5px; }
    .orvik-loading-status.dark { color: rgba(255,255,255,0.55); }
    .orvik-loading-status.light { color: rgba(0,0,0,0.55); }
    .orvik-logo-fallback { font-size: 34px; font-weight: 700; }
    .orvik-logo-fallback.dark { color: white; }
    .orvik-logo-fallback.light { color: black; }
    .orvik-offline-title { font-size: 22px; font-weight: 600; color: white; }
    .orvik-offline-subtitle { font-size: 14px; color: rgba(255,255,255,0.45); }
    .orvik-offline-icon { color: rgb(158,33,240); }
    .orvik-offline-button { background: rgb(158,33,240); color: white; border-radius: 999px; padding: 12px 28px;
                            border: none; box-shadow: none; }
    .orvik-offline-button label { font-size: 14px; font-weight: 600; }
    .orvik-toast { background: rgba(0,0,0,0.75); color: white; border-radius: 999px; padding: 8px 12px; }
    .orvik-toast label { font-size: 12px; font-weight: 500; }
    .orvik-error-card { background: alpha(@theme_bg_color, 0.95); border-radius: 16px; padding: 40px;
                        box-shadow: 0 10px 20px rgba(0,0,0,0.3); }
    .orvik-error-icon { color: red; }
    .orvik-error-title { font-size: 18px; font-weight: 600; color: white; }
    .orvik-error-message { font-size: 14px; color: grey; }
    .orvik-error-button { background: rgb(0,122,255); color: white; border-radius: 8px; padding: 10px 24px;
                          border: none; box-shadow: none; }
  )CSS");
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void fill(Gtk::Widget& widget) {
  widget.set_hexpand(true);
  widget.set_vexpand(true);
}

void centre(Gtk::Widget& widget) {
  widget.set_halign(Gtk::Align::CENTER);
  widget.set_valign(Gtk::Align::CENTER);
}

}  // namespace

OverlaySelection selectOverlays(bool isLoading, bool isOffline, bool hasErrorMessage, bool isConnected) {
  OverlaySelection selection;
  // What went wrong stays in sight while a retry loads: "No Connection"
  // and the error card go above the loading cover.
  if (isOffline) {
    selection.main = MainOverlay::offline;
  } else if (hasErrorMessage) {
    selection.main = MainOverlay::error;
  } else if (isLoading) {
    selection.main = MainOverlay::loading;
  }
  selection.offlineToast = !isConnected && !isOffline;
  return selection;
}

MotionClock::MotionClock()
    : startSeconds_(static_cast<double>(g_get_real_time()) / 1e6 - 978307200.0),
      start_(platform::mainQueue().monotonicNow()) {}

double MotionClock::seconds() const {
  return startSeconds_ + std::chrono::duration<double>(platform::mainQueue().monotonicNow() - start_).count();
}

namespace overlay_motion {

std::string loadingText(double seconds) {
  const int dots = static_cast<int>(std::fmod(1.8 * seconds, 3.0)) + 1;
  return "Loading" + std::string(static_cast<std::size_t>(std::clamp(dots, 1, 3)), '.');
}

std::pair<double, double> glowCentre(double seconds) {
  return {0.5 + 0.28 * std::sin(0.28 * seconds), 0.5 + 0.22 * std::cos(0.21 * seconds)};
}

double spinnerDegrees(double seconds) { return std::fmod(seconds, 1.15) / 1.15 * 360.0; }
double spinnerScale(double seconds) { return 1.0 + 0.05 * std::sin(2.2 * seconds); }
double logoScale(double seconds) { return 1.0 + 0.02 * std::sin(1.6 * seconds); }

}  // namespace overlay_motion

OfflineTexts offlineTexts(bool isConnected) {
  if (isConnected) return {"Connection restored. Tap reload to continue.", "Reload"};
  return {"Check your network and try again.", "Try Again"};
}

// ---------------------------------------------------------------- loading

Glib::RefPtr<Gdk::Texture> loadingLogo(bool isDarkMode, int scaleFactor) {
  // Rendered at build time, so that the cover at start never runs the SVG
  // renderer: it would cost its libraries' memory and their time before the
  // first paint.
  static const bool registered = (orvik_cover_logos_register_resource(), true);
  (void)registered;
  const int scale = std::max(1, scaleFactor);
  const std::string path = std::string("/com/orvik/desk/cover/") +
                           (isDarkMode ? "orvik_desktop_logo" : "orvik_desktop_logo_light") + "_" +
                           std::to_string(std::min(scale, kLogoRenderedScales)) + "x.png";
  GdkTexture* drawn = platform::stillPictureFromResource(path.c_str(), kLogoSide * scale);
  return drawn ? Glib::wrap(drawn) : Glib::RefPtr<Gdk::Texture>();
}

struct LoadingOverlayView::GradientsAnswer {
  std::mutex mutex;
  // Null once the view is gone.
  LoadingOverlayView* view = nullptr;
  platform::TaskQueue* main = nullptr;
  // Counts the view's asks: the worker skips one that a later ask replaced.
  int asked = 0;
};

LoadingOverlayView::LoadingOverlayView(bool isDarkMode)
    : isDarkMode_(isDarkMode), gradientsAnswer_(std::make_shared<GradientsAnswer>()) {
  gradientsAnswer_->view = this;
  gradientsAnswer_->main = &platform::mainQueue();
  installStyle();
  fill(*this);
  const char* mode = isDarkMode_ ? "dark" : "light";
  background_.set_draw_func(sigc::mem_fun(*this, &LoadingOverlayView::drawBackground));
  fill(background_);
  set_child(background_);

  // Drawn at the most the cover shows it (its breathing included) on this
  // display: GTK's software renderer copies and scales the whole picture in
  // every frame of the cover's animation.
  Glib::RefPtr<Gdk::Texture> logo = loadingLogo(isDarkMode_, displayScaleFactor());
  if (logo) {
    logo_.picture().set_paintable(logo);
    logo_.picture().set_can_shrink(true);
    logo_.picture().set_size_request(kLogoWidth, -1);
    column_.append(logo_);
  } else {
    logoFallback_.set_text(platform::AppInfo::current().displayName);
    logoFallback_.add_css_class("orvik-logo-fallback");
    logoFallback_.add_css_class(mode);
    column_.append(logoFallback_);
  }
  spinner_.set_content_width(46);
  spinner_.set_content_height(46);
  spinner_.set_halign(Gtk::Align::CENTER);
  spinner_.set_draw_func(sigc::mem_fun(*this, &LoadingOverlayView::drawSpinner));
  column_.append(spinner_);
  status_.add_css_class("orvik-loading-status");
  status_.add_css_class(mode);
  status_.set_xalign(0.0);
  status_.set_size_request(80, -1);
  status_.set_halign(Gtk::Align::CENTER);
  column_.append(status_);
  column_.set_margin(40);
  centre(column_);
  add_overlay(column_);

  seconds_ = clock_.seconds();
  status_.set_text(overlay_motion::loadingText(seconds_));
  // Every frame is computed from the time; nothing runs once the cover is
  // gone or cannot be seen. The spinner turns at every frame of the display,
  // but the background fills the whole window, and GTK's software renderer
  // copies all of it whenever it is drawn again, on the main thread the page
  // needs while it loads. Its glow drifts a few pixels a second, so it is
  // redrawn at a rate the eye cannot tell from every frame.
  motion_ = std::make_unique<FrameAnimation>(*this, kEndlessMotion, [this](double) { onFrame(); });
  glowMotion_ = std::make_unique<FrameAnimation>(
      background_, kEndlessMotion, [this](double) { onGlowFrame(); }, kGlowFramesPerSecond);
  motion_->start();
  glowMotion_->start();
}

LoadingOverlayView::~LoadingOverlayView() {
  {
    std::lock_guard lock(gradientsAnswer_->mutex);
    gradientsAnswer_->view = nullptr;
  }
  glowMotion_.reset();
  motion_.reset();
}

ScaledPicture::ScaledPicture() {
  set_layout_manager(Gtk::BinLayout::create());
  picture_.set_parent(*this);
}

ScaledPicture::~ScaledPicture() { picture_.unparent(); }

void ScaledPicture::setDrawnScale(double scale) {
  if (scale == scale_) return;
  scale_ = scale;
  queue_draw();
}

void ScaledPicture::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  ++draws_;
  if (scale_ == 1.0) {
    snapshot_child(picture_, snapshot);
    return;
  }
  const graphene_point_t centre{get_width() / 2.0f, get_height() / 2.0f};
  const graphene_point_t back{-centre.x, -centre.y};
  snapshot->save();
  gtk_snapshot_translate(snapshot->gobj(), &centre);
  snapshot->scale(static_cast<float>(scale_), static_cast<float>(scale_));
  gtk_snapshot_translate(snapshot->gobj(), &back);
  snapshot_child(picture_, snapshot);
  snapshot->restore();
}

void LoadingOverlayView::onFrame() {
  seconds_ = clock_.seconds();
  status_.set_text(overlay_motion::loadingText(seconds_));
  if (logo_.get_parent()) {
    // In whole device pixels of the logo's width: a breath is then drawn a
    // dozen times a second, not in every frame of the spinner.
    const double pixels = kLogoWidth * std::max(1, logo_.get_scale_factor());
    logo_.setDrawnScale(std::round(pixels * overlay_motion::logoScale(seconds_)) / pixels);
  }
  spinner_.queue_draw();
}

// The glow's light falls evenly from its centre to its rim, so a pixel under
// it changes by one colour level only once the centre has moved
// kGlowRadius / (opacity × 255) pixels (6 in the dark theme, 10 in the
// light one). Its drift is slow: a frame that would move it less would copy
// the whole window and change no pixel.
double LoadingOverlayView::glowLevelDistance() const { return kGlowRadius / (glowOpacity(isDarkMode_) * 255.0); }

void LoadingOverlayView::onGlowFrame() {
  // Until the gradients come the background is one colour, and their coming
  // draws it.
  if (!gradient_) return;
  const auto [x, y] = overlay_motion::glowCentre(clock_.seconds());
  const double moved = std::hypot((x - drawnGlow_.first) * background_.get_width(),
                                  (y - drawnGlow_.second) * background_.get_height());
  if (moved >= glowLevelDistance()) background_.queue_draw();
}

// GTK's software renderer has every frame of the cover redraw the whole
// window: the two gradients are drawn once per size, theme and scale into
// images, and a frame only copies the background and adds the glow at its
// place.
void LoadingOverlayView::drawBackground(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
  ++backgroundDraws_;
  const int scale = std::max(1, background_.get_scale_factor());
  const bool fits = gradient_ && gradient_->get_width() == width * scale &&
                    gradient_->get_height() == height * scale && gradientScale_ == scale;
  if (!fits && (askedWidth_ != width || askedHeight_ != height || askedScale_ != scale)) {
    prepareGradients(width, height, scale);
  }
  if (!gradient_) {
    // The cover's first frames: the gradients' middle colour, at once.
    const Rgb& middle = (isDarkMode_ ? kDarkGradient : kLightGradient)[1];
    cr->set_source_rgb(middle.r, middle.g, middle.b);
    cr->paint();
    return;
  }
  cr->save();
  if (fits) {
    cr->scale(1.0 / scale, 1.0 / scale);
    cr->set_source(gradient_, 0, 0);
  } else {
    // Until the new size's come, the last gradients stretched to it: a
    // linear gradient from corner to corner stays one when stretched.
    cr->scale(static_cast<double>(width) / gradient_->get_width(),
              static_cast<double>(height) / gradient_->get_height());
    cr->set_source(gradient_, 0, 0);
  }
  cr->paint();
  cr->restore();
  cr->save();
  // The glow is drawn for a scale, whatever the size; whole device pixels:
  // it is then copied, not resampled.
  cr->scale(1.0 / gradientScale_, 1.0 / gradientScale_);
  const auto [x, y] = overlay_motion::glowCentre(seconds_);
  drawnGlow_ = {x, y};
  const double left = std::round((x * width - kGlowRadius) * gradientScale_);
  const double top = std::round((y * height - kGlowRadius) * gradientScale_);
  cr->set_source(glow_, left, top);
  cr->set_operator(Cairo::Context::Operator::ADD);  // the glow lightens what lies under it
  cr->rectangle(left, top, 2 * kGlowRadius * gradientScale_, 2 * kGlowRadius * gradientScale_);
  cr->fill();
  cr->restore();
}

void LoadingOverlayView::prepareGradients(int width, int height, int scale) {
  ++gradientDraws_;
  askedWidth_ = width;
  askedHeight_ = height;
  askedScale_ = scale;
  int ask = 0;
  {
    std::lock_guard lock(gradientsAnswer_->mutex);
    ask = ++gradientsAnswer_->asked;
  }
  if (platform::startupTimelineEnabled()) {
    platform::startupMark("cover's gradients: asked of the worker (" + std::to_string(ask) + ")");
  }
  coverWorker().post([answer = gradientsAnswer_, ask, isDarkMode = isDarkMode_, width, height, scale] {
    {
      std::lock_guard lock(answer->mutex);
      if (!answer->view || answer->asked != ask) return;
    }
    auto images = std::make_shared<CoverImages>(drawCoverImages(isDarkMode, width, height, scale));
    if (platform::startupTimelineEnabled()) {
      platform::startupMark("cover's gradients: drawn on the worker (" + std::to_string(ask) + ")");
    }
    // Posted while the view still holds the answer open: its main queue is
    // then still there.
    std::lock_guard lock(answer->mutex);
    if (!answer->view || answer->asked != ask) return;
    answer->main->post([answer, ask, images, scale] {
      LoadingOverlayView* view = nullptr;
      {
        std::lock_guard lock(answer->mutex);
        if (answer->asked == ask) view = answer->view;
      }
      if (!view) return;
      view->gradient_ = images->gradient;
      view->glow_ = images->glow;
      view->gradientScale_ = scale;
      view->background_.queue_draw();
    });
  });
}

void LoadingOverlayView::drawSpinner(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
  const int scale = std::max(1, spinner_.get_scale_factor());
  if (!spinnerPicture_ || spinnerPicture_->deviceScale() != scale) {
    spinnerPicture_ = std::make_unique<SpinnerPicture>(isDarkMode_, scale);
    ++spinnerPictureDraws_;
  }
  cr->translate(width / 2.0, height / 2.0);
  spinnerPicture_->draw(cr, overlay_motion::spinnerDegrees(seconds_), overlay_motion::spinnerScale(seconds_));
}

SpinnerPicture::SpinnerPicture(bool isDarkMode, int deviceScale) : deviceScale_(std::max(1, deviceScale)) {
  const int side = static_cast<int>(std::ceil(2 * kReach * deviceScale_));
  picture_ = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, side, side);
  auto paint = Cairo::Context::create(picture_);
  paint->translate(side / 2.0, side / 2.0);
  paint->scale(deviceScale_, deviceScale_);
  stroke(paint, isDarkMode, 0, 1);
  picture_->flush();
}

void SpinnerPicture::draw(const Cairo::RefPtr<Cairo::Context>& cr, double degrees, double scale) const {
  cr->save();
  cr->scale(scale, scale);
  cr->rotate(degrees * M_PI / 180.0);
  cr->scale(1.0 / deviceScale_, 1.0 / deviceScale_);
  const double half = picture_->get_width() / 2.0;
  cr->set_source(picture_, -half, -half);
  cr->paint();
  cr->restore();
}

void SpinnerPicture::stroke(const Cairo::RefPtr<Cairo::Context>& cr, bool isDarkMode, double degrees, double scale) {
  cr->save();
  cr->scale(scale, scale);
  const double track = isDarkMode ? 1.0 : 0.0;
  cr->set_line_width(5);
  cr->set_line_cap(Cairo::Context::LineCap::BUTT);
  cr->set_source_rgba(track, track, track, 0.08);
  cr->arc(0, 0, kRadius, 0, 2 * M_PI);
  cr->stroke();
  cr->rotate(degrees * M_PI / 180.0);
  // The arc's angular gradient (accent clear → accent → light accent), drawn
  // as short segments; a wider, fainter pass under it stands for the blur.
  constexpr int kSegments = 48;
  const double sweep = 0.85 * 2 * M_PI;
  for (int pass = 0; pass < 2; ++pass) {
    cr->set_line_width(pass == 0 ? 9 : 5);
    cr->set_line_cap(Cairo::Context::LineCap::ROUND);
    for (int i = 0; i < kSegments; ++i) {
      const double f = static_cast<double>(i) / kSegments;
      const Rgb colour = f < 0.5 ? kAccent
                                 : Rgb{kAccent.r + (kAccentLight.r - kAccent.r) * (f - 0.5) * 2,
                                       kAccent.g + (kAccentLight.g - kAccent.g) * (f - 0.5) * 2,
                                       kAccent.b + (kAccentLight.b - kAccent.b) * (f - 0.5) * 2};
      const double alpha = std::min(1.0, f * 2) * (pass == 0 ? 0.7 * 0.15 : 1.0);
      cr->set_source_rgba(colour.r, colour.g, colour.b, alpha);
      cr->arc(0, 0, kRadius, sweep * f, sweep * (f + 1.0 / kSegments));
      cr->stroke();
    }
  }
  cr->restore();
}

// ---------------------------------------------------------------- offline

OfflineOverlayView::OfflineOverlayView(std::function<void()> onRetry, bool isConnected) : onRetry_(std::move(onRetry)) {
  installStyle();
  fill(*this);
  background_.set_draw_func([](const Cairo::RefPtr<Cairo::Context>& cr, int, int) {
    cr->set_source_rgb(kOfflineBackground.r, kOfflineBackground.g, kOfflineBackground.b);
    cr->paint();
  });
  fill(background_);
  set_child(background_);

  pulse_.set_content_width(115);
  pulse_.set_content_height(115);
  pulse_.set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
    // 1.0 → 1.15 and back, ease-in-out over 1.8 s each way.
    const double phase = std::fmod(seconds_, 3.6) / 1.8;
    const double linear = phase <= 1.0 ? phase : 2.0 - phase;
    const double eased = 0.5 - 0.5 * std::cos(linear * M_PI);
    const double outer = 50 * (1.0 + 0.15 * eased);
    cr->set_source_rgba(kOfflineAccent.r, kOfflineAccent.g, kOfflineAccent.b, 0.08);
    cr->arc(width / 2.0, height / 2.0, outer, 0, 2 * M_PI);
    cr->fill();
    cr->set_source_rgba(kOfflineAccent.r, kOfflineAccent.g, kOfflineAccent.b, 0.14);
    cr->arc(width / 2.0, height / 2.0, 36, 0, 2 * M_PI);
    cr->fill();
  });
  iconStack_.set_child(pulse_);
  icon_.set_from_icon_name(kNoNetworkIcon);
  icon_.set_pixel_size(28);
  icon_.add_css_class("orvik-offline-icon");
  centre(icon_);
  iconStack_.add_overlay(icon_);
  iconStack_.set_halign(Gtk::Align::CENTER);
  iconStack_.set_margin_bottom(28);
  column_.append(iconStack_);

  title_.set_text("No Connection");
  title_.add_css_class("orvik-offline-title");
  title_.set_margin_bottom(8);
  column_.append(title_);
  subtitle_.add_css_class("orvik-offline-subtitle");
  subtitle_.set_justify(Gtk::Justification::CENTER);
  subtitle_.set_wrap(true);
  subtitle_.set_margin_start(40);
  subtitle_.set_margin_end(40);
  subtitle_.set_margin_bottom(36);
  column_.append(subtitle_);

  buttonIcon_.set_from_icon_name(kReloadIcon);
  buttonBox_.append(buttonIcon_);
  buttonBox_.append(buttonLabel_);
  button_.set_child(buttonBox_);
  button_.add_css_class("orvik-offline-button");
  button_.set_halign(Gtk::Align::CENTER);
  button_.signal_clicked().connect([this] {
    if (onRetry_) onRetry_();
  });
  column_.append(button_);
  centre(column_);
  add_overlay(column_);
  setConnected(isConnected);

  seconds_ = clock_.seconds();
  pulseMotion_ = std::make_unique<FrameAnimation>(*this, kEndlessMotion, [this](double) {
    seconds_ = clock_.seconds();
    pulse_.queue_draw();
  });
  pulseMotion_->start();
}

OfflineOverlayView::~OfflineOverlayView() { pulseMotion_.reset(); }

void OfflineOverlayView::setConnected(bool isConnected) {
  const auto texts = offlineTexts(isConnected);
  subtitle_.set_text(texts.subtitle);
  buttonLabel_.set_text(texts.button);
}

// ---------------------------------------------------------------- toast

OfflineToastView::OfflineToastView() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 6) {
  installStyle();
  icon_.set_from_icon_name(kNoNetworkIcon);
  icon_.set_pixel_size(12);
  label_.set_text("No internet");
  append(icon_);
  append(label_);
  add_css_class("orvik-toast");
  set_halign(Gtk::Align::CENTER);
  set_valign(Gtk::Align::START);
  set_margin_top(16);
  set_can_target(false);
}

// ---------------------------------------------------------------- error

ErrorOverlayView::ErrorOverlayView(const std::string& message, std::function<void()> onRetry)
    : onRetry_(std::move(onRetry)) {
  installStyle();
  fill(*this);
  dim_.set_draw_func([](const Cairo::RefPtr<Cairo::Context>& cr, int, int) {
    cr->set_source_rgba(0, 0, 0, 0.7);
    cr->paint();
  });
  fill(dim_);
  set_child(dim_);

  icon_.set_from_icon_name(kNetworkErrorIcon);
  icon_.set_pixel_size(40);
  icon_.add_css_class("orvik-error-icon");
  card_.append(icon_);
  title_.set_text("Connection Error");
  title_.add_css_class("orvik-error-title");
  card_.append(title_);
  message_.set_text(message);
  message_.add_css_class("orvik-error-message");
  message_.set_justify(Gtk::Justification::CENTER);
  message_.set_wrap(true);
  message_.set_max_width_chars(48);
  card_.append(message_);
  buttonIcon_.set_from_icon_name(kReloadIcon);
  buttonLabel_.set_text("Retry");
  buttonBox_.append(buttonIcon_);
  buttonBox_.append(buttonLabel_);
  button_.set_child(buttonBox_);
  button_.add_css_class("orvik-error-button");
  button_.set_halign(Gtk::Align::CENTER);
  button_.signal_clicked().connect([this] {
    if (onRetry_) onRetry_();
  });
  card_.append(button_);
  card_.add_css_class("orvik-error-card");
  centre(card_);
  add_overlay(card_);
}

// ---------------------------------------------------------------- layer

WebOverlayLayer::WebOverlayLayer(Gtk::Overlay& overlay, std::shared_ptr<WebViewState> state,
                                 NetworkMonitor& networkMonitor, std::function<bool()> isDarkMode, Actions actions)
    : overlay_(overlay),
      state_(std::move(state)),
      networkMonitor_(networkMonitor),
      isDarkMode_(std::move(isDarkMode)),
      actions_(std::move(actions)) {
  if (!actions_.retry) actions_.retry = [state = std::weak_ptr<WebViewState>(state_)] {
    if (auto alive = state.lock()) alive->retry();
  };
  if (!actions_.reload) actions_.reload = [state = std::weak_ptr<WebViewState>(state_)] {
    if (auto alive = state.lock()) {
      alive->setErrorMessage(std::nullopt);
      alive->setLoading(true);
      alive->reload();
    }
  };
  stateObserver_ = state_->addObserver([this] { update(); });
  networkObserver_ = networkMonitor_.addObserver([this](bool) { update(); });
  shown_.main = MainOverlay::none;
  update();
}

WebOverlayLayer::~WebOverlayLayer() {
  stateObserver_.reset();
  networkObserver_.reset();
  if (main_) overlay_.remove_overlay(*main_);
  if (toast_) overlay_.remove_overlay(*toast_);
}

void WebOverlayLayer::update() {
  const bool connected = networkMonitor_.isConnected();
  const auto wanted =
      selectOverlays(state_->isLoading(), state_->isOffline(), state_->errorMessage().has_value(), connected);
  const bool rebuild = !main_ || wanted.main != shown_.main ||
                       (wanted.main == MainOverlay::error && state_->errorMessage() != shownMessage_);
  if (rebuild) {
    if (main_) overlay_.remove_overlay(*main_);
    // The cover's glow redraws the whole window many times a second, and
    // the page's first frames after it are window-sized too: the memory
    // those frames went to the X server through is given back once the
    // window is still, not kept for a cover that will not come back.
    if (shown_.main == MainOverlay::loading && wanted.main != MainOverlay::loading) {
      platform::releaseIdleFrameMemoryOnceQuiet(GTK_WIDGET(overlay_.gobj()), kQuietAfterCoverSeconds);
    }
    main_.reset();
    switch (wanted.main) {
      case MainOverlay::loading:
        main_ = std::make_unique<LoadingOverlayView>(isDarkMode_ ? isDarkMode_() : true);
        break;
      case MainOverlay::offline:
        main_ = std::make_unique<OfflineOverlayView>(actions_.retry, connected);
        break;
      case MainOverlay::error:
        main_ = std::make_unique<ErrorOverlayView>(*state_->errorMessage(), actions_.reload);
        break;
      case MainOverlay::none:
        break;
    }
    if (main_) overlay_.add_overlay(*main_);
    shownMessage_ = state_->errorMessage();
  } else if (auto* offline = dynamic_cast<OfflineOverlayView*>(main_.get())) {
    offline->setConnected(connected);
  }
  if (wanted.offlineToast && !toast_) {
    toast_ = std::make_unique<OfflineToastView>();
    overlay_.add_overlay(*toast_);
  } else if (!wanted.offlineToast && toast_) {
    overlay_.remove_overlay(*toast_);
    toast_.reset();
  }
  shown_ = wanted;
}

}  // namespace orvik
