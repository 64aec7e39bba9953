#include "app/load_overlays.h"

#include <gtest/gtest.h>
#include <cairo-xlib.h>
#include <gdk/x11/gdkx.h>
#include <gtkmm/init.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/network_monitor.h"
#include "core/recording_load_diagnostics.h"
#include "platform/desktop/fake_network_path.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/pictures/still_pictures.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/process_maps.h"
#include "web/testing/drawn_colours.h"
#include "web/web_view_state.h"

namespace orvik {
namespace {

TEST(LoadOverlays, OfflineThenErrorGoAboveLoadingAndTheToastOnlyOverAVisiblePage) {
  struct Case {
    bool loading, offline, error, connected;
    MainOverlay main;
    bool toast;
  };
  const std::vector<Case> cases = {
      {true, true, true, true, MainOverlay::offline, false},
      {true, true, false, false, MainOverlay::offline, false},
      {true, false, true, true, MainOverlay::error, false},
      {false, true, true, false, MainOverlay::offline, false},
      {false, false, true, true, MainOverlay::error, false},
      {false, false, false, true, MainOverlay::none, false},
      {false, false, false, false, MainOverlay::none, true},
      {true, false, false, false, MainOverlay::loading, true},
  };
  for (const auto& c : cases) {
    const auto shown = selectOverlays(c.loading, c.offline, c.error, c.connected);
    EXPECT_EQ(shown.main, c.main);
    EXPECT_EQ(shown.offlineToast, c.toast);
  }
}

TEST(LoadOverlays, LoadingTextCountsOneToThreeDotsAdvancingAlmostTwiceASecond) {
  EXPECT_EQ(overlay_motion::loadingText(0.0), "Loading.");
  EXPECT_EQ(overlay_motion::loadingText(0.6), "Loading..");
  EXPECT_EQ(overlay_motion::loadingText(1.2), "Loading...");
  EXPECT_EQ(overlay_motion::loadingText(1.7), "Loading.");
  for (double t = 0; t < 100; t += 0.013) {
    const auto text = overlay_motion::loadingText(t);
    ASSERT_TRUE(text == "Loading." || text == "Loading.." || text == "Loading...") << t;
  }
  EXPECT_DOUBLE_EQ(overlay_motion::spinnerDegrees(1.15 / 4), 90.0);
  EXPECT_NEAR(overlay_motion::glowCentre(0).second, 0.72, 1e-12);
}

TEST(LoadOverlays, OfflineTextsFollowConnectivity) {
  EXPECT_EQ(offlineTexts(false).subtitle, "Check your network and try again.");
  EXPECT_EQ(offlineTexts(false).button, "Try Again");
  EXPECT_EQ(offlineTexts(true).subtitle, "Connection restored. Tap reload to continue.");
  EXPECT_EQ(offlineTexts(true).button, "Reload");
}

class LoadOverlaysIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gtk_init();
    Gtk::init_gtkmm_internals();
  }
  LoadOverlaysIntegration() {
    auto owned = std::make_unique<platform::FakeNetworkPath>();
    path_ = owned.get();
    monitor_ = std::make_unique<NetworkMonitor>(std::move(owned), &queue_);
  }
  void network(bool up) {
    path_->report(up ? platform::NetworkPathStatus::satisfied : platform::NetworkPathStatus::unsatisfied);
    queue_.runUntilIdle();
  }
  // A dark cover filling `window`, shown and past its first frames; null
  // when it never drew them.
  static LoadingOverlayView* showDarkCover(Gtk::Window& window, int width, int height) {
    window.set_default_size(width, height);
    auto* cover = Gtk::make_managed<LoadingOverlayView>(true);
    window.set_child(*cover);
    window.present();
    const bool drawn = testing::runMainLoopUntil(
        [&] { return cover->backgroundDraws() > 0 && cover->spinnerFrames() >= 3; });
    return drawn ? cover : nullptr;
  }

