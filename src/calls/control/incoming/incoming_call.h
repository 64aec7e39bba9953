// What the incoming side of a call keeps between its steps: the caller's
// offer until it is applied, the readiness of capture for the answer, the
// early Accept waiting for the connection, the accept watchdog and the one
// accept broadcast to my other devices (all per call); and, across calls,
// the one call parked until the page hands credentials over, the theme of
// the ringing call's windows and the push ids of incoming calls that ended
// here lately, so a late announcement of one rings nothing.
//
// Taking the call in, ghost rings and my other devices' actions
// (incoming_intake.cpp), replaying the parked call (incoming_replay.cpp),
// who is calling (caller_identity.cpp), declining (incoming_call_decline.cpp),
// accepting (call_answering.cpp) and taking the caller's offer and answering
// it (incoming_offers.cpp) run here. The part reads and writes the call's
// record itself, asks the call's life (call_life.h) only for the steps its
// owner takes, and talks to the signalling, the connection, the page, the
// windows, the tones, the ring timer, capture and the call log through their
// ports.
//
//   IncomingCall incoming({life, signals, connection, ice, windows, alerts,
//                          tones, ringTimer, capture, microphone, page,
//                          history, strings, timeline, clock, log, ...});
//   incoming.prepareSignalingForIncoming("4712", "Bob", true, pushId, ...);
//   incoming.accept();
//
// Owner: NativeCallManager. THREAD-SAFETY: main queue only, except
// rememberEnded and wasRecentlyEnded, which any thread may call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "calls/control/incoming/incoming_call_rules.h"
#include "calls/control/shared/call_life.h"
#include "calls/control/shared/call_ports.h"
#include "calls/signaling/call_model.h"
#include "platform/base/lifetime_token.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/task_queue.h"

namespace orvik {

class CallICEManager;
class CallStrings;
class CallTimeline;
namespace platform {
class CaptureAuthorization;
}  // namespace platform

// The caller's offer kept until the call is accepted.
struct PendingRemoteOffer {
  std::string from;
  SDPPayload sdp;
  bool isAudio = true;
  std::optional<std::string> remoteDeviceUdid;
  friend bool operator==(const PendingRemoteOffer&, const PendingRemoteOffer&) = default;
};

class IncomingCall {
 public:
  static constexpr double kAcceptWatchdogSeconds = 20.0;
  static constexpr double kRecentlyEndedSeconds = 180.0;
  static constexpr double kParkedCallTTL = 45.0;
  static constexpr double kRejectCleanupSeconds = 1.5;

  struct Collaborators {
    CallLife& life;
    CallSignals& signals;
    CallConnection& connection;
    // Remote candidates go in once the caller's offer is applied.
    CallICEManager& ice;
    CallWindows& windows;
    CallAlerts& alerts;
    CallTones& tones;
    CallRingTimer& ringTimer;
    CallCapture& capture;
    // The microphone permission asked when a call is answered; null:
    // granted (Linux has no per-application prompt).
    platform::CaptureAuthorization* microphone;
    CallPage& page;
    CallHistory& history;
    CallStrings& strings;
    CallTimeline& timeline;
    platform::Clock& clock;
    CallLogLine log;
    // Asks the page for the call credentials (`reason` for its log).
    std::function<void(const std::string& reason)> fetchCredentials;
    // An offer of the current peer while the call runs (ICE recovery's).
    std::function<void(const SDPPayload& offer, const std::string& from)> midCallOffer;
  };

  explicit IncomingCall(Collaborators collaborators);
  ~IncomingCall();
  IncomingCall(const IncomingCall&) = delete;
  IncomingCall& operator=(const IncomingCall&) = delete;

  // ---- The parked call (kept across calls) ----
  // An announcement while credentials are missing; stamped with now.
  void parkAnnounced(DeferredIncoming announced);
  // Accept while credentials are missing; stamped with now.
  void parkAccepted(DeferredIncoming accepted);
  const std::optional<DeferredIncoming>& deferredIncoming() const { return deferredIncoming_; }
  // Declined on its panel: it must not ring once credentials come.
  void dropParked() { deferredIncoming_.reset(); }
  struct Replay {
    DeferredReplay decision = DeferredReplay::nothingParked;
    std::optional<DeferredIncoming> call;
  };
  // The credentials landed: the slot empties, whatever it held.
  Replay takeParked(bool managerIdle);
  // The credentials landed: the parked call, unless stale or another call
  // runs, is taken in as it was announced (and accepted, when it was).
  void replayParked();

  // ---- Incoming calls that ended here (any thread) ----
  void rememberEnded(const std::string& pushId);
  // Less than 180 s ago; never for an empty id.
  bool wasRecentlyEnded(const std::string& pushId) const;

  // ---- The ringing call's windows' theme (kept across calls) ----
  void setPendingIsDarkMode(bool dark) { pendingIsDarkMode_ = dark; }
  bool pendingIsDarkMode() const { return pendingIsDarkMode_; }

