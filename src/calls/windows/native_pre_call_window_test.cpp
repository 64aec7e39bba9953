// The pre-call window's controller on virtual time, against a recording
// window, a camera whose sessions the test hands out, a capture
// authorisation the test sets and a recording main page: the status table
// with its auto-close, and the races between the auto-close, the camera and
// the next call's window.
#include "calls/windows/native_pre_call_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "calls/control/shared/call_strings.h"
#include "calls/media/camera_source.h"
#include "calls/windows/native_call_window.h"
#include "platform/capture/fake_capture_authorization.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/page/recording_page_script_sink.h"

namespace orvik {
namespace {

using Lines = std::vector<std::string>;
using platform::CaptureAuthorizationStatus;
using platform::CaptureDevice;

// Writes each call into the harness's log, so the position of a line there shows when the
// controller acted. It keeps references to both the log and the delegate, so both must outlive it.
class FakePreCallWindow final : public PreCallWindowSurface {
 public:
  FakePreCallWindow(Lines& log, std::string name, PreCallWindowDelegate& delegate)
      : log_(log), name_(std::move(name)), delegate_(delegate) {}
  // Destruction has its own line beside "close", because the two are different events: a window
  // the user closes is destroyed without the controller calling close() on it, and a replaced one
  // is closed first and destroyed later.
  ~FakePreCallWindow() override { log_.push_back("destroyed " + name_); }
  void present() override { log_.push_back("present " + name_); }
  void close() override { log_.push_back("close " + name_); }
  // The user clicks the window's close button.
  void userCloses() { delegate_.windowWillClose(); }

 private:
  Lines& log_;
  std::string name_;
  PreCallWindowDelegate& delegate_;
};

// Splits a camera start into two steps the test controls: start() only stores the callback, and
// answer() delivers its result when the test chooses. In between, the test can close, replace or
// toggle, which is how the races are played out.
class FakeCamera final : public PreCallCamera {
 public:
  FakeCamera(Lines& log, platform::TaskQueue& queue) : log_(log), queue_(queue) {}
  void start(std::function<void(CameraSessionHandle)> done) override {
    log_.push_back("camera start");
    pending.push_back(std::move(done));
  }
  void stop(CameraSessionHandle session) override { log_.push_back("camera stop " + std::to_string(idOf(session))); }
  // Throws for a session this camera never handed out, and for a null handle, so a check that goes
  // through idOf also fails when no session is present.
  int idOf(const CameraSessionHandle& session) const { return ids.at(session.get()); }
  // Start number `which` answers with a running session `id` (0: no camera).
  void answer(std::size_t which, int id) {
    CameraSessionHandle session;
    if (id != 0) {
      session = std::make_shared<CameraSessionRef>();
      ids[session.get()] = id;
    }
    // The answer is posted, not run here, which keeps the PreCallCamera rule that `done` runs in a
    // later turn; the test must run the queue before it checks the effect. `pending.at` throws if
    // that start never happened.
    queue_.post([done = pending.at(which), session] { done(session); });
  }
  // Callbacks in order of start, never removed, so an index keeps its meaning for the whole test:
  // answer(1, ...) is the second start even after the first was answered.
  std::vector<std::function<void(CameraSessionHandle)>> pending;
  std::map<const CameraSessionRef*, int> ids;

