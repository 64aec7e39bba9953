// Recording fakes of the call manager's ports (call_ports.h) and of the
// display-sleep inhibitor. Every fake writes what it was told, in order, to
// one shared list of lines, so a test reads a whole call as one sequence:
//   "timer Calling...", "floating start Bob audio ringing=false",
//   "tone connecting", "close audio", "inhibit Orvik Call In Progress", …
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calls/control/shared/call_ports.h"
#include "calls/media/camera_source.h"
#include "platform/desktop/display_sleep_inhibitor.h"
#include "platform/dispatch/task_queue.h"


namespace orvik::testing {

using PortLog = std::vector<std::string>;

// Commands add a line to the log; questions such as hasCallWindow() add none and answer from the
// public fields, which the test sets beforehand. Tracks and the limit banner are kept as well,
// because a line cannot show which track was handed over.
class RecordingCallWindows final : public CallWindows {
 public:
  explicit RecordingCallWindows(PortLog& log) : log_(log) {}
  void publishTimerText(const std::string& text) override { log_.push_back("timer " + text); }
  void publishConnected(bool connected) override {
    log_.push_back(std::string("connected ") + (connected ? "true" : "false"));
  }
  void closeAudioCallWindow() override { log_.push_back("close audio"); }
  void closeVideoCallWindow() override { log_.push_back("close video"); }
  void dismissIncomingCallPanel() override { log_.push_back("dismiss panel"); }
  void openAudioCallWindow(const std::string& name, const std::string& userNumber, const std::string& imageUrl,
                           bool isSubscribed, bool isDarkMode, bool connecting, bool outgoing) override {
    // Optional words appear only when true, while dark/light and connecting/incoming always show
    // one of the two. Bob, 123, no image, light, connecting and outgoing gives "open audio Bob 123
    // image= light connecting outgoing".
    log_.push_back("open audio " + name + " " + userNumber + " image=" + imageUrl + (isSubscribed ? " gold" : "") +
                   (isDarkMode ? " dark" : " light") + (connecting ? " connecting" : " incoming") +
                   (outgoing ? " outgoing" : ""));
  }
  void openVideoCallWindow(const std::string& name, const std::string& userNumber, const std::string& imageUrl,
                           bool isSubscribed, bool isDarkMode, bool connecting) override {
    log_.push_back("open video " + name + " " + userNumber + " image=" + imageUrl + (isSubscribed ? " gold" : "") +
                   (isDarkMode ? " dark" : " light") + (connecting ? " connecting" : " incoming"));
  }
  void clearIncomingFlag() override { log_.push_back("clear incoming"); }
  void setFloatingAwaitingAccept(bool awaiting) override {
    log_.push_back(std::string("floating awaitingAccept ") + (awaiting ? "true" : "false"));
  }
  void updateIncomingPanelIdentity(const std::string& name, const std::string& orvikID, const std::string& avatarURL,
                                   bool isSubscribed) override {
    log_.push_back("panel identity " + name + " " + orvikID + " image=" + avatarURL + (isSubscribed ? " gold" : ""));
  }
  void incomingPanelIdentityResolved() override { log_.push_back("panel revealed"); }
  // Audio and video share this one call, so the line's first word is what tells the screens apart.
  void updateCallScreenIdentity(bool isAudio, const std::string& name, const std::string& orvikID,
                                const std::string& avatarURL, bool isSubscribed) override {
    log_.push_back(std::string(isAudio ? "audio" : "video") + " screen identity " + name + " " + orvikID +
                   " image=" + avatarURL + (isSubscribed ? " gold" : ""));
  }
  void floatingPanelCallDidStart(const std::string& name, const std::string& avatarURL, bool isAudio,
                                 bool startsRinging) override {
    log_.push_back("floating start " + name + " avatar=" + avatarURL + (isAudio ? " audio" : " video") +
                   (startsRinging ? " ringing=true" : " ringing=false"));
  }
  void floatingPanelCallDidEnd() override { log_.push_back("floating end"); }
  void markCameraOff() override { log_.push_back("camera off in windows"); }
  // The handle itself is not kept; the line only tells a real session from a null one, as when the
  // camera is missing.
  void setVideoCameraSession(CameraSessionHandle session) override {
    log_.push_back(session ? "preview set" : "preview none");
  }
  void markVideoCallEnded() override { log_.push_back("video ended"); }
  void resetVideoCallModel() override { log_.push_back("reset video model"); }
  // Drops the text and the Extend flag together, unlike clearCallLimitWarningText(), which leaves
  // the flag.
  void hideCallLimitBanner() override {
    log_.push_back("hide limit banner");
    limitWarning.reset();
    callLimitCanExtend = false;
  }
  std::vector<std::uint64_t> ownCallWindowNumbers() override { return windowNumbers; }
  bool hasCallWindow() override { return callWindow; }
  void raiseCallWindows() override { log_.push_back("raise call windows"); }
  void activateApplication() override { log_.push_back("activate"); }
  MainWindowPlacement mainWindowPlacement() override { return placement; }
  void presentMainWindow() override { log_.push_back("present main"); }
  void setCanRequestVideoUpgrade(bool supported) override {
    log_.push_back(std::string("video upgrade ") + (supported ? "offered" : "not offered"));
  }
  void showScreenSharePrimer() override { log_.push_back("share primer"); }
  void showScreenRecordingDenied() override { log_.push_back("share denied"); }
  // Only the numbers of displays and windows reach the log, so two lists of equal sizes read the
  // same.
  void publishScreenShareOptions(const ShareableContent& content) override {
    log_.push_back("share options " + std::to_string(content.displays.size()) + " displays " +
                   std::to_string(content.windows.size()) + " windows");
  }
  // The track is stored even when null, so a stop that passes none also clears the preview kept
  // from the share before.
  void publishScreenSharing(bool sharing, VideoTrackHandle track) override {
    localScreenTrack = track;
    log_.push_back(std::string("sharing ") + (sharing ? "true" : "false") + (track ? " preview" : " no preview"));
  }
  // The last branch takes whatever is not named before it, so a new state added to the enum would
  // be logged as "incomingRequest" until it gets its own branch.
  void setAudioUpgradeState(VideoUpgradeState state) override {
    log_.push_back(std::string("upgrade state ") + (state == VideoUpgradeState::none         ? "none"
                                                    : state == VideoUpgradeState::requesting ? "requesting"
                                                    : state == VideoUpgradeState::connecting ? "connecting"
                                                                                             : "incomingRequest"));
  }
  void showUpgradeCameraPreview(CameraSessionHandle session) override {
    log_.push_back(session ? "upgrade preview" : "upgrade preview none");
  }
  void switchCallUIToVideo(bool cameraOff, CameraSessionHandle session) override {
    log_.push_back(std::string("switch to video cameraOff=") + (cameraOff ? "true" : "false") +
                   (session ? " preview" : " no preview"));
  }

