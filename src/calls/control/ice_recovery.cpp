// ICE restart and reconnection (IceRecovery, ice_recovery.h): the attempt
// timer, the caller's restarts, the callee's requests, the peer's restart
// frames, the recovery after our call socket came back and the plain re-offer
// to a mobile peer. Below them, the manager's side: its host and the
// entry points that hand the peer's frames over.
#include "calls/control/ice_recovery.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "calls/control/call_frame_routing.h"
#include "calls/control/ice_recovery_rules.h"
#include "calls/control/native_call_manager.h"
#include "core/native_logger.h"
#include "platform/queue_checker.h"

namespace orvik {

// Declared here by hand, so the definition must keep this signature in this namespace or the
// program will not link.
std::string callStateName(const CallState& state);

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

// The fraction is cut off, not rounded: 12.9 becomes "12". The result is used in log lines and
// failure reasons, not in timing.
std::string wholeSeconds(double seconds) { return std::to_string(static_cast<long long>(seconds)); }

std::string attemptText(std::optional<std::int64_t> attempt) {
  return attempt ? std::to_string(*attempt) : std::string("-");
}

double secondsBetween(platform::Clock::WallTime from, platform::Clock::WallTime to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

IceRecovery::IceRecovery(Collaborators collaborators) : c_(collaborators) {}

IceRecovery::~IceRecovery() {
  // The timer must not outlive the recovery it would call.
  if (iceAttemptTimer_) iceAttemptTimer_->cancel();
}

bool IceRecovery::isFromCurrentPeer(const std::optional<std::string>& from, const IceRecoveryHost::Call& call) const {
  // The namespace has to be spelled out: inside this method the plain name finds the member, which
  // hides the free function of the same name.
  return orvik::isFromCurrentPeer(from, call.remoteUserNumber, call.remoteDeviceUdid);
}

// A peer counts as capable per device, not per user, so the answer is false until the remote
// device is known, even if its capability flag has already arrived. The set holds addresses as the
// peer sent them, so signalingAddress must build the same text for the lookup to match.
bool IceRecovery::peerCanRestart() const {
  const auto call = c_.host.currentCall();
  if (!call.remoteUserNumber || call.remoteUserNumber->empty() || !call.remoteDeviceUdid ||
      call.remoteDeviceUdid->empty()) {
    return false;
  }
  return iceRestartCapablePeers_.contains(signalingAddress(*call.remoteUserNumber, *call.remoteDeviceUdid));
}

std::string IceRecovery::attemptElapsedText() const {
  // The text is empty when no attempt has been started. Otherwise it reads like "(3.2s into
  // attempt)", counted from the latest arming of the timer, since each arming overwrites the start
  // time.
  if (!iceAttemptStartedAt_) return "";
  char text[48];
  std::snprintf(text, sizeof text, "(%.1fs into attempt)", secondsBetween(*iceAttemptStartedAt_, c_.clock.now()));
  return text;
}

// Fills in the remote device only while it is missing or empty; a device that is already known is
// not replaced. It changes the manager's state through the host, so a Call snapshot taken earlier
// does not show the new device.
void IceRecovery::learnRemoteDeviceFromAddress(const std::optional<std::string>& from, const std::string& context) {
  const auto call = c_.host.currentCall();
  if (call.remoteDeviceUdid && !call.remoteDeviceUdid->empty()) return;
  const auto device = deviceLearnedFromAddress(from, call.remoteUserNumber);
  if (!device) return;
  c_.host.adoptRemoteDevice(*device);
  c_.host.log("[NativeCallMgr] remoteDeviceUdid learned from " + context + ": " + *device);
}

void IceRecovery::postForThisCall(double seconds, std::function<void(IceRecovery&)> step) {
  // The step is tied both to the current call and, through a weak reference, to this object,
  // because either may be gone by the time the delay has passed.
  c_.host.thisCall().post(seconds, lifetime_.weak(this), std::move(step));
}

// ---- Resets --------------------------------------------------------------------

void IceRecovery::resetIceRestartState() {
  // Clears only the counted restarts and their timer. The time of the last handled failure and the
  // flags of the plain re-offer belong to resetNegotiation and survive a successful connection.
  if (iceAttemptTimer_) iceAttemptTimer_->cancel();
  iceAttemptTimer_.reset();
  iceAttemptStartedAt_.reset();
  iceRestartCount_ = 0;
  iceRestartRequestsSent_ = 0;
  iceRestartInFlight_ = false;
}

void IceRecovery::connected() {
  // The log line has to come before the reset, which wipes the two counters and the start time it
  // prints.
  if (iceRestartCount_ > 0 || iceRestartRequestsSent_ > 0) {
    c_.host.log("[ICERestart] ✅ connected after restart (restarts=" + std::to_string(iceRestartCount_) +
                " requests=" + std::to_string(iceRestartRequestsSent_) + ") " + attemptElapsedText());
  }
  resetIceRestartState();
}

void IceRecovery::resetNegotiation() {
  // Forgetting the last handled failure matters as much as the flags: otherwise the first failure
  // of the next negotiation could be taken for a repeat and skipped.
  midCallOfferInProgress_ = false;
  plainRestartInFlight_ = false;
  lastPeerMidCallOfferAt_.reset();
  lastIceRecoverAt_.reset();
}

void IceRecovery::reset() {
  resetIceRestartState();
  resetNegotiation();
  // After this peerCanRestart is false for each peer until its capability flag arrives again.
  iceRestartCapablePeers_.clear();
}

// ---- The attempt timer ------------------------------------------------------

void IceRecovery::armAttemptTimer(const std::string& reason, std::optional<double> timeout) {
  // Only one attempt timer exists at a time. Each stage of a restart arms it again, which replaces
  // the pending one and starts the wait afresh. Without an explicit timeout the length depends on
  // our role and on whether the peer can restart.
  const auto call = c_.host.currentCall();
  if (!call.inCall) return;
  const bool canRestart = peerCanRestart();
  const double seconds = timeout.value_or(iceAttemptTimeoutSeconds(call.isCallerRole, canRestart));
  if (iceAttemptTimer_) iceAttemptTimer_->cancel();
  iceAttemptStartedAt_ = c_.clock.now();
  // The reason and the length travel with the timer, so a timeout can say what it had been waiting
  // for, for example "not connected 15s after restart 1 offer sent".
  iceAttemptTimer_ = c_.host.thisCall().postCancellable(
      seconds, lifetime_.weak(this), [reason, seconds](IceRecovery& self) { self.attemptTimedOut(reason, seconds); });
  c_.host.log("[ICERestart] attempt timer " + wholeSeconds(seconds) + "s armed — " + reason + " (peerCanRestart=" +
              boolText(canRestart) + " role=" + (call.isCallerRole ? "caller" : "callee") + ")");
}

void IceRecovery::attemptTimedOut(const std::string& reason, double timeout) {
  if (!c_.host.currentCall().inCall) return;
  // The fired timer is dropped before the failure is handled, because handleIceFailure may arm a
  // new one; a reset afterwards would throw that new timer away.
  iceAttemptTimer_.reset();
  if (c_.host.iceUp()) return;
  // The diagnosis comes first, while the failed connection is still as it was: the next step may
  // renegotiate it or end the call.
  c_.host.diagnoseStalledConnection();
  handleIceFailure("not connected " + wholeSeconds(timeout) + "s after " + reason);
}

// ---- Failure -----------------------------------------------------------------

void IceRecovery::handleIceFailure(const std::string& reason) {
  // Failures come here from the attempt timer and possibly from other reporters. The method
  // filters out repeats, lets decideIceFailure choose a way out, and then asks the caller for a
  // restart, starts one itself, leaves the matter to the reconnect window or ends the call.
  const auto call = c_.host.currentCall();
  if (!call.inCall) return;
  const auto now = c_.clock.now();
  if (lastIceRecoverAt_) {
    const double ago = secondsBetween(*lastIceRecoverAt_, now);
    // A skipped repeat does not move lastIceRecoverAt_, so the quiet period runs from the failure
    // that was handled and a stream of reports cannot prolong it.
    if (ago < kFailureRepeatSeconds) {
      char text[32];
      std::snprintf(text, sizeof text, "%.1f", ago);
      c_.host.log("[ICERestart] " + reason + " — already handled " + text +
                  "s ago, skipping (same failure reported twice)");
      return;
    }
  }
  lastIceRecoverAt_ = now;
  const bool midCall = call.everConnected;
  const bool caller = call.isCallerRole;
  const bool canRestart = peerCanRestart();
  c_.host.timelineStep("⏱ " + reason);
  c_.host.log("[ICERestart] " + reason + " — role=" + (caller ? "caller" : "callee") + " peerCanRestart=" +
              boolText(canRestart) + " restarts=" + std::to_string(iceRestartCount_) +
              " requests=" + std::to_string(iceRestartRequestsSent_) + " midCall=" + boolText(midCall));

  // A failure reported while our restart offer waits for its answer means
  // that offer is lost: the caller may offer again.
  if (caller && canRestart) iceRestartInFlight_ = false;
  // The last fact says whether both addresses needed for a restart request are known. The request
  // branch below dereferences all three optionals without testing them, so it relies on
  // decideIceFailure choosing it only when this fact is true.
  IceFailureAction action =
      decideIceFailure(IceFailureFacts{caller, canRestart, midCall, iceRestartCount_, iceRestartRequestsSent_,
                                       call.remoteUserNumber && call.remoteDeviceUdid && call.fromAddress});
  switch (action) {
    case IceFailureAction::askCallerToRestart: {
      const int n = ++iceRestartRequestsSent_;
      c_.host.log("[ICERestart] callee → asking caller to restart ICE (request " + std::to_string(n) + "/2)");
      c_.host.timelineStep("🔁 asked the caller to restart ICE (" + std::to_string(n) + "/2)");
      c_.host.sendIceRestartRequest(*call.remoteUserNumber, *call.remoteDeviceUdid, *call.fromAddress);
      // Arming the timer closes the loop: if the request brings no connection, the timeout returns
      // to handleIceFailure, where the raised request count enters the next decision.
      armAttemptTimer("restart request " + std::to_string(n) + " sent");
      return;
    }
    case IceFailureAction::restartAsCaller:
      // The restart can still be refused, for example when our own address is missing. The
      // fallback is then chosen by whether the call had ever been connected.
      if (restartIceAsCaller(reason)) return;
      action = whenNoRestartStarted(midCall);
      break;
    case IceFailureAction::leaveToReconnectWindow:
    case IceFailureAction::giveUp: break;
  }
  // Only two outcomes get this far, since a request that was sent and a restart that began have
  // both returned. The reconnect window keeps the call alive; the other outcome ends it.
  if (action == IceFailureAction::leaveToReconnectWindow) {
    c_.host.log("[ICERestart] no restart left — the reconnect window decides");
    return;
  }
  giveUp(reason);
}

void IceRecovery::giveUp(const std::string& reason) {
  c_.host.log("[ICERestart] ❌ giving up — call never connected (" + reason + ")");
  // The reason is noted before the call is ended, so that it is already in place when the ending
  // runs.
  c_.host.noteEndReason("could not connect — " + reason + " (see [ICE] WHY line)");
  c_.host.endUnrecoverableCall();
}

// ---- The caller's restart ----------------------------------------------------

bool IceRecovery::restartIceAsCaller(const std::string& reason) {
  // True means that a restart has begun, not that an offer has gone out: the offer is created
  // asynchronously and sent by restartOfferReady. The refusals come before any counter or flag is
  // touched, so a false result leaves the restart state unchanged.
  const auto call = c_.host.currentCall();
  if (!call.inCall || !call.isCallerRole || !peerCanRestart() || iceRestartInFlight_) return false;
  if (!call.remoteUserNumber || !call.remoteDeviceUdid || !call.fromAddress) {
    c_.host.log("[ICERestart] cannot restart — missing remoteUserNumber/remoteDeviceUdid/myFromAddress");
    return false;
  }
  // The counter doubles as the attempt number. The first restart sends 1 in its offer, and
  // restartAnswerReceived compares the number in the answer with the counter.
  const int n = ++iceRestartCount_;
  iceRestartInFlight_ = true;
  const std::string to = signalingAddress(*call.remoteUserNumber, *call.remoteDeviceUdid);
  c_.host.log("[ICERestart] caller → restart " + std::to_string(n) + "/2 (" + reason + ")");
  c_.host.timelineStep("🔁 ICE restart " + std::to_string(n) + "/2 — " + reason);
  // A call that had already been connected keeps its duration display during the restart; only a
  // first connection shows the connecting text.
  if (!call.everConnected) c_.host.showConnecting();
  // The new generation begins before the offer is created, because this step empties the list of
  // local candidates. Run later, it could wipe candidates that already belong to the new offer.
  c_.host.beginIceGeneration();
  armAttemptTimer("restart " + std::to_string(n) + " started");
  c_.host.supersedeVideoUpgradeOffer();
  // The addresses are copied into the callback, so the offer goes to the device this restart was
  // started for even if the call's data changes in the meantime.
  c_.host.peerConnection().createIceRestartOffer(c_.host.thisCall().bind(
      lifetime_.weak(this),
      [n, to, from = *call.fromAddress](IceRecovery& self, const std::optional<std::string>& offer) {
        self.restartOfferReady(n, offer, to, from);
      }));
  return true;
}

void IceRecovery::restartOfferReady(int attempt, const std::optional<std::string>& offer, const std::string& to,
                                    const std::string& from) {
  // Drops an offer that was overtaken. If restart 2 begins before the offer of restart 1 is ready,
  // the counter is 2 and the attempt is 1; after a reset the counter is 0 and does not match
  // either.
  if (!c_.host.currentCall().inCall || iceRestartCount_ != attempt) return;
  if (!offer) {
    c_.host.log("[ICERestart] restart " + std::to_string(attempt) +
                " offer could not be created — keeping the old path");
    // Clearing the flag lets a later failure or request start another restart, and the following
    // call closes the renegotiation that beginIceGeneration opened. The timer armed at the start
    // keeps running, so the failed attempt still leads to a timeout.
    iceRestartInFlight_ = false;
    c_.host.remoteDescriptionWasSet();
    return;
  }
  OutgoingCallMessage message;
  message.type = "iceRestartOffer";
  message.to = to;
  message.from = from;
  message.sdp = *offer;
  message.advertisesIceRestart = true;
  message.iceRestartAttempt = attempt;
  c_.host.emitCall(message.dictionary());
  // The wait is counted anew from the sending of the offer, so the time spent creating it is not
  // taken from the peer's time to answer.
  armAttemptTimer("restart " + std::to_string(attempt) + " offer sent");
}

// ---- Frames of the peer ------------------------------------------------------

void IceRecovery::peerAdvertisedRestart(const std::optional<std::string>& from) {
  // The frame handlers change counters, flags and the timer without a lock, so they have to run on
  // the main queue.
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto call = c_.host.currentCall();
  // Only the user part is compared here, since the callee may not yet know which device is
  // calling. The full address is what gets stored.
  if (!call.inCall || !from || !call.remoteUserNumber || splitSignalingAddress(*from).user != *call.remoteUserNumber) {
    return;
  }
  // The insert reports whether the address was new, so a peer that repeats its flag is logged
  // once.
  if (iceRestartCapablePeers_.insert(*from).second) c_.host.log("[ICERestart] peer " + *from + " supports ICE restart");
  // The caller needs only the stored capability. The rest serves the callee, whose device
  // knowledge and running timer may depend on this flag.
  if (call.isCallerRole) return;
  learnRemoteDeviceFromAddress(from, "capability flag");
  const bool timerPending = iceAttemptTimer_ && !iceAttemptTimer_->isCancelled();
  // The pending timer may have been set with the timeout for a peer that cannot restart, so it is
  // armed again now that the capability is known. No timer is started where none was pending.
  if (peerCanRestart() && timerPending && !call.everConnected && !c_.host.iceUp()) {
    armAttemptTimer("peer ICE-restart capability learned");
  }
}

void IceRecovery::restartOfferReceived(const SDPPayload& offer, std::optional<std::int64_t> attempt,
                                       const std::optional<std::string>& from) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const bool caller = c_.host.currentCall().isCallerRole;
  // The device must be learned before the snapshot below is taken. The snapshot is a copy, so in
  // the other order the checks would still see an empty device and the offer would be ignored.
  if (!caller) learnRemoteDeviceFromAddress(from, "iceRestartOffer");
  const auto call = c_.host.currentCall();
  // Answered means here that the peer connection already has a remote description, not that the
  // user has accepted the call. A restart renegotiates an existing session and needs that first
  // description.
  const bool answered = call.peerDescriptionSet;
  const bool currentPeer = isFromCurrentPeer(from, call);
  if (!call.inCall || caller || !answered || !currentPeer || !call.remoteUserNumber || !call.remoteDeviceUdid ||
      !call.fromAddress) {
    c_.host.log("[ICERestart] restart offer from " + from.value_or("-") + " ignored — state=" + call.stateName +
                " outgoing=" + boolText(caller) + " answered=" + boolText(answered) +
                " currentPeer=" + boolText(currentPeer));
    return;
  }
  c_.host.timelineStep("🔁 caller sent an ICE restart — answering");
  c_.host.log("[ICERestart] callee ← restart offer attempt=" + attemptText(attempt) + " — answering");
  if (!call.everConnected) c_.host.showConnecting();
  c_.host.beginIceGeneration();
  armAttemptTimer("restart offer " + attemptText(attempt) + " received");
  const std::string to = signalingAddress(*call.remoteUserNumber, *call.remoteDeviceUdid);
  // Both callbacks are bound to the same attempt, taken once, so they belong to the call for which
  // the offer arrived.
  const auto attemptOfCall = c_.host.thisCall();
  c_.host.supersedeVideoUpgradeOffer();
  // The first callback closes the renegotiation once the remote description has been set; the
  // second receives the answer, or nothing if it could not be created, and sends it to the caller.
  c_.host.peerConnection().answerIceRestartOffer(
      offer,
      attemptOfCall.bind(lifetime_.weak(this), [](IceRecovery& self) { self.c_.host.remoteDescriptionWasSet(); }),
      attemptOfCall.bind(lifetime_.weak(this), [attempt, to, from = *call.fromAddress](
                                                   IceRecovery& self, const std::optional<std::string>& answer) {
        self.restartAnswerReady(attempt, answer, to, from);
      }));
}

void IceRecovery::restartAnswerReady(std::optional<std::int64_t> attempt, const std::optional<std::string>& answer,
                                     const std::string& to, const std::string& from) {
  if (!c_.host.currentCall().inCall) return;
  if (!answer) {
    c_.host.log("[ICERestart] restart answer could not be created — keeping the old path");
    // Without an answer nothing is sent to the caller. The attempt timer armed on receipt of the
    // offer is left running, so the callee still notices if the connection does not come up.
    c_.host.remoteDescriptionWasSet();
    return;
  }
  OutgoingCallMessage message;
  message.type = "iceRestartAnswer";
  message.to = to;
  message.from = from;
  message.sdp = *answer;
  message.advertisesIceRestart = true;
  // The number is returned as the caller sent it. If the offer had none, the answer has none
  // either, and the caller then accepts it as current.
  if (attempt) message.iceRestartAttempt = static_cast<int>(*attempt);
  c_.host.emitCall(message.dictionary());
}

void IceRecovery::restartAnswerReceived(const SDPPayload& answer, std::optional<std::int64_t> attempt,
                                        const std::optional<std::string>& from) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto call = c_.host.currentCall();
  // An answer to an overtaken restart is refused: with the counter at 2, an answer numbered 1 is
  // ignored, while 2 or no number passes.
  const bool current = !attempt || *attempt == iceRestartCount_;
  if (!call.inCall || !call.isCallerRole || !iceRestartInFlight_ || !isFromCurrentPeer(from, call) || !current) {
    c_.host.log("[ICERestart] restart answer from " + from.value_or("-") + " attempt=" + attemptText(attempt) +
                " ignored — inFlight=" + boolText(iceRestartInFlight_) + " current=" + std::to_string(iceRestartCount_));
    return;
  }
  c_.host.peerConnection().applyIceRestartAnswer(
      answer, c_.host.thisCall().bind(lifetime_.weak(this), [](IceRecovery& self, bool applied) {
        if (!self.c_.host.currentCall().inCall) return;
        // The flag is cleared whether or not the answer could be applied, so a failed one does not
        // block the next restart. The result changes only the log line.
        self.iceRestartInFlight_ = false;
        self.c_.host.remoteDescriptionWasSet();
        self.c_.host.log("[ICERestart] caller ← restart answer " + std::to_string(self.iceRestartCount_) +
                         (applied ? " applied — ICE re-checking" : " could NOT be applied"));
      }));
}

