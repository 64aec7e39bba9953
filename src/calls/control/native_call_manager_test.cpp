// The call manager on virtual time against recording fakes of every port:
// placing, the end frames, the windows' and the clean-up's delays, the
// connecting watchdog, the generation guard and the state record's reset.
#include "calls/control/native_call_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "calls/control/shared/data_channel_messages.h"
#include "calls/control/test_support/connected_call_harness.h"

namespace orvik::testing {
namespace {

using Kind = CallState::Kind;
using Strings = std::vector<std::string>;

// Adds nothing to the harness but an unqualified bob(). The tests use the harness members
// directly; those that need a fresh manager for each row build a harness of their own, whose
// queue, port log and clock are separate from the fixture's.
class NativeCallManagerTest : public ::testing::Test, public ConnectedCallHarness {
 protected:
  using ManagerHarness::bob;
};

TEST_F(NativeCallManagerTest, PlacingACallStartsTheLocalSideAndConnectsWithTheCredentials) {
  signIn();
  pushToken = "push-A";
  manager->makeCall(bob(), CallType::audio);
  // State and generation are read before the queue has run, so makeCall itself has to set them.
  // The port log is compared as a whole only after runUntilIdle, which pins the order of its
  // entries and the absence of others.
  EXPECT_EQ(manager->callState(), CallState(Kind::calling));
  EXPECT_EQ(manager->callGeneration(), 1);
  queue.runUntilIdle();
  EXPECT_EQ(ports, (Strings{"inhibit Orvik Call In Progress", "tone connecting", "floating start Bob avatar= audio ringing=false",
                            "timer Calling..."}));
  ASSERT_TRUE(hub.last());
  // One contiguous piece of the URL is searched for, so the order of the parameters is pinned
  // along with their values.
  EXPECT_EQ(hub.last()->url.find("token=tok-0123456789abcdef&userNumber=4711&deviceUdid=deskA&pushToken=push-A"
                                 "&isFreeUser=false") != std::string::npos,
            true)
      << hub.last()->url;
  EXPECT_EQ(page->scripts,
            Strings{"window.__orvikNativeCallActiveChanged && window.__orvikNativeCallActiveChanged(true);"});
  const auto& session = manager->state().call.currentSession;
  ASSERT_TRUE(session);
  EXPECT_EQ(session->direction, CallDirection::outgoing);
  EXPECT_EQ(session->sessionId.size(), 36u);
  EXPECT_EQ(manager->state().call.remoteUserNumber, "4712");
  EXPECT_TRUE(logged("[CallFlow] OUTGOING 4712 · +0.00s (+0.00s) · ▶ START — audio call placed"));
}

TEST_F(NativeCallManagerTest, WithoutAPushTokenTheSocketGetsAnEmptyOne) {
  signIn();
  manager->makeCall(bob(), CallType::audio);
  ASSERT_TRUE(hub.last());
  // The key stays in the query with nothing behind it; leaving the parameter out altogether would
  // fail here.
  EXPECT_NE(hub.last()->url.find("pushToken=&isFreeUser=false"), std::string::npos) << hub.last()->url;
}

// A call's shape, reached the way calls reach it (state, direction, whether
// it connected once, the answering device, the devices that rang) → the
// frames on ending, in order.
struct EndRow {
  const char* name;
  // Brings a fresh harness to the shape named by the row, up to just before endCall.
  std::function<void(ConnectedCallHarness&)> arrange;
  // Each entry reads type, receiver, sender. A bare number such as 4712 addresses the user's
  // devices as a broadcast, while 4712_C addresses device C alone.
  Strings frames;
  // Whether ending also sends exactly one message over the data channel, the way to the peer that
  // does not use the call server. The rows expect it while connecting or connected and not while
  // ringing, busy or failed.
  bool dataChannelEnd;
  // The text expected right after the timeline's END mark.
  const char* reason;
};

TEST_F(NativeCallManagerTest, EndingSendsTheFramesTheCallsShapeCallsFor) {
  using H = ConnectedCallHarness;
  // The offer rang on Bob's devices B and C.
  const auto rangOnBAndC = [](H& h) {
    // The order of these steps matters. B rings first and so becomes the device the call knows,
    // which is why the rows that never connected expect extra frames for 4712_C but none for
    // 4712_B.
    h.offerToBob(CallType::audio);
    h.calleeRings("B");
    h.calleeRings("C");
  };
  // Two patterns come out. A call that never connected sends endCall and StopRinging to 4712, then
  // the same pair to the other ringing device. A call that connected once sends a single endCall,
  // to 4712_B if the device is known and to 4712 if not. The last row shows that having connected
  // decides this and not the state at the end: a failed call still sends only the one frame to
  // 4712_B.
  const std::vector<EndRow> rows = {
      {"ringing out, no device rang", [](H& h) { h.signIn(); h.placeCall(); },
       {"endCall 4712 4711_deskA", "StopRinging 4712 4711_deskA"}, false,
       "I cancelled before it was answered (state=calling)"},
      // The first device to ring is the one the call knows; the broadcast
      // reaches it, every other ringing device hears the end on its own.
      {"ringing out on two devices", rangOnBAndC,
       {"endCall 4712 4711_deskA", "StopRinging 4712 4711_deskA", "endCall 4712_C 4711_deskA",
        "StopRinging 4712_C 4711_deskA"},
       false, "I cancelled before it was answered (state=calling)"},
      {"answered by B, not yet connected",
       [&](H& h) {
         rangOnBAndC(h);
         h.bobAnswersTheOffer("B");
       },
       {"endCall 4712 4711_deskA", "StopRinging 4712 4711_deskA", "endCall 4712_C 4711_deskA",
        "StopRinging 4712_C 4711_deskA"},
       true, "I cancelled before it was answered (state=connecting)"},
      {"connected through B",
       [&](H& h) {
         rangOnBAndC(h);
         h.bobAnswersTheOffer("B");
         h.exchangeCandidatesUntilConnected();
       },
       {"endCall 4712_B 4711_deskA"}, true, "I hung up"},
      {"connected, device unknown", [](H& h) { h.connectCall(CallType::audio, ManagerHarness::bob(), ""); },
       {"endCall 4712 4711_deskA"}, true, "I hung up"},
      // A ringing report naming device C changes nothing for an incoming call.
      {"incoming still ringing",
       [](H& h) {
         h.signIn();
         h.ringIncoming();
         h.calleeRings("C");
       },
       {"endCall 4712 4711_deskA", "StopRinging 4712 4711_deskA"}, false,
       "I ended it before it connected (state=ringing)"},
      {"busy answer",
       [&](H& h) {
         rangOnBAndC(h);
         h.deliver({{"type", "userBusy"}, {"from", "4712_B"}, {"to", "4711_deskA"}});
         ASSERT_EQ(h.manager->callState(), CallState(Kind::busy));
       },
       {"endCall 4712 4711_deskA", "StopRinging 4712 4711_deskA", "endCall 4712_C 4711_deskA",
        "StopRinging 4712_C 4711_deskA"},
       false, "the other side is busy / declined"},  // the busy reply's reason stands
      // A failure is a state of a moment: set through the state machine's
      // entry point, as the failing step sets it.
      {"failed after connecting once",
       [](H& h) {
         h.connectCall(CallType::audio);
         h.manager->updateState(CallState::failed("ice"));
       },
       {"endCall 4712_B 4711_deskA"}, false, "I cancelled before it was answered (state=failed)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new harness for each row, so frames, log lines and peer commands of one shape cannot leak
    // into the next.
    ConnectedCallHarness h;
    row.arrange(h);
    // A failed ASSERT inside arrange returns only from that lambda. Without this check the row
    // would go on with a half-arranged call and report misleading differences.
    if (HasFatalFailure()) return;
    // A reference, so the count after endCall sees the commands added since. The count taken now
    // is subtracted because arranging the call may already have used the channel.
    const auto& commands = h.peer->commands;
    const auto channelSends = std::count(commands.begin(), commands.end(), "sendDataChannelMessage");
    const auto before = h.callFrames().size();
    h.manager->endCall();
    h.queue.runUntilIdle();
    const auto all = h.callFrames();
    // Only frames sent after the mark are compared, since placing and answering the call send
    // frames too.
    EXPECT_EQ(Strings(all.begin() + static_cast<long>(before), all.end()), row.frames);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "sendDataChannelMessage") - channelSends,
              row.dataChannelEnd ? 1 : 0);
    EXPECT_EQ(h.manager->callState(), CallState(Kind::ended));
    // Five seconds lie well past the clean-up 2.6 s after the end, so the timeline has been closed
    // whichever delayed step writes its END line.
    h.queue.advance(5.0);
    EXPECT_TRUE(h.logged(std::string("■ END — ") + row.reason)) << row.reason;
  }
}

TEST_F(NativeCallManagerTest, WithoutOwnAddressNothingIsSentButTheCallStillEnds) {
  signIn();
  placeCall();
  // Takes away the sender half of the address. With no value for "from" no frame can be built, yet
  // the local side must still reach ended, or the user would be stuck in a call that cannot be
  // hung up.
  manager->forgetOwnDeviceForTesting();
  const auto before = callFrames().size();
  manager->endCall();
  queue.runUntilIdle();
  EXPECT_EQ(callFrames().size(), before);
  EXPECT_TRUE(logged("[NativeCallMgr] endCall — NOT sending (remoteUserNumber/from missing)"));
  EXPECT_EQ(manager->callState(), CallState(Kind::ended));
}

TEST_F(NativeCallManagerTest, AnUnansweredCallClosesItsWindowsAfterAThirdOfASecondAndCleansUpAfterTwoPointSix) {
  signIn();
  placeCall();
  const auto mark = portsMark();
  manager->endCall();
  manager->endCall();  // a second end while ended does nothing
  queue.runUntilIdle();
  // The list is exact, so it also shows that the second endCall above added no entry.
  EXPECT_EQ(portsSince(mark), (Strings{"floating end", "stop tone", "end tone", "timer Call ended", "connected false",
                                       "stop capture"}));
  // The window close is bracketed: at 0.29 s the log still has its six entries, at 0.30 s "dismiss
  // panel" is the newest.
  queue.advance(0.29);
  EXPECT_EQ(portsSince(mark).size(), 6u);
  queue.advance(0.01);
  EXPECT_EQ(portsSince(mark).back(), "dismiss panel");
  const auto closed = portsMark();
  // 0.30 + 2.29 gives 2.59 s after the end, with the call still ended; the next 0.01 s reaches
  // 2.60 s, where the clean-up sets it to idle.
  queue.advance(2.29);
  EXPECT_EQ(manager->callState(), CallState(Kind::ended));
  queue.advance(0.01);
  EXPECT_EQ(manager->callState(), CallState(Kind::idle));
  // The clean-up repeats "floating end", "stop tone" and "stop capture", which the end had already
  // caused. These ports therefore get the same request twice for one call and must accept it.
  EXPECT_EQ(portsSince(closed), (Strings{"floating end", "uninhibit 1", "reset video model", "stop tone", "stop capture",
                                         "hide limit banner"}));
  EXPECT_FALSE(hub.last()->isLive());
  EXPECT_EQ(page->scripts.back(),
            "window.__orvikNativeCallActiveChanged && window.__orvikNativeCallActiveChanged(false);");
}

// The clean-up counts from the end, as for an unanswered call, not from the
// later window close.
TEST_F(NativeCallManagerTest, AConnectedVideoCallMarksItsWindowClosesItAfterTwoSecondsAndCleansUpAtTwoPointSix) {
  connectCall(CallType::video);
  const auto mark = portsMark();
  manager->endCall();
  // The steps add up to 1.99 s with the window still open, 2.00 s with it closed, 2.59 s with the
  // state still ended and 2.60 s with it idle. The later window close leaves the clean-up at the
  // same 2.60 s as for an unanswered call.
  queue.advance(1.99);
  auto since = portsSince(mark);
  EXPECT_NE(std::find(since.begin(), since.end(), "video ended"), since.end());
  EXPECT_EQ(std::find(since.begin(), since.end(), "close video"), since.end());
  queue.advance(0.01);
  since = portsSince(mark);
  EXPECT_NE(std::find(since.begin(), since.end(), "close video"), since.end());
  queue.advance(0.59);
  EXPECT_EQ(manager->callState(), CallState(Kind::ended));
  queue.advance(0.01);
  EXPECT_EQ(manager->callState(), CallState(Kind::idle));
}

TEST_F(NativeCallManagerTest, ARedialBeforeTheOldCallsDelayedStepsKeepsItsConnectionWindowsAndSocket) {
  signIn();
  placeCall();
  manager->endCall();
  // At 0.1 s neither the window close (0.3 s) nor the clean-up (2.6 s) of the first call has run,
  // so both are still pending when the second call starts. The first call holds generation 1;
  // flushing it early starts generation 2 and the new attempt generation 3.
  queue.advance(0.1);
  // The user calls again while the ended call's windows are still up.
  manager->makeCall(bob(), CallType::audio);
  // The new attempt and the clean-up of the ended call each start one.
  EXPECT_EQ(manager->callGeneration(), 3);
  EXPECT_TRUE(logged("[NativeCallMgr] makeCall — flushing lingering ended before new call"));
  acceptSocket();
  sendIceServers();
  ASSERT_TRUE(peer->isBuilt());
  EXPECT_TRUE(manager->state().call.peerConnIsReady);
  // Marked once the new connection is built, so the entries checked below can come only from steps
  // that fire later.
  const auto mark = portsMark();
  // Ten seconds outlast both delayed steps of the old call but stay short of the 35 s after which
  // an unanswered call becomes missed, so the new call must still be calling.
  queue.advance(10.0);
  // Neither the old window close nor the old clean-up touched the new call.
  EXPECT_EQ(manager->callState(), CallState(Kind::calling));
  EXPECT_TRUE(peer->isBuilt());
  EXPECT_TRUE(hub.last()->isLive());
  for (const auto& line : portsSince(mark)) {
    // rfind with position 0 tests for a prefix, so this catches "close audio" as well as "close
    // video".
    EXPECT_NE(line.rfind("close", 0), 0u) << line;
    EXPECT_NE(line, "stop capture");
  }
  // The ended call gave up its display inhibition when it was flushed; the one in force now
  // belongs to the new call and a late clean-up would have released it.
  EXPECT_TRUE(manager->state().call.powerAssertionActive);
}

TEST_F(NativeCallManagerTest, TheMediaTeardownOfAnEndedCallSkipsACallPlacedInTheSameTurn) {
  signIn();
  placeCall();
  sendIceServers();
  // The first call needs a real connection, otherwise its teardown would have nothing to close and
  // the test would prove nothing.
  ASSERT_TRUE(peer->isBuilt());
  // The queue does not run between this line and the next, so work that endCall has handed to it
  // is still waiting when the new call is placed.
  manager->endCall();
  manager->makeCall(bob(), CallType::audio);  // the lingering clean-up closes the old connection
  acceptSocket();
  sendIceServers();
  ASSERT_TRUE(peer->isBuilt());
  // Lets everything the first call left behind fall due while the second connection is up.
  queue.advance(5.0);
  EXPECT_TRUE(peer->isBuilt()) << "the old call's teardown closed the new call's connection";
}

TEST_F(NativeCallManagerTest, TheConnectingWatchdogEndsACallStuckForExactlySixtySeconds) {
  signIn();
  placeCall();
  // The unanswered timeout falls due within 35 s, inside the 60 s waited for here, so it is taken
  // out of the way first.
  manager->timersForTesting().stopRingTimer();  // as the answer does
  manager->updateState(Kind::connecting);
  queue.advance(30.0);
  manager->updateState(Kind::connecting);  // no second watchdog, no tone change
  // If the repeated state at 30 s had armed the watchdog afresh, it would be due at 90 s. Instead
  // the call is still connecting at 30 + 29.99 = 59.99 s and ended at 60.00 s, counted from the
  // first change.
  queue.advance(29.99);
  EXPECT_EQ(manager->callState(), CallState(Kind::connecting));
  queue.advance(0.01);
  EXPECT_EQ(manager->callState(), CallState(Kind::ended));
  // The flags in the line are all false because the test only set the state: no answer was sent or
  // received and no connection attempt was under way.
  EXPECT_TRUE(logged("[NativeCallMgr] ❌ CONNECTING HARD LIMIT: still connecting 60s after it started — ending "
                     "(answerSent=false answerReceived=false iceConnected=false attemptTimer=false)"));
  queue.advance(5.0);
  EXPECT_TRUE(logged("■ END — stuck on Connecting for 60s — safety limit | never connected"));
}

TEST_F(NativeCallManagerTest, TheWatchdogOfAnEarlierCallAndOfAConnectedCallDoNothing) {
  signIn();
  placeCall();
  // Arms the first call's watchdog for 60 s. That call ends at 10 s and the next starts connecting
  // at 11 s, so at 70 s the first deadline is past while the second, at 71 s, is not. A watchdog
  // that looked only at the state would find connecting and end the wrong call.
  manager->updateState(Kind::connecting);
  queue.advance(10.0);
  manager->endCall();
  queue.advance(1.0);
  placeCall();
  manager->timersForTesting().stopRingTimer();
  manager->updateState(Kind::connecting);  // the new call's own watchdog: due at 71 s
  queue.advance(59.0);                     // 70 s: the first call's watchdog has passed
  EXPECT_EQ(manager->callState(), CallState(Kind::connecting));

  // A call that connected once and is connecting again.
  ConnectedCallHarness connected;
  connected.connectCall(CallType::audio);
  connected.manager->updateState(Kind::connecting);
  // 61 s is beyond the limit, but the state stays connecting: the 60 s apply only to a call that
  // has never connected.
  connected.queue.advance(61.0);
  EXPECT_EQ(connected.manager->callState(), CallState(Kind::connecting));
}

TEST_F(NativeCallManagerTest, UpdateStatePublishesEachStatesTextAndStepsTheTimelineOnlyOnChange) {
  struct Row {
    CallState state;
    Strings published;
  };
  // The rows run one after another on the same manager, so each starts from the state the row
  // before left, the first from calling. Ringing and calling publish only their text; the others
  // also tell the windows whether the call is connected.
  const std::vector<Row> rows = {
      {Kind::idle, {"timer ", "connected false"}},
      {Kind::ringing, {"timer Incoming call"}},
      {Kind::calling, {"timer Calling..."}},
      {Kind::connected, {"timer 00:00", "connected true"}},
      {Kind::ended, {"timer Call ended", "connected false"}},
      {Kind::rejected, {"timer Call rejected", "connected false"}},
      {Kind::missed, {"timer Missed call", "connected false"}},
      {Kind::busy, {"timer User busy right now", "connected false"}},
      {CallState::failed("Auth failed"), {"timer Failed: Auth failed", "connected false"}},
  };
  signIn();
  placeCall();
  for (const auto& row : rows) {
    const auto mark = portsMark();
    // Counts the timeline's state lines before the step, so that the number after it shows whether
    // this one update added a line.
    const auto steps = std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.find("· state ") != l.npos; });
    // Worked out before updateState, which overwrites the state it compares with.
    const bool change = !(manager->callState() == row.state);
    manager->updateState(row.state);
    queue.runUntilIdle();
    EXPECT_EQ(portsSince(mark), row.published);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.find("· state ") != l.npos; }),
              steps + (change ? 1 : 0));
  }
  // A page text replaces the default.
  strings.setCallStrings(R"(setCallStrings:{"connecting":"Conectando..."})");
  const auto mark = portsMark();
  manager->updateState(Kind::connecting);
  queue.runUntilIdle();
  const auto published = portsSince(mark);
  // Searched for rather than compared as a whole list, because going to connecting also produces a
  // tone entry.
  EXPECT_NE(std::find(published.begin(), published.end(), "timer Conectando..."), published.end());
}

