// The video call window's and the picture-in-picture panel's controllers on
// the call windows' test bench: a recording call manager and window
// surfaces, an authorisation whose answers the test gives, virtual time.
#include "calls/windows/native_video_call_window.h"

#include <gtest/gtest.h>

#include "calls/media/camera_source.h"
#include "calls/windows/native_video_pip.h"
#include "calls/windows/test_support/call_window_bench.h"

namespace orvik {
namespace {

using Status = platform::CaptureAuthorizationStatus;
using testing::Lines;

// Stands in for the panel and writes each order, and its own destruction, to the shared log, so
// tests can check the sequence. The fixed window number 77 cannot be mistaken for the 0 that the
// controller reports without a panel.
class FakePiPPanel final : public VideoPiPSurface {
 public:
  FakePiPPanel(Lines& log, StageRect frame) : log_(log), frame(frame) {}
  // The log belongs to the bench, a base of the fixture, and so outlives a panel that is destroyed
  // only with the fixture's members.
  ~FakePiPPanel() override { log_.push_back("pip destroyed"); }
  void orderFront() override {
    shown_ = true;
    log_.push_back("pip front");
  }
  void orderOut() override {
    shown_ = false;
    log_.push_back("pip out");
  }
  bool isShown() const override { return shown_; }
  std::uint64_t windowNumber() const override { return 77; }

  Lines& log_;
  StageRect frame;
  bool shown_ = false;
};

// Runs both controllers on one bench with the panel sharing the window's model, as in the program.
// pip is declared after window and so is destroyed first, before the model it refers to.
class NativeVideoCallWindowTest : public ::testing::Test, protected testing::CallWindowBench {
 protected:
  // The window comes first because the panel needs its model. The window's own way to the panel is
  // a function that reads pip when called, so it does not matter that pip is still null here.
  NativeVideoCallWindowTest() {
    window = NativeVideoCallWindow::create(
        {collaborators(), [this] { return me; }, [this] { return pip.get(); },
         [this](const CallWindowSetup& setup, VideoCallViewModel&, VideoCallActions a,
                CallWindowDelegate& delegate) -> std::unique_ptr<CallWindowSurface> {
           // Keeping the actions lets a test press the screen's buttons directly. They remain
           // callable after the window and its controller are gone.
           actions = std::move(a);
           return build(setup, delegate);
         }});
    pip = NativeVideoPiP::create({calls, window->model(), [this] { log.push_back("return to call"); },
                                  [this] { return workArea; }, [this] { return calls.screenshotAccessAllowed; },
                                  [this](const VideoPiPSetup& setup, VideoCallViewModel&, VideoPiPActions a) {
                                    pipActions = std::move(a);
                                    log.push_back(std::string("pip built capturable=") +
                                                  (setup.capturable ? "true" : "false"));
                                    auto built = std::make_unique<FakePiPPanel>(log, setup.frame);
                                    // Borrowed from the controller, which owns the panel; it is
                                    // valid only until close destroys the panel.
                                    pipPanel = built.get();
                                    return built;
                                  }});
  }

  // isDarkMode is false here while the request's default is true, so a check of the field shows
  // that the argument was carried through.
  VideoCallWindowRequest request(VideoCallEntry entry) {
    return videoCallRequest(entry, {"Bob", "4711", "https://img.test/b.png"}, true, false);
  }
  const VideoCallFields& fields() { return window->model().fields(); }

