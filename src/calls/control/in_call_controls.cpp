// The call screens' microphone, speaker and camera buttons. Each changes the
// local media at once, tells the peer where it needs to know (microphone and
// camera, never the speaker) and mirrors the value into the screen models on
// the main queue. The duration timer's tick and Extend go on to the call's
// limits.
#include <algorithm>

#include "calls/control/in_call/call_limits.h"
#include "calls/control/in_call/media_switching.h"
#include "calls/control/native_call_manager.h"
#include "calls/control/shared/data_channel_messages.h"
#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"

namespace orvik {

void NativeCallManager::setMuted(bool muted) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  state_.call.localMuted = muted;
  c_.capture.setMuted(muted);
  // Before the connection exists the flag waits for its build
  // (applyLocalTrackFlags); the text waits in the channel's queue.
  if (peerConn()) {
    peerConn()->setLocalAudioEnabled(!muted);
    peerConn()->sendDataChannelMessage(dataChannelFlagMessage(dataChannelText::kAudioToggled, !muted));
  }
  platform::mainQueue().post([weak = weak_from_this(), muted] {
    if (auto self = weak.lock()) self->c_.windows.publishMuted(muted);
  });
}

void NativeCallManager::setSpeakerEnabled(bool enabled) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  // The peer's voice is silenced here only: nothing is sent and the output
  // device stays.
  if (peerConn()) peerConn()->setRemoteAudioEnabled(enabled);
  platform::mainQueue().post([weak = weak_from_this(), enabled] {
    if (auto self = weak.lock()) self->c_.windows.publishSpeakerOff(!enabled);
  });
}

void NativeCallManager::setCameraOff(bool off) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto& call = state_.call;
  call.localCameraOff = off;
  c_.capture.setCameraOff(off);
  if (peerConn()) {
    // While a share runs the sender carries the screen, and the camera track
    // waits aside: both follow the button.
    peerConn()->setLocalVideoEnabled(!off, media_->isScreenSharing() ? media_->savedCameraTrack() : nullptr);
    peerConn()->sendDataChannelMessage(dataChannelFlagMessage(dataChannelText::kVideoToggled, !off));
  }
  platform::mainQueue().post([weak = weak_from_this(), off] {
    if (auto self = weak.lock()) self->c_.windows.publishCameraOff(off);
  });
  // The camera keeps running under a share (or one stopping), so that
  // turning it back on needs no restart.
  if (media_->isScreenSharing()) return;
  if (off) {
    c_.capture.stopCapture();
    platform::mainQueue().post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->c_.windows.setVideoCameraSession(nullptr);
    });
    return;
  }
  // The capture answers on a thread of its own.
  c_.capture.startCapture(/*startVideo=*/true, [this, attempt = thisCall()](const std::optional<std::string>& error) {
    // A failed start leaves the preview empty.
    if (error) return;
    attempt.post(0, [this] { c_.windows.setVideoCameraSession(c_.capture.cameraSession()); });
  });
}

void NativeCallManager::applyLocalTrackFlags() {
  const auto& call = state_.call;
  if (!peerConn()) return;
  if (call.localMuted) peerConn()->setLocalAudioEnabled(false);
  if (call.localCameraOff) peerConn()->setLocalVideoEnabled(false);
}

// ---- The call's limits ----

void NativeCallManager::callTimerDidTick(double elapsedSeconds) {
  const int s = static_cast<int>(std::max(0.0, elapsedSeconds));
  publishCallDuration(callDurationText(s));
  limits_->checkCallLimits(s);
}

void NativeCallManager::extendCall(bool sendToPeer) { limits_->extend(sendToPeer); }

}  // namespace orvik