  // In-call controls, data-channel messages and call limits.
  void publishMuted(bool muted) override { log_.push_back(std::string("muted ") + (muted ? "true" : "false")); }
  void publishSpeakerOff(bool off) override {
    log_.push_back(std::string("speaker off ") + (off ? "true" : "false"));
  }
  void publishCameraOff(bool off) override {
    log_.push_back(std::string("camera off ") + (off ? "true" : "false"));
  }
  void setRemoteMuted(bool muted) override {
    log_.push_back(std::string("remote muted ") + (muted ? "true" : "false"));
  }
  void setRemoteVideoOff(bool off) override {
    log_.push_back(std::string("remote video off ") + (off ? "true" : "false"));
  }
  void setRemoteScreenSharing(bool sharing) override {
    log_.push_back(std::string("remote sharing ") + (sharing ? "true" : "false"));
  }
  // A null track replaces the stored one too and is logged as "(empty)", so a test can tell a
  // cleared picture from a call that never came.
  void showRemoteVideo(VideoTrackHandle track) override {
    remoteVideoTrack = track;
    log_.push_back(track ? "remote video" : "remote video (empty)");
  }
  // One banner for both screens: the fake keeps what both models would.
  bool isCallLimitBannerShown() override { return limitWarning.has_value(); }
  // A second call overwrites text and flag, so the fields describe the latest banner while the log
  // keeps each one shown.
  void showCallLimitBanner(const std::string& text, bool canExtend) override {
    limitWarning = text;
    callLimitCanExtend = canExtend;
    log_.push_back("limit banner " + text + (canExtend ? " [Extend]" : ""));
  }
  // `callLimitCanExtend` keeps its value here; read it only while `limitWarning` is set.
  void clearCallLimitWarningText() override {
    limitWarning.reset();
    log_.push_back("limit banner cleared");
  }
  // Being set is what counts as "shown": an empty text still makes isCallLimitBannerShown() true.
  std::optional<std::string> limitWarning;
  bool callLimitCanExtend = false;
  VideoTrackHandle remoteVideoTrack;

