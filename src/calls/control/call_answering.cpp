// Answering the call that rings here.
//
// Accept works in every stage of the incoming set-up: before credentials (the
// parked call is marked and accepted when it is replayed), before the call
// socket exists (the early-accept path), while the peer connection is being
// built (accepted when it is ready) and once all is there. acceptCall moves
// the call to connecting, tells my other devices once, asks for the
// microphone, starts capture, and tryApplyOfferAndAnswer applies the caller's
// offer exactly once, when the peer connection, capture and the offer are all
// there, in whatever order they came. Permission and capture answers may come
// on other threads: they hop to the main queue through the call attempt's
// post before they touch anything.
#include "calls/control/incoming_call_rules.h"
#include "calls/control/incoming_call.h"
#include "core/call_timeline.h"
#include "core/native_logger.h"
#include "platform/page_call.h"
#include "platform/queue_checker.h"

namespace orvik {

std::string callStateName(const CallState& state);

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

void IncomingCall::acceptFromPanel(const std::string& from, const std::string& fromName, bool isAudio,
                                   const std::string& pushId, bool isDarkMode) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto kind = c_.host.callState().kind();
  if (c_.host.isMaskedOrWiped() && kind == CallState::Kind::idle) {
    // Decoy and wipe-out modes let no call ring, so none may be answered:
    // an Accept parked before the mode came on would open a call socket and
    // a "Connecting..." window.
    c_.host.log("[IncomingFlow] Accept ignored — decoy/wipeout active");
    return;
  }
  const auto current = c_.host.session();
  const bool thisCallRings = kind == CallState::Kind::ringing && current && current->sessionId == pushId;
  if (!thisCallRings && wasRecentlyEnded(pushId)) {
    ignoreEndedIncoming("Accept", pushId);
    return;
  }
  c_.timeline.beginIfIdle("INCOMING", from, "ACCEPT tapped on the incoming panel");
  c_.timeline.step(std::string("ACCEPT tapped (incoming panel) — call socket ") +
                   (current ? "already set up" : "not set up yet"));
  post([](IncomingCall& self) { self.c_.host.showMainWindow(); });

  if (kind == CallState::Kind::idle && c_.host.hasCredentials()) {
    // Accepted before any ringing session existed: this is a call attempt of
    // its own, so earlier calls' delayed steps and timers must not reach it.
    c_.host.beginCallAttempt();
    c_.host.startSession(from, CallSession{pushId, CallDirection::incoming, isAudio ? CallType::audio : CallType::video,
                                           CallUser{from, fromName, std::nullopt, from, false},
                                           CallState::Kind::ringing, std::nullopt});
    acceptWhenConnectionReady();
    armAcceptWatchdog("accepted on panel before the call socket existed");
    c_.tones.startTone(CallTones::Tone::connecting);
    post([fromName, isAudio](IncomingCall& self) {
      self.c_.windows.floatingPanelCallDidStart(fromName, "", isAudio, false);
    });
    c_.host.attachDelegates();
    c_.host.connectCallSocket(pushId);
    post([isAudio, fromName, from](IncomingCall& self) { self.openEarlyAcceptedCallWindow(isAudio, fromName, from); });
    return;
  }

  if (kind == CallState::Kind::idle) {
    parkAccepted(DeferredIncoming{from, fromName, isAudio, pushId, "", false, false, isDarkMode, false, true, {}});
    c_.host.log("[IncomingFlow] Accept before credentials — call parked to be accepted (pushId=" + pushId + ")");
    c_.host.fetchCredentials("accept-incoming");
    return;
  }

  if (kind != CallState::Kind::ringing || !current) {
    c_.host.log("[IncomingFlow] Accept ignored — state=" + callStateName(c_.host.callState()));
    return;
  }
  if (!pushId.empty() && !current->sessionId.empty() && current->sessionId != pushId) {
    // A panel left over from another call must not answer the one ringing now.
    c_.host.log("[IncomingFlow] Accept for pushId=" + pushId + " ignored — the ringing call is " +
                firstCharacters(current->sessionId, 8));
    return;
  }
  c_.host.stopRinging();
  broadcastAcceptToMyDevices();
  post([isAudio = current->type == CallType::audio, remote = current->remoteUser](IncomingCall& self) {
    self.showAcceptedCallWindow(isAudio, remote.name, remote.userNumber, remote.avatarURL.value_or(""),
                                remote.isSubscribed);
  });
  if (!c_.host.connectionReady()) {
    acceptWhenConnectionReady();
    armAcceptWatchdog("accepted on panel, peer connection still setting up");
    c_.tones.startTone(CallTones::Tone::connecting);
    return;
  }
  accept();
}