void IceRecovery::restartRequestReceived(const std::optional<std::string>& from) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto call = c_.host.currentCall();
  if (!call.inCall || !call.isCallerRole || !isFromCurrentPeer(from, call)) {
    c_.host.log("[ICERestart] restart request from " + from.value_or("-") + " ignored — state=" + call.stateName +
                " outgoing=" + boolText(call.isCallerRole));
    return;
  }
  // The checks run from cheap reasons to ignore the request up to the limit. A restart under way
  // already does what the callee asks, and a second one would overtake the offer that is waiting
  // for its answer.
  if (iceRestartInFlight_) {
    c_.host.log("[ICERestart] restart request — a restart is already in progress");
    return;
  }
  if (c_.host.iceUp()) {
    c_.host.log("[ICERestart] restart request — caller side is connected, ignoring");
    return;
  }
  // The limit holds only until the first connection. A call that had been connected may be
  // restarted on request beyond it.
  if (iceRestartCount_ >= kMaxIceRecoveriesBeforeConnect && !call.everConnected) {
    c_.host.log("[ICERestart] restart request — no restarts left (" + std::to_string(iceRestartCount_) + ")");
    return;
  }
  restartIceAsCaller("callee requested");
}

// ---- The call socket came back -------------------------------------------------

void IceRecovery::recoverAfterSocketReconnect() {
  const auto call = c_.host.currentCall();
  const bool caller = call.isCallerRole;
  // The meaning depends on the role: the caller has received an answer, the callee has sent one.
  // Before that the first negotiation is still open and there is no path to refresh.
  const bool answered = call.answered;
  const bool iceUp = c_.host.iceUp();
  if (!call.inCall || !answered || iceUp) {
    c_.host.log(std::string("[NativeCallMgr] call socket reconnected — nothing to recover (answered=") +
                boolText(answered) + " iceConnected=" + boolText(iceUp) + ")");
    return;
  }
  c_.host.timelineStep("🔌 call socket reconnected while not connected — refreshing ICE");
  const bool midCall = call.everConnected;
  const bool canRestart = peerCanRestart();
  if (canRestart) {
    if (!caller) {
      // peerCanRestart is true only when the remote user and device are present, so our own
      // address is the one value left to test before the three are dereferenced. The limit applies
      // only before the first connection.
      if ((iceRestartRequestsSent_ < kMaxIceRecoveriesBeforeConnect || midCall) && call.fromAddress) {
        const int n = ++iceRestartRequestsSent_;
        c_.host.log("[ICERestart] callee → asking caller to restart ICE after socket reconnect (request " +
                    std::to_string(n) + "/2)");
        c_.host.sendIceRestartRequest(*call.remoteUserNumber, *call.remoteDeviceUdid, *call.fromAddress);
      } else if (!midCall && iceRestartRequestsSent_ >= kMaxIceRecoveriesBeforeConnect) {
        // With the requests used up, sending the candidates again is the one remedy left to the
        // callee.
        c_.host.resendCandidatesByBroadcast("call socket reconnected");
        return;
      }
    } else {
      if (midCall) {
        // An offer sent around the time the socket was down may not have arrived, and
        // restartIceAsCaller refuses while the flag is set. Before the first connection the flag
        // is kept, so a pending restart is not doubled.
        iceRestartInFlight_ = false;
      } else if (iceRestartCount_ >= kMaxIceRecoveriesBeforeConnect) {
        c_.host.resendCandidatesByBroadcast("call socket reconnected");
        return;
      }
      if (!iceRestartInFlight_ && restartIceAsCaller("call socket reconnected")) return;
    }
  }
  // Reached when no restart was started by the caller, and also after the callee's request, which
  // is thus backed up by a fresh round of candidates.
  c_.host.resendCandidatesByBroadcast("call socket reconnected");
  // The plain re-offer is for a call that had been connected, with a peer that neither announced
  // restarts nor named its device source. Such a peer would not be helped by the numbered restart
  // frames.
  if (midCall && !canRestart && !call.peerDeviceSourceKnown) schedulePlainRestartCheck("our call socket reconnected");
}

