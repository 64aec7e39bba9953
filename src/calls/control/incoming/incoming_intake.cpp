// Taking an incoming call in: the page's panel message, a push or the page's
// request for the call window announce the call before its offer comes. The
// announcement may ring (decoy and wipe-out modes, a call that ended here
// moments ago and a call in progress say no), sets the ringing session up and
// connects the call socket early so the offer can arrive while it rings.
// Without credentials the call is parked in one slot and replayed when the
// page hands them over. Rings whose offer never comes ("ghost" rings: the
// caller hung up before this device fetched the call) are dismissed, and what
// my other devices did with the ringing call ends it here.
#include <cstdio>

#include "calls/control/incoming/incoming_call.h"
#include "core/call_timeline.h"
#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"

namespace orvik {

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

const char* mediaWord(bool isAudio) { return isAudio ? "audio" : "video"; }

// The name shown for a caller whose identity the page only guessed.
std::string guessedCallerName(const std::optional<std::string>& fromName) {
  if (fromName && !fromName->empty() && *fromName != "Unknown" && *fromName != "Unknown Caller") return *fromName;
  return "Unknown Caller";
}

}  // namespace

bool IncomingCall::isRingingCallAnnouncement(const std::string& from, const std::string& pushId) const {
  if (!callRecord().callState.isInCall()) return false;
  const auto session = callRecord().currentSession;
  // The call this device is in, announced again (a late push, the page's
  // panel message after the push): answering it "busy" would end it.
  if (session && !pushId.empty() && session->sessionId == pushId) return true;
  return state() == CallState::Kind::ringing && !from.empty() && callRecord().remoteUserNumber == from;
}

bool IncomingCall::mayRing(const std::string& context, const std::string& pushId) {
  if (isMaskedOrWiped()) {
    log("[IncomingFlow] " + context + " ignored — decoy/wipeout active");
    return false;
  }
  if (wasRecentlyEnded(pushId)) {
    ignoreEndedIncoming(context, pushId);
    return false;
  }
  return true;
}

void IncomingCall::sendUserBusy(const std::string& to) {
  if (const auto sender = kept().fromAddress()) {
    c_.signals.emitCall(nlohmann::json{{"type", "userBusy"}, {"to", to}, {"from", *sender}});
  }
}

void IncomingCall::prepareSignalingForIncoming(const std::string& from, const std::optional<std::string>& fromName,
                                               bool isAudio, const std::string& pushId, const std::string& imageUrl,
                                               bool fromPush, bool remoteIsSubscribed, bool isDarkMode,
                                               bool identityGuessed) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (!mayRing("prepareSignalingForIncoming", pushId)) return;
  if (isRingingCallAnnouncement(from, pushId)) {
    log("[IncomingFlow] prepareSignalingForIncoming — the ringing call announced again (from=" + from +
                "), nothing sent");
    return;
  }
  if (callRecord().callState.isInCall()) {
    log("[IncomingFlow] prepareSignalingForIncoming — busy (" + callStateName(callRecord().callState) +
                "), userBusy to " + from);
    sendUserBusy(from);
    return;
  }

  c_.life.beginAttempt();
  c_.timeline.beginIfIdle("INCOMING", from,
                          std::string("via ") + (fromPush ? "push (APNs)" : "incoming panel / web") + " · " +
                              mediaWord(isAudio) +
                              (identityGuessed ? " · caller identity GUESSED (fixed when the offer arrives)" : ""));
  callRecord().incomingFromPush = fromPush;

  if (!kept().hasCredentials()) {
    parkAnnounced(DeferredIncoming{from, fromName.value_or(""), isAudio, pushId, imageUrl, fromPush,
                                   remoteIsSubscribed, isDarkMode, identityGuessed, false, {}});
    log("[IncomingFlow] no credentials yet — call parked (pushId=" + pushId + "), asking the page");
    fetchCredentials("incoming-call");
    return;
  }

  CallUser remote;
  remote.OrvikID = from;
  if (identityGuessed) {
    remote.name = guessedCallerName(fromName);
  } else {
    remote.name = fromName && !fromName->empty() ? *fromName : from;
    if (!imageUrl.empty()) remote.avatarURL = imageUrl;
    remote.userNumber = from;
    remote.isSubscribed = remoteIsSubscribed;
  }
  startRinging(from, pushId, isAudio, remote, isDarkMode);
  post([name = remote.name, picture = identityGuessed ? std::string() : imageUrl, isAudio](IncomingCall& self) {
    self.c_.windows.floatingPanelCallDidStart(name, picture, isAudio, true);
  });

  c_.life.attachDelegates();
  c_.tones.startTone(CallTones::Tone::incomingRingtone);
  c_.ringTimer.start();
  if (!isAudio) c_.capture.prewarmCamera();
  connectCallSocket(pushId);
}

