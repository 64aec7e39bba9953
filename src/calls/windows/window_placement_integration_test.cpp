// The X11 window placement that the call windows use, on an X display of
// the test's own with a window manager (openbox): a call window shown
// without activation leaves the main window active, comes in front of it,
// and floats above other windows while kept above. GTK's C interface only.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// gtkmm and GoogleTest first: Xlib's macros come after them.
#include "calls/control/shared/call_strings.h"
#include "calls/screens/test_support/widget_tree.h"
#include "calls/windows/native_call_window.h"
#include "calls/windows/test_support/openbox_display.h"
#include "calls/windows/test_support/x11_window_lists.h"
#include "platform/capture/fake_capture_authorization.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/test_support/background_process.h"
#include "platform/test_support/log_capture.h"
#include "platform/test_support/subprocess.h"
#include "platform/test_support/temp_dir.h"
#include "platform/windows/window_placement.h"
#include "platform/windows/window_teardown.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orvik {
namespace {

using orvik::testing::BackgroundProcess;

using orvik::testing::windowList;

class WindowPlacementIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    const testing::OpenboxDisplay::Options screen{.home = home_.path()};
    if (auto why = testing::OpenboxDisplay::unavailable(screen)) GTEST_SKIP() << *why;
    ASSERT_TRUE(testing::startGtk()) << "needs a display: run under xvfb-run";
    std::string error;
    openbox_ = testing::OpenboxDisplay::start(screen, error);
    ASSERT_TRUE(openbox_) << error;
    xdisplay_ = openbox_->x();
    placement_ = platform::makeWindowPlacement();
  }

  void TearDown() override {
    for (GtkWidget* window : windows_) platform::retireWindow(GTK_WINDOW(window));
    testing::iterateUntil([] { return false; }, 0.2);
    openbox_.reset();
  }

  GtkWindow* makeWindow(const char* title, int width, int height) {
    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    windows_.push_back(window);
    return GTK_WINDOW(window);
  }
  ::Window xid(GtkWindow* window) { return openbox_->xid(window); }
  bool managed(GtkWindow* window) { return openbox_->managed(window); }
  // Whether `upper` lies above `lower` in the window manager's stacking order.
  bool isAbove(GtkWindow* upper, GtkWindow* lower) { return openbox_->isAbove(upper, lower); }
  bool hasState(GtkWindow* window, const char* state) { return openbox_->hasState(window, state); }
  void runFor(double seconds) { testing::iterateUntil([] { return false; }, seconds); }
  // A display whose window manager keeps the given edges free.
  void restartWithMargins(int left, int top) {
    placement_.reset();
    openbox_.reset();
    std::string error;
    openbox_ = testing::OpenboxDisplay::start({.home = home_.path(), .marginLeft = left, .marginTop = top}, error);
    ASSERT_TRUE(openbox_) << error;
    xdisplay_ = openbox_->x();
    placement_ = platform::makeWindowPlacement();
  }

  orvik::testing::TempDir home_;
  std::unique_ptr<testing::OpenboxDisplay> openbox_;
  ::Display* xdisplay_ = nullptr;
  std::unique_ptr<platform::WindowPlacement> placement_;
  std::vector<GtkWidget*> windows_;
};

// One display and window manager for the whole story: openbox is started once
// per test process.
TEST_F(WindowPlacementIntegration, ACallWindowComesForwardWithoutTheFocusAndFloatsWhileKeptAbove) {
  GtkWindow* main = makeWindow("main", 900, 700);
  gtk_window_present(main);
  // The main window is placed by the window manager alone.
  ASSERT_TRUE(testing::iterateUntil([&] { return managed(main) && gtk_window_is_active(main); }, 60.0))
      << "openbox did not manage a plain window (mapped=" << gtk_widget_get_mapped(GTK_WIDGET(main)) << ")";

  GtkWindow* call = makeWindow("call", 620, 570);
  placement_->setNeverFocused(call);
  placement_->orderFrontWithoutActivating(call);
  ASSERT_TRUE(testing::iterateUntil([&] { return managed(call); }, 20.0));
  runFor(0.5);
  EXPECT_TRUE(gtk_window_is_active(main));
  EXPECT_FALSE(gtk_window_is_active(call));
  EXPECT_TRUE(isAbove(call, main));

  // The main window comes forward, then the call window again, still
  // without the focus.
  gtk_window_present(main);
  ASSERT_TRUE(testing::iterateUntil([&] { return isAbove(main, call); }, 10.0));
  placement_->orderFrontWithoutActivating(call);
  EXPECT_TRUE(testing::iterateUntil([&] { return isAbove(call, main); }, 10.0));
  runFor(0.3);
  EXPECT_TRUE(gtk_window_is_active(main));
  EXPECT_FALSE(gtk_window_is_active(call));

  // Kept above, it floats over the main window brought forward, until let go.
  placement_->setKeepAbove(call, true);
  EXPECT_TRUE(testing::iterateUntil([&] { return hasState(call, "_NET_WM_STATE_ABOVE"); }, 10.0));
  gtk_window_present(main);
  runFor(0.5);
  EXPECT_TRUE(isAbove(call, main));
  placement_->setKeepAbove(call, false);
  EXPECT_TRUE(testing::iterateUntil([&] { return !hasState(call, "_NET_WM_STATE_ABOVE"); }, 10.0));
  gtk_window_present(main);
  EXPECT_TRUE(testing::iterateUntil([&] { return isAbove(main, call); }, 10.0));
}