  platform::VirtualQueue queue_;
  platform::ScopedMainQueue main_{queue_};
  RecordingLoadDiagnostics diagnostics_;
  std::shared_ptr<WebViewState> state_ = std::make_shared<WebViewState>(queue_, diagnostics_, [] { return true; });
  platform::FakeNetworkPath* path_ = nullptr;
  std::unique_ptr<NetworkMonitor> monitor_;
  Gtk::Overlay overlay_;
};

// Run at the display's scale GDK_SCALE asks for (1 unless set): the cover
// draws its mode's logo for that scale, no larger, as GTK's software
// renderer copies all of it in every frame of the cover.
TEST_F(LoadOverlaysIntegration, TheLoadingCoverShowsTheLogoOfItsThemeForTheDisplaysScale) {
  const char* asked = std::getenv("GDK_SCALE");
  const int scale = asked ? std::atoi(asked) : 1;
  for (bool dark : {true, false}) {
    SCOPED_TRACE(std::string(dark ? "dark" : "light") + " at scale " + std::to_string(scale));
    LoadingOverlayView cover(dark);
    auto logo = std::dynamic_pointer_cast<const Gdk::Texture>(cover.logo());
    ASSERT_TRUE(logo) << "the logo image is missing from the resources or unreadable";
    const int side = 255 * scale;  // 250 wide, breathing to 1.02
    ASSERT_EQ(logo->get_width(), side);
    ASSERT_EQ(logo->get_height(), side);
    auto expected = loadingLogo(dark, scale);
    std::vector<guchar> shown(static_cast<std::size_t>(side) * side * 4), wanted(shown.size());
    logo->download(shown.data(), static_cast<std::size_t>(side) * 4);
    expected->download(wanted.data(), static_cast<std::size_t>(side) * 4);
    EXPECT_TRUE(shown == wanted) << "not the logo of its mode";
  }
}

// Each sample of the logo, in the 500 × 500 units of its source, with its
// colour on the dark and on the light cover (BGRA as downloaded; a clear
// pixel is all zero).
struct LogoSample {
  const char* where;
  double x, y;
  std::array<int, 4> dark, light;
};
const LogoSample kLogoSamples[] = {
    {"the ring's top", 262, 89, {255, 255, 255, 255}, {241, 80, 157, 255}},
    {"the heart", 262, 226, {255, 139, 201, 255}, {255, 48, 155, 255}},
    {"the ring's hole", 262, 156, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"outside the ring", 10, 10, {0, 0, 0, 0}, {0, 0, 0, 0}},
};

TEST_F(LoadOverlaysIntegration, TheLogoIsItsModesDrawnSharplyForEachDisplayScale) {
  for (bool dark : {true, false}) {
    for (int scale : {1, 2, 3, 4}) {
      SCOPED_TRACE(std::string(dark ? "dark" : "light") + " at scale " + std::to_string(scale));
      auto logo = loadingLogo(dark, scale);
      ASSERT_TRUE(logo);
      const int side = 255 * scale;  // 250 wide, breathing to 1.02
      ASSERT_EQ(logo->get_width(), side);
      ASSERT_EQ(logo->get_height(), side);
      std::vector<guchar> pixels(static_cast<std::size_t>(side) * side * 4);
      logo->download(pixels.data(), static_cast<std::size_t>(side) * 4);
      for (const auto& sample : kLogoSamples) {
        const auto x = static_cast<std::size_t>(sample.x * side / 500), y = static_cast<std::size_t>(sample.y * side / 500);
        const guchar* pixel = &pixels[(y * side + x) * 4];
        const auto& want = dark ? sample.dark : sample.light;
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(pixel[c], want[c], 8) << sample.where << ", channel " << c;
      }
      // Drawn for its size, not a smaller picture scaled up: crossing the
      // ring's left edge, the edge's blend is at most two pixels wide.
      const auto row = static_cast<std::size_t>(226.0 * side / 500);
      int blended = 0;
      for (std::size_t x = 0; x < static_cast<std::size_t>(side) / 4; ++x) {
        const int alpha = pixels[(row * side + x) * 4 + 3];
        blended += alpha > 8 && alpha < 247;
      }
      if (scale <= 3) {
        EXPECT_LE(blended, 2) << "the ring's edge is blurred";
      }
    }
  }
}

