// Remote endings, connection states and the call-record id on virtual time:
// the manager calls the scripted callee B and the test plays the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "calls/control/test_support/callee_script.h"

namespace orvik::testing {
namespace {

using Kind = CallState::Kind;
using Strings = std::vector<std::string>;
using nlohmann::json;

// Plays out calls on a virtual clock and checks how they end, or why they must not. Each test
// brings a call to some point, then delivers a server frame, reports a connection state or lets
// time pass, and reads back the manager's state, the frames sent, the log and the lines recorded
// by the ports. The fixture is itself one scripted call; tests that need several calls build a
// fresh CalleeScript for each, so no timer or state carries over. A mark must be taken before the
// action under test, because portsSince reports what came after it.
class RemoteEndingsTest : public ::testing::Test, public CalleeScript {
 protected:
  static json frame(const std::string& type, const std::string& from) {
    return {{"type", type}, {"from", from}, {"to", "4711_deskA"}};
  }
  bool portsContain(std::size_t mark, const std::string& line) const {
    const auto since = portsSince(mark);
    return std::find(since.begin(), since.end(), line) != since.end();
  }
  // The page scripts of the call log since `mark`, joined.
  std::string pageSince(std::size_t mark) const {
    std::string all;
    for (std::size_t i = mark; i < page->scripts.size(); ++i) all += page->scripts[i] + "\n";
    return all;
  }
};

// The same userBusy frame means two things, depending on how long the phone rang. At 24.9 s the
// callee counts as busy: the state is ended 2.5 s after the frame, audio closes at 4.0 s and
// nothing is sent. From 25.0 s on it counts as an unanswered call: audio closes at 2.0 s, the
// state is idle at 2.6 s and both end frames go out.
TEST_F(RemoteEndingsTest, BusyAfterTwentyFourPointNineSecondsIsBusyAndAfterTwentyFiveItIsNoAnswer) {
  struct Row {
    double ringing;
    Kind first;
    double closeAt;  // seconds after the busy frame
    // Also counted from the busy frame. In the busy row it equals closeAt, so the last advance is
    // by zero and idle has to come together with the close.
    double idleAt;
    Strings frames;  // end frames sent by this side
  };
  const std::vector<Row> rows = {
      {24.9, Kind::busy, 4.0, 4.0, {}},
      {25.0, Kind::missed, 2.0, 2.6, {"endCall 4712 4711_deskA", "StopRinging 4712 4711_deskA"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ringing);
    CalleeScript t;
    t.placeUntilOfferSent();
    t.queue.advance(row.ringing - 0.1);  // the offer took 0.1 s
    // Frames from placing the call are already in the list; counting them here lets the comparison
    // below see only what the ending sent.
    const auto before = t.callFrames().size();
    const auto mark = t.portsMark();
    t.deliver(frame("userBusy", "4712_B"));
    EXPECT_EQ(t.manager->callState(), CallState(row.first));
    if (row.first == Kind::busy) {
      // Stopping 0.01 s short and then stepping over the limit pins the change to 2.5 s, neither
      // earlier nor later.
      t.queue.advance(2.49);
      EXPECT_EQ(t.manager->callState(), CallState(Kind::busy));
      t.queue.advance(0.01);
      EXPECT_EQ(t.manager->callState(), CallState(Kind::ended));
    }
    const auto all = t.callFrames();
    EXPECT_EQ(Strings(all.begin() + static_cast<long>(before), all.end()), row.frames);
    // The busy row has already used 2.5 s of its time in the block above, so 4.0 - 2.5 leaves 1.5
    // s to the close; the missed row still has its full 2.0 s.
    const auto untilClose = row.closeAt - (row.first == Kind::busy ? 2.5 : 0.0);
    const auto closed = [&] {
      const auto since = t.portsSince(mark);
      return std::find(since.begin(), since.end(), "close audio") != since.end();
    };
    t.queue.advance(untilClose - 0.01);
    EXPECT_FALSE(closed());
    t.queue.advance(0.01);
    EXPECT_TRUE(closed());
    t.queue.advance(row.idleAt - row.closeAt);
    EXPECT_EQ(t.manager->callState(), CallState(Kind::idle));
  }
}

// An endCall is judged by who sent it and how far the call got. Before an answer it reads as a
// decline and shows busy; after the answer only the answering device, 4712_B, can end the call.
// The same user's other device 4712_C and a different user 4799_B leave it connected.
TEST_F(RemoteEndingsTest, EndFramesEndTheCallAsTheStateTableSays) {
  struct Row {
    const char* name;
    bool answered;
    bool connected;
    std::string from;
    Kind state;  // once the frame's immediate steps ran
    // Null marks a row whose frame must be ignored; the other rows must reach idle.
    const char* outcome;
  };
  const std::vector<Row> rows = {
      {"the callee declines before answering", false, false, "4712_B", Kind::busy, "busyOrRemoteDecline"},
      // A remote end tears down at once; only the windows wait.
      {"the answering device ends before connecting", true, false, "4712_B", Kind::idle, "remoteEnd"},
      {"the answering device hangs up", true, true, "4712_B", Kind::idle, "remoteEnd"},
      {"a second device's late decline after the answer", true, true, "4712_C", Kind::connected, nullptr},
      {"another user's end", true, true, "4799_B", Kind::connected, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CalleeScript t;
    t.placeUntilOfferSent();
    if (row.answered) t.calleeAnswers();
    if (row.connected) {
      t.exchangeCandidates();
      t.queue.advance(1.0);
      // A fatal check, since the rows for a connected call would prove nothing if the call had not
      // connected first.
      ASSERT_EQ(t.manager->callState(), CallState(Kind::connected));
    }
    t.deliver(frame("endCall", row.from));
    EXPECT_EQ(t.manager->callState(), CallState(row.state));
    // Ten seconds outlast the closing delays, so an ended call must be idle by then, while an
    // ignored frame must not have left a delayed step behind that ends the call later.
    t.queue.advance(10.0);
    if (row.outcome) {
      EXPECT_EQ(t.manager->callState(), CallState(Kind::idle));
    } else {
      EXPECT_EQ(t.manager->callState(), CallState(row.state));
      EXPECT_TRUE(t.logged("ignored")) << "logged as ignored";
    }
  }
}

// The sender's device decides here too. After B answered, a busy from C is only logged, with no
// end tone even ten seconds later. A busy from B itself ends the call, but along the hang-up path,
// so the log must show connected going to ended and no step to busy.
TEST_F(RemoteEndingsTest, ALateBusyFromASecondDeviceAfterTheAnswerChangesNothing) {
  connectCall();
  const auto mark = portsMark();
  deliver(frame("userBusy", "4712_C"));
  queue.advance(10.0);
  EXPECT_EQ(manager->callState(), CallState(Kind::connected));
  EXPECT_TRUE(logged("[NativeCallMgr] userBusy from 4712_C ignored — the call was answered by B"));
  EXPECT_FALSE(portsContain(mark, "end tone"));
  // The answering device's busy after connect is a hang-up, never busy.
  deliver(frame("userBusy", "4712_B"));
  EXPECT_EQ(manager->callState(), CallState(Kind::idle));
  EXPECT_TRUE(logged("[NativeCallMgr] userBusy after connect — treating as remote hang-up, not busy"));
  EXPECT_TRUE(logged("· state connected → ended"));
  EXPECT_FALSE(logged("→ busy"));
}

// Two devices report that they ring, then nobody answers. The limit is 35 s from the moment the
// offer is out: still calling at 34.9 s, missed at 35.0 s. The cancel goes first to the bare
// number 4712 and then to 4712_C by name; 4712_B gets no frames of its own.
TEST_F(RemoteEndingsTest, RingExpiryEndsTheCallAsMissedAndCancelsEveryRingingDevice) {
  placeUntilOfferSent();
  deliver(frame("offerReceived", "4712_B"));
  deliver(frame("offerReceived", "4712_C"));
  const auto before = callFrames().size();
  queue.advance(34.9);
  EXPECT_EQ(manager->callState(), CallState(Kind::calling));
  queue.advance(0.1);
  EXPECT_EQ(manager->callState(), CallState(Kind::missed));
  const auto all = callFrames();
  Strings sent(all.begin() + static_cast<long>(before), all.end());
  // Everyone, then each ringing device but the one already known (B).
  EXPECT_EQ(sent, (Strings{"endCall 4712 4711_deskA", "StopRinging 4712 4711_deskA", "endCall 4712_C 4711_deskA",
                           "StopRinging 4712_C 4711_deskA"}));
  // The same 2.6 s from missed to idle as for a busy frame that comes after 25 s.
  queue.advance(2.6);
  EXPECT_EQ(manager->callState(), CallState(Kind::idle));
  EXPECT_TRUE(logged("■ END — no answer — ring timeout | never connected"));
}

// Every way of ending here leaves steps waiting on the queue: closing windows, stopping capture,
// going idle. A redial puts a new call under the same manager before they run, so each must notice
// that its call is gone. The rows cover busy, decline, ring expiry and hang-up.
TEST_F(RemoteEndingsTest, DelayedStepsOfAnEndingNeverTouchACallPlacedMeanwhile) {
  struct Row {
    const char* name;
    std::function<void(CalleeScript&)> end;
  };
  const std::vector<Row> rows = {
      {"busy", [](CalleeScript& t) { t.deliver(frame("userBusy", "4712_B")); }},
      {"decline", [](CalleeScript& t) { t.deliver(frame("endCall", "4712_B")); }},
      {"ring expiry", [](CalleeScript& t) { t.queue.advance(35.0); }},
      {"remote hang-up", [](CalleeScript& t) {
         // A hang-up needs a connected call, so this row answers, exchanges candidates and gives
         // the connection a second before the end frame.
         t.calleeAnswers();
         t.exchangeCandidates();
         t.queue.advance(1.0);
         t.deliver(frame("endCall", "4712_B"));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CalleeScript t;
    t.placeUntilOfferSent();
    row.end(t);
    // The user redials at once, while the ended call's windows are still up.
    t.manager->makeCall(bob(), CallType::audio);
    t.hub.last()->acceptWith(1e9, 1e9);
    t.receiveIceServers();
    t.queue.runUntilIdle();
    // Taken once the new call is set up. A changed generation after the wait would mean that a
    // leftover step had ended or replaced the new call.
    const auto generation = t.manager->callGeneration();
    const auto mark = t.portsMark();
    // Five seconds reach past the longest closing delay tested above, the 4.0 s of a busy call.
    t.queue.advance(5.0);
    EXPECT_EQ(t.manager->callGeneration(), generation);
    EXPECT_EQ(t.manager->callState(), CallState(Kind::calling));
    EXPECT_TRUE(t.peer->isBuilt());
    for (const auto& line : t.portsSince(mark)) {
      // rfind with position 0 returns 0 only when the line starts with "close", so this catches
      // the closing of any window, not just "close audio".
      EXPECT_NE(line.rfind("close", 0), 0u) << line;
      EXPECT_NE(line, "stop capture");
      EXPECT_NE(line, "timer Call ended");
    }
  }
}

// A connected call that loses its path stays connected for up to 45 s. In that time the duration
// stands still, an end from the bare number is ignored, and an end from the answering device takes
// effect at once. Recovery cancels the window; otherwise its expiry ends the call.
TEST_F(RemoteEndingsTest, ADroppedCallGetsFortyFiveSecondsAndOnlyItsOwnDeviceCanEndItMeanwhile) {
  connectCall();
  network.cut();
  queue.advance(2.0);  // the fake path reports disconnected
  EXPECT_TRUE(manager->state().call.iceDisconnectTimer);
  EXPECT_TRUE(logged("⚠️ connection DROPPED mid-call — Reconnecting… (45s window)"));
  EXPECT_NE(std::find(ports.begin(), ports.end(), "timer Reconnecting..."), ports.end());
  // The duration must stop at the drop: five more seconds pass and the value stays the same.
  const double frozen = manager->timersForTesting().elapsedSeconds();
  queue.advance(5.0);
  EXPECT_EQ(manager->timersForTesting().elapsedSeconds(), frozen);

  // A bare-number end during the window is not certain: ignored.
  deliver(frame("endCall", "4712"));
  EXPECT_TRUE(logged("[NativeCallMgr] remote end ignored — reconnect window active"));
  EXPECT_EQ(manager->callState(), CallState(Kind::connected));
  // Recovery closes the window and resumes the duration.
  manager->peerConnectionDidChangeIceState(PeerConnectionState::connected);
  EXPECT_FALSE(manager->state().call.iceDisconnectTimer);
  EXPECT_TRUE(logged("[NativeCallMgr] ICE recovered — resuming timer"));
  queue.advance(2.0);
  // Only the two seconds since recovery are added; the time spent disconnected is not counted.
  EXPECT_EQ(manager->timersForTesting().elapsedSeconds(), frozen + 2.0);

  // Dropped again: the answering device's end is certain and ends it at once.
  manager->peerConnectionDidChangeIceState(PeerConnectionState::disconnected);
  ASSERT_TRUE(manager->state().call.iceDisconnectTimer);
  deliver(frame("endCall", "4712_B"));
  EXPECT_TRUE(logged("· state connected → ended"));
  EXPECT_EQ(manager->callState(), CallState(Kind::idle));

  // Without recovery the window's end ends the call after exactly 45 s.
  CalleeScript t;
  t.connectCall();
  // Once a call has been connected, failed opens the same window as disconnected instead of ending
  // the call.
  t.manager->peerConnectionDidChangeIceState(PeerConnectionState::failed);
  t.queue.advance(44.9);
  EXPECT_EQ(t.manager->callState(), CallState(Kind::connected));
  t.queue.advance(0.1);
  EXPECT_EQ(t.manager->callState(), CallState(Kind::ended));
  EXPECT_TRUE(t.logged("[NativeCallMgr] reconnect window elapsed without recovery — ending call"));
}

TEST_F(RemoteEndingsTest, ACallCleanedUpBeforeItsDropReachedTheWindowsLeavesNoReconnectingOnThem) {
  // The drop's text is on its way to the main queue when the call is torn
  // down: it belongs to a call that is gone and must never reach a window.
  const std::pair<const char*, PeerConnectionState> drops[] = {{"disconnected", PeerConnectionState::disconnected},
                                                              {"failed", PeerConnectionState::failed}};
  for (const auto& [name, drop] : drops) {
    SCOPED_TRACE(name);
    CalleeScript t;
    const auto shown = [&t](std::size_t mark, const std::string& line) {
      const auto since = t.portsSince(mark);
      return std::find(since.begin(), since.end(), line) != since.end();
    };
    t.connectCall();
    // Drains the texts of the connect itself, so that what follows the mark comes from the drop or
    // the clean-up.
    t.queue.runUntilIdle();
    const auto mark = t.portsMark();
    t.manager->peerConnectionDidChangeIceState(drop);
    ASSERT_TRUE(t.manager->state().call.iceDisconnectTimer);
    // The queue has not run since the drop, so the text is still waiting when the call is cleaned
    // up.
    t.manager->cleanup();
    // One second beyond the window, so its expiry would show up as well if the clean-up had left
    // that timer running.
    t.queue.advance(NativeCallManager::kReconnectWindowSeconds + 1.0);
    EXPECT_EQ(t.manager->callState(), CallState(Kind::idle));
    EXPECT_FALSE(shown(mark, "timer Reconnecting...")) << ::testing::PrintToString(t.portsSince(mark));

    // The next call's own texts still reach the windows.
    const auto next = t.portsMark();
    t.placeCall();
    EXPECT_TRUE(shown(next, "timer Calling...")) << ::testing::PrintToString(t.portsSince(next));
  }
}

// A server notice that the call finished does not end a call whose media still flows, but it
// changes what a later drop means. At 59 s after the notice the drop is taken as the end and no
// window opens; at 61 s the notice is too old and the usual reconnect window starts.
TEST_F(RemoteEndingsTest, ADropWithinSixtySecondsOfTheServersCallFinishedEndsAtOnce) {
  for (const double ago : {59.0, 61.0}) {
    SCOPED_TRACE(ago);
    CalleeScript t;
    t.connectCall();
    // The server said the call finished while our media still flowed.
    t.manager->handleServerCallFinished();
    ASSERT_TRUE(t.manager->state().call.serverCallFinishedAt);
    t.queue.advance(ago);
    ASSERT_EQ(t.manager->callState(), CallState(Kind::connected));
    t.manager->peerConnectionDidChangeIceState(PeerConnectionState::disconnected);
    EXPECT_EQ(t.manager->callState(), CallState(ago < 60.0 ? Kind::ended : Kind::connected));
    EXPECT_EQ(static_cast<bool>(t.manager->state().call.iceDisconnectTimer), ago >= 60.0);
  }
}

// Before the first connect there is nothing to reconnect to: disconnected is ignored so that the
// attempt can go on, and failed ends the call without a window. A connected state that arrives
// after that must not revive the call.
TEST_F(RemoteEndingsTest, ConnectionEventsBeforeTheFirstConnectAndAfterTheEnd) {
  placeUntilOfferSent();
  calleeAnswers();
  manager->peerConnectionDidChangeIceState(PeerConnectionState::disconnected);
  EXPECT_EQ(manager->callState(), CallState(Kind::connecting));
  EXPECT_TRUE(logged("[NativeCallMgr] ICE disconnected before connect — ignoring (let ICE retry)"));
  manager->peerConnectionDidChangeIceState(PeerConnectionState::failed);
  EXPECT_EQ(manager->callState(), CallState(Kind::ended));
  EXPECT_TRUE(logged("[NativeCallMgr] ICE failed before connect — ending call (peer can't ICE-restart)"));
  manager->peerConnectionDidChangeIceState(PeerConnectionState::connected);
  EXPECT_EQ(manager->callState(), CallState(Kind::ended));
  EXPECT_TRUE(logged("[NativeCallMgr] ICE state connected ignored — call already ending (ended)"));
}

// The first rejected token during a call drops the token and asks for a new one, while the call
// stays connected and the user number is kept. Candidates made in the meantime are queued and sent
// once the new socket is accepted. A second rejection in the same call fails it.
TEST_F(RemoteEndingsTest, ARejectedTokenIsRetriedOnceKeepingTheIdentityAndTheCandidates) {
  connectCall();
  const auto candidatesBefore = frames("candidate").size();
  deliver(json());  // nothing: a malformed frame changes nothing
  hub.last()->receive(socketio::encodeEvent("invalid_token", json::array({{{"message", "token rejected"}}}), std::nullopt));
  queue.runUntilIdle();
  EXPECT_EQ(manager->callState(), CallState(Kind::connected));
  EXPECT_EQ(fetches, Strings{"invalid-token"});
  EXPECT_FALSE(manager->state().kept.myAuthToken);
  EXPECT_EQ(manager->state().kept.myUserNumber, "4711");
  EXPECT_FALSE(manager->hasCredentials());
  // A candidate of the running call waits for the socket instead of being lost.
  manager->peerConnectionDidGenerateCandidate({"0", 0, "candidate:77 1 udp 1 10.0.0.1 6000 typ host"});
  EXPECT_EQ(frames("candidate").size(), candidatesBefore);
  EXPECT_EQ(manager->state().call.pendingLocalCandidates.size(), 1u);
  // Fresh credentials; the socket comes back (the hand-over reconnects it).
  signIn();
  queue.runUntilIdle();
  acceptSocket();
  EXPECT_TRUE(logged("[NativeCallMgr] reconnecting the call socket with the fresh token"));
  auto sent = frames("candidate");
  ASSERT_EQ(sent.size(), candidatesBefore + 1);
  EXPECT_EQ(sent.back()["candidate"]["candidate"], "candidate:77 1 udp 1 10.0.0.1 6000 typ host");
  // The queued candidate still goes to the device that answered, so the target survived the
  // reconnect.
  EXPECT_EQ(sent.back()["to"], "4712_B");

  // A second rejection in the same call fails it.
  hub.last()->receive(socketio::encodeEvent("invalid_token", json::array({{{"message", "token rejected"}}}), std::nullopt));
  queue.runUntilIdle();
  EXPECT_EQ(manager->callState(), CallState(Kind::idle));
  EXPECT_NE(std::find(ports.begin(), ports.end(), "timer Failed: Auth failed"), ports.end());
  // Still one fetch: the second rejection does not ask for credentials again.
  EXPECT_EQ(fetches.size(), 1u);
}

// The server's acknowledgement of the offer carries the call's record id. The first id stays: 2002
// cannot replace 1001. If the caller cancelled first, the late id is used to close the record on
// the server but is not stored, and once the call is idle it is only logged.
TEST_F(RemoteEndingsTest, TheOffersAcknowledgementGivesTheCallItsRecordIdAndALateOneClosesTheRecord) {
  placeUntilOfferSent();
  const auto offers = sentEvents("call");
  ASSERT_FALSE(offers.empty());
  ASSERT_TRUE(offers[0].id);
  // A Socket.IO acknowledgement is matched by the id of the packet it answers, so the reply has to
  // reuse the id of the offer that was sent.
  hub.last()->receive(socketio::encodeAck(*offers[0].id, json::array({{{"id", 1001}}})));
  queue.runUntilIdle();
  EXPECT_EQ(manager->state().call.currentCallId, 1001);
  manager->signalingDidReceiveCallRecordId(1001);  // the same again: no change
  manager->signalingDidReceiveCallRecordId(2002);
  EXPECT_EQ(manager->state().call.currentCallId, 1001);
  EXPECT_TRUE(logged("[CallLog] call-record id 2002 ignored — this call already has id 1001"));

  // A caller that cancels before the acknowledgement still closes the record.
  CalleeScript t;
  t.placeUntilOfferSent();
  t.manager->endCall();
  const auto mark = t.page->scripts.size();
  t.manager->signalingDidReceiveCallRecordId(3003);
  t.queue.runUntilIdle();
  EXPECT_TRUE(t.logged("[CallEnd] call-record id 3003 arrived after an unanswered cancel — closing the server record"));
  EXPECT_FALSE(t.manager->state().call.currentCallId);
  // Closing the record goes through the page, so at least one new script must have been run there.
  EXPECT_GT(t.page->scripts.size(), mark);
  // After the clean-up only a log line.
  t.queue.advance(5.0);
  t.manager->signalingDidReceiveCallRecordId(4004);
  EXPECT_TRUE(t.logged("[CallLog] call-record id 4004 ignored — no active call (late ack/pending record) state=idle"));
}

// The same dismissal has two effects. A call that is only ringing here ends, and its panel and
// audio window go away. A connected call keeps running and loses just the tone and the incoming
// panel.
TEST_F(RemoteEndingsTest, ARingTakenOnAnotherDeviceEndsARingingCallButOnlyDismissesThePanelOfAConnectedOne) {
  signIn();
  ringIncoming();
  const auto mark = portsMark();
  manager->incomingCall().dismissRingHandledElsewhere();
  EXPECT_EQ(manager->callState(), CallState(Kind::ended));
  queue.runUntilIdle();
  EXPECT_EQ(manager->callState(), CallState(Kind::idle));
  EXPECT_TRUE(portsContain(mark, "dismiss panel"));
  EXPECT_TRUE(portsContain(mark, "close audio"));
  EXPECT_TRUE(logged("[MultiDeviceCall] DISMISS local ringing — handled on another device | state=ringing session=PUSH-1"));

  CalleeScript t;
  t.connectCall();
  const auto connectedMark = t.portsMark();
  t.manager->incomingCall().dismissRingHandledElsewhere();
  t.queue.runUntilIdle();
  EXPECT_EQ(t.manager->callState(), CallState(Kind::connected));
  // Compares the whole list, so an extra port line, such as a closed window or a stopped capture,
  // would fail the test.
  EXPECT_EQ(t.portsSince(connectedMark), (Strings{"stop tone", "dismiss panel"}));
}

}  // namespace
}  // namespace orvik::testing
