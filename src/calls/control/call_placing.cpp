// Placing a call (makeCall), the offer's add-record and the side effects of
// an active call: the page is told, the session is kept awake, and the main
// window comes forward beside an answered call.

#include "calls/control/native_call_manager.h"
#include "calls/control/offer_add_record.h"
#include "calls/control/shared/call_strings.h"
#include "core/native_logger.h"
#include "platform/desktop/display_sleep_inhibitor.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/page/page_call.h"

namespace orvik {

namespace {

// An empty string counts as blank too, since nothing is found in it. Only spaces and tabs are
// skipped, so a lone newline passes as text.
bool isBlankOrTabs(std::string_view text) { return text.find_first_not_of(" \t") == std::string_view::npos; }

const char* typeName(CallType type) { return type == CallType::audio ? "audio" : "video"; }

}  // namespace

// Runs the refusals first, then fills in the call record, starts tone and timer, and ends by
// opening the signalling socket. No offer is made here: it follows from later signalling events,
// once the offer is written and the callee's device list has arrived or been given up. Main queue
// only.
void NativeCallManager::makeCall(const CallUser& callee, CallType type, std::optional<nlohmann::json> addRecord) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto& call = state_.call;
  auto& kept = state_.kept;

  if (isMaskedOrWiped()) {
    log("[NativeCallMgr] makeCall blocked — decoy/wipeout active");
    return;
  }
  // The running call keeps its timeline: a second makeCall is ignored before
  // anything of the call's record is touched.
  if (isInCall()) {
    log("[NativeCallMgr] makeCall ignored — already in a call (" + callStateName(call.callState) + ")");
    return;
  }
  // Begun before the remaining checks, so an attempt they refuse still has its line in the
  // timeline.
  timeline_.begin("OUTGOING", callee.userNumber, std::string(typeName(type)) + " call placed");

  if (isBlankOrTabs(callee.userNumber)) {
    log("[NativeCallMgr] makeCall ABORTED — callee OrvikID is empty (name=" + callee.name +
        "); the caller sent no userNumber");
    showCallAlert("Can't Place Call",
                  "This contact's OrvikID is missing, so the call can't be placed. Please reopen the chat or contact "
                  "and try again.");
    // Posted, so the windows close on a later turn of the main queue, after makeCall has returned
    // to its caller. The weak pointer lets the manager go away before then.
    platform::mainQueue().post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->closeCallWindows();
    });
    return;
  }

  beginCallAttempt("makeCall");

  // The connect call at the end dereferences all three values without another check.
  if (!kept.myUserNumber || !kept.myDeviceUdid || !kept.myAuthToken) {
    log("[NativeCallMgr] makeCall failed — no credentials");
    // The window opened for this call would otherwise stay on "Calling..."
    // with nothing behind it: fetch the credentials for the next attempt and
    // close it with a word to the user.
    if (c_.fetchCredentials) c_.fetchCredentials("outgoing-call");
    timeline_.noteEndReason("no call credentials yet");
    timeline_.end("no call credentials yet");
    showCallAlert("Can't Place Call",
                  "Your account is still connecting to the call service. Please try the call again in a moment.");
    platform::mainQueue().post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->closeCallWindows();
    });
    return;
  }

  // A microphone is required for audio and video calls alike; a missing camera further down does
  // not stop the call.
  if (!c_.capture.hasMicrophone()) {
    log("[NativeCallMgr] makeCall — no microphone attached, aborting");
    showCallAlert("No Microphone Found", "No microphone is connected. Please attach a microphone and try again.");
    platform::mainQueue().post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->closeCallWindows();
    });
    return;
  }

  call.remoteUserNumber = callee.userNumber;
  // Only the callee's number is known yet. The device is learnt later, when one reports that it
  // rings or answers.
  call.remoteDeviceUdid.reset();
  resetPerCallSignalingState();
  // Stored after the reset, so the reset cannot drop it. An absent argument also clears the record
  // of an earlier call.
  call.outgoingAddRecord = std::move(addRecord);

  // The state is held both in the session and in the call record; the two start out equal.
  call.currentSession = std::make_shared<CallSession>(
      CallSession{makeUpperCaseUUID(), CallDirection::outgoing, type, callee, CallState::Kind::calling, std::nullopt});
  call.callState = CallState::Kind::calling;
  kept.outgoingRingStartedAt = clock().now();

  notifyWebNativeCallActive(true);
  preventDisplaySleep();
  // The ringback replaces this tone only when a device of the callee reports that it is ringing.
  c_.tones.startTone(CallTones::Tone::connecting);
  // Started before the socket is even open, so a call that never gets through still ends. Each
  // ringing device restarts the wait with 35 s: if B rings at 0 s and C at 30 s, the call is still
  // calling at 64 s.
  timers_.startRingTimer();

  // Name and avatar are copied because the callee reference may be gone when the task runs.
  platform::mainQueue().post([weak = weak_from_this(), name = callee.name,
                              avatar = callee.avatarURL.value_or(""), isAudio = type == CallType::audio] {
    auto self = weak.lock();
    if (!self) return;
    self->c_.windows.floatingPanelCallDidStart(name, avatar, isAudio, /*startsRinging=*/false);
    self->log("[FloatingPanel] callDidStart — callee='" + name + "' isAudio=" + (isAudio ? "true" : "false") +
              " startsRinging=false");
  });
  publishCallDuration(strings().string(CallStrings::kCalling, CallStrings::kCallingDefault));

  if (type == CallType::video) {
    if (c_.capture.hasCamera()) {
      c_.capture.prewarmCamera();
      platform::mainQueue().post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->c_.windows.setVideoCameraSession(self->c_.capture.cameraSession());
      });
    } else {
      log("[NativeCallMgr] makeCall — no camera attached, continuing audio-only");
      showCallAlert("No Camera Found", "No camera is connected. The call will continue with audio only.");
      // The session stays a video call; once connected, the peer is told that the camera is off.
      startWithCameraOff();
    }
  }

  // Must come before connect, so that the new connection's first events find their receiver.
  attachDelegates();
  const std::string pushToken = c_.pushToken ? c_.pushToken() : std::string();
  signaling().connect(CallingSocketParams{*kept.myAuthToken, *kept.myUserNumber, *kept.myDeviceUdid, pushToken, "false"});
}

