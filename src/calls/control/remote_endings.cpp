// Remote endings: every way a call ends from the far side or from outside
// the local user (hang-up or cancel, busy or decline, no answer before the
// ring timer runs out, another of my devices took the ring, the server's
// rejection of the call token), and the server's call-record id. Each ending
// is recorded (timeline, call log, state) and then torn down in a fixed
// order with fixed delays; every delayed step belongs to the call that
// scheduled it and leaves a newer call alone.
#include <cstdio>

#include "calls/control/native_call_manager.h"
#include "calls/control/shared/call_frame_routing.h"
#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"

namespace orvik {

namespace {

// A missing session counts as not video, so callers need no null test of their own.
bool isVideoSession(const std::shared_ptr<CallSession>& session) {
  return session && session->type == CallType::video;
}

}  // namespace

// Capture stops before the connection closes. The connection is tested because a call can end
// while there is none.
void NativeCallManager::stopMedia() {
  c_.capture.stopCapture();
  if (peerConn()) peerConn()->close();
}

// Ends the call after a hang-up or cancel from the far side. State, call log and tones change at
// once, while media stop and clean-up wait for a later turn of the main queue. A second call of
// this method returns at the first test once the state has left the in-call kinds.
void NativeCallManager::handleRemoteEnd(bool force) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto& call = state_.call;
  if (!call.callState.isInCall()) return;
  const auto session = call.currentSession;
  // Read before anything is torn down and captured by value below, so the later steps do not
  // depend on the session still being there.
  const bool connected = session && session->connectedAt;
  timeline_.noteEndReason(connected ? "the other side hung up" : "the other side cancelled before it connected");
  // An armed iceDisconnectTimer means the reconnect window is open. An unforced end is then
  // dropped and the call goes on trying to reconnect; a forced one cancels the timer first, so it
  // cannot act on a call that has already ended.
  if (call.iceDisconnectTimer) {
    if (!force) {
      log("[NativeCallMgr] remote end ignored — reconnect window active");
      return;
    }
    call.iceDisconnectTimer->cancel();
    call.iceDisconnectTimer.reset();
  }
  timers_.stopAll();
  // The log context is built from the live call record, so this has to come before the clean-up.
  callLogBridge_.finalize(makeCallLogContext(), "remoteEnd");
  c_.tones.stopTone();
  updateState(CallState::Kind::ended);
  c_.tones.playEndTone();
  if (connected) {
    if (isVideoSession(session)) {
      platform::mainQueue().post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->c_.windows.markVideoCallEnded();
      });
    }
  } else {
    // A call that never connected closes its windows without the delay a connected one gets.
    postForThisCall(0, [](NativeCallManager& self) { self.closeCallWindows(); });
  }
  // The media stop and the clean-up of this call only: a call placed before
  // they run keeps its own connection and state. The clean-up starts a new
  // generation, so the later window close of a connected call is scheduled
  // from there, and a call placed in between still keeps its windows.
  postForThisCall(0, [connected](NativeCallManager& self) {
    self.stopMedia();
    self.cleanup();
    if (connected) {
      self.postForThisCall(kWindowCloseAfterConnectedSeconds,
                           [](NativeCallManager& later) { later.closeCallWindows(); });
    }
  });
}

// Copies what the routing needs out of the call record, so the decision works on one snapshot.
// ringingSeconds is not filled in here; signalingDidReceiveUserBusy adds it, since the route for
// an end frame is chosen without it.
RemoteEndFacts NativeCallManager::remoteEndFacts(const std::optional<std::string>& from) const {
  const auto& call = state_.call;
  const auto& session = call.currentSession;
  RemoteEndFacts facts;
  facts.state = call.callState.kind();
  facts.from = from;
  facts.remoteUserNumber = call.remoteUserNumber;
  facts.remoteDeviceUdid = call.remoteDeviceUdid;
  facts.ignoredAnswerUdids = call.ignoredAnswerUdids;
  facts.outgoing = session && session->direction == CallDirection::outgoing;
  facts.connected = session && session->connectedAt;
  facts.remoteAnswerReceived = call.remoteAnswerReceived;
  return facts;
}

