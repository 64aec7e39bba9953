// ICE restart and reconnection (IceRecovery, ice_recovery.h): the attempt
// timer, the caller's restarts, the callee's requests, the peer's restart
// frames, the recovery after our call socket came back and the plain re-offer
// to a mobile peer. Below them, what the part reads of the call's record and
// its steps on the ports.
#include "calls/control/recovery/ice_recovery.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "calls/control/recovery/ice_recovery_rules.h"
#include "calls/control/shared/call_frame_routing.h"
#include "calls/control/shared/native_call_state.h"
#include "core/call_timeline.h"
#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"

namespace orvik {

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

// Truncates rather than rounds, so 7.9 reads "7". It feeds only log and reason texts; the timer
// itself gets the full value.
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

bool IceRecovery::isFromCurrentPeer(const std::optional<std::string>& from, const Call& call) const {
  // The orvik:: prefix is needed: inside the class the bare name finds this member, which hides
  // the free function.
  return orvik::isFromCurrentPeer(from, call.remoteUserNumber, call.remoteDeviceUdid);
}

bool IceRecovery::peerCanRestart() const {
  const auto call = currentCall();
  if (!call.remoteUserNumber || call.remoteUserNumber->empty() || !call.remoteDeviceUdid ||
      call.remoteDeviceUdid->empty()) {
    return false;
  }
  // The set holds the peer's `from` text as it arrived, so the address rebuilt here must match it
  // exactly. While the device is unknown the answer is false, even if the peer has already
  // advertised the capability.
  return iceRestartCapablePeers_.contains(signalingAddress(*call.remoteUserNumber, *call.remoteDeviceUdid));
}

std::string IceRecovery::attemptElapsedText() const {
  // Empty once no attempt is recorded, so callers must ask before resetIceRestartState() clears
  // the start time.
  if (!iceAttemptStartedAt_) return "";
  char text[48];
  std::snprintf(text, sizeof text, "(%.1fs into attempt)", secondsBetween(*iceAttemptStartedAt_, c_.clock.now()));
  return text;
}

void IceRecovery::learnRemoteDeviceFromAddress(const std::optional<std::string>& from, const std::string& context) {
  const auto call = currentCall();
  // Fills a gap only: a device already known is never replaced from here. The result goes into the
  // live record, so a Call snapshot taken earlier does not show it and callers need a fresh one.
  if (call.remoteDeviceUdid && !call.remoteDeviceUdid->empty()) return;
  const auto device = deviceLearnedFromAddress(from, call.remoteUserNumber);
  if (!device) return;
  c_.life.record().call.remoteDeviceUdid = *device;
  c_.log("[NativeCallMgr] remoteDeviceUdid learned from " + context + ": " + *device);
}

void IceRecovery::postForThisCall(double seconds, std::function<void(IceRecovery&)> step) {
  // The weak reference means a waiting step does not keep this object alive. Steps still check the
  // call's state themselves, because it can change during the delay.
  c_.life.thisCall().post(seconds, lifetime_.weak(this), std::move(step));
}

// ---- Resets --------------------------------------------------------------------

void IceRecovery::resetIceRestartState() {
  if (iceAttemptTimer_) iceAttemptTimer_->cancel();
  iceAttemptTimer_.reset();
  iceAttemptStartedAt_.reset();
  // Zeroing the count also disowns an offer still being created: restartOfferReady() finds, say,
  // attempt 1 against count 0 and drops it.
  iceRestartCount_ = 0;
  iceRestartRequestsSent_ = 0;
  iceRestartInFlight_ = false;
}

void IceRecovery::connected() {
  // Logged before the reset, which wipes the counters and the start time this line prints. After
  // the reset a later drop starts again with zero restarts and requests counted.
  if (iceRestartCount_ > 0 || iceRestartRequestsSent_ > 0) {
    c_.log("[ICERestart] ✅ connected after restart (restarts=" + std::to_string(iceRestartCount_) +
           " requests=" + std::to_string(iceRestartRequestsSent_) + ") " + attemptElapsedText());
  }
  resetIceRestartState();
}

// Kept apart from resetIceRestartState() because connected() must not run it: lastIceRecoverAt_
// survives a brief connection, so the repeat filter in handleIceFailure() still covers it.
void IceRecovery::resetNegotiation() {
  midCallOfferInProgress_ = false;
  plainRestartInFlight_ = false;
  lastPeerMidCallOfferAt_.reset();
  lastIceRecoverAt_.reset();
}

void IceRecovery::reset() {
  resetIceRestartState();
  resetNegotiation();
  // Capability is forgotten only on a full reset; connected() keeps it, so a mid-call failure can
  // still use restarts.
  iceRestartCapablePeers_.clear();
}

// ---- The attempt timer ------------------------------------------------------

void IceRecovery::armAttemptTimer(const std::string& reason, std::optional<double> timeout) {
  const auto call = currentCall();
  if (!call.inCall) return;
  const bool canRestart = peerCanRestart();
  // Without an explicit timeout the length depends on role and peer capability, so arming again
  // after either becomes known can give a different wait.
  const double seconds = timeout.value_or(iceAttemptTimeoutSeconds(call.isCallerRole, canRestart));
  // There is one timer at a time. Each new step of an attempt cancels the previous wait and starts
  // counting from zero, including the elapsed time shown in logs.
  if (iceAttemptTimer_) iceAttemptTimer_->cancel();
  iceAttemptStartedAt_ = c_.clock.now();
  iceAttemptTimer_ = c_.life.thisCall().postCancellable(
      seconds, lifetime_.weak(this), [reason, seconds](IceRecovery& self) { self.attemptTimedOut(reason, seconds); });
  c_.log("[ICERestart] attempt timer " + wholeSeconds(seconds) + "s armed — " + reason +
         " (peerCanRestart=" + boolText(canRestart) + " role=" + (call.isCallerRole ? "caller" : "callee") + ")");
}

void IceRecovery::attemptTimedOut(const std::string& reason, double timeout) {
  if (!currentCall().inCall) return;
  // Dropped before anything else: peerAdvertisedRestart() takes an uncancelled handle for a
  // pending timer, and handleIceFailure() below may store a new one that must not be cleared
  // afterwards.
  iceAttemptTimer_.reset();
  if (iceUp()) return;
  // Runs before the failure is handled, while the stalled attempt is still in place; a restart or
  // the end of the call would change what there is to diagnose.
  diagnoseStalledConnection();
  handleIceFailure("not connected " + wholeSeconds(timeout) + "s after " + reason);
}

// ---- Failure -----------------------------------------------------------------

void IceRecovery::handleIceFailure(const std::string& reason) {
  const auto call = currentCall();
  if (!call.inCall) return;
  const auto now = c_.clock.now();
  // One breakdown can arrive twice, for example from the attempt timer and from another report. A
  // skipped repeat does not move lastIceRecoverAt_, so the window is measured from the last
  // handled failure and a stream of repeats cannot stretch it.
  if (lastIceRecoverAt_) {
    const double ago = secondsBetween(*lastIceRecoverAt_, now);
    if (ago < kFailureRepeatSeconds) {
      char text[32];
      std::snprintf(text, sizeof text, "%.1f", ago);
      c_.log("[ICERestart] " + reason + " — already handled " + text + "s ago, skipping (same failure reported twice)");
      return;
    }
  }
  lastIceRecoverAt_ = now;
  const bool midCall = call.everConnected;
  const bool caller = call.isCallerRole;
  const bool canRestart = peerCanRestart();
  timelineStep("⏱ " + reason);
  c_.log("[ICERestart] " + reason + " — role=" + (caller ? "caller" : "callee") +
         " peerCanRestart=" + boolText(canRestart) + " restarts=" + std::to_string(iceRestartCount_) +
         " requests=" + std::to_string(iceRestartRequestsSent_) + " midCall=" + boolText(midCall));

  // A failure reported while our restart offer waits for its answer means
  // that offer is lost: the caller may offer again.
  if (caller && canRestart) iceRestartInFlight_ = false;
  // The last fact says whether user, device and own address are all known. The request branch
  // below dereferences all three without checking, so askCallerToRestart may be chosen only when
  // it is true.
  IceFailureAction action =
      decideIceFailure(IceFailureFacts{caller, canRestart, midCall, iceRestartCount_, iceRestartRequestsSent_,
                                       call.remoteUserNumber && call.remoteDeviceUdid && call.fromAddress});
  switch (action) {
    case IceFailureAction::askCallerToRestart: {
      // Counted before the timer is armed, so silence from the caller leads back here with the
      // higher number: the first failure turns 0 into 1, and when that wait expires the next
      // decision sees 1 request spent.
      const int n = ++iceRestartRequestsSent_;
      c_.log("[ICERestart] callee → asking caller to restart ICE (request " + std::to_string(n) + "/2)");
      timelineStep("🔁 asked the caller to restart ICE (" + std::to_string(n) + "/2)");
      c_.signals.sendIceRestartRequest(*call.remoteUserNumber, *call.remoteDeviceUdid, *call.fromAddress);
      armAttemptTimer("restart request " + std::to_string(n) + " sent");
      return;
    }
    case IceFailureAction::restartAsCaller:
      // On true the restart has armed its own timer and will report back. On false nothing was
      // started, so the action is replaced and the check after the switch acts on the new one.
      if (restartIceAsCaller(reason)) return;
      action = whenNoRestartStarted(midCall);
      break;
    case IceFailureAction::leaveToReconnectWindow:
    case IceFailureAction::giveUp: break;
  }
  if (action == IceFailureAction::leaveToReconnectWindow) {
    c_.log("[ICERestart] no restart left — the reconnect window decides");
    return;
  }
  giveUp(reason);
}

void IceRecovery::giveUp(const std::string& reason) {
  c_.log("[ICERestart] ❌ giving up — call never connected (" + reason + ")");
  // Noted before the call is ended, so the reason is already on the timeline when the ending runs.
  c_.timeline.noteEndReason("could not connect — " + reason + " (see [ICE] WHY line)");
  endUnrecoverableCall();
}

// ---- The caller's restart ----------------------------------------------------

bool IceRecovery::restartIceAsCaller(const std::string& reason) {
  const auto call = currentCall();
  // Every false return in this method comes before the first change of state, so a refused restart
  // uses up no attempt and leaves the running timer alone. The in-flight flag keeps it to one
  // unanswered offer at a time.
  if (!call.inCall || !call.isCallerRole || !peerCanRestart() || iceRestartInFlight_) return false;
  if (!call.remoteUserNumber || !call.remoteDeviceUdid || !call.fromAddress) {
    c_.log("[ICERestart] cannot restart — missing remoteUserNumber/remoteDeviceUdid/myFromAddress");
    return false;
  }
  // The number doubles as the attempt's identity: it goes out in the offer, is checked when the
  // offer is ready, and is compared with the one in the answer.
  const int n = ++iceRestartCount_;
  iceRestartInFlight_ = true;
  const std::string to = signalingAddress(*call.remoteUserNumber, *call.remoteDeviceUdid);
  c_.log("[ICERestart] caller → restart " + std::to_string(n) + "/2 (" + reason + ")");
  timelineStep("🔁 ICE restart " + std::to_string(n) + "/2 — " + reason);
  if (!call.everConnected) showConnecting();
  // Must come before the offer is created, so that the candidate list is already empty when the
  // new generation's candidates arrive.
  beginIceGeneration();
  // Armed before the offer exists, so a creation that never reports back still ends in
  // attemptTimedOut().
  armAttemptTimer("restart " + std::to_string(n) + " started");
  c_.supersedeVideoUpgradeOffer();
  c_.connection.connection().createIceRestartOffer(c_.life.thisCall().bind(
      lifetime_.weak(this),
      [n, to, from = *call.fromAddress](IceRecovery& self, const std::optional<std::string>& offer) {
        self.restartOfferReady(n, offer, to, from);
      }));
  return true;
}

void IceRecovery::restartOfferReady(int attempt, const std::optional<std::string>& offer, const std::string& to,
                                    const std::string& from) {
  // A reset or a newer restart may have come in between: an offer for attempt 1 is dropped once
  // the count is 2 or back at 0.
  if (!currentCall().inCall || iceRestartCount_ != attempt) return;
  if (!offer) {
    c_.log("[ICERestart] restart " + std::to_string(attempt) + " offer could not be created — keeping the old path");
    // The flag is cleared so another restart may begin, but the count stays: a failed creation
    // still uses up an attempt. The timer from the start of the restart keeps running and brings
    // the next decision.
    iceRestartInFlight_ = false;
    // Closes the renegotiation opened by beginIceGeneration(), since no answer will arrive to do
    // it.
    c_.ice.remoteDescriptionWasSet();
    return;
  }
  OutgoingCallMessage message;
  message.type = "iceRestartOffer";
  message.to = to;
  message.from = from;
  message.sdp = *offer;
  message.advertisesIceRestart = true;
  message.iceRestartAttempt = attempt;
  c_.signals.emitCall(message.dictionary());
  // Armed again so the peer's answer gets the full wait, not what creating the offer left of it.
  armAttemptTimer("restart " + std::to_string(attempt) + " offer sent");
}

// ---- Frames of the peer ------------------------------------------------------

void IceRecovery::peerAdvertisedRestart(const std::optional<std::string>& from) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto call = currentCall();
  // Only the user part is compared, because the device may not be known yet. Each of the user's
  // devices that advertises gets its own entry.
  if (!call.inCall || !from || !call.remoteUserNumber || splitSignalingAddress(*from).user != *call.remoteUserNumber) {
    return;
  }
  if (iceRestartCapablePeers_.insert(*from).second) c_.log("[ICERestart] peer " + *from + " supports ICE restart");
  // The caller stops here; only the callee learns the peer's device from this flag.
  if (call.isCallerRole) return;
  learnRemoteDeviceFromAddress(from, "capability flag");
  const bool timerPending = iceAttemptTimer_ && !iceAttemptTimer_->isCancelled();
  // The running wait may have been chosen while the peer seemed unable to restart, so it is
  // replaced by one that fits. Without a pending timer none is started, and a call that has ever
  // connected is left alone.
  if (peerCanRestart() && timerPending && !call.everConnected && !iceUp()) {
    armAttemptTimer("peer ICE-restart capability learned");
  }
}