TEST_F(NativeCallManagerTest, ConnectingPlaysTheConnectingToneOnlyForAnIncomingCallThatNeverConnected) {
  struct Row {
    const char* name;
    std::function<void(ConnectedCallHarness&)> arrange;
    const char* tone;
  };
  const auto ringing = [](ConnectedCallHarness& h) {
    h.signIn();
    h.ringIncoming();
  };
  const auto answered = [](ConnectedCallHarness& h) { h.answerCall(CallType::audio); };
  const auto placed = [](ConnectedCallHarness& h) {
    h.signIn();
    h.placeCall();
  };
  // The three rows differ in direction and in whether the call has connected before. Only the
  // incoming call on its first way to connected gets the tone; both others have any running tone
  // stopped instead.
  for (const auto& row : std::vector<Row>{{"incoming", ringing, "tone connecting"},
                                          {"incoming reconnecting", answered, "stop tone"},
                                          {"outgoing", placed, "stop tone"}}) {
    SCOPED_TRACE(row.name);
    ConnectedCallHarness h;
    row.arrange(h);
    if (HasFatalFailure()) return;
    // Drains what arranging the call has queued, so that none of it lands behind the mark.
    h.queue.runUntilIdle();
    const auto mark = h.portsMark();
    h.manager->updateState(Kind::connecting);
    // Read without running the queue: the tone goes out inside updateState, while the timer text
    // published by the same change comes later and is therefore not in the list.
    EXPECT_EQ(h.portsSince(mark), Strings{row.tone});
  }
}