// Shown at start, the cover must not bring in the SVG renderer: its
// libraries' memory and its time before the first paint. The cover is shown
// in a process of its own (a death test's), where nothing drew before it.
TEST_F(LoadOverlaysIntegration, TheCoverShowsItsLogoWithoutTheSvgRenderer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (bool dark : {true, false}) {
          Gtk::Window window;
          window.set_default_size(600, 600);
          auto* cover = Gtk::make_managed<LoadingOverlayView>(dark);
          window.set_child(*cover);
          window.present();
          if (!cover->logo()) {
            std::cerr << "no logo on the cover\n";
            std::_Exit(2);
          }
          // The cover's frames run only while it can be seen.
          if (!testing::runMainLoopUntil([&] { return cover->spinnerFrames() >= 3; })) std::_Exit(3);
          window.set_visible(false);
        }
        if (testing::svgRendererMapped()) {
          std::cerr << "the SVG loader was loaded\n";
          std::_Exit(1);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The cover redraws every frame; its gradients are drawn for its size once
// and then only copied.
TEST_F(LoadOverlaysIntegration, TheCoversGradientsAreDrawnOnceForItsSizeNotInEveryFrame) {
  Gtk::Window window;
  window.set_default_size(400, 300);
  auto* cover = Gtk::make_managed<LoadingOverlayView>(true);
  window.set_child(*cover);
  int frames = 0;
  window.add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) {
    ++frames;
    return true;
  });
  window.present();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return cover->gradientDraws() > 0 && frames >= 3; }));
  const int drawn = cover->gradientDraws();
  const int shown = frames;
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return frames >= shown + 10; }));
  EXPECT_EQ(cover->gradientDraws(), drawn) << frames - shown << " frames later";
  window.set_visible(false);
}

using Corners = std::array<std::array<int, 3>, 4>;

// The cover's background as drawn into memory at its four corners (2 px in);
// nothing while a layout is due (the status text changes a few times a
// second), when GTK draws nothing of it.
std::optional<Corners> drawnCorners(Gtk::Widget& widget) {
  const int width = widget.get_width();
  const int height = widget.get_height();
  const auto colours =
      testing::drawnColours(widget.gobj(), {{2, 2}, {width - 3, 2}, {2, height - 3}, {width - 3, height - 3}});
  if (!colours) return std::nullopt;
  Corners corners{};
  std::copy(colours->begin(), colours->end(), corners.begin());
  return corners;
}

Corners backgroundCorners(Gtk::Widget& widget) {
  std::optional<Corners> corners;
  EXPECT_TRUE(testing::runMainLoopUntil([&] { return (corners = drawnCorners(widget)).has_value(); }));
  return corners.value_or(Corners{});
}

bool near(const std::array<int, 3>& colour, const std::array<int, 3>& expected) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::abs(colour[i] - expected[i]) > 1) return false;
  }
  return true;
}

// The window's first frame does not wait for the cover's gradients (in
// software every pixel of the window is computed): they are drawn on a
// worker, and until they come the background is their middle colour. Once
// they come the cover looks as it always did: the gradient from its first
// colour at the top left to its last at the bottom right, and the glow.
TEST_F(LoadOverlaysIntegration, TheCoversFirstFramesShowItsMiddleColourUntilItsGradientsComeFromAWorker) {
  struct Mode {
    bool dark;
    std::array<int, 3> first, middle, last;
  };
  for (const Mode& mode : {Mode{true, {36, 11, 71}, {18, 6, 43}, {10, 4, 26}},
                           Mode{false, {245, 240, 255}, {234, 224, 250}, {255, 255, 255}}}) {
    SCOPED_TRACE(mode.dark ? "dark" : "light");
    Gtk::Window window;
    window.set_default_size(400, 300);
    auto* cover = Gtk::make_managed<LoadingOverlayView>(mode.dark);
    window.set_child(*cover);
    window.present();
    // The main queue runs nothing meanwhile: the worker's images wait there.
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return cover->backgroundDraws() > 0; }));
    EXPECT_FALSE(cover->showsGradients());
    for (const auto& corner : backgroundCorners(*cover)) {
      EXPECT_TRUE(near(corner, mode.middle)) << corner[0] << "," << corner[1] << "," << corner[2];
    }

    ASSERT_TRUE(testing::runMainLoopUntil([&] {
      queue_.runUntilIdle();
      return cover->showsGradients();
    }));
    const auto corners = backgroundCorners(*cover);
    // The glow only adds light: each corner is at least its gradient's
    // colour there, and the gradient runs from the first colour (top left)
    // to the last (bottom right).
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_GE(corners[0][i], mode.first[i] - 1);
      EXPECT_GE(corners[3][i], mode.last[i] - 1);
    }
    EXPECT_FALSE(near(corners[0], corners[3]));
    EXPECT_EQ(cover->gradientDraws(), 1);
    window.set_visible(false);
  }
}

