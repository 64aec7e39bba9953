// NativeCallManager: the one owner of a call. One state machine on the main
// queue that places, ends and tears down audio and video calls, keeps every
// per-call field in one state record (NativeCallState), and drives the
// signalling client, the peer connection, tones, timers and, through ports
// (call_ports.h), the windows, alerts, capture and screen share.
//
// Every call attempt gets a new `callGeneration`, and so does each clean-up.
// Every delayed step of a call, the manager's and its parts' (the connecting
// watchdog, the window close and clean-up after an end, the media teardown,
// the texts for the call windows, the parts' timers and the answers of the
// system and the connection), goes through the one CallAttempt of
// thisCall() (call_attempt.h) and does nothing once the manager is gone or a
// clean-up or a later call has begun: it is retired, not cancelled. Only the
// timers kept in the record are also cancelled, by their owners and by
// cleanup().
//
// The behaviour is split by concern over several files of this class:
//   native_call_manager.cpp  state, updateState, watchdog, cleanup, helpers
//   call_placing.cpp         makeCall and the side effects of an active call
//   call_ending.cpp          endCall and cancelRingingDevices
//   call_credentials.cpp     the page's credentials and security state
//   outgoing_negotiation.cpp, candidate_exchange.cpp, connection_states.cpp,
//   remote_endings.cpp       the call's negotiation and how it ends
//   data_channel_messages.cpp, in_call_controls.cpp
//                            the running call's controls
// Taking the call in, ghost rings, my other devices' actions, who is calling,
// accepting, answering, declining and replaying the call parked for
// credentials are a part of their own (IncomingCall, incoming_call.h) that
// the manager hands the caller's offer, our answer and the built connection.
// The screen share and the video upgrade (screen_share_control.cpp,
// video_upgrade.cpp) are a part of their own (MediaSwitching,
// media_switching.h) that the manager forwards the windows' buttons and the
// peer's upgrade answer to and resets at clean-up.
// The call's limits and the page's special-access settings are a part of
// their own (CallLimits, call_limits.h) that the manager feeds the duration
// timer's ticks and resets at clean-up. So are ICE restarts and mid-call
// re-offers (IceRecovery, ice_recovery.h: ice_recovery.cpp,
// mid_call_offers.cpp), which the manager hands the connection's failures
// and the peer's restart frames.
//
//   auto manager = NativeCallManager::create(collaborators);
//   manager->setCredentials({"4711", "deskA", token, "Ann", ""});
//   manager->makeCall(callee, CallType::audio);
//   manager->endCall();
//
// Owner: the composition root (app/app_services.h), for the life of the
// process; windows, the bridge and the shell reach the call engine only
// through it. THREAD-SAFETY: main queue only, except endCall and
// showCallAlert, which move there themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "calls/control/in_call/call_limits.h"
#include "calls/control/in_call/media_switching.h"
#include "calls/control/incoming/incoming_call.h"
#include "calls/control/recovery/ice_recovery.h"
#include "calls/control/shared/call_attempt.h"
#include "calls/control/shared/call_connections.h"
#include "calls/control/shared/call_frame_routing.h"
#include "calls/control/shared/call_life.h"
#include "calls/control/shared/call_port_backends.h"
#include "calls/control/shared/call_ports.h"
#include "calls/control/shared/call_strings.h"
#include "calls/control/shared/native_call_state.h"
#include "calls/media/call_ice_manager.h"
#include "calls/media/call_timer_manager.h"
#include "calls/media/peer_connection.h"
#include "calls/signaling/call_credentials_sink.h"
#include "calls/signaling/call_model.h"
#include "calls/signaling/call_signaling_service.h"
#include "calls/signaling/native_call_log_bridge.h"
#include "core/call_timeline.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/task_queue.h"