  // ---- Answering (per call) ----
  // Also kept as the call's original offer, after it is applied.
  void storeOffer(PendingRemoteOffer offer);
  const std::optional<PendingRemoteOffer>& pendingRemoteOffer() const { return call_.pendingRemoteOffer; }
  // The SDP of the last offer stored this call: the same offer delivered
  // again mid-call is no renegotiation.
  const std::optional<std::string>& originalOfferSdp() const { return call_.originalOfferSdp; }
  void markCaptureReadyForAnswer() { call_.captureReadyForAnswer = true; }
  bool captureReadyForAnswer() const { return call_.captureReadyForAnswer; }
  // The one moment the offer is applied: it is stored, the connection and
  // capture are ready, and no offer was applied or is being applied. Hands
  // the offer over and marks the answer in progress; otherwise nothing.
  std::optional<PendingRemoteOffer> takeOfferToApply(bool connectionReady, bool remoteDescriptionSet);
  bool answerInProgress() const { return call_.answerInProgress; }
  void markOfferApplied() { call_.offerApplied = true; }
  bool offerApplied() const { return call_.offerApplied; }
  // Accepted while the connection is still being built: the accept runs
  // when it is.
  void acceptWhenConnectionReady() { call_.autoAccept = true; }
  bool autoAcceptPending() const { return call_.autoAccept; }
  // True once per request.
  [[nodiscard]] bool takeAutoAccept() { return std::exchange(call_.autoAccept, false); }
  // An accepted video call's capture waits for the connection's camera
  // source.
  void captureWaitsForConnection() { call_.captureWaitsForConnection = true; }
  [[nodiscard]] bool takeCaptureWaitingForConnection() { return std::exchange(call_.captureWaitsForConnection, false); }
  // My other devices hear of the accept once a call: true the first time.
  [[nodiscard]] bool claimAcceptBroadcast() { return !std::exchange(call_.acceptBroadcastSent, true); }
  // Ends the call when no answer went out 20 s after the accept. One at a
  // time; none once the answer went out.
  void armAcceptWatchdog(const std::string& phase);
  void cancelAcceptWatchdog();
  bool acceptWatchdogArmed() const { return call_.acceptWatchdogTimer != nullptr; }

  // ---- Accepting ----
  // Accept on the incoming-call panel (or the replay of an early Accept):
  // works before credentials, before the call socket, while the connection
  // is built and once all is there.
  void acceptFromPanel(const std::string& from, const std::string& fromName, bool isAudio, const std::string& pushId,
                       bool isDarkMode);
  // Answers the ringing call: connecting, my other devices told once, the
  // microphone asked, capture started, then the offer applied.
  void accept();
  // The one place the stored offer is applied: once the peer connection,
  // capture and the offer are all there.
  void tryApplyOfferAndAnswer();
  // The peer connection of the ringing or accepted call is built.
  void connectionBuilt();
  // The caller's offer (or a repeat, or a mid-call one): routed, stored,
  // acknowledged while it rings and applied once all is there.
  void offerReceived(const std::string& from, const SDPPayload& sdp, bool isAudio,
                     const std::optional<std::string>& fromDeviceUdid, const std::optional<std::string>& callerName,
                     const std::optional<std::string>& callerProfileImage);
  // Our answer is written (none: the accept watchdog ends the call).
  void answerCreated(const std::optional<std::string>& description);

  // ---- Taking the call in ----
  // Whether an announcement names the call that is ringing here now (its
  // push id, or its caller while it rings): shown again, never answered busy.
  bool isRingingCallAnnouncement(const std::string& from, const std::string& pushId) const;
  // The incoming-call panel is about to be shown (page, push, replay): the
  // call rings, is parked for credentials or is answered busy. A `fromName`
  // that is absent or empty stands for "not announced".
  void prepareSignalingForIncoming(const std::string& from, const std::optional<std::string>& fromName, bool isAudio,
                                   const std::string& pushId, const std::string& imageUrl, bool fromPush,
                                   bool remoteIsSubscribed, bool isDarkMode, bool identityGuessed);
  // The page asks for the call window of an incoming call: as above, and the
  // call rings in that window.
  void handleIncomingCall(const std::string& from, const std::optional<std::string>& fromName, bool isAudio,
                          const std::string& pushId, bool isDarkMode);
  // Found busy before any panel was shown: "userBusy" to the caller and
  // "rejectCall" to my other devices.
  void sendBusyToNewCaller(const std::string& from);
  // A reliable missed-call cancel relayed by the page: nothing to do.
  void handleMissedCallMessage(const std::string& from, const std::string& pushId);
  // The server has no pending call for the ring: the caller hung up before
  // this device fetched the call. A push's ring goes at once; any other
  // after a grace, unless the offer comes meanwhile.
  void noPendingCall();
  // An action of another of my devices; `pushId`, when the message carries
  // one, must name the call ringing here.
  void otherDeviceActed(const std::optional<std::string>& type, const std::optional<std::string>& pushId);
  // A call that ended here moments ago was announced or accepted again: its
  // stale panel goes.
  void ignoreEndedIncoming(const std::string& context, const std::string& pushId);
  // Another of my devices took, declined or ended the ringing call: the ring
  // stops and its windows go (only the panel of a call already connected);
  // a call still ringing ends and is cleaned up.
  void dismissRingHandledElsewhere();