  std::vector<std::uint64_t> windowNumbers;
  VideoTrackHandle localScreenTrack;
  bool callWindow = false;
  MainWindowPlacement placement = MainWindowPlacement::available;

 private:
  // A reference shared with the other fakes, which is what puts their lines in one order; the list
  // must outlive them.
  PortLog& log_;
};

class RecordingCallAlerts final : public CallAlerts {
 public:
  explicit RecordingCallAlerts(PortLog& log) : log_(log) {}
  // The log carries the title alone, to keep the sequence short; the message is found in `shown`
  // at the same position among the alerts.
  void showCallAlert(const std::string& title, const std::string& message) override {
    log_.push_back("alert " + title);
    shown.emplace_back(title, message);
  }
  std::vector<std::pair<std::string, std::string>> shown;

 private:
  PortLog& log_;
};

// Devices are present unless the test clears `microphone` or `camera`. Starting a capture is the
// one step with an answer; it travels through the main queue, so a test has to let that queue run
// before it sees the result.
class FakeCallCapture final : public CallCapture {
 public:
  explicit FakeCallCapture(PortLog& log) : log_(log) {}
  bool hasMicrophone() override { return microphone; }
  bool hasCamera() override { return camera; }
  void prewarmCamera() override { log_.push_back("prewarm camera"); }
  // Without a camera the session is null even though `session` still holds one, so clearing
  // `camera` is enough to play a machine that has none.
  CameraSessionHandle cameraSession() override { return camera ? session : nullptr; }
  void startWithCameraOff() override { log_.push_back("capture camera off"); }
  void stopCapture() override { log_.push_back("stop capture"); }
  // Completes in a later turn with `captureError`, or, with `holdCapture`,
  // when the test calls `finishCapture()`.
  void startCapture(bool startVideo, CaptureCompletion completion) override {
    log_.push_back(startVideo ? "start capture video" : "start capture audio");
    // Stored before finishCapture(), which takes the completion from this field. A second start
    // while one is held replaces the first, whose completion is then never called.
    heldCapture = std::move(completion);
    if (!holdCapture) finishCapture();
  }
  void attachVideo(VideoTrackHandle track, VideoSourceHandle source) override {
    // Both the track and the source must be there; one without the other is logged as "(empty)".
    log_.push_back(std::string("attach video") + (track && source ? "" : " (empty)"));
  }
  // Mute and camera state leave no line: they are checked through `isMuted` and `isCameraOff`,
  // which show the last value only.
  void setMuted(bool muted) override { isMuted = muted; }
  void setCameraOff(bool off) override { isCameraOff = off; }
  bool isMuted = false;
  bool isCameraOff = false;
  // Does nothing when no capture is waiting, so an extra call is harmless. The error is copied
  // now, not when the queue runs: set `captureError` before calling this. The posted work holds
  // its own copies and does not touch the fake.
  void finishCapture() {
    if (!heldCapture) return;
    platform::mainQueue().post([done = std::move(heldCapture), error = captureError] { done(error); });
    // A moved-from std::function is left in an unspecified state; the explicit null is what makes
    // the check at the top hold on the next call.
    heldCapture = nullptr;
  }

