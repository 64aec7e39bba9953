/*
 * Drives the call window's public operations and checks three outcomes: whether the GTK window is
 * visible, which lines were printed and which scripts reached the main page. The operations only
 * queue their work, so a test runs the queue before it looks at the result. Scripts for the main
 * page are queued again by that work, and running until idle delivers them too. The fixture owns
 * the collaborators that the window refers to, and the tests cover showing, closing, replacing and
 * having no window.
 */
#include "calls/windows/native_call_window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "calls/control/shared/call_strings.h"
#include "platform/capture/fake_capture_authorization.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/page/recording_page_script_sink.h"
#include "platform/test_support/gtk_started.h"

namespace orvik {
namespace {

constexpr const char* kHidden = "📞 [NativeCallWindow] Video call — window hidden, waiting for cameraReady...";
constexpr const char* kRevealed = "📞 [NativeCallWindow] Window revealed — camera ready ✅";
// Written out in full instead of built with callWindowFocusScript, so a change to that script's
// text fails the tests.
constexpr const char* kFocusTrue =
    "window.__orvikCallWindowFocused = true\nwindow.dispatchEvent(new CustomEvent('orvikCallWindowFocusChanged'));";

// Real GTK windows (under Xvfb) on virtual time: the fail-safe and the queued
// steps run when the test says.
class NativeCallWindowIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running. The window member already exists by
    // now, but its constructor makes no GTK calls.
    ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display: run under xvfb-run";
    window.setMainPage(page);
  }

  // Sinking the floating reference gives the page an owned one, which NativeCallWindow releases
  // when it closes the window or is destroyed.
  static CallPageView newPage(bool isAudio) {
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    g_object_ref_sink(view);
    return CallPageView{view, isAudio, [] { return true; }, [] { return std::string("https://app.orvik.test"); }};
  }
  bool visible() const { return window.window() && gtk_widget_get_visible(GTK_WIDGET(window.window())); }

  platform::VirtualQueue queue;
  platform::ScopedMainQueue main{queue};
  platform::FakeCaptureAuthorization authorization;
  CallStrings strings;
  std::vector<std::string> printed;
  std::shared_ptr<platform::RecordingPageScriptSink> page = std::make_shared<platform::RecordingPageScriptSink>();
  // Declared last so that it is destroyed first: it holds references to the queue, authorization
  // and strings, and its print callback writes to `printed`.
  NativeCallWindow window{{queue, authorization, strings, [] { return false; },
                           [this](const std::string& line) { printed.push_back(line); },
                           NativeCallWindow::kVideoFailSafeSeconds}};
};

TEST_F(NativeCallWindowIntegration, AVideoWindowShowsAfterFourSecondsWithoutCameraReadyAndAnAudioOneAtOnce) {
  window.showWindow(newPage(false));
  queue.runUntilIdle();
  ASSERT_NE(window.window(), nullptr);
  EXPECT_FALSE(visible());
  queue.advance(3.9);
  EXPECT_FALSE(visible());
  // 3.9 + 0.1 reaches the 4.0 s limit.
  queue.advance(0.1);
  EXPECT_TRUE(visible());
  EXPECT_EQ(printed, (std::vector<std::string>{kHidden, kRevealed}));
  window.cameraReady();
  queue.runUntilIdle();
  EXPECT_EQ(printed.size(), 2u) << "a window already shown is left alone";

  window.showWindow(newPage(true));
  queue.runUntilIdle();
  EXPECT_TRUE(visible());
  EXPECT_EQ(gtk_window_get_title(window.window()), std::string(NativeCallWindow::kAudioTitle));
}

TEST_F(NativeCallWindowIntegration, AClosedWindowsFailSafeNeverRevealsTheNextWindow) {
  window.showWindow(newPage(false));
  queue.advance(1.0);
  window.closeWindow();
  window.showWindow(newPage(false));
  queue.runUntilIdle();
  // The second window was built at 1.0 s, so its own limit is 5.0 s; this step stops at 4.0 s.
  queue.advance(3.0);  // the first window's fail-safe would fire now
  EXPECT_FALSE(visible());
  queue.advance(1.0);
  EXPECT_TRUE(visible());
}

TEST_F(NativeCallWindowIntegration, CameraReadyShowsTheHiddenWindowAndRevealReportsTheFocus) {
  window.showWindow(newPage(false));
  queue.runUntilIdle();
  window.cameraReady();
  queue.runUntilIdle();
  EXPECT_TRUE(visible());
  EXPECT_EQ(printed, (std::vector<std::string>{kHidden, kRevealed}));
  // Drops any focus reports that showing the window caused, leaving only the one from
  // revealWindow.
  page->scripts.clear();
  window.revealWindow();
  queue.runUntilIdle();
  EXPECT_EQ(page->scripts, std::vector<std::string>{kFocusTrue});
  queue.advance(10.0);
  EXPECT_EQ(printed.size(), 2u) << "the cancelled fail-safe prints nothing";
}

TEST_F(NativeCallWindowIntegration, EveryCloseSendsTheClosedNoticeOnceThenTheFocus) {
  window.showWindow(newPage(true));
  queue.runUntilIdle();
  GtkWindow* first = window.window();
  window.showWindow(newPage(true));  // replaces the first, with its notices
  queue.runUntilIdle();
  EXPECT_NE(window.window(), first);
  EXPECT_EQ(page->scripts, (std::vector<std::string>{NativeCallWindow::kClosedNotice, kFocusTrue}));

  page->scripts.clear();
  gtk_window_close(window.window());  // the user's close button
  queue.runUntilIdle();
  EXPECT_EQ(window.window(), nullptr);
  // The window is already forgotten, so this queues no second pair of notices.
  window.closeWindow();
  queue.runUntilIdle();
  EXPECT_EQ(page->scripts, (std::vector<std::string>{NativeCallWindow::kClosedNotice, kFocusTrue}));
}

TEST_F(NativeCallWindowIntegration, WithoutAWindowEveryOperationDoesNothing) {
  window.closeWindow();
  window.bringToFront();
  window.cameraReady();
  window.revealWindow();
  // Without a view this returns before the trust check.
  window.evaluateInCallWindow("window.x = 1;");
  queue.runUntilIdle();
  EXPECT_EQ(window.window(), nullptr);
  EXPECT_TRUE(page->scripts.empty());
  EXPECT_TRUE(printed.empty());
}

}  // namespace
}  // namespace orvik