void IceRecovery::restartOfferReceived(const SDPPayload& offer, std::optional<std::int64_t> attempt,
                                       const std::optional<std::string>& from) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const bool caller = currentCall().isCallerRole;
  if (!caller) learnRemoteDeviceFromAddress(from, "iceRestartOffer");
  // Read again after learning the device, so that the offer which taught us the address is itself
  // judged with that address known.
  const auto call = currentCall();
  // A restart renews an existing negotiation, so an offer arriving before any remote description
  // is set is ignored.
  const bool answered = call.peerDescriptionSet;
  const bool currentPeer = isFromCurrentPeer(from, call);
  if (!call.inCall || caller || !answered || !currentPeer || !call.remoteUserNumber || !call.remoteDeviceUdid ||
      !call.fromAddress) {
    c_.log("[ICERestart] restart offer from " + from.value_or("-") + " ignored — state=" + call.stateName +
           " outgoing=" + boolText(caller) + " answered=" + boolText(answered) +
           " currentPeer=" + boolText(currentPeer));
    return;
  }
  timelineStep("🔁 caller sent an ICE restart — answering");
  c_.log("[ICERestart] callee ← restart offer attempt=" + attemptText(attempt) + " — answering");
  if (!call.everConnected) showConnecting();
  beginIceGeneration();
  armAttemptTimer("restart offer " + attemptText(attempt) + " received");
  const std::string to = signalingAddress(*call.remoteUserNumber, *call.remoteDeviceUdid);
  const auto attemptOfCall = c_.life.thisCall();
  c_.supersedeVideoUpgradeOffer();
  // Two callbacks: the first ends the renegotiation once the caller's description is in place, the
  // second sends our answer. Both are bound to the call that received the offer.
  c_.connection.connection().answerIceRestartOffer(
      offer, attemptOfCall.bind(lifetime_.weak(this), [](IceRecovery& self) { self.c_.ice.remoteDescriptionWasSet(); }),
      attemptOfCall.bind(lifetime_.weak(this), [attempt, to, from = *call.fromAddress](
                                                   IceRecovery& self, const std::optional<std::string>& answer) {
        self.restartAnswerReady(attempt, answer, to, from);
      }));
}