// The background fills the window and is copied whole whenever it is drawn:
// the spinner's frames leave it as it is, and the glow's drift redraws it
// once the glow has moved far enough to change a pixel by a colour level,
// never for less, and without falling further behind than that.
TEST_F(LoadOverlaysIntegration, TheCoversBackgroundIsRedrawnOnlyWhenTheGlowHasMovedAColourLevel) {
  Gtk::Window window;
  auto* cover = showDarkCover(window, 600, 400);
  ASSERT_TRUE(cover);
  ASSERT_TRUE(testing::runMainLoopUntil([&] {
    queue_.runUntilIdle();
    return cover->showsGradients();
  }));
  const int width = cover->get_width(), height = cover->get_height();
  auto pixelsApart = [&](std::pair<double, double> a, std::pair<double, double> b) {
    return std::hypot((a.first - b.first) * width, (a.second - b.second) * height);
  };
  auto nextFrame = [&] {
    const auto turned = cover->spinnerFrames();
    return testing::runMainLoopUntil([&] { return cover->spinnerFrames() > turned + 1; });
  };
  ASSERT_TRUE(nextFrame());
  int drawn = cover->backgroundDraws();
  const auto turned = cover->spinnerFrames();
  // No time passes on the queue's clock: the spinner goes on, the
  // background is not drawn again.
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return cover->spinnerFrames() >= turned + 20; }));
  EXPECT_EQ(cover->backgroundDraws(), drawn) << cover->spinnerFrames() - turned << " frames later";

  // Ten seconds on the clock, a glow's frame at a time.
  const double level = cover->glowLevelDistance();
  EXPECT_NEAR(level, 440 / (0.3 * 255), 0.01);
  const double step = 1.0 / LoadingOverlayView::kGlowFramesPerSecond;
  auto last = cover->drawnGlowCentre();
  auto previous = overlay_motion::glowCentre(cover->motionSeconds());
  double travelled = 0, widestLag = 0, longestStep = 0;
  int redraws = 0;
  for (int frame = 1; frame <= 10 * static_cast<int>(LoadingOverlayView::kGlowFramesPerSecond); ++frame) {
    queue_.advance(step);
    ASSERT_TRUE(nextFrame()) << "frame " << frame;
    const auto now = overlay_motion::glowCentre(cover->motionSeconds());
    longestStep = std::max(longestStep, pixelsApart(now, previous));
    previous = now;
    if (cover->backgroundDraws() > drawn) {
      drawn = cover->backgroundDraws();
      ++redraws;
      const auto centre = cover->drawnGlowCentre();
      EXPECT_GE(pixelsApart(centre, last), level - 0.01) << "frame " << frame;
      travelled += pixelsApart(centre, last);
      last = centre;
    }
    widestLag = std::max(widestLag, pixelsApart(now, last));
  }
  // Its drift in ten seconds is hundreds of pixels here.
  EXPECT_GT(travelled, 20 * level);
  EXPECT_GT(redraws, 10);
  // Behind by less than a level and the glow's frame that crossed it.
  EXPECT_LE(widestLag, level + longestStep + 0.01) << "the glow fell behind";
  window.set_visible(false);
}

