// Candidate exchange: local candidates go to the other side as "candidate"
// frames (the caller holds its own until the callee's answer says which
// device picked up; the callee sends at once, by broadcast until it learns the
// caller's device), remote candidates go through the ICE candidate buffer and
// teach the call's device, and while nothing connects after the answer the
// candidates of the current ICE generation are sent again, at 6 s and 12 s.
#include "calls/control/native_call_manager.h"
#include "calls/control/shared/call_frame_routing.h"
#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"

namespace orvik {

namespace {

// Copies a candidate into the form the call state stores; local() reverses it field by field
// before a stored candidate is sent.
HeldLocalCandidate held(const LocalIceCandidate& candidate) {
  return {candidate.sdpMid, candidate.sdpMLineIndex, candidate.candidate};
}

LocalIceCandidate local(const HeldLocalCandidate& candidate) {
  return {candidate.sdpMid, candidate.sdpMLineIndex, candidate.candidate};
}

std::string midText(const std::string& mid, const char* none) { return mid.empty() ? std::string(none) : mid; }

}  // namespace

void NativeCallManager::peerConnectionDidGenerateCandidate(const LocalIceCandidate& candidate) {
  // The peer connection reports on the main queue already; a report from
  // elsewhere hops there first.
  if (!platform::mainQueue().isCurrent()) {
    // The candidate is copied into the task and the manager held weakly, so a manager destroyed
    // before the task runs is skipped and not kept alive.
    platform::mainQueue().post([weak = weak_from_this(), candidate] {
      if (auto self = weak.lock()) self->sendOrBufferLocalCandidate(candidate);
    });
    return;
  }
  sendOrBufferLocalCandidate(candidate);
}

// Decides between sending now and holding. A candidate passes three gates in order: both addresses
// known, the caller's answer received, and the socket authenticated. Failing the first loses it,
// while failing either of the others puts it in pendingLocalCandidates for a later flush.
void NativeCallManager::sendOrBufferLocalCandidate(const LocalIceCandidate& candidate) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto& call = state_.call;
  const auto from = myFromAddress();
  if (!call.remoteUserNumber || !from) {
    log("[NativeCallMgr] ICE candidate — missing remoteUserNumber or myFromAddress, dropping");
    return;
  }
  // Recorded before the holding checks, so the resend list covers held candidates as well as sent
  // ones. A candidate dropped above is in neither list.
  call.localCandidatesThisGeneration.push_back(held(candidate));
  const auto& session = call.currentSession;
  // Without a session, or on an incoming call, this gate does not apply and the candidate moves
  // on.
  if (session && session->direction == CallDirection::outgoing && !call.remoteAnswerReceived) {
    call.pendingLocalCandidates.push_back(held(candidate));
    log("[NativeCallMgr] Buffering local ICE candidate (until the answer) total=" +
        std::to_string(call.pendingLocalCandidates.size()) + " sdpMid=" + midText(candidate.sdpMid, "-"));
    return;
  }
  if (call.awaitingReauth) {
    // The server rejected the token and the socket waits for fresh
    // credentials: a frame sent now would be lost. It goes out with the
    // others once the socket is back (signalingDidConnect).
    call.pendingLocalCandidates.push_back(held(candidate));
    log("[NativeCallMgr] Holding local ICE candidate until the call socket is re-authenticated total=" +
        std::to_string(call.pendingLocalCandidates.size()));
    return;
  }
  // An empty device string means broadcast to all of the user's devices, which is how a callee
  // sends until it learns the caller's device.
  const std::string device = call.remoteDeviceUdid.value_or("");
  log("[NativeCallMgr] Sending ICE candidate → " +
      (device.empty() ? *call.remoteUserNumber + " (broadcast — caller device unknown)"
                      : signalingAddress(*call.remoteUserNumber, device)) +
      " sdpMid=" + midText(candidate.sdpMid, "-"));
  sendLocalCandidate(candidate, *call.remoteUserNumber, device, *from);
}

// Builds and emits one candidate frame; direct sends, flushes and resends all end here. It checks
// no call state, so callers decide beforehand whether sending is allowed.
void NativeCallManager::sendLocalCandidate(const LocalIceCandidate& candidate, const std::string& toUser,
                                           const std::string& toDevice, const std::string& from) {
  log("[NativeCallMgr] sendLocalCandidate — to=" + toUser + " deviceUdid=" + firstCharacters(toDevice, 8) +
      "… sdpMid=" + midText(candidate.sdpMid, "nil"));
  OutgoingCallMessage message;
  message.type = "candidate";
  message.to = signalingAddress(toUser, toDevice);
  message.from = from;
  // An empty mid is written as null rather than as an empty string, so the receiver can tell that
  // it is absent.
  message.candidate = nlohmann::json{
      {"candidate", candidate.candidate},
      {"sdpMid", candidate.sdpMid.empty() ? nlohmann::json() : nlohmann::json(candidate.sdpMid)},
      {"sdpMLineIndex", candidate.sdpMLineIndex}};
  message.advertisesIceRestart = true;
  signaling().emitCall(message.dictionary());
}

