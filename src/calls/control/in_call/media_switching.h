// Media switching in a running call: what the call sends changes while the
// connection stays.
//   - Screen share (screen_share_control.cpp): during a video call the
//     screen track "screen0" goes on the call's video sender in place of the
//     camera track, which is kept aside and put back when sharing stops; the
//     peer hears of both through a "ScreenShareToggled" data-channel text.
//   - Video upgrade (video_upgrade.cpp): a connected audio call adds a camera
//     track and sends the new offer to the peer's device as a
//     "videoUpgradeOffer"; the peer's answer turns the call into a video
//     call.
// MediaSwitching owns the state of both; it reads the call from its record
// and talks to the connection, the signalling, the windows, the capture and
// the screen share through their ports.
//
//   MediaSwitching media({life, signals, connection, ice, windows, alerts,
//                         capture, screenShare, clock, log});
//   media.startScreenShare(ShareableDisplay{0, "Entire screen", 1920, 1080});
//   media.reset();  // the call is over
//
// Owner: NativeCallManager. THREAD-SAFETY: main queue only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "calls/control/shared/call_life.h"
#include "calls/control/shared/call_ports.h"
#include "calls/media/call_ice_manager.h"
#include "calls/media/peer_connection.h"
#include "calls/signaling/call_model.h"
#include "platform/base/lifetime_token.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/task_queue.h"

namespace orvik {

class MediaSwitching {
 public:
  using WallTime = platform::Clock::WallTime;

  static constexpr const char* kScreenTrackId = "screen0";
  static constexpr const char* kScreenShareFailedTitle = "Couldn't Share Screen";
  static constexpr const char* kScreenShareFailedText =
      "The selected screen or window is no longer available. Please try again.";
  static constexpr const char* kScreenShareNoSenderText =
      "The call has no video to replace with the screen. Please try again.";
  static constexpr double kVideoUpgradeAnswerSeconds = 15.0;

  struct Collaborators {
    CallLife& life;
    CallSignals& signals;
    CallConnection& connection;
    // Candidates held for the upgrade's answer go in once it is applied.
    CallICEManager& ice;
    CallWindows& windows;
    CallAlerts& alerts;
    CallCapture& capture;
    CallScreenShare& screenShare;
    platform::Clock& clock;
    CallLogLine log;
  };

  explicit MediaSwitching(Collaborators collaborators);
  ~MediaSwitching();
  MediaSwitching(const MediaSwitching&) = delete;
  MediaSwitching& operator=(const MediaSwitching&) = delete;

  // Screen share. -----------------------------------------------------------
  // The video screen's share button.
  void toggleScreenShare();
  // Permission, then the picker's contents. `afterPrimer`: the user confirmed
  // the explanation screen.
  void requestScreenShareOptions(bool afterPrimer);
  // The picker's Share button.
  void startScreenShare(const ShareTarget& target);
  void stopScreenShare();
  // The system stopped the share's stream: the share stops and the camera
  // comes back.
  void handleScreenShareStreamDidStop();
  // The page changed whether our own windows may be shared, during a share
  // or while one starts.
  void applyScreenshotAccess(bool allowed);
  bool isScreenSharing() const { return call_.isScreenSharing; }
  // Sharing, or a share's capture still starting.
  bool isScreenShareUnderWay() const { return call_.isScreenSharing || call_.screenShareStarting; }
  // The camera track kept aside while the screen is on the sender.
  const VideoTrackHandle& savedCameraTrack() const { return call_.savedCameraVideoTrack; }
  // When the running share started; nothing once it is stopping.
  const std::optional<WallTime>& screenShareStartedAt() const { return call_.screenShareStartedAt; }
  // Whether the camera was off when the running share started.
  bool cameraOffBeforeShare() const { return call_.cameraOffBeforeShare; }

  // Video upgrade. ----------------------------------------------------------
  // The audio window's switch to video on a connected audio call: a camera
  // track, the camera, then the "videoUpgradeOffer" to the peer's device.
  void requestVideoUpgrade();
  // The call becomes a video call and its screens switch to video.
  void switchCallUIToVideo(bool cameraOff);
  // The 15 s wait for the peer's answer; a second arming replaces the first.
  void armVideoUpgradeAnswerTimer();
  // Every offer the connection creates comes here first; true when it was
  // the upgrade offer (sent to the peer's device, or dropped).
  bool takeVideoUpgradeOffer(const std::optional<std::string>& description);
  // The peer's "videoUpgradeAnswer": applied only while our offer waits and
  // only from the device we are in the call with.
  void applyVideoUpgradeAnswer(const SDPPayload& answer, const std::optional<std::string>& deviceUdid);
  // An ICE restart offered over our unanswered upgrade offer, or rolled it
  // back for the peer's offer: an answer to it is ignored from now on.
  void videoUpgradeOfferSuperseded();
  // Whether our upgrade offer went out and waits for its answer.
  bool isVideoUpgradeOfferPending() const { return call_.videoUpgradeOfferPending; }
  void acceptVideoUpgrade();
  void declineVideoUpgrade();

  // The call is over: a share (or one starting) stops, the upgrade's wait is
  // cancelled and every value is back to its start.
  void reset();

 private:
  // Every value belongs to one call: reset() puts them all back.
  struct State {
    bool isScreenSharing = false;
    // A share's capture is starting: a second pick waits, and reset() stops
    // it.
    bool screenShareStarting = false;
    // The camera is going back on the sender; a second stop does nothing.
    bool screenShareStopping = false;
    VideoTrackHandle savedCameraVideoTrack;
    std::optional<WallTime> screenShareStartedAt;
    bool cameraOffBeforeShare = false;
    // The camera started for the upgrade: the next offer is the upgrade's.
    bool isSendingVideoUpgradeOffer = false;
    // Our upgrade offer went out and waits for its answer.
    bool videoUpgradeOfferPending = false;
    // A peer's own upgrade offer, whom to answer, and our answer being made:
    // peers' upgrade offers are never taken in (the signalling client
    // ignores them), so these stay empty.
    std::optional<std::pair<SDPPayload, std::string>> pendingVideoUpgradeOffer;
    std::optional<std::string> pendingUpgradeAnswerTarget;
    bool isAnsweringVideoUpgrade = false;
    std::shared_ptr<platform::WorkItem> videoUpgradeAnswerTimer;
  };

  // What media switching reads of the call's record.
  struct Call {
    CallState::Kind kind = CallState::Kind::idle;
    // The session's type; nothing without a session.
    std::optional<CallType> type;
    bool cameraOff = false;
    std::optional<std::string> remoteUserNumber;
    std::optional<std::string> remoteDeviceUdid;
  };
  Call currentCall() const;

  void screenShareCaptureDidStart(const std::optional<std::string>& error, VideoTrackHandle cameraTrack,
                                  VideoTrackHandle screenTrack);
  void sendScreenShareToggled(bool sharing);
  void videoUpgradeTrackAdded(VideoTrackHandle track, VideoSourceHandle source);
  void videoUpgradeAnswerTimedOut();

  Collaborators c_;
  State call_;
  platform::LifetimeToken lifetime_;
};

}  // namespace orvik
