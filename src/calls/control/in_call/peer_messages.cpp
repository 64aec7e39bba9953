// The peer's data-channel texts, its channel and its tracks; see
// peer_messages.h.
#include "calls/control/in_call/peer_messages.h"

#include <chrono>
#include <functional>

#include "calls/control/in_call/call_limits.h"
#include "calls/control/in_call/in_call_controls.h"
#include "calls/control/in_call/media_switching.h"
#include "calls/control/shared/data_channel_messages.h"
#include "platform/dispatch/queue_checker.h"

namespace orvik {

namespace {

// Sorts the peer's texts by an exact word or a parsed type, logs the known ones at once and posts
// their effects to the main queue through a weak reference to the part. A screen-share start takes
// two steps: the first shows the peer's share, the second settles a clash with ours. The channel's
// opening is answered directly, with no posted step. The call's state is not kept here but read
// from the shared life record when it is needed.
const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

PeerMessages::PeerMessages(Collaborators collaborators) : c_(std::move(collaborators)) {}

void PeerMessages::received(const std::string& text) {
  // The step moves into the queued closure and gets the part back through the weak reference, so a
  // step that runs after the part is destroyed does nothing.
  const auto onMain = [this](std::function<void(PeerMessages&)> step) {
    platform::mainQueue().post([weak = lifetime_.weak(this), step = std::move(step)] {
      if (auto* self = weak.get()) step(*self);
    });
  };
  // Compared whole and before parsing, since the hang-up is a bare word and not JSON: "endCall "
  // with a trailing space or "ENDCALL" does not end the call.
  if (text == dataChannelText::kEndCall) {
    c_.log("[NativeCallMgr] DataChannel endCall received — remote ended connected call");
    // Forced: an open reconnect window must not hold the peer's hang-up back.
    onMain([](PeerMessages& self) { self.c_.life.handleRemoteEnd(/*force=*/true); });
    return;
  }
  const auto message = parseDataChannelMessage(text);
  if (!message) return;
  const bool flag = message->flag;
  const std::string& type = message->type;
  if (type == dataChannelText::kAudioToggled) {
    // The text says whether the microphone is on and the screens show whether it is muted, hence
    // the inversion: data false gives remoteMuted=true. The camera text is inverted the same way,
    // the screen-share flag is not.
    c_.log(std::string("[NativeCallMgr] DataChannel AudioToggled — remoteMuted=") + boolText(!flag));
    onMain([flag](PeerMessages& self) { self.c_.windows.setRemoteMuted(!flag); });
  } else if (type == dataChannelText::kVideoToggled) {
    c_.log(std::string("[NativeCallMgr] DataChannel VideoToggled — remoteVideoOff=") + boolText(!flag));
    onMain([flag](PeerMessages& self) { self.c_.windows.setRemoteVideoOff(!flag); });
  } else if (type == dataChannelText::kScreenShareToggled) {
    c_.log(std::string("[NativeCallMgr] DataChannel ScreenShareToggled — remoteSharing=") + boolText(flag));
    onMain([flag](PeerMessages& self) { self.c_.windows.setRemoteScreenSharing(flag); });
    if (flag) onMain([](PeerMessages& self) { self.resolveScreenShareConflict(); });
  } else if (type == dataChannelText::kCallLimitExempt) {
    c_.log("[CallLimit] peer says it has special calling access — no limits for this call");
    onMain([flag](PeerMessages& self) { self.c_.limits.applyPeerCallLimitExempt(flag); });
  } else if (type == dataChannelText::kCallExtended) {
    // The flag is not consulted, and the extension is not echoed back.
    c_.log("[CallLimit] peer tapped Extend — extending here too");
    onMain([](PeerMessages& self) { self.c_.limits.extend(/*sendToPeer=*/false); });
  }
  // Other types are a newer peer's: ignored without a line.
}

void PeerMessages::remoteChannelOpened() {
  // An incoming session makes us the callee; the caller, or a side without a connection, sends
  // nothing.
  const auto& session = c_.life.record().call.currentSession;
  if (!session || session->direction != CallDirection::incoming || !c_.connection.existing()) return;
  c_.log("[NativeCallMgr] Remote data channel opened — sending 'accepted' to caller");
  c_.connection.sendToPeer(dataChannelText::kAccepted);
}

void PeerMessages::resolveScreenShareConflict() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto& call = c_.life.record().call;
  if (!c_.media.isScreenSharing()) return;
  const auto& startedAt = c_.media.screenShareStartedAt();
  // The limit is exclusive: 1.0 s after our start is the same moment, 1.5 s is not. An unset
  // start, as while our share is already being stopped, does not count as the same moment.
  const bool sameMoment =
      startedAt && std::chrono::duration<double>(c_.clock.now() - *startedAt).count() < kScreenShareConflictSeconds;
  const bool isCaller = call.currentSession && call.currentSession->direction == CallDirection::outgoing;
  if (sameMoment && isCaller) {
    c_.log("[NativeCallMgr] peer started sharing at the same time — we're the caller, keeping ours");
    return;
  }
  c_.log("[NativeCallMgr] peer started screen sharing — stopping ours, camera back on");
  // Only a camera that was on before the share comes back: one the user had
  // turned off stays off.
  const bool cameraWasOn = !c_.media.cameraOffBeforeShare();
  c_.media.stopScreenShare();
  if (call.localCameraOff && cameraWasOn) c_.controls.setCameraOff(false);
}

void PeerMessages::remoteTrackArrived(const RemoteMediaTrack& track) {
  c_.log("[NativeCallMgr] Remote track: kind=" + track.kind + " id=" + track.trackId);
  if (track.kind != "video") return;
  c_.log("[NativeCallMgr] Remote video track — attaching to VideoCallView");
  // The track handle is captured by value, because the step runs after this call has returned and
  // the reference may be gone by then.
  platform::mainQueue().post([weak = lifetime_.weak(this), video = track.video] {
    if (auto* self = weak.get()) self->c_.windows.showRemoteVideo(video);
  });
}

}  // namespace orvik
