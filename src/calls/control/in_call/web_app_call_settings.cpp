// The web application's settings of a running call; see
// web_app_call_settings.h.
#include "calls/control/in_call/web_app_call_settings.h"

#include "calls/control/in_call/call_limits.h"
#include "calls/control/in_call/media_switching.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/settings/user_defaults.h"

namespace orvik {

// c_ keeps references to its collaborators, so each of them must outlive this object.
WebAppCallSettings::WebAppCallSettings(Collaborators collaborators) : c_(std::move(collaborators)) {}

void WebAppCallSettings::setCallLimitExempt(bool exempt, const std::vector<std::string>& numbers) {
  if (!platform::mainQueue().isCurrent()) {
    // The lambda copies numbers because the caller's vector may be gone when the main queue runs
    // it. If this object is destroyed first, the weak pointer gives null and the setting is
    // dropped.
    platform::mainQueue().post([weak = lifetime_.weak(this), exempt, numbers] {
      if (auto* self = weak.get()) self->setCallLimitExempt(exempt, numbers);
    });
    return;
  }
  c_.limits.setExempt(exempt, numbers);
}

void WebAppCallSettings::handleServerCallFinished() {
  if (!platform::mainQueue().isCurrent()) {
    platform::mainQueue().post([weak = lifetime_.weak(this)] {
      if (auto* self = weak.get()) self->handleServerCallFinished();
    });
    return;
  }
  auto& call = c_.life.record().call;
  const auto kind = call.callState.kind();
  const bool live = kind == CallState::Kind::ringing || kind == CallState::Kind::calling ||
                    kind == CallState::Kind::connecting || kind == CallState::Kind::connected;
  // The state and connectedAt are both needed: an ended call can still carry a connectedAt, and a
  // ringing one has none yet.
  if (!live || !call.currentSession || !call.currentSession->connectedAt) {
    c_.log("[NativeCallMgr] server CALL_FINISHED — no connected call here (state=" + callStateName(call.callState) +
           "), ignoring");
    return;
  }
  const auto* peer = c_.connection.existing();
  // With no connection object the state reads as newState, which counts as media down, so a
  // connected call ends at once.
  const auto ice = peer ? peer->lastIceState() : IceConnectionState::newState;
  const bool mediaUp = ice == IceConnectionState::connected || ice == IceConnectionState::completed;
  // An armed disconnect timer means the reconnect window is open, so the call ends even if the
  // last ICE state still says connected.
  if (!mediaUp || call.iceDisconnectTimer) {
    endAsOtherSideGone();
    return;
  }
  // A repeated notice overwrites the time, so the grace period counts from the latest one.
  call.serverCallFinishedAt = c_.clock.now();
  c_.log("[NativeCallMgr] server CALL_FINISHED while media still connected — will end at once if the connection "
         "drops within 60s");
  // The connection-state handler ends the call at once when it drops
  // within kServerCallFinishedGraceSeconds of serverCallFinishedAt.
}

// Does not hop queues itself, unlike handleServerCallFinished, so callers must already be on the
// main queue.
void WebAppCallSettings::endAsOtherSideGone() {
  c_.log("[NativeCallMgr] ❌ server CALL_FINISHED + connection down — the other side is gone (app closed/killed); "
         "ending now");
  c_.timeline.noteEndReason("the other side's app closed mid-call (server CALL_FINISHED)");
  c_.life.handleRemoteEnd(/*force=*/true);
}

void WebAppCallSettings::setScreenshotAccessAllowed(bool allowed) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  c_.life.record().kept.isScreenshotAccessAllowed = allowed;
  c_.defaults.setBool(kScreenshotAccessKey, allowed);
  c_.log(std::string("[NativeCallMgr] screenshotAccessAllowed → ") + (allowed ? "true" : "false"));
  // Without a share only the record and the defaults change. The posted step carries its own copy
  // of allowed and does not ask again whether the share is still under way.
  if (c_.media.isScreenShareUnderWay()) {
    platform::mainQueue().post([weak = lifetime_.weak(this), allowed] {
      if (auto* self = weak.get()) self->c_.media.applyScreenshotAccess(allowed);
    });
  }
}

}  // namespace orvik