  // Set it before startCapture() to examine the time between the request and its answer.
  bool holdCapture = false;
  std::optional<std::string> captureError;
  CaptureCompletion heldCapture;
  bool microphone = true;
  bool camera = true;
  CameraSessionHandle session = std::make_shared<CameraSessionRef>();

 private:
  PortLog& log_;
};

class RecordingCallTones final : public CallTones {
 public:
  explicit RecordingCallTones(PortLog& log) : log_(log) {}
  // Any tone other than connecting and ringback is logged as the ringtone.
  void startTone(Tone tone) override {
    log_.push_back(tone == Tone::connecting  ? "tone connecting"
                   : tone == Tone::ringback ? "tone ringback"
                                            : "tone ringtone");
  }
  void stopTone() override { log_.push_back("stop tone"); }
  void playEndTone() override { log_.push_back("end tone"); }

 private:
  PortLog& log_;
};

// Fetches and starts wait in `pendingFetch` and `pendingStart` until the test answers them, so it
// can act in between. The permission request is different: it answers before it returns.
class FakeCallScreenShare final : public CallScreenShare {
 public:
  using StartCompletion = std::function<void(const std::optional<std::string>&)>;
  using ContentCompletion = std::function<void(std::optional<ShareableContent>, const std::string&)>;
  explicit FakeCallScreenShare(PortLog& log) : log_(log) {}
  bool isSharingOwnWindow() override { return sharingOwnWindow; }
  void stopCapture() override { log_.push_back("stop share"); }
  // Windows 4 and 9 with `exclude` true give "exclude 4 9"; an empty list leaves the bare word.
  void setExcludedWindows(const std::vector<std::uint64_t>& windows, bool exclude) override {
    std::string line = exclude ? "exclude" : "include";
    for (auto window : windows) line += " " + std::to_string(window);
    log_.push_back(line);
  }
  // Leaves no line. A test calls `streamDidStop` itself to play a stream that ends on its own.
  void setStreamDidStopHandler(std::function<void()> handler) override { streamDidStop = std::move(handler); }
  bool hasScreenCapturePermission() override { return permitted; }
  // The answer does not change `permitted`: after a granted request hasScreenCapturePermission()
  // still returns the old value unless the test sets it.
  void requestScreenCapturePermission(std::function<void(bool)> completion) override {
    log_.push_back("request share permission");
    completion(grantOnRequest);
  }
  // The numbers at the end are the windows to leave out: own windows not allowed and window 7 left
  // out gives "fetch content allowOwn=false 7".
  void fetchShareableContent(const std::vector<std::uint64_t>& leaveOut, bool allowOwnWindows,
                             ContentCompletion completion) override {
    std::string line = std::string("fetch content allowOwn=") + (allowOwnWindows ? "true" : "false");
    for (auto window : leaveOut) line += " " + std::to_string(window);
    log_.push_back(line);
    // One slot only: a second fetch before finishFetch() drops the first completion uncalled.
    pendingFetch = std::move(completion);
  }
  void startCapture(const ShareTarget& target, VideoSourceHandle frames, const std::vector<std::uint64_t>& exclude,
                    bool excludeAll, StartCompletion completion) override {
    // Which window or display was chosen is not logged, only its sort. A window share with
    // `excludeAll`, window 3 and no source reads "start share window excludeAll 3 (no source)".
    std::string line = std::holds_alternative<ShareableWindow>(target) ? "start share window" : "start share display";
    line += excludeAll ? " excludeAll" : "";
    for (auto window : exclude) line += " " + std::to_string(window);
    log_.push_back(line + (frames ? "" : " (no source)"));
    pendingStart = std::move(completion);
  }
  // Answers the pending start or fetch.
  void finishStart(std::optional<std::string> error = std::nullopt) { std::exchange(pendingStart, {})(error); }
  // The slot is emptied before the completion runs, so a completion that fetches again can store a
  // new one without losing it. Call it only with a fetch pending: an empty std::function throws
  // when called.
  void finishFetch(std::optional<ShareableContent> content, const std::string& error = "") {
    std::exchange(pendingFetch, {})(std::move(content), error);
  }

