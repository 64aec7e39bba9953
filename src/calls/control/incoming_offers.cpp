// The caller's offer on the callee's side: routed (stored for the ringing
// call, dropped when it belongs to someone else or came twice), acknowledged
// with "offerReceived" while it rings, applied once the call is accepted, and
// answered to the one caller device that placed the call.
#include "calls/control/incoming_call_rules.h"
#include "calls/control/native_call_manager.h"
#include "core/native_logger.h"
#include "platform/queue_checker.h"

namespace orvik {

std::string callStateName(const CallState& state);

namespace {
const char* boolText(bool value) { return value ? "true" : "false"; }
}  // namespace

bool NativeCallManager::peerHasRemoteDescription() const {
  const auto& call = state_.call;
  const bool outgoing = call.currentSession && call.currentSession->direction == CallDirection::outgoing;
  return incoming_.offerApplied() || (outgoing && call.remoteAnswerReceived);
}

void NativeCallManager::signalingDidReceiveOffer(const std::string& from, const SDPPayload& sdp, bool isAudio,
                                                 const std::optional<std::string>& fromDeviceUdid,
                                                 const std::optional<std::string>& callerName,
                                                 const std::optional<std::string>& callerProfileImage) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto& call = state_.call;
  log("[NativeCallMgr] Offer received from " + from + " — peerConnIsReady=" + boolText(call.peerConnIsReady));
  if (timeline_.isRunning()) {
    timeline_.step("offer (caller's SDP) received from " + from + " via " +
                   (callerName ? "getPendingCall" : "live socket"));
  }
  const auto [callerUser, offerDevice] = splitCallAddress(from);
  const auto& session = call.currentSession;

  IncomingOfferFacts facts;
  facts.state = call.callState.kind();
  facts.hasSession = session != nullptr;
  facts.sessionIsOutgoing = session && session->direction == CallDirection::outgoing;
  facts.sessionIdentityGuessed =
      session && session->direction == CallDirection::incoming && session->remoteUser.userNumber.empty();
  facts.offerStored = incoming_.storedOffer().has_value();
  facts.remoteDescriptionSet = peerHasRemoteDescription();
  facts.answerInProgress = incoming_.answerInProgress();
  facts.answered = facts.sessionIsOutgoing ? call.remoteAnswerReceived : call.localAnswerSent;
  facts.callerUser = callerUser;
  facts.offerDevice = offerDevice;
  facts.remoteDeviceUdid = call.remoteDeviceUdid;
  facts.remoteUserNumber = call.remoteUserNumber;
  facts.offerSdp = sdp.sdp;
  facts.originalRemoteOfferSDP = incoming_.originalOfferSdp();

  const auto decision = routeIncomingOffer(facts);
  switch (decision.route) {
    case IncomingOfferRoute::ignoreOtherCaller:
      log("[NativeCallMgr] Offer from " + callerUser + " while busy with " + call.remoteUserNumber.value_or("") +
          " — ignoring it, sending nothing");
      if (call.callState.kind() != CallState::Kind::connected) {
        publishCallDuration(strings().string(CallStrings::kConnecting, CallStrings::kConnectingDefault));
      }
      return;
    case IncomingOfferRoute::ignoreOtherDevice:
      log("[NativeCallMgr] mid-call offer from another device " + offerDevice + " ignored — call is with " +
          call.remoteDeviceUdid.value_or("nil"));
      return;
    case IncomingOfferRoute::midCallOffer:
      handleMidCallOffer(sdp, from);
      return;
    case IncomingOfferRoute::ignoreDuplicate:
      log("[NativeCallMgr] Offer already applied / answer in progress — ignoring duplicate");
      return;
    case IncomingOfferRoute::store: break;
  }
  if (decision.correctsCaller) {
    log("[NativeCallMgr] Offer from " + callerUser + " differs from the web-supplied caller " +
        call.remoteUserNumber.value_or("") + " — trusting the offer (peer not yet verified)");
  }
  storeRemoteOffer(from, sdp, isAudio, fromDeviceUdid, callerName, callerProfileImage);
}

