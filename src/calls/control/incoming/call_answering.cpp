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
#include "calls/control/incoming/incoming_call.h"
#include "calls/control/incoming/incoming_call_rules.h"
#include "calls/media/call_ice_manager.h"
#include "core/call_timeline.h"
#include "core/native_logger.h"
#include "platform/capture/capture_authorization.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/page/page_call.h"

namespace orvik {

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

void IncomingCall::acceptFromPanel(const std::string& from, const std::string& fromName, bool isAudio,
                                   const std::string& pushId, bool isDarkMode) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto kind = state();
  if (isMaskedOrWiped() && kind == CallState::Kind::idle) {
    // Decoy and wipe-out modes let no call ring, so none may be answered:
    // an Accept parked before the mode came on would open a call socket and
    // a "Connecting..." window.
    log("[IncomingFlow] Accept ignored — decoy/wipeout active");
    return;
  }
  const auto current = callRecord().currentSession;
  const bool thisCallRings = kind == CallState::Kind::ringing && current && current->sessionId == pushId;
  if (!thisCallRings && wasRecentlyEnded(pushId)) {
    ignoreEndedIncoming("Accept", pushId);
    return;
  }
  c_.timeline.beginIfIdle("INCOMING", from, "ACCEPT tapped on the incoming panel");
  c_.timeline.step(std::string("ACCEPT tapped (incoming panel) — call socket ") +
                   (current ? "already set up" : "not set up yet"));
  post([](IncomingCall& self) { self.showMainWindow(); });

  if (kind == CallState::Kind::idle && kept().hasCredentials()) {
    // Accepted before any ringing session existed: this is a call attempt of
    // its own, so earlier calls' delayed steps and timers must not reach it.
    c_.life.beginAttempt();
    c_.life.startSession(from, CallSession{pushId, CallDirection::incoming, isAudio ? CallType::audio : CallType::video,
                                           CallUser{from, fromName, std::nullopt, from, false},
                                           CallState::Kind::ringing, std::nullopt});
    acceptWhenConnectionReady();
    armAcceptWatchdog("accepted on panel before the call socket existed");
    c_.tones.startTone(CallTones::Tone::connecting);
    post([fromName, isAudio](IncomingCall& self) {
      self.c_.windows.floatingPanelCallDidStart(fromName, "", isAudio, false);
    });
    c_.life.attachDelegates();
    connectCallSocket(pushId);
    post([isAudio, fromName, from](IncomingCall& self) { self.openEarlyAcceptedCallWindow(isAudio, fromName, from); });
    return;
  }

  if (kind == CallState::Kind::idle) {
    parkAccepted(DeferredIncoming{from, fromName, isAudio, pushId, "", false, false, isDarkMode, false, true, {}});
    log("[IncomingFlow] Accept before credentials — call parked to be accepted (pushId=" + pushId + ")");
    fetchCredentials("accept-incoming");
    return;
  }

  if (kind != CallState::Kind::ringing || !current) {
    log("[IncomingFlow] Accept ignored — state=" + callStateName(callRecord().callState));
    return;
  }
  if (!pushId.empty() && !current->sessionId.empty() && current->sessionId != pushId) {
    // A panel left over from another call must not answer the one ringing now.
    log("[IncomingFlow] Accept for pushId=" + pushId + " ignored — the ringing call is " +
                firstCharacters(current->sessionId, 8));
    return;
  }
  stopRinging();
  broadcastAcceptToMyDevices();
  post([isAudio = current->type == CallType::audio, remote = current->remoteUser](IncomingCall& self) {
    self.showAcceptedCallWindow(isAudio, remote.name, remote.userNumber, remote.avatarURL.value_or(""),
                                remote.isSubscribed);
  });
  if (!callRecord().peerConnIsReady) {
    acceptWhenConnectionReady();
    armAcceptWatchdog("accepted on panel, peer connection still setting up");
    c_.tones.startTone(CallTones::Tone::connecting);
    return;
  }
  accept();
}

void IncomingCall::accept() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  post([](IncomingCall& self) { self.showMainWindow(); });
  const auto session = callRecord().currentSession;
  if (state() != CallState::Kind::ringing || !session) return;
  c_.timeline.step(std::string("ACCEPT tapped (call window) — offer already here: ") +
                   (pendingRemoteOffer() ? "yes" : "no, waiting for it"));

  if (!c_.capture.hasMicrophone()) {
    c_.alerts.showCallAlert("No Microphone Found",
                      "No microphone is connected. Please attach a microphone to answer calls.");
    c_.life.endCall();
    return;
  }

  stopRinging();
  post([](IncomingCall& self) {
    self.c_.windows.clearIncomingFlag();
    self.c_.windows.setFloatingAwaitingAccept(false);
  });
  c_.life.updateState(CallState::Kind::connecting);
  cancelAcceptWatchdog();
  broadcastAcceptToMyDevices();
  c_.history.accepted();

  const auto remote = callRecord().remoteUserNumber;
  const auto sender = kept().fromAddress();
  if (remote && sender) {
    // The caller restarts its ring timer on it: the answer gets a fresh ring
    // period to arrive in.
    const std::string device = callRecord().remoteDeviceUdid.value_or("");
    OutgoingCallMessage again;
    again.type = "offerReceived";
    again.to = device.empty() ? *remote : *remote + "_" + device;
    again.from = *sender;
    again.isAudio = session->type == CallType::audio;
    c_.signals.emitCall(again.dictionary());
  }

  const bool isVideo = session->type == CallType::video;
  if (isVideo && !c_.capture.hasCamera()) {
    c_.alerts.showCallAlert("No Camera Found", "No camera is connected. The call will continue with audio only.");
    startWithCameraOff();
  }

  auto answer = [weak = lifetime_.weak(this), attempt = c_.life.thisCall(), isVideo](bool granted) {
    // The system answers on a thread of its own.
    attempt.post(0, weak,
                 [isVideo, granted](IncomingCall& self) { self.handleMicrophonePermission(granted, isVideo); });
  };
  if (c_.microphone) {
    c_.microphone->request(platform::CaptureDevice::microphone, std::move(answer));
  } else {
    answer(true);
  }
}

