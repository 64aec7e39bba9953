/*
 * Keeps the record of the one current call and joins the parts that carry it out: the constructor
 * builds them with references to the manager and to one another, and many window, page, signaling
 * and connection events are handed straight to the part concerned. A new call needs
 * beginCallAttempt() before startSession(), since the former wipes whatever call it finds.
 * updateState() then turns state changes into texts, tones and a watchdog, and cleanup() stops the
 * media and empties the record. state_.call lasts for one call, while state_.kept outlives it and
 * holds callGeneration. Steps posted for a call carry that number and are dropped once it has
 * moved on.
 */
#include "calls/control/native_call_manager.h"

#include "calls/control/in_call/call_limits.h"
#include "calls/control/in_call/in_call_controls.h"
#include "calls/control/in_call/media_switching.h"
#include "calls/control/in_call/peer_messages.h"
#include "calls/control/in_call/web_app_call_settings.h"
#include "calls/control/incoming/incoming_call.h"
#include "calls/control/recovery/ice_recovery.h"
#include "calls/control/shared/call_strings.h"
#include "calls/control/shared/data_channel_messages.h"
#include "core/native_logger.h"
#include "platform/desktop/display_sleep_inhibitor.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/page/page_call.h"
#include "platform/settings/user_defaults.h"

namespace orvik {

// The stop handler is installed here and not in the constructor because it needs a weak pointer to
// the manager, which exists only once a shared_ptr owns it.
std::shared_ptr<NativeCallManager> NativeCallManager::create(Collaborators collaborators) {
  auto manager = std::shared_ptr<NativeCallManager>(new NativeCallManager(std::move(collaborators)));
  // Observed for the manager's whole life.
  manager->c_.screenShare.setStreamDidStopHandler([weak = std::weak_ptr<NativeCallManager>(manager)] {
    // The handler itself only posts, so media_ is touched on the main queue wherever the stop is
    // reported from, and a stop that arrives after the manager has gone does nothing.
    platform::mainQueue().post([weak] {
      if (auto self = weak.lock()) self->media_->handleScreenShareStreamDidStop();
    });
  });
  return manager;
}

// Members are initialised in the order the class declares them, not in the order written here.
// controls_, peerMessages_ and webAppSettings_ dereference media_ and limits_ while they are being
// built, so those two must be declared before them; likewise signals_, connection_ and timers_
// before the parts that take references to them.
NativeCallManager::NativeCallManager(Collaborators collaborators)
    : c_(std::move(collaborators)),
      signals_(c_.signaling, c_.makeSignaling),
      connection_(c_.peerConnection, c_.makePeerConnection),
      timers_(nullptr, c_.callSecondLength),
      callLogBridge_(c_.clock, c_.log),
      timeline_(c_.clock, c_.log),
      ringTimer_(timers_),
      history_(callLogBridge_, [this] { return makeCallLogContext(); }),
      limits_(std::make_unique<CallLimits>(CallLimits::Collaborators{*this, connection_, c_.windows, c_.defaults,
                                                                     clock(), c_.timeZone, logLine(),
                                                                     c_.postBackgroundNotification})),
      incoming_(std::make_unique<IncomingCall>(IncomingCall::Collaborators{
          *this, signals_, connection_, iceManager_, c_.windows, c_.alerts, c_.tones, ringTimer_, c_.capture,
          c_.captureAuthorization, page_, history_, strings(), timeline_, clock(), logLine(), c_.fetchCredentials,
          [this](const SDPPayload& offer, const std::string& from) {
            // iceRecovery_ is built after incoming_, so it cannot be passed by reference here. The
            // lambda captures the manager and looks the member up only when a mid-call offer
            // arrives.
            iceRecovery_->midCallOfferReceived(offer, from);
          }})),
      iceRecovery_(std::make_unique<IceRecovery>(IceRecovery::Collaborators{
          *this, signals_, connection_, iceManager_, c_.windows, strings(), timeline_, clock(), logLine(),
          [this](const std::string& reason) { resendCandidatesByBroadcast(reason); },
          [this] { media_->videoUpgradeOfferSuperseded(); }})),
      media_(std::make_unique<MediaSwitching>(MediaSwitching::Collaborators{*this, signals_, connection_, iceManager_,
                                                                            c_.windows, c_.alerts, c_.capture,
                                                                            c_.screenShare, clock(), logLine()})),
      controls_(std::make_unique<InCallControls>(
          InCallControls::Collaborators{*this, connection_, c_.windows, c_.capture, *media_, *limits_})),
      peerMessages_(std::make_unique<PeerMessages>(PeerMessages::Collaborators{
          *this, connection_, c_.windows, *media_, *limits_, *controls_, clock(), logLine()})),
      webAppSettings_(std::make_unique<WebAppCallSettings>(WebAppCallSettings::Collaborators{
          *this, connection_, *media_, *limits_, c_.defaults, timeline_, clock(), logLine()})) {
  // These settings live in state_.kept, which cleanup() leaves alone, so reading them once at
  // construction is enough for them to carry over from call to call.
  state_.kept.isMasked = c_.defaults.boolValue(kMaskDataKey);
  state_.kept.isWiped = c_.defaults.boolValue(kReversePinKey);
  state_.kept.isScreenshotAccessAllowed = c_.defaults.boolValue(WebAppCallSettings::kScreenshotAccessKey);
}

NativeCallManager::~NativeCallManager() {
  // Timers of the record must not outlive the manager they would call.
  for (const auto& timer : {state_.call.candidateResendTimer, state_.call.iceDisconnectTimer, state_.call.iceWatchdogTimer}) {
    if (timer) timer->cancel();
  }
}

// Without a log collaborator the line goes to the native log, so callers need no check of their
// own.
void NativeCallManager::log(const std::string& line) const {
  if (c_.log) {
    c_.log(line);
  } else {
    nativeLog(line);
  }
}

// Gives the parts a logging function that does not refer back to the manager: either a copy of the
// collaborator's, or a fallback that captures nothing. Both make the same choice as log().
CallLogLine NativeCallManager::logLine() const {
  if (c_.log) return c_.log;
  return [](const std::string& line) { nativeLog(line); };
}

CallSignalingService& NativeCallManager::signaling() { return signals_.service(); }

PeerConnection& NativeCallManager::peerConnection() { return connection_.connection(); }

platform::Clock& NativeCallManager::clock() const { return c_.clock ? *c_.clock : platform::systemClock(); }

CallStrings& NativeCallManager::strings() const { return c_.strings ? *c_.strings : ownStrings_; }

// Captures the generation as it stands now, so it has to be taken after the attempt has raised it.
// With the counter at 7, a step made here carries 7; the next attempt or cleanup makes it 8 and
// the step is retired. The aliasing shared_ptr points at the counter but shares ownership of the
// whole manager.
CallAttempt NativeCallManager::thisCall() const {
  // The generation is read through the manager's own ownership: a step is
  // retired with the manager as surely as by a later attempt.
  return CallAttempt(std::shared_ptr<const std::int64_t>(weak_from_this().lock(), &state_.kept.callGeneration),
                     state_.kept.callGeneration);
}

// The step holds a plain pointer to the manager. That is sound only because the attempt retires
// the step together with the manager, so this must not be replaced by a bare post to the queue.
void NativeCallManager::postForThisCall(double seconds, std::function<void(NativeCallManager&)> step) {
  thisCall().post(seconds, [this, step = std::move(step)] { step(*this); });
}

// Fills the record for a new call without raising the generation or stopping media;
// beginCallAttempt() does that beforehand. The state is written directly, not through
// updateState(), so no text is published, no tone played and no watchdog armed for it.
void NativeCallManager::startSession(const std::string& from, CallSession session) {
  auto& call = state_.call;
  call.remoteUserNumber = from;
  call.remoteDeviceUdid.reset();
  resetPerCallSignalingState();
  // Read before the next line moves the session away.
  call.callState = session.state;
  call.currentSession = std::make_shared<CallSession>(std::move(session));
}

// Both effects last until cleanup(), which tells the page that the call is over and releases the
// sleep assertion.
void NativeCallManager::announceCallActive() {
  notifyWebNativeCallActive(true);
  preventDisplaySleep();
}

// Whether the manager is idle is decided when the posted step runs, not now, so a call that starts
// in between keeps its windows.
void NativeCallManager::dismissCallUIIfIdleSoon() {
  // Held strongly: the stale panel must go even if nothing else keeps us.
  platform::mainQueue().post([self = shared_from_this()] { self->dismissCallUIIfIdle(); });
}

// The delayed clean-up belongs to the present generation. If another attempt or an earlier
// cleanup() comes first, the number has changed and this one is dropped, so it cannot tear down
// the next call.
void NativeCallManager::cleanupAfter(double seconds) {
  postForThisCall(seconds, [](NativeCallManager& self) { self.cleanup(); });
}

// A ringing call is declined, not ended, since the user has not taken it yet. Idle and the closing
// states (ended, rejected, missed, busy, failed) fall to the default: there is nothing left to
// hang up.
void NativeCallManager::hangUpCurrentCall() {
  switch (state_.call.callState.kind()) {
    case CallState::Kind::calling:
    case CallState::Kind::connecting:
    case CallState::Kind::connected:
      log("[NativeCallMgr] hangUpCurrentCall — ending active call");
      endCall();
      return;
    case CallState::Kind::ringing:
      log("[NativeCallMgr] hangUpCurrentCall — declining ringing call");
      incoming_->decline();
      return;
    default:
      return;
  }
}

// Setting the same state again is allowed: it is logged and its text published once more, but it
// adds no timeline step and, for connecting, neither arms a second watchdog nor touches the tone.
void NativeCallManager::updateState(const CallState& newState) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto& call = state_.call;
  // A copy, because the record is overwritten below while the old state is still needed to tell a
  // real change from a repeat.
  const CallState old = call.callState;
  log("[NativeCallMgr] updateState — " + callStateName(old) + " → " + callStateName(newState) + " session=" +
      (call.currentSession ? firstCharacters(call.currentSession->sessionId, 8) : std::string("nil")));
  if (!(old == newState) && timeline_.isRunning()) {
    timeline_.step("state " + callStateName(old) + " → " + callStateName(newState));
  }
  call.callState = newState;
  // The session carries its own copy of the state; both are written together so that they do not
  // drift apart.
  if (call.currentSession) call.currentSession->state = newState;