void IncomingCall::accept() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  post([](IncomingCall& self) { self.c_.host.showMainWindow(); });
  const auto session = c_.host.session();
  if (c_.host.callState().kind() != CallState::Kind::ringing || !session) return;
  c_.timeline.step(std::string("ACCEPT tapped (call window) — offer already here: ") +
                   (pendingRemoteOffer() ? "yes" : "no, waiting for it"));

  if (!c_.capture.hasMicrophone()) {
    c_.host.showAlert("No Microphone Found",
                      "No microphone is connected. Please attach a microphone to answer calls.");
    c_.host.endCall();
    return;
  }

  c_.host.stopRinging();
  post([](IncomingCall& self) {
    self.c_.windows.clearIncomingFlag();
    self.c_.windows.setFloatingAwaitingAccept(false);
  });
  c_.host.updateState(CallState::Kind::connecting);
  cancelAcceptWatchdog();
  broadcastAcceptToMyDevices();
  c_.host.recordAccept();

  const auto remote = c_.host.remoteUserNumber();
  const auto sender = c_.host.myFromAddress();
  if (remote && sender) {
    // The caller restarts its ring timer on it: the answer gets a fresh ring
    // period to arrive in.
    const std::string device = c_.host.remoteDeviceUdid().value_or("");
    OutgoingCallMessage again;
    again.type = "offerReceived";
    again.to = device.empty() ? *remote : *remote + "_" + device;
    again.from = *sender;
    again.isAudio = session->type == CallType::audio;
    c_.host.emitCallFrame(again.dictionary());
  }

  const bool isVideo = session->type == CallType::video;
  if (isVideo && !c_.capture.hasCamera()) {
    c_.host.showAlert("No Camera Found", "No camera is connected. The call will continue with audio only.");
    c_.host.startWithCameraOff();
  }

  c_.host.requestMicrophone([weak = lifetime_.weak(this), attempt = c_.host.thisCall(), isVideo](bool granted) {
    // The system answers on a thread of its own.
    attempt.post(0, weak,
                 [isVideo, granted](IncomingCall& self) { self.handleMicrophonePermission(granted, isVideo); });
  });
}

void IncomingCall::handleMicrophonePermission(bool granted, bool isVideo) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  // The user may have hung up while the prompt was open.
  if (c_.host.callState().kind() != CallState::Kind::connecting) return;
  if (!granted) {
    c_.timeline.step("microphone permission DENIED — ending the call");
    c_.timeline.noteEndReason("microphone permission denied");
    c_.host.endCall();
    return;
  }
  c_.timeline.step("microphone permission granted");
  armAcceptWatchdog("accepted, mic permission granted");
  startCaptureAndAnswer(isVideo);
}

void IncomingCall::startCaptureAndAnswer(bool isVideo) {
  const bool captureVideo = isVideo && !c_.host.localCameraOff();
  if (captureVideo && !c_.host.connectionReady()) {
    // The camera's frames go into the connection's video source, which the
    // connection makes when it is built: the capture starts then.
    captureWaitsForConnection();
    c_.timeline.step("camera capture waits for the peer connection");
    return;
  }
  c_.host.handCameraTrackToCapture(captureVideo, [weak = lifetime_.weak(this)](bool captureVideo) {
    auto* self = weak.get();
    if (!self) return;
    // The capture answers on a thread of its own.
    self->c_.capture.startCapture(captureVideo, [weak, attempt = self->c_.host.thisCall(),
                                                 captureVideo](const std::optional<std::string>& error) {
      attempt.post(0, weak,
                   [captureVideo, error](IncomingCall& self) { self.handleCaptureResult(error, captureVideo); });
    });
  });
}

