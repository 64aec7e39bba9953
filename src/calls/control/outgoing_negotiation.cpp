// Outgoing call negotiation: from the call socket's connect to the callee's
// answer. The socket's connect and its ICE servers build the peer connection
// of every call; for an outgoing call capture starts, then the callee's
// device list and the offer are fetched side by side and whichever finishes
// last sends the offer, exactly once. Ringing devices restart the ring timer;
// the first answer from the callee wins.
#include <nlohmann/json.hpp>

#include "calls/control/in_call/in_call_controls.h"
#include "calls/control/in_call/media_switching.h"
#include "calls/control/incoming/incoming_call.h"
#include "calls/control/native_call_manager.h"
#include "calls/control/recovery/ice_recovery.h"
#include "calls/control/shared/call_frame_routing.h"
#include "calls/signaling/socketio/socket_io_client.h"
#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"

namespace orvik {

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

// Counts the connects of this call to tell a first one from a return. At count 1 it only reports
// progress, and the call goes on when the ICE servers arrive; from count 2 on, ICE recovery takes
// over.
void NativeCallManager::signalingDidConnect() {
  auto& call = state_.call;
  ++call.callSocketConnects;
  if (call.callSocketConnects < 2) {
    log("[NativeCallMgr] Signaling connected");
    if (timeline_.isRunning()) timeline_.step("call socket connected — waiting for ICE servers (getToken)");
  } else {
    log("[NativeCallMgr] Signaling RE-connected (#" + std::to_string(call.callSocketConnects) +
        ") state=" + callStateName(call.callState));
    iceRecovery_->recoverAfterSocketReconnect();
  }
  // Candidates held while the socket waited for fresh credentials go out now
  // (the caller's own wait for the answer keeps its hold).
  const auto& session = call.currentSession;
  // An outgoing call with candidates queued and no answer yet keeps them here, and
  // remoteAnswerDidApply sends them later. An incoming call, or no session at all, gives false.
  const bool callerAwaitingAnswer =
      session && session->direction == CallDirection::outgoing && !call.remoteAnswerReceived;
  if (!call.pendingLocalCandidates.empty() && !callerAwaitingAnswer && !call.awaitingReauth &&
      call.callState.isInCall()) {
    flushPendingLocalCandidates();
  }
}

// Only reports the loss. Call state, timers and held candidates stay as they are, so that
// signalingDidConnect can pick the call up again.
void NativeCallManager::signalingDidDisconnect() {
  log("[NativeCallMgr] Signaling disconnected");
  if (timeline_.isRunning()) {
    timeline_.step("⚠️ call socket disconnected (state=" + callStateName(state_.call.callState) + ")");
  }
}

// Starts building the peer connection with the servers just received. The build answers later
// through a callback bound to this call, and peerConnectionSetupDidComplete carries on from there.
void NativeCallManager::signalingDidReceiveIceServers(const std::vector<ICEServer>& servers, const std::string& policy) {
  log("[NativeCallMgr] ICE config: " + std::to_string(servers.size()) + " servers");
  // The socket of a call that already ended (the caller cancelled, or the
  // pushed call was found gone) may still hand its servers over: a
  // connection built now would belong to no call.
  if (!isInCall()) {
    log("[NativeCallMgr] ICE config ignored — no call in progress (state=" + callStateName(state_.call.callState) +
        ")");
    return;
  }
  if (timeline_.isRunning()) {
    timeline_.step("ICE servers received — " + std::to_string(servers.size()) + " entries, TURN=" +
                   (hasTurnServer(servers) ? "yes" : "NO (cross-network calls will likely fail)") +
                   " → building peer connection");
  }
  const auto& session = state_.call.currentSession;
  // Without a session both flags are false, so the connection is built as an audio one for a
  // callee.
  const bool isCaller = session && session->direction == CallDirection::outgoing;
  const bool isVideo = session && session->type == CallType::video;
  peerConnection().build(PeerConnectionSetup{servers, policy, isVideo, isCaller},
                         thisCall().bind([this, isVideo](BuildResult result) {
                           // Only a connection that was really built goes on to capture and the
                           // offer. Running the set-up again for a refused build would start a
                           // second round of both in a live call.
                           if (result == BuildResult::built) {
                             peerConnectionSetupDidComplete(isVideo);
                           } else if (result == BuildResult::refusedOpenConnection) {
                             // Fresh credentials re-arm the ICE servers mid-call: the running
                             // connection and its media stay; no capture restart, no offer.
                             log("[NativeCallMgr] ICE config refreshed — the call's peer connection stays, "
                                 "set-up skipped");
                           }
                         }));
}

// Marks the connection ready and then splits by direction: an incoming call is handed to
// incoming_, an outgoing one starts capture and leads to outgoingCaptureDidStart.
void NativeCallManager::peerConnectionSetupDidComplete(bool isVideo) {
  auto& call = state_.call;
  call.peerConnIsReady = true;
  // A copy, not a reference as in the other methods: if the steps below change currentSession, the
  // direction is still judged on the session found here.
  const auto session = call.currentSession;
  log(std::string("[NativeCallMgr] PeerConn setup complete — direction=") +
      (!session ? "nil" : session->direction == CallDirection::outgoing ? "outgoing" : "incoming") +
      " videoSource=" + (isVideo ? "set" : "nil"));
  // Runs before the session and direction tests, so both kinds of call get their track flags.
  controls_->applyLocalTrackFlags();
  if (!session) return;
  if (session->direction == CallDirection::incoming) {
    incoming_->connectionBuilt();
    return;
  }
  // A video call with the camera switched off starts capture without video: isVideo true and
  // localCameraOff true give startVideo false. The connection itself was still built for video.
  const bool startVideo = isVideo && !call.localCameraOff;
  log(std::string("[NativeCallMgr] Starting capture isVideo=") + boolText(isVideo) + " startVideo=" +
      boolText(startVideo) + " cameraOff=" + boolText(call.localCameraOff));
  handCameraTrackToCapture(startVideo, [](NativeCallManager& self, bool startVideo) {
    // The capture answers on a thread of its own.
    self.c_.capture.startCapture(
        startVideo, [manager = &self, attempt = self.thisCall(), startVideo](const std::optional<std::string>& error) {
          // Brings the result back from the capture thread under this call's attempt before any
          // manager state is touched. The error is captured by value because the reference ends
          // with the callback.
          attempt.post(0, [manager, startVideo, error] { manager->outgoingCaptureDidStart(error, startVideo); });
        });
  });
}

// Runs the next step with the flag that tells it whether video is on. For audio it runs at once,
// inside this call; for video it waits until the connection has delivered its track and source.
void NativeCallManager::handCameraTrackToCapture(bool video, std::function<void(NativeCallManager&, bool)> then) {
  if (!video) return then(*this, false);
  // The connection made the camera's track and source when it was built
  // for video; the camera's frames go into that source.
  peerConnection().addLocalVideoTrack(
      thisCall().bind([this, then = std::move(then)](VideoTrackHandle track, VideoSourceHandle source) {
        // Attached before the next step starts capture, so the source is in place when capture is
        // asked for video.
        c_.capture.attachVideo(std::move(track), std::move(source));
        then(*this, true);
      }));
}

// A capture error ends the call, since no offer has gone out yet. On success the two halves of the
// offer start here, and they meet again in userDevicesDidArrive and peerConnectionDidCreateOffer.
void NativeCallManager::outgoingCaptureDidStart(const std::optional<std::string>& error, bool startVideo) {
  auto& call = state_.call;
  if (error) {
    log("[NativeCallMgr] Capture failed: " + *error);
    endCall();
    return;
  }
  if (startVideo) {
    // The windows are updated on the main queue. The weak pointer lets the manager go away before
    // the task runs; the task then does nothing.
    platform::mainQueue().post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->publishLocalCameraSession();
    });
  }
  log("[NativeCallMgr] Capture OK — starting getUserDevices + createOffer in parallel");
  auto* socket = signaling().socket();
  if (!socket) {
    log("[Signaling] fetchUserDevice — socket nil");
    // Reporting "no record" at once sets deviceFetchDone. Without that, the finished offer would
    // be stored and wait for a device list nobody asked for.
    userDevicesDidArrive(std::nullopt);
  } else {
    // The acknowledgement belongs to this call: one that comes back after a
    // redial must not put the earlier callee's push record into the new offer.
    socket->emitWithAck("getUserDevices", nlohmann::json::array({{{"userNumber", call.remoteUserNumber.value_or("")}}}),
                        CallSignalingService::kUserDevicesAckTimeout,
                        thisCall().bind([this](const nlohmann::json& ack) {
                          // No answer (a time-out, or the socket was replaced for fresh
                          // credentials): the offer goes without the callee's device record
                          // rather than wait for a list that cannot come.
                          if (ack == nlohmann::json::array({socketio::kNoAck})) {
                            log("[NativeCallMgr] getUserDevices got no answer — sending the offer without "
                                "the callee's device record");
                          }
                          // The branch above only logs. The acknowledgement is passed on in both
                          // cases, because userDevicesDidArrive is what lets the offer go.
                          signaling().getUserDevices(
                              ack, [this](std::optional<nlohmann::json> record) { userDevicesDidArrive(record); });
                        }));
  }
  // Not held back for the device list, so the time spent on the two overlaps instead of adding up.
  peerConnection().createOffer();
}