void IceRecovery::restartAnswerReady(std::optional<std::int64_t> attempt, const std::optional<std::string>& answer,
                                     const std::string& to, const std::string& from) {
  if (!currentCall().inCall) return;
  // Without an answer the caller hears nothing from us and its own attempt timer has to notice.
  // Our renegotiation is closed here all the same.
  if (!answer) {
    c_.log("[ICERestart] restart answer could not be created — keeping the old path");
    c_.ice.remoteDescriptionWasSet();
    return;
  }
  OutgoingCallMessage message;
  message.type = "iceRestartAnswer";
  message.to = to;
  message.from = from;
  message.sdp = *answer;
  message.advertisesIceRestart = true;
  // Echoed only if the offer carried a number, so that the caller can match the answer to its
  // attempt.
  if (attempt) message.iceRestartAttempt = static_cast<int>(*attempt);
  c_.signals.emitCall(message.dictionary());
}

void IceRecovery::restartAnswerReceived(const SDPPayload& answer, std::optional<std::int64_t> attempt,
                                        const std::optional<std::string>& from) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto call = currentCall();
  // A late answer to restart 1 is refused once restart 2 is under way. An answer without a number
  // is taken as current, which leaves the in-flight flag and the sender check to judge it.
  const bool current = !attempt || *attempt == iceRestartCount_;
  if (!call.inCall || !call.isCallerRole || !iceRestartInFlight_ || !isFromCurrentPeer(from, call) || !current) {
    c_.log("[ICERestart] restart answer from " + from.value_or("-") + " attempt=" + attemptText(attempt) +
           " ignored — inFlight=" + boolText(iceRestartInFlight_) + " current=" + std::to_string(iceRestartCount_));
    return;
  }
  c_.connection.connection().applyIceRestartAnswer(
      answer, c_.life.thisCall().bind(lifetime_.weak(this), [](IceRecovery& self, bool applied) {
        if (!self.currentCall().inCall) return;
        // Cleared whether or not the answer applied, otherwise a failed one would block the next
        // restart. The attempt timer is left running, so a path that still does not come up
        // reaches handleIceFailure().
        self.iceRestartInFlight_ = false;
        self.c_.ice.remoteDescriptionWasSet();
        self.c_.log("[ICERestart] caller ← restart answer " + std::to_string(self.iceRestartCount_) +
                    (applied ? " applied — ICE re-checking" : " could NOT be applied"));
      }));
}

