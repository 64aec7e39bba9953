// The incoming-call panel's controller against a recording call manager, a
// recording window and a camera whose sessions the test hands out, on
// virtual time; and its content as tables.
#include "calls/windows/incoming_call_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "calls/control/shared/call_strings.h"
#include "calls/control/shared/test_support/recording_call_ports.h"
#include "calls/control/test_support/recording_call_control.h"
#include "platform/dispatch/virtual_queue.h"

namespace orvik {
namespace {

using Lines = std::vector<std::string>;

// Stands in for the panel's window and draws nothing: each call is written to the test's log, so a
// test can compare the order of window, camera and callback lines. It passes user input on only
// through its delegate.
class FakePanelWindow final : public IncomingCallPanelSurface {
 public:
  FakePanelWindow(Lines& log, IncomingCallPanelDelegate& delegate) : log_(log), delegate_(delegate) {}
  // Logged apart from close(), because the panel closes a window first and destroys it on a later
  // queue turn. The log must therefore outlive the window.
  ~FakePanelWindow() override { log_.push_back("window destroyed"); }
  void reveal(bool capturable) override {
    // The flag is part of the line, so a test that looks for a reveal also has to name the
    // expected capturable value.
    log_.push_back(std::string("window reveal capturable=") + (capturable ? "true" : "false"));
  }
  void close() override { log_.push_back("window close"); }
  // The user clicks the window's close button.
  void userCloses() { delegate_.windowWillClose(); }

 private:
  Lines& log_;
  IncomingCallPanelDelegate& delegate_;
};

// A camera that never starts by itself: start() only stores the callback, and the test chooses
// through run() when, and in which order, sessions arrive. That is how a session can come after
// its panel has gone.
class FakeCamera final : public IncomingCameraPreview {
 public:
  explicit FakeCamera(Lines& log) : log_(log) {}
  void start(std::function<void(CameraSessionHandle)> ready) override {
    log_.push_back("camera start");
    // Entries are never removed, so an index is the number of start() calls made before it in the
    // whole test, counted from 0.
    pending.push_back(std::move(ready));
  }
  void stop(CameraSessionHandle session) override { log_.push_back("camera stop " + std::to_string(idOf(session))); }
  // at() throws for a session that run() did not make, a null one included, so stopping an unknown
  // session fails the test.
  int idOf(const CameraSessionHandle& session) const { return ids.at(session.get()); }
  // The session `id` starts running and reaches the main queue.
  void run(std::size_t which, int id) {
    auto session = std::make_shared<CameraSessionRef>();
    // Keeping every session alive stops a later one from reusing its address, which would mix up
    // the ids keyed by that address.
    sessions.push_back(session);
    ids[session.get()] = id;
    // Posted, not called, so the session reaches the panel only when the test next runs the queue.
    // The callback is copied into the task; at() throws if that start never happened.
    platform::mainQueue().post([ready = pending.at(which), session] { ready(session); });
  }
  std::vector<std::function<void(CameraSessionHandle)>> pending;
  std::vector<CameraSessionHandle> sessions;
  std::map<const CameraSessionRef*, int> ids;

 private:
  Lines& log_;
};

// One panel serves a whole test and may build several windows in turn. Time moves only when a test
// advances the virtual queue, so time-outs can be checked to a tenth of a second without waiting.
class IncomingCallPanelTest : public ::testing::Test {
 protected:
  IncomingCallPanelTest() {
    panel = IncomingCallPanel::create(
        {calls,
         [this](const IncomingCallPanelSpec& windowSpec, IncomingCallIdentityBox& identity, IncomingCallPanelActions a,
                IncomingCallPanelDelegate& delegate) -> std::unique_ptr<IncomingCallPanelSurface> {
           // One line holds size, margin and kind, for example "window built 380x360 margin 16
           // audio"; a video panel is 380x410.
           log.push_back("window built " + std::to_string(windowSpec.width) + "x" + std::to_string(windowSpec.height) +
                         " margin " + std::to_string(windowSpec.margin) + (windowSpec.isAudio ? " audio" : " video"));
           // shown, actions and window are overwritten for every window built. A test that wants
           // to click in an earlier window must copy its action first.
           shown = &identity;
           actions = std::move(a);
           auto built = std::make_unique<FakePanelWindow>(log, delegate);
           // The panel owns the window and the fixture keeps a bare pointer, which is valid only
           // until "window destroyed" is logged.
           window = built.get();
           return built;
         },
         &camera, [this](const std::string& line) { logged.push_back(line); }});
  }