  bool sharingOwnWindow = false;
  bool permitted = true;
  bool grantOnRequest = true;
  std::function<void()> streamDidStop;
  StartCompletion pendingStart;
  ContentCompletion pendingFetch;

 private:
  PortLog& log_;
};

// Every script, in order; `present` false: no page, nothing run.
class RecordingCallPage final : public CallPage {
 public:
  explicit RecordingCallPage(PortLog& log) : log_(log) {}
  // With no page the script is dropped without a line, so the log lists only scripts that had a
  // page to run in.
  void callPage(std::string script) override {
    if (present) log_.push_back("page " + script);
  }
  // False means no page, and then `done` is never called. Otherwise the answer is copied from
  // `result` at this moment, so a later change to `result` affects only later scripts. An empty
  // `done` is allowed and posts nothing.
  bool callPage(std::string script, platform::PageScriptCompletion done) override {
    if (!present) return false;
    log_.push_back("page " + script);
    // The page answers in a later turn, as the web view does.
    if (done) platform::mainQueue().post([done = std::move(done), answer = result] { done(answer); });
    return true;
  }
  bool present = true;
  // What the page answers a script that reports back.
  platform::PageScriptResult result{std::nullopt, true};

 private:
  PortLog& log_;
};

// Never fires by itself: it records start and stop, and a ring that runs out has to be played by
// the test.
class RecordingRingTimer final : public CallRingTimer {
 public:
  explicit RecordingRingTimer(PortLog& log) : log_(log) {}
  void start() override { log_.push_back("ring timer"); }
  void stop() override { log_.push_back("stop ring timer"); }

 private:
  PortLog& log_;
};

// Records only which of the two outcomes was reported; neither call carries details of the call.
class RecordingCallHistory final : public CallHistory {
 public:
  explicit RecordingCallHistory(PortLog& log) : log_(log) {}
  void accepted() override { log_.push_back("record accept"); }
  void declined() override { log_.push_back("record decline"); }

 private:
  PortLog& log_;
};

// Hands out cookies 1, 2, …, or 0 (a refusing session) when `refuse` is set.
class FakeDisplaySleepInhibitor final : public platform::DisplaySleepInhibitor {
 public:
  explicit FakeDisplaySleepInhibitor(PortLog& log) : log_(log) {}
  unsigned inhibit(const std::string& reason) override {
    log_.push_back("inhibit " + reason);
    // Counts up before returning, so the first cookie is 1 and 0 stays free to mean refused. A
    // refusal does not use up a number: granted, refused, granted gives 1, 0, 2.
    return refuse ? 0 : ++lastCookie;
  }
  unsigned inhibitSuspend(const std::string& reason) override {
    log_.push_back("inhibitSuspend " + reason);
    // Shares the counter with inhibit(), so a cookie from one is never equal to a cookie from the
    // other.
    return refuse ? 0 : ++lastCookie;
  }
  // Logs whatever cookie it is given, without checking that it was handed out, so releasing 0 or
  // releasing twice shows up in the list.
  void uninhibit(unsigned cookie) override { log_.push_back("uninhibit " + std::to_string(cookie)); }

  bool refuse = false;
  // Still holds the last granted cookie after it is released; it does not tell whether an
  // inhibition is active.
  unsigned lastCookie = 0;

 private:
  PortLog& log_;
};

}  // namespace orvik::testing
