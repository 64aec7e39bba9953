// Screen-share control: during a video call the user sends a display or a
// window instead of the camera. The screen track "screen0" goes on the
// call's existing video sender in place of the camera track, which is kept
// and put back when sharing stops; the peer hears of both through a
// "ScreenShareToggled" data-channel text. The picker and the permission
// screens belong to the video screen; the capture to ScreenShareCapture.
#include "calls/control/in_call/media_switching.h"
#include "calls/control/shared/data_channel_messages.h"
#include "calls/media/screen_share_capture.h"
#include "platform/dispatch/queue_checker.h"

namespace orvik {

// Carries a share from the picker to the sender and back through asynchronous stages: permission,
// list of sources, screen track, capture, then the track swap. Each answer is bound to the call
// that asked for it and to a weak reference to the part. The flags for starting, sharing and
// stopping keep the stages from overlapping, and sharing becomes true only after the swap is done.
// Stopping reverses the swap with the camera track saved at the start, and the peer is told of
// either change only when the swap has finished.
void MediaSwitching::toggleScreenShare() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (call_.isScreenSharing) {
    stopScreenShare();
  } else {
    requestScreenShareOptions(false);
  }
}

// Without capture permission this takes two calls: the first, with afterPrimer false, only shows
// the primer; the second, with afterPrimer true, asks the system. With permission the sources are
// fetched at once, whatever the argument.
void MediaSwitching::requestScreenShareOptions(bool afterPrimer) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto call = currentCall();
  if (call_.isScreenSharing || call_.screenShareStarting ||
      (call.kind != CallState::Kind::connecting && call.kind != CallState::Kind::connected)) {
    return;
  }
  if (call.type != CallType::video) {
    c_.log("[NativeCallMgr] requestScreenShareOptions — no existing video sender (audio-only call)");
    return;
  }
  // Taken before any waiting, so that the answers belong to the call in which the user asked.
  const auto attempt = c_.life.thisCall();
  const auto fetch = [weak = lifetime_.weak(this), attempt] {
    auto* self = weak.get();
    if (!self) return;
    self->c_.screenShare.fetchShareableContent(
        self->c_.windows.ownCallWindowNumbers(), self->c_.life.record().kept.isScreenshotAccessAllowed,
        attempt.bind(weak, [](MediaSwitching& self, std::optional<ShareableContent> content, const std::string& error) {
          if (!content) {
            self.c_.log("[NativeCallMgr] requestScreenShareOptions — fetch failed: " + error);
            return;
          }
          self.c_.windows.publishScreenShareOptions(*content);
        }));
  };
  if (c_.screenShare.hasScreenCapturePermission()) return fetch();
  if (!afterPrimer) {
    c_.windows.showScreenSharePrimer();
    return;
  }
  // The system answers on a thread of its own.
  c_.screenShare.requestScreenCapturePermission([weak = lifetime_.weak(this), attempt, fetch](bool granted) {
    // Brings the answer back to the main queue, where the fetch and the windows are used.
    attempt.post(0, weak, [fetch, granted](MediaSwitching& self) {
      if (granted) {
        fetch();
      } else {
        self.c_.windows.showScreenRecordingDenied();
      }
    });
  });
}

void MediaSwitching::startScreenShare(const ShareTarget& target) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto* peer = c_.connection.existing();
  if (call_.isScreenSharing || call_.screenShareStarting || !peer) return;
  // Set before the first asynchronous stage, so a second pick during the start is refused; the
  // failure branches below clear it again so that the user can retry.
  call_.screenShareStarting = true;
  peer->makeVideoTrack(
      kScreenTrackId,
      c_.life.thisCall().bind(lifetime_.weak(this), [target](MediaSwitching& self, VideoTrackHandle screen,
                                                             VideoSourceHandle source, VideoTrackHandle camera) {
        auto& call = self.call_;
        if (!screen || !source) {
          call.screenShareStarting = false;
          self.c_.log("[NativeCallMgr] startScreenShare — no peer connection factory");
          return;
        }
        if (!camera) {
          // Nothing to swap the screen onto: no share, and the peer hears
          // nothing of one.
          call.screenShareStarting = false;
          self.c_.log("[NativeCallMgr] startScreenShare — no existing video sender; share refused");
          self.c_.alerts.showCallAlert(kScreenShareFailedTitle, kScreenShareNoSenderText);
          return;
        }
        // The capture feeds `source`, while the screen and camera tracks travel on in the callback
        // for the swap. The program's own windows are excluded when screenshot access is not
        // allowed.
        self.c_.screenShare.startCapture(
            target, source, self.c_.windows.ownCallWindowNumbers(),
            !self.c_.life.record().kept.isScreenshotAccessAllowed,
            self.c_.life.thisCall().bind(
                self.lifetime_.weak(&self),
                [camera, screen](MediaSwitching& self, const std::optional<std::string>& error) {
                  self.screenShareCaptureDidStart(error, camera, screen);
                }));
      }));
}