namespace orvik {

namespace platform {
class CaptureAuthorization;
class DisplaySleepInhibitor;
class PageScriptSink;
class UserDefaults;
}  // namespace platform

class NativeCallManager final : public CallLife,
                                public CallSignalingDelegate,
                                public CallPeerConnectionDelegate,
                                public CallTimerDelegate,
                                public CallCredentialsSink,
                                public std::enable_shared_from_this<NativeCallManager> {
 public:
  static constexpr double kConnectingWatchdogSeconds = 60.0;
  static constexpr double kWindowCloseAfterConnectedSeconds = 2.0;
  static constexpr double kWindowCloseSeconds = 0.3;
  static constexpr double kCleanupAfterEndSeconds = 2.6;
  static constexpr const char* kDisplaySleepReason = "Orvik Call In Progress";
  static constexpr const char* kMaskDataKey = "orvik.security.maskData";
  static constexpr const char* kReversePinKey = "orvik.security.isReversePinTriggered";
  static constexpr const char* kScreenshotAccessKey = "orvik.security.screenshotAccessAllowed";
  static constexpr const char* kScreenShareStreamDidStop = "orvik.screenShareStreamDidStop";

  using LogFunction = std::function<void(const std::string& line)>;

  struct Collaborators {
    // Null: made by makeSignaling / makePeerConnection when a call first
    // needs them, so the call engine loads only when it is used.
    std::shared_ptr<CallSignalingService> signaling;
    std::shared_ptr<PeerConnection> peerConnection;
    CallTones& tones;
    CallWindows& windows;
    CallAlerts& alerts;
    CallCapture& capture;
    CallScreenShare& screenShare;
    platform::DisplaySleepInhibitor& displaySleep;
    platform::UserDefaults& defaults;
    // The table the composition root shares with the call windows; empty: a
    // table of the manager's own.
    CallStrings* strings = nullptr;
    // The shared audio router's automatic output switching; empty: nothing.
    std::function<void()> stopAudioAutoSwitching{};
    // This device's push token; empty function or text: "".
    std::function<std::string()> pushToken{};
    // Asks the page for the call credentials (the credential fetcher).
    std::function<void(const std::string& reason)> fetchCredentials{};
    // Null: the process-wide clock.
    platform::Clock* clock = nullptr;
    // Real seconds per second of call time (the duration timer's tick); 1
    // except in test builds that run calls faster.
    double callSecondLength = CallTimerManager::kTickSeconds;
    // Empty: nativeLog.
    LogFunction log{};
    std::function<std::shared_ptr<CallSignalingService>()> makeSignaling{};
    std::function<std::shared_ptr<PeerConnection>()> makePeerConnection{};

    // --- Connection states ---
    // The shared audio router follows output-device changes for the rest of
    // the call; empty: nothing.
    std::function<void()> startAudioAutoSwitching{};

    // ---- Incoming calls ----
    // The microphone permission asked when a call is answered; null: granted
    // (Linux has no per-application prompt; a missing microphone is caught
    // before the permission is asked).
    platform::CaptureAuthorization* captureAuthorization = nullptr;

    // In-call controls, data-channel messages and call limits.
    // Shows a notice (title, body) only while the program is not the active
    // one; empty: nothing.
    std::function<void(const std::string& title, const std::string& body)> postBackgroundNotification{};
    // The time zone of the daily video budget's day ("Europe/Berlin");
    // empty: the device's current one.
    std::string timeZone{};
  };

  static std::shared_ptr<NativeCallManager> create(Collaborators collaborators);
  ~NativeCallManager() override;
  NativeCallManager(const NativeCallManager&) = delete;
  NativeCallManager& operator=(const NativeCallManager&) = delete;

  // The main web view, held weakly; page calls and call records go there.
  void setWebView(std::weak_ptr<platform::PageScriptSink> webView) { page_.setWebView(std::move(webView)); }

  // Core.
  bool isInCall() const { return state_.call.callState.isInCall(); }
  bool isMaskedOrWiped() const { return state_.kept.isMasked || state_.kept.isWiped; }
  const CallState& callState() const { return state_.call.callState; }
  std::int64_t callGeneration() const { return state_.kept.callGeneration; }
  // The call attempt running now; its posts are how every delayed step of
  // the call, the parts' included, reaches the main queue.
  CallAttempt thisCall() const override;
  // Quitting or closing the main window: ends a call in progress, declines
  // a ringing one, nothing otherwise.
  void hangUpCurrentCall();
  // The call's life, as its parts see it (call_life.h).
  NativeCallState& record() override { return state_; }
  const NativeCallState& record() const override { return state_; }
  void beginAttempt() override { beginCallAttempt(""); }
  void startSession(const std::string& from, CallSession session) override;
  void announceCallActive() override;
  void updateState(const CallState& newState) override;
  bool hasRemoteDescription() const override;
  void answerWentOut() override;
  // Any thread.
  void endCall() override;
  void closeCallWindows() override;
  void dismissCallUIIfIdleSoon() override;
  // Tears the call down to idle; safe to run twice.
  void cleanup() override;
  void cleanupAfter(double seconds) override;

  // Placing and ending.
  void makeCall(const CallUser& callee, CallType type, std::optional<nlohmann::json> addRecord = std::nullopt);
  void cancelRingingDevices(const std::string& remote, const std::string& from);
  // Builds the offer's add-record from the callee's device record.
  void buildAddRecord(const std::optional<nlohmann::json>& deviceRecord);

  // Side effects of an active call.
  void notifyWebNativeCallActive(bool active);
  void preventDisplaySleep();

  // Helpers shared by the call's behaviours.
  void attachDelegates() override;
  // Any thread.
  void showCallAlert(const std::string& title, const std::string& message);
  std::optional<CallLogContext> makeCallLogContext() const;
  // A running call's text: retired when the call is cleaned up first.
  void publishCallDuration(const std::string& text);
  // What the windows show once the call is over; clean-up keeps it.
  void publishEndingText(const std::string& text);
  // True is the running call's, false the ending's (kept by clean-up).
  void publishConnected(bool connected);
  void dismissCallUIIfIdle();
  void markCameraOffInWindows();
  static std::string dataChannelFlagMessage(const std::string& type, bool flag);
  std::vector<std::uint64_t> ownCallWindowNumbers();
  void applyScreenshotAccess(bool allowed) { media_.applyScreenshotAccess(allowed); }
  // Whether an incoming call with this push id ended here less than 180 s ago.
  bool wasRecentlyEndedIncoming(const std::string& pushId) const;

  // The page's credentials and security state (CallCredentialsSink).
  // Complete only with all three: a token the server rejected is dropped
  // while the user's identity stays.
  bool hasCredentials() const override { return state_.kept.hasCredentials(); }
  void setCredentials(const CallCredentials& credentials) override;
  void clearCredentials() override;
  void setSecurityState(bool maskData, bool isReversePinTriggered) override;

  // "<myUserNumber>_<myDeviceUdid>" when both are known.
  std::optional<std::string> myFromAddress() const { return state_.kept.fromAddress(); }

  // --- Outgoing negotiation, candidate exchange, connection states and
  // remote endings (outgoing_negotiation.cpp, candidate_exchange.cpp,
  // connection_states.cpp, remote_endings.cpp) ---
  static constexpr double kCandidateResendOffsets[2] = {6.0, 12.0};
  static constexpr double kReconnectWindowSeconds = 45.0;
  static constexpr double kServerFinishedRecentlySeconds = 60.0;
  static constexpr double kBusyEndedSeconds = 2.5;
  static constexpr double kBusyCloseSeconds = 4.0;
  static constexpr double kMissedCloseSeconds = 2.0;
  // Candidates: the caller holds its own until the answer; the callee sends
  // at once, by broadcast until it knows the caller's device.
  void sendOrBufferLocalCandidate(const LocalIceCandidate& candidate);
  void sendLocalCandidate(const LocalIceCandidate& candidate, const std::string& toUser, const std::string& toDevice,
                          const std::string& from);
  void flushPendingLocalCandidates();
  // Re-sends at 6 s and 12 s after the first call while ICE is not up.
  void scheduleCandidateResend();
  void resendCandidatesByBroadcast(const std::string& reason);
  // The other side ended the call; `force` when that is certain.
  void handleRemoteEnd(bool force);
  void handleBusyOrDecline();
  // Whether ICE of the current connection is up (connected or completed).
  bool isIceUp() const;
  // Opens the 45 s window in which a dropped connected call may recover.
  void beginReconnectWindow(const std::string& reason, const std::string& statusText);
  // The peer's device source ("desktop" is offered the video upgrade), from
  // its offer or answer.
  void noteRemoteDeviceSource(const std::optional<std::string>& source, const std::string& via);
  void armIceAttemptTimer(const std::string& reason, std::optional<double> timeout = std::nullopt);
  // Ends a ring nobody answered as missed: the other side hears "endCall"
  // and "StopRinging", the windows close, the record is cleaned up.
  void endUnansweredRing();
  // Tests stand in for events that stop or start the call timers.
  CallTimerManager& timersForTesting() { return timers_; }

  // The state record, for tests and diagnostics.
  const NativeCallState& state() const { return state_; }
  // Tests put the record into states the later call behaviours reach.
  // No step of a running call loses this device's identifier (signing out
  // ends the call first), yet every sender guards against its absence: only
  // tests reach those guards, through this.
  void forgetOwnDeviceForTesting() { state_.kept.myDeviceUdid.reset(); }
  CallTimeline& timeline() { return timeline_; }

  // Screen share and video upgrade: the windows' buttons, forwarded to
  // MediaSwitching (media_switching.h). -------------------------------------
  void toggleScreenShare() { media_.toggleScreenShare(); }
  void requestScreenShareOptions(bool afterPrimer) { media_.requestScreenShareOptions(afterPrimer); }
  void startScreenShare(const ShareTarget& target) { media_.startScreenShare(target); }
  void stopScreenShare() { media_.stopScreenShare(); }
  void requestVideoUpgrade() { media_.requestVideoUpgrade(); }
  void acceptVideoUpgrade() { media_.acceptVideoUpgrade(); }
  void declineVideoUpgrade() { media_.declineVideoUpgrade(); }
  // The running call's screen share and video upgrade; reset with each
  // clean-up.
  MediaSwitching& mediaSwitching() { return media_; }
  const MediaSwitching& mediaSwitching() const { return media_; }

  // The web application's call settings (web_app_call_settings.cpp). ---------
  static constexpr double kServerCallFinishedGraceSeconds = 60.0;
  // Any thread.
  void setCallLimitExempt(bool exempt, const std::vector<std::string>& numbers);
  // Any thread.
  void handleServerCallFinished();
  // The server said the call finished and our connection is down too.
  void endAsOtherSideGone();
  void setScreenshotAccessAllowed(bool allowed);
  void setLocalIsSubscribed(bool subscribed);
  // --------------------------------------------------------------------------

  // In-call controls and data-channel messages (in_call_controls.cpp,
  // data_channel_messages.cpp); the limits are CallLimits' (call_limits.cpp).
  static constexpr double kScreenShareConflictSeconds = 1.5;
  // The call screens' buttons.
  void setMuted(bool muted);
  void setSpeakerEnabled(bool enabled);
  void setCameraOff(bool off);
  // A mute or camera-off chosen before the connection was built reaches its
  // tracks.
  void applyLocalTrackFlags();
  // What the peer's data-channel messages change.
  void applyRemoteMuted(bool muted);
  // The peer started sharing while we share: within 1.5 s of our start the
  // caller keeps its share, otherwise the later share wins.
  void resolveScreenShareConflict();
  // Delayed ending steps: nothing once a later call has begun.
  void teardownMediaIfSameGeneration(std::int64_t generation);
  void cleanupIfSameGeneration(std::int64_t generation);
  // Adds 20 minutes, at most twice a call; `sendToPeer` when the user asked
  // here.
  void extendCall(bool sendToPeer);
  // The call's limits and the page's special-access settings; reset with
  // each clean-up.
  CallLimits& callLimits() { return limits_; }
  // --------------------------------------------------------------------------

  // CallSignalingDelegate.
  void signalingDidConnect() override;
  void signalingDidDisconnect() override;
  void signalingDidReceiveIceServers(const std::vector<ICEServer>& servers, const std::string& policy) override;
  void signalingDidFailAuth() override;
  void signalingDidReceiveCallRecordId(std::int64_t recordId) override;
  void signalingDidReceiveOffer(const std::string& from, const SDPPayload& offer, bool isAudio,
                                const std::optional<std::string>& deviceUdid,
                                const std::optional<std::string>& callerName,
                                const std::optional<std::string>& callerPicture) override {
    incoming_.offerReceived(from, offer, isAudio, deviceUdid, callerName, callerPicture);
  }
  void signalingDidReceiveAnswer(const SDPPayload& answer, const std::optional<std::string>& deviceUdid,
                                 const std::optional<std::string>& from) override;
  void signalingDidReceiveCandidate(const std::string& candidate, const std::optional<std::string>& sdpMid,
                                    std::int32_t sdpMLineIndex, const std::optional<std::string>& deviceUdid) override;
  void signalingDidReceiveOfferReceived(const std::optional<std::string>& from) override;
  void signalingDidReceiveUserBusy(const std::optional<std::string>& from) override;
  void signalingDidReceiveEndCall(const std::optional<std::string>& from) override;
  void signalingDidReceiveRestartCapability(const std::optional<std::string>& from) override;
  void signalingDidReceiveRestartOffer(const SDPPayload& offer, std::optional<std::int64_t> attempt,
                                       const std::optional<std::string>& from) override;
  void signalingDidReceiveRestartAnswer(const SDPPayload& answer, std::optional<std::int64_t> attempt,
                                        const std::optional<std::string>& from) override;
  void signalingDidReceiveRestartRequest(const std::optional<std::string>& from) override;
  void signalingDidReceiveVideoUpgradeAnswer(const SDPPayload& answer,
                                             const std::optional<std::string>& deviceUdid) override {
    media_.applyVideoUpgradeAnswer(answer, deviceUdid);
  }
  void signalingDidReceivePendingCall() override { incoming_.noPendingCall(); }
  void handleSendToMyDevices(const std::string& action, const std::optional<std::string>& pushId) override {
    incoming_.otherDeviceActed(action, pushId);
  }

  // CallPeerConnectionDelegate.
  void peerConnectionDidFail(const PeerConnectionError& error) override;
  void peerConnectionDidGenerateCandidate(const LocalIceCandidate& candidate) override;
  void peerConnectionDidChangeIceState(PeerConnectionState state) override;
  void peerConnectionDidCreateOffer(const std::optional<std::string>& description) override;
  void peerConnectionDidCreateAnswer(const std::optional<std::string>& description) override {
    incoming_.answerCreated(description);
  }
  void peerConnectionDidReceiveDataChannelMessage(const std::string& text) override;
  void peerConnectionDidOpenRemoteDataChannel() override;
  void attachRemoteTrack(const RemoteMediaTrack& track) override;

  // CallTimerDelegate.
  void ringTimerDidExpire() override;
  void callTimerDidTick(double elapsedSeconds) override;

  // ---- Incoming calls (incoming_replay.cpp; the rest is IncomingCall's) ----
  static constexpr double kAnswerWatchdogSeconds = 20.0;
  // Taking the call in: see IncomingCall.
  void prepareSignalingForIncoming(const std::string& from, const std::optional<std::string>& fromName, bool isAudio,
                                   const std::string& pushId, const std::string& imageUrl, bool fromPush,
                                   bool remoteIsSubscribed, bool isDarkMode, bool identityGuessed) {
    incoming_.prepareSignalingForIncoming(from, fromName, isAudio, pushId, imageUrl, fromPush, remoteIsSubscribed,
                                          isDarkMode, identityGuessed);
  }
  void handleIncomingCall(const std::string& from, const std::optional<std::string>& fromName, bool isAudio,
                          const std::string& pushId, bool isDarkMode) {
    incoming_.handleIncomingCall(from, fromName, isAudio, pushId, isDarkMode);
  }
  void sendBusyToNewCaller(const std::string& from) { incoming_.sendBusyToNewCaller(from); }
  bool isRingingCallAnnouncement(const std::string& from, const std::string& pushId) const {
    return incoming_.isRingingCallAnnouncement(from, pushId);
  }
  // The page's display identity of the caller.
  void callerIdentityResolved(const std::string& userNumber, const std::string& name,
                              const std::optional<std::string>& imageUrl, bool isSubscribed) {
    incoming_.callerIdentityResolved(userNumber, name, imageUrl, isSubscribed);
  }
  void handleMissedCallMessage(const std::string& from, const std::string& pushId) {
    incoming_.handleMissedCallMessage(from, pushId);
  }
  // Accept on the incoming-call panel (or the replay of an early Accept).
  void acceptIncomingFromPanel(const std::string& from, const std::string& fromName, bool isAudio,
                               const std::string& pushId, bool isDarkMode) {
    incoming_.acceptFromPanel(from, fromName, isAudio, pushId, isDarkMode);
  }
  // Answers the ringing session.
  void acceptCall() { incoming_.accept(); }
  // The one place the stored offer is applied: once the peer connection,
  // capture and the offer are all there.
  void tryApplyOfferAndAnswer() { incoming_.tryApplyOfferAndAnswer(); }
  // Declines the ringing call, or drops the incoming call parked for
  // credentials.
  void rejectCall() { incoming_.decline(); }
  // An action of another of my devices: see IncomingCall::otherDeviceActed.
  void handleSendToMyDevices(const std::optional<std::string>& type, const std::optional<std::string>& pushId) {
    incoming_.otherDeviceActed(type, pushId);
  }
  // What the incoming side keeps: the parked call, the stored offer, the
  // accept's progress.
  const IncomingCall& incomingCall() const { return incoming_; }
  IncomingCall& incomingCall() { return incoming_; }

  // ICE restart, reconnection and mid-call offers (ice_recovery.cpp,
  // mid_call_offers.cpp). -----------------------------------------------------
  // An offer of the current peer while the call runs: answered on the same
  // connection, one at a time.
  void handleMidCallOffer(const SDPPayload& offer, const std::string& from);
  // The restarts, requests and re-offers of the call; reset with each
  // clean-up.
  IceRecovery& iceRecovery() { return iceRecovery_; }
  // ---------------------------------------------------------------------------

 private:
  // ---- Incoming calls ----
  void handleCredentialsStored();
  void reconnectAfterReauth();
  void answerWatchdogFired();
  void startWithCameraOff();

 private:
  explicit NativeCallManager(Collaborators collaborators);

  void log(const std::string& line) const;
  // The log line the parts write to.
  CallLogLine logLine() const;
  // Null before the call first needed one.
  PeerConnection* peerConn() const { return connection_.made(); }
  platform::Clock& clock() const;
  // Made on first use.
  CallSignalingService& signaling();
  PeerConnection& peerConnection();
  CallStrings& strings() const;
  // Runs `step` on the main queue after `seconds` while this call attempt
  // lasts (thisCall()).
  void postForThisCall(double seconds, std::function<void(NativeCallManager&)> step);
  void armConnectingWatchdog();
  void connectingWatchdogFired();
  // The reset that runs at the start of each call attempt and in cleanup().
  void resetPerCallSignalingState();
  // A new call attempt: what an earlier one left on its way is retired and
  // a call still lingering is torn down (logged as `caller`'s flush when
  // `caller` is not empty).
  void beginCallAttempt(const std::string& caller);
  void peerConnectionSetupDidComplete(bool isVideo);
  // For a video capture, gives the capture the connection's camera track
  // and source first; then `then(manager, video)` on the main queue, for
  // this call only.
  void handCameraTrackToCapture(bool video, std::function<void(NativeCallManager&, bool video)> then);

  // --- Outgoing negotiation and remote endings ---
  void outgoingCaptureDidStart(const std::optional<std::string>& error, bool startVideo);
  void publishLocalCameraSession();
  void userDevicesDidArrive(const std::optional<nlohmann::json>& deviceRecord);
  void sendPreparedOffer(const std::string& sdp);
  void remoteAnswerDidApply();
  void candidateResendDue(double offset);
  // What the routing of a busy or end frame from `from` decides on.
  RemoteEndFacts remoteEndFacts(const std::optional<std::string>& from) const;
  // Stops media of the call: the connection, the capture and the camera.
  void stopMedia();
  // An ICE restart offered over our unanswered upgrade offer, or rolled it
  // back for the peer's offer.
  void videoUpgradeOfferSuperseded() { media_.videoUpgradeOfferSuperseded(); }

  Collaborators c_;
  mutable CallStrings ownStrings_;
  CallEngineSignals signals_;
  CallEngineConnection connection_;
  CallICEManager iceManager_;
  CallTimerManager timers_;
  NativeCallLogBridge callLogBridge_;
  CallTimeline timeline_;
  WebViewCallPage page_;
  TimerManagerRingTimer ringTimer_;
  LogBridgeCallHistory history_;

  NativeCallState state_;

  // The parts get the call's life (call_life.h) and the ports they talk
  // to.
  CallLimits limits_;
  IncomingCall incoming_;

  IceRecovery iceRecovery_;

  MediaSwitching media_;
};

}  // namespace orvik
