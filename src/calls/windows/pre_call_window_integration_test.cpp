// The pre-call window's real GTK window on an X display of the test's own
// with a window manager (openbox), on the real main loop and the frame
// generator camera: what the page's showPreCallUI for "alice_1234" shows,
// the camera and its toggles, "Busy" closing the window 2.5 s later, a
// redial within that time staying open, and a close by hand. A screenshot
// of each state is written to the test's output folder.
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "calls/control/shared/call_strings.h"
#include "calls/media/frame_generator_camera.h"
#include "calls/screens/call_icon.h"
#include "calls/screens/call_image_loader.h"
#include "calls/screens/test_support/widget_tree.h"
#include "calls/windows/native_call_window.h"
#include "calls/windows/native_pre_call_window.h"
#include "calls/windows/pre_call_camera.h"
#include "calls/windows/pre_call_window_gtk.h"
#include "calls/windows/test_support/openbox_display.h"
#include "calls/windows/test_support/x11_window_lists.h"
#include "platform/capture/fake_capture_authorization.h"
#include "platform/dispatch/task_queue.h"
#include "platform/page/recording_page_script_sink.h"
#include "platform/test_support/local_web_server.h"
#include "platform/test_support/temp_dir.h"
#include "platform/windows/window_placement.h"

#include <gtk/gtk.h>

namespace orvik {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kSuite = "PreCallWindowIntegration";

class PreCallWindowIntegration : public ::testing::Test {
 protected:
  // googletest runs TearDown even when SetUp skips or fails here, so TearDown must cope with
  // members that were never created. The raw pointers handed to the controller need the placement,
  // image loader and camera to exist before it.
  void SetUp() override {
    const testing::OpenboxDisplay::Options screen{.home = home_.path()};
    if (auto why = testing::OpenboxDisplay::unavailable(screen)) GTEST_SKIP() << *why;
    ASSERT_TRUE(testing::startGtk()) << "needs a display: run under xvfb-run";
    std::string error;
    openbox_ = testing::OpenboxDisplay::start(screen, error);
    ASSERT_TRUE(openbox_) << error;
    placement_ = platform::makeWindowPlacement();
    images_ = std::make_unique<CallImageLoader>();

    camera_ = std::make_unique<SourcePreCallCamera>(cameras_, platform::mainQueue());
    controller_ = NativePreCallWindow::create(
        {platform::mainQueue(), authorization_, strings_,
         [this, factory = PreCallWindowGtk::factory({.strings = strings_, .defaultAvatarURL = "", .images = images_.get(), .placement = placement_.get()})](
             const PreCallWindowSpec& windowSpec, PreCallControlState& state, CaptureSessionBox& box, PreCallActions a,
             PreCallWindowDelegate& delegate) {
           auto built = factory(windowSpec, state, box, std::move(a), delegate);
           // The controller owns the built window; this only keeps a plain pointer to it. The
           // downcast holds because the wrapped factory is PreCallWindowGtk's own.
           window_ = static_cast<PreCallWindowGtk*>(built.get());
           return built;
         },
         camera_.get(), [] { return false; },
         [this] {
           ++callWindowCloses_;
           return false;
         }});
    controller_->setMainPage(page_);
  }

  void TearDown() override {
    // The controller goes first: it was given the camera as a raw pointer, and its window was
    // given the image loader and placement the same way. Those last two live on until the fixture
    // itself is destroyed.
    controller_.reset();
    camera_.reset();
    // Closed windows are let go a second later: before their display goes.
    testing::iterateUntil([] { return false; }, 1.3);
    openbox_.reset();
  }