void IncomingCall::handleIncomingCall(const std::string& from, const std::optional<std::string>& fromName,
                                      bool isAudio, const std::string& pushId, bool isDarkMode) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (!mayRing("handleIncomingCall", pushId)) return;
  const std::string name = fromName && !fromName->empty() ? *fromName : from;
  if (isRingingCallAnnouncement(from, pushId)) {
    // The page asks again for the window of the call that rings: show it,
    // answer nobody.
    log("[IncomingFlow] handleIncomingCall — the ringing call announced again (from=" + from +
                "), showing its window, nothing sent");
    if (state() == CallState::Kind::ringing) {
      post([isAudio, name, from, isDarkMode](IncomingCall& self) {
        self.openIncomingCallWindow(isAudio, name, from, isDarkMode);
      });
    }
    return;
  }
  if (callRecord().callState.isInCall()) {
    log("[IncomingFlow] handleIncomingCall — busy (" + callStateName(callRecord().callState) +
                "), userBusy to " + from);
    if (kept().fromAddress()) {
      sendUserBusy(from);
      c_.signals.sendToMyDevices("rejectCall");
    }
    return;
  }

  c_.life.beginAttempt();
  c_.timeline.beginIfIdle("INCOMING", from,
                          std::string("via web bridge · ") + mediaWord(isAudio) + " · pushId=" +
                              (pushId.empty() ? "none" : "set"));

  if (!kept().hasCredentials()) {
    parkAnnounced(DeferredIncoming{from, fromName.value_or(""), isAudio, pushId, "", true, false, isDarkMode, false,
                                   false, {}, true});
    log("[IncomingFlow] no credentials yet — call parked (pushId=" + pushId + "), asking the page");
    fetchCredentials("incoming-call-push");
    return;
  }

  startRinging(from, pushId, isAudio, CallUser{from, name, std::nullopt, from, false}, isDarkMode);
  post([name, isAudio](IncomingCall& self) { self.c_.windows.floatingPanelCallDidStart(name, "", isAudio, true); });
  c_.life.attachDelegates();
  c_.tones.startTone(CallTones::Tone::incomingRingtone);
  if (!isAudio) c_.capture.prewarmCamera();
  connectCallSocket(pushId);
  post([isAudio, name, from, isDarkMode](IncomingCall& self) {
    self.openIncomingCallWindow(isAudio, name, from, isDarkMode);
  });
  c_.ringTimer.start();
}

void IncomingCall::startRinging(const std::string& from, const std::string& pushId, bool isAudio,
                                const CallUser& remote, bool isDarkMode) {
  c_.life.startSession(from, CallSession{pushId, CallDirection::incoming, isAudio ? CallType::audio : CallType::video,
                                         remote, CallState::Kind::ringing, std::nullopt});
  pendingIsDarkMode_ = isDarkMode;
  c_.life.announceCallActive();
}

void IncomingCall::openIncomingCallWindow(bool isAudio, const std::string& name, const std::string& userNumber,
                                          bool isDarkMode) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (isAudio) {
    c_.windows.openAudioCallWindow(name, userNumber, "", false, isDarkMode, false, false);
  } else {
    c_.windows.openVideoCallWindow(name, userNumber, "", false, isDarkMode, false);
  }
}

void IncomingCall::sendBusyToNewCaller(const std::string& from) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (!kept().fromAddress() || from.empty()) return;
  if (isRingingCallAnnouncement(from, "")) {
    log("[IncomingFlow] sendBusyToNewCaller — " + from + " is the caller ringing here, nothing sent");
    return;
  }
  log("[IncomingFlow] sendBusyToNewCaller — userBusy to " + from);
  sendUserBusy(from);
  c_.signals.sendToMyDevices("rejectCall");
}