  switch (newState.kind()) {
    // cleanup() does not pass through this case: it reaches idle by replacing the whole record and
    // resets the window model itself.
    case CallState::Kind::idle:
      publishEndingText("");
      publishConnected(false);
      break;
    case CallState::Kind::ringing:
      publishCallDuration("Incoming call");
      break;
    case CallState::Kind::calling:
      publishCallDuration(strings().string(CallStrings::kCalling, CallStrings::kCallingDefault));
      break;
    case CallState::Kind::connecting:
      publishCallDuration(strings().string(CallStrings::kConnecting, CallStrings::kConnectingDefault));
      // Only entering the state counts. A repeated connecting update would otherwise start another
      // watchdog and restart the tone.
      if (old.kind() != CallState::Kind::connecting) {
        armConnectingWatchdog();
        const auto& session = call.currentSession;
        // The connecting tone is for a callee whose call has not been up yet, or when there is no
        // session to judge by. An outgoing call, or an incoming one that falls back to connecting
        // after connectedAt was set, has the tone stopped instead.
        if (!session || (session->direction == CallDirection::incoming && !session->connectedAt)) {
          c_.tones.startTone(CallTones::Tone::connecting);
        } else {
          c_.tones.stopTone();
        }
      }
      break;
    case CallState::Kind::connected:
      // The call's time from its first moment: an empty text would leave the
      // screens on their "Calling..." fallback until the timer's first tick.
      publishCallDuration(callDurationText(0));
      publishConnected(true);
      break;
    case CallState::Kind::ended:
      publishEndingText("Call ended");
      publishConnected(false);
      break;
    case CallState::Kind::rejected:
      publishEndingText("Call rejected");
      publishConnected(false);
      break;
    case CallState::Kind::missed:
      publishEndingText("Missed call");
      publishConnected(false);
      break;
    case CallState::Kind::busy:
      publishEndingText("User busy right now");
      publishConnected(false);
      break;
    // The reason is shown to the user as it stands: an error described as "Failed to create
    // RTCPeerConnection" reads "Failed: Failed to create RTCPeerConnection".
    case CallState::Kind::failed:
      publishEndingText("Failed: " + newState.reason());
      publishConnected(false);
      break;
  }
}

