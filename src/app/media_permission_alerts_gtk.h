// The media-permission alerts as GTK message dialogs over the active window
// (warning, "Open Settings" and "Cancel"). They return at once and close
// themselves when answered; "Open Settings" opens the desktop's settings
// panel for the device.
//
// THREAD-SAFETY: main queue only.
#pragma once

#include "app/media_permission_manager.h"

namespace orvik {

class GtkMediaPermissionAlerts final : public MediaPermissionAlerts {
 public:
  // Where the user looks on this desktop: the sound settings choose and
  // unmute the input device; the privacy settings, where a desktop has them,
  // switch the camera on for applications.
  static constexpr const char* kMicrophoneSettingsHint =
      "Please check that a microphone is connected and switched on in your desktop's Sound settings.";
  static constexpr const char* kCameraSettingsHint =
      "Please check that a camera is connected and allowed in your desktop's Privacy settings.";

  void showMicrophoneAccessAlert() override;
  void showCameraAccessAlert() override;
};

}  // namespace orvik