// The spinner turns at every frame of the display while the page loads: its
// arc is drawn once and each frame turns the picture, and that looks as the
// arc stroked at the frame's turn and scale does, in both themes and at
// both device scales.
TEST(LoadOverlays, TheSpinnersTurnedPictureLooksAsItsArcStrokedAtThatTurn) {
  for (const bool dark : {true, false}) {
    for (const int deviceScale : {1, 2}) {
      const SpinnerPicture picture(dark, deviceScale);
      for (const double degrees : {0.0, 33.3, 90.0, 187.5, 301.7}) {
        for (const double scale : {0.95, 1.05}) {
          SCOPED_TRACE(::testing::Message() << (dark ? "dark" : "light") << " ×" << deviceScale << " " << degrees
                                            << "° at " << scale);
          const int side = static_cast<int>(std::ceil(2 * SpinnerPicture::kReach * 1.1 * deviceScale));
          auto draw = [&](auto&& paint) {
            auto surface = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, side, side);
            auto cr = Cairo::Context::create(surface);
            cr->translate(side / 2.0, side / 2.0);
            cr->scale(deviceScale, deviceScale);
            paint(cr);
            surface->flush();
            return surface;
          };
          auto turned = draw([&](const auto& cr) { picture.draw(cr, degrees, scale); });
          auto stroked = draw([&](const auto& cr) { SpinnerPicture::stroke(cr, dark, degrees, scale); });
          int inked = 0, apart = 0, farthest = 0;
          for (int y = 0; y < side; ++y) {
            const unsigned char* a = turned->get_data() + y * turned->get_stride();
            const unsigned char* b = stroked->get_data() + y * stroked->get_stride();
            for (int x = 0; x < 4 * side; ++x) {
              const int difference = std::abs(a[x] - b[x]);
              farthest = std::max(farthest, difference);
              if (x % 4 == 3 && b[x] > 0) ++inked;
              if (difference > 24) ++apart;
            }
          }
          ASSERT_GT(inked, 0);
          // Turning a picture softens the arc's edges (about a tenth of its
          // pixels a tenth apart, none more than a quarter); a turn a few
          // degrees off or a centre a pixel off is more than twice that.
          EXPECT_LE(farthest, 64);
          EXPECT_LE(apart, inked / 5) << apart << " of " << inked;
        }
      }
    }
  }
}

TEST_F(LoadOverlaysIntegration, TheSpinnersArcIsDrawnOnceNotInEveryFrame) {
  Gtk::Window window;
  auto* cover = showDarkCover(window, 400, 300);
  ASSERT_TRUE(cover);
  const auto turned = cover->spinnerFrames();
  for (int frame = 1; frame <= 30; ++frame) {
    queue_.advance(1.0 / 60);
    const auto before = cover->spinnerFrames();
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return cover->spinnerFrames() > before; })) << "frame " << frame;
  }
  EXPECT_EQ(cover->spinnerPictureDraws(), 1) << cover->spinnerFrames() - turned << " frames";
  window.set_visible(false);
}

