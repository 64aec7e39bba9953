// Taking an incoming call in: the page's panel message, a push or the page's
// request for the call window announce the call before its offer comes. The
// announcement may ring (decoy and wipe-out modes, a call that ended here
// moments ago and a call in progress say no), sets the ringing session up and
// connects the call socket early so the offer can arrive while it rings.
// Without credentials the call is parked in one slot and replayed when the
// page hands them over.
#include "calls/control/incoming_call_rules.h"
#include "calls/control/native_call_manager.h"
#include "core/native_logger.h"
#include "platform/queue_checker.h"

namespace orvik {

// Both ways in, prepareSignalingForIncoming and handleIncomingCall, put an announcement through
// the same guards in the same order: masked or wiped, ended here moments ago, the ringing call
// announced again, busy. What passes them raises callGeneration, stops the timers, clears a
// leftover call, and is then either parked or made the current ringing session in state_.call. The
// socket is opened last of the signaling steps, because it needs the session's push id and the
// complete credentials. A parked call comes back through handleCredentialsStored, which calls one
// of the two ways in again, so the guards also judge the replay. Panels and windows are reached
// through posts to the main queue.
std::string callStateName(const CallState& state);

namespace {

// Asks whether the three values are set, not what they hold. startIncomingSocket dereferences all
// three unchecked, so this has to be true before a call gets that far.
bool credentialsComplete(const NativeCallState::Kept& kept) {
  return kept.myUserNumber && kept.myDeviceUdid && kept.myAuthToken;
}

const char* mediaWord(bool isAudio) { return isAudio ? "audio" : "video"; }

// The name shown for a caller whose identity the page only guessed.
std::string guessedCallerName(const std::optional<std::string>& fromName) {
  // Empty, "Unknown" and "Unknown Caller" all end as "Unknown Caller". The comparison is exact, so
  // a name such as "unknown" in lower case is shown as it came.
  if (fromName && !fromName->empty() && *fromName != "Unknown" && *fromName != "Unknown Caller") return *fromName;
  return "Unknown Caller";
}

}  // namespace

// Matches by push id in whatever state the call is, or by the caller's number while it still
// rings. In a connected call with session id p1, another announcement of p1 gives true; one with
// p2 from the same caller gives false and is treated as a new call.
bool NativeCallManager::isRingingCallAnnouncement(const std::string& from, const std::string& pushId) const {
  const auto& call = state_.call;
  if (!isInCall()) return false;
  // The call this device is in, announced again (a late push, the page's
  // panel message after the push): answering it "busy" would end it.
  if (call.currentSession && !pushId.empty() && call.currentSession->sessionId == pushId) return true;
  // Once the call is past ringing, the number alone proves nothing, since the same person may be
  // placing a second call. An empty number is refused so that it cannot match by accident.
  return call.callState.kind() == CallState::Kind::ringing && !from.empty() && call.remoteUserNumber == from;
}

// Sets up a ringing call without opening a call window. Unlike handleIncomingCall it accepts a
// guessed caller and a picture, and when busy it answers the caller alone, not the user's own
// devices as well.
void NativeCallManager::prepareSignalingForIncoming(const std::string& from, const std::optional<std::string>& fromName,
                                                    bool isAudio, const std::string& pushId,
                                                    const std::string& imageUrl, bool fromPush,
                                                    bool remoteIsSubscribed, bool isDarkMode, bool identityGuessed) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto& call = state_.call;
  auto& kept = state_.kept;
  // Stands before the busy branch, so in these modes nothing is sent, not even userBusy.
  if (isMaskedOrWiped()) {
    log("[IncomingFlow] prepareSignalingForIncoming ignored — decoy/wipeout active");
    return;
  }
  if (wasRecentlyEndedIncoming(pushId)) {
    ignoreEndedIncoming("prepareSignalingForIncoming", pushId);
    return;
  }
  // Has to come before the isInCall() test: a repeated announcement also finds the device in a
  // call, and the busy branch would then send userBusy to the very caller who is ringing here.
  if (isRingingCallAnnouncement(from, pushId)) {
    log("[IncomingFlow] prepareSignalingForIncoming — the ringing call announced again (from=" + from +
        "), nothing sent");
    return;
  }
  if (isInCall()) {
    log("[IncomingFlow] prepareSignalingForIncoming — busy (" + callStateName(call.callState) + "), userBusy to " + from);
    // Without an own address the frame would have no sender, so the new caller gets no busy
    // answer; the announcement is dropped either way.
    if (const auto sender = myFromAddress()) {
      signaling().emitCall(nlohmann::json{{"type", "userBusy"}, {"to", from}, {"from", *sender}});
    }
    return;
  }

