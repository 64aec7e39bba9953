// The main window's place on an X display of the test's own with a window
// manager (openbox) that keeps a top edge free, as a panel would: the saved
// position comes back inside the work area, a move the window manager makes
// is saved, and a window hidden and shown again stays where it was moved to.
#include <gtkmm/init.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "app/main_titlebar_layout.h"
#include "app/main_window.h"
#include "calls/control/test_support/recording_call_control.h"
#include "calls/windows/test_support/openbox_display.h"
#include "core/network_monitor.h"
#include "platform/desktop/fake_network_path.h"
#include "platform/test_support/gtk_started.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/scoped_environment.h"
#include "platform/windows/window_placement.h"

// After the test framework and gtkmm: Xlib's macros clash with them.
#include <X11/Xlib.h>

namespace orvik {
namespace {

constexpr int kPanel = 30;  // the top edge the window manager keeps free

class MainWindowPositionIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    const orvik::testing::OpenboxDisplay::Options screen{
        .width = 1600, .height = 1200, .home = home.path(), .marginTop = kPanel};
    const auto why = orvik::testing::OpenboxDisplay::unavailable(screen);
    ASSERT_FALSE(why) << *why;
    setenv("GSK_RENDERER", "cairo", 1);
    ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display to start GTK on: run under xvfb-run";
    Gtk::init_gtkmm_internals();
    std::string error;
    openbox_ = orvik::testing::OpenboxDisplay::start(screen, error);
    ASSERT_TRUE(openbox_) << error;
    placement_ = platform::makeWindowPlacement();
    // openbox takes its margin off the work area once it runs.
    ASSERT_TRUE(waitFor([&] {
      const auto area = placement_->workArea();
      return area && area->y == kPanel;
    }));
  }

  void TearDown() override {
    window_.reset();
    settle();
    placement_.reset();
    openbox_.reset();
  }

  void open() {
    window_.reset();
    settle();
    window_ = std::make_unique<MainWindow>(
        nullptr, MainWindowServices{defaults, calls, network, theme, layout, placement_.get()});
    window_->present();
    ASSERT_TRUE(waitFor([&] { return window_->get_mapped() && openbox_->managed(gtkWindow()); }));
  }
  GtkWindow* gtkWindow() { return GTK_WINDOW(window_->gobj()); }
  bool standsAt(int x, int y) {
    const auto frame = placement_->frameOf(gtkWindow());
    return frame && frame->x == x && frame->y == y;
  }
  std::string where() {
    const auto frame = placement_->frameOf(gtkWindow());
    return frame ? std::to_string(frame->x) + "," + std::to_string(frame->y) : "nowhere";
  }
  std::optional<FrameRect> saved() {
    return parseFrameString(defaults.string(MainWindowFrameStore::kFrameKey).value_or(""));
  }

  static bool waitFor(const std::function<bool()>& done, double seconds = 20.0) {
    return orvik::testing::runMainLoopUntil(done, seconds);
  }
  static void settle() { orvik::testing::drainMainLoop(); }

  orvik::testing::TestHome home;
  platform::UserDefaults defaults{home.configHome() / "defaults.json"};
  testing::RecordingCallControl calls;
  NetworkMonitor network{std::make_unique<platform::FakeNetworkPath>()};
  ThemeManager theme{defaults};
  MainTitlebarLayout layout;
  std::unique_ptr<orvik::testing::OpenboxDisplay> openbox_;
  std::unique_ptr<platform::WindowPlacement> placement_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowPositionIntegration, TheSavedPositionComesBackInsideTheWorkArea) {
  struct Case {
    const char* saved;
    int x;
    int y;
  };
  const Case cases[] = {
      {"{{300, 200}, {1100, 700}}", 300, 200},
      // Below the bottom right corner, and under the panel at the top left.
      {"{{5000, 4000}, {1100, 700}}", 500, 500},
      {"{{-800, 0}, {1100, 700}}", 0, kPanel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    defaults.setString(MainWindowFrameStore::kFrameKey, c.saved);
    open();
    EXPECT_TRUE(waitFor([&] { return standsAt(c.x, c.y); }, 5.0)) << where();
  }
}

TEST_F(MainWindowPositionIntegration, AMoveIsSavedAndTheWindowStaysThereWhenShownAgain) {
  defaults.setString(MainWindowFrameStore::kFrameKey, "{{300, 200}, {1100, 700}}");
  open();
  ASSERT_TRUE(waitFor([&] { return standsAt(300, 200); }, 5.0)) << where();

  // Moved from outside the program, as the window manager moves it for the
  // user.
  ::Display* display = openbox_->x();
  XMoveWindow(display, openbox_->xid(gtkWindow()), 420, 260);
  XFlush(display);
  ASSERT_TRUE(waitFor([&] {
    const auto frame = saved();
    return frame && frame->x == 420 && frame->y == 260;
  })) << defaults.string(MainWindowFrameStore::kFrameKey).value_or("none");
  EXPECT_TRUE(standsAt(420, 260)) << where();

  window_->close();  // hides it
  ASSERT_TRUE(waitFor([&] { return !window_->get_mapped(); }));
  window_->restore();
  ASSERT_TRUE(waitFor([&] { return window_->get_mapped() && openbox_->managed(gtkWindow()); }));
  settle();
  // The window manager may place the window anew for a moment before it is
  // moved back; each move is saved on the main loop's next turn, so the
  // place and the record are waited for together.
  EXPECT_TRUE(waitFor(
      [&] {
        const auto frame = saved();
        return standsAt(420, 260) && frame && frame->x == 420 && frame->y == 260;
      },
      5.0))
      << where() << " saved " << defaults.string(MainWindowFrameStore::kFrameKey).value_or("none");
}

}  // namespace
}  // namespace orvik