// The logo breathes and the status text changes a few times a second. Only
// the text's changes lay the window out again (on X11 each layout of a
// window asks the X server for its work area), never the logo's, and the
// logo is drawn again only when its drawn width changes by a whole pixel,
// not in every frame of the spinner, and as often however slow the frames.
TEST_F(LoadOverlaysIntegration, TheLogosBreathingRedrawsItWithoutLayingTheWindowOutAgain) {
  Gtk::Window window;
  auto* cover = showDarkCover(window, 600, 600);
  ASSERT_TRUE(cover);
  ASSERT_TRUE(cover->logo());
  int layouts = 0;
  const gulong watch = g_signal_connect(
      gtk_native_get_surface(GTK_NATIVE(window.gobj())), "compute-size",
      G_CALLBACK(+[](GdkToplevel*, GdkToplevelSize*, gpointer count) { ++*static_cast<int*>(count); }), &layouts);
  int textChanges = 0;
  Glib::ustring text = cover->status().get_text();
  // The breathing follows the queue's clock, not the wall clock: frames
  // with no time on the queue's clock, however long they take, leave the
  // logo and the text as they are.
  const int still = cover->logoDraws();
  const auto before = cover->spinnerFrames();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return cover->spinnerFrames() >= before + 60; }));
  EXPECT_EQ(cover->logoDraws(), still) << "drawn again with no time on the queue's clock";
  EXPECT_EQ(cover->status().get_text(), text);
  const int logoDraws = cover->logoDraws();
  // Two seconds on the clock, a frame of the display at a time.
  for (int frame = 1; frame <= 120; ++frame) {
    queue_.advance(1.0 / 60);
    const auto turned = cover->spinnerFrames();
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return cover->spinnerFrames() > turned; })) << "frame " << frame;
    if (cover->status().get_text() != text) {
      ++textChanges;
      text = cover->status().get_text();
    }
  }
  g_signal_handler_disconnect(gtk_native_get_surface(GTK_NATIVE(window.gobj())), watch);
  // GDK asks for a window's size twice in each of its layouts on X11; the
  // breathing alone would lay it out about a dozen times a second.
  EXPECT_GT(textChanges, 0);
  EXPECT_LE(layouts, 2 * textChanges + 1)
      << "the window was laid out " << layouts << " times for " << textChanges << " changes of the text";
  // Breathing by 2 % of 250 pixels, in two seconds at most 1.6 radians of
  // it: the width changes by about 8 pixels (in the display's own pixels:
  // twice as many at twice the scale), each change drawn once.
  EXPECT_GT(cover->logoDraws(), logoDraws) << "the logo never breathed";
  EXPECT_LE(cover->logoDraws() - logoDraws, 16 * std::max(1, window.get_scale_factor())) << "drawn in 120 frames";
  window.set_visible(false);
}