void IceRecovery::restartRequestReceived(const std::optional<std::string>& from) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto call = currentCall();
  if (!call.inCall || !call.isCallerRole || !isFromCurrentPeer(from, call)) {
    c_.log("[ICERestart] restart request from " + from.value_or("-") + " ignored — state=" + call.stateName +
           " outgoing=" + boolText(call.isCallerRole));
    return;
  }
  // The running restart already serves this request, so no second attempt is counted.
  if (iceRestartInFlight_) {
    c_.log("[ICERestart] restart request — a restart is already in progress");
    return;
  }
  if (iceUp()) {
    c_.log("[ICERestart] restart request — caller side is connected, ignoring");
    return;
  }
  // The limit holds only until the first connection; a call that was connected once may be
  // restarted on request beyond it.
  if (iceRestartCount_ >= kMaxIceRecoveriesBeforeConnect && !call.everConnected) {
    c_.log("[ICERestart] restart request — no restarts left (" + std::to_string(iceRestartCount_) + ")");
    return;
  }
  restartIceAsCaller("callee requested");
}

// ---- The call socket came back -------------------------------------------------

void IceRecovery::recoverAfterSocketReconnect() {
  const auto call = currentCall();
  const bool caller = call.isCallerRole;
  const bool answered = call.answered;
  const bool iceIsUp = iceUp();
  if (!call.inCall || !answered || iceIsUp) {
    c_.log(std::string("[NativeCallMgr] call socket reconnected — nothing to recover (answered=") + boolText(answered) +
           " iceConnected=" + boolText(iceIsUp) + ")");
    return;
  }
  timelineStep("🔌 call socket reconnected while not connected — refreshing ICE");
  const bool midCall = call.everConnected;
  const bool canRestart = peerCanRestart();
  if (canRestart) {
    if (!caller) {
      // The request limit applies only before the first connection. After sending, control falls
      // through to the candidate broadcast below, so the caller gets both.
      if ((iceRestartRequestsSent_ < kMaxIceRecoveriesBeforeConnect || midCall) && call.fromAddress) {
        const int n = ++iceRestartRequestsSent_;
        c_.log("[ICERestart] callee → asking caller to restart ICE after socket reconnect (request " +
               std::to_string(n) + "/2)");
        c_.signals.sendIceRestartRequest(*call.remoteUserNumber, *call.remoteDeviceUdid, *call.fromAddress);
      } else if (!midCall && iceRestartRequestsSent_ >= kMaxIceRecoveriesBeforeConnect) {
        c_.resendCandidatesByBroadcast("call socket reconnected");
        return;
      }
    } else {
      if (midCall) {
        // Mid-call, a restart still waiting for its answer is given up here, since its frames may
        // have been lost with the socket. Before the first connection the flag stands and only the
        // candidates are sent again.
        iceRestartInFlight_ = false;
      } else if (iceRestartCount_ >= kMaxIceRecoveriesBeforeConnect) {
        c_.resendCandidatesByBroadcast("call socket reconnected");
        return;
      }
      // A started restart returns without the broadcast, because it has just emptied the candidate
      // list and new ones belong to its own generation.
      if (!iceRestartInFlight_ && restartIceAsCaller("call socket reconnected")) return;
    }
  }
  c_.resendCandidatesByBroadcast("call socket reconnected");
  // The plain re-offer is for a connected call whose peer neither advertised restarts nor named
  // its device source.
  if (midCall && !canRestart && !call.peerDeviceSourceKnown) schedulePlainRestartCheck("our call socket reconnected");
}

