// Video upgrade: a connected audio call becomes a video call on the same
// connection. This side adds a camera track, starts the camera, and sends
// the new offer to the peer's device as a "videoUpgradeOffer"; the peer's
// "videoUpgradeAnswer", applied only while our offer waits and only from the
// device we are in the call with, turns the session into a video call and
// the audio window gives way to the video window. An offer the peer does not
// answer within 15 s is only logged: the call goes on as audio with the
// camera running, and a late answer still completes the upgrade. Upgrades
// are only requested here: a peer's own upgrade offer is ignored by the
// signalling client.
#include "calls/control/in_call/media_switching.h"
#include "calls/signaling/call_event_parsers.h"
#include "platform/dispatch/queue_checker.h"

namespace orvik {

void MediaSwitching::requestVideoUpgrade() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto call = currentCall();
  auto* peer = c_.connection.existing();
  if (call.kind != CallState::Kind::connected || call.type != CallType::audio || !peer) {
    c_.log("[NativeCallMgr] requestVideoUpgrade — not a connected audio call, ignored");
    return;
  }
  if (call_.videoUpgradeAnswerTimer || call_.videoUpgradeOfferPending) {
    c_.log("[NativeCallMgr] requestVideoUpgrade — an upgrade is already under way");
    return;
  }
  if (!c_.capture.hasCamera()) {
    c_.log("[NativeCallMgr] requestVideoUpgrade — no camera");
    return;
  }
  c_.windows.setAudioUpgradeState(CallWindows::VideoUpgradeState::requesting);
  peer->addLocalVideoTrack(c_.life.thisCall().bind(
      lifetime_.weak(this), [](MediaSwitching& self, VideoTrackHandle track, VideoSourceHandle source) {
        self.videoUpgradeTrackAdded(std::move(track), std::move(source));
      }));
  armVideoUpgradeAnswerTimer();
}

void MediaSwitching::armVideoUpgradeAnswerTimer() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto& timer = call_.videoUpgradeAnswerTimer;
  if (timer) timer->cancel();
  timer = c_.life.thisCall().postCancellable(kVideoUpgradeAnswerSeconds, lifetime_.weak(this),
                                             [](MediaSwitching& self) { self.videoUpgradeAnswerTimedOut(); });
}

void MediaSwitching::videoUpgradeTrackAdded(VideoTrackHandle track, VideoSourceHandle source) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (!track || !source) {
    c_.log("[NativeCallMgr] Video upgrade — no camera track could be added; no offer");
    return;
  }
  c_.capture.attachVideo(track, source);
  c_.capture.startCapture(
      true,
      c_.life.thisCall().bind(lifetime_.weak(this), [](MediaSwitching& self, const std::optional<std::string>& error) {
        if (error) {
          self.c_.log("[NativeCallMgr] Video upgrade — camera failed to start: " + *error + "; no offer");
          return;
        }
        self.c_.windows.showUpgradeCameraPreview(self.c_.capture.cameraSession());
        self.call_.isSendingVideoUpgradeOffer = true;
        if (auto* peer = self.c_.connection.existing()) peer->createOffer();
      }));
}

bool MediaSwitching::takeVideoUpgradeOffer(const std::optional<std::string>& description) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (!call_.isSendingVideoUpgradeOffer) return false;
  call_.isSendingVideoUpgradeOffer = false;
  if (!description) {
    c_.log("[NativeCallMgr] Video upgrade — the offer could not be written; not sent");
    return true;
  }
  const auto call = currentCall();
  const auto from = c_.life.record().kept.fromAddress();
  if (!call.remoteUserNumber || !call.remoteDeviceUdid || !from) {
    c_.log("[NativeCallMgr] Video upgrade — peer or own address unknown; offer not sent");
    return true;
  }
  OutgoingCallMessage message;
  message.type = "videoUpgradeOffer";
  message.to = *call.remoteUserNumber + "_" + *call.remoteDeviceUdid;
  message.from = *from;
  message.sdp = *description;
  c_.signals.emitCall(message.dictionary());
  call_.videoUpgradeOfferPending = true;
  c_.log("[NativeCallMgr] Video upgrade offer sent to " + message.to);
  return true;
}

void MediaSwitching::applyVideoUpgradeAnswer(const SDPPayload& answer, const std::optional<std::string>& deviceUdid) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto call = currentCall();
  auto* peer = c_.connection.existing();
  if (!shouldApplyVideoUpgradeAnswer(call_.videoUpgradeOfferPending, call.remoteDeviceUdid, deviceUdid) || !peer) {
    c_.log("[NativeCallMgr] videoUpgradeAnswer ignored — no upgrade offer of ours waits for it from device " +
           deviceUdid.value_or("nil"));
    return;
  }
  call_.videoUpgradeOfferPending = false;
  if (auto timer = std::exchange(call_.videoUpgradeAnswerTimer, nullptr)) timer->cancel();
  c_.windows.setAudioUpgradeState(CallWindows::VideoUpgradeState::connecting);
  peer->setRemoteDescription(answer, c_.life.thisCall().bind(lifetime_.weak(this), [](MediaSwitching& self) {
    self.c_.ice.remoteDescriptionWasSet();
    self.switchCallUIToVideo(false);
    self.c_.log("[NativeCallMgr] ✅ Video upgrade accepted — remote answered");
  }));
}

void MediaSwitching::videoUpgradeAnswerTimedOut() {
  // Only noted: the offer stays, so an answer that comes late still
  // completes the upgrade, and an ICE restart meanwhile offers over it (or
  // rolls it back when the peer's restart offer crosses it).
  call_.videoUpgradeAnswerTimer.reset();
  c_.log("[NativeCallMgr] ⚠️ Video upgrade — no answer received within timeout");
}

void MediaSwitching::videoUpgradeOfferSuperseded() {
  if (!call_.videoUpgradeOfferPending) return;
  // A restart offer replaces our upgrade offer, or the peer's rolls it back:
  // an answer to it found afterwards would fail on the connection, and the
  // call with it.
  call_.videoUpgradeOfferPending = false;
  c_.log("[NativeCallMgr] Video upgrade offer superseded by an ICE restart — its answer will be ignored");
}

void MediaSwitching::switchCallUIToVideo(bool cameraOff) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (const auto& session = c_.life.record().call.currentSession) session->type = CallType::video;
  platform::mainQueue().post([weak = lifetime_.weak(this), cameraOff] {
    if (auto* self = weak.get()) self->c_.windows.switchCallUIToVideo(cameraOff, self->c_.capture.cameraSession());
  });
}

void MediaSwitching::acceptVideoUpgrade() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  // Peers' upgrade offers are never taken in, so nothing waits here.
  if (!call_.pendingVideoUpgradeOffer) return;
}

void MediaSwitching::declineVideoUpgrade() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  call_.pendingVideoUpgradeOffer.reset();
  platform::mainQueue().post([weak = lifetime_.weak(this)] {
    if (auto* self = weak.get()) self->c_.windows.setAudioUpgradeState(CallWindows::VideoUpgradeState::none);
  });
  c_.log("[NativeCallMgr] Video upgrade offer declined by user — no answer sent");
}

}  // namespace orvik