// ---- The plain re-offer to a mobile peer -----------------------------------------

void IceRecovery::schedulePlainRestartCheck(const std::string& reason) {
  // The delay gives the peer time to re-offer on its own. An offer from it that arrived after this
  // moment wins, which keeps both sides from sending crossing offers.
  const auto requestedAt = c_.clock.now();
  postForThisCall(kPlainRestartCheckSeconds, [requestedAt, reason](IceRecovery& self) {
    // The state is read again after the delay, because the call may have ended or recovered by
    // itself in the meantime.
    const auto call = self.c_.host.currentCall();
    if (!call.inCall || !call.everConnected || self.c_.host.iceUp()) return;
    if (self.lastPeerMidCallOfferAt_ && *self.lastPeerMidCallOfferAt_ > requestedAt) {
      self.c_.host.log("[ICERestart] mobile peer already re-offered — not sending ours");
      return;
    }
    self.sendPlainRestartOffer(reason);
  });
}

void IceRecovery::sendPlainRestartOffer(const std::string& reason) {
  const auto call = c_.host.currentCall();
  // Only one plain offer may be open, and none while another mid-call offer is being handled; in
  // those cases the method returns without a log line. The numbered restart counter is not
  // involved, so these offers do not use up its limit.
  if (plainRestartInFlight_ || midCallOfferInProgress_ || !call.remoteUserNumber || !call.fromAddress) return;
  plainRestartInFlight_ = true;
  c_.host.log("[ICERestart] → plain restart offer to mobile peer (" + reason + ")");
  c_.host.timelineStep("🔁 offered the mobile peer an ICE restart (" + reason + ")");
  c_.host.beginIceGeneration();
  c_.host.supersedeVideoUpgradeOffer();
  c_.host.peerConnection().createIceRestartOffer(c_.host.thisCall().bind(
      lifetime_.weak(this),
      [](IceRecovery& self, const std::optional<std::string>& offer) { self.plainRestartOfferReady(offer); }));
}