  // Raised ahead of the credentials check, so a call that ends up parked has moved the generation
  // on too. Its replay raises it once more.
  ++kept.callGeneration;
  timers_.stopAll();
  // isInCall() was false above, yet the state can still be something other than idle. That
  // leftover has to go before the new call's fields are written below.
  if (call.callState.kind() != CallState::Kind::idle) cleanup();

  timeline_.beginIfIdle("INCOMING", from,
                        std::string("via ") + (fromPush ? "push (APNs)" : "incoming panel / web") + " · " +
                            mediaWord(isAudio) +
                            (identityGuessed ? " · caller identity GUESSED (fixed when the offer arrives)" : ""));
  call.incomingFromPush = fromPush;

  // Returns before a session, a tone or the ringing state exists, so a parked call is silent and
  // the state stays idle, which the replay asks for.
  if (!credentialsComplete(kept)) {
    // Keeps the arguments so the replay can pass them in again. A missing name is stored as an
    // empty string and turned back into no name by replayDeferredIncoming.
    incoming_.parkAnnounced(DeferredIncoming{from, fromName.value_or(""), isAudio, pushId, imageUrl, fromPush,
                                             remoteIsSubscribed, isDarkMode, identityGuessed, false, {}});
    log("[IncomingFlow] no credentials yet — call parked (pushId=" + pushId + "), asking the page");
    if (c_.fetchCredentials) c_.fetchCredentials("incoming-call");
    return;
  }

  call.remoteUserNumber = from;
  // The announcement names a user, not a device. storeRemoteOffer fills the device in when the
  // offer brings one; until then answers would go to the user's number alone.
  call.remoteDeviceUdid.reset();
  resetPerCallSignalingState();
  incoming_.setDarkMode(isDarkMode);

  CallUser remote;
  remote.OrvikID = from;
  // A guessed caller leaves remote.userNumber empty. offerReceived reads that emptiness as the
  // sign that the identity is a guess which the offer may correct, so filling the number here
  // would hide it.
  if (identityGuessed) {
    remote.name = guessedCallerName(fromName);
  } else {
    remote.name = fromName && !fromName->empty() ? *fromName : from;
    if (!imageUrl.empty()) remote.avatarURL = imageUrl;
    remote.userNumber = from;
    remote.isSubscribed = remoteIsSubscribed;
  }
  // The push id becomes the session's id. isRingingCallAnnouncement compares later announcements
  // with it, and reconnectAfterReauth opens the new socket with it.
  call.currentSession = std::make_shared<CallSession>(
      CallSession{pushId, CallDirection::incoming, isAudio ? CallType::audio : CallType::video, remote,
                  CallState::Kind::ringing, std::nullopt});
  call.callState = CallState::Kind::ringing;

  notifyWebNativeCallActive(true);
  preventDisplaySleep();
  // Runs later on the queue, so it holds the manager weakly and copies what it shows. For a
  // guessed caller the picture is left empty, as it may belong to someone else.
  platform::mainQueue().post([weak = weak_from_this(), name = remote.name,
                              picture = identityGuessed ? std::string() : imageUrl, isAudio] {
    if (auto self = weak.lock()) self->c_.windows.floatingPanelCallDidStart(name, picture, isAudio, true);
  });

  // Delegates go on before the socket is started further down, the same order as in
  // handleIncomingCall and reconnectAfterReauth.
  attachDelegates();
  c_.tones.startTone(CallTones::Tone::incomingRingtone);
  timers_.startRingTimer();
  if (!isAudio) c_.capture.prewarmCamera();
  startIncomingSocket(pushId);
}