struct GuardRow {
  const char* name;
  std::function<void(ManagerHarness&)> setUp;
  CallUser callee;
  CallType type;
  // The generation after makeCall returns, which shows how far it got: a guard that stops before a
  // new attempt is counted leaves the number as it was.
  std::int64_t generation;
  // Whether makeCall got as far as opening its own timeline, seen by its closing the one already
  // running.
  bool newTimeline;
  // Title of the single alert expected; empty means that no alert may be shown at all.
  std::optional<std::string> alert;
  bool windowsClosed;
  Kind state;
  // Empty means that no line is checked, not that none is written.
  std::optional<std::string> logLine;
};

// The guards' order shows in the timeline and generation columns. Masking and a call in progress
// stop before the timeline opens; an empty callee stops after that but before a generation starts;
// missing credentials and a missing microphone stop after both. A missing camera does not stop the
// call, it only shows an alert if video was asked for.
TEST_F(NativeCallManagerTest, MakeCallGuardsRunInOrder) {
  const auto signedIn = [](ManagerHarness& h) { h.signIn(); };
  CallUser blank = bob();
  // Not an empty string but one of blanks and a tab, so a plain empty() test in makeCall would let
  // it through.
  blank.userNumber = " \t ";
  const std::vector<GuardRow> rows = {
      {"decoy", [](ManagerHarness& h) { h.signIn(); h.manager->setSecurityState(true, false); }, bob(), CallType::audio,
       0, false, std::nullopt, false, Kind::idle, "[NativeCallMgr] makeCall blocked — decoy/wipeout active"},
      {"wipe-out", [](ManagerHarness& h) { h.signIn(); h.manager->setSecurityState(false, true); }, bob(),
       CallType::audio, 0, false, std::nullopt, false, Kind::idle, std::nullopt},
      // The ringing call started the one generation.
      {"already ringing",
       [](ManagerHarness& h) {
         h.signIn();
         h.ringIncoming();
       },
       bob(), CallType::audio, 1, false, std::nullopt, false, Kind::ringing,
       "[NativeCallMgr] makeCall ignored — already in a call (ringing)"},
      {"blank callee", signedIn, blank, CallType::audio, 0, true, "Can't Place Call", true, Kind::idle,
       "[NativeCallMgr] makeCall ABORTED — callee OrvikID is empty (name=Bob); the caller sent no userNumber"},
      {"no credentials", [](ManagerHarness&) {}, bob(), CallType::audio, 1, true, "Can't Place Call", true, Kind::idle,
       "[NativeCallMgr] makeCall failed — no credentials"},
      {"no microphone", [](ManagerHarness& h) { h.signIn(); h.capture.microphone = false; }, bob(), CallType::audio, 1,
       true, "No Microphone Found", true, Kind::idle, "[NativeCallMgr] makeCall — no microphone attached, aborting"},
      {"video, no camera", [](ManagerHarness& h) { h.signIn(); h.capture.camera = false; }, bob(), CallType::video, 1,
       true, "No Camera Found", false, Kind::calling,
       "[NativeCallMgr] makeCall — no camera attached, continuing audio-only"},
      {"audio, no camera", [](ManagerHarness& h) { h.signIn(); h.capture.camera = false; }, bob(), CallType::audio, 1,
       true, std::nullopt, false, Kind::calling, std::nullopt},
      {"video with camera", signedIn, bob(), CallType::video, 1, true, std::nullopt, false, Kind::calling,
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ManagerHarness h;
    row.setUp(h);
    // Starts a timeline by hand. A makeCall that opens a new one has to close this one first and
    // says so in the log, which is the trace looked for below.
    h.manager->timeline().begin("EARLIER", "call", "still running");
    // Taken after the earlier timeline has begun, so only lines that follow are searched for the
    // closing remark.
    const auto linesBefore = h.lines.size();
    h.manager->makeCall(row.callee, row.type);
    h.queue.runUntilIdle();
    EXPECT_EQ(h.manager->callGeneration(), row.generation);
    EXPECT_EQ(h.logged("▶ START — "), true);  // the earlier one
    const bool closedByMakeCall =
        std::any_of(h.lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), h.lines.end(),
                    [](const std::string& l) { return l.find("(previous timeline closed by a new call)") != l.npos; });
    EXPECT_EQ(closedByMakeCall, row.newTimeline);
    if (row.alert) {
      ASSERT_EQ(h.alerts.shown.size(), 1u);
      EXPECT_EQ(h.alerts.shown[0].first, *row.alert);
    } else {
      EXPECT_TRUE(h.alerts.shown.empty());
    }
    const bool closed = std::find(h.ports.begin(), h.ports.end(), "close audio") != h.ports.end();
    EXPECT_EQ(closed, row.windowsClosed);
    // A row in which the windows close has to name an alert, since its title is dereferenced here.
    if (closed) {
      // The alert comes before the windows close.
      EXPECT_LT(std::find(h.ports.begin(), h.ports.end(), "alert " + *row.alert),
                std::find(h.ports.begin(), h.ports.end(), "close audio"));
    }
    EXPECT_EQ(h.manager->callState(), CallState(row.state));
    if (row.logLine) {
      EXPECT_TRUE(h.logged(*row.logLine)) << *row.logLine;
    }
  }
}