void NativeCallManager::signalingDidReceiveUserBusy(const std::optional<std::string>& from) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto& call = state_.call;
  RemoteEndFacts facts = remoteEndFacts(from);
  const auto& ringStarted = state_.kept.outgoingRingStartedAt;
  // Without a recorded ring start the duration is 0, so the frame does not look like the end of a
  // long ring.
  facts.ringingSeconds = ringStarted ? std::chrono::duration<double>(clock().now() - *ringStarted).count() : 0.0;

  switch (routeUserBusy(facts)) {
    case RemoteEndRoute::ignoredNotInCall:
    case RemoteEndRoute::ignoredIgnoredAnswer:
      return;
    case RemoteEndRoute::ignoredOtherPeer:
      log("[NativeCallMgr] userBusy from " + splitSignalingAddress(*from).user + " ignored — not the current peer (" +
          call.remoteUserNumber.value_or("") + ")");
      return;
    case RemoteEndRoute::ignoredNotAnsweringDevice:
      log("[NativeCallMgr] userBusy from " + *from + " ignored — the call was answered by " +
          call.remoteDeviceUdid.value_or("nil"));
      return;
    case RemoteEndRoute::noAnswer:
      log("[NativeCallMgr] userBusy after " + std::to_string(static_cast<long>(facts.ringingSeconds)) +
          "s ringing — treating as NO ANSWER, not busy");
      // The expiry handler is called by hand here, so the running timers stop first.
      timers_.stopAll();
      ringTimerDidExpire();
      return;
    case RemoteEndRoute::remoteEnd:
    case RemoteEndRoute::remoteEndForced:
      log("[NativeCallMgr] userBusy after connect — treating as remote hang-up, not busy");
      // Both routes pass false, so on this path a userBusy does not break into an open reconnect
      // window; handleRemoteEnd ignores it there.
      handleRemoteEnd(false);
      return;
    case RemoteEndRoute::busyOrDecline:
      log("[NativeCallMgr] Remote is busy");
      handleBusyOrDecline();
      return;
  }
}

// Runs when the ring time is over, and also directly from signalingDidReceiveUserBusy when the
// busy signal came after a long ring. Both therefore leave the same end reason and the same missed
// state.
void NativeCallManager::ringTimerDidExpire() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  log("[NativeCallMgr] Ring timer expired — no answer");
  timeline_.noteEndReason("no answer — ring timeout");
  endUnansweredRing();
}

void NativeCallManager::endUnansweredRing() {
  auto& call = state_.call;
  callLogBridge_.finalize(makeCallLogContext(), "ringTimeout");
  // The signals need both addresses; if one is missing, the call still ends locally. The empty
  // device part addresses every device of the user, as no single one has answered.
  if (const auto from = myFromAddress(); call.remoteUserNumber && from) {
    const std::string remote = *call.remoteUserNumber;
    log("[NativeCallMgr] ring expiry — sending endCall + StopRinging to " + remote + " (all devices)");
    signaling().sendEndCall(remote, "", *from);
    signaling().sendStopRinging(remote, "", *from);
    cancelRingingDevices(remote, *from);
  }
  c_.tones.stopTone();
  updateState(CallState::Kind::missed);
  // The direction decides what the user sees: an outgoing call shows "Call ended", plays the end
  // tone and keeps its windows for kMissedCloseSeconds, while an incoming one closes them without
  // that delay.
  const auto session = call.currentSession;
  if (session && session->direction == CallDirection::outgoing) {
    publishEndingText("Call ended");
    c_.tones.playEndTone();
    if (isVideoSession(session)) {
      platform::mainQueue().post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->c_.windows.markVideoCallEnded();
      });
    }
    postForThisCall(kMissedCloseSeconds, [](NativeCallManager& self) { self.closeCallWindows(); });
  } else {
    postForThisCall(0, [](NativeCallManager& self) { self.closeCallWindows(); });
  }
  postForThisCall(0, [](NativeCallManager& self) { self.stopMedia(); });
  // The clean-up starts a new generation, which drops steps of this call that are still pending,
  // so the delayed window close above has to come due first.
  postForThisCall(kCleanupAfterEndSeconds, [](NativeCallManager& self) { self.cleanup(); });
}