// Replaces the record makeCall stored, but only when every input is present. On a skip the stored
// one stays as it was, and with none stored the offer goes out without an add-record.
void NativeCallManager::buildAddRecord(const std::optional<nlohmann::json>& deviceRecord) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto token = deviceTokenOf(deviceRecord);
  const auto& kept = state_.kept;
  const auto& call = state_.call;
  // The same log line covers a missing token, a missing number or device of ours, and a missing
  // callee number.
  if (!token || !kept.myUserNumber || !kept.myDeviceUdid || !call.remoteUserNumber) {
    log("[NativeCallMgr] buildAddRecord — skipped (no device token)");
    return;
  }
  OfferAddRecordInputs inputs;
  inputs.deviceToken = *token;
  inputs.myUserNumber = *kept.myUserNumber;
  inputs.myDeviceUdid = *kept.myDeviceUdid;
  inputs.remoteUserNumber = *call.remoteUserNumber;
  inputs.myDisplayName = kept.myDisplayName;
  inputs.myAvatarURL = kept.myAvatarURL;
  // Without a session this is false, the same value a video call gives.
  inputs.isAudio = call.currentSession && call.currentSession->type == CallType::audio;
  inputs.pushId = makeOfferPushId();
  // Whole milliseconds since the clock's epoch; the cast cuts off the fraction, so 1500.7 ms
  // becomes 1500.
  inputs.nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(clock().now().time_since_epoch()).count();
  state_.call.outgoingAddRecord = buildOfferAddRecord(inputs);
  // The log gets a shortened token: "apns-B-0123456789" appears as "apns-B-01234".
  log("[NativeCallMgr] addRecord built — token=" + firstCharacters(*token, 12) + "… pushId=" + inputs.pushId);
}

void NativeCallManager::notifyWebNativeCallActive(bool active) {
  // Short-circuit form: the page may not define the function.
  const std::string flag = active ? "true" : "false";
  // The flag is inserted without quotes, so the page's function receives a boolean and not a
  // string.
  platform::callPage(page_.webView(), "window.__orvikNativeCallActiveChanged && window.__orvikNativeCallActiveChanged(" +
                                   flag + ");");
}

// Holds at most one inhibition per call record. A second request would overwrite the cookie of the
// first, which is the handle needed to release it.
void NativeCallManager::preventDisplaySleep() {
  auto& call = state_.call;
  if (call.powerAssertionActive) return;
  const unsigned cookie = c_.displaySleep.inhibit(kDisplaySleepReason);
  if (cookie == 0) {
    // Nothing is held: the next call start tries again.
    log("[NativeCallMgr] Failed to create power assertion: 0");
    return;
  }
  call.powerAssertionID = cookie;
  call.powerAssertionActive = true;
  log("[NativeCallMgr] Screen sleep prevented — call active");
}

}  // namespace orvik
