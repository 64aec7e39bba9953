// Events that rescue or end a call outside the normal offer and answer: an
// offer the current peer sends in the middle of the call (a renegotiation or
// its own ICE restart, typically a mobile peer whose network changed) is
// answered on the same connection, one at a time (IceRecovery); a fatal
// error of the peer connection ends the active call, telling the peer first
// (the manager's). The accept
// watchdog's verdict lives with the accept path (call_answering.cpp).
#include "calls/control/call_frame_routing.h"
#include "calls/control/ice_recovery.h"
#include "calls/control/native_call_manager.h"
#include "core/native_logger.h"
#include "platform/queue_checker.h"

namespace orvik {

std::string callStateName(const CallState& state);

void IceRecovery::midCallOfferReceived(const SDPPayload& offer, const std::string& from) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (midCallOfferInProgress_) {
    c_.log("[NativeCallMgr] mid-call offer from " + from + " ignored — already answering one");
    return;
  }
  midCallOfferInProgress_ = true;
  lastPeerMidCallOfferAt_ = c_.clock.now();
  // The peer's own offer replaces the plain re-offer we may be waiting on.
  plainRestartInFlight_ = false;
  learnRemoteDeviceFromAddress(from, "mid-call offer");
  c_.log("[NativeCallMgr] 🔁 mid-call offer from " + from +
         " (peer renegotiation / ICE restart) — answering on the same connection");
  timelineStep("🔁 the other side re-offered (network recovery) — answering");
  const auto attempt = c_.life.thisCall();
  beginIceGeneration();
  c_.supersedeVideoUpgradeOffer();
  c_.connection.connection().answerIceRestartOffer(
      offer, attempt.bind(lifetime_.weak(this), [](IceRecovery& self) { self.c_.ice.remoteDescriptionWasSet(); }),
      attempt.bind(lifetime_.weak(this), [](IceRecovery& self, const std::optional<std::string>& answer) {
        self.midCallAnswerReady(answer);
      }));
}

void IceRecovery::midCallAnswerReady(const std::optional<std::string>& answer) {
  const auto call = currentCall();
  if (!call.inCall) return;
  midCallOfferInProgress_ = false;
  if (!answer) {
    c_.log("[NativeCallMgr] mid-call answer could not be created — staying on the old description");
    c_.ice.remoteDescriptionWasSet();
    return;
  }
  if (!call.remoteUserNumber || !call.fromAddress) {
    c_.log("[NativeCallMgr] mid-call answer — missing remoteUserNumber or myFromAddress, not sent");
    return;
  }
  c_.signals.sendAnswer(*call.remoteUserNumber, call.remoteDeviceUdid.value_or(""), *call.fromAddress, *answer);
  if (!iceUp()) armAttemptTimer("answered the peer's re-offer");
}

void NativeCallManager::handleMidCallOffer(const SDPPayload& offer, const std::string& from) {
  iceRecovery_.midCallOfferReceived(offer, from);
}

void NativeCallManager::peerConnectionDidFail(const PeerConnectionError& error) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto& call = state_.call;
  log("[NativeCallMgr] PeerConn error: " + error.description);
  // A failure can reach us after the call it belonged to ended; it must not
  // end whatever call runs now or tear down an idle manager again.
  if (!call.callState.isInCall()) {
    log("[NativeCallMgr] PeerConn error ignored — no active call (state=" + callStateName(call.callState) + ")");
    return;
  }
  timeline_.noteEndReason("WebRTC error: " + error.description);
  callLogBridge_.finalize(makeCallLogContext(), "iceFailed");
  // The peer would otherwise wait on a call that is gone here until its own
  // time-outs end it.
  if (const auto from = myFromAddress(); call.remoteUserNumber && from) {
    const bool connected = call.currentSession && call.currentSession->connectedAt.has_value();
    const std::string device = connected ? call.remoteDeviceUdid.value_or("") : "";
    log("[NativeCallMgr] PeerConn error — sending endCall to " + signalingAddress(*call.remoteUserNumber, device));
    signaling().sendEndCall(*call.remoteUserNumber, device, *from);
  }
  updateState(CallState::failed(error.description));
  c_.tones.playEndTone();
  platform::mainQueue().post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->closeCallWindows();
  });
  cleanup();
}

}  // namespace orvik