// Reads the camera session when the main queue gets to it, not when capture reported success.
void NativeCallManager::publishLocalCameraSession() { c_.windows.setVideoCameraSession(c_.capture.cameraSession()); }

// The device half of the meeting point. If the offer came first, its text waits in pendingOfferSDP
// and is sent here. If not, the field is empty, and the flag set here makes
// peerConnectionDidCreateOffer send it.
void NativeCallManager::userDevicesDidArrive(const std::optional<nlohmann::json>& deviceRecord) {
  auto& call = state_.call;
  // Must come before the send below, which reads outgoingAddRecord from the call state.
  buildAddRecord(deviceRecord);
  call.deviceFetchDone = true;
  log(std::string("[NativeCallMgr] getUserDevices done — addRecord=") + boolText(call.outgoingAddRecord.has_value()));
  if (call.pendingOfferSDP) {
    // The exchange empties the field before sending, so a second arrival finds nothing to send
    // again.
    const std::string sdp = *std::exchange(call.pendingOfferSDP, std::nullopt);
    log("[NativeCallMgr] Sending deferred offer (device fetch completed last)");
    sendPreparedOffer(sdp);
  }
}

// The offer half of the meeting point: it sends when the device fetch is done and otherwise leaves
// the text for userDevicesDidArrive. An offer claimed by the video upgrade goes no further here.
void NativeCallManager::peerConnectionDidCreateOffer(const std::optional<std::string>& description) {
  // Every offer is checked for the video upgrade's first (video_upgrade.cpp).
  if (media_->takeVideoUpgradeOffer(description)) return;
  auto& call = state_.call;
  if (!description) {
    log("[NativeCallMgr] Offer creation gave no description — nothing to send");
    return;
  }
  if (call.deviceFetchDone) {
    log("[NativeCallMgr] Offer ready & device fetch done — sending immediately");
    sendPreparedOffer(*description);
  } else {
    log("[NativeCallMgr] Offer ready but device fetch pending — storing SDP");
    call.pendingOfferSDP = *description;
  }
}