// Empties the held list towards the device known at this moment, or by broadcast if none is known.
// It does not look at the answer or authentication state, so callers must check those first.
void NativeCallManager::flushPendingLocalCandidates() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto& call = state_.call;
  const auto from = myFromAddress();
  if (!call.remoteUserNumber || !from) {
    log("[NativeCallMgr] flushPendingLocalCandidates — missing remoteUserNumber/from, discarding " +
        std::to_string(call.pendingLocalCandidates.size()));
    // Without both addresses the held candidates are discarded, not kept for another try;
    // localCandidatesThisGeneration still has them.
    call.pendingLocalCandidates.clear();
    return;
  }
  const std::string device = call.remoteDeviceUdid.value_or("");
  log("[NativeCallMgr] Flushing " + std::to_string(call.pendingLocalCandidates.size()) +
      " buffered ICE candidate(s) → " + signalingAddress(*call.remoteUserNumber, device));
  // Taken out first: a send never re-enters, but the list is ours to empty.
  const auto pending = std::exchange(call.pendingLocalCandidates, {});
  for (const auto& candidate : pending) sendLocalCandidate(local(candidate), *call.remoteUserNumber, device, *from);
}

void NativeCallManager::signalingDidReceiveCandidate(const std::string& candidate,
                                                     const std::optional<std::string>& sdpMid,
                                                     std::int32_t sdpMLineIndex,
                                                     const std::optional<std::string>& deviceUdid) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto& call = state_.call;
  // Counted for each incoming candidate, even if no device is learned from it; the resend log
  // reports the total.
  ++call.remoteCandidatesReceived;
  // Only the first non-empty device id is taken here; a candidate from another device later does
  // not replace it.
  if (!call.remoteDeviceUdid && deviceUdid && !deviceUdid->empty()) {
    call.remoteDeviceUdid = *deviceUdid;
    log("[NativeCallMgr] remoteDeviceUdid learned from ICE candidate: " + *deviceUdid);
    const auto& session = call.currentSession;
    const bool callerAwaitingAnswer =
        session && session->direction == CallDirection::outgoing && !call.remoteAnswerReceived;
    // Learning the device releases held candidates only if neither reason for holding them still
    // applies. A caller still waiting for the answer keeps them, since a candidate alone does not
    // say which device picked up.
    if (!call.pendingLocalCandidates.empty() && !callerAwaitingAnswer && !call.awaitingReauth) {
      flushPendingLocalCandidates();
    }
  }
  // Reached on every path, so the remote candidate is handed on whether or not its device was new.
  iceManager_.addRemoteCandidate(candidate, sdpMid, sdpMLineIndex);
}

// Arms the next resend, replacing a timer already running, and does nothing more once two resends
// are done.
void NativeCallManager::scheduleCandidateResend() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto& call = state_.call;
  if (call.candidateResendTimer) call.candidateResendTimer->cancel();
  call.candidateResendTimer.reset();
  const int done = call.candidateResendsDone;
  // Also keeps the index into kCandidateResendOffsets within its first two entries.
  if (done >= 2) return;
  const double offset = kCandidateResendOffsets[done];
  // Offsets count from the answer, but the second timer is armed when the first fires. With
  // offsets 6 and 12, the first delay is 6 and the second is 12 - 6 = 6, not 12.
  const double delay = done == 0 ? offset : offset - kCandidateResendOffsets[0];
  call.candidateResendTimer = thisCall().postCancellable(delay, [this, offset] { candidateResendDue(offset); });
}

// Runs when a resend timer fires. If the call has ended or ICE is up it returns without arming
// another, which ends the series.
void NativeCallManager::candidateResendDue(double offset) {
  auto& call = state_.call;
  if (!call.callState.isInCall()) return;
  call.candidateResendTimer.reset();
  if (isIceUp()) return;
  // Must be raised before scheduleCandidateResend, which picks the next delay from it; otherwise
  // the first step would repeat for as long as ICE stays down.
  ++call.candidateResendsDone;
  resendCandidatesByBroadcast("still not connected " + std::to_string(static_cast<int>(offset)) +
                              "s after the answer (received " + std::to_string(call.remoteCandidatesReceived) +
                              " candidate(s) from the peer)");
  scheduleCandidateResend();
}

// Sends the whole current generation again, including candidates that already went out. The held
// list is left untouched.
void NativeCallManager::resendCandidatesByBroadcast(const std::string& reason) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto& call = state_.call;
  const auto from = myFromAddress();
  if (!call.remoteUserNumber || !from) return;
  const auto candidates = call.localCandidatesThisGeneration;
  const std::string remote = *call.remoteUserNumber;
  const std::string device = call.remoteDeviceUdid.value_or("");
  log("[Deliver] " + reason + " — re-sending " + std::to_string(candidates.size()) +
      " local candidate(s) by broadcast → " + remote + " (remoteDeviceUdid=" + call.remoteDeviceUdid.value_or("nil") +
      ")");
  if (timeline_.isRunning()) {
    timeline_.step("📮 nothing received from the other side — re-sent " + std::to_string(candidates.size()) +
                   " ICE candidate(s) by broadcast");
  }
  // Broadcast comes first even when a device is known, so delivery does not depend on that id
  // being right. A known device then gets its own addressed copies: three candidates make six
  // frames.
  for (const auto& candidate : candidates) sendLocalCandidate(local(candidate), remote, "", *from);
  if (!device.empty()) {
    for (const auto& candidate : candidates) sendLocalCandidate(local(candidate), remote, device, *from);
  }
}

// Judges by the last state the peer connection reported. Both connected and completed count as up,
// and having no peer connection counts as down.
bool NativeCallManager::isIceUp() const {
  if (!peerConn()) return false;
  const auto state = peerConn()->lastIceState();
  return state == IceConnectionState::connected || state == IceConnectionState::completed;
}

}  // namespace orvik