// No handle is kept, so leaving the connecting state does not cancel this. It is retired by a
// change of generation, or fires and finds from the state that it has nothing to do.
void NativeCallManager::armConnectingWatchdog() {
  postForThisCall(kConnectingWatchdogSeconds, [](NativeCallManager& self) { self.connectingWatchdogFired(); });
}

void NativeCallManager::connectingWatchdogFired() {
  const auto& call = state_.call;
  if (call.callState.kind() != CallState::Kind::connecting) return;
  // A call that was connected once and is now reconnecting is not ended by this limit, which is
  // meant for a first set-up that never completes.
  if (call.currentSession && call.currentSession->connectedAt) return;
  const int seconds = static_cast<int>(kConnectingWatchdogSeconds);
  const bool iceConnected = isIceUp();
  log("[NativeCallMgr] ❌ CONNECTING HARD LIMIT: still connecting " + std::to_string(seconds) +
      "s after it started — ending (answerSent=" + (call.localAnswerSent ? "true" : "false") + " answerReceived=" +
      (call.remoteAnswerReceived ? "true" : "false") + " iceConnected=" + (iceConnected ? "true" : "false") +
      " attemptTimer=" + (iceRecovery_->hasIceAttemptTimer() ? "true" : "false") + ")");
  // Noted before endCall(), because cleanup() closes the timeline with the noted reason and falls
  // back to a general text when there is none.
  timeline_.noteEndReason("stuck on Connecting for " + std::to_string(seconds) + "s — safety limit");
  endCall();
}