// Uploads a window-sized image to `window` as the cairo renderer's frames
// do, and drops it while the X server may still be reading it: cairo then
// keeps its pool until an upload finds it idle, which is how the program's
// window was left holding one after its cover.
void uploadAWindowSizedFrame(Gtk::Window& window) {
  GdkSurface* surface = window.get_surface()->gobj();
  Display* xdisplay = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  const int width = gdk_surface_get_width(surface), height = gdk_surface_get_height(surface);
  cairo_surface_t* target =
      cairo_xlib_surface_create(xdisplay, gdk_x11_surface_get_xid(surface),
                                DefaultVisual(xdisplay, DefaultScreen(xdisplay)), width, height);
  cairo_surface_t* frame = cairo_surface_create_similar_image(target, CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(target);
  cairo_set_source_surface(cr, frame, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(frame);
  cairo_surface_destroy(target);
}

// GTK reads GSK_RENDERER once per process, so this runs in a new process
// started from scratch ("threadsafe"), where it sees the cairo renderer.
// Ends that process: 0 when all held, else a code and the reason.
TEST_F(LoadOverlaysIntegration, TheMemoryTheCoversFramesWentThroughIsGivenBackOnceTheWindowIsStill) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto body = [this] {
    auto fail = [](int code, const char* why) {
      std::cerr << why << std::endl;
      std::_Exit(code);
    };
    g_setenv("GSK_RENDERER", "cairo", TRUE);  // read when the window's renderer is made
    Gtk::Window window;
    window.set_default_size(1200, 824);
    window.set_child(overlay_);
    WebOverlayLayer layer(overlay_, state_, *monitor_, [] { return true; }, {});
    auto* cover = dynamic_cast<LoadingOverlayView*>(layer.mainOverlay());
    if (!cover) fail(1, "no loading cover");
    window.present();
    if (!testing::runMainLoopUntil([&] { return cover->backgroundDraws() > 0; })) fail(2, "the cover never drew");
    if (!platform::drawsWithCairo(GTK_WIDGET(window.gobj()))) fail(3, "the window does not draw with cairo");
    uploadAWindowSizedFrame(window);
    if (testing::mappingsNamed("/SYSV") == 0) fail(4, "the frame went to the X server without shared memory");

    state_->setLoading(false);
    if (layer.mainOverlay() != nullptr) fail(5, "the cover stayed");
    queue_.advance(10.0);  // no frame painted since: the window is still
    if (testing::mappingsNamed("/SYSV") != 0) fail(6, "the shared memory of the cover's frames is still mapped");

    // Frames still reach the screen afterwards.
    bool drawn = false;
    Gtk::DrawingArea backdrop;
    backdrop.set_draw_func([&](const Cairo::RefPtr<Cairo::Context>& cr, int, int) {
      cr->paint();
      drawn = true;
    });
    overlay_.set_child(backdrop);
    if (!testing::runMainLoopUntil([&] { return drawn; })) fail(7, "no frame after the memory went back");
    std::_Exit(0);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST_F(LoadOverlaysIntegration, CoversFollowTheStateAndButtonsCallTheirActionEveryClick) {
  int retries = 0, reloads = 0;
  WebOverlayLayer layer(overlay_, state_, *monitor_, [] { return false; },
                        {[&] { ++retries; }, [&] { ++reloads; }});
  EXPECT_NE(dynamic_cast<LoadingOverlayView*>(layer.mainOverlay()), nullptr);

  state_->setLoading(false);
  state_->setOffline(true);
  auto* offline = dynamic_cast<OfflineOverlayView*>(layer.mainOverlay());
  ASSERT_NE(offline, nullptr);
  EXPECT_EQ(offline->buttonLabel().get_text(), "Reload");
  network(false);
  EXPECT_EQ(layer.mainOverlay(), offline);  // the same cover, new texts
  EXPECT_EQ(offline->buttonLabel().get_text(), "Try Again");
  EXPECT_EQ(offline->subtitle().get_text(), "Check your network and try again.");
  EXPECT_EQ(layer.toast(), nullptr);  // the page is not visible: no toast
  g_signal_emit_by_name(offline->button().gobj(), "clicked");
  g_signal_emit_by_name(offline->button().gobj(), "clicked");
  EXPECT_EQ(retries, 2);

  state_->setOffline(false);
  state_->setErrorMessage("");
  auto* error = dynamic_cast<ErrorOverlayView*>(layer.mainOverlay());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message().get_text(), "");
  EXPECT_NE(layer.toast(), nullptr);
  g_signal_emit_by_name(error->button().gobj(), "clicked");
  g_signal_emit_by_name(error->button().gobj(), "clicked");
  EXPECT_EQ(reloads, 2);

  state_->setErrorMessage(std::nullopt);
  network(true);
  EXPECT_EQ(layer.mainOverlay(), nullptr);
  EXPECT_EQ(layer.toast(), nullptr);
}

TEST_F(LoadOverlaysIntegration, NoConnectionStaysInSightWhileARetryLoads) {
  WebOverlayLayer layer(overlay_, state_, *monitor_, [] { return false; }, {[] {}, [] {}});
  state_->setLoading(false);
  state_->setOffline(true);
  auto* offline = dynamic_cast<OfflineOverlayView*>(layer.mainOverlay());
  ASSERT_NE(offline, nullptr);
  state_->setLoading(true);  // the user pressed Try Again
  EXPECT_EQ(layer.mainOverlay(), offline);
  state_->setOffline(false);  // the page came back: only the loader is left
  EXPECT_NE(dynamic_cast<LoadingOverlayView*>(layer.mainOverlay()), nullptr);
}

TEST_F(LoadOverlaysIntegration, TheDefaultReloadClearsTheErrorAndShowsTheLoader) {
  state_->setLoading(false);
  state_->setErrorMessage("It failed");
  WebOverlayLayer layer(overlay_, state_, *monitor_, [] { return true; }, {});
  auto* error = dynamic_cast<ErrorOverlayView*>(layer.mainOverlay());
  ASSERT_NE(error, nullptr);
  g_signal_emit_by_name(error->button().gobj(), "clicked");  // no page attached: only the state changes
  EXPECT_FALSE(state_->errorMessage());
  EXPECT_TRUE(state_->isLoading());
  EXPECT_NE(dynamic_cast<LoadingOverlayView*>(layer.mainOverlay()), nullptr);
}

}  // namespace
}  // namespace orvik