void IceRecovery::plainRestartOfferReady(const std::optional<std::string>& offer) {
  const auto call = c_.host.currentCall();
  if (!call.inCall) return;
  // The addresses are tested again because the offer arrives later than the check in
  // sendPlainRestartOffer. On failure the flag is cleared and the renegotiation closed, so a later
  // attempt can start.
  if (!offer || !call.remoteUserNumber || !call.fromAddress) {
    plainRestartInFlight_ = false;
    c_.host.remoteDescriptionWasSet();
    return;
  }
  std::string text = *offer;
  // Parsing is told not to throw: text that is not valid JSON gives a discarded value, which is no
  // object, and the offer is then sent unchanged. Otherwise our device id is added to the
  // description.
  if (auto description = nlohmann::json::parse(text, nullptr, false); description.is_object()) {
    description["deviceUdids"] = call.myDeviceUdid;
    text = description.dump();
  }
  OutgoingCallMessage message;
  message.type = "offer";
  // The remote device may be unknown for such a peer, in which case the address is built with an
  // empty device part.
  message.to = signalingAddress(*call.remoteUserNumber, call.remoteDeviceUdid.value_or(""));
  message.from = *call.fromAddress;
  message.sdp = text;
  message.isAudio = call.audio;
  message.deviceSource = "desktop";
  c_.host.emitCall(message.dictionary());
  // Without this step a peer that stays silent would keep plainRestartInFlight_ set and block
  // further plain offers. If the answer has come by then, the flag is already clear and the step
  // does nothing.
  postForThisCall(kPlainRestartAnswerSeconds, [](IceRecovery& self) {
    if (!self.plainRestartInFlight_) return;
    self.c_.host.log("[ICERestart] mobile peer didn't answer the restart offer in 10s");
    self.plainRestartInFlight_ = false;
    self.c_.host.remoteDescriptionWasSet();
  });
}

