// What the controls both call screens have do (the audio and the video call
// screen), as the call window's controller binds them once for both
// (CallWindowController). Each screen's own actions add what only it has.
//
// THREAD-SAFETY: called on the main queue.
#pragma once

#include <functional>

namespace orvik {

struct CallScreenActions {
  std::function<void()> onAccept;
  std::function<void()> onReject;
  std::function<void()> onMuteToggle;
  std::function<void()> onSpeakerToggle;  // no control of either screen invokes it
  std::function<void()> onEndCall;
  // The call-limit banner's Extend.
  std::function<void()> extendCall;
  // The output-device picker: after its dialog closed, and while it is open.
  std::function<void()> orderFront;
  std::function<void(bool)> setElevated;
  std::function<void(bool)> setFloatingPanelSuppressed;
};

}  // namespace orvik
