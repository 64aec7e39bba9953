// The audio call window's controller on the call windows' test bench: a
// recording call manager and window surface, an authorisation whose answers
// the test gives, virtual time.
#include "calls/windows/native_audio_call_window.h"

#include <gtest/gtest.h>

#include "calls/windows/test_support/call_window_bench.h"

namespace orvik {
namespace {

using Status = platform::CaptureAuthorizationStatus;
using testing::Lines;

// Runs the controller without a real screen: the factory given to it returns the bench's recording
// surface and keeps the actions, so tests press buttons by calling them. The actions stay empty
// until an open builds a window.
class NativeAudioCallWindowTest : public ::testing::Test, protected testing::CallWindowBench {
 protected:
  NativeAudioCallWindowTest() {
    window = NativeAudioCallWindow::create(
        {collaborators(), [this](const CallWindowSetup& setup, AudioCallViewModel&, AudioCallActions a,
                                 CallWindowDelegate& delegate) -> std::unique_ptr<CallWindowSurface> {
           // A later build replaces these, so after a reopen the tests press the newest window's
           // buttons.
           actions = std::move(a);
           return build(setup, delegate);
         }});
    managerPlacesCalls();
  }

  // The last four values are isSubscribed, isDarkMode, connecting and outgoing; here true, true at
  // positions five and seven make a dark outgoing call.
  AudioCallWindowRequest outgoing() { return {"Bob", "4711", "", false, true, false, true}; }
  AudioCallWindowRequest incoming() { return {"Ann", "815", "https://img.test/a.png", true, false, false, false}; }
  AudioCallWindowRequest accepted() { return {"Ann", "815", "", false, true, true, false}; }
  const AudioCallViewState& state() { return window->model().state(); }