// ---- The plain re-offer to a mobile peer -----------------------------------------

void IceRecovery::schedulePlainRestartCheck(const std::string& reason) {
  // Kept to tell a fresh peer offer from an old one: with a check requested at second 100, a peer
  // offer at 102 cancels ours, while one from 95 does not.
  const auto requestedAt = c_.clock.now();
  postForThisCall(kPlainRestartCheckSeconds, [requestedAt, reason](IceRecovery& self) {
    const auto call = self.currentCall();
    if (!call.inCall || !call.everConnected || self.iceUp()) return;
    if (self.lastPeerMidCallOfferAt_ && *self.lastPeerMidCallOfferAt_ > requestedAt) {
      self.c_.log("[ICERestart] mobile peer already re-offered — not sending ours");
      return;
    }
    self.sendPlainRestartOffer(reason);
  });
}

void IceRecovery::sendPlainRestartOffer(const std::string& reason) {
  const auto call = currentCall();
  // Two offers must not be open at once, so ours waits for neither an earlier plain restart nor
  // another mid-call offer but is simply not sent.
  if (plainRestartInFlight_ || midCallOfferInProgress_ || !call.remoteUserNumber || !call.fromAddress) return;
  plainRestartInFlight_ = true;
  c_.log("[ICERestart] → plain restart offer to mobile peer (" + reason + ")");
  timelineStep("🔁 offered the mobile peer an ICE restart (" + reason + ")");
  beginIceGeneration();
  c_.supersedeVideoUpgradeOffer();
  c_.connection.connection().createIceRestartOffer(c_.life.thisCall().bind(
      lifetime_.weak(this),
      [](IceRecovery& self, const std::optional<std::string>& offer) { self.plainRestartOfferReady(offer); }));
}