// Runs both when a session starts and when one is torn down, so that neither a skipped clean-up
// nor a late event can leak negotiation state into the next call. Session, state and remote number
// are not touched here; the callers deal with those.
void NativeCallManager::resetPerCallSignalingState() {
  auto& call = state_.call;
  // Cancelled before the pointer is dropped, since afterwards nothing in the record could stop a
  // pending resend.
  if (call.candidateResendTimer) call.candidateResendTimer->cancel();
  call.candidateResendTimer.reset();
  call.candidateResendsDone = 0;
  call.localCandidatesThisGeneration.clear();
  call.remoteCandidatesReceived = 0;
  call.remoteAnswerReceived = false;
  call.ignoredAnswerUdids.clear();
  call.localAnswerSent = false;
  call.callSocketConnects = 0;
  call.ringingDeviceUdids.clear();
  iceRecovery_->resetNegotiation();
  call.remoteDeviceSource.reset();
  call.serverCallFinishedAt.reset();
  // What the answering and the offering sides learnt of their set-up: a
  // completion of an earlier call must never find it already true here.
  incoming_->reset();
  call.peerConnIsReady = false;
  call.pendingOfferSDP.reset();
  call.deviceFetchDone = false;
}

// Raises the generation even when idle, so steps left from an earlier attempt are retired either
// way. From 4, an idle manager goes to 5, while one with an ended call still lingering goes to 5
// here and to 6 in cleanup(). A new call must therefore take thisCall() only after this returns.
void NativeCallManager::beginCallAttempt(const std::string& caller) {
  ++state_.kept.callGeneration;
  timers_.stopAll();
  if (state_.call.callState.kind() == CallState::Kind::idle) return;
  // An empty caller name only leaves out the log line; the lingering call is flushed all the same.
  if (!caller.empty()) {
    log("[NativeCallMgr] " + caller + " — flushing lingering " + callStateName(state_.call.callState) +
        " before new call");
  }
  cleanup();
}