// Walks the call through busy, then ended, then closed windows and clean-up, each on its own delay
// from now. Unlike handleRemoteEnd it cancels an open reconnect window without being forced.
void NativeCallManager::handleBusyOrDecline() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto& call = state_.call;
  timeline_.noteEndReason("the other side is busy / declined");
  if (call.iceDisconnectTimer) call.iceDisconnectTimer->cancel();
  call.iceDisconnectTimer.reset();
  timers_.stopAll();
  callLogBridge_.finalize(makeCallLogContext(), "busyOrRemoteDecline");
  c_.tones.stopTone();
  updateState(CallState::Kind::busy);
  c_.tones.playEndTone();
  postForThisCall(0, [](NativeCallManager& self) { self.stopMedia(); });
  postForThisCall(kBusyEndedSeconds, [](NativeCallManager& self) {
    // The state may have changed during the delay; only a call that is still busy moves on to
    // ended.
    if (self.state_.call.callState.kind() != CallState::Kind::busy) return;
    self.updateState(CallState::Kind::ended);
    if (isVideoSession(self.state_.call.currentSession)) self.c_.windows.markVideoCallEnded();
  });
  postForThisCall(kBusyCloseSeconds, [](NativeCallManager& self) {
    self.closeCallWindows();
    self.cleanup();
  });
}

void NativeCallManager::signalingDidReceiveEndCall(const std::optional<std::string>& from) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto& call = state_.call;
  // Tested before the timeline step, so a late frame leaves no entry for a call that is over.
  if (!call.callState.isInCall()) return;
  if (timeline_.isRunning()) timeline_.step("end/cancel signal from " + from.value_or("-"));
  RemoteEndFacts facts = remoteEndFacts(from);
  const auto route = routeEndFrame(facts);
  switch (route) {
    case RemoteEndRoute::ignoredNotInCall:
    // An end frame carries no verdict about ringing time, so this route does nothing here; it is
    // listed because the switch names its routes without a default.
    case RemoteEndRoute::noAnswer:
      return;
    case RemoteEndRoute::ignoredOtherPeer:
      log("[NativeCallMgr] end/cancel from " + splitSignalingAddress(*from).user +
          " ignored — not the current peer (" + call.remoteUserNumber.value_or("") + ")");
      return;
    case RemoteEndRoute::ignoredIgnoredAnswer:
      log("[NativeCallMgr] end/cancel from " + *from + " ignored — that device's answer was ignored; our call is with " +
          call.remoteDeviceUdid.value_or("nil"));
      return;
    case RemoteEndRoute::ignoredNotAnsweringDevice:
      log("[NativeCallMgr] end/cancel from " + *from + " ignored — the call was answered by " +
          call.remoteDeviceUdid.value_or("nil"));
      return;
    case RemoteEndRoute::busyOrDecline:
      log("[NativeCallMgr] Remote call ended (socket)");
      handleBusyOrDecline();
      return;
    case RemoteEndRoute::remoteEnd:
    case RemoteEndRoute::remoteEndForced:
      log("[NativeCallMgr] Remote call ended (socket)");
      // Uses the state as it was when the frame arrived. It only adds a log line; the call ends
      // the same way below.
      if (facts.outgoing && facts.state != CallState::Kind::connected) {
        log("[NativeCallMgr] callee ended after answering — never connected, not busy");
      }
      // Only the forced route may end the call while its reconnect window is open.
      handleRemoteEnd(route == RemoteEndRoute::remoteEndForced);
      return;
  }
}