 private:
  Lines& log_;
  platform::TaskQueue& queue_;
};

// A controller with its fakes; the tests below use it as their fixture, and
// the status table makes one per case.
struct PreCallHarness {
  // Wires the controller to the fakes. The lambdas capture `this`, so a harness must stay where it
  // was built and not be copied or moved.
  PreCallHarness() {
    controller = NativePreCallWindow::create(
        {queue, authorization, strings,
         [this](const PreCallWindowSpec& windowSpec, PreCallControlState&, CaptureSessionBox& box, PreCallActions a,
                PreCallWindowDelegate& delegate) -> std::unique_ptr<PreCallWindowSurface> {
           const std::string name = windowSpec.calleeName;
           // Puts what the window was built with into one line, for example "build alice_1234
           // audio 620x570 min 560x520 'Orvik – Audio Call' capturable". The camera part is read
           // from the box at this moment, so it tells whether the session was there before the
           // window was built.
           log.push_back("build " + name + (windowSpec.isAudio ? " audio " : " video ") + std::to_string(windowSpec.width) +
                         "x" + std::to_string(windowSpec.height) + " min " + std::to_string(windowSpec.minWidth) + "x" +
                         std::to_string(windowSpec.minHeight) + " '" + windowSpec.title + "'" +
                         (windowSpec.capturable ? " capturable" : "") + (box.session() ? " with camera" : ""));
           // Each build overwrites `actions`, so it holds the buttons of the newest window; a test
           // that needs those of an earlier one must copy them before the next show.
           actions = std::move(a);
           auto built = std::make_unique<FakePreCallWindow>(log, name, delegate);
           // A plain pointer to a window the controller owns. It is valid only until that window
           // is destroyed, and nothing resets it then.
           window = built.get();
           return built;
         },
         &camera, [this] { return screenshotsAllowed; },
         [this] {
           log.push_back("close call window");
           // False by default, meaning there was no web call window, which leaves the closed
           // notice to the controller itself.
           return callWindowOpen;
         }});
    controller->setMainPage(page);
  }