void IncomingCall::handleMicrophonePermission(bool granted, bool isVideo) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  // The user may have hung up while the prompt was open.
  if (state() != CallState::Kind::connecting) return;
  if (!granted) {
    c_.timeline.step("microphone permission DENIED — ending the call");
    c_.timeline.noteEndReason("microphone permission denied");
    c_.life.endCall();
    return;
  }
  c_.timeline.step("microphone permission granted");
  armAcceptWatchdog("accepted, mic permission granted");
  startCaptureAndAnswer(isVideo);
}

void IncomingCall::startCaptureAndAnswer(bool isVideo) {
  const bool captureVideo = isVideo && !callRecord().localCameraOff;
  if (captureVideo && !callRecord().peerConnIsReady) {
    // The camera's frames go into the connection's video source, which the
    // connection makes when it is built: the capture starts then.
    captureWaitsForConnection();
    c_.timeline.step("camera capture waits for the peer connection");
    return;
  }
  handCameraTrackToCapture(captureVideo, [](IncomingCall& self, bool captureVideo) {
    // The capture answers on a thread of its own.
    self.c_.capture.startCapture(captureVideo, [weak = self.lifetime_.weak(&self), attempt = self.c_.life.thisCall(),
                                                captureVideo](const std::optional<std::string>& error) {
      attempt.post(0, weak,
                   [captureVideo, error](IncomingCall& self) { self.handleCaptureResult(error, captureVideo); });
    });
  });
}

void IncomingCall::handleCaptureResult(const std::optional<std::string>& error, bool captureVideo) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (state() != CallState::Kind::connecting) return;
  if (error) {
    c_.timeline.noteEndReason("camera/microphone capture failed: " + *error);
    c_.life.endCall();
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
  const auto offer = takeOfferToApply(callRecord().peerConnIsReady, c_.life.hasRemoteDescription());
  if (!offer) return;
  c_.timeline.step("applying the caller's offer and creating our answer");
  c_.connection.connection().setRemoteDescription(
      offer->sdp, c_.life.thisCall().bind(lifetime_.weak(this), [](IncomingCall& self) { self.remoteOfferDidApply(); }));
}

void IncomingCall::remoteOfferDidApply() {
  markOfferApplied();
  log("[NativeCallMgr] setRemoteDescription OK — creating answer");
  // Candidates that came before the offer was applied go in now; our answer
  // comes back as answerCreated.
  c_.ice.remoteDescriptionWasSet();
  c_.connection.connection().createAnswer();
}

void IncomingCall::connectionBuilt() {
  if (takeCaptureWaitingForConnection()) startCaptureAndAnswer(true);
  if (takeAutoAccept()) {
    log("[NativeCallMgr] pendingAutoAccept — running acceptCall() after peerConn setup");
    accept();
  }
  tryApplyOfferAndAnswer();
}

void IncomingCall::acceptWatchdogExpired(const std::string& phase) {
  const auto session = callRecord().currentSession;
  if (callRecord().localAnswerSent || (session && session->connectedAt)) return;
  log("[NativeCallMgr] ❌ ACCEPT WATCHDOG: answer still not sent 20s after accept (" + phase +
              ") — offerStored=" + boolText(pendingRemoteOffer().has_value()) +
              " peerConnIsReady=" + boolText(callRecord().peerConnIsReady) + " captureReadyForAnswer=" +
              boolText(captureReadyForAnswer()) + " — ending");
  c_.timeline.noteEndReason("accepted, but the caller's offer / call setup never completed in 20s");
  c_.life.endCall();
}

void IncomingCall::broadcastAcceptToMyDevices() {
  if (!claimAcceptBroadcast()) return;
  if (!c_.signals.sendToMyDevices("acceptCall")) {
    post([](IncomingCall& self) { self.broadcastAcceptThroughWeb(); });
  }
}

void IncomingCall::broadcastAcceptThroughWeb() {
  const auto script = platform::pageFunctionCallReportingPresence(
      "__orvikBroadcastAccept", {platform::jsObjectLiteral({{"nativeUnavailable", true}})});
  const bool sent = c_.page.callPage(script, [weak = lifetime_.weak(this)](const platform::PageScriptResult& result) {
    auto* self = weak.get();
    if (!self) return;
    if (result.error) {
      self->log("[MultiDeviceCall] accept broadcast through the page failed: " + *result.error);
    } else if (result.value == true) {
      self->log("[MultiDeviceCall] accept broadcast through the page — invoked");
    } else {
      self->log("[MultiDeviceCall] accept broadcast through the page — page function missing");
    }
  });
  if (!sent) log("[MultiDeviceCall] accept broadcast — no call socket and no web view, other devices not told");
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
