// The video call window's share of the call windows' port: what the call
// manager writes into the video screen's model, and the window's opening and
// closing.
#include <memory>

#include "calls/windows/call_engine_ports.h"
#include "calls/windows/native_audio_call_window.h"
#include "calls/windows/native_video_call_window.h"
#include "calls/windows/native_video_pip.h"

namespace orvik {

namespace {

// Hands the window's model to `write` at once, or drops the write when there is no window; nothing
// is kept for a window that appears later. Because `write` runs before this returns, the lambdas
// below may capture their arguments by reference.
template <typename Write>
void writeVideo(NativeVideoCallWindow* window, Write write) {
  if (window) write(window->model());
}

}  // namespace

void ShellCallWindows::writeVideoModel(const std::function<void(VideoCallViewModel&)>& write) {
  writeVideo(videoWindow(), write);
}

void ShellCallWindows::publishVideoTimerText(const std::string& text) {
  writeVideo(videoWindow(), [&](VideoCallViewModel& m) { m.set(&VideoCallFields::timerText, text); });
}

void ShellCallWindows::publishVideoConnected(bool connected) {
  writeVideo(videoWindow(), [&](VideoCallViewModel& m) { m.set(&VideoCallFields::isConnected, connected); });
}

void ShellCallWindows::hideVideoLimitBanner() {
  writeVideo(videoWindow(), [](VideoCallViewModel& m) {
    // nullopt is the banner's "no warning" value. The extend flag goes with it, so that a later
    // warning does not start with an offer left over from this one.
    m.set(&VideoCallFields::limitWarning, std::nullopt);
    m.set(&VideoCallFields::callLimitCanExtend, false);
  });
}

void ShellCallWindows::closeVideoCallWindow() {
  // Closes the window but keeps its controller, which can be opened again; the model stays
  // readable in between.
  if (auto* video = videoWindow()) video->close();
}

// A call ringing here opens as incoming; an answered one shows
// "Connecting..." without placing a call.
void ShellCallWindows::openVideoCallWindow(const std::string& name, const std::string& userNumber,
                                           const std::string& imageUrl, bool isSubscribed, bool isDarkMode,
                                           bool connecting) {
  if (auto* video = videoWindow()) {
    // The party's three strings go in as name, number, image, the order switchCallUIToVideo also
    // uses. They share one type, so a swap would still compile.
    video->open(videoCallRequest(connecting ? VideoCallEntry::accepted : VideoCallEntry::incoming,
                                 {name, userNumber, imageUrl}, isSubscribed, isDarkMode));
  }
}

void ShellCallWindows::clearIncomingFlag() {
  // The caller does not say which kind of call was answered, so both screens are cleared, each
  // behind its own null check. The audio state is changed through update(), not through the video
  // model's field setter.
  if (auto* audio = audioWindow_()) audio->model().update([](AudioCallViewState& s) { s.isIncoming = false; });
  writeVideo(videoWindow(), [](VideoCallViewModel& m) { m.set(&VideoCallFields::isIncoming, false); });
}

void ShellCallWindows::setVideoCameraSession(CameraSessionHandle session) {
  // Writes the session alone and leaves isCameraOff as it was; showUpgradeCameraPreview is the one
  // that sets both.
  writeVideo(videoWindow(), [&](VideoCallViewModel& m) { m.set(&VideoCallFields::cameraSession, session); });
}

void ShellCallWindows::markVideoCallEnded() {
  // Stays set through resetVideoCallModel, so the ended state can still be shown after the
  // teardown has emptied the rest.
  writeVideo(videoWindow(), [](VideoCallViewModel& m) { m.set(&VideoCallFields::callEnded, true); });
}

// Lets go of the call's tracks, camera session and share options and lowers the video and sharing
// flags. callEnded, isConnected, timerText, isCameraOff and the limit banner are not touched here,
// so a caller that wants those changed must write them separately.
void ShellCallWindows::resetVideoCallModel() {
  writeVideo(videoWindow(), [](VideoCallViewModel& m) {
    m.setRemoteVideoTrack(nullptr);
    m.setLocalScreenTrack(nullptr);
    m.set(&VideoCallFields::hasRemoteVideo, false);
    m.set(&VideoCallFields::isScreenSharing, false);
    m.set(&VideoCallFields::remoteScreenSharing, false);
    m.set(&VideoCallFields::showScreenSharePrimer, false);
    m.set(&VideoCallFields::showScreenRecordingDenied, false);
    m.set(&VideoCallFields::cameraSession, nullptr);
    m.set(&VideoCallFields::screenShareOptions, nullptr);
  });
}

std::vector<std::uint64_t> ShellCallWindows::ownCallWindowNumbers() {
  std::vector<std::uint64_t> numbers;
  // A number of 0 counts as no window and is left out. With a video window numbered 4242 and no
  // picture-in-picture the result is {4242}; with neither it is empty.
  if (auto* video = videoWindow(); video && video->windowNumber()) numbers.push_back(video->windowNumber());
  if (auto* pip = videoPiP(); pip && pip->windowNumber()) numbers.push_back(pip->windowNumber());
  return numbers;
}

void ShellCallWindows::showScreenSharePrimer() {
  writeVideo(videoWindow(), [](VideoCallViewModel& m) { m.set(&VideoCallFields::showScreenSharePrimer, true); });
}

void ShellCallWindows::showScreenRecordingDenied() {
  writeVideo(videoWindow(), [](VideoCallViewModel& m) { m.set(&VideoCallFields::showScreenRecordingDenied, true); });
}

void ShellCallWindows::publishScreenShareOptions(const ShareableContent& content) {
  writeVideo(videoWindow(), [&](VideoCallViewModel& m) {
    // The model gets its own read-only copy, so the caller's content may change or go away
    // afterwards. A null pointer means that no options have been published, as after the reset.
    m.set(&VideoCallFields::screenShareOptions, std::make_shared<const ShareableContent>(content));
  });
}

void ShellCallWindows::publishScreenSharing(bool sharing, VideoTrackHandle localScreenTrack) {
  writeVideo(videoWindow(), [&](VideoCallViewModel& m) {
    // Moving out of the captured parameter is fine because writeVideo runs the lambda at most
    // once. The track goes in before the flag, so the model already holds it when isScreenSharing
    // turns true. Stopping does not clear the track by itself: the caller passes null along with
    // false.
    m.setLocalScreenTrack(std::move(localScreenTrack));
    m.set(&VideoCallFields::isScreenSharing, sharing);
  });
}

void ShellCallWindows::showUpgradeCameraPreview(CameraSessionHandle session) {
  writeVideo(videoWindow(), [&](VideoCallViewModel& m) {
    // The flag is derived from the session, so the two cannot disagree: a null session gives
    // isCameraOff = true, any other gives false.
    m.set(&VideoCallFields::isCameraOff, session == nullptr);
    m.set(&VideoCallFields::cameraSession, session);
  });
}

// The running audio call carries on in the video window.
void ShellCallWindows::switchCallUIToVideo(bool cameraOff, CameraSessionHandle session) {
  auto* video = videoWindow();
  auto* audio = audioWindow_();
  // Without a video window the switch stops here, before the audio window is touched, so the
  // running call keeps its screen.
  if (!video) return;
  VideoCallParty callee;
  bool isSubscribed = false;
  // These defaults hold only when there is no audio window to copy from: an empty callee, not
  // subscribed, dark.
  bool isDarkMode = true;
  if (audio) {
    const AudioCallViewState& s = audio->model().state();
    callee = {s.calleeName, s.calleeOrvikID, s.imageUrl};
    isSubscribed = s.isSubscribed;
    isDarkMode = s.isDarkMode;
  }
  // The window is opened first and the camera values are written after it, so nothing that open()
  // puts into the model can replace them.
  video->open(videoCallRequest(VideoCallEntry::upgrade, callee, isSubscribed, isDarkMode));
  video->model().set(&VideoCallFields::isCameraOff, cameraOff);
  video->model().set(&VideoCallFields::cameraSession, session);
  // Comes last: the audio state has been read and the video window opened by now, so the call is
  // not left without a window during the switch.
  if (audio) audio->closeForUpgrade();
}

}  // namespace orvik