// Adds this device's fields to the description, puts a copy into the add record and emits both as
// one message. Each check that fails returns without sending and leaves the call state alone.
void NativeCallManager::sendPreparedOffer(const std::string& sdp) {
  auto& call = state_.call;
  // The offer may have waited for the device list, and the call may have moved on meanwhile.
  // Sending it then would ring the callee for a call that is no longer being placed.
  if (call.callState.kind() != CallState::Kind::calling) {
    log("[NativeCallMgr] sendPreparedOffer — aborted, call no longer calling (state=" + callStateName(call.callState) +
        ") — cancelled before offer finished building");
    return;
  }
  const auto from = myFromAddress();
  if (!call.remoteUserNumber || !from) {
    log("[NativeCallMgr] sendPreparedOffer — missing remoteUserNumber or myFromAddress");
    return;
  }
  std::string offerText = sdp;
  // With exceptions switched off, text that is not JSON gives a discarded value. That is not an
  // object, so the text goes out unchanged and the add record gets no "callerOffer".
  auto description = nlohmann::json::parse(sdp, nullptr, false);
  if (description.is_object()) {
    description["deviceUdids"] = *state_.kept.myDeviceUdid;
    description["deviceSource"] = "desktop";
    description["iceRestartV1"] = true;
    // Copied after the three fields above were set, so the pushed description equals the one in
    // the message. Here it is a JSON object, while the message carries it as text.
    if (call.outgoingAddRecord) (*call.outgoingAddRecord)["callerOffer"] = description;
    offerText = description.dump();
  }
  const bool isAudio = call.currentSession && call.currentSession->type == CallType::audio;
  log("[NativeCallMgr] Sending offer from=" + *from + " to=" + *call.remoteUserNumber + " isAudio=" +
      boolText(isAudio) + " sdp_len=" + std::to_string(offerText.size()) +
      " addRecord=" + boolText(call.outgoingAddRecord.has_value()));
  OutgoingCallMessage message;
  message.type = "offer";
  message.to = *call.remoteUserNumber;
  message.from = *from;
  message.sdp = offerText;
  message.isAudio = isAudio;
  message.isFreeUser = "false";
  // The callback is optional; when none is set, the id is empty text.
  message.pushId = c_.pushToken ? c_.pushToken() : std::string();
  message.addRecord = call.outgoingAddRecord;
  message.advertisesIceRestart = true;
  signaling().emitCall(message.dictionary(), "offer");
}

