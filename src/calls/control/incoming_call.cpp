#include "calls/control/incoming_call.h"

#include <chrono>

#include "platform/queue_checker.h"

namespace orvik {

IncomingCall::IncomingCall(Collaborators collaborators) : c_(collaborators) {}

IncomingCall::~IncomingCall() {
  if (call_.acceptWatchdogTimer) call_.acceptWatchdogTimer->cancel();
}

void IncomingCall::parkAnnounced(DeferredIncoming announced) {
  announced.at = c_.clock.now();
  deferredIncoming_ = parkAnnouncedIncoming(deferredIncoming_, std::move(announced));
}

void IncomingCall::parkAccepted(DeferredIncoming accepted) {
  accepted.at = c_.clock.now();
  deferredIncoming_ = parkAcceptedIncoming(deferredIncoming_, std::move(accepted));
}

IncomingCall::Replay IncomingCall::takeParked(bool managerIdle) {
  auto slot = std::exchange(deferredIncoming_, std::nullopt);
  const auto decision = decideDeferredReplay(slot, c_.clock.now(), managerIdle, kParkedCallTTL);
  return Replay{decision, std::move(slot)};
}

void IncomingCall::rememberEnded(const std::string& pushId) {
  if (pushId.empty()) return;
  const auto now = c_.clock.now();
  std::lock_guard lock(endedLock_);
  std::erase_if(ended_, [&](const auto& entry) {
    return std::chrono::duration<double>(now - entry.second).count() >= kRecentlyEndedSeconds;
  });
  ended_[pushId] = now;
}

bool IncomingCall::wasRecentlyEnded(const std::string& pushId) const {
  if (pushId.empty()) return false;
  const auto now = c_.clock.now();
  std::lock_guard lock(endedLock_);
  const auto found = ended_.find(pushId);
  return found != ended_.end() && std::chrono::duration<double>(now - found->second).count() < kRecentlyEndedSeconds;
}

void IncomingCall::storeOffer(PendingRemoteOffer offer) {
  call_.originalOfferSdp = offer.sdp.sdp;
  call_.pendingRemoteOffer = std::move(offer);
}

std::optional<PendingRemoteOffer> IncomingCall::takeOfferToApply(bool connectionReady, bool remoteDescriptionSet) {
  if (!connectionReady || !call_.captureReadyForAnswer || call_.answerInProgress || remoteDescriptionSet || !call_.pendingRemoteOffer) {
    return std::nullopt;
  }
  call_.answerInProgress = true;
  return std::exchange(call_.pendingRemoteOffer, std::nullopt);
}

void IncomingCall::armAcceptWatchdog(const std::string& phase) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (call_.acceptWatchdogTimer || c_.host.answerSent()) return;
  call_.acceptWatchdogTimer = c_.host.thisCall().postCancellable(
      kAcceptWatchdogSeconds, lifetime_.weak(this), [phase](IncomingCall& self) { self.acceptWatchdogFired(phase); });
}

void IncomingCall::acceptWatchdogFired(const std::string& phase) {
  if (!c_.host.isInCall()) return;
  call_.acceptWatchdogTimer.reset();
  acceptWatchdogExpired(phase);
}

void IncomingCall::cancelAcceptWatchdog() {
  if (auto watchdog = std::exchange(call_.acceptWatchdogTimer, nullptr)) watchdog->cancel();
}

void IncomingCall::reset() {
  cancelAcceptWatchdog();
  call_ = PerCall{};
}

}  // namespace orvik