// The order matters: whatever needs the record (log lines, the ended session's id, the call log
// context, the timeline's reason) comes first, then the media and connections stop, and only then
// is the record wiped.
void NativeCallManager::cleanup() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  // Completions still on their way (ICE servers, the connection's build,
  // capture, permission, the device list, a description being applied)
  // belong to the call torn down here: a new generation retires them before
  // they can mark the idle record, or the next call, as set up.
  ++state_.kept.callGeneration;
  auto& call = state_.call;
  const auto& session = call.currentSession;
  log("[NativeCallMgr] cleanup() — tearing down session=" +
      (session ? firstCharacters(session->sessionId, 8) : std::string("nil")) +
      " remote=" + call.remoteUserNumber.value_or("nil") + " state=" + callStateName(call.callState));

  // The session id is handed over while the record still holds it. Outgoing sessions are not
  // remembered.
  if (session && session->direction == CallDirection::incoming) incoming_->rememberEnded(session->sessionId);

  callLogBridge_.warnIfOutgoingUnlogged(makeCallLogContext());
  // A reason noted earlier, such as the connecting watchdog's, wins. Without one the timeline ends
  // with the state at teardown, for example "call torn down (state=ended)".
  timeline_.end(timeline_.endReason().value_or("call torn down (state=" + callStateName(call.callState) + ")"));
  c_.windows.floatingPanelCallDidEnd();

  // Has to happen before the record is replaced: the assertion's id is stored only there, and
  // without it the display could not be allowed to sleep again.
  if (call.powerAssertionActive) {
    c_.displaySleep.uninhibit(call.powerAssertionID);
    log("[NativeCallMgr] Screen sleep allowed — call ended");
  }

  // Replacing the record would drop these pointers without stopping the work. The third timer,
  // candidateResendTimer, is cancelled in resetPerCallSignalingState().
  for (const auto& timer : {call.iceDisconnectTimer, call.iceWatchdogTimer}) {
    if (timer) timer->cancel();
  }
  callLogBridge_.clearLogged();
  platform::mainQueue().post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->c_.windows.hideCallLimitBanner();
  });
  if (c_.stopAudioAutoSwitching) c_.stopAudioAutoSwitching();

  // The window models go back to no call, unless a later call has begun by
  // the time this runs.
  const auto resetModels = [](NativeCallManager& self) {
    self.timers_.stopAll();
    self.c_.windows.resetVideoCallModel();
  };
  if (platform::mainQueue().isCurrent()) {
    resetModels(*this);
  } else {
    postForThisCall(0, resetModels);
  }

  c_.tones.stopTone();
  // The share stops before the camera and the connection go.
  media_->reset();
  c_.capture.stopCapture();
  // The connection and the signaling service can each be null, as when a call is torn down before
  // they were made; then there is nothing to close.
  if (peerConn()) peerConn()->close();
  iceManager_.reset();
  if (auto* signaling = signals_.existing()) signaling->disconnect();

  // Every per-call field, the per-call negotiation state included, back to
  // its default; the timers were cancelled above.
  resetPerCallSignalingState();
  // Only the per-call half is replaced. state_.kept must survive, above all callGeneration: if it
  // started over, steps of old calls could match a new call's number. The local session refers
  // into this record and is null from here on.
  call = NativeCallState::PerCall{};
  // These parts keep state of their own outside the record, so replacing the record does not clear
  // it.
  limits_->reset();
  incoming_->reset();
  iceRecovery_->reset();

  // Sent last, when the record is already idle.
  notifyWebNativeCallActive(false);
}

// Empty when there is no session. The result is a snapshot of the record, so it has to be taken
// before cleanup() wipes it; history_ calls this afresh through its lambda and does not hold an
// old copy.
std::optional<CallLogContext> NativeCallManager::makeCallLogContext() const {
  const auto& call = state_.call;
  if (!call.currentSession) return std::nullopt;
  CallLogContext context;
  context.direction = call.currentSession->direction;
  context.sessionId = call.currentSession->sessionId;
  context.callId = call.currentCallId;
  context.remoteUserNumber = call.remoteUserNumber;
  // Any type other than video is logged as audio.
  context.isAudio = call.currentSession->type != CallType::video;
  context.connectedAt = call.currentSession->connectedAt;
  context.webView = page_.webView();
  return context;
}

// Needs the manager to be owned by a shared_ptr already, since shared_from_this() throws
// otherwise; it cannot be called from the constructor. The delegates are passed as weak pointers
// so that the services do not keep the manager alive. timers_ was built without a delegate and
// gets its own only here.
void NativeCallManager::attachDelegates() {
  const auto self = shared_from_this();
  signaling().setDelegate(std::weak_ptr<CallSignalingDelegate>(self));
  peerConnection().setDelegate(std::weak_ptr<CallPeerConnectionDelegate>(self));
  timers_.setDelegate(std::weak_ptr<CallTimerDelegate>(self));
  iceManager_.onApplyCandidate = [weak = weak_from_this()](const std::string& candidate,
                                                          const std::optional<std::string>& sdpMid,
                                                          std::int32_t sdpMLineIndex) {
    // The connection is looked up for each candidate, not captured, so a candidate goes to the
    // connection of that moment and is dropped if there is none.
    auto manager = weak.lock();
    if (manager && manager->peerConn()) manager->peerConn()->addICECandidate(candidate, sdpMid, sdpMLineIndex);
  };
}

