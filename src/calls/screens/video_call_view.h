// VideoCallView: the screen of the native video call window. Back to front:
// the backdrop (my camera's preview while the call is not connected, else a
// plain colour), the connected stage, the gradients and the calling overlay
// before the call connects, the callee chip, the logo, and the controls
// (the incoming bar while a call rings here, else the call bar); over them
// the status pill with the remote-muted badge, the call-ended card, the
// limit banner and the share picker with its permission cards. The controls,
// chip and pill hide by themselves (VideoControlsAutoHide) and come back on
// hover or click; while hidden the call bar takes no clicks. The chip, the
// pill, the muted badge and both bars are frosted glass over what lies
// behind them.
//
//   auto* view = Gtk::make_managed<VideoCallView>(model, strings, actions, options);
//   window.set_child(*view);
//
// Owner: the video call window. THREAD-SAFETY: main thread only.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/overlay.h>

#include "calls/screens/camera_preview_view.h"
#include "calls/screens/capsule_shadow_box.h"
#include "calls/screens/glass_background.h"
#include "calls/screens/output_device_picker_dialog.h"
#include "calls/screens/video_call_actions.h"
#include "calls/screens/video_call_view_model.h"
#include "calls/screens/video_controls_autohide.h"
#include "platform/base/lifetime_token.h"
#include "platform/base/observer_list.h"

namespace orvik {

class AnimationBin;
class AudioOutputRouting;
class CallEndedOverlay;
class CallImageLoader;
class CallLimitWarningBanner;
class CallStrings;
class ConnectedVideoStage;
class IncomingVideoControlsBar;
class OutputDevicePicker;
class OpacityAnimator;
class RemoteMutedBadge;
class ScreenRecordingCardView;
class ScreenSharePickerOverlay;
class ScreenShareThumbnailer;
class VideoCalleeChip;
class VideoCallingStateOverlay;
class VideoControlsBar;
class VideoTimerPill;
namespace platform {
class UserDefaults;
}  // namespace platform

struct VideoCallViewOptions {
  std::string defaultAvatarURL;
  std::string subscriberBadgeURL;
  // Where the avatars and the badge load from; none: the initials and the
  // crown stay.
  CallImageLoader* images = nullptr;
  // The faint logo at the bottom; none when empty.
  std::filesystem::path logoFile;
  // The output-device picker's router; without one the speaker button opens
  // nothing.
  AudioOutputRouting* outputRouting = nullptr;
  // The camera session's video source, for the previews.
  CameraSourceResolver cameraSource;
  // Where the share picker keeps its last choice; without it no picker.
  platform::UserDefaults* defaults = nullptr;
  // Pictures of the share picker's sources; none: cards without pictures.
  ScreenShareThumbnailer* thumbnailer = nullptr;
};

class VideoCallView : public FrostedGlassOverlay {
 public:
  VideoCallView(VideoCallViewModel& model, const CallStrings& strings, VideoCallActions actions,
                VideoCallViewOptions options);
  ~VideoCallView() override;

  VideoControlsAutoHide& autoHide() { return autoHide_; }
  bool controlsShown() const { return autoHide_.controlsShown(); }
  ConnectedVideoStage* stage() const { return stage_; }
  VideoControlsBar& controlsBar() { return *controlsBar_; }
  IncomingVideoControlsBar& incomingBar() { return *incomingBar_; }
  // The layer under both bars, which draws their shadow.
  const CapsuleShadowBox& controlsLayer() const { return controlsLayer_; }
  ScreenSharePickerOverlay* picker() const { return picker_; }
  ScreenRecordingCardView* primer() const { return primer_; }
  ScreenRecordingCardView* deniedNotice() const { return denied_; }
  CallEndedOverlay& callEndedCard() { return *ended_; }
  const CameraPreviewFeed& backdropFeed() const { return *backdropFeed_; }
  bool isOutputPickerShown() const { return outputDialog_.isShown(); }
  VideoCallingStateOverlay& callingOverlay() { return *calling_; }
  VideoCalleeChip& calleeChip() { return *chip_; }
  // The status pill's layer, which fades in and out with the connection.
  AnimationBin& statusLayer() { return *statusLayer_; }
  AnimationBin& limitBannerLayer() { return *limitLayer_; }

 private:
  void render();
  void setControlsShown(bool shown);
  void openOutputPicker();
  void syncPicker(const VideoCallFields& f);
  void syncPermissionCards(const VideoCallFields& f);
  // Leaves the overlay now and destroys it in a later turn: it may be the
  // one whose click got here.
  void dropOverlay(Gtk::Widget* widget);
  // Fades a share overlay in over 0.2 s while its card fades in and grows
  // from `fromScale` to full size on a spring (response 0.4 s).
  void bringInOverlay(Gtk::Widget& overlay, AnimationBin& card, double fromScale, double dampingFraction);

  VideoCallViewModel& model_;
  const CallStrings& strings_;
  VideoCallActions actions_;
  VideoCallViewOptions options_;
  VideoControlsAutoHide autoHide_;
  platform::Subscription subscription_;

  Gtk::Box backdrop_;
  Gtk::Widget* backdropPreview_ = nullptr;
  ConnectedVideoStage* stage_ = nullptr;
  Gtk::Widget* gradients_ = nullptr;
  VideoCallingStateOverlay* calling_ = nullptr;
  VideoCalleeChip* chip_ = nullptr;
  Gtk::Widget* logo_ = nullptr;
  CapsuleShadowBox controlsLayer_;
  VideoControlsBar* controlsBar_ = nullptr;
  IncomingVideoControlsBar* incomingBar_ = nullptr;
  Gtk::Box statusGroup_{Gtk::Orientation::VERTICAL, 8};
  AnimationBin* statusLayer_ = nullptr;
  AnimationBin* limitLayer_ = nullptr;
  VideoTimerPill* pill_ = nullptr;
  RemoteMutedBadge* mutedBadge_ = nullptr;
  CallEndedOverlay* ended_ = nullptr;
  CallLimitWarningBanner* limitBanner_ = nullptr;
  ScreenSharePickerOverlay* picker_ = nullptr;
  const ShareableContent* pickerFor_ = nullptr;
  ScreenRecordingCardView* primer_ = nullptr;
  ScreenRecordingCardView* denied_ = nullptr;
  bool limitShown_ = false;
  std::unique_ptr<OutputDevicePicker> outputPicker_;
  OutputPickerDialogSlot outputDialog_;
  std::unique_ptr<CameraPreviewFeed> backdropFeed_;
  // The controls' 0.4 s fades, and the overlays' comings and goings.
  std::vector<std::unique_ptr<OpacityAnimator>> controlFades_;
  std::unique_ptr<OpacityAnimator> logoFade_;
  std::unique_ptr<OpacityAnimator> callingFade_;
  std::unique_ptr<OpacityAnimator> endedFade_;
  std::map<Gtk::Widget*, std::unique_ptr<OpacityAnimator>> overlayFades_;
  // Work posted here finds the owner gone. Last member.
  platform::LifetimeToken lifetime_;
};

}  // namespace orvik