  // The page's showPreCallUI {"alice_1234", "+1 (555) 123-4567", isAudio}.
  PreCallWindowGtk* showAlice(bool isAudio) {
    // Clearing the pointer makes the wait below depend on a new factory call. On a redial, the
    // earlier window, already mapped, would otherwise satisfy it at once.
    window_ = nullptr;
    controller_->show("alice_1234", "+1 (555) 123-4567", "", isAudio);
    // `window_` is tested first because gtkWindow() dereferences it. If the factory never runs,
    // the wait fails and null is returned, which stops a caller that uses ASSERT_TRUE.
    EXPECT_TRUE(testing::iterateUntil([&] { return window_ && gtk_widget_get_mapped(GTK_WIDGET(gtkWindow())); },
                                      20.0));
    return window_;
  }
  // Needs a window that the controller still holds. The result is borrowed, so whoever uses it
  // after a close must take a reference first.
  GtkWindow* gtkWindow() { return window_->window().gobj(); }
  std::vector<std::string> texts() {
    testing::settle(window_->window());
    return testing::shownTexts(window_->window());
  }
  // Matches a whole label, not a part of it: "alice" is not found in a label that reads
  // "alice_1234".
  bool shows(const std::string& text) {
    const auto all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  // The ringing status with any of its 1 to 3 dots, read once (the dots
  // move on while the window draws).
  bool showsCalling() {
    const auto all = texts();
    return std::any_of(all.begin(), all.end(), [](const std::string& text) {
      return text == "Calling." || text == "Calling.." || text == "Calling...";
    });
  }
  // False means either that no widget has this name or that it is there but not shown. Unlike
  // texts(), it does not settle the window first, so a state that arrives later has to be polled
  // for.
  bool shown(const char* name) {
    Gtk::Widget* widget = testing::findByName(window_->window(), name);
    return widget && testing::isShown(*widget);
  }
  void screenshot(const std::string& name) {
    testing::settle(window_->window());
    testing::saveScreenshot(window_->window(), kSuite, name);
  }
  // Counts over everything recorded since the fixture was made, as nothing clears the scripts
  // between steps.
  int notices() const {
    return static_cast<int>(
        std::count(page_->scripts.begin(), page_->scripts.end(), std::string(NativeCallWindow::kClosedNotice)));
  }

  // Members are destroyed in reverse order, so the home folder, declared first, outlasts the
  // display that was started with its path.
  orvik::testing::TempDir home_;
  std::unique_ptr<testing::OpenboxDisplay> openbox_;
  std::unique_ptr<platform::WindowPlacement> placement_;
  std::unique_ptr<CallImageLoader> images_;
  CallStrings strings_{[](const std::string&) {}};
  platform::FakeCaptureAuthorization authorization_;
  FrameGeneratorCamera cameras_;
  std::unique_ptr<SourcePreCallCamera> camera_;
  std::shared_ptr<platform::RecordingPageScriptSink> page_ = std::make_shared<platform::RecordingPageScriptSink>();
  int callWindowCloses_ = 0;
  // Not owned, and not cleared when the window closes. After a close, ask
  // `controller_->hasWindow()` instead of following this pointer.
  PreCallWindowGtk* window_ = nullptr;
  std::shared_ptr<NativePreCallWindow> controller_;
};

TEST_F(PreCallWindowIntegration, AVideoPreCallShowsTheCalleeTheCameraAndClosesTwoAndAHalfSecondsAfterBusy) {
  ASSERT_TRUE(showAlice(false));
  EXPECT_EQ(window_->window().get_title(), "You are making a secure end to end encrypted call");
  EXPECT_TRUE(shows("alice"));
  // The eleven digits of "+1 (555) 123-4567", 15551234567, appear in groups of three from the
  // left, which leaves two at the end: 155 512 345 67.
  EXPECT_TRUE(shows("OrvikID: 155 512 345 67"));
  EXPECT_TRUE(testing::iterateUntil([&] { return showsCalling(); }, 5.0));
  // The dots move on.
  const std::string before = window_->content().statusText;
  // With a step every 0.55 s, five seconds leave room for about nine changes. Any difference will
  // do, since "Calling..." goes back to "Calling.".
  EXPECT_TRUE(testing::iterateUntil([&] { return window_->content().statusText != before; }, 5.0));
  // The camera runs: its picture fills the window, the callee chip is up.
  EXPECT_TRUE(testing::iterateUntil([&] { return shown("precall-preview"); }, 10.0));
  EXPECT_FALSE(shown("precall-camera-off"));
  EXPECT_TRUE(shown("precall-chip"));
  EXPECT_TRUE(testing::iterateUntil([&] { return gtk_window_is_active(gtkWindow()); }, 10.0));
  EXPECT_TRUE(testing::iterateUntil(
      [&] {
        return std::find(page_->scripts.begin(), page_->scripts.end(), callWindowFocusScript(true)) !=
               page_->scripts.end();
      },
      5.0))
      << "the main page hears that the call's window has the focus";
  screenshot("video-calling");
  // Its content stands in the middle of the work area.
  const testing::ScreenRect area = testing::workArea(openbox_->x());
  const testing::ScreenRect content = testing::contentRect(openbox_->x(), openbox_->xid(gtkWindow()));
  // One pixel of tolerance covers odd sizes: a 901 px wide window in a 1280 px area can only be
  // centred at 639.5 or 640.5, not at 640. Dividing by 2.0 keeps those halves.
  EXPECT_NEAR(content.x + content.width / 2.0, area.x + area.width / 2.0, 1.0);
  EXPECT_NEAR(content.y + content.height / 2.0, area.y + area.height / 2.0, 1.0);

  // Camera off: the rings and the badge, no chip; the camera stops.
  testing::click(&window_->button(PreCallButton::camera));
  // These checks do not poll, so the toggle must have taken effect by the time click() returns.
  EXPECT_FALSE(shown("precall-preview"));
  EXPECT_TRUE(shown("precall-camera-off"));
  EXPECT_TRUE(shown("precall-rings"));
  EXPECT_FALSE(shown("precall-chip"));
  EXPECT_TRUE(shows("Camera off"));
  EXPECT_EQ(camera_->runningCount(), 0u);
  testing::click(&window_->button(PreCallButton::microphone));
  // The cast relies on the icon being the button's direct child; putting a container between them
  // would make it invalid.
  EXPECT_EQ(static_cast<CallIcon*>(window_->button(PreCallButton::microphone).get_child())->symbol(), "mic.slash.fill");
  const auto video = std::find(page_->scripts.begin(), page_->scripts.end(),
                               std::string(NativePreCallWindow::kToggleVideoScript));
  const auto mute = std::find(page_->scripts.begin(), page_->scripts.end(),
                              std::string(NativePreCallWindow::kToggleMuteScript));
  // The end checks matter for the order: a missing mute script would give the end iterator, and
  // `video < mute` would then hold for any video script found.
  EXPECT_TRUE(video != page_->scripts.end() && mute != page_->scripts.end() && video < mute)
      << "the video toggle, then the mute toggle, reach the main page";
  screenshot("video-camera-off-muted");

  // Taken before the update, so the measured time covers the whole delay and drawing cannot make
  // it look shorter.
  const auto busyAt = Clock::now();
  controller_->updateStatus("Busy");
  ASSERT_TRUE(testing::iterateUntil([&] { return shows("Busy"); }, 5.0));
  screenshot("video-busy");
  GtkWindow* busyWindow = gtkWindow();
  // The extra reference keeps the GtkWindow's memory valid after the controller drops its window,
  // so its visibility can still be read below.
  g_object_ref(busyWindow);
  ASSERT_TRUE(testing::iterateUntil([&] { return !controller_->hasWindow(); }, 15.0));
  const double closedAfter = std::chrono::duration<double>(Clock::now() - busyAt).count();
  // Only closing too early fails here; the upper limit is the 15 s of the wait above.
  EXPECT_GE(closedAfter, 2.45);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(busyWindow)));
  g_object_unref(busyWindow);
  EXPECT_FALSE(controller_->isActive());
  EXPECT_EQ(callWindowCloses_, 0) << "closing on Busy leaves the web call window alone";
  EXPECT_EQ(notices(), 0);
}

