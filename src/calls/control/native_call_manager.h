// NativeCallManager: the one owner of a call. One state machine on the main
// queue that places, ends and tears down audio and video calls, keeps every
// per-call field in one record (NativeCallState), drives the signalling
// client, the peer connection, tones and timers, and composes the parts of
// the call, each over the call's life (shared/call_life.h) and the ports it
// talks to (shared/call_ports.h):
//   IncomingCall    (incoming/)  taking a call in, accepting, answering,
//                                declining, the call parked for credentials;
//   IceRecovery     (recovery/)  ICE restarts and mid-call offers;
//   MediaSwitching  (in_call/)   the screen share and the video upgrade;
//   CallLimits      (in_call/)   the call's limits and special access;
//   InCallControls  (in_call/)   the microphone, speaker and camera buttons
//                                and the duration timer's tick;
//   PeerMessages    (in_call/)   the peer's data-channel texts, its channel
//                                and its tracks;
//   WebAppCallSettings
//                   (in_call/)   special access, the server's call-finished
//                                notice, screenshot access.
// The manager hands them the events of the signalling, the connection and
// the timers, passes between them what one needs of another, and resets
// them at each clean-up.
//
// Every call attempt gets a new `callGeneration`, and so does each clean-up;
// every delayed step of a call, the parts' included, goes through the one
// CallAttempt of thisCall() (shared/call_attempt.h) and is retired once the
// manager is gone or a clean-up or a later call has begun.
//
// The manager's own behaviour is split over files of this class:
//   native_call_manager.cpp  state, updateState, watchdog, cleanup, helpers
//   call_placing.cpp, call_ending.cpp, call_credentials.cpp
//   outgoing_negotiation.cpp, candidate_exchange.cpp, connection_states.cpp,
//   remote_endings.cpp, restart_frames.cpp   the negotiation and its end
//
//   auto manager = NativeCallManager::create(collaborators);
//   manager->setCredentials({"4711", "deskA", token, "Ann", ""});
//   manager->makeCall(callee, CallType::audio);
//   manager->endCall();
//
// Owner: the composition root (app/app_services.h), for the life of the
// process; windows, the bridge and the shell reach the call engine only
// through it. THREAD-SAFETY: main queue only, except endCall,
// setCallLimitExempt and handleServerCallFinished, which move there
// themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "calls/control/in_call/web_app_call_settings.h"
#include "calls/control/shared/call_connections.h"
#include "calls/control/shared/call_frame_routing.h"
#include "calls/control/shared/call_life.h"
#include "calls/control/shared/call_port_backends.h"
#include "calls/control/shared/call_ports.h"
#include "calls/control/shared/call_strings.h"
#include "calls/media/call_ice_manager.h"
#include "calls/media/call_timer_manager.h"
#include "calls/signaling/call_credentials_sink.h"
#include "calls/signaling/call_signaling_service.h"
#include "calls/signaling/native_call_log_bridge.h"
#include "core/call_timeline.h"

namespace orvik {

class CallLimits;
class IceRecovery;
class InCallControls;
class IncomingCall;
class MediaSwitching;
class PeerMessages;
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
  static constexpr double kAnswerWatchdogSeconds = 20.0;
  static constexpr double kCandidateResendOffsets[2] = {6.0, 12.0};
  static constexpr double kReconnectWindowSeconds = 45.0;
  static constexpr double kServerFinishedRecentlySeconds = 60.0;
  static constexpr double kServerCallFinishedGraceSeconds = 60.0;
  static constexpr double kBusyEndedSeconds = 2.5;
  static constexpr double kBusyCloseSeconds = 4.0;
  static constexpr double kMissedCloseSeconds = 2.0;
  static constexpr const char* kDisplaySleepReason = "Orvik Call In Progress";
  static constexpr const char* kMaskDataKey = "orvik.security.maskData";
  static constexpr const char* kReversePinKey = "orvik.security.isReversePinTriggered";
  static constexpr const char* kScreenshotAccessKey = WebAppCallSettings::kScreenshotAccessKey;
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
    // The table the composition root shares with the call windows; null: a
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
    // The shared audio router follows output-device changes for the rest of
    // a connected call; empty: nothing.
    std::function<void()> startAudioAutoSwitching{};
    // The microphone permission asked when a call is answered; null: granted
    // (Linux has no per-application prompt; a missing microphone is caught
    // before the permission is asked).
    platform::CaptureAuthorization* captureAuthorization = nullptr;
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