TEST_F(NativeCallManagerTest, AVideoCallShowsThePreviewOrFallsBackToCameraOff) {
  signIn();
  placeCall(CallType::video);
  EXPECT_NE(std::find(ports.begin(), ports.end(), "prewarm camera"), ports.end());
  EXPECT_NE(std::find(ports.begin(), ports.end(), "preview set"), ports.end());

  ManagerHarness without;
  without.signIn();
  without.capture.camera = false;
  without.placeCall(CallType::video);
  const auto& p = without.ports;
  EXPECT_NE(std::find(p.begin(), p.end(), "capture camera off"), p.end());
  EXPECT_NE(std::find(p.begin(), p.end(), "camera off in windows"), p.end());
  // Without a camera the session keeps its video type and localCameraOff stays false, although
  // capture and windows were told the camera is off. So that flag alone does not tell whether
  // video is being sent.
  EXPECT_EQ(without.manager->state().call.currentSession->type, CallType::video);
  EXPECT_FALSE(without.manager->state().call.localCameraOff);
}

TEST_F(NativeCallManagerTest, WithoutCredentialsThePageIsAskedAndALingeringCallIsStillFlushed) {
  signIn();
  placeCall();
  manager->endCall();
  queue.advance(0.1);
  // At this point the call has already ended and only its delayed steps are pending, so signing
  // out finds nothing to hang up.
  manager->clearCredentials();
  manager->makeCall(bob(), CallType::audio);
  // Generation 1 was the first call, 2 its early clean-up and 3 the new attempt, which then fails
  // for want of credentials. The flush therefore comes before the credentials are looked at, and
  // the state is idle afterwards rather than ended.
  EXPECT_EQ(manager->callGeneration(), 3);
  EXPECT_EQ(manager->callState(), CallState(Kind::idle));
  // The page is asked for credentials once, with the reason attached.
  EXPECT_EQ(fetches, Strings{"outgoing-call"});
}