void IceRecovery::plainRestartAnswerReceived(const SDPPayload& answer) {
  // Cleared before the answer is applied, so the timeout step posted with the offer finds nothing
  // left to do even while the applying is still under way.
  plainRestartInFlight_ = false;
  c_.host.peerConnection().applyIceRestartAnswer(
      answer, c_.host.thisCall().bind(lifetime_.weak(this), [](IceRecovery& self, bool applied) {
        // The renegotiation is closed in both cases; a refused answer differs only in what is
        // logged.
        self.c_.host.remoteDescriptionWasSet();
        self.c_.host.log(std::string("[ICERestart] mobile peer's restart answer ") +
                         (applied ? "applied — ICE re-checking" : "could NOT be applied"));
      }));
}

// ---- The manager's side ---------------------------------------------------------

// How ICE recovery reaches the call.
class NativeCallManager::IceHost final : public IceRecoveryHost {
 public:
  // The host keeps a reference and owns nothing, so the manager has to outlive it.
  explicit IceHost(NativeCallManager& manager) : manager_(manager) {}
  Call currentCall() const override;
  CallAttempt thisCall() const override { return manager_.thisCall(); }
  bool iceUp() const override;
  void log(const std::string& line) override;
  void timelineStep(const std::string& text) override;
  void noteEndReason(const std::string& text) override;
  void showConnecting() override;
  void adoptRemoteDevice(const std::string& device) override;
  void beginIceGeneration() override;
  void remoteDescriptionWasSet() override;
  void diagnoseStalledConnection() override;
  PeerConnection& peerConnection() override;
  void emitCall(const nlohmann::json& frame) override;
  void sendIceRestartRequest(const std::string& user, const std::string& device, const std::string& from) override;
  void sendAnswer(const std::string& user, const std::string& device, const std::string& from,
                  const std::string& sdp) override;
  void resendCandidatesByBroadcast(const std::string& reason) override;
  void supersedeVideoUpgradeOffer() override;
  void endUnrecoverableCall() override;