  // Runs the queued part of the show as well, but not timers due later. After it an audio window
  // exists, while a video window with camera access still waits for camera.answer(). Tests of the
  // state in between call controller->show directly.
  void show(const std::string& name, bool isAudio) {
    controller->show(name, "+1 (555) 123-4567", "", isAudio);
    queue.runUntilIdle();
  }
  void status(const std::string& text) {
    controller->updateStatus(text);
    queue.runUntilIdle();
  }
  bool saw(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
  int count(const std::string& line) const { return static_cast<int>(std::count(log.begin(), log.end(), line)); }
  // Counts only the closed notice among the scripts, so toggles and focus reports don't disturb
  // it. It needs `page`, so it can't be used after a test has reset that.
  int notices() const {
    return static_cast<int>(
        std::count(page->scripts.begin(), page->scripts.end(), std::string(NativeCallWindow::kClosedNotice)));
  }
  const PreCallControlState& state() const { return controller->controlState(); }

  // Declared first and therefore destroyed last, because windows and the camera still write to it
  // while the other members go.
  Lines log;
  platform::VirtualQueue queue;
  platform::ScopedMainQueue main{queue};
  platform::FakeCaptureAuthorization authorization;
  CallStrings strings{[](const std::string&) {}};
  FakeCamera camera{log, queue};
  // The harness holds the owning pointer and the controller only a weak one, so page.reset() is
  // enough to play a main page that is gone.
  std::shared_ptr<platform::RecordingPageScriptSink> page = std::make_shared<platform::RecordingPageScriptSink>();
  bool screenshotsAllowed = false;
  bool callWindowOpen = false;
  PreCallActions actions;
  FakePreCallWindow* window = nullptr;
  // Declared last so that it is destroyed first: its teardown closes a window and may stop a
  // camera, which needs the queue, the camera and the log still alive.
  std::shared_ptr<NativePreCallWindow> controller;
};

class NativePreCallWindowTest : public ::testing::Test, public PreCallHarness {};

// ---------------------------------------------------------------- statuses

TEST(PreCallTextRules, EndingStatusesNumbersAndTheStatusLine) {
  for (const char* ending : {"Busy", "User Busy", "End Call", "Call Ended", "Connection failed", "Failed"}) {
    EXPECT_TRUE(isPreCallEndingStatus(ending)) << ending;
  }
  // Ending statuses match by the exact text, so a different case or a trailing space makes a
  // status count as ringing: "Connection failed" ends the call, "Connection Failed" does not.
  for (const char* ringing : {"busy", "Busy ", "Calling...", "Ringing...", "", "Connection Failed"}) {
    EXPECT_FALSE(isPreCallEndingStatus(ringing)) << ringing;
  }

  // Digits are regrouped in threes from the left and other characters dropped: "+1 (555) 123-4567"
  // gives 15551234567 and then "155 512 345 67". Inputs with too few digits come back unchanged,
  // which is why "+12" keeps its plus sign.
  const std::pair<const char*, const char*> numbers[] = {
      {"+1 (555) 123-4567", "155 512 345 67"}, {"123456789", "123 456 789"}, {"1234", "123 4"},
      {"12", "12"}, {"+12", "+12"}, {"ab", "ab"}, {"+1 (555) 123", "155 512 3"}, {"", ""},
  };
  for (const auto& [number, shown] : numbers) EXPECT_EQ(preCallFormattedNumber(number), shown) << number;

  struct Line {
    const char* status;
    int dots;
    const char* shown;
  };
  // Only a trailing run of three full stops is animated, cut to the current number of dots.
  // "Ringing" has none and "Calling…" ends in the single ellipsis character, so both stay as they
  // are.
  const Line lines[] = {
      {"Calling...", 1, "Calling."}, {"Calling...", 2, "Calling.."}, {"Calling...", 3, "Calling..."},
      {"Ringing", 2, "Ringing"},     {"Failed", 3, "Failed"},         {"Calling…", 1, "Calling…"},
      {"...", 2, ".."},
  };
  for (const auto& line : lines) EXPECT_EQ(preCallStatusText(line.status, line.dots), line.shown) << line.status;
  // The count cycles 1, 2, 3, 1 and never reaches 0, so an animated status always shows at least
  // one dot.
  EXPECT_EQ(advanceDots(1), 2);
  EXPECT_EQ(advanceDots(2), 3);
  EXPECT_EQ(advanceDots(3), 1);
}

TEST(PreCallStatusTable, EndingStatusesCloseTheWindowQuietlyAfterTheirDelay) {
  struct Case {
    const char* status;
    // Empty when the status must leave the window open.
    std::optional<double> closesAfter;
  };
  const Case cases[] = {
      {"Busy", 2.5},       {"User Busy", 2.5},         {"Failed", 1.8},         {"Connection failed", 1.8},
      {"End Call", 1.8},   {"Call Ended", 1.8},        {"Calling...", {}},      {"busy", {}},
      {"Ringing...", {}},  {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A fresh harness for each case, so no timer, log line or status carries over from the
    // previous one.
    PreCallHarness fixture;
    fixture.show("alice_1234", true);
    fixture.status(c.status);
    EXPECT_EQ(fixture.state().status(), c.status);
    if (!c.closesAfter) {
      // Far longer than either delay, so a close scheduled by mistake would have run by now.
      fixture.queue.advance(30.0);
      EXPECT_TRUE(fixture.controller->hasWindow());
      EXPECT_FALSE(fixture.controller->isAutoClosePending());
      continue;
    }
    // Brackets the delay by a hundredth of a second on each side: for "Busy" the window must still
    // be there at 2.49 s and be gone at 2.51 s.
    fixture.queue.advance(*c.closesAfter - 0.01);
    EXPECT_TRUE(fixture.controller->hasWindow());
    fixture.queue.advance(0.02);
    EXPECT_FALSE(fixture.controller->hasWindow());
    EXPECT_FALSE(fixture.controller->isActive());
    EXPECT_EQ(fixture.count("close alice_1234"), 1);
    // A quiet close: the web call window and the main page hear nothing.
    EXPECT_FALSE(fixture.saw("close call window"));
    EXPECT_EQ(fixture.notices(), 0);
  }
}

TEST_F(NativePreCallWindowTest, TheWindowIsSizedAndTitledByTheKindOfCall) {
  screenshotsAllowed = true;
  show("alice_1234", true);
  show("bob", false);
  // Id 0 answers that there is no camera. The video window is built all the same, and its line
  // below lacks "with camera".
  camera.answer(0, 0);
  queue.runUntilIdle();
  // The whole log is compared, so the order counts too: the old window is closed before the new
  // camera is started, and it is destroyed only after that, not inside the close.
  EXPECT_EQ(log, (Lines{"build alice_1234 audio 620x570 min 560x520 'Orvik – Audio Call' capturable",
                        "present alice_1234", "close alice_1234", "camera start",
                        "destroyed alice_1234",
                        "build bob video 860x640 min 500x400 'You are making a secure end to end encrypted call' "
                        "capturable",
                        "present bob"}));
}

TEST_F(NativePreCallWindowTest, IsActiveAsSoonAsShowIsCalled) {
  EXPECT_FALSE(controller->isActive());
  // Calls the controller directly, because the harness's show would run the queue and skip the
  // moment when the call is active but has no window yet.
  controller->show("alice", "", "", true);
  EXPECT_TRUE(controller->isActive());
  EXPECT_FALSE(controller->hasWindow());
  queue.runUntilIdle();
  EXPECT_TRUE(controller->hasWindow());
}

TEST_F(NativePreCallWindowTest, ACloseOrHangUpBeforeTheQueuedShowRunsLeavesNoWindow) {
  controller->show("alice", "", "", true);
  controller->close();  // callConnected in the same turn
  queue.runUntilIdle();
  EXPECT_FALSE(controller->hasWindow());
  EXPECT_FALSE(controller->isActive());
  show("bob", true);
  EXPECT_TRUE(controller->hasWindow()) << "a later show builds again";
}

// The first ending status sets the time of the close and later ones change only the text. The
// checks fall at 1.9 s, past the 1.8 s of "Failed", and at 2.6 s, past the 2.5 s of "Busy".
TEST_F(NativePreCallWindowTest, ALaterEndingStatusSchedulesNoSecondClose) {
  show("alice", true);
  status("Busy");
  status("Failed");
  queue.advance(1.9);
  EXPECT_TRUE(controller->hasWindow()) << "the 1.8 s of the second status would close it here";
  EXPECT_EQ(state().status(), "Failed");
  queue.advance(0.7);
  EXPECT_FALSE(controller->hasWindow());
  EXPECT_EQ(count("close alice"), 1);
}

// Once scheduled, the close does not depend on the status shown when it falls due; it takes a new
// show or a close to call it off.
TEST_F(NativePreCallWindowTest, ARingingStatusDoesNotCallOffThePendingClose) {
  show("alice", true);
  status("Busy");
  status("Calling...");
  queue.advance(2.6);
  EXPECT_FALSE(controller->hasWindow());
}

TEST_F(NativePreCallWindowTest, CallWindowCloseEndsARingingCallAfterOnePointEightSeconds) {
  show("alice", true);
  controller->markCallEnded();
  queue.runUntilIdle();
  EXPECT_EQ(state().status(), "Call Ended");
  queue.advance(1.79);
  EXPECT_TRUE(controller->hasWindow());
  queue.advance(0.02);
  EXPECT_FALSE(controller->hasWindow());
}

TEST_F(NativePreCallWindowTest, CallWindowCloseKeepsAnEndingStatusAndItsOwnClose) {
  show("alice", true);
  status("User Busy");
  queue.advance(1.0);
  controller->markCallEnded();
  queue.runUntilIdle();
  EXPECT_EQ(state().status(), "User Busy");
  // Now at 2.49 s after "User Busy", and at 2.51 s after the next step. Had markCallEnded started
  // a delay of its own, the window would have stayed until 1.0 + 1.8 = 2.8 s and the last check
  // would fail.
  queue.advance(1.49);
  EXPECT_TRUE(controller->hasWindow());
  queue.advance(0.02);
  EXPECT_FALSE(controller->hasWindow());
  EXPECT_EQ(count("close alice"), 1);
}

// With no window and none being prepared, the call must leave the status alone and schedule
// nothing, or a stale close would be waiting for the next window.
TEST_F(NativePreCallWindowTest, CallWindowCloseWithoutAWindowChangesNothing) {
  controller->markCallEnded();
  queue.advance(5.0);
  EXPECT_NE(state().status(), "Call Ended");
  EXPECT_FALSE(controller->isAutoClosePending());
}

// ---------------------------------------------------------------- auto-close races

TEST_F(NativePreCallWindowTest, ARedialWithinTheBusyDelayStaysOpen) {
  // The same name is used twice on purpose of the count below: a surviving timer would close the
  // second window 1.5 s after the redial and make it two closes.
  show("alice", true);
  status("Busy");
  queue.advance(1.0);
  show("alice", true);
  EXPECT_EQ(state().status(), "Calling...");
  EXPECT_FALSE(controller->isAutoClosePending());
  queue.advance(10.0);
  EXPECT_TRUE(controller->hasWindow());
  EXPECT_EQ(count("close alice"), 1) << "only the first window closes, when the redial replaces it";
}

TEST_F(NativePreCallWindowTest, ACloseCallsOffThePendingAutoCloseForTheNextWindow) {
  show("alice", true);
  status("Failed");
  // Takes effect at once, so the pending close can be checked without running the queue.
  controller->close();  // the call connected
  EXPECT_FALSE(controller->isAutoClosePending());
  show("bob", true);
  queue.advance(5.0);
  EXPECT_TRUE(controller->hasWindow());
  EXPECT_FALSE(saw("close bob"));
}

// Covers both ways a user ends the window, one after the other. Each time the next window is kept
// open for 3.0 s, longer than either delay, so a timer left from the window before would show as a
// close of the new one.
TEST_F(NativePreCallWindowTest, AHangUpOrAUserCloseCallsOffThePendingAutoClose) {
  show("alice", true);
  status("Busy");
  actions.onHangup();
  show("bob", true);
  status("Calling...");
  queue.advance(3.0);
  EXPECT_FALSE(saw("close bob"));

  status("Failed");
  // `window` is bob's by now, since each build replaces the pointer.
  window->userCloses();
  show("carol", true);
  queue.advance(3.0);
  EXPECT_TRUE(controller->hasWindow());
  EXPECT_FALSE(saw("close carol"));
}

// Control state belongs to one call: mute, video, speaker and status return to their starting
// values for the next callee, and the replacement is not reported as a closed call.
TEST_F(NativePreCallWindowTest, ANewShowReplacesTheWindowQuietlyAndResetsTheControls) {
  show("alice", true);
  actions.onMicToggle();
  actions.onSpeakerToggle();
  status("Ringing...");
  page->scripts.clear();
  show("bob", true);
  EXPECT_TRUE(saw("close alice"));
  EXPECT_FALSE(saw("close call window"));
  EXPECT_EQ(notices(), 0);
  EXPECT_FALSE(state().isMuted());
  EXPECT_TRUE(state().isVideoOn());
  EXPECT_TRUE(state().isSpeakerOn());
  EXPECT_EQ(state().status(), "Calling...");
}

TEST_F(NativePreCallWindowTest, TheStatusResetsToThePagesCallingText) {
  // Set before the show, because that is when the status is reset to the calling text.
  strings.setCallStrings(R"(setCallStrings:{"calling":"Appel..."})");
  show("alice", true);
  EXPECT_EQ(state().status(), "Appel...");
}

// ---------------------------------------------------------------- buttons and notices

TEST_F(NativePreCallWindowTest, TogglesFlipTheirStateAndTellThePage) {
  show("alice", false);
  // Without an answer no window is built and `actions` stays empty, and calling an empty
  // std::function throws.
  camera.answer(0, 1);
  queue.runUntilIdle();
  actions.onMicToggle();
  EXPECT_TRUE(state().isMuted());
  actions.onVideoToggle();
  EXPECT_FALSE(state().isVideoOn());
  actions.onSpeakerToggle();
  EXPECT_FALSE(state().isSpeakerOn());
  EXPECT_EQ(page->scripts, (Lines{"window.__orvikToggleMute?.();", "window.__orvikToggleVideo?.();"}))
      << "the speaker tells nobody";
  actions.onMicToggle();
  EXPECT_FALSE(state().isMuted());
}

TEST_F(NativePreCallWindowTest, WithoutAMainPageTheTogglesStillChangeTheirState) {
  // Drops the only owning pointer to the page, so the controller's weak one finds nothing and the
  // script is dropped while the state still changes.
  page.reset();
  show("alice", true);
  actions.onMicToggle();
  EXPECT_TRUE(state().isMuted());
}

TEST_F(NativePreCallWindowTest, ButtonsOfAReplacedWindowDoNothing) {
  show("alice", true);
  // Copied before the second show, whose build replaces `actions` with bob's buttons.
  PreCallActions old = actions;
  show("bob", true);
  old.onMicToggle();
  old.onHangup();
  EXPECT_FALSE(state().isMuted());
  EXPECT_TRUE(controller->hasWindow());
  EXPECT_TRUE(page->scripts.empty());
}

// The first click does everything and the second finds its window gone, so neither the request to
// close the web call window nor the notice is repeated.
TEST_F(NativePreCallWindowTest, HangUpClosesTheCallWindowAndTellsThePageOnce) {
  show("alice", true);
  PreCallActions clicked = actions;
  clicked.onHangup();
  clicked.onHangup();  // a second click before the window went
  queue.runUntilIdle();
  EXPECT_FALSE(controller->hasWindow());
  EXPECT_FALSE(controller->isActive());
  EXPECT_EQ(count("close call window"), 1);
  EXPECT_EQ(notices(), 1);
}

TEST_F(NativePreCallWindowTest, TheWebCallWindowsOwnNoticeIsTheOnlyOne) {
  // Makes closeCallWindow return true, which tells the controller that the web call window sends
  // the notice; a second one from here would report the same hang-up twice.
  callWindowOpen = true;
  show("alice", true);
  actions.onHangup();
  queue.runUntilIdle();
  EXPECT_EQ(count("close call window"), 1);
  EXPECT_EQ(notices(), 0) << "the web call window tells the page as it closes";
}

TEST_F(NativePreCallWindowTest, AUserCloseClosesTheCallWindowTellsThePageAndEndsPreparing) {
  show("alice", true);
  // Leaves `window` dangling once the queue has run, so nothing below may use it.
  window->userCloses();
  queue.runUntilIdle();
  EXPECT_FALSE(controller->hasWindow());
  EXPECT_FALSE(controller->isActive()) << "bringCallWindowToFront goes to the web call window again";
  EXPECT_FALSE(saw("close alice")) << "the window is closing itself";
  EXPECT_TRUE(saw("destroyed alice"));
  EXPECT_EQ(count("close call window"), 1);
  EXPECT_EQ(notices(), 1);
  // The page's callWindowClose afterwards shows nothing more.
  controller->markCallEnded();
  queue.advance(5.0);
  EXPECT_EQ(notices(), 1);
}

TEST_F(NativePreCallWindowTest, FocusChangesAreReportedAtOnceAndBringToFrontPresents) {
  show("alice", true);
  controller->windowDidBecomeKey();
  controller->windowDidResignKey();
  // Checked without running the queue first: a focus report that waited for a later turn would not
  // be in the list yet.
  EXPECT_EQ(page->scripts, (Lines{callWindowFocusScript(true), callWindowFocusScript(false)}));
  EXPECT_EQ(callWindowFocusScript(true),
            "window.__orvikCallWindowFocused = true\n"
            "window.dispatchEvent(new CustomEvent('orvikCallWindowFocusChanged'));");
  log.clear();
  controller->bringToFront();
  queue.runUntilIdle();
  EXPECT_EQ(log, (Lines{"present alice"}));
  controller->close();
  queue.runUntilIdle();
  log.clear();
  controller->bringToFront();
  queue.runUntilIdle();
  EXPECT_TRUE(log.empty()) << "nothing to bring forward";
}

// ---------------------------------------------------------------- camera

TEST_F(NativePreCallWindowTest, AVideoWindowOpensOnItsRunningCamera) {
  controller->show("alice", "", "", false);
  queue.runUntilIdle();
  EXPECT_TRUE(controller->isActive());
  EXPECT_FALSE(controller->hasWindow()) << "waiting for the camera";
  camera.answer(0, 1);
  queue.runUntilIdle();
  EXPECT_TRUE(saw("build alice video 860x640 min 500x400 'You are making a secure end to end encrypted call' "
                  "with camera"));
  ASSERT_NE(controller->sessionBox(), nullptr);
  EXPECT_EQ(camera.idOf(controller->sessionBox()->session()), 1);

  // The stop is expected without a turn of the queue. The box itself outlives the window, so it
  // can still be asked and must be empty.
  actions.onHangup();
  EXPECT_TRUE(saw("camera stop 1"));
  EXPECT_EQ(controller->sessionBox()->session(), nullptr);
}

TEST_F(NativePreCallWindowTest, WithCameraAccessDeniedTheVideoWindowOpensAtOnceAndNeverStartsTheCamera) {
  // The second pass replaces the first window, and the log is not cleared, so its "camera start"
  // check covers both statuses.
  for (auto denied : {CaptureAuthorizationStatus::denied, CaptureAuthorizationStatus::restricted}) {
    authorization.statuses[CaptureDevice::camera] = denied;
    show("alice", false);
    EXPECT_TRUE(controller->hasWindow());
    // Off and on again: switching the video on is a second way to a camera start, and it must
    // respect the refusal too, though the button still shows video as on.
    actions.onVideoToggle();
    actions.onVideoToggle();
    queue.runUntilIdle();
    EXPECT_TRUE(state().isVideoOn());
    EXPECT_FALSE(saw("camera start"));
    EXPECT_EQ(controller->sessionBox()->session(), nullptr);
  }
}

TEST_F(NativePreCallWindowTest, AnUndecidedCameraAsksFirst) {
  authorization.statuses[CaptureDevice::camera] = CaptureAuthorizationStatus::notDetermined;
  // Holds the permission answer back until answerAll(), so the test can see that no camera starts
  // while the question is open.
  authorization.holdAnswers = true;
  controller->show("alice", "", "", false);
  queue.runUntilIdle();
  EXPECT_EQ(authorization.asked, (std::vector<CaptureDevice>{CaptureDevice::camera}));
  EXPECT_FALSE(saw("camera start"));
  authorization.answerAll();
  queue.runUntilIdle();
  camera.answer(0, 1);
  queue.runUntilIdle();
  EXPECT_TRUE(controller->hasWindow());

  // Refused: the window opens without a camera.
  authorization.answers[CaptureDevice::camera] = false;
  controller->show("bob", "", "", false);
  queue.runUntilIdle();
  authorization.answerAll();
  queue.runUntilIdle();
  EXPECT_TRUE(controller->hasWindow());
  // The one start is alice's, so bob's refusal started none.
  EXPECT_EQ(count("camera start"), 1);
}

TEST_F(NativePreCallWindowTest, ACameraThatStartsAfterTheCallConnectedBuildsNothingAndStops) {
  controller->show("alice", "", "", false);
  queue.runUntilIdle();
  controller->close();  // callConnected
  camera.answer(0, 1);
  queue.runUntilIdle();
  EXPECT_FALSE(controller->hasWindow());
  EXPECT_FALSE(saw("build alice video 860x640 min 500x400 'You are making a secure end to end encrypted call' "
                   "with camera"));
  EXPECT_TRUE(saw("camera stop 1"));
  EXPECT_FALSE(controller->isActive());
}

TEST_F(NativePreCallWindowTest, ACameraThatStartsAfterTheCallEndedBuildsNothingAndStops) {
  controller->show("alice", "", "", false);
  queue.runUntilIdle();
  // The call ends while the window is still waiting for its camera. The 1.8 s close applies to
  // such a prepared window too, so the call stops being active without a window ever having been
  // built.
  controller->markCallEnded();
  queue.advance(1.8);
  EXPECT_FALSE(controller->isActive());
  camera.answer(0, 1);
  queue.runUntilIdle();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("build"); }), 0);
  EXPECT_TRUE(saw("camera stop 1"));
}

// Replacing a waiting window does not withdraw its camera start, so two starts are on their way.
// Each answer has to be matched to its own window: the first is stopped and only the second
// builds.
TEST_F(NativePreCallWindowTest, AShowWhileAnEarlierVideoWindowWaitsForItsCameraLeavesOneWindow) {
  controller->show("alice", "", "", false);
  queue.runUntilIdle();
  controller->show("bob", "", "", false);
  queue.runUntilIdle();
  ASSERT_EQ(camera.pending.size(), 2u);
  camera.answer(0, 1);
  queue.runUntilIdle();
  EXPECT_FALSE(controller->hasWindow()) << "alice's camera builds no window for her call";
  EXPECT_TRUE(saw("camera stop 1"));
  camera.answer(1, 2);
  queue.runUntilIdle();
  EXPECT_TRUE(controller->hasWindow());
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("build"); }), 1);
  EXPECT_TRUE(saw("present bob"));
  EXPECT_EQ(camera.idOf(controller->sessionBox()->session()), 2);
}

