// What the web application tells the call engine about the signed-in
// account: special calling access, the server's call-finished notice,
// screenshot access, the subscription flag. (Credentials and the decoy and
// wipe-out flags are in call_credentials.cpp.)
#include "calls/control/in_call/call_limits.h"
#include "calls/control/in_call/media_switching.h"
#include "calls/control/native_call_manager.h"
#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/settings/user_defaults.h"

namespace orvik {

// May be called from any thread. Off the main queue it posts itself there with copies of both
// arguments and returns at once, so limits_ is reached from the main queue alone. The weak pointer
// makes the posted call do nothing if the manager has gone by then.
void NativeCallManager::setCallLimitExempt(bool exempt, const std::vector<std::string>& numbers) {
  if (!platform::mainQueue().isCurrent()) {
    platform::mainQueue().post([weak = weak_from_this(), exempt, numbers] {
      if (auto self = weak.lock()) self->setCallLimitExempt(exempt, numbers);
    });
    return;
  }
  limits_->setExempt(exempt, numbers);
}

void NativeCallManager::handleServerCallFinished() {
  if (!platform::mainQueue().isCurrent()) {
    platform::mainQueue().post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->handleServerCallFinished();
    });
    return;
  }
  auto& call = state_.call;
  const auto kind = call.callState.kind();
  const bool live = kind == CallState::Kind::ringing || kind == CallState::Kind::calling ||
                    kind == CallState::Kind::connecting || kind == CallState::Kind::connected;
  // A live state is not enough. A call that is still ringing and has no connectedAt ignores the
  // notice and goes on.
  if (!live || !call.currentSession || !call.currentSession->connectedAt) {
    log("[NativeCallMgr] server CALL_FINISHED — no connected call here (state=" + callStateName(call.callState) +
        "), ignoring");
    return;
  }
  // With no peer connection the state counts as newState, which is not media up, so the call ends
  // at once.
  const auto ice = peerConn() ? peerConn()->lastIceState() : IceConnectionState::newState;
  const bool mediaUp = ice == IceConnectionState::connected || ice == IceConnectionState::completed;
  // A pending iceDisconnectTimer ends the call too, even if the last ICE state still reads
  // connected.
  if (!mediaUp || call.iceDisconnectTimer) {
    endAsOtherSideGone();
    return;
  }
  call.serverCallFinishedAt = clock().now();
  log("[NativeCallMgr] server CALL_FINISHED while media still connected — will end at once if the connection drops "
      "within 60s");
  // The connection-state handler ends the call at once when it drops
  // within kServerCallFinishedGraceSeconds of serverCallFinishedAt.
}

void NativeCallManager::endAsOtherSideGone() {
  log("[NativeCallMgr] ❌ server CALL_FINISHED + connection down — the other side is gone (app closed/killed); "
      "ending now");
  // Noted before handleRemoteEnd, so the timeline already holds the reason when the end is
  // processed.
  timeline_.noteEndReason("the other side's app closed mid-call (server CALL_FINISHED)");
  handleRemoteEnd(true);
}

// Main queue only. The flag goes both into the kept state and into the user defaults, where the
// next manager reads it back.
void NativeCallManager::setScreenshotAccessAllowed(bool allowed) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  state_.kept.isScreenshotAccessAllowed = allowed;
  c_.defaults.setBool(kScreenshotAccessKey, allowed);
  log(std::string("[NativeCallMgr] screenshotAccessAllowed → ") + (allowed ? "true" : "false"));
  // A share under way gets the new value in a later turn of the main queue, not inside this call.
  if (media_->isScreenShareUnderWay()) {
    platform::mainQueue().post([weak = weak_from_this(), allowed] {
      if (auto self = weak.lock()) self->media_->applyScreenshotAccess(allowed);
    });
  }
}

void NativeCallManager::setLocalIsSubscribed(bool subscribed) { limits_->setLocalIsSubscribed(subscribed); }

}  // namespace orvik
