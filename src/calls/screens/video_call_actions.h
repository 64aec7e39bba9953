// What the video call screen's controls do, as the window's controller binds
// them (NativeVideoCallWindow): the controls both call screens have, the
// camera and the share flow the screen reaches directly (the picker's Share,
// the primer's Continue).
#pragma once

#include <functional>

#include "calls/media/screen_source.h"
#include "calls/screens/call_screen_actions.h"

namespace orvik {

struct VideoCallActions : CallScreenActions {
  std::function<void()> onCameraToggle;
  std::function<void()> onScreenShareToggle;
  std::function<void(const ShareTarget&)> startScreenShare;
  std::function<void(bool afterPrimer)> requestScreenShareOptions;
};

}  // namespace orvik