 private:
  NativeCallManager& manager_;
};

std::unique_ptr<IceRecoveryHost> NativeCallManager::makeIceHost() { return std::make_unique<IceHost>(*this); }

// Gives a snapshot by value. Later changes to the call do not show in it, which is why the
// recovery's callbacks ask for a new one instead of keeping the old.
IceRecoveryHost::Call NativeCallManager::IceHost::currentCall() const {
  const auto& call = manager_.state_.call;
  const auto& session = call.currentSession;
  Call current;
  current.inCall = call.callState.isInCall();
  current.stateName = callStateName(call.callState);
  // Without a session this is false, so the recovery treats such a call as the callee's;
  // everConnected and audio are false then too.
  current.isCallerRole = session && session->direction == CallDirection::outgoing;
  current.everConnected = session && session->connectedAt.has_value();
  current.remoteUserNumber = call.remoteUserNumber;
  current.remoteDeviceUdid = call.remoteDeviceUdid;
  current.fromAddress = manager_.myFromAddress();
  current.myDeviceUdid = manager_.state_.kept.myDeviceUdid.value_or("");
  // Reads isCallerRole from the snapshot itself, so it has to stay below the line that sets it.
  current.answered = current.isCallerRole ? call.remoteAnswerReceived : call.localAnswerSent;
  current.peerDescriptionSet = manager_.peerHasRemoteDescription();
  current.audio = session && session->type == CallType::audio;
  // An empty source counts as unknown, just like a missing one, and so still allows the plain
  // re-offer.
  current.peerDeviceSourceKnown = call.remoteDeviceSource && !call.remoteDeviceSource->empty();
  return current;
}