void IceRecovery::plainRestartOfferReady(const std::optional<std::string>& offer) {
  const auto call = currentCall();
  if (!call.inCall) return;
  if (!offer || !call.remoteUserNumber || !call.fromAddress) {
    plainRestartInFlight_ = false;
    c_.ice.remoteDescriptionWasSet();
    return;
  }
  std::string text = *offer;
  // Parsing with exceptions off yields a discarded value for bad input, which is not an object, so
  // such text is sent unchanged.
  if (auto description = nlohmann::json::parse(text, nullptr, false); description.is_object()) {
    description["deviceUdids"] = call.myDeviceUdid;
    text = description.dump();
  }
  OutgoingCallMessage message;
  message.type = "offer";
  message.to = signalingAddress(*call.remoteUserNumber, call.remoteDeviceUdid.value_or(""));
  message.from = *call.fromAddress;
  message.sdp = text;
  message.isAudio = call.audio;
  message.deviceSource = "desktop";
  c_.signals.emitCall(message.dictionary());
  // Gives up on a silent peer. If the answer came first the flag is already false and this step
  // does nothing; otherwise it frees the flag for a later offer and closes the renegotiation.
  postForThisCall(kPlainRestartAnswerSeconds, [](IceRecovery& self) {
    if (!self.plainRestartInFlight_) return;
    self.c_.log("[ICERestart] mobile peer didn't answer the restart offer in 10s");
    self.plainRestartInFlight_ = false;
    self.c_.ice.remoteDescriptionWasSet();
  });
}

