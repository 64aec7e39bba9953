// The video call window (a CallWindowSurface) and its picture-in-picture
// panel as their controllers (NativeVideoCallWindow, NativeVideoPiP) drive
// them, so that the controllers run in tests without a display.
// VideoCallWindowGtk and VideoPiPPanelGtk are the program's.
//
// THREAD-SAFETY: main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "calls/screens/video_call_actions.h"
#include "calls/screens/video_stage_layout.h"
#include "calls/windows/call_window_surface.h"

namespace orvik {

class VideoCallViewModel;

using VideoCallWindowFactory = std::function<std::unique_ptr<CallWindowSurface>(
    const CallWindowSetup& setup, VideoCallViewModel& model, VideoCallActions actions, CallWindowDelegate& delegate)>;

struct VideoPiPActions {
  std::function<void()> onExpand;
  std::function<void()> onMute;
  std::function<void()> onEnd;
};

struct VideoPiPSetup {
  // Where the panel stands (videoPiPFrame of the work area).
  StageRect frame;
  bool capturable = false;
};

class VideoPiPSurface {
 public:
  virtual ~VideoPiPSurface() = default;
  // Shows the panel in front without activating the program.
  virtual void orderFront() = 0;
  // Hides it; it stays built.
  virtual void orderOut() = 0;
  virtual bool isShown() const = 0;
  virtual std::uint64_t windowNumber() const = 0;
};

using VideoPiPFactory = std::function<std::unique_ptr<VideoPiPSurface>(
    const VideoPiPSetup& setup, VideoCallViewModel& model, VideoPiPActions actions)>;

}  // namespace orvik