// Shows the callee as ringing and notes which devices ring. For an address like "4712_deskB" the
// device is "deskB"; one without an underscore adds no device but still updates the text, timer
// and tone.
void NativeCallManager::signalingDidReceiveOfferReceived(const std::optional<std::string>& from) {
  auto& call = state_.call;
  if (!call.callState.isInCall()) {
    log("[NativeCallMgr] offerReceived ignored — terminal state " + callStateName(call.callState));
    return;
  }
  const std::string fromText = from.value_or("-");
  log("[NativeCallMgr] Callee is ringing — offerReceived from=" + fromText);
  if (timeline_.isRunning()) timeline_.step("callee device is RINGING (offerReceived from " + fromText + ")");
  if (from && from->find('_') != std::string::npos) {
    const auto device = splitSignalingAddress(*from).device;
    if (!device.empty()) {
      call.ringingDeviceUdids.insert(device);
      // The first device to ring fills this in provisionally. If deskB rings, then phoneC, and
      // phoneC answers, the answer replaces deskB with phoneC.
      if (!call.remoteDeviceUdid) {
        call.remoteDeviceUdid = device;
        log("[NativeCallMgr] remoteDeviceUdid learned from offerReceived: " + device);
      }
    }
  }
  publishCallDuration(strings().string(CallStrings::kRinging, CallStrings::kRingingDefault));
  // A report that arrives after the answer must not restart the timer and tone of a call that is
  // already connecting.
  if (call.callState.kind() == CallState::Kind::calling && !call.remoteAnswerReceived) {
    // Every ringing device gives the callee a fresh 35 s.
    timers_.startRingTimer();
    c_.tones.startTone(CallTones::Tone::ringback);
  }
}