TEST_F(NativeCallManagerTest, CleanupResetsEveryPerCallFieldKeepsTheRestAndIsSafeTwice) {
  // A video call that really ran: placed to Bob's devices, answered by B from
  // a phone, connected, with the server's record id, a second answer from C
  // turned away, the microphone muted and the camera off.
  manager->setSecurityState(false, false);
  offerToBob(CallType::video);
  calleeRings("B");
  bobAnswersTheOffer("B", std::string("mobile"));
  exchangeCandidatesUntilConnected();
  ASSERT_EQ(manager->callState(), CallState(Kind::connected));
  manager->signalingDidReceiveCallRecordId(77);
  deliver({{"type", "answer"}, {"from", "4712_C"}, {"to", "4711_deskA"}, {"sdp", {{"type", "answer"}, {"sdp", "v=0"}}}});
  manager->setMuted(true);
  manager->setCameraOff(true);
  // The server said the call finished while media still flowed; a minute
  // later the path drops and the reconnect window opens.
  manager->handleServerCallFinished();
  queue.advance(61.0);
  manager->peerConnectionDidChangeIceState(PeerConnectionState::disconnected);
  ASSERT_EQ(manager->callState(), CallState(Kind::connected));
  // state and call are references into the manager, so the same names show the reset values after
  // the clean-up.
  const auto& state = manager->state();
  const auto& call = state.call;
  // From here on each field is shown to hold something other than its default. A field that was
  // never filled would pass the reset check whether or not the clean-up touched it.
  ASSERT_TRUE(call.currentSession && call.currentSession->connectedAt);
  EXPECT_EQ(call.currentCallId, 77);
  EXPECT_EQ(call.remoteUserNumber, "4712");
  EXPECT_EQ(call.remoteDeviceUdid, "B");
  EXPECT_EQ(call.remoteDeviceSource, "mobile");
  EXPECT_TRUE(call.outgoingAddRecord);
  EXPECT_TRUE(call.powerAssertionActive);
  EXPECT_TRUE(call.localMuted && call.localCameraOff);
  EXPECT_TRUE(call.peerConnIsReady && call.deviceFetchDone && call.remoteAnswerReceived);
  EXPECT_EQ(call.ringingDeviceUdids, std::set<std::string>{"B"});
  EXPECT_EQ(call.ignoredAnswerUdids, std::set<std::string>{"C"});
  EXPECT_FALSE(call.localCandidatesThisGeneration.empty());
  EXPECT_GT(call.remoteCandidatesReceived, 0);
  EXPECT_TRUE(call.iceDisconnectTimer);
  EXPECT_TRUE(call.serverCallFinishedAt);
  EXPECT_EQ(call.callSocketConnects, 1);
  // The incoming side: an offer being answered and another stored, an early
  // Accept, the accept watchdog, a parked call and the ringing theme.
  auto& incoming = manager->incomingCall();
  const PendingRemoteOffer offer{"4712_B", {"offer", "v=0", "mobile"}, false, "B"};
  incoming.storeOffer(offer);
  incoming.markCaptureReadyForAnswer();
  // Taking the offer starts the answer and empties the pending slot; the same offer is stored
  // again afterwards so that both conditions hold at once.
  ASSERT_TRUE(incoming.takeOfferToApply(true, false));
  incoming.storeOffer(offer);
  incoming.markOfferApplied();
  incoming.acceptWhenConnectionReady();
  incoming.captureWaitsForConnection();
  ASSERT_TRUE(incoming.claimAcceptBroadcast());
  incoming.armAcceptWatchdog("accepted");
  incoming.parkAnnounced(DeferredIncoming{"4713", "Carl", true, "PUSH-7", "", false, false, false, false, false, {}});
  incoming.setPendingIsDarkMode(false);
  // ICE recovery: the peer can restart, a restart is in flight with its
  // attempt timer, and the peer's re-offer is being answered.
  auto& ice = manager->iceRecovery();
  // The capability is reported by 4712_B, the device this call runs with, and must come first for
  // the restart below to have a peer known to support it.
  manager->signalingDidReceiveRestartCapability(std::string("4712_B"));
  ice.handleIceFailure("ICE failed before connect");
  manager->iceRecovery().midCallOfferReceived({"offer", "v=0", std::nullopt}, "4712_B");
  ASSERT_TRUE(ice.peerCanRestart());
  ASSERT_EQ(ice.iceRestartCount(), 1);
  ASSERT_TRUE(ice.iceRestartInFlight());
  ASSERT_TRUE(ice.hasIceAttemptTimer());
  ASSERT_TRUE(ice.midCallOfferInProgress());
  auto& limits = manager->callLimits();
  // Changes the call's own limits, while the exemption list and the subscription set next are the
  // page's settings. Both kinds are filled so that the reset can be seen to clear the first and
  // spare the second.
  limits.extend(false);
  limits.applyPeerCallLimitExempt(true);
  manager->setCallLimitExempt(true, {"4799"});
  manager->setLocalIsSubscribed(true);
  // A share whose capture is still starting when the call goes.
  manager->mediaSwitching().startScreenShare(ShareableDisplay{0, "Entire screen", 1920, 1080});
  ASSERT_TRUE(manager->mediaSwitching().isScreenShareUnderWay());
  // A copy, unlike state and call, taken after the page's settings were applied so that it can be
  // compared with what is left after each clean-up.
  const auto kept = state.kept;
  // The call's own timers, as armed when the call goes.
  std::vector<std::shared_ptr<platform::WorkItem>> timers;
  // The clean-up empties these fields, so the test keeps its own shared pointers to be able to ask
  // afterwards whether the items were cancelled. Timers not armed at this moment are null and are
  // skipped.
  for (const auto& item : {call.candidateResendTimer, call.iceDisconnectTimer, call.iceWatchdogTimer}) {
    if (item) timers.push_back(item);
  }

  // Each clean-up starts a generation: whatever of the call is still on its
  // way finds it gone.
  auto keptAfter = [&kept](std::int64_t cleanups) {
    auto expected = kept;
    expected.callGeneration += cleanups;
    return expected;
  };
  const auto expectIceReset = [&ice] {
    EXPECT_EQ(ice.iceRestartCount(), 0);
    EXPECT_EQ(ice.iceRestartRequestsSent(), 0);
    EXPECT_FALSE(ice.iceRestartInFlight());
    EXPECT_FALSE(ice.hasIceAttemptTimer());
    EXPECT_FALSE(ice.midCallOfferInProgress());
    EXPECT_FALSE(ice.plainRestartInFlight());
    EXPECT_EQ(ice.attemptElapsedText(), "");
  };
  // The page's settings outlive the call; the call's own limits do not.
  const auto expectLimitsReset = [&limits] {
    EXPECT_EQ(limits.capSeconds(), callLimits::kCallCapSeconds);
    EXPECT_EQ(limits.extendCount(), 0);
    EXPECT_FALSE(limits.peerExempt());
    EXPECT_TRUE(limits.exempt());
    EXPECT_EQ(limits.specialCallingNumbers(), std::set<std::string>{"4799"});
    EXPECT_TRUE(limits.localIsSubscribed());
  };
  // So are the incoming side's: the parked call and the theme stay.
  const auto expectIncomingReset = [&incoming] {
    EXPECT_FALSE(incoming.pendingRemoteOffer());
    EXPECT_FALSE(incoming.originalOfferSdp());
    EXPECT_FALSE(incoming.captureReadyForAnswer());
    EXPECT_FALSE(incoming.answerInProgress());
    EXPECT_FALSE(incoming.offerApplied());
    EXPECT_FALSE(incoming.autoAcceptPending());
    EXPECT_FALSE(incoming.acceptWatchdogArmed());
    ASSERT_TRUE(incoming.deferredIncoming());
    EXPECT_EQ(incoming.deferredIncoming()->pushId, "PUSH-7");
    EXPECT_FALSE(incoming.pendingIsDarkMode());
  };
  // Everything the manager sent on any of its call-server connections.
  const auto sentPackets = [this] {
    // Summed over every connection the hub has seen, so a packet sent on a newly opened socket
    // would be noticed as well.
    std::size_t count = 0;
    for (const auto& connection : hub.connections) count += connection->sentPackets().size();
    return count;
  };
  manager->cleanup();
  queue.runUntilIdle();  // what the clean-up itself hands to the main loop
  // Compares the whole record with a default one instead of listing fields. A new per-call field
  // that takes part in the comparison is covered here without changing the test, though it still
  // needs a non-default value above to mean anything.
  EXPECT_EQ(state.call, NativeCallState::PerCall{});
  EXPECT_EQ(state.kept, keptAfter(1));
  expectLimitsReset();
  expectIncomingReset();
  expectIceReset();
  EXPECT_FALSE(manager->mediaSwitching().isScreenShareUnderWay());
  // Resetting the fields alone would not be enough: an item still held by the queue would run
  // later, so each one must also be cancelled.
  for (const auto& item : timers) EXPECT_TRUE(item->isCancelled());
  EXPECT_NE(std::find(ports.begin(), ports.end(), "stop share"), ports.end());
  EXPECT_NE(std::find(ports.begin(), ports.end(), "uninhibit 1"), ports.end());
  // Nothing of the cleaned-up call runs later: well past its reconnect
  // window, restart attempt and candidate resends, no frame goes out, no
  // port is touched and no timer of it speaks up.
  const auto mark = portsMark();
  const auto linesAtCleanup = lines.size();
  const auto sentAtCleanup = sentPackets();
  queue.advance(200.0);
  EXPECT_EQ(sentPackets(), sentAtCleanup);
  EXPECT_EQ(portsSince(mark), std::vector<std::string>{});
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(linesAtCleanup), lines.end()),
            std::vector<std::string>{});

  // A clean-up with no call left still starts a generation but must not release anything again;
  // the counts below are taken from the mark set after the first one, so both have to be zero.
  manager->cleanup();
  queue.advance(200.0);
  EXPECT_EQ(state.call, NativeCallState::PerCall{});
  EXPECT_EQ(state.kept, keptAfter(2));
  expectLimitsReset();
  expectIncomingReset();
  expectIceReset();
  const auto again = portsSince(mark);
  EXPECT_EQ(std::count(again.begin(), again.end(), "uninhibit 1"), 0);
  EXPECT_EQ(std::count(again.begin(), again.end(), "stop share"), 0);

  // The same peer, answering the next call from the same device, has not
  // said it can restart.
  offerToBob(CallType::audio);
  bobAnswersTheOffer("B");
  // call still refers to the manager's record and now shows the new call, so this confirms that
  // the same device answered.
  EXPECT_EQ(call.remoteDeviceUdid, "B");
  EXPECT_FALSE(ice.peerCanRestart());
}

