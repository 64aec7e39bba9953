// Connection-state handling: the one place where the call learns that media
// can flow (the first connect makes the call connected), that a connected
// call dropped (the 45 s reconnect window opens) or that a connection
// failed. When the server already reported the other side's call as
// finished, a drop within 60 s ends the call at once. A fatal error of the
// peer connection ends the active call, telling the peer first.

#include "calls/control/in_call/call_limits.h"
#include "calls/control/in_call/web_app_call_settings.h"
#include "calls/control/native_call_manager.h"
#include "calls/control/recovery/ice_recovery.h"
#include "calls/control/shared/call_frame_routing.h"
#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"

namespace orvik {

namespace {

const char* peerStateName(PeerConnectionState state) {
  switch (state) {
    case PeerConnectionState::newState: return "new";
    case PeerConnectionState::connecting: return "connecting";
    case PeerConnectionState::connected: return "connected";
    case PeerConnectionState::disconnected: return "disconnected";
    case PeerConnectionState::failed: return "failed";
    case PeerConnectionState::closed: return "closed";
  }
  return "?";
}

}  // namespace

void NativeCallManager::peerConnectionDidChangeIceState(PeerConnectionState state) {
  if (!platform::mainQueue().isCurrent()) {
    platform::mainQueue().post([weak = weak_from_this(), state] {
      if (auto self = weak.lock()) self->peerConnectionDidChangeIceState(state);
    });
    return;
  }
  auto& call = state_.call;
  if (!call.callState.isInCall()) {
    log(std::string("[NativeCallMgr] ICE state ") + peerStateName(state) + " ignored — call already ending (" +
        callStateName(call.callState) + ")");
    return;
  }
  const auto session = call.currentSession;
  const bool wasConnected = session && session->connectedAt;
  const bool serverFinishedRecently =
      call.serverCallFinishedAt &&
      std::chrono::duration<double>(clock().now() - *call.serverCallFinishedAt).count() <
          kServerFinishedRecentlySeconds;
  const std::string reconnectText = strings().string(CallStrings::kReconnecting, CallStrings::kReconnectingDefault);

  switch (state) {
    case PeerConnectionState::connected: {
      if (call.iceDisconnectTimer) call.iceDisconnectTimer->cancel();
      call.iceDisconnectTimer.reset();
      iceRecovery_->connected();
      const auto kind = call.callState.kind();
      if (kind == CallState::Kind::calling || kind == CallState::Kind::connecting) {
        timeline_.markConnected("✅ CONNECTED — audio/video can flow");
        if (session) session->connectedAt = clock().now();
        c_.tones.stopTone();
        updateState(CallState::Kind::connected);
        limits_->begin();
        timers_.startDurationTimer();
        if (c_.startAudioAutoSwitching) c_.startAudioAutoSwitching();
      } else if (kind == CallState::Kind::connected) {
        log("[NativeCallMgr] ICE recovered — resuming timer");
        c_.tones.stopTone();
        if (timeline_.isRunning()) timeline_.step("✅ connection RECOVERED after a drop");
        timers_.resumeDurationTimer();
      }
      return;
    }
    case PeerConnectionState::failed:
      if (wasConnected) {
        if (serverFinishedRecently) return webAppSettings_->endAsOtherSideGone();
        beginReconnectWindow("ICE failed", reconnectText);
        iceRecovery_->handleIceFailure("ICE failed mid-call");
        return;
      }
      if (iceRecovery_->peerCanRestart()) {
        iceRecovery_->handleIceFailure("ICE failed before connect");
        return;
      }
      if (call.iceDisconnectTimer) call.iceDisconnectTimer->cancel();
      call.iceDisconnectTimer.reset();
      log("[NativeCallMgr] ICE failed before connect — ending call (peer can't ICE-restart)");
      timeline_.noteEndReason("ICE failed before connecting (other side can't ICE-restart) — see [ICE] WHY line");
      endCall();
      return;
    case PeerConnectionState::disconnected:
      if (wasConnected) {
        if (serverFinishedRecently) return webAppSettings_->endAsOtherSideGone();
        if (timeline_.isRunning()) {
          timeline_.step("⚠️ connection DROPPED mid-call — Reconnecting… (45s window)");
        }
        beginReconnectWindow("ICE disconnected", reconnectText);
        if (iceRecovery_->peerCanRestart()) iceRecovery_->armAttemptTimer("ICE disconnected mid-call", 6.0);
        return;
      }
      log("[NativeCallMgr] ICE disconnected before connect — ignoring (let ICE retry)");
      return;
    case PeerConnectionState::newState:
    case PeerConnectionState::connecting:
    case PeerConnectionState::closed:
      return;
  }
}

void NativeCallManager::beginReconnectWindow(const std::string& reason, const std::string& statusText) {
  auto& call = state_.call;
  if (call.iceDisconnectTimer) {
    publishCallDuration(statusText);
    log("[NativeCallMgr] " + reason + " — still reconnecting, deadline unchanged");
    return;
  }
  log("[NativeCallMgr] " + reason + " (was connected) — freezing timer, showing '" + statusText +
      "', 45s to recover");
  timers_.pauseDurationTimer();
  publishCallDuration(statusText);
  // Cancelled by a recovery, a certain remote end and cleanup(); it belongs
  // to this call attempt too, so a window of an earlier call can never end a
  // new one.
  call.iceDisconnectTimer = thisCall().postCancellable(kReconnectWindowSeconds, [this] {
    log("[NativeCallMgr] reconnect window elapsed without recovery — ending call");
    timeline_.noteEndReason("connection lost mid-call and did not recover in 45s");
    endCall();
  });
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