  AudioCallActions actions;
  std::shared_ptr<NativeAudioCallWindow> window;
};

// One controller serves the three cases in turn, so what a case leaves in the model is there when
// the next one opens.
TEST_F(NativeAudioCallWindowTest, OpenWritesTheModelForEachKindOfCall) {
  struct Case {
    const char* what;
    AudioCallWindowRequest request;
    bool incoming;
    const char* status;
    const char* title;
  };
  // Just "connecting" is translated. The accepted case must therefore show "Conectando...", while
  // the outgoing one falls back to the default "Calling...".
  strings.setCallStrings(R"(setCallStrings:{"connecting":"Conectando..."})");
  const Case cases[] = {
      {"outgoing", {"Bob", "4711", "", false, true, false, true}, false, "Calling...", "Orvik – Audio Call"},
      {"incoming", {"Ann", "815", "", true, false, false, false}, true, "Incoming call",
       "Orvik – Incoming Audio Call"},
      {"accepted", {"Ann", "815", "", true, true, true, false}, false, "Conectando...", "Orvik – Audio Call"},
  };
  for (const auto& c : cases) {
    log.clear();
    // The flags start as true so that the check for false below proves that open resets them; on a
    // fresh model it would pass without any reset.
    window->model().update([](AudioCallViewState& s) {
      s.isConnected = s.isMuted = s.isSpeakerOff = s.remoteMuted = s.canRequestVideoUpgrade = true;
    });
    window->open(c.request);
    EXPECT_EQ(state().calleeName, c.request.calleeName) << c.what;
    EXPECT_EQ(state().calleeOrvikID, c.request.calleeOrvikID) << c.what;
    EXPECT_EQ(state().isSubscribed, c.request.isSubscribed) << c.what;
    EXPECT_EQ(state().isDarkMode, c.request.isDarkMode) << c.what;
    EXPECT_EQ(state().isIncoming, c.incoming) << c.what;
    EXPECT_EQ(state().timerText, c.status) << c.what;
    EXPECT_FALSE(state().isConnected || state().isMuted || state().isSpeakerOff || state().remoteMuted ||
                 state().canRequestVideoUpgrade)
        << c.what;
    ASSERT_FALSE(log.empty()) << c.what;
    // The title follows isIncoming in the model, so this line also shows that the model was
    // written before the window was built.
    EXPECT_EQ(log.front(), std::string("window built \"") + c.title + "\" dark=" +
                               (c.request.isDarkMode ? "true" : "false") + " capturable=false")
        << c.what;
    window->close();
    // close merely posts its work. Without this run the old window would still be up, and the next
    // case would bring it forward instead of building one.
    queue.runUntilIdle();
    EXPECT_FALSE(window->hasWindow()) << c.what;
  }
}

// Crosses the kind of call with the microphone's status. A refused outgoing call must leave no
// window, no placed call, one alert and one log line; calls that came in open even when the
// microphone is denied.
TEST_F(NativeAudioCallWindowTest, TheMicrophoneGatesOnlyOutgoingCalls) {
  struct Case {
    const char* what;
    AudioCallWindowRequest request;
    Status microphone;
    // Empty where the status already decides and the test has no answer to give.
    std::optional<bool> answer;  // the system's answer to a request
    bool window;
    Lines calls;
    Lines alerts;
    bool deniedLine;
  };
  const AudioCallWindowRequest out{"Bob", "4711", "", true, true, false, true};
  const AudioCallWindowRequest in{"Ann", "815", "", false, true, false, false};
  const AudioCallWindowRequest accepted{"Ann", "815", "", false, true, true, false};
  const Lines bob = {"makeCall Bob 4711 audio"};
  const Lines alert = {"Microphone Access Needed"};
  const Case cases[] = {
      {"outgoing, authorised", out, Status::authorized, std::nullopt, true, bob, {}, false},
      {"outgoing, asked, granted", out, Status::notDetermined, true, true, bob, {}, false},
      {"outgoing, asked, refused", out, Status::notDetermined, false, false, {}, alert, true},
      {"outgoing, denied", out, Status::denied, std::nullopt, false, {}, alert, true},
      {"outgoing, restricted", out, Status::restricted, std::nullopt, false, {}, alert, true},
      {"incoming, denied: no gate", in, Status::denied, std::nullopt, true, {}, {}, false},
      {"accepted, denied: no gate", accepted, Status::denied, std::nullopt, true, {}, {}, false},
  };
  for (const auto& c : cases) {
    calls.calls.clear();
    // Puts the manager back to its default state, so that a call placed by the previous case does
    // not count as one in progress.
    calls.state = CallState();
    alerts.titles.clear();
    logged.clear();
    authorization.microphone = c.microphone;
    window->open(c.request);
    if (c.answer) {
      // An assertion, not an expectation: answer needs a waiting request, and the case cannot go
      // on without one.
      ASSERT_EQ(authorization.pending.size(), 1u) << c.what;
      EXPECT_FALSE(window->hasWindow()) << c.what << ": built before the answer";
      EXPECT_TRUE(calls.calls.empty()) << c.what << ": placed before the answer";
      authorization.answer(*c.answer);
    }
    queue.runUntilIdle();
    EXPECT_EQ(window->hasWindow(), c.window) << c.what;
    EXPECT_EQ(calls.calls, c.calls) << c.what;
    EXPECT_EQ(alerts.titles, c.alerts) << c.what;
    // Searches the log for the line, since opening and closing write other lines as well.
    const bool deniedLine = std::find(logged.begin(), logged.end(),
                                      "[AudioCallWindow] mic permission denied — outgoing call not started") !=
                            logged.end();
    EXPECT_EQ(deniedLine, c.deniedLine) << c.what;
    window->close();
    queue.runUntilIdle();
  }
}

// The callee is checked straight after open with no run of the queue: with access already granted,
// the call is placed before open returns.
TEST_F(NativeAudioCallWindowTest, ThePlacedCallCarriesTheCallee) {
  AudioCallWindowRequest request{"Bob", "4711", "https://img.test/b.png", true, true, false, true};
  window->open(request);
  EXPECT_EQ(calls.lastCallee.OrvikID, "4711");
  // The request has a single identifier, and it fills both OrvikID and userNumber.
  EXPECT_EQ(calls.lastCallee.userNumber, "4711");
  EXPECT_EQ(calls.lastCallee.name, "Bob");
  EXPECT_EQ(calls.lastCallee.avatarURL, "https://img.test/b.png");
  EXPECT_TRUE(calls.lastCallee.isSubscribed);
  window->close();
  queue.runUntilIdle();
  calls.state = CallState();
  // An empty image address must reach the manager as no avatar at all, not as an empty string.
  request.imageUrl.clear();
  window->open(request);
  EXPECT_FALSE(calls.lastCallee.avatarURL);
}

// With a window up, open still rewrites the model but neither builds nor dials again.
TEST_F(NativeAudioCallWindowTest, ASecondOpenOnlyRefreshesAndBringsTheWindowForward) {
  window->open(outgoing());
  log.clear();
  window->open(outgoing());
  EXPECT_EQ(calls.calls, Lines{"makeCall Bob 4711 audio"});
  // No "window built" line may appear here; the second open gives just the raise and the hiding of
  // the floating panel.
  EXPECT_EQ(log, (Lines{"window front", "panel hide"}));
  // Even a request of another kind reuses the window: the name changes to Ann and the count of
  // calls stays at 1.
  window->open(incoming());
  EXPECT_EQ(state().calleeName, "Ann");
  EXPECT_EQ(calls.calls.size(), 1u);
}

// The first open waits for the microphone's answer without a window. The accepted call then brings
// one up, and the late answer must not dial Bob over it.
TEST_F(NativeAudioCallWindowTest, AMicrophoneAnswerAfterAWindowCameUpPlacesNoSecondCall) {
  authorization.microphone = Status::notDetermined;
  window->open(outgoing());
  // Changes the status alone; the request made by the first open is still waiting until answer is
  // called below.
  authorization.microphone = Status::authorized;
  // The call manager opens the window for an accepted call meanwhile.
  window->open(accepted());
  authorization.answer(true);
  queue.runUntilIdle();
  EXPECT_TRUE(calls.calls.empty());
  EXPECT_TRUE(window->hasWindow());
}

// Presses the buttons in a fixed order and compares the manager's record as a whole, so a missing,
// extra or reordered call fails the test.
TEST_F(NativeAudioCallWindowTest, ButtonsCallTheManager) {
  window->open(outgoing());
  calls.calls.clear();
  // Set after the open, because a request for video goes through just while the call is connected.
  calls.state = CallState::Kind::connected;
  actions.onAccept();
  actions.onReject();
  actions.onMuteToggle();
  // Mute writes the model as well as calling the manager, so the second press finds true and asks
  // for false.
  EXPECT_TRUE(state().isMuted);
  actions.onMuteToggle();
  EXPECT_FALSE(state().isMuted);
  actions.onSpeakerToggle();
  // The test changes the speaker flag itself between the presses. With isSpeakerOff false the
  // press asks for "setSpeakerEnabled false"; with true it asks for "setSpeakerEnabled true".
  window->model().update([](AudioCallViewState& s) { s.isSpeakerOff = true; });
  actions.onSpeakerToggle();
  actions.onAcceptVideoUpgrade();
  actions.onDeclineVideoUpgrade();
  // Does nothing by design of the action, so the expected record has no line for it.
  actions.onCancelVideoUpgrade();
  actions.onRequestVideoUpgrade();
  actions.extendCall();
  EXPECT_EQ(calls.calls, (Lines{"acceptCall", "rejectCall", "setMuted true", "setMuted false",
                                "setSpeakerEnabled false", "setSpeakerEnabled true", "acceptVideoUpgrade",
                                "declineVideoUpgrade", "requestVideoUpgrade", "extendCall true"}));
  calls.calls.clear();
  calls.state = CallState::Kind::calling;
  actions.onRequestVideoUpgrade();  // only a connected call switches to video
  EXPECT_TRUE(calls.calls.empty());
}

TEST_F(NativeAudioCallWindowTest, ClosingTheLimitBannerClearsBothFields) {
  window->open(outgoing());
  window->model().update([](AudioCallViewState& s) {
    s.limitWarning = "5 minutes left";
    s.callLimitCanExtend = true;
  });
  // The text and the extend flag go together; a flag left behind would outlast the banner it
  // belongs to.
  actions.onCloseLimitBanner();
  EXPECT_FALSE(state().limitWarning);
  EXPECT_FALSE(state().callLimitCanExtend);
}

// The end button tells the manager in each of the eight states. In the four states of a live call
// the window waits for the manager to close it; in the other four it closes by itself.
TEST_F(NativeAudioCallWindowTest, EndClosesTheWindowItselfOnlyWhenNoCallWasInProgress) {
  struct Case {
    CallState state;
    bool closes;
  };
  const Case cases[] = {
      {CallState::Kind::ringing, false},   {CallState::Kind::calling, false}, {CallState::Kind::connecting, false},
      {CallState::Kind::connected, false}, {CallState::Kind::ended, true},    {CallState::failed("ice"), true},
      {CallState::Kind::idle, true},       {CallState::Kind::busy, true},
  };
  for (const auto& c : cases) {
    calls.state = CallState::Kind::idle;
    window->open(incoming());
    // The state is changed after opening, so that each case differs just in what the end button
    // finds.
    calls.state = c.state;
    calls.calls.clear();
    actions.onEndCall();
    queue.runUntilIdle();
    EXPECT_EQ(calls.calls, Lines{"endCall"});
    EXPECT_EQ(window->hasWindow(), !c.closes) << static_cast<int>(c.state.kind());
    // Clears away the window that the live states leave open, so the next case builds its own.
    window->close();
    queue.runUntilIdle();
  }
}

TEST_F(NativeAudioCallWindowTest, TheCloseButtonEndsACallAndTheManagerClosesTheWindow) {
  window->open(outgoing());
  calls.state = CallState::Kind::connected;
  calls.calls.clear();
  // Plays the manager's part: the call becomes ended at once, and the window is closed two seconds
  // of virtual time later.
  calls.onEndCall = [this] {
    calls.state = CallState::Kind::ended;
    // The manager closes the call windows a moment after the end.
    platform::mainQueue().postAfter(2.0, [this] { window->close(); });
  };
  // False means the surface must stay open for now: the press has ended the call, and the window
  // goes with the manager's close.
  EXPECT_FALSE(surface->userCloses());
  EXPECT_EQ(calls.calls, Lines{"endCall"});
  EXPECT_TRUE(window->hasWindow());
  // Reaches the posted close without real waiting, as the main queue here runs on the bench's
  // virtual time.
  queue.advance(2.0);
  EXPECT_FALSE(window->hasWindow());
  EXPECT_EQ(calls.calls, Lines{"endCall"});  // not ended a second time
  // The ending mark must be cleared with the window, or it would carry over into the next call.
  EXPECT_FALSE(window->isEnding());
}

// With the call idle, ended or failed there is nothing to hang up, so the press closes the window
// at once and the manager hears nothing.
TEST_F(NativeAudioCallWindowTest, WithoutACallTheCloseButtonClosesTheWindowDirectly) {
  for (CallState state : {CallState(CallState::Kind::idle), CallState(CallState::Kind::ended),
                          CallState::failed("no answer")}) {
    calls.state = CallState::Kind::ringing;
    window->open(incoming());
    calls.state = state;
    calls.calls.clear();
    // True lets the surface close. The window is gone on the next line without a run of the queue,
    // unlike after close().
    EXPECT_TRUE(surface->userCloses());
    EXPECT_FALSE(window->hasWindow());
    EXPECT_TRUE(calls.calls.empty());
  }
}

TEST_F(NativeAudioCallWindowTest, CloseAndCloseForUpgradeRunOnTheMainQueueWithoutEndingTheCall) {
  window->open(outgoing());
  calls.state = CallState::Kind::connected;
  calls.calls.clear();
  logged.clear();
  window->close();
  // The line is written at the call, before the posted work runs, and so still reports a window.
  EXPECT_EQ(logged, Lines{"[AudioCallWindow] close() called — hasWindow=true"});
  EXPECT_TRUE(window->hasWindow());  // posted
  queue.runUntilIdle();
  EXPECT_FALSE(window->hasWindow());
  EXPECT_TRUE(calls.calls.empty());

  calls.state = CallState();
  window->open(outgoing());
  logged.clear();
  log.clear();
  window->closeForUpgrade();
  queue.runUntilIdle();
  EXPECT_FALSE(window->hasWindow());
  // Both ways close the window alike; the log line is what sets them apart.
  EXPECT_TRUE(logged.empty());
  EXPECT_EQ(log, (Lines{"window close", "panel hide", "window destroyed"}));

  // Closing with no window is allowed and still logged, now with hasWindow=false.
  window->close();
  EXPECT_EQ(logged, Lines{"[AudioCallWindow] close() called — hasWindow=false"});
  queue.runUntilIdle();
}

// Placement calls made before a window exists are dropped, not saved up: the log holds nothing
// from them after the later open.
TEST_F(NativeAudioCallWindowTest, PlacementOperationsActOnAWindowOnly) {
  window->orderFront();
  window->raiseAboveAppWindows();
  window->setElevated(true);
  queue.runUntilIdle();
  EXPECT_TRUE(log.empty());
  window->open(incoming());
  log.clear();
  window->orderFront();
  window->raiseAboveAppWindows();
  window->setElevated(true);
  window->setElevated(false);
  EXPECT_TRUE(log.empty());  // posted
  queue.runUntilIdle();
  EXPECT_EQ(log, (Lines{"window front", "window raise", "window elevated true", "window elevated false"}));
}

// Suppressing the panel acts at once while the window operations are posted. Both "panel suppress"
// lines therefore come first in the log, although the second was asked for last.
TEST_F(NativeAudioCallWindowTest, TheOutputPickerElevatesBringsForwardAndHoldsThePanelBack) {
  window->open(incoming());
  log.clear();
  actions.setFloatingPanelSuppressed(true);
  actions.setElevated(true);
  actions.orderFront();
  actions.setElevated(false);
  actions.setFloatingPanelSuppressed(false);
  queue.runUntilIdle();
  EXPECT_EQ(log, (Lines{"panel suppress on", "panel suppress off", "window elevated true", "window front",
                        "window elevated false"}));
}

// Theme changes arrive within setDarkMode itself, so no run of the queue is needed before the
// checks.
TEST_F(NativeAudioCallWindowTest, TheThemeReachesTheModelAndTheWindow) {
  window->open(incoming());
  log.clear();
  theme.setDarkMode(false);
  EXPECT_FALSE(state().isDarkMode);
  theme.setDarkMode(true);
  EXPECT_TRUE(state().isDarkMode);
  EXPECT_EQ(log, (Lines{"window dark false", "window dark true"}));
}

TEST_F(NativeAudioCallWindowTest, ScreenshotAccessIsReadWhenTheWindowIsBuilt) {
  calls.screenshotAccessAllowed = true;
  window->open(incoming());
  // dark=false comes from the request made by incoming(), capturable=true from the manager's
  // setting above.
  EXPECT_EQ(log.front(), "window built \"Orvik – Incoming Audio Call\" dark=false capturable=true");
}

TEST_F(NativeAudioCallWindowTest, ResizesKeepEachSideAt560AtLeast) {
  // Each side is held by itself: 400 rises to 560 while 900 stays as it is.
  EXPECT_EQ(NativeAudioCallWindow::clampedSize(400, 900), std::make_pair(560, 900));
  EXPECT_EQ(NativeAudioCallWindow::clampedSize(700, 100), std::make_pair(700, 560));
  EXPECT_EQ(NativeAudioCallWindow::clampedSize(620, 570), std::make_pair(620, 570));
}

TEST_F(NativeAudioCallWindowTest, ActionsOfAGoneControllerDoNothing) {
  window->open(outgoing());
  calls.calls.clear();
  // Drops the fixture's pointer to the controller while its copy of the actions lives on, as a
  // screen's button could during teardown.
  window.reset();
  queue.runUntilIdle();
  actions.onAccept();
  actions.onMuteToggle();
  actions.onEndCall();
  EXPECT_TRUE(calls.calls.empty());
}

}  // namespace
}  // namespace orvik