// Lets routeAnswer classify the answer and acts on the result. Every route but firstAnswer returns
// inside the switch, so the code below it runs for the answer that takes the call.
void NativeCallManager::signalingDidReceiveAnswer(const SDPPayload& answer,
                                                  const std::optional<std::string>& deviceUdid,
                                                  const std::optional<std::string>& from) {
  auto& call = state_.call;
  const auto route = routeAnswer(AnswerFacts{call.callState.kind(), from, call.remoteUserNumber,
                                             iceRecovery_->plainRestartInFlight(), call.remoteAnswerReceived});
  switch (route) {
    case AnswerRoute::ignoredNotInCall:
      log("[NativeCallMgr] answer ignored — terminal state " + callStateName(call.callState));
      return;
    case AnswerRoute::ignoredNotFromCallee:
      log("[NativeCallMgr] answer from " + from.value_or("nil") + " ignored — not the callee (" +
          call.remoteUserNumber.value_or("nil") + ")");
      return;
    case AnswerRoute::plainRestartAnswer:
      iceRecovery_->plainRestartAnswerReceived(answer);
      return;
    case AnswerRoute::laterAnswer:
      log("[NativeCallMgr] second answer from " + deviceUdid.value_or("nil") + " ignored — already answered by " +
          call.remoteDeviceUdid.value_or("nil"));
      // Remembers only other devices. With deskB connected, a late answer from phoneC is recorded,
      // while a repeated one from deskB or one with an empty id is not.
      if (deviceUdid && !deviceUdid->empty() && deviceUdid != call.remoteDeviceUdid) {
        call.ignoredAnswerUdids.insert(*deviceUdid);
      }
      return;
    case AnswerRoute::firstAnswer:
      break;
  }
  // Set before the remaining steps because routeAnswer reads it: a further answer is then judged
  // against a call already taken. It also lifts the caller's hold in signalingDidConnect.
  call.remoteAnswerReceived = true;
  noteRemoteDeviceSource(answer.deviceSource, "answer");
  log("[NativeCallMgr] Answer received fromDeviceUdid=" + deviceUdid.value_or("nil") +
      " — buffered local candidates=" + std::to_string(call.pendingLocalCandidates.size()));
  if (timeline_.isRunning()) {
    timeline_.step("callee ANSWERED from device " + (deviceUdid ? firstCharacters(*deviceUdid, 8) : "unknown") +
                   "… — now ICE connects the two devices");
  }
  call.remoteDeviceUdid = deviceUdid;
  // Stopped before the state changes, so the ring timeout no longer runs while ICE connects.
  timers_.stopRingTimer();
  updateState(CallState::Kind::connecting);
  armIceAttemptTimer("answer received");
  // Applying the answer finishes later. The held candidates wait for remoteAnswerDidApply, so they
  // are not sent from here.
  peerConnection().setRemoteDescription(answer, thisCall().bind([this] { remoteAnswerDidApply(); }));
}

// Tells the ICE manager that the remote description is in place, then releases the local
// candidates held during ringing.
void NativeCallManager::remoteAnswerDidApply() {
  iceManager_.remoteDescriptionWasSet();
  // While the socket waits for fresh credentials the held candidates stay
  // held; the reconnect sends them (signalingDidConnect).
  if (!state_.call.awaitingReauth) flushPendingLocalCandidates();
  // Queued as a separate step for this call. The timer armed when the answer arrived is armed
  // again, so the attempt is now timed from the moment the answer was applied.
  postForThisCall(0, [](NativeCallManager& self) {
    self.armIceAttemptTimer("answer applied");
    self.scheduleCandidateResend();
  });
}

// Works out from the remote device's source whether a video upgrade can be offered and tells the
// windows. The source is stored only for "offer" and "answer"; with another via value the stored
// one stays, though the windows are still updated.
void NativeCallManager::noteRemoteDeviceSource(const std::optional<std::string>& source, const std::string& via) {
  if (via == "offer" || via == "answer") state_.call.remoteDeviceSource = source;
  const bool supported = offersVideoUpgrade(source);
  log("[NativeCallMgr] Video upgrade capability (" + via + "): source=" + source.value_or("unknown") +
      " supported=" + boolText(supported));
  // The result is captured by value, so the task does not read call state from the main queue.
  platform::mainQueue().post([weak = weak_from_this(), supported] {
    if (auto self = weak.lock()) self->c_.windows.setCanRequestVideoUpgrade(supported);
  });
}

}  // namespace orvik
