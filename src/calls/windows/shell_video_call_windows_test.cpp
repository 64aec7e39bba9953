// The call manager's writes into the video call window through the shell's
// call-windows port: which way each opening goes (ringing, answered,
// upgraded), the teardown reset, the share screens' flags and the window
// numbers left out of a shared screen, against the real window controller
// with a recording window on virtual time.
#include <gtest/gtest.h>

#include <tuple>

#include "calls/control/shared/call_ports.h"
#include "calls/control/shared/call_strings.h"
#include "calls/control/test_support/recording_call_control.h"
#include "calls/media/call_peer_connection_internal.h"
#include "calls/media/camera_source.h"
#include "calls/windows/call_engine_ports.h"
#include "calls/windows/floating_call_panel_control.h"
#include "calls/windows/native_audio_call_window.h"
#include "calls/windows/native_video_call_window.h"
#include "calls/windows/test_support/call_alert_titles.h"
#include "platform/capture/capture_authorization.h"
#include "platform/capture/fake_capture_authorization.h"
#include "platform/dispatch/virtual_queue.h"

namespace orvik {
namespace {

// A video window that ignores looks and stacking. close() reports windowWillClose straight back to
// the controller, so the controller's own closing path runs as it would for a real window. The
// number is fixed and not 0, because ownCallWindowNumbers leaves out zeros.
class Surface final : public CallWindowSurface {
 public:
  explicit Surface(CallWindowDelegate& delegate) : delegate_(delegate) {}
  void setDarkMode(bool) override {}
  void orderFront() override {}
  void raiseAboveAppWindows() override {}
  void setElevated(bool) override {}
  void close() override { delegate_.windowWillClose(); }
  std::uint64_t windowNumber() const override { return 4242; }

 private:
  CallWindowDelegate& delegate_;
};

// The audio counterpart. It leaves windowNumber() to the base class, since ownCallWindowNumbers
// does not ask the audio window for one.
class AudioSurface final : public CallWindowSurface {
 public:
  explicit AudioSurface(CallWindowDelegate& delegate) : delegate_(delegate) {}
  void setDarkMode(bool) override {}
  void orderFront() override {}
  void raiseAboveAppWindows() override {}
  void setElevated(bool) override {}
  void close() override { delegate_.windowWillClose(); }

 private:
  CallWindowDelegate& delegate_;
};

// Joins the shell to real audio and video controllers whose windows are the surfaces above. A test
// calls the shell and then reads the controllers' models, so the whole path from the port to the
// screen's fields is covered.
class ShellVideoCallWindowsTest : public ::testing::Test {
 protected:
  ShellVideoCallWindowsTest() {
    audio = NativeAudioCallWindow::create(
        {{calls, microphone, strings, nullptr, floating, alerts, [](const std::string&) {}},
         [](const CallWindowSetup&, AudioCallViewModel&, AudioCallActions,
            CallWindowDelegate& delegate) -> std::unique_ptr<CallWindowSurface> {
           return std::make_unique<AudioSurface>(delegate);
         }});
    window = NativeVideoCallWindow::create(
        {{calls, microphone, strings, nullptr, floating, alerts, [](const std::string&) {}},
         [] { return LocalCallIdentity{"me", {}, ""}; },
         {},
         [this](const CallWindowSetup& setup, VideoCallViewModel&, VideoCallActions,
                CallWindowDelegate& delegate) -> std::unique_ptr<CallWindowSurface> {
           // Runs whenever the controller builds a window, so the list shows both which title an
           // opening chose and how many windows it built.
           titles.push_back(setup.title);
           return std::make_unique<Surface>(delegate);
         }});
    // The shell gets callables, not pointers, and asks for the window on each use. The second one
    // answers null: there is no picture-in-picture here, so only the video window can supply a
    // number.
    shell.setVideoCallWindow([this] { return window.get(); }, [] { return nullptr; });
  }
  const VideoCallFields& fields() { return window->model().fields(); }

