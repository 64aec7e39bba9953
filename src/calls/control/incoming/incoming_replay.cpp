// The page handed credentials over: the call parked while they were missing
// is replayed as it was announced (and accepted, when it was).
#include "calls/control/incoming/incoming_call.h"
#include "platform/dispatch/queue_checker.h"

namespace orvik {

void IncomingCall::replayParked() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto [decision, slot] = takeParked(state() == CallState::Kind::idle);
  switch (decision) {
    case DeferredReplay::nothingParked: return;
    case DeferredReplay::dropStale:
      log("[IncomingFlow] parked call " + slot->pushId + " is stale — dropped");
      return;
    case DeferredReplay::dropBusy:
      log("[IncomingFlow] parked call " + slot->pushId + " dropped — another call is active");
      return;
    case DeferredReplay::replay: break;
  }
  const DeferredIncoming& parked = *slot;
  log("[IncomingFlow] replaying parked call " + parked.pushId + (parked.acceptWhenReady ? " (accepted early)" : "") +
      (parked.showsCallWindow ? " (with its call window)" : ""));
  const auto parkedName = parked.fromName.empty() ? std::nullopt : std::optional<std::string>(parked.fromName);
  if (parked.showsCallWindow && !parked.acceptWhenReady) {
    // The page asked for the call's window, and a first-time call rings in
    // that window: the replay must too, or it rings with nothing to answer.
    handleIncomingCall(parked.from, parkedName, parked.isAudio, parked.pushId, parked.isDarkMode);
    return;
  }
  prepareSignalingForIncoming(parked.from, parkedName, parked.isAudio, parked.pushId, parked.imageUrl, parked.fromPush,
                              parked.remoteIsSubscribed, parked.isDarkMode, parked.identityGuessed);
  if (parked.acceptWhenReady) {
    acceptFromPanel(parked.from, parked.fromName.empty() ? parked.from : parked.fromName, parked.isAudio,
                    parked.pushId, parked.isDarkMode);
  }
}

}  // namespace orvik