// The first rejection during a call keeps the call and asks for new credentials. A second one in
// the same call, or one outside a call, falls through to the failed state and clean-up.
void NativeCallManager::signalingDidFailAuth() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto& call = state_.call;
  auto& kept = state_.kept;
  if (timeline_.isRunning()) timeline_.step("⚠️ call socket rejected the token (invalid_token) — re-auth path");
  std::string age = "never set";
  if (kept.lastCredentialsSetAt) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fs",
                  std::chrono::duration<double>(clock().now() - *kept.lastCredentialsSetAt).count());
    age = text;
  }
  const auto& session = call.currentSession;
  log("[NativeCallMgr] Auth failed — token invalid | callState=" + callStateName(call.callState) + " direction=" +
      (!session ? "nil" : session->direction == CallDirection::outgoing ? "outgoing" : "incoming") +
      " incomingFromPush=" + (call.incomingFromPush ? "true" : "false") + " credentialsAge=" + age);
  if (call.callState.isInCall() && !call.reauthAttempted) {
    // Set before the fetch, so another rejection cannot start a second round for this call.
    call.reauthAttempted = true;
    call.awaitingReauth = true;
    // Only the token goes: the user's number and device stay, so frames and
    // candidates of the running call still carry their sender, and the call
    // counts as lacking credentials until fresh ones arrive.
    kept.myAuthToken.reset();
    log("[NativeCallMgr] Auth failed — dropping the token and re-fetching, call kept alive");
    if (c_.fetchCredentials) c_.fetchCredentials("invalid-token");
    return;
  }
  callLogBridge_.finalize(makeCallLogContext(), "authFailed");
  updateState(CallState::failed("Auth failed"));
  // Posted without tying it to this call: cleanup() runs right below and starts a new generation,
  // which would drop a step bound to the old one.
  platform::mainQueue().post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->closeCallWindows();
  });
  cleanup();
}

// The id can arrive during the call, after an outgoing call was cancelled, or when nothing needs
// it. The three paths store it, close the server's record with it, or only log it.
void NativeCallManager::signalingDidReceiveCallRecordId(std::int64_t recordId) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto& call = state_.call;
  const auto& session = call.currentSession;
  const std::string id = std::to_string(recordId);
  if (session && call.callState.isInCall()) {
    // The first id stays. If 7 is stored, another 7 passes and changes nothing, while 8 is
    // ignored.
    if (call.currentCallId && *call.currentCallId != recordId) {
      log("[CallLog] call-record id " + id + " ignored — this call already has id " +
          std::to_string(*call.currentCallId));
      return;
    }
    log("[NativeCallMgr] Received call-record id: " + id + " (dir=" +
        (session->direction == CallDirection::outgoing ? "outgoing, from offer ack" : "incoming, from getPendingCall") +
        ")");
    call.currentCallId = recordId;
    return;
  }
  // Holds for an outgoing call that ended before connecting and before its id was known, so the
  // server could not yet be told which record to close. The context is filled by hand because the
  // id comes from this frame, not from the call record.
  if (session && session->direction == CallDirection::outgoing && !session->connectedAt && !call.currentCallId) {
    log("[CallEnd] call-record id " + id + " arrived after an unanswered cancel — closing the server record");
    CallLogContext context;
    context.direction = session->direction;
    context.callId = recordId;
    context.remoteUserNumber = call.remoteUserNumber;
    context.isAudio = session->type != CallType::video;
    context.sessionId = session->sessionId;
    context.webView = page_.webView();
    callLogBridge_.serverEnd(context, "lateCallId");
    return;
  }
  log("[CallLog] call-record id " + id + " ignored — no active call (late ack/pending record) state=" +
      callStateName(call.callState));
}

}  // namespace orvik