  // The call as it stands; the record for tests and diagnostics.
  bool isInCall() const { return state_.call.callState.isInCall(); }
  bool isMaskedOrWiped() const { return state_.kept.isMasked || state_.kept.isWiped; }
  const CallState& callState() const { return state_.call.callState; }
  std::int64_t callGeneration() const { return state_.kept.callGeneration; }
  const NativeCallState& state() const { return state_; }
  // "<myUserNumber>_<myDeviceUdid>" when both are known.
  std::optional<std::string> myFromAddress() const { return state_.kept.fromAddress(); }
  std::optional<CallLogContext> makeCallLogContext() const;
  CallTimeline& timeline() { return timeline_; }

  // The parts, each reset with every clean-up.
  IncomingCall& incomingCall() { return *incoming_; }
  const IncomingCall& incomingCall() const { return *incoming_; }
  IceRecovery& iceRecovery() { return *iceRecovery_; }
  MediaSwitching& mediaSwitching() { return *media_; }
  const MediaSwitching& mediaSwitching() const { return *media_; }
  CallLimits& callLimits() { return *limits_; }

  // Placing and ending. Quitting or closing the main window hangs up: it
  // ends a call in progress, declines a ringing one, nothing otherwise.
  void makeCall(const CallUser& callee, CallType type, std::optional<nlohmann::json> addRecord = std::nullopt);
  void hangUpCurrentCall();
  // Builds the offer's add-record from the callee's device record.
  void buildAddRecord(const std::optional<nlohmann::json>& deviceRecord);

  // The call screens' buttons. Extending adds 20 minutes, at most twice a
  // call; `sendToPeer` when the user asked here.
  void setMuted(bool muted);
  void setSpeakerEnabled(bool enabled);
  void setCameraOff(bool off);
  void extendCall(bool sendToPeer);

  // The web application's call settings (WebAppCallSettings).
  void setCallLimitExempt(bool exempt, const std::vector<std::string>& numbers);
  void handleServerCallFinished();
  void setScreenshotAccessAllowed(bool allowed);
  void setLocalIsSubscribed(bool subscribed);

  // The page's credentials and security state (CallCredentialsSink).
  // Complete only with all three: a token the server rejected is dropped
  // while the user's identity stays.
  bool hasCredentials() const override { return state_.kept.hasCredentials(); }
  void setCredentials(const CallCredentials& credentials) override;
  void clearCredentials() override;
  void setSecurityState(bool maskData, bool isReversePinTriggered) override;

  // The call's life, as its parts see it (call_life.h).
  CallAttempt thisCall() const override;
  NativeCallState& record() override { return state_; }
  const NativeCallState& record() const override { return state_; }
  void beginAttempt() override { beginCallAttempt(""); }
  void startSession(const std::string& from, CallSession session) override;
  void attachDelegates() override;
  void announceCallActive() override;
  void updateState(const CallState& newState) override;
  bool hasRemoteDescription() const override;
  void answerWentOut() override;
  // Any thread.
  void endCall() override;
  void handleRemoteEnd(bool force) override;
  void closeCallWindows() override;
  void dismissCallUIIfIdleSoon() override;
  void cleanup() override;
  void cleanupAfter(double seconds) override;

