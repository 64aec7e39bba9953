// The manager's side of ICE recovery: the peer's restart frames, its offers
// in the middle of the call and the attempt timer of the call's negotiation,
// handed to IceRecovery
// (ice_recovery.h), which talks to the ports itself.
#include "calls/control/native_call_manager.h"

namespace orvik {

void NativeCallManager::armIceAttemptTimer(const std::string& reason, std::optional<double> timeout) {
  iceRecovery_.armAttemptTimer(reason, timeout);
}

void NativeCallManager::signalingDidReceiveRestartCapability(const std::optional<std::string>& from) {
  iceRecovery_.peerAdvertisedRestart(from);
}

void NativeCallManager::signalingDidReceiveRestartOffer(const SDPPayload& offer, std::optional<std::int64_t> attempt,
                                                        const std::optional<std::string>& from) {
  iceRecovery_.restartOfferReceived(offer, attempt, from);
}

void NativeCallManager::signalingDidReceiveRestartAnswer(const SDPPayload& answer, std::optional<std::int64_t> attempt,
                                                         const std::optional<std::string>& from) {
  iceRecovery_.restartAnswerReceived(answer, attempt, from);
}

void NativeCallManager::signalingDidReceiveRestartRequest(const std::optional<std::string>& from) {
  iceRecovery_.restartRequestReceived(from);
}

void NativeCallManager::handleMidCallOffer(const SDPPayload& offer, const std::string& from) {
  iceRecovery_.midCallOfferReceived(offer, from);
}

}  // namespace orvik
