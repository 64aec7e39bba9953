// A call's life for the parts' own tests: a record the test sets, an attempt
// the test moves on, and a line in the shared port log for every step the
// part asks of the call's owner (the same lines the other recording ports
// write, so one list shows the order of everything the part did).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "calls/control/shared/call_life.h"
#include "calls/control/shared/test_support/recording_call_ports.h"
#include "calls/signaling/call_signaling_service.h"

namespace orvik::testing {

struct FakeCallLife final : CallLife {
  explicit FakeCallLife(PortLog& lines) : lines(&lines) {}

  PortLog* lines;
  NativeCallState state;
  // Moved on by each call attempt, and by a test for a later one.
  std::shared_ptr<std::int64_t> generation = std::make_shared<std::int64_t>(1);

  CallAttempt thisCall() const override { return CallAttempt(generation, *generation); }
  NativeCallState& record() override { return state; }
  const NativeCallState& record() const override { return state; }
  void beginAttempt() override {
    ++*generation;
    lines->push_back("call attempt");
  }
  void startSession(const std::string& from, CallSession session) override {
    state.call.remoteUserNumber = from;
    state.call.remoteDeviceUdid.reset();
    state.call.callState = session.state;
    lines->push_back("session " + session.sessionId + " " + session.remoteUser.name + " " +
                     session.remoteUser.userNumber + (session.type == CallType::audio ? " audio" : " video"));
    state.call.currentSession = std::make_shared<CallSession>(std::move(session));
  }
  void attachDelegates() override { lines->push_back("delegates"); }
  void announceCallActive() override { lines->push_back("call active"); }
  void updateState(const CallState& newState) override {
    state.call.callState = newState;
    lines->push_back("state " + callStateName(newState));
  }
  bool remoteDescribed = false;
  bool hasRemoteDescription() const override { return remoteDescribed; }
  void answerWentOut() override { lines->push_back("answer went out"); }
  void endCall() override { lines->push_back("end call"); }
  void handleRemoteEnd(bool force) override { lines->push_back(force ? "remote end forced" : "remote end"); }
  void closeCallWindows() override { lines->push_back("close windows"); }
  void dismissCallUIIfIdleSoon() override { lines->push_back("dismiss if idle"); }
  void cleanup() override { lines->push_back("cleanup"); }
  void cleanupAfter(double seconds) override { lines->push_back("cleanup after " + std::to_string(seconds)); }
};

// The signalling and the connection, recorded in the shared port log.
struct RecordingCallSignals final : CallSignals {
  explicit RecordingCallSignals(PortLog& lines) : lines(&lines) {}
  PortLog* lines;
  bool reachesMyDevices = true;
  std::vector<nlohmann::json> frames;
  void emitCall(const nlohmann::json& frame) override {
    frames.push_back(frame);
    lines->push_back("frame " + frame.dump());
  }
  bool sendToMyDevices(const std::string& action) override {
    lines->push_back("my devices " + action);
    return reachesMyDevices;
  }
  void sendAnswer(const std::string& toUser, const std::string& toDevice, const std::string&,
                  const std::string&) override {
    lines->push_back("answer " + toUser + "_" + toDevice);
  }
  void sendIceRestartRequest(const std::string& toUser, const std::string& toDevice, const std::string&) override {
    lines->push_back("restart request " + toUser + "_" + toDevice);
  }
  void connect(const CallingSocketParams& params) override {
    lines->push_back("socket " + params.pushToken);
  }
};

// A connection that records the data channel's texts; `peer`, when a test
// sets one, is the connection itself.
struct RecordingCallConnection final : CallConnection {
  explicit RecordingCallConnection(PortLog& lines) : lines(&lines) {}
  PortLog* lines;
  PeerConnection* peer = nullptr;
  PeerConnection& connection() override { return *peer; }
  PeerConnection* existing() override { return peer; }
  // The data channel's texts, in order.
  std::vector<std::string> sent;
  void sendToPeer(const std::string& message) override {
    sent.push_back(message);
    lines->push_back("send " + message);
  }
};

}  // namespace orvik::testing