  // Declared first and therefore destroyed last: the queue and its role as main queue outlast the
  // controllers and the shell declared below.
  platform::VirtualQueue queue;
  platform::ScopedMainQueue main{queue};
  CallStrings strings{[](const std::string&) {}};
  testing::RecordingCallControl calls;
  platform::FakeCaptureAuthorization microphone;
  NoFloatingCallPanel floating;
  orvik::testing::CallAlertTitles alerts;
  std::vector<std::string> titles;
  std::shared_ptr<NativeVideoCallWindow> window;
  std::shared_ptr<NativeAudioCallWindow> audio;
  // This initializer runs before the constructor body has created the audio controller. That works
  // because the lambda reads `audio` when it is called, not when it is made.
  ShellCallWindows shell{[]() -> GtkWindow* { return nullptr; }, [this] { return audio.get(); }};
};

TEST_F(ShellVideoCallWindowsTest, EachOpeningOfTheManagerTakesItsWay) {
  // One way of opening and what the screen must show right after it. `open` is stored as a
  // function so that each opening happens inside the loop, after the previous row's window has
  // closed.
  struct Row {
    const char* name;
    std::function<void()> open;
    bool incoming, connected;
    const char* status;
    const char* title;
  };
  // The first two rows differ only in the last argument, `connecting`: false keeps the call
  // ringing, true shows it as answered. The upgrade row is already connected, since its audio call
  // is running, yet its status text still starts as "Connecting...". No audio window was opened
  // for it, so the callee comes from the audio model as it was created.
  const std::vector<Row> rows = {
      {"a call rings here", [this] { shell.openVideoCallWindow("ann", "815", "", true, true, false); }, true, false,
       "Incoming call", "Orvik – Incoming Video Call"},
      {"a ringing call was answered", [this] { shell.openVideoCallWindow("ann", "815", "", true, true, true); },
       false, false, "Connecting...", "Orvik – Video Call"},
      {"an audio call became a video call", [this] { shell.switchCallUIToVideo(true, nullptr); }, false, true,
       "Connecting...", "Orvik – Video Call"},
  };
  for (const Row& row : rows) {
    // Cleared for each row so that the comparison below, with a list of exactly one title, also
    // fails if an opening builds a second window.
    titles.clear();
    row.open();
    EXPECT_EQ(fields().isIncoming, row.incoming) << row.name;
    EXPECT_EQ(fields().isConnected, row.connected) << row.name;
    EXPECT_EQ(fields().timerText, row.status) << row.name;
    EXPECT_EQ(titles, std::vector<std::string>{row.title}) << row.name;
    // The record is not cleared between rows, so this covers every opening so far.
    EXPECT_TRUE(calls.calls.empty()) << row.name << ": no call is placed";
    EXPECT_EQ(shell.ownCallWindowNumbers(), std::vector<std::uint64_t>{4242});
    shell.closeVideoCallWindow();
    // Runs whatever the closing has put on the main queue before the window is checked to be gone.
    queue.runUntilIdle();
    EXPECT_FALSE(window->hasWindow()) << row.name;
    EXPECT_TRUE(shell.ownCallWindowNumbers().empty());
  }
  // Only the last row passes a camera state, and the model can still be read after its window has
  // closed.
  EXPECT_TRUE(fields().isCameraOff) << "the upgrade without a camera";
}

TEST_F(ShellVideoCallWindowsTest, TheManagersWritesAndTheTeardownReset) {
  shell.openVideoCallWindow("ann", "815", "", false, true, false);
  shell.clearIncomingFlag();
  EXPECT_FALSE(fields().isIncoming);
  // These two go through the port's general methods, not the publishVideo ones, and must still
  // arrive on the video screen.
  shell.publishConnected(true);
  shell.publishTimerText("00:03");
  EXPECT_TRUE(fields().isConnected);
  EXPECT_EQ(fields().timerText, "00:03");
  const auto session = std::make_shared<CameraSessionRef>();
  shell.setVideoCameraSession(session);
  shell.showScreenSharePrimer();
  shell.showScreenRecordingDenied();
  ShareableContent content;
  content.displays.push_back({1, "Entire screen", 1280, 900});
  shell.publishScreenShareOptions(content);
  shell.publishScreenSharing(true, std::make_shared<VideoTrackRef>());
  // Written straight into the model to stand for what the call itself would have set. The checks
  // after the banner is hidden and after the reset then see a real change, not a default value.
  window->model().set(&VideoCallFields::hasRemoteVideo, true);
  window->model().set(&VideoCallFields::remoteScreenSharing, true);
  window->model().set(&VideoCallFields::limitWarning, std::string("1 minute left"));
  EXPECT_EQ(fields().cameraSession, session);
  EXPECT_TRUE(fields().showScreenSharePrimer);
  EXPECT_TRUE(fields().showScreenRecordingDenied);
  // An assertion, because the next line dereferences the pointer.
  ASSERT_NE(fields().screenShareOptions, nullptr);
  EXPECT_EQ(fields().screenShareOptions->displays.size(), 1u);
  EXPECT_TRUE(fields().isScreenSharing);
  EXPECT_NE(window->model().localScreenTrack(), nullptr);

  shell.hideCallLimitBanner();
  EXPECT_EQ(fields().limitWarning, std::nullopt);
  shell.markCameraOff();
  EXPECT_TRUE(fields().isCameraOff);
  shell.markVideoCallEnded();
  EXPECT_TRUE(fields().callEnded);
  // Everything raised above must fall back, apart from callEnded, which was set just before and is
  // checked last.
  shell.resetVideoCallModel();
  EXPECT_FALSE(fields().hasRemoteVideo);
  EXPECT_FALSE(fields().isScreenSharing);
  EXPECT_FALSE(fields().remoteScreenSharing);
  EXPECT_FALSE(fields().showScreenSharePrimer);
  EXPECT_FALSE(fields().showScreenRecordingDenied);
  EXPECT_EQ(fields().cameraSession, nullptr);
  EXPECT_EQ(fields().screenShareOptions, nullptr);
  EXPECT_EQ(window->model().localScreenTrack(), nullptr);
  EXPECT_EQ(window->model().remoteVideoTrack(), nullptr);
  EXPECT_TRUE(fields().callEnded) << "the card stays until the window closes";
}

// What the manager learns mid-call reaches the screen of the call's kind:
// the accepted call's incoming flag on both screens, a corrected caller,
// and where a switch to video stands on the audio screen.
TEST_F(ShellVideoCallWindowsTest, IdentityIncomingFlagAndUpgradeStateReachTheScreenOfTheCall) {
  // Both screens open with the same guessed identity, so a correction that reaches the wrong one
  // shows up as a changed name.
  shell.openAudioCallWindow("guess", "100", "https://img.test/guess.png", false, true, false, false);
  shell.openVideoCallWindow("guess", "100", "https://img.test/guess.png", false, true, false);
  queue.runUntilIdle();
  // Both flags must be up first, or the checks after clearIncomingFlag would pass without it doing
  // anything.
  ASSERT_TRUE(audio->model().state().isIncoming);
  ASSERT_TRUE(fields().isIncoming);
  shell.clearIncomingFlag();
  EXPECT_FALSE(audio->model().state().isIncoming);
  EXPECT_FALSE(fields().isIncoming);

  // The first argument picks the screen: true corrects the audio call's, false the video call's.
  // Each correction is followed by a check that the other screen kept its name.
  shell.updateCallScreenIdentity(true, "Robert", "4711", "", true);
  const AudioCallViewState& a = audio->model().state();
  EXPECT_EQ(std::tie(a.calleeName, a.calleeOrvikID, a.imageUrl, a.isSubscribed),
            std::make_tuple(std::string("Robert"), std::string("4711"), std::string(), true));
  EXPECT_EQ(fields().calleeName, "guess") << "an audio call's correction leaves the video screen";

  shell.updateCallScreenIdentity(false, "Ann", "815", "https://img.test/ann.png", false);
  EXPECT_EQ(std::tie(fields().calleeName, fields().calleeOrvikID, fields().imageUrl, fields().isSubscribed),
            std::make_tuple(std::string("Ann"), std::string("815"), std::string("https://img.test/ann.png"), false));
  EXPECT_EQ(a.calleeName, "Robert");

  using Port = CallWindows::VideoUpgradeState;
  // The port and the audio screen each have their own enum for these states, so the table pins the
  // translation value by value. `none` comes last, when an earlier row has left another state on
  // the screen, which proves that it clears one.
  const std::vector<std::pair<Port, VideoUpgradeState>> upgrades = {
      {Port::requesting, VideoUpgradeState::requesting},
      {Port::connecting, VideoUpgradeState::connecting},
      {Port::incomingRequest, VideoUpgradeState::incomingRequest},
      {Port::none, VideoUpgradeState::none},
  };
  for (const auto& [told, shown] : upgrades) {
    shell.setAudioUpgradeState(told);
    EXPECT_EQ(audio->model().state().upgradeState, shown);
  }
}

}  // namespace
}  // namespace orvik