void IncomingCall::handleMissedCallMessage(const std::string& from, const std::string& pushId) {
  log("[IncomingFlow] reliable missed-call cancel from=" + from + " pushId=" + pushId + " — nothing to do");
}

void IncomingCall::ignoreEndedIncoming(const std::string& context, const std::string& pushId) {
  log("[IncomingFlow] " + context + " — pushId=" + pushId + " ended here moments ago, ignoring it");
  c_.life.dismissCallUIIfIdleSoon();
}

// ---- Rings whose offer never comes -------------------------------------------

bool IncomingCall::ringsWithoutOffer() const {
  return state() == CallState::Kind::ringing && !call_.pendingRemoteOffer && !c_.life.hasRemoteDescription();
}

void IncomingCall::noPendingCall() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (c_.timeline.isRunning()) c_.timeline.step("server has NO pending call — the caller already hung up (stale ring)");
  if (!ringsWithoutOffer()) return;
  if (callRecord().incomingFromPush) {
    log("[NativeCallMgr] No pending call (stale push) — dismissing ghost incoming");
    dismissGhostRing();
    return;
  }
  const double grace = ghostRingGraceSeconds(false, kept().lastCredentialsSetAt, c_.clock.now());
  char graceText[16];
  std::snprintf(graceText, sizeof graceText, "%.1f", grace);
  log(std::string("[NativeCallMgr] No pending call (foreground/socket) — grace window ") + graceText +
              "s before treating as stale (recentlyReauthed=" + boolText(grace > 5.0) + ")");
  c_.life.thisCall().post(grace, lifetime_.weak(this), [](IncomingCall& self) { self.ghostRingGraceExpired(); });
}

void IncomingCall::ghostRingGraceExpired() {
  if (!ringsWithoutOffer()) {
    log("[NativeCallMgr] Ghost-ring dismiss skipped — offer arrived or state changed during grace window");
    return;
  }
  log("[NativeCallMgr] Still no offer after grace window — dismissing ghost incoming");
  dismissGhostRing();
}

void IncomingCall::dismissGhostRing() {
  const auto session = callRecord().currentSession;
  log("[NativeCallMgr] dismissGhostIncomingCall — no offer arrived in time, dismissing session=" +
              (session ? firstCharacters(session->sessionId, 8) : std::string("nil")));
  stopRinging();
  post([](IncomingCall& self) { self.c_.life.closeCallWindows(); });
  c_.life.cleanup();
}

// ---- My other devices -------------------------------------------------------

void IncomingCall::otherDeviceActed(const std::optional<std::string>& type, const std::optional<std::string>& pushId) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (!type) {
    log("[MultiDeviceCall] sendToMyDevices without an action — ignored");
    return;
  }
  // One user has one call at a time: an end from another of my devices is
  // the end of the call this device places or takes part in (a busy device
  // answers "rejectCall", never "endCall").
  const auto session = callRecord().currentSession;
  if (pushId && !pushId->empty() && session && !session->sessionId.empty() && *pushId != session->sessionId) {
    log("[MultiDeviceCall] " + *type + " from my other device ignored — it names another call");
    return;
  }
  const char* reason = *type == "acceptCall"   ? "answered on another of my devices"
                       : *type == "rejectCall" ? "declined on another of my devices"
                       : *type == "endCall"    ? "ended on another of my devices"
                                               : nullptr;
  c_.timeline.step("my OTHER device says: " + *type);
  if (!reason) return;
  const auto kind = state();
  if (*type == "endCall" &&
      (kind == CallState::Kind::calling || kind == CallState::Kind::connecting || kind == CallState::Kind::connected)) {
    c_.timeline.noteEndReason(reason);
    c_.life.endCall();
    return;
  }
  // Otherwise only a ring can have been handled over there. A call this
  // device answered or places is its own: an accept or decline of some
  // other call over there must not close its windows.
  if (kind != CallState::Kind::ringing || !session || session->direction != CallDirection::incoming) {
    log("[MultiDeviceCall] " + *type + " from my other device ignored — nothing rings here (state=" +
                callStateName(callRecord().callState) + ")");
    return;
  }
  c_.timeline.noteEndReason(reason);
  dismissRingHandledElsewhere();
}

}  // namespace orvik