TEST_F(WindowPlacementIntegration, TheStackingOrderListsTheWindowsInSightFrontToBackAndTellsOfChanges) {
  GtkWindow* main = makeWindow("main", 900, 700);
  gtk_window_present(main);
  ASSERT_TRUE(testing::iterateUntil([&] { return managed(main) && gtk_window_is_active(main); }, 60.0))
      << "openbox did not manage a plain window";
  GtkWindow* call = makeWindow("call", 620, 570);
  placement_->setNeverFocused(call);
  placement_->orderFrontWithoutActivating(call);
  ASSERT_TRUE(testing::iterateUntil([&] { return managed(call) && isAbove(call, main); }, 20.0));
  int changes = 0;
  auto watching = placement_->observeStacking([&](platform::StackingChange change) {
    if (change == platform::StackingChange::order) ++changes;
  });

  const auto numbers = [&] {
    std::vector<std::uint64_t> order;
    for (const auto& window : placement_->onScreenWindows().value_or(std::vector<platform::StackedWindow>{})) {
      order.push_back(window.number);
    }
    return order;
  };
  EXPECT_EQ(placement_->windowNumber(call), xid(call));
  EXPECT_EQ(numbers(), (std::vector<std::uint64_t>{xid(call), xid(main)}));
  const auto stack = *placement_->onScreenWindows();
  EXPECT_EQ(stack[0].frame.width, 620);
  EXPECT_EQ(stack[0].frame.height, 570);

  gtk_window_present(main);
  ASSERT_TRUE(testing::iterateUntil([&] { return changes > 0 && isAbove(main, call); }, 10.0));
  EXPECT_EQ(numbers(), (std::vector<std::uint64_t>{xid(main), xid(call)}));

  // A minimised window is out of sight.
  gtk_window_minimize(main);
  EXPECT_TRUE(testing::iterateUntil([&] { return numbers() == std::vector<std::uint64_t>{xid(call)}; }, 10.0));
  watching.reset();
}

// Edges kept free along the left and top (as a desktop's panels do) leave a
// work area whose middle is not the screen's; the web call window's content
// stands in that middle, its frame around it.
TEST_F(WindowPlacementIntegration, TheWebCallWindowStandsInTheMiddleOfTheWorkArea) {
  restartWithMargins(200, 100);
  ASSERT_TRUE(testing::iterateUntil([&] { return testing::workArea(xdisplay_).x == 200; }, 10.0))
      << "openbox did not take its margins off the work area";
  const testing::ScreenRect area = testing::workArea(xdisplay_);
  EXPECT_EQ(area.y, 100);
  EXPECT_EQ(placement_->workArea(), (platform::WindowFrame{area.x, area.y, area.width, area.height}));

  platform::VirtualQueue queue;
  platform::FakeCaptureAuthorization authorization;
  CallStrings strings;
  NativeCallWindow calls{{queue, authorization, strings, {}, [](const std::string&) {},
                          NativeCallWindow::kVideoFailSafeSeconds, placement_.get()}};
  for (const bool isAudio : {true, false}) {
    SCOPED_TRACE(isAudio ? "audio" : "video");
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    g_object_ref_sink(view);
    calls.showWindow(CallPageView{view, isAudio, [] { return true; }, [] { return std::string("https://app.orvik.test"); }});
    queue.runUntilIdle();
    if (!isAudio) calls.cameraReady();
    queue.runUntilIdle();
    GtkWindow* window = calls.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(testing::iterateUntil([&] { return managed(window); }, 60.0))
        << "openbox did not manage a window";
    runFor(0.5);
    const testing::ScreenRect content = testing::contentRect(xdisplay_, xid(window));
    EXPECT_EQ(content.width, isAudio ? NativeCallWindow::kAudioWidth : NativeCallWindow::kVideoWidth);
    EXPECT_NEAR(content.x + content.width / 2.0, area.x + area.width / 2.0, 1.0);
    EXPECT_NEAR(content.y + content.height / 2.0, area.y + area.height / 2.0, 1.0);
    // Not merely the screen's middle.
    EXPECT_GT(content.x + content.width / 2.0, 1280 / 2.0 + 50);
    const testing::ScreenRect frame = testing::frameRect(xdisplay_, xid(window));
    EXPECT_EQ(placement_->frameOf(window),
              (platform::WindowFrame{frame.x, frame.y, frame.width, frame.height}));
    calls.closeWindow();
    queue.runUntilIdle();
  }
}