  // CallSignalingDelegate.
  void signalingDidConnect() override;
  void signalingDidDisconnect() override;
  void signalingDidReceiveIceServers(const std::vector<ICEServer>& servers, const std::string& policy) override;
  void signalingDidFailAuth() override;
  void signalingDidReceiveCallRecordId(std::int64_t recordId) override;
  void signalingDidReceiveOffer(const std::string& from, const SDPPayload& offer, bool isAudio,
                                const std::optional<std::string>& deviceUdid,
                                const std::optional<std::string>& callerName,
                                const std::optional<std::string>& callerPicture) override;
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
                                             const std::optional<std::string>& deviceUdid) override;
  void signalingDidReceivePendingCall() override;
  void handleSendToMyDevices(const std::string& action, const std::optional<std::string>& pushId) override;

  // CallPeerConnectionDelegate.
  void peerConnectionDidFail(const PeerConnectionError& error) override;
  void peerConnectionDidGenerateCandidate(const LocalIceCandidate& candidate) override;
  void peerConnectionDidChangeIceState(PeerConnectionState state) override;
  void peerConnectionDidCreateOffer(const std::optional<std::string>& description) override;
  void peerConnectionDidCreateAnswer(const std::optional<std::string>& description) override;
  void peerConnectionDidReceiveDataChannelMessage(const std::string& text) override;
  void peerConnectionDidOpenRemoteDataChannel() override;
  void attachRemoteTrack(const RemoteMediaTrack& track) override;

  // CallTimerDelegate.
  void ringTimerDidExpire() override;
  void callTimerDidTick(double elapsedSeconds) override;

  // Steps tests reach on their own. Side effects of an active call; the
  // windows go when no call is in progress; the delayed ending steps do
  // nothing once a later call has begun; the reconnect window opens for a
  // dropped connected call.
  void notifyWebNativeCallActive(bool active);
  void preventDisplaySleep();
  void dismissCallUIIfIdle();
  void teardownMediaIfSameGeneration(std::int64_t generation);
  void cleanupIfSameGeneration(std::int64_t generation);
  void beginReconnectWindow(const std::string& reason, const std::string& statusText);
  CallTimerManager& timersForTesting() { return timers_; }
  // No step of a running call loses this device's identifier (signing out
  // ends the call first), yet every sender guards against its absence: only
  // tests reach those guards, through this.
  void forgetOwnDeviceForTesting() { state_.kept.myDeviceUdid.reset(); }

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
  // A new call attempt: what an earlier one left on its way is retired and
  // a call still lingering is torn down (logged as `caller`'s flush when
  // `caller` is not empty).
  void beginCallAttempt(const std::string& caller);
  // The reset that runs at the start of each call attempt and in cleanup().
  void resetPerCallSignalingState();
  void armConnectingWatchdog();
  void connectingWatchdogFired();
  void answerWatchdogFired();
  // Any thread.
  void showCallAlert(const std::string& title, const std::string& message);
  // A running call's text: retired when the call is cleaned up first.
  void publishCallDuration(const std::string& text);
  // What the windows show once the call is over; clean-up keeps it.
  void publishEndingText(const std::string& text);
  // True is the running call's, false the ending's (kept by clean-up).
  void publishConnected(bool connected);
  void markCameraOffInWindows();
  // A video call goes on without a camera: the peer and the windows hear.
  void startWithCameraOff();
  void handleCredentialsStored();
  void reconnectAfterReauth();

  // Placing, the outgoing negotiation and candidates.
  void cancelRingingDevices(const std::string& remote, const std::string& from);
  void peerConnectionSetupDidComplete(bool isVideo);
  // For a video capture, gives the capture the connection's camera track
  // and source first; then `then(manager, video)` on the main queue, for
  // this call only.
  void handCameraTrackToCapture(bool video, std::function<void(NativeCallManager&, bool video)> then);
  void outgoingCaptureDidStart(const std::optional<std::string>& error, bool startVideo);
  void publishLocalCameraSession();
  void userDevicesDidArrive(const std::optional<nlohmann::json>& deviceRecord);
  void sendPreparedOffer(const std::string& sdp);
  void remoteAnswerDidApply();
  // The peer's device source ("desktop" is offered the video upgrade), from
  // its answer.
  void noteRemoteDeviceSource(const std::optional<std::string>& source, const std::string& via);
  // Candidates: the caller holds its own until the answer; the callee sends
  // at once, by broadcast until it knows the caller's device. They are sent
  // again at 6 s and 12 s after the first while ICE is not up.
  void sendOrBufferLocalCandidate(const LocalIceCandidate& candidate);
  void sendLocalCandidate(const LocalIceCandidate& candidate, const std::string& toUser, const std::string& toDevice,
                          const std::string& from);
  void flushPendingLocalCandidates();
  void scheduleCandidateResend();
  void candidateResendDue(double offset);
  void resendCandidatesByBroadcast(const std::string& reason);
  // Whether ICE of the current connection is up (connected or completed).
  bool isIceUp() const;
  void armIceAttemptTimer(const std::string& reason, std::optional<double> timeout = std::nullopt);

  // How the call ends from the other side.
  void handleBusyOrDecline();
  // Ends a ring nobody answered as missed: the other side hears "endCall"
  // and "StopRinging", the windows close, the record is cleaned up.
  void endUnansweredRing();
  // What the routing of a busy or end frame from `from` decides on.
  RemoteEndFacts remoteEndFacts(const std::optional<std::string>& from) const;
  // Stops media of the call: the connection, the capture and the camera.
  void stopMedia();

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
  std::unique_ptr<CallLimits> limits_;
  std::unique_ptr<IncomingCall> incoming_;
  std::unique_ptr<IceRecovery> iceRecovery_;
  std::unique_ptr<MediaSwitching> media_;
  std::unique_ptr<InCallControls> controls_;
  std::unique_ptr<PeerMessages> peerMessages_;
  std::unique_ptr<WebAppCallSettings> webAppSettings_;
};

}  // namespace orvik