void NativeCallManager::storeRemoteOffer(const std::string& from, const SDPPayload& sdp, bool isAudio,
                                         const std::optional<std::string>& fromDeviceUdid,
                                         const std::optional<std::string>& callerName,
                                         const std::optional<std::string>& callerProfileImage) {
  auto& call = state_.call;
  noteRemoteDeviceSource(sdp.deviceSource, "offer");
  if (fromDeviceUdid && !fromDeviceUdid->empty()) call.remoteDeviceUdid = fromDeviceUdid;
  const std::string callerUser = splitCallAddress(from).first;
  if (!callerUser.empty() && call.remoteUserNumber != callerUser) {
    log("[NativeCallMgr] remoteUserNumber corrected from offer: " + call.remoteUserNumber.value_or("nil") + " → " +
        callerUser);
    call.remoteUserNumber = callerUser;
    incoming_.correctCallerIdentity(callerUser, callerName, callerProfileImage);
  }
  incoming_.storeOffer(PendingRemoteOffer{from, sdp, isAudio, call.remoteDeviceUdid});
  log("[NativeCallMgr] Offer stored — applying on accept (callState=" + callStateName(call.callState) + ")");

  const auto sender = myFromAddress();
  if (call.callState.kind() == CallState::Kind::ringing && call.remoteUserNumber && sender) {
    const std::string device = call.remoteDeviceUdid.value_or("");
    OutgoingCallMessage ack;
    ack.type = "offerReceived";
    ack.to = device.empty() ? *call.remoteUserNumber : *call.remoteUserNumber + "_" + device;
    ack.from = *sender;
    ack.isAudio = isAudio;
    ack.advertisesIceRestart = true;
    signaling().emitCall(ack.dictionary());
  }
  tryApplyOfferAndAnswer();
}

void NativeCallManager::peerConnectionDidCreateAnswer(const std::optional<std::string>& description) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (!description) {
    // Nothing to send; the accept watchdog ends the call.
    log("[NativeCallMgr] Answer could not be written — not sending");
    return;
  }
  log("[NativeCallMgr] Answer ready — sending (callState=" + callStateName(state_.call.callState) + ")");
  sendAnswerToRemote(*description);
}

void NativeCallManager::sendAnswerToRemote(const std::string& sdp) {
  auto& call = state_.call;
  const auto sender = myFromAddress();
  if (!call.remoteUserNumber || !sender) {
    log("[NativeCallMgr] sendAnswerToRemote — missing remoteUserNumber or myFromAddress");
    return;
  }
  const std::string device = call.remoteDeviceUdid.value_or("");
  const bool broadcast = device.empty();
  const std::string target = broadcast ? *call.remoteUserNumber : *call.remoteUserNumber + "_" + device;
  log("[NativeCallMgr] Sending answer from=" + *sender + " to=" + target + " sdp_len=" + std::to_string(sdp.size()) +
      " remoteDeviceUdid=" + (broadcast ? std::string("nil(will broadcast)") : device));
  if (timeline_.isRunning()) {
    timeline_.step("answer sent to " + target + (broadcast ? " (caller device unknown → broadcast)" : "") +
                   " — now ICE connects the two devices");
  }
  call.localAnswerSent = true;
  incoming_.cancelAcceptWatchdog();
  signaling().sendAnswer(*call.remoteUserNumber, device, *sender, sdp);

  if (call.iceWatchdogTimer) call.iceWatchdogTimer->cancel();
  call.iceWatchdogTimer = std::make_shared<platform::WorkItem>([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->answerWatchdogFired();
  });
  platform::mainQueue().postAfter(kAnswerWatchdogSeconds, call.iceWatchdogTimer);
  armIceAttemptTimer("answer sent");
  scheduleCandidateResend();
  if (!call.pendingLocalCandidates.empty()) flushPendingLocalCandidates();
}

void NativeCallManager::answerWatchdogFired() {
  const auto& call = state_.call;
  if (call.callState.kind() != CallState::Kind::connecting) return;
  if (peerConn_) peerConn_->logDiagnostics();
  log("[NativeCallMgr] ⚠️ ICE WATCHDOG: still connecting 20s after answer sent — callState=" +
      callStateName(call.callState) + " remoteDeviceUdid=" + call.remoteDeviceUdid.value_or("nil"));
}

}  // namespace orvik