void IceRecovery::plainRestartAnswerReceived(const SDPPayload& answer) {
  // Cleared before the answer is applied, so the pending no-answer step cannot report a timeout
  // while that is still going on.
  plainRestartInFlight_ = false;
  c_.connection.connection().applyIceRestartAnswer(
      answer, c_.life.thisCall().bind(lifetime_.weak(this), [](IceRecovery& self, bool applied) {
        self.c_.ice.remoteDescriptionWasSet();
        self.c_.log(std::string("[ICERestart] mobile peer's restart answer ") +
                    (applied ? "applied — ICE re-checking" : "could NOT be applied"));
      }));
}

// ---- What the part reads of the call, and its steps on the ports -----------

IceRecovery::Call IceRecovery::currentCall() const {
  // Builds a copy: changes to the record after this point do not show in it, which is why methods
  // call again after a step that may alter the call.
  const auto& record = c_.life.record();
  const auto& call = record.call;
  const auto& session = call.currentSession;
  Call current;
  current.inCall = call.callState.isInCall();
  current.stateName = callStateName(call.callState);
  // Without a session this is false, the same as for a callee, so inCall has to be checked before
  // the role is relied on.
  current.isCallerRole = session && session->direction == CallDirection::outgoing;
  current.everConnected = session && session->connectedAt.has_value();
  current.remoteUserNumber = call.remoteUserNumber;
  current.remoteDeviceUdid = call.remoteDeviceUdid;
  current.fromAddress = record.kept.fromAddress();
  current.myDeviceUdid = record.kept.myDeviceUdid.value_or("");
  // Who answered depends on the side: the caller waits for the peer's answer, the callee for its
  // own to be sent.
  current.answered = current.isCallerRole ? call.remoteAnswerReceived : call.localAnswerSent;
  current.peerDescriptionSet = c_.life.hasRemoteDescription();
  current.audio = session && session->type == CallType::audio;
  current.peerDeviceSourceKnown = call.remoteDeviceSource && !call.remoteDeviceSource->empty();
  return current;
}

bool IceRecovery::iceUp() const {
  auto* peer = c_.connection.existing();
  if (!peer) return false;
  // Both states mean a working path; completed only adds that ICE has finished its checks.
  const auto state = peer->lastIceState();
  return state == IceConnectionState::connected || state == IceConnectionState::completed;
}

void IceRecovery::timelineStep(const std::string& text) {
  if (c_.timeline.isRunning()) c_.timeline.step(text);
}

void IceRecovery::showConnecting() {
  // A running call's text: retired when the call is cleaned up first.
  c_.life.thisCall().post(
      0, [&windows = c_.windows, text = c_.strings.string(CallStrings::kConnecting, CallStrings::kConnectingDefault)] {
        windows.publishTimerText(text);
      });
}

void IceRecovery::beginIceGeneration() {
  c_.life.record().call.localCandidatesThisGeneration.clear();
  c_.ice.beginRenegotiation();
}

void IceRecovery::diagnoseStalledConnection() {
  auto* peer = c_.connection.existing();
  if (!peer) return;
  peer->logDiagnostics();
  peer->checkStillConnecting();
}

void IceRecovery::endUnrecoverableCall() {
  // A reference into the record, so the reset clears the stored timer itself. It is cancelled
  // before endCall(), so that it cannot fire for a call already being ended.
  auto& timer = c_.life.record().call.iceDisconnectTimer;
  if (timer) timer->cancel();
  timer.reset();
  c_.life.endCall();
}

}  // namespace orvik