// Off the main queue it posts itself and returns at once. The texts are captured by value because
// the caller's strings may be gone by the time the step runs.
void NativeCallManager::showCallAlert(const std::string& title, const std::string& message) {
  if (!platform::mainQueue().isCurrent()) {
    platform::mainQueue().post([weak = weak_from_this(), title, message] {
      if (auto self = weak.lock()) self->showCallAlert(title, message);
    });
    return;
  }
  c_.alerts.showCallAlert(title, message);
}

// A running call's texts ("Calling...", "Reconnecting...", its time, "is
// connected") are its attempt's: one still on its way when the call is
// cleaned up never reaches the windows, which would otherwise claim a call
// that is gone. What the windows show once a call is over ("Call ended",
// "Failed: ...", no text, not connected) is the ending's own reset of them:
// it claims no call, and it is posted before any text of a later call, so a
// clean-up does not retire it.
void NativeCallManager::publishCallDuration(const std::string& text) {
  postForThisCall(0, [text](NativeCallManager& self) { self.c_.windows.publishTimerText(text); });
}

void NativeCallManager::publishEndingText(const std::string& text) {
  platform::mainQueue().post([weak = weak_from_this(), text] {
    if (auto self = weak.lock()) self->c_.windows.publishTimerText(text);
  });
}

void NativeCallManager::publishConnected(bool connected) {
  if (connected) {
    // If cleanup() raises the generation from 3 to 4 before this runs, the step made under 3 is
    // dropped, while a false posted below still reaches the windows.
    postForThisCall(0, [](NativeCallManager& self) { self.c_.windows.publishConnected(true); });
    return;
  }
  platform::mainQueue().post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->c_.windows.publishConnected(false);
  });
}

// Closes the windows whatever the state, so the caller must know that the call is over;
// dismissCallUIIfIdle() is the variant that checks.
void NativeCallManager::closeCallWindows() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  c_.windows.closeAudioCallWindow();
  c_.windows.closeVideoCallWindow();
  c_.windows.dismissIncomingCallPanel();
}

void NativeCallManager::dismissCallUIIfIdle() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  // Checked on the main queue at the moment of closing, as a call may have begun since the step
  // was posted.
  if (isInCall()) return;
  c_.windows.dismissIncomingCallPanel();
  c_.windows.closeAudioCallWindow();
  c_.windows.closeVideoCallWindow();
  c_.windows.floatingPanelCallDidEnd();
}

void NativeCallManager::markCameraOffInWindows() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  c_.windows.markCameraOff();
}

void NativeCallManager::startWithCameraOff() {
  c_.capture.startWithCameraOff();
  // The peer draws its camera-off view only when told, as when the camera is
  // turned off; otherwise it shows a black stage. The connection keeps the
  // text until its channel opens.
  peerConnection().sendDataChannelMessage(dataChannelFlagMessage(dataChannelText::kVideoToggled, false));
  // Bound to this call, so if it is torn down first, the windows of a later call are not marked.
  postForThisCall(0, [](NativeCallManager& self) { self.markCameraOffInWindows(); });
}

// Every offer enters through incoming_. One that belongs to the running call comes back through
// the callback given to it in the constructor and is answered by iceRecovery_.
void NativeCallManager::signalingDidReceiveOffer(const std::string& from, const SDPPayload& offer, bool isAudio,
                                                 const std::optional<std::string>& deviceUdid,
                                                 const std::optional<std::string>& callerName,
                                                 const std::optional<std::string>& callerPicture) {
  incoming_->offerReceived(from, offer, isAudio, deviceUdid, callerName, callerPicture);
}

void NativeCallManager::peerConnectionDidCreateAnswer(const std::optional<std::string>& description) {
  incoming_->answerCreated(description);
}

void NativeCallManager::signalingDidReceivePendingCall() { incoming_->noPendingCall(); }

void NativeCallManager::handleSendToMyDevices(const std::string& action, const std::optional<std::string>& pushId) {
  incoming_->otherDeviceActed(action, pushId);
}

void NativeCallManager::signalingDidReceiveVideoUpgradeAnswer(const SDPPayload& answer,
                                                              const std::optional<std::string>& deviceUdid) {
  media_->applyVideoUpgradeAnswer(answer, deviceUdid);
}

