// What the audio call screen's controls do, handed to AudioCallView by the
// audio call window. The screen calls each once per click and decides
// nothing; the window binds them to call-manager operations.
//
// THREAD-SAFETY: called on the main queue.
#pragma once

#include <functional>

#include "calls/screens/call_screen_actions.h"

namespace orvik {

struct AudioCallActions : CallScreenActions {
  std::function<void()> onRequestVideoUpgrade;  // no control of the screen invokes it
  std::function<void()> onAcceptVideoUpgrade;
  std::function<void()> onDeclineVideoUpgrade;
  std::function<void()> onCancelVideoUpgrade;   // no control of the screen invokes it
  // The call-limit banner's close button.
  std::function<void()> onCloseLimitBanner;
};

}  // namespace orvik
