/*
 * Carries calls both ways between the shell and the call manager. Commands from the windows go to
 * the manager itself, or to its incoming-call or media-switching part, and nothing about the call
 * is stored on the way. In the other direction, what the manager reports is written into the
 * screens' models or passed to the windows and panels. Every window is looked up afresh through
 * its getter and skipped while that gives null, so a report made before a window exists is not
 * replayed to it later.
 */
#include "calls/windows/call_engine_ports.h"

#include <gtk/gtk.h>

#include <optional>

#include "calls/control/in_call/media_switching.h"
#include "calls/control/incoming/incoming_call.h"
#include "calls/control/native_call_manager.h"
#include "calls/windows/incoming_call_panel.h"
#include "calls/windows/native_audio_call_window.h"
#include "calls/windows/native_call_floating_panel.h"
#include "calls/windows/native_video_call_window.h"
#include "core/native_logger.h"

namespace orvik {

bool ManagerCallControl::isCallActive() const { return manager_.isInCall(); }

void ManagerCallControl::hangUpCurrentCall() { manager_.hangUpCurrentCall(); }

CallState ManagerCallControl::callState() const { return manager_.callState(); }

// Reads the flag kept in the manager's state; asking does not start a permission request.
bool ManagerCallControl::isScreenshotAccessAllowed() const {
  return manager_.state().kept.isScreenshotAccessAllowed;
}

void ManagerCallControl::makeCall(const CallUser& callee, CallType type) { manager_.makeCall(callee, type); }

// Accepting belongs to the manager's incoming-call part, while declining goes through the
// manager's own hang-up.
void ManagerCallControl::acceptCall() { manager_.incomingCall().accept(); }

// Declining a ringing call is what hanging up does while it rings.
void ManagerCallControl::rejectCall() {
  // Hanging up also ends a call that is no longer ringing, so the state is checked first. A
  // decline that arrives once the call has been answered then does nothing instead of cutting it
  // off.
  if (manager_.callState().kind() == CallState::Kind::ringing) manager_.hangUpCurrentCall();
}

void ManagerCallControl::endCall() { manager_.endCall(); }

void ManagerCallControl::setMuted(bool muted) { manager_.setMuted(muted); }

void ManagerCallControl::setSpeakerEnabled(bool enabled) { manager_.setSpeakerEnabled(enabled); }

void ManagerCallControl::setCameraOff(bool off) { manager_.setCameraOff(off); }

// Screen sharing and the video upgrade go to the media-switching part; mute, speaker and camera go
// straight to the manager.
void ManagerCallControl::toggleScreenShare() { manager_.mediaSwitching().toggleScreenShare(); }

void ManagerCallControl::requestScreenShareOptions(bool afterPrimer) {
  manager_.mediaSwitching().requestScreenShareOptions(afterPrimer);
}

void ManagerCallControl::startScreenShare(const ShareTarget& target) {
  manager_.mediaSwitching().startScreenShare(target);
}

void ManagerCallControl::extendCall(bool sendToPeer) { manager_.extendCall(sendToPeer); }

void ManagerCallControl::requestVideoUpgrade() { manager_.mediaSwitching().requestVideoUpgrade(); }

void ManagerCallControl::acceptVideoUpgrade() { manager_.mediaSwitching().acceptVideoUpgrade(); }

void ManagerCallControl::declineVideoUpgrade() { manager_.mediaSwitching().declineVideoUpgrade(); }

// Writes the same text to the video, audio and floating models, each on its own, so a missing
// window does not keep the others from getting it. The writes capture their arguments by reference
// here and below, which holds only as long as update() runs them before it returns.
void ShellCallWindows::publishTimerText(const std::string& text) {
  publishVideoTimerText(text);
  if (auto* audio = audioWindow_()) audio->model().update([&](AudioCallViewState& s) { s.timerText = text; });
  if (auto* floating = floatingPanel()) floating->model().update([&](FloatingCallPanelState& s) { s.timerText = text; });
}

void ShellCallWindows::publishConnected(bool connected) {
  publishVideoConnected(connected);
  if (auto* audio = audioWindow_()) audio->model().update([&](AudioCallViewState& s) { s.isConnected = connected; });
  if (auto* floating = floatingPanel()) {
    floating->model().update([&](FloatingCallPanelState& s) { s.isConnected = connected; });
  }
}

void ShellCallWindows::setFloatingAwaitingAccept(bool awaiting) {
  if (auto* floating = floatingPanel()) floating->setAwaitingAccept(awaiting);
}

void ShellCallWindows::floatingPanelCallDidStart(const std::string& name, const std::string& avatarURL, bool isAudio,
                                                 bool startsRinging) {
  if (auto* floating = floatingPanel()) floating->callDidStart(name, avatarURL, isAudio, startsRinging);
}

void ShellCallWindows::floatingPanelCallDidEnd() {
  if (auto* floating = floatingPanel()) floating->callDidEnd();
}

// isAudio picks which call screen is written, and the other keeps what it had. The floating panel
// gets the name and picture for both kinds of call, but not the ID or the subscription. An empty
// avatarURL replaces the picture here, unlike in updateIncomingPanelIdentity.
void ShellCallWindows::updateCallScreenIdentity(bool isAudio, const std::string& name, const std::string& orvikID,
                                                const std::string& avatarURL, bool isSubscribed) {
  if (isAudio) {
    if (auto* audio = audioWindow_()) {
      audio->model().update([&](AudioCallViewState& s) {
        s.calleeName = name;
        s.calleeOrvikID = orvikID;
        s.imageUrl = avatarURL;
        s.isSubscribed = isSubscribed;
      });
    }
  } else {
    writeVideoModel([&](VideoCallViewModel& m) {
      m.set(&VideoCallFields::calleeName, name);
      m.set(&VideoCallFields::calleeOrvikID, orvikID);
      m.set(&VideoCallFields::imageUrl, avatarURL);
      m.set(&VideoCallFields::isSubscribed, isSubscribed);
    });
  }
  if (auto* floating = floatingPanel()) {
    floating->model().update([&](FloatingCallPanelState& s) {
      s.calleeName = name;
      s.imageUrl = avatarURL;
    });
  }
}

// Two enums share the name VideoUpgradeState: the one nested in CallWindows, which the manager
// speaks, and the one in the namespace, which the audio screen's model holds. Inside this class
// the bare name finds the nested one, hence the qualified names and the alias.
void ShellCallWindows::setAudioUpgradeState(CallWindows::VideoUpgradeState state) {
  using Screen = orvik::VideoUpgradeState;
  Screen shown = Screen::none;
  // Matched by name rather than cast, so the two enums need not list their values in the same
  // order. A new value needs a case here, or the screen shows none for it.
  switch (state) {
    case CallWindows::VideoUpgradeState::none: shown = Screen::none; break;
    case CallWindows::VideoUpgradeState::requesting: shown = Screen::requesting; break;
    case CallWindows::VideoUpgradeState::incomingRequest: shown = Screen::incomingRequest; break;
    case CallWindows::VideoUpgradeState::connecting: shown = Screen::connecting; break;
  }
  if (auto* audio = audioWindow_()) audio->model().update([&](AudioCallViewState& s) { s.upgradeState = shown; });
}

// Only ever turns the camera flag on; publishCameraOff writes either value. The audio model has no
// part in either.
void ShellCallWindows::markCameraOff() {
  writeVideoModel([](VideoCallViewModel& m) { m.set(&VideoCallFields::isCameraOff, true); });
  if (auto* floating = floatingPanel()) floating->model().update([](FloatingCallPanelState& s) { s.isCameraOff = true; });
}

void ShellCallWindows::openAudioCallWindow(const std::string& name, const std::string& userNumber,
                                           const std::string& imageUrl, bool isSubscribed, bool isDarkMode,
                                           bool connecting, bool outgoing) {
  if (auto* audio = audioWindow_()) {
    // The values fill the fields by position. The last four are all bools, so swapping two of them
    // would still compile and show the wrong state.
    audio->open({name, userNumber, imageUrl, isSubscribed, isDarkMode, connecting, outgoing});
  }
}

void ShellCallWindows::closeAudioCallWindow() {
  if (auto* audio = audioWindow_()) audio->close();
}

// Null both when no getter was given and when the getter has no panel yet, so callers need a
// single check.
IncomingCallPanel* ShellCallWindows::incomingPanel() const { return incomingPanel_ ? incomingPanel_() : nullptr; }

void ShellCallWindows::dismissIncomingCallPanel() {
  if (auto* panel = incomingPanel()) panel->dismiss();
}

void ShellCallWindows::updateIncomingPanelIdentity(const std::string& name, const std::string& orvikID,
                                                   const std::string& avatarURL, bool isSubscribed) {
  // An empty picture keeps the one shown.
  if (auto* panel = incomingPanel()) {
    panel->updateIdentity(name, orvikID, avatarURL.empty() ? std::nullopt : std::optional(avatarURL), isSubscribed);
  }
}

void ShellCallWindows::incomingPanelIdentityResolved() {
  if (auto* panel = incomingPanel()) panel->identityResolved();
}

// Clears the text and the extend flag together, whereas clearCallLimitWarningText drops the text
// and leaves the flag as it was.
void ShellCallWindows::hideCallLimitBanner() {
  hideVideoLimitBanner();
  if (auto* audio = audioWindow_()) {
    audio->model().update([](AudioCallViewState& s) {
      s.limitWarning.reset();
      s.callLimitCanExtend = false;
    });
  }
}

void ShellCallWindows::publishMuted(bool muted) {
  if (auto* audio = audioWindow_()) audio->model().update([&](AudioCallViewState& s) { s.isMuted = muted; });
  writeVideoModel([&](VideoCallViewModel& m) { m.set(&VideoCallFields::isMuted, muted); });
  if (auto* floating = floatingPanel()) floating->model().update([&](FloatingCallPanelState& s) { s.isMuted = muted; });
}

// The flag says off, the opposite sense of setSpeakerEnabled: a speaker that is enabled is
// published as false. The floating panel is not told.
void ShellCallWindows::publishSpeakerOff(bool off) {
  if (auto* audio = audioWindow_()) audio->model().update([&](AudioCallViewState& s) { s.isSpeakerOff = off; });
  writeVideoModel([&](VideoCallViewModel& m) { m.set(&VideoCallFields::isSpeakerOff, off); });
}

void ShellCallWindows::publishCameraOff(bool off) {
  writeVideoModel([&](VideoCallViewModel& m) { m.set(&VideoCallFields::isCameraOff, off); });
  if (auto* floating = floatingPanel()) floating->model().update([&](FloatingCallPanelState& s) { s.isCameraOff = off; });
}

void ShellCallWindows::setRemoteMuted(bool muted) {
  if (auto* audio = audioWindow_()) audio->model().update([&](AudioCallViewState& s) { s.remoteMuted = muted; });
  writeVideoModel([&](VideoCallViewModel& m) { m.set(&VideoCallFields::remoteMuted, muted); });
}

void ShellCallWindows::setRemoteVideoOff(bool off) {
  writeVideoModel([&](VideoCallViewModel& m) { m.set(&VideoCallFields::remoteVideoOff, off); });
}

void ShellCallWindows::setRemoteScreenSharing(bool sharing) {
  writeVideoModel([&](VideoCallViewModel& m) { m.set(&VideoCallFields::remoteScreenSharing, sharing); });
}

// The track is set before hasRemoteVideo, so whatever reacts to the flag already finds the track
// in the model. The handle is moved out of the parameter, so this write must not run twice.
void ShellCallWindows::showRemoteVideo(VideoTrackHandle track) {
  writeVideoModel([&](VideoCallViewModel& m) {
    m.setRemoteVideoTrack(std::move(track));
    m.set(&VideoCallFields::hasRemoteVideo, true);
  });
}

// The banner counts as shown when either screen's model holds a warning, whatever its text: an
// empty string still counts, only a reset optional does not. The extend flag plays no part.
bool ShellCallWindows::isCallLimitBannerShown() {
  auto* audio = audioWindow_();
  auto* video = videoWindow();
  return (audio && audio->model().state().limitWarning.has_value()) ||
         (video && video->model().fields().limitWarning.has_value());
}

void ShellCallWindows::showCallLimitBanner(const std::string& text, bool canExtend) {
  if (auto* audio = audioWindow_()) {
    audio->model().update([&](AudioCallViewState& s) {
      s.limitWarning = text;
      s.callLimitCanExtend = canExtend;
    });
  }
  writeVideoModel([&](VideoCallViewModel& m) {
    m.set(&VideoCallFields::limitWarning, std::optional(text));
    m.set(&VideoCallFields::callLimitCanExtend, canExtend);
  });
}

void ShellCallWindows::clearCallLimitWarningText() {
  if (auto* audio = audioWindow_()) audio->model().update([](AudioCallViewState& s) { s.limitWarning.reset(); });
  writeVideoModel([](VideoCallViewModel& m) { m.set(&VideoCallFields::limitWarning, std::nullopt); });
}

// A controller can exist without its window, so both are checked: an audio controller whose
// hasWindow() is false counts as no window.
bool ShellCallWindows::hasCallWindow() {
  auto* audio = audioWindow_();
  auto* video = videoWindow();
  return (audio && audio->hasWindow()) || (video && video->hasWindow());
}

void ShellCallWindows::raiseCallWindows() {
  if (auto* audio = audioWindow_()) audio->raiseAboveAppWindows();
  if (auto* video = videoWindow()) video->raiseAboveAppWindows();
}

// Tells only whether the main window exists. A hidden or minimised one still counts as available,
// and a missing getter gives the same answer as a missing window.
MainWindowPlacement ShellCallWindows::mainWindowPlacement() {
  return mainWindow_ && mainWindow_() ? MainWindowPlacement::available : MainWindowPlacement::none;
}

void ShellCallWindows::presentMainWindow() {
  // The getter is called once and its result kept for both the check and the call, because
  // gtk_window_present needs a real window and not null.
  if (GtkWindow* window = mainWindow_ ? mainWindow_() : nullptr) gtk_window_present(window);
}

}  // namespace orvik