TEST_F(NativeCallManagerTest, CleanupRemembersEndedIncomingCallsForThreeMinutes) {
  signIn();
  // Rings with the given push id and cleans up straight from ringing, without an endCall, so
  // remembering the id has to happen in the clean-up.
  auto incoming = [this](const std::string& id) {
    ringIncoming(CallType::audio, id);
    ASSERT_EQ(manager->callState(), CallState(Kind::ringing));
    manager->cleanup();
  };
  incoming("PUSH-1");
  // An empty push id must not be remembered, otherwise every later call that comes without one
  // would look like a call that has just ended.
  incoming("");
  EXPECT_TRUE(manager->incomingCall().wasRecentlyEnded("PUSH-1"));
  EXPECT_FALSE(manager->incomingCall().wasRecentlyEnded(""));
  // The id is still known at 179.9 s and forgotten at 180.0 s, so the limit itself already counts
  // as expired.
  queue.advance(179.9);
  EXPECT_TRUE(manager->incomingCall().wasRecentlyEnded("PUSH-1"));
  queue.advance(0.1);
  EXPECT_FALSE(manager->incomingCall().wasRecentlyEnded("PUSH-1"));
}

TEST_F(NativeCallManagerTest, OneInhibitionServesTwoStartsAndARefusalIsTriedAgain) {
  manager->preventDisplaySleep();
  manager->preventDisplaySleep();
  EXPECT_EQ(ports, Strings{"inhibit Orvik Call In Progress"});
  // Releases the inhibition once although it was asked for twice, so requests are not counted.
  manager->cleanup();
  EXPECT_EQ(std::count(ports.begin(), ports.end(), "uninhibit 1"), 1);

  ManagerHarness refusing;
  refusing.displaySleep.refuse = true;
  refusing.manager->preventDisplaySleep();
  // A refusal must leave the flag false, because a set flag keeps the next request from reaching
  // the port. The two log entries counted at the end are the refused request and the granted one.
  EXPECT_FALSE(refusing.manager->state().call.powerAssertionActive);
  refusing.displaySleep.refuse = false;
  refusing.manager->preventDisplaySleep();
  EXPECT_TRUE(refusing.manager->state().call.powerAssertionActive);
  EXPECT_EQ(std::count(refusing.ports.begin(), refusing.ports.end(), "inhibit Orvik Call In Progress"), 2);
}