void IncomingCall::handleCaptureResult(const std::optional<std::string>& error, bool captureVideo) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (c_.host.callState().kind() != CallState::Kind::connecting) return;
  if (error) {
    c_.timeline.noteEndReason("camera/microphone capture failed: " + *error);
    c_.host.endCall();
    return;
  }
  c_.timeline.step(std::string("mic") + (captureVideo ? " + camera" : "") + " capture started");
  if (captureVideo) {
    post([](IncomingCall& self) { self.c_.windows.setVideoCameraSession(self.c_.capture.cameraSession()); });
  }
  markCaptureReadyForAnswer();
  tryApplyOfferAndAnswer();
}

void IncomingCall::tryApplyOfferAndAnswer() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto offer = takeOfferToApply(c_.host.connectionReady(), c_.host.remoteDescriptionSet());
  if (!offer) return;
  c_.timeline.step("applying the caller's offer and creating our answer");
  c_.host.setRemoteDescription(offer->sdp, c_.host.thisCall().bind(lifetime_.weak(this), [](IncomingCall& self) {
    self.remoteOfferDidApply();
  }));
}

void IncomingCall::remoteOfferDidApply() {
  markOfferApplied();
  c_.host.log("[NativeCallMgr] setRemoteDescription OK — creating answer");
  c_.host.createAnswer();
}

void IncomingCall::connectionBuilt() {
  if (takeCaptureWaitingForConnection()) startCaptureAndAnswer(true);
  if (takeAutoAccept()) {
    c_.host.log("[NativeCallMgr] pendingAutoAccept — running acceptCall() after peerConn setup");
    accept();
  }
  tryApplyOfferAndAnswer();
}

void IncomingCall::acceptWatchdogExpired(const std::string& phase) {
  const auto session = c_.host.session();
  if (c_.host.answerSent() || (session && session->connectedAt)) return;
  c_.host.log("[NativeCallMgr] ❌ ACCEPT WATCHDOG: answer still not sent 20s after accept (" + phase +
              ") — offerStored=" + boolText(pendingRemoteOffer().has_value()) +
              " peerConnIsReady=" + boolText(c_.host.connectionReady()) + " captureReadyForAnswer=" +
              boolText(captureReadyForAnswer()) + " — ending");
  c_.timeline.noteEndReason("accepted, but the caller's offer / call setup never completed in 20s");
  c_.host.endCall();
}

void IncomingCall::broadcastAcceptToMyDevices() {
  if (!claimAcceptBroadcast()) return;
  if (!c_.host.sendToMyDevices("acceptCall")) {
    post([](IncomingCall& self) { self.broadcastAcceptThroughWeb(); });
  }
}

void IncomingCall::broadcastAcceptThroughWeb() {
  const auto script = platform::pageFunctionCallReportingPresence(
      "__orvikBroadcastAccept", {platform::jsObjectLiteral({{"nativeUnavailable", true}})});
  const bool sent = c_.host.callPage(script, [weak = lifetime_.weak(this)](const platform::PageScriptResult& result) {
    auto* self = weak.get();
    if (!self) return;
    if (result.error) {
      self->c_.host.log("[MultiDeviceCall] accept broadcast through the page failed: " + *result.error);
    } else if (result.value == true) {
      self->c_.host.log("[MultiDeviceCall] accept broadcast through the page — invoked");
    } else {
      self->c_.host.log("[MultiDeviceCall] accept broadcast through the page — page function missing");
    }
  });
  if (!sent) c_.host.log("[MultiDeviceCall] accept broadcast — no call socket and no web view, other devices not told");
}

void IncomingCall::showAcceptedCallWindow(bool isAudio, const std::string& name, const std::string& userNumber,
                                          const std::string& imageUrl, bool isSubscribed) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (isAudio) {
    c_.windows.openAudioCallWindow(name, userNumber, imageUrl, isSubscribed, pendingIsDarkMode_, true, false);
    return;
  }
  c_.windows.openVideoCallWindow(name, userNumber, imageUrl, isSubscribed, pendingIsDarkMode_, true);
  c_.windows.setVideoCameraSession(c_.capture.cameraSession());
}

void IncomingCall::openEarlyAcceptedCallWindow(bool isAudio, const std::string& name, const std::string& userNumber) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (isAudio) {
    c_.windows.openAudioCallWindow(name, userNumber, "", false, true, true, false);
    return;
  }
  c_.windows.openVideoCallWindow(name, userNumber, "", false, true, true);
  c_.windows.setVideoCameraSession(c_.capture.cameraSession());
}

}  // namespace orvik
