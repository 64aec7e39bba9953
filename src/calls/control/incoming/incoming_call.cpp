#include "calls/control/incoming/incoming_call.h"

#include <chrono>

#include "calls/control/shared/call_frame_routing.h"
#include "calls/control/shared/data_channel_messages.h"
#include "calls/media/call_ice_manager.h"
#include "calls/signaling/call_signaling_service.h"
#include "core/call_timeline.h"
#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"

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
  if (call_.acceptWatchdogTimer || callRecord().localAnswerSent) return;
  call_.acceptWatchdogTimer = c_.life.thisCall().postCancellable(
      kAcceptWatchdogSeconds, lifetime_.weak(this), [phase](IncomingCall& self) { self.acceptWatchdogFired(phase); });
}

void IncomingCall::acceptWatchdogFired(const std::string& phase) {
  if (!callRecord().callState.isInCall()) return;
  call_.acceptWatchdogTimer.reset();
  acceptWatchdogExpired(phase);
}

void IncomingCall::cancelAcceptWatchdog() {
  if (auto watchdog = std::exchange(call_.acceptWatchdogTimer, nullptr)) watchdog->cancel();
}

void IncomingCall::connectCallSocket(const std::string& pushId) {
  const auto& me = kept();
  c_.signals.connect(CallingSocketParams{*me.myAuthToken, *me.myUserNumber, *me.myDeviceUdid, pushId, "false"});
}

void IncomingCall::stopRinging() {
  c_.tones.stopTone();
  c_.ringTimer.stop();
}

void IncomingCall::showMainWindow() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto& windows = c_.windows;
  const bool callWindow = windows.hasCallWindow();
  if (callWindow) windows.raiseCallWindows();
  windows.activateApplication();
  switch (windows.mainWindowPlacement()) {
    case MainWindowPlacement::none:
    case MainWindowPlacement::onOtherDesktop:
      // The user stays with the call window.
      break;
    case MainWindowPlacement::available:
      windows.presentMainWindow();
      break;
  }
  // The call window stays above the main window.
  if (callWindow) windows.raiseCallWindows();
}

void IncomingCall::startWithCameraOff() {
  c_.capture.startWithCameraOff();
  // The peer draws its camera-off view only when told, as when the camera is
  // turned off; otherwise it shows a black stage. The connection keeps the
  // text until its channel opens.
  c_.connection.connection().sendDataChannelMessage(dataChannelFlagMessage(dataChannelText::kVideoToggled, false));
  c_.life.thisCall().post(0, lifetime_.weak(this), [](IncomingCall& self) { self.c_.windows.markCameraOff(); });
}

void IncomingCall::handCameraTrackToCapture(bool video, std::function<void(IncomingCall&, bool)> then) {
  if (!video) return then(*this, false);
  // The connection made the camera's track and source when it was built
  // for video; the camera's frames go into that source.
  c_.connection.connection().addLocalVideoTrack(c_.life.thisCall().bind(
      lifetime_.weak(this), [then = std::move(then)](IncomingCall& self, VideoTrackHandle track, VideoSourceHandle source) {
        self.c_.capture.attachVideo(std::move(track), std::move(source));
        then(self, true);
      }));
}

void IncomingCall::noteRemoteDeviceSource(const std::optional<std::string>& source) {
  callRecord().remoteDeviceSource = source;
  const bool supported = offersVideoUpgrade(source);
  log("[NativeCallMgr] Video upgrade capability (offer): source=" + source.value_or("unknown") +
      " supported=" + (supported ? "true" : "false"));
  post([supported](IncomingCall& self) { self.c_.windows.setCanRequestVideoUpgrade(supported); });
}

void IncomingCall::dismissRingHandledElsewhere() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto& call = callRecord();
  const auto& session = call.currentSession;
  log("[MultiDeviceCall] DISMISS local ringing — handled on another device | state=" + callStateName(call.callState) +
      " session=" + (session ? firstCharacters(session->sessionId, 8) : std::string("none")));
  c_.ringTimer.stop();
  c_.tones.stopTone();
  const bool wasConnected = call.callState.kind() == CallState::Kind::connected;
  post([wasConnected](IncomingCall& self) {
    self.c_.windows.dismissIncomingCallPanel();
    if (wasConnected) return;
    self.c_.windows.closeAudioCallWindow();
    self.c_.windows.closeVideoCallWindow();
    self.c_.windows.floatingPanelCallDidEnd();
  });
  if (call.callState.kind() == CallState::Kind::ringing) {
    c_.life.updateState(CallState::Kind::ended);
    c_.life.thisCall().post(0, lifetime_.weak(this), [](IncomingCall& self) { self.c_.life.cleanup(); });
  }
}

void IncomingCall::reset() {
  cancelAcceptWatchdog();
  call_ = PerCall{};
}

}  // namespace orvik
