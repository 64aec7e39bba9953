// The manager's side of ICE recovery: the peer's restart frames and the
// attempt timer of the call's negotiation, handed to IceRecovery
// (recovery/ice_recovery.h), which talks to the ports itself.
#include "calls/control/native_call_manager.h"
#include "calls/control/recovery/ice_recovery.h"

namespace orvik {

void NativeCallManager::armIceAttemptTimer(const std::string& reason, std::optional<double> timeout) {
  iceRecovery_->armAttemptTimer(reason, timeout);
}

void NativeCallManager::signalingDidReceiveRestartCapability(const std::optional<std::string>& from) {
  iceRecovery_->peerAdvertisedRestart(from);
}

void NativeCallManager::signalingDidReceiveRestartOffer(const SDPPayload& offer, std::optional<std::int64_t> attempt,
                                                        const std::optional<std::string>& from) {
  iceRecovery_->restartOfferReceived(offer, attempt, from);
}

void NativeCallManager::signalingDidReceiveRestartAnswer(const SDPPayload& answer, std::optional<std::int64_t> attempt,
                                                         const std::optional<std::string>& from) {
  iceRecovery_->restartAnswerReceived(answer, attempt, from);
}

void NativeCallManager::signalingDidReceiveRestartRequest(const std::optional<std::string>& from) {
  iceRecovery_->restartRequestReceived(from);
}

}  // namespace orvik