TEST_F(NativeCallManagerTest, ThePageHearsOfTheCallOnlyWhileItsViewExists) {
  manager->notifyWebNativeCallActive(true);
  queue.runUntilIdle();
  EXPECT_EQ(page->scripts,
            Strings{"window.__orvikNativeCallActiveChanged && window.__orvikNativeCallActiveChanged(true);"});
  // Drops the test's hold on the view. With it gone there are no scripts to look at, so the rest
  // passes simply by running through.
  page.reset();
  manager->notifyWebNativeCallActive(false);
  queue.runUntilIdle();  // skipped without a view, silently
}

TEST_F(NativeCallManagerTest, AStalePanelOrWindowGoesOnlyWhenNoCallIsInProgress) {
  manager->dismissCallUIIfIdle();
  // With no call the request goes to every kind of window without asking which is open, so each
  // port must accept it when it has nothing to close.
  EXPECT_EQ(ports, (Strings{"dismiss panel", "close audio", "close video", "floating end"}));
  signIn();
  placeCall();
  const auto mark = portsMark();
  manager->dismissCallUIIfIdle();
  EXPECT_TRUE(portsSince(mark).empty());
}

TEST_F(NativeCallManagerTest, HangingUpEndsOnlyACallInProgress) {
  struct Row {
    Kind kind;
    std::function<void(ManagerHarness&)> arrange;
  };
  // The states in which hanging up must do nothing: no call at all, or one that is already over in
  // one way or another.
  const std::vector<Row> rows = {
      {Kind::idle, [](ManagerHarness&) {}},
      {Kind::ended,
       [](ManagerHarness& h) {
         h.signIn();
         h.placeCall();
         h.manager->endCall();
       }},
      // A failure is a state of a moment: set through the state machine's
      // entry point, as the failing step sets it.
      {Kind::failed,
       [](ManagerHarness& h) {
         h.signIn();
         h.placeCall();
         h.manager->updateState(CallState::failed("ice"));
       }},
      {Kind::missed,
       [](ManagerHarness& h) {
         h.signIn();
         h.placeCall();
         // 35 s without an answer turn the placed call into a missed one.
         h.queue.advance(35.0);  // nobody answered
       }},
  };
  for (const auto& row : rows) {
    ManagerHarness h;
    row.arrange(h);
    // Lets the arranged state settle first, so that late entries from arranging are not blamed on
    // hangUpCurrentCall.
    h.queue.runUntilIdle();
    ASSERT_EQ(h.manager->callState().kind(), row.kind);
    const auto mark = h.portsMark();
    const auto frames = h.callFrames().size();
    h.manager->hangUpCurrentCall();
    h.queue.runUntilIdle();
    EXPECT_TRUE(h.portsSince(mark).empty());
    EXPECT_EQ(h.callFrames().size(), frames);
  }
  // The counterpart on the fixture's own manager: with a call in progress the same request does
  // end it.
  signIn();
  placeCall();
  manager->hangUpCurrentCall();
  EXPECT_EQ(manager->callState(), CallState(Kind::ended));
  EXPECT_TRUE(logged("[NativeCallMgr] hangUpCurrentCall — ending active call"));
}

