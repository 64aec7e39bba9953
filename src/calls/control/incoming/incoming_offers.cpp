// The caller's offer on the callee's side: routed (stored for the ringing
// call, dropped when it belongs to someone else or came twice), acknowledged
// with "offerReceived" while it rings, applied once the call is accepted, and
// answered to the one caller device that placed the call.
#include "calls/control/incoming/incoming_call.h"
#include "calls/control/incoming/incoming_call_rules.h"
#include "calls/control/shared/call_strings.h"
#include "core/call_timeline.h"
#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"

namespace orvik {

namespace {
const char* boolText(bool value) { return value ? "true" : "false"; }
}  // namespace

void IncomingCall::offerReceived(const std::string& from, const SDPPayload& sdp, bool isAudio,
                                 const std::optional<std::string>& fromDeviceUdid,
                                 const std::optional<std::string>& callerName,
                                 const std::optional<std::string>& callerProfileImage) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  log("[NativeCallMgr] Offer received from " + from + " — peerConnIsReady=" +
              boolText(callRecord().peerConnIsReady));
  if (c_.timeline.isRunning()) {
    c_.timeline.step("offer (caller's SDP) received from " + from + " via " +
                     (callerName ? "getPendingCall" : "live socket"));
  }
  const auto [callerUser, offerDevice] = splitCallAddress(from);
  const auto session = callRecord().currentSession;

  IncomingOfferFacts facts;
  facts.state = state();
  facts.hasSession = session != nullptr;
  facts.sessionIsOutgoing = session && session->direction == CallDirection::outgoing;
  facts.sessionIdentityGuessed =
      session && session->direction == CallDirection::incoming && session->remoteUser.userNumber.empty();
  facts.offerStored = pendingRemoteOffer().has_value();
  facts.remoteDescriptionSet = c_.life.hasRemoteDescription();
  facts.answerInProgress = answerInProgress();
  facts.answered = facts.sessionIsOutgoing ? callRecord().remoteAnswerReceived : callRecord().localAnswerSent;
  facts.callerUser = callerUser;
  facts.offerDevice = offerDevice;
  facts.remoteDeviceUdid = callRecord().remoteDeviceUdid;
  facts.remoteUserNumber = callRecord().remoteUserNumber;
  facts.offerSdp = sdp.sdp;
  facts.originalRemoteOfferSDP = originalOfferSdp();

  const auto decision = routeIncomingOffer(facts);
  switch (decision.route) {
    case IncomingOfferRoute::ignoreOtherCaller:
      log("[NativeCallMgr] Offer from " + callerUser + " while busy with " +
                  callRecord().remoteUserNumber.value_or("") + " — ignoring it, sending nothing");
      if (state() != CallState::Kind::connected) {
        // The call screens say "Connecting..." for as long as this call
        // attempt lasts.
        c_.life.thisCall().post(
            0, lifetime_.weak(this),
            [text = c_.strings.string(CallStrings::kConnecting, CallStrings::kConnectingDefault)](IncomingCall& self) {
              self.c_.windows.publishTimerText(text);
            });
      }
      return;
    case IncomingOfferRoute::ignoreOtherDevice:
      log("[NativeCallMgr] mid-call offer from another device " + offerDevice + " ignored — call is with " +
                  callRecord().remoteDeviceUdid.value_or("nil"));
      return;
    case IncomingOfferRoute::midCallOffer:
      c_.midCallOffer(sdp, from);
      return;
    case IncomingOfferRoute::ignoreDuplicate:
      log("[NativeCallMgr] Offer already applied / answer in progress — ignoring duplicate");
      return;
    case IncomingOfferRoute::store: break;
  }
  if (decision.correctsCaller) {
    log("[NativeCallMgr] Offer from " + callerUser + " differs from the web-supplied caller " +
                callRecord().remoteUserNumber.value_or("") + " — trusting the offer (peer not yet verified)");
  }
  storeRemoteOffer(from, sdp, isAudio, fromDeviceUdid, callerName, callerProfileImage);
}

void IncomingCall::storeRemoteOffer(const std::string& from, const SDPPayload& sdp, bool isAudio,
                                   const std::optional<std::string>& fromDeviceUdid,
                                   const std::optional<std::string>& callerName,
                                   const std::optional<std::string>& callerProfileImage) {
  noteRemoteDeviceSource(sdp.deviceSource);
  if (fromDeviceUdid && !fromDeviceUdid->empty()) callRecord().remoteDeviceUdid = *fromDeviceUdid;
  const std::string callerUser = splitCallAddress(from).first;
  if (!callerUser.empty() && callRecord().remoteUserNumber != callerUser) {
    log("[NativeCallMgr] remoteUserNumber corrected from offer: " +
                callRecord().remoteUserNumber.value_or("nil") + " → " + callerUser);
    callRecord().remoteUserNumber = callerUser;
    correctCallerIdentity(callerUser, callerName, callerProfileImage);
  }
  storeOffer(PendingRemoteOffer{from, sdp, isAudio, callRecord().remoteDeviceUdid});
  log("[NativeCallMgr] Offer stored — applying on accept (callState=" + callStateName(callRecord().callState) +
              ")");

  const auto remote = callRecord().remoteUserNumber;
  const auto sender = kept().fromAddress();
  if (state() == CallState::Kind::ringing && remote && sender) {
    const std::string device = callRecord().remoteDeviceUdid.value_or("");
    OutgoingCallMessage ack;
    ack.type = "offerReceived";
    ack.to = device.empty() ? *remote : *remote + "_" + device;
    ack.from = *sender;
    ack.isAudio = isAudio;
    ack.advertisesIceRestart = true;
    c_.signals.emitCall(ack.dictionary());
  }
  tryApplyOfferAndAnswer();
}

void IncomingCall::answerCreated(const std::optional<std::string>& description) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (!description) {
    // Nothing to send; the accept watchdog ends the call.
    log("[NativeCallMgr] Answer could not be written — not sending");
    return;
  }
  log("[NativeCallMgr] Answer ready — sending (callState=" + callStateName(callRecord().callState) + ")");
  sendAnswerToRemote(*description);
}

void IncomingCall::sendAnswerToRemote(const std::string& sdp) {
  const auto remote = callRecord().remoteUserNumber;
  const auto sender = kept().fromAddress();
  if (!remote || !sender) {
    log("[NativeCallMgr] sendAnswerToRemote — missing remoteUserNumber or myFromAddress");
    return;
  }
  const std::string device = callRecord().remoteDeviceUdid.value_or("");
  const bool broadcast = device.empty();
  const std::string target = broadcast ? *remote : *remote + "_" + device;
  log("[NativeCallMgr] Sending answer from=" + *sender + " to=" + target + " sdp_len=" +
              std::to_string(sdp.size()) +
              " remoteDeviceUdid=" + (broadcast ? std::string("nil(will broadcast)") : device));
  if (c_.timeline.isRunning()) {
    c_.timeline.step("answer sent to " + target + (broadcast ? " (caller device unknown → broadcast)" : "") +
                     " — now ICE connects the two devices");
  }
  cancelAcceptWatchdog();
  callRecord().localAnswerSent = true;
  c_.signals.sendAnswer(*remote, device, *sender, sdp);
  c_.life.answerWentOut();
}

}  // namespace orvik