// The limits go into WM_NORMAL_HINTS beside GTK's own minimum size, stay
// there when GTK writes the hints afresh, and the window manager holds a
// resize to them.
TEST_F(WindowPlacementIntegration, APanelIsHeldToItsLargestSizeAndShapeThroughGtksOwnHints) {
  GtkWindow* panel = makeWindow("panel", 352, 198);
  gtk_window_set_decorated(panel, FALSE);
  placement_->setSizeLimits(panel, {.maxWidth = 640, .maxHeight = 520, .aspectWidth = 176, .aspectHeight = 99});
  gtk_window_present(panel);
  ASSERT_TRUE(testing::iterateUntil([&] { return managed(panel); }, 60.0))
      << "openbox did not manage a window";
  const auto hints = [&] {
    XSizeHints read{};
    long supplied = 0;
    if (!XGetWMNormalHints(xdisplay_, xid(panel), &read, &supplied)) read = XSizeHints{};
    return read;
  };
  const auto holdsLimits = [&](int minWidth) {
    const XSizeHints read = hints();
    return (read.flags & PMaxSize) && read.max_width == 640 && read.max_height == 520 && (read.flags & PAspect) &&
           read.min_aspect.x == 176 && read.min_aspect.y == 99 && read.max_aspect.x == 176 &&
           read.max_aspect.y == 99 && (read.flags & PMinSize) && read.min_width == minWidth;
  };
  const int firstMinimum = hints().min_width;
  EXPECT_TRUE(testing::iterateUntil([&] { return holdsLimits(firstMinimum); }, 5.0));

  // A larger content asks GTK for a larger minimum size: it rewrites the hints.
  GtkWidget* content = gtk_label_new("panel");
  gtk_widget_set_size_request(content, 300, 150);
  gtk_window_set_child(panel, content);
  EXPECT_TRUE(testing::iterateUntil([&] { return holdsLimits(300); }, 5.0))
      << "min " << hints().min_width << ", max " << hints().max_width << "x" << hints().max_height;

  XResizeWindow(xdisplay_, xid(panel), 1000, 900);
  XFlush(xdisplay_);
  runFor(0.8);
  const testing::ScreenRect size = testing::contentRect(xdisplay_, xid(panel));
  EXPECT_LE(size.width, 640);
  EXPECT_LE(size.height, 520);
  EXPECT_GT(size.width, 352) << "the resize was honoured up to the limits";
  EXPECT_NEAR(double(size.width) / size.height, 176.0 / 99.0, 0.02);
}

// A window moved by its content stands with its content at the point, the
// frame around it.
TEST_F(WindowPlacementIntegration, AWindowsContentStandsWhereItWasPut) {
  GtkWindow* window = makeWindow("viewer", 500, 300);
  placement_->moveContentTo(window, 333, 222);
  gtk_window_present(window);
  ASSERT_TRUE(testing::iterateUntil([&] { return managed(window); }, 60.0))
      << "openbox did not manage a window";
  EXPECT_TRUE(testing::iterateUntil(
      [&] {
        const testing::ScreenRect content = testing::contentRect(xdisplay_, xid(window));
        return content.x == 333 && content.y == 222;
      },
      5.0))
      << testing::contentRect(xdisplay_, xid(window)).x << "," << testing::contentRect(xdisplay_, xid(window)).y;
}

TEST(WindowPlacementFallbackIntegration, SaysOnceWhatTheDisplayCannotDo) {
  ASSERT_TRUE(testing::startGtk()) << "needs a display: run under xvfb-run";
  orvik::testing::LogCapture log(orvik::testing::LogCapture::Source::platformLog);
  auto placement = platform::makeFallbackWindowPlacement();
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  placement->setKeepAbove(window, true);
  placement->setOnAllDesktops(window, true);
  placement->centerInWorkArea(window);
  placement->moveContentTo(window, 10, 10);
  placement->setSizeLimits(window, {.maxWidth = 640, .maxHeight = 520});
  EXPECT_EQ(placement->workArea(), std::nullopt);
  EXPECT_EQ(placement->frameOf(window), std::nullopt);
  EXPECT_EQ(placement->onScreenWindows(), std::nullopt);
  auto none = placement->observeStacking([](platform::StackingChange) {});
  EXPECT_FALSE(none);
  EXPECT_EQ(placement->windowNumber(window), 0u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{platform::kFallbackPlacementLog});
  platform::retireWindow(window);
}

}  // namespace
}  // namespace orvik