// The page wants the call's own window, so this path opens one besides the panel. It takes the
// caller's number as known and writes it into the session, and a busy answer here also sends
// rejectCall to the user's own devices.
void NativeCallManager::handleIncomingCall(const std::string& from, const std::optional<std::string>& fromName,
                                           bool isAudio, const std::string& pushId, bool isDarkMode) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto& call = state_.call;
  auto& kept = state_.kept;
  if (isMaskedOrWiped()) {
    log("[IncomingFlow] handleIncomingCall ignored — decoy/wipeout active");
    return;
  }
  if (wasRecentlyEndedIncoming(pushId)) {
    ignoreEndedIncoming("handleIncomingCall", pushId);
    return;
  }
  const std::string name = fromName && !fromName->empty() ? *fromName : from;
  if (isRingingCallAnnouncement(from, pushId)) {
    // The page asks again for the window of the call that rings: show it,
    // answer nobody.
    log("[IncomingFlow] handleIncomingCall — the ringing call announced again (from=" + from +
        "), showing its window, nothing sent");
    // A match by push id can also come when the call is already connecting or connected. Then the
    // incoming window must not open again, so the announcement is just logged.
    if (call.callState.kind() == CallState::Kind::ringing) {
      platform::mainQueue().post([weak = weak_from_this(), isAudio, name, from, isDarkMode] {
        if (auto self = weak.lock()) self->openIncomingCallWindow(isAudio, name, from, isDarkMode);
      });
    }
    return;
  }
  if (isInCall()) {
    log("[IncomingFlow] handleIncomingCall — busy (" + callStateName(call.callState) + "), userBusy to " + from);
    if (const auto sender = myFromAddress()) {
      signaling().emitCall(nlohmann::json{{"type", "userBusy"}, {"to", from}, {"from", *sender}});
      signaling().sendToMyDevices("rejectCall");
    }
    return;
  }

  ++kept.callGeneration;
  timers_.stopAll();
  if (call.callState.kind() != CallState::Kind::idle) cleanup();

  timeline_.beginIfIdle("INCOMING", from,
                        std::string("via web bridge · ") + mediaWord(isAudio) + " · pushId=" +
                            (pushId.empty() ? "none" : "set"));

  if (!credentialsComplete(kept)) {
    // The last true marks a call that needs its window. With it, replayDeferredIncoming comes back
    // to this method instead of prepareSignalingForIncoming.
    incoming_.parkAnnounced(DeferredIncoming{from, fromName.value_or(""), isAudio, pushId, "", true, false,
                                             isDarkMode, false, false, {}, true});
    log("[IncomingFlow] no credentials yet — call parked (pushId=" + pushId + "), asking the page");
    if (c_.fetchCredentials) c_.fetchCredentials("incoming-call-push");
    return;
  }

  call.remoteUserNumber = from;
  call.remoteDeviceUdid.reset();
  resetPerCallSignalingState();
  incoming_.setDarkMode(isDarkMode);

  const CallUser remote{from, name, std::nullopt, from, false};
  call.currentSession = std::make_shared<CallSession>(
      CallSession{pushId, CallDirection::incoming, isAudio ? CallType::audio : CallType::video, remote,
                  CallState::Kind::ringing, std::nullopt});
  call.callState = CallState::Kind::ringing;

  notifyWebNativeCallActive(true);
  preventDisplaySleep();
  // Queued ahead of the window's post below, so the panel hears of the call first.
  platform::mainQueue().post([weak = weak_from_this(), name, isAudio] {
    if (auto self = weak.lock()) self->c_.windows.floatingPanelCallDidStart(name, "", isAudio, true);
  });
  attachDelegates();
  c_.tones.startTone(CallTones::Tone::incomingRingtone);
  if (!isAudio) c_.capture.prewarmCamera();
  startIncomingSocket(pushId);
  platform::mainQueue().post([weak = weak_from_this(), isAudio, name, from, isDarkMode] {
    if (auto self = weak.lock()) self->openIncomingCallWindow(isAudio, name, from, isDarkMode);
  });
  timers_.startRingTimer();
}

// Call this with complete credentials only: the three values are dereferenced without a test. The
// callers each check credentialsComplete first.
void NativeCallManager::startIncomingSocket(const std::string& pushId) {
  const auto& kept = state_.kept;
  signaling().connect(CallingSocketParams{*kept.myAuthToken, *kept.myUserNumber, *kept.myDeviceUdid, pushId, "false"});
}

void NativeCallManager::openIncomingCallWindow(bool isAudio, const std::string& name, const std::string& userNumber,
                                               bool isDarkMode) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (isAudio) {
    c_.windows.openAudioCallWindow(name, userNumber, "", false, isDarkMode, false, false);
  } else {
    c_.windows.openVideoCallWindow(name, userNumber, "", false, isDarkMode, false);
  }
}