TEST_F(PreCallWindowIntegration, ARedialWithinTheBusyDelayStaysOpen) {
  ASSERT_TRUE(showAlice(true));
  EXPECT_EQ(window_->window().get_title(), "Orvik – Audio Call");
  EXPECT_TRUE(shows("alice"));
  EXPECT_TRUE(shows("OrvikID: 155 512 345 67"));
  EXPECT_FALSE(shown("precall-camera"));
  screenshot("audio-calling");

  const auto busyAt = Clock::now();
  controller_->updateStatus("Busy");
  // Reads the content directly, because shows() settles the window first and would use up part of
  // the 2.5 s.
  ASSERT_TRUE(testing::iterateUntil([&] { return window_->content().statusText == "Busy"; }, 2.0));
  // The redial comes a second after "Busy" (the drawing of a loaded machine
  // may take longer; it must still come well within the 2.5 s).
  testing::iterateUntil([&] { return Clock::now() - busyAt >= std::chrono::seconds(1); }, 2.0);
  // Stops the test if the machine was too slow, so that a redial close to the deadline is not
  // taken for a wrong result.
  ASSERT_LT(std::chrono::duration<double>(Clock::now() - busyAt).count(), 2.0);
  ASSERT_TRUE(controller_->hasWindow()) << "closed before its 2.5 s";

  ASSERT_TRUE(showAlice(true));
  PreCallWindowGtk* redialled = window_;
  // The redial starts 1 to 2 s after "Busy", so the old deadline falls at most 1.5 s later, well
  // inside these 3 s. A close left over from the first call would show up here.
  testing::iterateUntil([] { return false; }, 3.0);
  EXPECT_TRUE(controller_->hasWindow());
  // An unchanged pointer means that the factory built no further window during the wait.
  EXPECT_EQ(window_, redialled);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(gtkWindow())));
  EXPECT_TRUE(showsCalling());
  screenshot("audio-redialled");
}

