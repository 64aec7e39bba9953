// The call screens' buttons and the duration timer's tick; see
// in_call_controls.h.
#include "calls/control/in_call/in_call_controls.h"

#include <algorithm>

#include "calls/control/in_call/call_limits.h"
#include "calls/control/in_call/media_switching.h"
#include "calls/control/shared/data_channel_messages.h"
#include "platform/dispatch/queue_checker.h"

namespace orvik {

InCallControls::InCallControls(Collaborators collaborators) : c_(std::move(collaborators)) {}

void InCallControls::setMuted(bool muted) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  c_.life.record().call.localMuted = muted;
  c_.capture.setMuted(muted);
  // Before the connection exists the flag waits for its build
  // (applyLocalTrackFlags); the text waits in the channel's queue.
  if (auto* peer = c_.connection.existing()) {
    peer->setLocalAudioEnabled(!muted);
    c_.connection.sendToPeer(dataChannelFlagMessage(dataChannelText::kAudioToggled, !muted));
  }
  platform::mainQueue().post([weak = lifetime_.weak(this), muted] {
    if (auto* self = weak.get()) self->c_.windows.publishMuted(muted);
  });
}

void InCallControls::setSpeakerEnabled(bool enabled) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  // The output device stays.
  if (auto* peer = c_.connection.existing()) peer->setRemoteAudioEnabled(enabled);
  platform::mainQueue().post([weak = lifetime_.weak(this), enabled] {
    if (auto* self = weak.get()) self->c_.windows.publishSpeakerOff(!enabled);
  });
}

void InCallControls::setCameraOff(bool off) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  c_.life.record().call.localCameraOff = off;
  c_.capture.setCameraOff(off);
  if (auto* peer = c_.connection.existing()) {
    // While a share runs the sender carries the screen, and the camera track
    // waits aside: both follow the button.
    peer->setLocalVideoEnabled(!off, c_.media.isScreenSharing() ? c_.media.savedCameraTrack() : nullptr);
    c_.connection.sendToPeer(dataChannelFlagMessage(dataChannelText::kVideoToggled, !off));
  }
  platform::mainQueue().post([weak = lifetime_.weak(this), off] {
    if (auto* self = weak.get()) self->c_.windows.publishCameraOff(off);
  });
  // The camera keeps running under a share (or one stopping), so that
  // turning it back on needs no restart.
  if (c_.media.isScreenSharing()) return;
  if (off) {
    c_.capture.stopCapture();
    platform::mainQueue().post([weak = lifetime_.weak(this)] {
      if (auto* self = weak.get()) self->c_.windows.setVideoCameraSession(nullptr);
    });
    return;
  }
  // The capture answers on a thread of its own.
  c_.capture.startCapture(/*startVideo=*/true, [weak = lifetime_.weak(this), attempt = c_.life.thisCall()](
                                                   const std::optional<std::string>& error) {
    // A failed start leaves the preview empty.
    if (error) return;
    attempt.post(0, weak, [](InCallControls& self) {
      self.c_.windows.setVideoCameraSession(self.c_.capture.cameraSession());
    });
  });
}

void InCallControls::applyLocalTrackFlags() {
  const auto& call = c_.life.record().call;
  auto* peer = c_.connection.existing();
  if (!peer) return;
  if (call.localMuted) peer->setLocalAudioEnabled(false);
  if (call.localCameraOff) peer->setLocalVideoEnabled(false);
}

void InCallControls::durationTicked(double elapsedSeconds) {
  const int seconds = static_cast<int>(std::max(0.0, elapsedSeconds));
  c_.life.thisCall().post(0, lifetime_.weak(this), [text = callDurationText(seconds)](InCallControls& self) {
    self.c_.windows.publishTimerText(text);
  });
  c_.limits.checkCallLimits(seconds);
}

}  // namespace orvik