  // ---- Who is calling ----
  // The page's display identity of the caller: the final word, for the
  // caller the offer named (a guessed caller is never replaced here).
  void callerIdentityResolved(const std::string& userNumber, const std::string& name,
                              const std::optional<std::string>& imageUrl, bool isSubscribed);
  // The offer names another caller than the one shown: shown at once, and
  // the page is asked for the name this user knows it by.
  void correctCallerIdentity(const std::string& userNumber, const std::optional<std::string>& name,
                             const std::optional<std::string>& avatarURL);

  // ---- Declining ----
  // Declines the ringing call ("userBusy" to the caller), or drops the call
  // parked for credentials; nothing otherwise.
  void decline();

  // The call is over, or a new attempt starts: every per-call value back to
  // its start, the watchdog cancelled; the parked call, the theme and the
  // ended ids stay.
  void reset();

 private:
  struct PerCall {
    std::optional<PendingRemoteOffer> pendingRemoteOffer;
    std::optional<std::string> originalOfferSdp;
    bool captureReadyForAnswer = false;
    bool answerInProgress = false;
    bool offerApplied = false;
    bool autoAccept = false;
    bool captureWaitsForConnection = false;
    bool acceptBroadcastSent = false;
    std::shared_ptr<platform::WorkItem> acceptWatchdogTimer;
  };

  void acceptWatchdogFired(const std::string& phase);
  void acceptWatchdogExpired(const std::string& phase);
  void handleMicrophonePermission(bool granted, bool isVideo);
  void startCaptureAndAnswer(bool isVideo);
  void handleCaptureResult(const std::optional<std::string>& error, bool captureVideo);
  void remoteOfferDidApply();
  void storeRemoteOffer(const std::string& from, const SDPPayload& sdp, bool isAudio,
                       const std::optional<std::string>& fromDeviceUdid, const std::optional<std::string>& callerName,
                       const std::optional<std::string>& callerProfileImage);
  void sendAnswerToRemote(const std::string& sdp);
  void broadcastAcceptToMyDevices();
  void broadcastAcceptThroughWeb();
  void showAcceptedCallWindow(bool isAudio, const std::string& name, const std::string& userNumber,
                              const std::string& imageUrl, bool isSubscribed);
  void openEarlyAcceptedCallWindow(bool isAudio, const std::string& name, const std::string& userNumber);
  // False, after saying why, when no call may ring now.
  bool mayRing(const std::string& context, const std::string& pushId);
  void sendUserBusy(const std::string& to);
  void startRinging(const std::string& from, const std::string& pushId, bool isAudio, const CallUser& remote,
                    bool isDarkMode);
  void openIncomingCallWindow(bool isAudio, const std::string& name, const std::string& userNumber, bool isDarkMode);
  // It rings, and no offer came or was applied.
  bool ringsWithoutOffer() const;
  void ghostRingGraceExpired();
  void dismissGhostRing();
  void showCallerIdentity(const std::string& name, const std::string& orvikID, const std::string& avatarURL,
                          bool isSubscribed, bool isAudio);
  // Runs `step` on the main queue later, while this part exists.
  void post(std::function<void(IncomingCall&)> step);
  // Brings the main window forward beside the call window, which stays on
  // top.
  void showMainWindow();
  // A video call goes on without a camera: the peer and the windows are
  // told.
  void startWithCameraOff();
  // For a video capture, the capture gets the connection's camera track and
  // source first; then `then(video)` on the main queue, for this call only.
  void handCameraTrackToCapture(bool video, std::function<void(IncomingCall&, bool video)> then);
  // The peer's device source, from its offer: a desktop peer is offered the
  // video upgrade.
  void noteRemoteDeviceSource(const std::optional<std::string>& source);
  void connectCallSocket(const std::string& pushId);
  void stopRinging();
  void fetchCredentials(const std::string& reason) {
    if (c_.fetchCredentials) c_.fetchCredentials(reason);
  }
  // Decoy or wipe-out mode: no call may ring.
  bool isMaskedOrWiped() const { return kept().isMasked || kept().isWiped; }
  void log(const std::string& line) const { c_.log(line); }
  // The call's record.
  NativeCallState::PerCall& callRecord() { return c_.life.record().call; }
  const NativeCallState::PerCall& callRecord() const { return c_.life.record().call; }
  const NativeCallState::Kept& kept() const { return c_.life.record().kept; }
  CallState::Kind state() const { return callRecord().callState.kind(); }

  Collaborators c_;
  PerCall call_;
  std::optional<DeferredIncoming> deferredIncoming_;
  bool pendingIsDarkMode_ = true;
  // The only state read off the main queue.
  mutable std::mutex endedLock_;
  std::map<std::string, platform::Clock::WallTime> ended_;
  platform::LifetimeToken lifetime_;
};

}  // namespace orvik