// Follows three starts through one window, with answer indexes 0, 1 and 2 giving sessions 1, 2 and
// 3. While a start is on its way the toggles change only whether the camera is wanted, and that
// wish is applied when the session arrives.
TEST_F(NativePreCallWindowTest, CameraStartsAndStopsAreSerialisedAndASupersededSessionStops) {
  show("alice", false);
  camera.answer(0, 1);
  queue.runUntilIdle();
  ASSERT_TRUE(controller->hasWindow());

  // Off stops the running session at once; on starts a new one.
  actions.onVideoToggle();
  EXPECT_TRUE(saw("camera stop 1"));
  EXPECT_EQ(controller->sessionBox()->session(), nullptr);
  actions.onVideoToggle();
  EXPECT_EQ(count("camera start"), 2);

  // Off and on again while it starts: no second start, the session is kept.
  actions.onVideoToggle();
  actions.onVideoToggle();
  EXPECT_EQ(count("camera start"), 2);
  camera.answer(1, 2);
  queue.runUntilIdle();
  EXPECT_EQ(camera.idOf(controller->sessionBox()->session()), 2);

  // Off while it starts: the session that arrives is stopped.
  actions.onVideoToggle();
  // The pair stops session 2 and makes the third start; the next toggle then withdraws the wish
  // before it is answered.
  actions.onVideoToggle();
  EXPECT_EQ(count("camera start"), 3);
  actions.onVideoToggle();
  camera.answer(2, 3);
  queue.runUntilIdle();
  EXPECT_TRUE(saw("camera stop 3"));
  EXPECT_EQ(controller->sessionBox()->session(), nullptr);
  EXPECT_FALSE(state().isVideoOn());
}