TEST_F(NativeCallManagerTest, EndCallFromAnotherThreadMovesToTheMainQueue) {
  signIn();
  placeCall();
  // The thread holds its own shared pointer and is joined before anything is checked. That the
  // state is still calling afterwards shows that endCall only queued the work and did not touch
  // the call from the wrong thread.
  std::thread([m = manager] { m->endCall(); }).join();
  EXPECT_EQ(manager->callState(), CallState(Kind::calling));
  queue.runUntilIdle();
  EXPECT_EQ(manager->callState(), CallState(Kind::ended));
}

TEST_F(NativeCallManagerTest, SignOutDuringACallTearsItDownFirst) {
  signIn();
  placeCall();
  manager->clearCredentials();
  // The call ends the whole way (the peer told, the record written) and is
  // torn down once its windows closed.
  EXPECT_EQ(manager->callState(), CallState(Kind::ended));
  EXPECT_FALSE(manager->hasCredentials());
  // The sum of the two delays reaches past the window close and the clean-up, and follows the
  // constants if they change.
  queue.advance(NativeCallManager::kWindowCloseSeconds + NativeCallManager::kCleanupAfterEndSeconds);
  EXPECT_EQ(manager->callState(), CallState(Kind::idle));
  EXPECT_NE(std::find(ports.begin(), ports.end(), "uninhibit 1"), ports.end());
}

TEST_F(NativeCallManagerTest, TheSecurityFlagsArePersistedAndReadBackByTheNextManager) {
  manager->setSecurityState(true, false);
  // Writes the settings out so that a second instance on the same path can read them.
  defaults.flush();
  platform::UserDefaults reread(defaults.path());
  // Shares the other collaborators with the first manager but reads its settings from the file, so
  // the flags can only have got here by way of the saved settings.
  NativeCallManager::Collaborators c{signaling, peer, tones, windows, alerts, capture, share, displaySleep, reread};
  c.log = [](const std::string&) {};
  const auto next = NativeCallManager::create(std::move(c));
  EXPECT_TRUE(next->isMaskedOrWiped());
  EXPECT_TRUE(next->state().kept.isMasked);
  EXPECT_FALSE(next->state().kept.isWiped);
}

TEST_F(NativeCallManagerTest, HelpersWriteTheirExactTexts) {
  // Compared as text, so the order of the keys and the lack of spaces are fixed as well.
  EXPECT_EQ(dataChannelFlagMessage("AudioToggled", true), R"({"type":"AudioToggled","data":true})");
  EXPECT_EQ(dataChannelFlagMessage("VideoToggled", false), R"({"type":"VideoToggled","data":false})");
  // Without a call there is nothing to describe, so callers have to handle an empty result.
  EXPECT_FALSE(manager->makeCallLogContext());
  signIn();
  placeCall(CallType::video);
  // The id arrives from the server after the call was placed, so the context is taken only
  // afterwards.
  manager->signalingDidReceiveCallRecordId(1001);  // the server's record of this call
  const auto context = manager->makeCallLogContext();
  ASSERT_TRUE(context);
  EXPECT_EQ(context->callId, 1001);
  EXPECT_FALSE(context->isAudio);
  EXPECT_EQ(context->remoteUserNumber, "4712");
  // The context holds the view weakly, so keeping a context does not keep the page alive; whoever
  // uses it must lock it and allow for null.
  EXPECT_EQ(context->webView.lock(), page);
}

}  // namespace
}  // namespace orvik::testing
