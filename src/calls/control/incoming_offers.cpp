// The caller's offer on the callee's side: routed (stored for the ringing
// call, dropped when it belongs to someone else or came twice), acknowledged
// with "offerReceived" while it rings, applied once the call is accepted, and
// answered to the one caller device that placed the call.
#include "calls/control/incoming_call.h"
#include "calls/control/incoming_call_rules.h"
#include "core/call_timeline.h"
#include "core/native_logger.h"
#include "platform/queue_checker.h"

namespace orvik {

// An offer is first judged and then acted on: offerReceived copies what is known of the call into
// facts, routeIncomingOffer picks a route, and the store route alone goes on to storeRemoteOffer.
// That corrects the caller, keeps the offer, acknowledges it and tries to apply it at once. The
// answer comes back later through answerCreated and leaves by sendAnswerToRemote. Call state,
// addresses and sending are reached through c_.host, so the remote number and device set while
// storing are the ones the answer is addressed with.
std::string callStateName(const CallState& state);

namespace {
const char* boolText(bool value) { return value ? "true" : "false"; }
}  // namespace

// Changes nothing of the call until the route is known; an offer that is ignored or handed over
// leaves the stored one as it was.
void IncomingCall::offerReceived(const std::string& from, const SDPPayload& sdp, bool isAudio,
                                 const std::optional<std::string>& fromDeviceUdid,
                                 const std::optional<std::string>& callerName,
                                 const std::optional<std::string>& callerProfileImage) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  c_.host.log("[NativeCallMgr] Offer received from " + from + " — peerConnIsReady=" +
              boolText(c_.host.connectionReady()));
  if (c_.timeline.isRunning()) {
    // The presence of a caller name serves as the sign of how the offer came: with one the
    // timeline says getPendingCall, without one live socket.
    c_.timeline.step("offer (caller's SDP) received from " + from + " via " +
                     (callerName ? "getPendingCall" : "live socket"));
  }
  const auto [callerUser, offerDevice] = splitCallAddress(from);
  const auto session = c_.host.session();

  IncomingOfferFacts facts;
  facts.state = c_.host.callState().kind();
  facts.hasSession = session != nullptr;
  facts.sessionIsOutgoing = session && session->direction == CallDirection::outgoing;
  // An incoming session without a user number is one that prepareSignalingForIncoming set up from
  // a guess.
  facts.sessionIdentityGuessed =
      session && session->direction == CallDirection::incoming && session->remoteUser.userNumber.empty();
  facts.offerStored = pendingRemoteOffer().has_value();
  facts.remoteDescriptionSet = c_.host.remoteDescriptionSet();
  facts.answerInProgress = answerInProgress();
  // What counts as answered depends on the direction: for a call placed here it is the other
  // side's answer having arrived, for an incoming one it is ours having been sent.
  facts.answered = facts.sessionIsOutgoing ? c_.host.remoteAnswerReceived() : c_.host.answerSent();
  facts.callerUser = callerUser;
  facts.offerDevice = offerDevice;
  facts.remoteDeviceUdid = c_.host.remoteDeviceUdid();
  facts.remoteUserNumber = c_.host.remoteUserNumber();
  facts.offerSdp = sdp.sdp;
  facts.originalRemoteOfferSDP = originalOfferSdp();

  const auto decision = routeIncomingOffer(facts);
  switch (decision.route) {
    case IncomingOfferRoute::ignoreOtherCaller:
      c_.host.log("[NativeCallMgr] Offer from " + callerUser + " while busy with " +
                  c_.host.remoteUserNumber().value_or("") + " — ignoring it, sending nothing");
      // A connected call keeps its status; showing "connecting" over it would be wrong for the
      // user.
      if (c_.host.callState().kind() != CallState::Kind::connected) c_.host.showConnectingStatus();
      return;
    case IncomingOfferRoute::ignoreOtherDevice:
      c_.host.log("[NativeCallMgr] mid-call offer from another device " + offerDevice + " ignored — call is with " +
                  c_.host.remoteDeviceUdid().value_or("nil"));
      return;
    case IncomingOfferRoute::midCallOffer:
      c_.host.handOverMidCallOffer(sdp, from);
      return;
    case IncomingOfferRoute::ignoreDuplicate:
      c_.host.log("[NativeCallMgr] Offer already applied / answer in progress — ignoring duplicate");
      return;
    case IncomingOfferRoute::store: break;
  }
  // Just logs. The correction itself is made in storeRemoteOffer, which compares the numbers
  // again.
  if (decision.correctsCaller) {
    c_.host.log("[NativeCallMgr] Offer from " + callerUser + " differs from the web-supplied caller " +
                c_.host.remoteUserNumber().value_or("") + " — trusting the offer (peer not yet verified)");
  }
  storeRemoteOffer(from, sdp, isAudio, fromDeviceUdid, callerName, callerProfileImage);
}