// The callee has a remote description once the caller's offer is applied, the caller once an
// answer has arrived. remoteAnswerReceived alone is not enough: on an incoming call it is ignored
// and the applied offer decides.
bool NativeCallManager::hasRemoteDescription() const {
  const auto& call = state_.call;
  const bool outgoing = call.currentSession && call.currentSession->direction == CallDirection::outgoing;
  return incoming_->offerApplied() || (outgoing && call.remoteAnswerReceived);
}

// Starts what waits on the answer: the diagnostic watchdog, the ICE attempt timer, the candidate
// resends, and last the local candidates held back until now, so that they follow the answer.
void NativeCallManager::answerWentOut() {
  auto& call = state_.call;
  // A second answer in the same call starts the wait anew instead of leaving two watchdogs
  // running.
  if (call.iceWatchdogTimer) call.iceWatchdogTimer->cancel();
  call.iceWatchdogTimer = std::make_shared<platform::WorkItem>([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->answerWatchdogFired();
  });
  platform::mainQueue().postAfter(kAnswerWatchdogSeconds, call.iceWatchdogTimer);
  armIceAttemptTimer("answer sent");
  scheduleCandidateResend();
  if (!call.pendingLocalCandidates.empty()) flushPendingLocalCandidates();
}

// Only writes diagnostics and leaves the call running; ending one that stays on connecting is up
// to connectingWatchdogFired(). In any other state it stays silent.
void NativeCallManager::answerWatchdogFired() {
  const auto& call = state_.call;
  if (call.callState.kind() != CallState::Kind::connecting) return;
  if (peerConn()) peerConn()->logDiagnostics();
  log("[NativeCallMgr] ⚠️ ICE WATCHDOG: still connecting 20s after answer sent — callState=" +
      callStateName(call.callState) + " remoteDeviceUdid=" + call.remoteDeviceUdid.value_or("nil"));
}

// ---- The running call's parts, reached from the windows, the page and the
// connection ----

void NativeCallManager::setMuted(bool muted) { controls_->setMuted(muted); }

void NativeCallManager::setSpeakerEnabled(bool enabled) { controls_->setSpeakerEnabled(enabled); }

void NativeCallManager::setCameraOff(bool off) { controls_->setCameraOff(off); }

void NativeCallManager::extendCall(bool sendToPeer) { limits_->extend(sendToPeer); }

// Ticks arrive here from timers_ once attachDelegates() has made the manager its delegate.
void NativeCallManager::callTimerDidTick(double elapsedSeconds) { controls_->durationTicked(elapsedSeconds); }

void NativeCallManager::peerConnectionDidReceiveDataChannelMessage(const std::string& text) {
  peerMessages_->received(text);
}

void NativeCallManager::peerConnectionDidOpenRemoteDataChannel() { peerMessages_->remoteChannelOpened(); }

void NativeCallManager::attachRemoteTrack(const RemoteMediaTrack& track) { peerMessages_->remoteTrackArrived(track); }

void NativeCallManager::setCallLimitExempt(bool exempt, const std::vector<std::string>& numbers) {
  webAppSettings_->setCallLimitExempt(exempt, numbers);
}

void NativeCallManager::handleServerCallFinished() { webAppSettings_->handleServerCallFinished(); }

void NativeCallManager::setScreenshotAccessAllowed(bool allowed) { webAppSettings_->setScreenshotAccessAllowed(allowed); }

void NativeCallManager::setLocalIsSubscribed(bool subscribed) { limits_->setLocalIsSubscribed(subscribed); }

// Delayed ending steps of an earlier call leave a later one alone.
void NativeCallManager::teardownMediaIfSameGeneration(std::int64_t generation) {
  // The number must be the one read when the step was scheduled: scheduled under 5, it does
  // nothing once a new attempt has made it 6. On a match only the connection and the capture stop;
  // the record stays for the later clean-up.
  if (state_.kept.callGeneration != generation) return;
  if (peerConn()) peerConn()->close();
  c_.capture.stopCapture();
}

// cleanup() raises the generation itself, so of two steps scheduled under the same number only the
// first tears the call down; the second finds the number changed and returns.
void NativeCallManager::cleanupIfSameGeneration(std::int64_t generation) {
  if (state_.kept.callGeneration != generation) return;
  cleanup();
}

}  // namespace orvik
