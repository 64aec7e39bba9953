// An offer the current peer sends in the middle of the call (a renegotiation
// or its own ICE restart, typically a mobile peer whose network changed) is
// answered on the same connection, one at a time.
#include "calls/control/recovery/ice_recovery.h"
#include "calls/control/shared/call_frame_routing.h"
#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"

namespace orvik {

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

}  // namespace orvik