// The order matters: device and number are set on the host first, because the stored offer, the
// acknowledgement and later the answer read them from there.
void IncomingCall::storeRemoteOffer(const std::string& from, const SDPPayload& sdp, bool isAudio,
                                   const std::optional<std::string>& fromDeviceUdid,
                                   const std::optional<std::string>& callerName,
                                   const std::optional<std::string>& callerProfileImage) {
  c_.host.noteRemoteDeviceSource(sdp.deviceSource, "offer");
  // An offer without a device id keeps the device already known instead of erasing it.
  if (fromDeviceUdid && !fromDeviceUdid->empty()) c_.host.setRemoteDeviceUdid(*fromDeviceUdid);
  const std::string callerUser = splitCallAddress(from).first;
  // Also true when no number was known yet. If the page announced 4711 and the offer comes from
  // 4712, the call now belongs to 4712 and the shown identity follows; an address without a user
  // part changes nothing.
  if (!callerUser.empty() && c_.host.remoteUserNumber() != callerUser) {
    c_.host.log("[NativeCallMgr] remoteUserNumber corrected from offer: " +
                c_.host.remoteUserNumber().value_or("nil") + " → " + callerUser);
    c_.host.setRemoteUserNumber(callerUser);
    correctCallerIdentity(callerUser, callerName, callerProfileImage);
  }
  storeOffer(PendingRemoteOffer{from, sdp, isAudio, c_.host.remoteDeviceUdid()});
  c_.host.log("[NativeCallMgr] Offer stored — applying on accept (callState=" + callStateName(c_.host.callState()) +
              ")");

  const auto remote = c_.host.remoteUserNumber();
  const auto sender = c_.host.myFromAddress();
  // Acknowledged while ringing only, so an offer that arrives after the accept gets no
  // "offerReceived". With number 4712 and device B the frame goes to 4712_B; with the device
  // unknown it goes to 4712.
  if (c_.host.callState().kind() == CallState::Kind::ringing && remote && sender) {
    const std::string device = c_.host.remoteDeviceUdid().value_or("");
    OutgoingCallMessage ack;
    ack.type = "offerReceived";
    ack.to = device.empty() ? *remote : *remote + "_" + device;
    ack.from = *sender;
    ack.isAudio = isAudio;
    ack.advertisesIceRestart = true;
    c_.host.emitCallFrame(ack.dictionary());
  }
  // Needed here as well as on accept: when the user accepted before the offer came, this is the
  // moment the offer can be applied.
  tryApplyOfferAndAnswer();
}

void IncomingCall::answerCreated(const std::optional<std::string>& description) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (!description) {
    // Nothing to send; the accept watchdog ends the call.
    c_.host.log("[NativeCallMgr] Answer could not be written — not sending");
    return;
  }
  c_.host.log("[NativeCallMgr] Answer ready — sending (callState=" + callStateName(c_.host.callState()) + ")");
  sendAnswerToRemote(*description);
}

// Sends to one device when it is known and to the caller's number otherwise. Without a remote
// number or an own address it gives up before the watchdog is cancelled.
void IncomingCall::sendAnswerToRemote(const std::string& sdp) {
  const auto remote = c_.host.remoteUserNumber();
  const auto sender = c_.host.myFromAddress();
  if (!remote || !sender) {
    c_.host.log("[NativeCallMgr] sendAnswerToRemote — missing remoteUserNumber or myFromAddress");
    return;
  }
  const std::string device = c_.host.remoteDeviceUdid().value_or("");
  const bool broadcast = device.empty();
  const std::string target = broadcast ? *remote : *remote + "_" + device;
  c_.host.log("[NativeCallMgr] Sending answer from=" + *sender + " to=" + target + " sdp_len=" +
              std::to_string(sdp.size()) +
              " remoteDeviceUdid=" + (broadcast ? std::string("nil(will broadcast)") : device));
  if (c_.timeline.isRunning()) {
    c_.timeline.step("answer sent to " + target + (broadcast ? " (caller device unknown → broadcast)" : "") +
                     " — now ICE connects the two devices");
  }
  // Cancelled on the path that really sends. After the early return above the watchdog keeps
  // running and can still end the call.
  cancelAcceptWatchdog();
  // Number and device are passed apart; the joined target above serves the log and the timeline.
  // An empty device means broadcast.
  c_.host.sendAnswer(*remote, device, *sender, sdp);
}

}  // namespace orvik