bool NativeCallManager::IceHost::iceUp() const { return manager_.isIceUp(); }

void NativeCallManager::IceHost::log(const std::string& line) { manager_.log(line); }

void NativeCallManager::IceHost::timelineStep(const std::string& text) {
  // Steps are recorded only while the timeline is running, whereas the end reason below is passed
  // on in either case.
  if (manager_.timeline_.isRunning()) manager_.timeline_.step(text);
}

void NativeCallManager::IceHost::noteEndReason(const std::string& text) { manager_.timeline_.noteEndReason(text); }

void NativeCallManager::IceHost::showConnecting() {
  // The connecting text goes out through the channel that otherwise carries the call duration, so
  // it takes the place of the timer on the screen.
  manager_.publishCallDuration(manager_.strings().string(CallStrings::kConnecting, CallStrings::kConnectingDefault));
}

void NativeCallManager::IceHost::adoptRemoteDevice(const std::string& device) {
  manager_.state_.call.remoteDeviceUdid = device;
}

void NativeCallManager::IceHost::beginIceGeneration() {
  // The list holds candidates of one ICE generation only. Old ones left in it would be mixed with
  // those gathered for the new credentials.
  manager_.state_.call.localCandidatesThisGeneration.clear();
  manager_.iceManager_.beginRenegotiation();
}