// Passes an empty push id to isRingingCallAnnouncement, which leaves the number rule alone. If
// 4712 is ringing here, a busy for 4712 is held back; for 4713 it is sent, along with rejectCall
// to the own devices.
void NativeCallManager::sendBusyToNewCaller(const std::string& from) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto sender = myFromAddress();
  if (!sender || from.empty()) return;
  if (isRingingCallAnnouncement(from, "")) {
    log("[IncomingFlow] sendBusyToNewCaller — " + from + " is the caller ringing here, nothing sent");
    return;
  }
  log("[IncomingFlow] sendBusyToNewCaller — userBusy to " + from);
  signaling().emitCall(nlohmann::json{{"type", "userBusy"}, {"to", from}, {"from", *sender}});
  signaling().sendToMyDevices("rejectCall");
}

// Changes no state, so a ringing call goes on ringing after this message until something else ends
// it.
void NativeCallManager::handleMissedCallMessage(const std::string& from, const std::string& pushId) {
  log("[IncomingFlow] reliable missed-call cancel from=" + from + " pushId=" + pushId + " — nothing to do");
}

// Tells the caller nothing. The manager must be owned by a shared_ptr, or shared_from_this throws.
void NativeCallManager::ignoreEndedIncoming(const std::string& context, const std::string& pushId) {
  log("[IncomingFlow] " + context + " — pushId=" + pushId + " ended here moments ago, ignoring it");
  // Held strongly: the stale panel must go even if nothing else keeps us.
  platform::mainQueue().post([self = shared_from_this()] { self->dismissCallUIIfIdle(); });
}

// The running call is served first. The replay then looks at the call state, so a parked call does
// not start ringing over a call that is still active.
void NativeCallManager::handleCredentialsStored() {
  if (state_.call.awaitingReauth) reconnectAfterReauth();
  replayDeferredIncoming();
}

// Clears the flag before the guards, so a call that ended while waiting for the token does not
// leave it set for the next one.
void NativeCallManager::reconnectAfterReauth() {
  auto& call = state_.call;
  call.awaitingReauth = false;
  if (!isInCall() || !call.currentSession || !credentialsComplete(state_.kept)) return;
  log("[NativeCallMgr] reconnecting the call socket with the fresh token");
  attachDelegates();
  startIncomingSocket(call.currentSession->sessionId);
}

// takeParked decides from the slot and from whether the state is idle. The slot is read in the
// cases other than nothingParked, where there is no call to read.
void NativeCallManager::replayDeferredIncoming() {
  const auto [decision, slot] = incoming_.takeParked(state_.call.callState.kind() == CallState::Kind::idle);
  switch (decision) {
    case DeferredReplay::nothingParked: return;
    case DeferredReplay::dropStale:
      log("[IncomingFlow] parked call " + slot->pushId + " is stale — dropped");
      return;
    case DeferredReplay::dropBusy:
      log("[IncomingFlow] parked call " + slot->pushId + " dropped — another call is active");
      return;
    case DeferredReplay::replay: break;
  }
  const DeferredIncoming& parked = *slot;
  log("[IncomingFlow] replaying parked call " + parked.pushId + (parked.acceptWhenReady ? " (accepted early)" : "") +
      (parked.showsCallWindow ? " (with its call window)" : ""));
  const auto parkedName =
      parked.fromName.empty() ? std::nullopt : std::optional<std::string>(parked.fromName);
  if (parked.showsCallWindow && !parked.acceptWhenReady) {
    // The page asked for the call's window, and a first-time call rings in
    // that window: the replay must too, or it rings with nothing to answer.
    handleIncomingCall(parked.from, parkedName, parked.isAudio, parked.pushId, parked.isDarkMode);
    return;
  }
  prepareSignalingForIncoming(parked.from,
                              parked.fromName.empty() ? std::nullopt : std::optional<std::string>(parked.fromName),
                              parked.isAudio, parked.pushId, parked.imageUrl, parked.fromPush,
                              parked.remoteIsSubscribed, parked.isDarkMode, parked.identityGuessed);
  // Has to follow prepareSignalingForIncoming, which builds the ringing session that the early
  // accept refers to.
  if (parked.acceptWhenReady) {
    acceptIncomingFromPanel(parked.from, parked.fromName.empty() ? parked.from : parked.fromName, parked.isAudio,
                            parked.pushId, parked.isDarkMode);
  }
}

}  // namespace orvik