TEST_F(NativePreCallWindowTest, ACameraStartedForAReplacedWindowStops) {
  show("alice", false);
  camera.answer(0, 1);
  queue.runUntilIdle();
  actions.onVideoToggle();
  // Session 1 was already stopped by the toggle above, so the replaced window has no running
  // camera, only a start that arrives after bob's window took its place.
  actions.onVideoToggle();  // a second start, still on its way
  show("bob", true);
  EXPECT_TRUE(saw("camera stop 1"));
  camera.answer(1, 2);
  queue.runUntilIdle();
  EXPECT_TRUE(saw("camera stop 2"));
  EXPECT_EQ(controller->sessionBox()->session(), nullptr);
}

TEST_F(NativePreCallWindowTest, ACameraAnsweringAfterTheControllerWentStops) {
  controller->show("alice", "", "", false);
  queue.runUntilIdle();
  // Releases the controller while the camera still holds its callback. That callback must be able
  // to stop the session without the controller, or a running camera would be left with no one to
  // stop it.
  controller.reset();
  camera.answer(0, 1);
  queue.runUntilIdle();
  EXPECT_TRUE(saw("camera stop 1"));
}

TEST_F(NativePreCallWindowTest, AnAutoCloseOutlivingTheControllerDoesNothing) {
  show("alice", true);
  status("Busy");
  controller.reset();
  EXPECT_TRUE(saw("close alice"));
  // Cleared right after the controller went, so the window must have been both closed and
  // destroyed by then; a "destroyed" line arriving later would fail the last check, as would a
  // late close.
  log.clear();
  queue.advance(5.0);
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace orvik