  // The third callback stays empty, so most tests also run the panel with a callback missing.
  // Tests about onClosed set it themselves.
  IncomingCallCallbacks recording() {
    return {[this] { log.push_back("accepted"); }, [this] { log.push_back("declined"); }, {}};
  }
  void showAndSettle(const IncomingCallRequest& request) {
    panel->show(request, recording());
    // Runs the work that is already due without moving time on: a panel waiting for its identity
    // is still hidden afterwards.
    queue.runUntilIdle();
  }
  // Compares whole lines, so "accepted Bob" does not count as "accepted".
  bool saw(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
  int count(const std::string& line) const { return static_cast<int>(std::count(log.begin(), log.end(), line)); }

  // Declared first and so destroyed last: the camera and the window hold references to it, and the
  // window still writes to it from its destructor.
  Lines log;
  Lines logged;
  platform::VirtualQueue queue;
  // Makes the virtual queue the main queue. It comes after the queue it refers to and before the
  // panel, so the panel is destroyed while the virtual queue is still in place.
  platform::ScopedMainQueue main{queue};
  testing::RecordingCallControl calls;
  FakeCamera camera{log};
  IncomingCallPanelActions actions;
  IncomingCallIdentityBox* shown = nullptr;
  FakePanelWindow* window = nullptr;
  std::shared_ptr<IncomingCallPanel> panel;
};

TEST(IncomingCallContentTest, TextsAndSymbolsFollowTheIdentityAndTheKindOfCall) {
  CallStrings strings{[](const std::string&) {}};
  struct Case {
    const char* name;
    const char* number;
    bool subscribed;
    bool isAudio;
    const char* shownName;
    const char* idLine;
    const char* initial;
    const char* badge;
    const char* acceptSymbol;
  };
  // The name loses its "_1234" ending and the number is grouped in threes from the left:
  // 15551234567 becomes 155 512 345 67. Without a number the line is a single space, not empty,
  // and without a name the initial is "?".
  const Case cases[] = {
      {"alice_1234", "15551234567", false, true, "alice", "OrvikID: 155 512 345 67", "A", "Incoming Audio Call",
       "phone.fill"},
      {"Bob", "", true, true, "Bob", " ", "B", "Incoming Audio Call", "phone.fill"},
      {"carol", "123", false, false, "carol", "OrvikID: 123", "C", "", "video.fill"},
      {"", "", false, true, "", " ", "?", "Incoming Audio Call", "phone.fill"},
  };
  for (const auto& c : cases) {
    IncomingCallIdentity identity{c.name, c.number, "", c.subscribed, nullptr};
    const auto content = presentIncomingCall(identity, c.isAudio, strings);
    EXPECT_EQ(content.shownName, c.shownName) << c.name;
    EXPECT_EQ(content.orvikIdLine, c.idLine) << c.name;
    EXPECT_EQ(content.avatarInitial, c.initial) << c.name;
    EXPECT_EQ(content.badge, c.badge) << c.name;
    EXPECT_EQ(content.acceptSymbol, c.acceptSymbol) << c.name;
    EXPECT_EQ(content.goldRing, c.subscribed) << c.name;
    EXPECT_EQ(content.showsPreviewPlaceholder, !c.isAudio) << c.name;
  }
  // The label is replaced after strings was already used, so the next call must read the new one.
  // The short last group stands alone: 1234 becomes 123 4.
  strings.setCallStrings(R"(setCallStrings:{"orvikidLabel":"ID de Orvik:"})");
  EXPECT_EQ(presentIncomingCall({"x", "1234", "", false, nullptr}, true, strings).orvikIdLine, "ID de Orvik: 123 4");
}

TEST(IncomingCallContentTest, ProperNames) {
  // Only these exact spellings are placeholders. The comparison minds upper and lower case, and a
  // single space passes as a proper name.
  for (const char* name : {"", "Unknown", "Unknown Caller"}) EXPECT_FALSE(IncomingCallPanel::isProperName(name));
  for (const char* name : {"unknown", "Unknown caller", "Ann", " "}) EXPECT_TRUE(IncomingCallPanel::isProperName(name));
}

// What the window first shows, and whether it comes on screen at once.
TEST_F(IncomingCallPanelTest, TheIdentityRuleDecidesWhatIsShownAndWhenItIsRevealed) {
  struct Case {
    IncomingCallRequest request;
    IncomingCallIdentity shown;
    bool revealedAtOnce;
  };
  // The last flag of a request says the identity was guessed. If it is false, everything is shown
  // as given, even "Unknown Caller". If it is true, number, picture and subscription are dropped
  // and only a proper name is kept; with no proper name the panel shows "Unknown Caller" and stays
  // hidden at first.
  const Case cases[] = {
      {{"Ann", "815", "https://img.test/a.png", true, true, true, false},
       {"Ann", "815", "https://img.test/a.png", true, nullptr}, true},
      {{"Unknown Caller", "815", "", true, false, true, false}, {"Unknown Caller", "815", "", false, nullptr}, true},
      {{"Ann", "815", "https://img.test/a.png", true, true, true, true}, {"Ann", "", "", false, nullptr}, true},
      {{"Unknown", "815", "https://img.test/a.png", true, true, true, true},
       {"Unknown Caller", "", "", false, nullptr}, false},
      {{"", "", "", true, false, true, true}, {"Unknown Caller", "", "", false, nullptr}, false},
  };
  for (const auto& c : cases) {
    // Every case replaces the panel of the one before, so an earlier reveal line has to go or it
    // would count for a hidden case.
    log.clear();
    showAndSettle(c.request);
    EXPECT_EQ(shown->state(), c.shown) << c.request.callerName;
    EXPECT_EQ(panel->isRevealed(), c.revealedAtOnce) << c.request.callerName;
    EXPECT_EQ(saw("window reveal capturable=false"), c.revealedAtOnce) << c.request.callerName;
  }
  // logged is not cleared between cases, so its front is still the line of the first request.
  EXPECT_EQ(logged.front(), "[IncomingCall] show() ENTER for 'Ann' (815) isAudio=true identityGuessed=false");
}

TEST_F(IncomingCallPanelTest, AnAudioCallIsRevealedAtOnceAndAnUnansweredRingIsDeclined) {
  // Set before the panel is shown, since the value must arrive in the reveal as capturable=true.
  calls.screenshotAccessAllowed = true;
  showAndSettle({"Ann", "815", "", true, false, true, false});
  EXPECT_EQ(log, (Lines{"window built 380x360 margin 16 audio", "window reveal capturable=true"}));
  // Stops 0.1 s before the deadline; the next step of 0.2 s ends 0.1 s after it.
  queue.advance(IncomingCallPanel::kNoAnswerTimeout - 0.1);
  EXPECT_TRUE(panel->hasWindow());
  queue.advance(0.2);
  // As Decline: the decline callback, then the window goes.
  EXPECT_FALSE(panel->hasWindow());
  EXPECT_EQ(count("declined"), 1);
  // Searches for "declined" only in the part of the log before "window close". Accepting has the
  // opposite order: there the window closes first.
  const auto closed = std::find(log.begin(), log.end(), "window close");
  EXPECT_TRUE(closed != log.end() && std::find(log.begin(), closed, "declined") != closed)
      << "the callback runs before the window closes";
}

TEST_F(IncomingCallPanelTest, AHiddenPanelWaitsForTheIdentityAtMostThreeSecondsAndTheRingTimerStartsAtTheReveal) {
  // Resolved in time: revealed at once.
  showAndSettle({"Unknown", "", "", true, false, true, true});
  // One second is inside the reveal time-out, so the panel must still be hidden here.
  queue.advance(1.0);
  EXPECT_FALSE(panel->isRevealed());
  panel->updateIdentity("Ann", "815", std::nullopt, std::nullopt);
  queue.runUntilIdle();
  EXPECT_FALSE(panel->isRevealed()) << "updateIdentity does not reveal";
  panel->identityResolved();
  queue.runUntilIdle();
  EXPECT_TRUE(panel->isRevealed());
  EXPECT_EQ(shown->state().callerName, "Ann");
  EXPECT_EQ(count("window reveal capturable=false"), 1);
  // Moves to 4 s after show(), past the 3 s at which the cancelled time-out would have fired.
  queue.advance(IncomingCallPanel::kRevealTimeout);
  EXPECT_EQ(count("window reveal capturable=false"), 1) << "the reveal time-out was cancelled";
  // With the step before, this is 0.1 s short of the no-answer time counted from the reveal.
  // Counted from show() it would already be 0.9 s over, so a timer started too early would have
  // closed the window.
  queue.advance(IncomingCallPanel::kNoAnswerTimeout - IncomingCallPanel::kRevealTimeout - 0.1);
  EXPECT_TRUE(panel->hasWindow()) << "the ring timer counts from the reveal";
  queue.advance(0.2);
  EXPECT_FALSE(panel->hasWindow());

  // Not resolved: revealed after 3 s with what is known.
  log.clear();
  showAndSettle({"Unknown", "", "", true, false, true, true});
  queue.advance(IncomingCallPanel::kRevealTimeout - 0.1);
  EXPECT_FALSE(saw("window reveal capturable=false"));
  queue.advance(0.2);
  EXPECT_TRUE(panel->isRevealed());
  EXPECT_EQ(shown->state().callerName, "Unknown Caller");
  // The reveal came at 3.0 s and the clock stands at 3.1 s, so this step ends 0.2 s before the
  // ring deadline. The next one lands on the deadline itself, which already counts as expired.
  queue.advance(IncomingCallPanel::kNoAnswerTimeout - 0.3);
  EXPECT_TRUE(panel->hasWindow());
  queue.advance(0.2);
  EXPECT_FALSE(panel->hasWindow());

  // Dismissed while hidden: never on screen, no callback.
  log.clear();
  showAndSettle({"Unknown", "", "", true, false, true, true});
  panel->dismiss();
  // Runs past the reveal time-out, which would bring the dismissed panel on screen if it were
  // still pending.
  queue.advance(IncomingCallPanel::kRevealTimeout + 1.0);
  EXPECT_FALSE(saw("window reveal capturable=false"));
  EXPECT_FALSE(panel->hasWindow());
  EXPECT_FALSE(saw("declined") || saw("accepted") || saw("missed"));
}

// Which path runs which callback, exactly once, and whether the window is
// gone first.
TEST_F(IncomingCallPanelTest, EachAnswerPathRunsItsCallbackOnce) {
  showAndSettle({"Ann", "815", "", true, false, true, false});
  // A copy, so the same click can be repeated after the window is gone.
  auto accept = actions.accept;
  accept();
  // The queue has not run since the click: closing and the callback happen inside accept(), while
  // the window object is destroyed only on a later turn, after the click handler has returned.
  EXPECT_EQ(log, (Lines{"window built 380x360 margin 16 audio", "window reveal capturable=false", "window close",
                        "accepted"}));
  queue.runUntilIdle();
  EXPECT_EQ(log.back(), "window destroyed");
  accept();
  queue.advance(60.0);
  EXPECT_EQ(count("accepted"), 1);
  EXPECT_FALSE(saw("declined") || saw("missed"));

  log.clear();
  showAndSettle({"Ann", "815", "", true, false, true, false});
  auto decline = actions.decline;
  // Taken from the same window as decline, to press both buttons in the turn before the window
  // closes. The first answer wins, and the later clicks must do nothing.
  auto lateAccept = actions.accept;
  decline();
  EXPECT_TRUE(panel->hasWindow()) << "the window goes on the next turn";
  decline();
  lateAccept();
  queue.runUntilIdle();
  EXPECT_FALSE(panel->hasWindow());
  queue.advance(60.0);
  EXPECT_EQ(count("declined"), 1);
  EXPECT_FALSE(saw("accepted") || saw("missed"));

  log.clear();
  showAndSettle({"Ann", "815", "", true, false, true, false});
  window->userCloses();
  // The second close comes before the queue has run and must not decline again.
  window->userCloses();
  queue.advance(60.0);
  EXPECT_EQ(count("declined"), 1);
  EXPECT_FALSE(panel->hasWindow());
  EXPECT_FALSE(saw("missed"));

  // A second show replaces the first without its callbacks.
  log.clear();
  showAndSettle({"Ann", "815", "", true, false, true, false});
  auto firstAccept = actions.accept;
  panel->show({"Bob", "4711", "", true, false, true, false}, {[this] { log.push_back("accepted Bob"); }, {}, {}});
  queue.runUntilIdle();
  // Ann's old button is pressed while Bob's panel is up. It must neither run her callback nor
  // answer his call.
  firstAccept();
  EXPECT_FALSE(saw("accepted"));
  EXPECT_EQ(shown->state().callerName, "Bob");
  actions.accept();
  EXPECT_EQ(count("accepted Bob"), 1);
  EXPECT_FALSE(saw("declined"));
}

// Whoever showed the panel learns, once, that it went, whichever way it went
// (the push path resets the page's record of a panel on screen there).
TEST_F(IncomingCallPanelTest, EveryWayThePanelGoesRunsItsClosedCallbackOnce) {
  const Lines ringing{"window built 380x360 margin 16 audio", "window reveal capturable=false"};
  struct Way {
    const char* name;
    std::function<void()> go;
  };
  // The entries look up actions and window when they run, not when the table is built; at that
  // point no window exists yet.
  const std::vector<Way> ways = {
      {"accept", [this] { actions.accept(); }},
      {"decline", [this] { actions.decline(); }},
      {"close button", [this] { window->userCloses(); }},
      {"no answer", [this] { queue.advance(IncomingCallPanel::kNoAnswerTimeout); }},
      {"dismissed", [this] { panel->dismiss(); }},
      {"replaced", [this] { panel->show({"Bob", "4711", "", true, false, true, false}, {}); }},
  };
  for (const auto& way : ways) {
    log.clear();
    auto callbacks = recording();
    callbacks.onClosed = [this] { log.push_back("closed"); };
    panel->show({"Ann", "815", "", true, false, true, false}, std::move(callbacks));
    queue.runUntilIdle();
    // An exact comparison, so it also shows that the way before left nothing behind that would log
    // into this round.
    ASSERT_EQ(log, ringing) << way.name;
    way.go();
    // Runs the posted work and passes the ring deadline, so a leftover timer would show as a
    // second "closed". In the "replaced" round it also ends Bob's panel, which has no callbacks
    // and adds no line.
    queue.advance(IncomingCallPanel::kNoAnswerTimeout + 1.0);
    EXPECT_EQ(count("closed"), 1) << way.name;
    panel->dismiss();
    queue.runUntilIdle();
  }
  // A panel dismissed before it was ever revealed went too.
  log.clear();
  auto callbacks = recording();
  callbacks.onClosed = [this] { log.push_back("closed"); };
  panel->show({"Unknown", "", "", true, false, true, true}, std::move(callbacks));
  // Comes before the queue has run at all since show(), the earliest moment a panel can be
  // dismissed.
  panel->dismiss();
  queue.runUntilIdle();
  EXPECT_EQ(count("closed"), 1);
}

TEST_F(IncomingCallPanelTest, RingingCallsAnswerThroughTheCallManager) {
  panel->showForRingingCall({"Ann", "815", "", true, false, true, false});
  queue.runUntilIdle();
  actions.accept();
  // Shown straight after accept(), without running the queue, so the new call must cope with the
  // old window's cleanup still waiting.
  panel->showForRingingCall({"Ann", "815", "", true, false, true, false});
  queue.runUntilIdle();
  actions.decline();
  queue.runUntilIdle();
  panel->showForRingingCall({"Ann", "815", "", true, false, true, false});
  queue.advance(IncomingCallPanel::kNoAnswerTimeout + 1.0);
  // One entry per round: accepted, declined, and unanswered, which rejects the call just as
  // Decline does.
  EXPECT_EQ(calls.calls, (Lines{"acceptCall", "rejectCall", "rejectCall"}));
  EXPECT_FALSE(panel->hasWindow());
}

TEST_F(IncomingCallPanelTest, UpdateIdentityKeepsAbsentValuesAndNeedsAWindow) {
  // No window exists yet, so this update must be dropped and not turn up in the next panel.
  panel->updateIdentity("Nobody", "1", std::string("x"), true);
  showAndSettle({"Ann", "815", "https://img.test/a.png", true, true, true, false});
  panel->updateIdentity("Ann Lee", "8150", std::nullopt, std::nullopt);
  EXPECT_EQ(shown->state(), (IncomingCallIdentity{"Ann Lee", "8150", "https://img.test/a.png", true, nullptr}));
  // An empty picture URL and false are real values and replace the old ones; only nullopt keeps
  // what was there.
  panel->updateIdentity("Ann Lee", "8150", std::string(""), false);
  EXPECT_EQ(shown->state(), (IncomingCallIdentity{"Ann Lee", "8150", "", false, nullptr}));
}

TEST_F(IncomingCallPanelTest, TheCameraPreviewStopsWithItsPanelAndALateOneStopsAtOnce) {
  showAndSettle({"Ann", "815", "", false, false, true, false});
  // The camera starts before the reveal, and the panel does not wait for its session to come on
  // screen.
  EXPECT_EQ(log, (Lines{"window built 380x410 margin 16 video", "camera start", "window reveal capturable=false"}));
  camera.run(0, 1);
  queue.runUntilIdle();
  ASSERT_TRUE(shown->state().preview);
  actions.accept();
  // The session is stopped inside accept(), before the accept callback, which is the last line in
  // the log.
  EXPECT_EQ(count("camera stop 1"), 1);
  EXPECT_EQ(log.back(), "accepted");

  // The panel goes before its camera has started: the session is stopped
  // when it arrives, and the next panel never shows it.
  log.clear();
  showAndSettle({"Ann", "815", "", false, false, true, false});
  panel->dismiss();
  queue.runUntilIdle();
  showAndSettle({"Bob", "4711", "", false, false, true, false});
  // Index 1 is the start made for the dismissed panel; Bob's is index 2. The late session arrives
  // while Bob's panel is up, so it must be matched to the panel that asked for it and not to the
  // one on screen.
  camera.run(1, 2);
  queue.runUntilIdle();
  EXPECT_EQ(count("camera stop 2"), 1);
  EXPECT_FALSE(shown->state().preview);
  camera.run(2, 3);
  queue.runUntilIdle();
  EXPECT_EQ(camera.idOf(shown->state().preview), 3);
  window->userCloses();
  // Checked before the queue runs: closing the window stops the camera at once, even though other
  // cleanup may wait for the next turn.
  EXPECT_EQ(count("camera stop 3"), 1);
  queue.runUntilIdle();
}

TEST_F(IncomingCallPanelTest, OperationsAfterThePanelIsGoneDoNothing) {
  showAndSettle({"Ann", "815", "", true, false, true, false});
  auto accept = actions.accept;
  panel->dismiss();
  // Drops the fixture's reference while work from dismiss() may still be queued. The tasks run by
  // advance() and the copied click afterwards must both cope with the panel being gone.
  panel.reset();
  queue.advance(60.0);
  accept();
  EXPECT_FALSE(saw("accepted") || saw("declined") || saw("missed"));
}

}  // namespace
}  // namespace orvik