void NativeCallManager::IceHost::remoteDescriptionWasSet() { manager_.iceManager_.remoteDescriptionWasSet(); }

void NativeCallManager::IceHost::diagnoseStalledConnection() {
  // A timeout can come before a peer connection exists, and then there is nothing to diagnose.
  if (!manager_.peerConn()) return;
  manager_.peerConn()->logDiagnostics();
  manager_.peerConn()->checkStillConnecting();
}

PeerConnection& NativeCallManager::IceHost::peerConnection() { return manager_.peerConnection(); }

void NativeCallManager::IceHost::emitCall(const nlohmann::json& frame) { manager_.signaling().emitCall(frame); }

void NativeCallManager::IceHost::sendIceRestartRequest(const std::string& user, const std::string& device,
                                                       const std::string& from) {
  manager_.signaling().sendIceRestartRequest(user, device, from);
}

void NativeCallManager::IceHost::sendAnswer(const std::string& user, const std::string& device,
                                            const std::string& from, const std::string& sdp) {
  manager_.signaling().sendAnswer(user, device, from, sdp);
}

void NativeCallManager::IceHost::resendCandidatesByBroadcast(const std::string& reason) {
  manager_.resendCandidatesByBroadcast(reason);
}

void NativeCallManager::IceHost::supersedeVideoUpgradeOffer() { manager_.videoUpgradeOfferSuperseded(); }

void NativeCallManager::IceHost::endUnrecoverableCall() {
  // Taken by reference, so the reset clears the timer held in the call state and not a copy. It is
  // cancelled before endCall, so that a pending disconnect timeout does not act on a call that is
  // already being ended.
  auto& timer = manager_.state_.call.iceDisconnectTimer;
  if (timer) timer->cancel();
  timer.reset();
  manager_.endCall();
}

void NativeCallManager::armIceAttemptTimer(const std::string& reason, std::optional<double> timeout) {
  // Lets the rest of the manager start the first wait of a connection. From then on the recovery
  // renews the timer itself at each stage.
  iceRecovery_.armAttemptTimer(reason, timeout);
}

void NativeCallManager::signalingDidReceiveRestartCapability(const std::optional<std::string>& from) {
  // This and the three entry points below pass the frame on unfiltered; whether it fits the
  // current call, role and peer is decided in the recovery.
  iceRecovery_.peerAdvertisedRestart(from);
}

void NativeCallManager::signalingDidReceiveRestartOffer(const SDPPayload& offer, std::optional<std::int64_t> attempt,
                                                        const std::optional<std::string>& from) {
  iceRecovery_.restartOfferReceived(offer, attempt, from);
}

void NativeCallManager::signalingDidReceiveRestartAnswer(const SDPPayload& answer, std::optional<std::int64_t> attempt,
                                                         const std::optional<std::string>& from) {
  iceRecovery_.restartAnswerReceived(answer, attempt, from);
}

void NativeCallManager::signalingDidReceiveRestartRequest(const std::optional<std::string>& from) {
  iceRecovery_.restartRequestReceived(from);
}

}  // namespace orvik