TEST_F(PreCallWindowIntegration, TheCalleesPictureHasAWhiteRimAtOneFifthOpacity) {
  testing::LocalWebServer server;
  server.route("/alice.png", {200, "image/png", testing::solidPng(110, 0x3080c0ff)});
  // showAlice() passes no picture, so its reset and wait are repeated here with the server's URL.
  window_ = nullptr;
  controller_->show("alice_1234", "+1 (555) 123-4567", server.url("/alice.png"), true);
  ASSERT_TRUE(testing::iterateUntil([&] { return window_ && gtk_widget_get_mapped(GTK_WIDGET(gtkWindow())); }, 20.0));
  ASSERT_TRUE(testing::iterateUntil([&] { return shown("call-avatar-rim"); }, 10.0)) << "a rim over the loaded picture";
  screenshot("audio-calling-with-picture");
  Gtk::Widget* avatar = testing::findByName(window_->window(), "call-avatar");
  ASSERT_NE(avatar, nullptr);
  const testing::WidgetPicture picture = testing::drawnPicture(*avatar);
  ASSERT_TRUE(picture.valid());
  // The top of the 1.5 px rim over the blue picture: a fifth of the way to white.
  const auto edge = picture.unpremultipliedAt(picture.width() / 2, 0), inside = picture.at(picture.width() / 2, 20);
  // Twenty pixels down is clear of the rim, so this shows that the picture itself has its own
  // colour, 0x3080c0.
  EXPECT_LE(testing::colourDistance(inside, {0x30, 0x80, 0xc0}), 6);
  // White at one fifth over blue 0xc0 (192) gives 192 + 0.2 × 63 = 204.6, and the formula turns
  // that back into 0.2. Red starts at 48 and should reach about 89. The edge colour is read with
  // its alpha divided out, so a partly covered pixel still compares.
  EXPECT_NEAR((edge.b - 0xc0) / (255.0 - 0xc0), 0.2, 0.06) << edge.r << "," << edge.g << "," << edge.b;
  EXPECT_NEAR((edge.r - 0x30) / (255.0 - 0x30), 0.2, 0.06) << edge.r << "," << edge.g << "," << edge.b;
}

TEST_F(PreCallWindowIntegration, ClosingTheWindowByHandClosesTheCallWindowAndTellsThePageOnce) {
  ASSERT_TRUE(showAlice(true));
  // Asks for the close as the title bar's button would, so it takes the path of a user's close and
  // not the controller's.
  gtk_window_close(gtkWindow());
  ASSERT_TRUE(testing::iterateUntil([&] { return notices() == 1; }, 5.0));
  EXPECT_FALSE(controller_->hasWindow());
  EXPECT_FALSE(controller_->isActive());
  EXPECT_EQ(callWindowCloses_, 1);
  // Gives a second notice time to arrive before the count is checked again.
  testing::iterateUntil([] { return false; }, 0.3);
  EXPECT_EQ(notices(), 1);
}

TEST_F(PreCallWindowIntegration, HangingUpStopsTheCameraAndClosesTheWindow) {
  ASSERT_TRUE(showAlice(false));
  // The camera must be seen running first, or the zero after the click would prove nothing.
  EXPECT_TRUE(testing::iterateUntil([&] { return camera_->runningCount() == 1; }, 10.0));
  testing::click(&window_->button(PreCallButton::endCall));
  EXPECT_EQ(camera_->runningCount(), 0u);
  // The window is already gone here, so `window_` must not be used after the click; only the
  // page's notice is waited for.
  EXPECT_FALSE(controller_->hasWindow());
  ASSERT_TRUE(testing::iterateUntil([&] { return notices() == 1; }, 5.0));
  EXPECT_EQ(callWindowCloses_, 1);
}

}  // namespace
}  // namespace orvik
