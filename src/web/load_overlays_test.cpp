#include "web/load_overlays.h"

#include <gtest/gtest.h>
#include <cairo-xlib.h>
#include <gdk/x11/gdkx.h>
#include <gtkmm/init.h>

#include <fstream>
#include <string>

#include "core/network_monitor.h"
#include "core/recording_load_diagnostics.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/fake_network_path.h"
#include "platform/still_pictures.h"
#include "platform/test_support/main_loop.h"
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

  platform::VirtualQueue queue_;
  platform::ScopedMainQueue main_{queue_};
  RecordingLoadDiagnostics diagnostics_;
  std::shared_ptr<WebViewState> state_ = std::make_shared<WebViewState>(queue_, diagnostics_, [] { return true; });
  platform::FakeNetworkPath* path_ = nullptr;
  std::unique_ptr<NetworkMonitor> monitor_;
  Gtk::Overlay overlay_;
};

TEST_F(LoadOverlaysIntegration, TheLoadingCoverShowsTheLogoOfItsTheme) {
  std::vector<guchar> pixels[2];
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    LoadingOverlayView cover(dark);
    auto logo = std::dynamic_pointer_cast<const Gdk::Texture>(cover.logo());
    ASSERT_TRUE(logo) << "the logo image is missing from the resources or unreadable";
    EXPECT_GE(logo->get_width(), 250) << "drawn at least at the size the cover shows it";
    // GTK's software renderer copies all of it in every frame of the cover;
    // the test's display has scale 1.
    EXPECT_LE(logo->get_width(), 256) << "drawn no larger than the cover shows it, breathing included";
    EXPECT_EQ(logo->get_width(), logo->get_height());
    auto& bytes = pixels[dark];
    bytes.resize(static_cast<std::size_t>(logo->get_width()) * logo->get_height() * 4);
    logo->download(bytes.data(), static_cast<std::size_t>(logo->get_width()) * 4);
  }
  EXPECT_NE(pixels[0], pixels[1]) << "each theme has its own logo";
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

// The background fills the window and is copied whole whenever it is drawn:
// it is redrawn only at the glow's rate, on the queue's clock, while the
// spinner turns at every frame of the display.
TEST_F(LoadOverlaysIntegration, TheCoversBackgroundIsRedrawnAtTheGlowsRateNotAtEveryFrame) {
  Gtk::Window window;
  window.set_default_size(400, 300);
  auto* cover = Gtk::make_managed<LoadingOverlayView>(true);
  window.set_child(*cover);
  window.present();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return cover->backgroundDraws() > 0 && cover->spinnerFrames() >= 3; }));
  const int drawn = cover->backgroundDraws();
  const auto turned = cover->spinnerFrames();
  // No time passes on the queue's clock: the spinner goes on, the
  // background is not drawn again.
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return cover->spinnerFrames() >= turned + 20; }));
  EXPECT_EQ(cover->backgroundDraws(), drawn) << cover->spinnerFrames() - turned << " frames later";
  // One second on the clock, a glow's frame at a time: the glow moves at its
  // rate.
  const double step = 1.0 / LoadingOverlayView::kGlowFramesPerSecond;
  for (int frame = 1; frame <= static_cast<int>(LoadingOverlayView::kGlowFramesPerSecond); ++frame) {
    queue_.advance(step);
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return cover->backgroundDraws() >= drawn + frame; }))
        << "glow frame " << frame;
  }
  EXPECT_LE(cover->backgroundDraws(), drawn + static_cast<int>(LoadingOverlayView::kGlowFramesPerSecond) + 1);
  window.set_visible(false);
}

// The shared memory segments this process has mapped: cairo's pools for
// uploads to the X server.
int sharedSegmentsMapped() {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/SYSV") != std::string::npos) ++count;
  }
  return count;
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

TEST_F(LoadOverlaysIntegration, TheMemoryTheCoversFramesWentThroughIsGivenBackOnceTheWindowIsStill) {
  g_setenv("GSK_RENDERER", "cairo", TRUE);  // read when the window's renderer is made
  Gtk::Window window;
  window.set_default_size(1200, 824);
  window.set_child(overlay_);
  WebOverlayLayer layer(overlay_, state_, *monitor_, [] { return true; }, {});
  auto* cover = dynamic_cast<LoadingOverlayView*>(layer.mainOverlay());
  ASSERT_NE(cover, nullptr);
  window.present();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return cover->backgroundDraws() > 0; }));
  ASSERT_TRUE(platform::drawsWithCairo(GTK_WIDGET(window.gobj())));
  uploadAWindowSizedFrame(window);
  ASSERT_GT(sharedSegmentsMapped(), 0) << "the frame went to the X server without shared memory";

  state_->setLoading(false);
  ASSERT_EQ(layer.mainOverlay(), nullptr);
  queue_.advance(10.0);  // no frame painted since: the window is still
  EXPECT_EQ(sharedSegmentsMapped(), 0);

  // Frames still reach the screen afterwards.
  bool drawn = false;
  Gtk::DrawingArea backdrop;
  backdrop.set_draw_func([&](const Cairo::RefPtr<Cairo::Context>& cr, int, int) {
    cr->paint();
    drawn = true;
  });
  overlay_.set_child(backdrop);
  EXPECT_TRUE(testing::runMainLoopUntil([&] { return drawn; }));
  window.set_visible(false);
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