void MediaSwitching::screenShareCaptureDidStart(const std::optional<std::string>& error, VideoTrackHandle cameraTrack,
                                                VideoTrackHandle screenTrack) {
  if (error) {
    call_.screenShareStarting = false;
    // A start that was cancelled is only logged; the alert is kept for real failures.
    if (*error == ScreenShareCapture::kStartCancelled) {
      c_.log("[NativeCallMgr] startScreenShare — stopped before the capture started");
      return;
    }
    c_.log("[NativeCallMgr] startScreenShare — capture failed to start: " + *error);
    c_.alerts.showCallAlert(kScreenShareFailedTitle, kScreenShareFailedText);
    return;
  }
  call_.savedCameraVideoTrack = cameraTrack;
  auto* peer = c_.connection.existing();
  if (!peer) return;
  peer->replaceLocalVideoTrack(
      screenTrack, c_.life.thisCall().bind(lifetime_.weak(this), [screenTrack](MediaSwitching& self) {
        auto& call = self.call_;
        call.screenShareStarting = false;
        call.isScreenSharing = true;
        // Remembers the camera's state as the share begins; when the peer's share displaces ours,
        // this decides whether the camera may be turned back on.
        call.cameraOffBeforeShare = self.currentCall().cameraOff;
        // Counted from the moment the screen is on the sender, not from the user's pick, so the
        // time spent starting the capture does not use up the conflict window.
        call.screenShareStartedAt = self.c_.clock.now();
        self.sendScreenShareToggled(true);
        self.c_.windows.publishScreenSharing(true, screenTrack);
        self.c_.log("[NativeCallMgr] Screen share started");
      }));
}

void MediaSwitching::sendScreenShareToggled(bool sharing) {
  c_.connection.sendToPeer(dataChannelFlagMessage(dataChannelText::kScreenShareToggled, sharing));
}

// Safe to call twice: the stopping flag turns a second call away until the camera is back.
// Meanwhile isScreenSharing stays true, so no new share can start over the unfinished swap, but
// the start time is already cleared.
void MediaSwitching::stopScreenShare() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (!call_.isScreenSharing || call_.screenShareStopping) return;
  call_.screenShareStopping = true;
  auto camera = std::exchange(call_.savedCameraVideoTrack, nullptr);
  c_.screenShare.stopCapture();
  call_.screenShareStartedAt.reset();
  const auto restored = c_.life.thisCall().bind(lifetime_.weak(this), [](MediaSwitching& self) {
    self.call_.isScreenSharing = false;
    self.call_.screenShareStopping = false;
    self.sendScreenShareToggled(false);
    self.c_.windows.publishScreenSharing(false, nullptr);
    self.c_.log("[NativeCallMgr] Screen share stopped — camera track restored");
  });
  auto* peer = c_.connection.existing();
  // With no connection there is no sender to restore, so the closing step is run without a swap.
  if (!peer) return restored();
  peer->replaceLocalVideoTrack(std::move(camera), restored);
}

void MediaSwitching::handleScreenShareStreamDidStop() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (!call_.isScreenSharing) return;
  c_.log("[NativeCallMgr] Screen share stream stopped externally — reverting to camera");
  stopScreenShare();
}

// Withdrawn access ends a share only if it shows one of the program's own windows. Any other share
// goes on, and just the exclusion of those windows is updated: allowed false passes true, allowed
// true passes false.
void MediaSwitching::applyScreenshotAccess(bool allowed) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (!allowed && c_.screenShare.isSharingOwnWindow()) {
    c_.log("[NativeCallMgr] screenshot access revoked while sharing an Orvik window — stopping share");
    if (call_.isScreenSharing) {
      stopScreenShare();
    } else {
      // Still starting: the capture goes before the screen reaches the sender.
      c_.screenShare.stopCapture();
    }
    return;
  }
  c_.screenShare.setExcludedWindows(c_.windows.ownCallWindowNumbers(), !allowed);
}

}  // namespace orvik