  // Read again at each open, so a test can change it between two opens.
  LocalCallIdentity me{"Me Myself", "555", "https://img.test/me.png"};
  StageRect workArea{0, 0, 1440, 900};
  VideoCallActions actions;
  VideoPiPActions pipActions;
  FakePiPPanel* pipPanel = nullptr;
  std::shared_ptr<NativeVideoCallWindow> window;
  std::shared_ptr<NativeVideoPiP> pip;
};

// Takes each entry through the request, the model, the manager's calls and the window title. Only
// the outgoing row may place a call; accepted and upgrade show the same status text although only
// upgrade is already connected.
TEST_F(NativeVideoCallWindowTest, EachEntryMapsToItsFlagsAndStatus) {
  struct Row {
    VideoCallEntry entry;
    bool connected, upgrade, outgoing;
    bool incoming;
    const char* status;
    const char* title;
    Lines calls;
  };
  const std::vector<Row> rows = {
      {VideoCallEntry::outgoing, false, false, true, false, "Calling...", "Orvik – Video Call",
       {"makeCall Bob 4711 video"}},
      {VideoCallEntry::incoming, false, false, false, true, "Incoming call", "Orvik – Incoming Video Call", {}},
      {VideoCallEntry::accepted, false, true, false, false, "Connecting...", "Orvik – Video Call", {}},
      {VideoCallEntry::upgrade, true, true, false, false, "Connecting...", "Orvik – Video Call", {}},
  };
  managerPlacesCalls();
  for (const Row& row : rows) {
    const VideoCallWindowRequest r = request(row.entry);
    EXPECT_EQ(r.isConnected, row.connected);
    EXPECT_EQ(r.isUpgrade, row.upgrade);
    EXPECT_EQ(r.isOutgoing, row.outgoing);
    // The bench is shared by all rows, so the recorded calls, call state and log of the row before
    // are cleared first.
    calls.calls.clear();
    calls.state = CallState();
    log.clear();
    window->open(r);
    EXPECT_EQ(fields().isIncoming, row.incoming) << row.status;
    EXPECT_EQ(fields().timerText, row.status);
    EXPECT_EQ(fields().isConnected, row.connected) << row.status;
    EXPECT_EQ(calls.calls, row.calls) << row.status;
    ASSERT_TRUE(window->hasWindow()) << row.status;
    // Only the first log entry is compared, so whatever the window does after being built does not
    // matter here.
    EXPECT_EQ(log.front(), std::string("window built \"") + row.title + "\" dark=false capturable=false");
    // The manager closes it at the end of the call.
    window->close();
    // close does its work on the main queue; the window is gone only after the queue has run.
    queue.runUntilIdle();
    EXPECT_FALSE(window->hasWindow());
  }
}

// Fills the model as an earlier call might have left it, then checks which fields an open resets.
// The end, mute and swap flags start afresh, while remote video, camera session and limit warning
// survive, as they belong to the manager.
TEST_F(NativeVideoCallWindowTest, OpenWritesTheModelAndKeepsWhatTheManagerOwns) {
  VideoCallViewModel& model = window->model();
  const auto session = std::make_shared<CameraSessionRef>();
  model.set(&VideoCallFields::hasRemoteVideo, true);
  model.set(&VideoCallFields::cameraSession, session);
  model.set(&VideoCallFields::limitWarning, std::string("2 minutes left"));
  model.set(&VideoCallFields::callEnded, true);
  model.set(&VideoCallFields::isMuted, true);
  model.set(&VideoCallFields::isSwapped, true);
  // callEnded is set but no window exists, so this open has no stale window to replace.
  window->open(request(VideoCallEntry::incoming));
  EXPECT_EQ(fields().calleeName, "Bob");
  EXPECT_EQ(fields().calleeOrvikID, "4711");
  EXPECT_EQ(fields().imageUrl, "https://img.test/b.png");
  EXPECT_EQ(fields().localName, "Me Myself");
  EXPECT_EQ(fields().localImageUrl, "https://img.test/me.png");
  EXPECT_TRUE(fields().isSubscribed);
  EXPECT_FALSE(fields().isDarkMode);
  EXPECT_FALSE(fields().callEnded);
  EXPECT_FALSE(fields().isMuted);
  EXPECT_FALSE(fields().isSwapped);
  EXPECT_TRUE(fields().hasRemoteVideo);
  // Compares shared pointers, so it must be the very same session object and not an equal one.
  EXPECT_EQ(fields().cameraSession, session);
  EXPECT_EQ(fields().limitWarning, "2 minutes left");

  struct Row {
    LocalCallIdentity me;
    std::string argument;
    std::string name;
  };
  // Each row removes one more source of the local name: the request's own name, then the display
  // name, then the user number, and at last "?". The third row has an empty display name and so
  // gives "555".
  for (const Row& row : std::vector<Row>{{{"Me", "555", ""}, "Given", "Given"},
                                         {{"Me", "555", ""}, "", "Me"},
                                         {{"", "555", ""}, "", "555"},
                                         {{"", std::nullopt, ""}, "", "?"}}) {
    me = row.me;
    VideoCallWindowRequest r = request(VideoCallEntry::incoming);
    r.localName = row.argument;
    // The window of the first open is still up, so these opens also show that the model is
    // rewritten for a window that is already there.
    window->open(r);
    EXPECT_EQ(fields().localName, row.name);
  }
}

// Goes through the three outcomes of the gate: already denied, asked and granted, asked and
// refused. An outgoing call may neither build a window nor reach the manager before access is
// given.
TEST_F(NativeVideoCallWindowTest, MicrophoneGateOfAnOutgoingCall) {
  managerPlacesCalls();
  // Denied: no window, no call, the alert once; the model shows the callee.
  authorization.microphone = Status::denied;
  window->open(request(VideoCallEntry::outgoing));
  EXPECT_FALSE(window->hasWindow());
  EXPECT_TRUE(calls.calls.empty());
  EXPECT_EQ(alerts.titles, (Lines{"Microphone Access Needed"}));
  EXPECT_EQ(logged.back(), "[VideoCallWindow] mic permission denied — outgoing call not started");
  // The model is written before present reaches the gate, so the callee is there even though no
  // window was built.
  EXPECT_EQ(fields().calleeName, "Bob");

  // Never asked: granted builds the window and places the call.
  authorization.microphone = Status::notDetermined;
  window->open(request(VideoCallEntry::outgoing));
  // While the question is open there is no window; it comes with the answer.
  EXPECT_FALSE(window->hasWindow());
  authorization.answer(true);
  queue.runUntilIdle();
  EXPECT_TRUE(window->hasWindow());
  EXPECT_EQ(calls.calls, (Lines{"makeCall Bob 4711 video"}));
  window->close();
  queue.runUntilIdle();

  // Refused: the denial.
  calls.state = CallState();
  window->open(request(VideoCallEntry::outgoing));
  authorization.answer(false);
  queue.runUntilIdle();
  EXPECT_FALSE(window->hasWindow());
  // One alert is from the denied open and one from this refusal. The recorded calls were not
  // cleared, so the single entry below is still the granted call's.
  EXPECT_EQ(alerts.titles.size(), 2u);
  EXPECT_EQ(calls.calls.size(), 1u);
}

// Each open asks for access separately, so answers can arrive for an open that a later one has
// overtaken. Such an answer must have no effect, whether the later open was outgoing or incoming.
TEST_F(NativeVideoCallWindowTest, ALateMicrophoneAnswerNeverBuildsASecondWindowNorPlacesASecondCall) {
  managerPlacesCalls();
  authorization.microphone = Status::notDetermined;
  window->open(request(VideoCallEntry::outgoing));
  window->open(request(VideoCallEntry::outgoing));
  ASSERT_EQ(authorization.pending.size(), 2u);
  authorization.answer(true);  // the first open's answer: overtaken
  authorization.answer(true);
  queue.runUntilIdle();
  // Two answers said yes, but only the second belongs to the latest open: one window and one call.
  EXPECT_EQ(windowsBuilt, 1u);
  EXPECT_EQ(calls.calls, (Lines{"makeCall Bob 4711 video"}));

  // An incoming call's window came up while the page's call waited for access.
  window->close();
  queue.runUntilIdle();
  calls.calls.clear();
  calls.state = CallState();
  window->open(request(VideoCallEntry::outgoing));
  // Taken out of the pending list so that it can be given by hand after the incoming call's window
  // is up. The list is then cleared of the emptied entry.
  const auto generationAnswer = std::move(authorization.pending.back());
  authorization.pending.clear();
  window->open(request(VideoCallEntry::incoming));
  EXPECT_EQ(windowsBuilt, 2u);
  generationAnswer(true);
  // The count stays at 2, one window from the first part and one for the incoming call, and the
  // late yes places no call.
  EXPECT_EQ(windowsBuilt, 2u);
  EXPECT_TRUE(calls.calls.empty());
}

// Checks what the window's own close button does in each call state. With a call still going it
// ends the call and leaves the window for the manager to close; with the call ended or idle it
// closes at once and tells the manager nothing.
TEST_F(NativeVideoCallWindowTest, CloseRules) {
  managerPlacesCalls();
  // Ending a call moves the state on to ended, as a manager would, so the close that follows meets
  // a finished call.
  calls.onEndCall = [this] { calls.state = CallState(CallState::Kind::ended); };
  struct Row {
    const char* name;
    CallState::Kind state;
    bool closesAtOnce;
    Lines calls;
  };
  const std::vector<Row> rows = {
      {"ringing", CallState::Kind::ringing, false, {"endCall"}},
      {"calling", CallState::Kind::calling, false, {"endCall"}},
      {"connecting", CallState::Kind::connecting, false, {"endCall"}},
      {"connected", CallState::Kind::connected, false, {"endCall"}},
      {"ended", CallState::Kind::ended, true, {}},
      {"idle", CallState::Kind::idle, true, {}},
  };
  for (const Row& row : rows) {
    window->open(request(VideoCallEntry::incoming));
    // Set after the open, so that the state under test is the one the close button meets.
    calls.state = CallState(row.state);
    calls.calls.clear();
    // The result says whether the window may close right away: false for ringing, calling,
    // connecting and connected, true for ended and idle.
    EXPECT_EQ(surface->userCloses(), row.closesAtOnce) << row.name;
    EXPECT_EQ(calls.calls, row.calls) << row.name;
    EXPECT_EQ(window->hasWindow(), !row.closesAtOnce) << row.name;
    // The manager's close after the end.
    window->close();
    queue.runUntilIdle();
    EXPECT_FALSE(window->hasWindow()) << row.name;
  }
  // A close with no window still counts as ending; the next open clears it.
  window->close();
  queue.runUntilIdle();
  EXPECT_TRUE(window->isEnding());
  window->open(request(VideoCallEntry::incoming));
  EXPECT_FALSE(window->isEnding());
}

// Separates two cases of an open that follows a close still waiting on the queue. If the old call
// had ended, a new window is built and the waiting close must spare it; if the same window is
// kept, the close still applies.
TEST_F(NativeVideoCallWindowTest, AnOpenOverAnEndedCallsWindowReplacesItAndALateCloseLeavesTheNewOne) {
  window->open(request(VideoCallEntry::incoming));
  const auto first = windowsBuilt;
  // The call ended; the manager's close is still on its way.
  window->model().set(&VideoCallFields::callEnded, true);
  window->close();
  calls.state = CallState(CallState::Kind::ringing);
  window->open(request(VideoCallEntry::incoming));
  // Checked before the queue runs: the old window is replaced within open itself, not by the
  // waiting close.
  EXPECT_EQ(windowsBuilt, first + 1) << "the ended call's window made way";
  queue.runUntilIdle();
  EXPECT_TRUE(window->hasWindow()) << "the earlier close was for the ended call";
  EXPECT_FALSE(fields().callEnded);

  // A window of a running call is only brought forward.
  log.clear();
  // callEnded is now false and no close is waiting, so the window is kept and the count does not
  // rise.
  window->open(request(VideoCallEntry::incoming));
  EXPECT_EQ(windowsBuilt, first + 1);
  EXPECT_EQ(log, (Lines{"window front", "panel hide"}));
  // A close asked for before such an open still closes: no new window was
  // built for another call.
  window->close();
  // callEnded is not set this time, so open keeps the window and the close asked for just before
  // takes it down.
  window->open(request(VideoCallEntry::incoming));
  queue.runUntilIdle();
  EXPECT_FALSE(window->hasWindow());
}

// Presses the controls in turn and compares the complete list of manager calls in order. Mute and
// camera write the model themselves, whereas the speaker leaves its field to the manager.
TEST_F(NativeVideoCallWindowTest, ControlsReachTheManager) {
  window->open(request(VideoCallEntry::incoming));
  // With a call connected, the end button below goes to the manager instead of closing the window.
  calls.state = CallState(CallState::Kind::connected);
  actions.onAccept();
  actions.onReject();
  actions.onMuteToggle();
  EXPECT_TRUE(fields().isMuted);
  actions.onMuteToggle();
  actions.onCameraToggle();
  EXPECT_TRUE(fields().isCameraOff);
  actions.onSpeakerToggle();
  // Plays the manager's part. The first press, with the speaker on, asked for setSpeakerEnabled
  // false; with isSpeakerOff now true the second asks for true, and the field stays true because
  // the action does not write it.
  window->model().set(&VideoCallFields::isSpeakerOff, true);
  actions.onSpeakerToggle();
  EXPECT_TRUE(fields().isSpeakerOff) << "the manager writes it back";
  actions.onScreenShareToggle();
  actions.requestScreenShareOptions(true);
  ShareableWindow shared;
  shared.id = 42;
  actions.startScreenShare(shared);
  actions.extendCall();
  actions.onEndCall();
  EXPECT_EQ(calls.calls, (Lines{"acceptCall", "rejectCall", "setMuted true", "setMuted false", "setCameraOff true",
                                "setSpeakerEnabled false", "setSpeakerEnabled true", "toggleScreenShare",
                                "requestScreenShareOptions true", "startScreenShare window 42", "extendCall true",
                                "endCall"}));
  queue.runUntilIdle();
  EXPECT_TRUE(window->hasWindow()) << "the manager closes a running call's window";
  // The end button with no call left: the window closes itself.
  calls.state = CallState(CallState::Kind::ended);
  actions.onEndCall();
  queue.runUntilIdle();
  EXPECT_FALSE(window->hasWindow());
  // Controls of a window that is gone do nothing harmful.
  window.reset();
  calls.calls.clear();
  actions.onMuteToggle();
  actions.onEndCall();
  EXPECT_TRUE(calls.calls.empty());
}

// A theme change reaches the model and the window at once, while raising, ordering and elevating
// wait for the main queue and then run in the order they were asked for.
TEST_F(NativeVideoCallWindowTest, ThemeOrderingAndSizes) {
  theme.setDarkMode(true);
  EXPECT_TRUE(fields().isDarkMode) << "with no window only the model changes";
  window->open(request(VideoCallEntry::incoming));
  log.clear();
  theme.setDarkMode(false);
  window->raiseAboveAppWindows();
  window->orderFront();
  window->setElevated(true);
  EXPECT_EQ(log, (Lines{"window dark false"})) << "the rest hops to the main queue";
  queue.runUntilIdle();
  EXPECT_EQ(log, (Lines{"window dark false", "window raise", "window front", "window elevated true"}));
  // The first size is below both minimums and is raised on both sides; the second is above both
  // and passes unchanged.
  EXPECT_EQ(NativeVideoCallWindow::clampedSize(700, 500), (std::pair{780, 620}));
  EXPECT_EQ(NativeVideoCallWindow::clampedSize(1000, 700), (std::pair{1000, 700}));
}

// Follows the panel through the life of one window: not allowed before it, built on the first
// show, reused after a hide, kept away once the call has ended and destroyed by the window's
// close.
TEST_F(NativeVideoCallWindowTest, PictureInPictureFollowsTheWindow) {
  // Before any window: nothing shows.
  pip->showIfActive();
  queue.runUntilIdle();
  EXPECT_FALSE(pip->hasPanel());

  // Set before the first show, because the panel reads it only when it is built.
  calls.screenshotAccessAllowed = true;
  window->open(request(VideoCallEntry::upgrade));
  // The window marks the panel active through a posted step, so the queue has to run before
  // isActive is true.
  queue.runUntilIdle();
  EXPECT_TRUE(pip->isActive());
  pip->showIfActive();
  queue.runUntilIdle();
  ASSERT_TRUE(pip->isShown());
  // The right edge is 1156 + 264 = 1420, which leaves 20 to the work area's edge at 1440; the top
  // margin is 20 as well.
  EXPECT_EQ(pipPanel->frame, (StageRect{1156, 20, 264, 208}));
  EXPECT_EQ(pip->windowNumber(), 77u);

  // Expand: the panel goes out and the call windows come back; a later show
  // brings the same panel again.
  log.clear();
  pipActions.onExpand();
  queue.runUntilIdle();
  // The return comes first because onExpand only posts the hide, while it calls returnToCall
  // directly.
  EXPECT_EQ(log, (Lines{"return to call", "pip out"}));
  auto* same = pipPanel;
  pip->showIfActive();
  queue.runUntilIdle();
  // A rebuilt panel would have replaced pipPanel in the factory, so an equal pointer means that
  // the hidden one was shown again.
  EXPECT_EQ(pipPanel, same);
  EXPECT_TRUE(pip->isShown());

  // Mute and end.
  pipActions.onMute();
  EXPECT_TRUE(fields().isMuted);
  pipActions.onEnd();
  // An upgrade places no call, so these two are all the manager was asked to do.
  EXPECT_EQ(calls.calls, (Lines{"setMuted true", "endCall"}));

  // The call ended: no panel shows; the window's close destroys it.
  pip->hide();
  window->model().set(&VideoCallFields::callEnded, true);
  pip->showIfActive();
  queue.runUntilIdle();
  // The controller is still active and still has its panel; callEnded alone stops the show.
  EXPECT_FALSE(pip->isShown());
  window->close();
  queue.runUntilIdle();
  EXPECT_FALSE(pip->isActive());
  EXPECT_FALSE(pip->hasPanel());
  // With the panel already destroyed, a hide must pass without touching one.
  pip->hide();
  queue.runUntilIdle();
}

}  // namespace
}  // namespace orvik
