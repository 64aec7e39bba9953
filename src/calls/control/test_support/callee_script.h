// A scripted callee for the call manager's tests on virtual time: the test
// plays the call server (ManagerHarness's fake transport) and the callee's
// device B (a FakePeerConnection on the harness's network), forwarding the
// offer, the answer and candidates both ways.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "calls/control/test_support/manager_harness.h"

namespace orvik::testing {

// What the callee's peer connection says, kept for the test to forward.
class CalleeDelegate : public CallPeerConnectionDelegate {
 public:
  void peerConnectionDidFail(const PeerConnectionError& error) override { failures.push_back(error.description); }
  void peerConnectionDidGenerateCandidate(const LocalIceCandidate& candidate) override {
    candidates.push_back(candidate);
  }
  void peerConnectionDidChangeIceState(PeerConnectionState state) override { states.push_back(state); }
  void peerConnectionDidCreateOffer(const std::optional<std::string>&) override {}
  void peerConnectionDidCreateAnswer(const std::optional<std::string>& description) override { answer = description; }
  void peerConnectionDidReceiveDataChannelMessage(const std::string& text) override { messages.push_back(text); }
  void peerConnectionDidOpenRemoteDataChannel() override {}
  void attachRemoteTrack(const RemoteMediaTrack&) override {}

  std::vector<std::string> failures;
  std::vector<LocalIceCandidate> candidates;
  std::vector<PeerConnectionState> states;
  std::optional<std::string> answer;
  std::vector<std::string> messages;
};

// The manager on virtual time, the test playing the call server and the
// callee's device B.
struct CalleeScript : ManagerHarness {
  // Places a call to Bob; the server accepts the socket and keeps it alive
  // however long the test's virtual time runs.
  void place(CallType type = CallType::audio) {
    manager->makeCall(bob(), type);
    hub.last()->acceptWith(1e9, 1e9);
    queue.runUntilIdle();
  }
  void receiveIceServers() {
    hub.last()->receive(socketio::encodeEvent(
        "getToken",
        nlohmann::json::array({{{"token", {{"iceServers", {{{"urls", "stun:127.0.0.1:3478"}}}}, {"iceTransportPolicy", "all"}}}}}),
        std::nullopt));
  }
  // Places a call and runs it until the offer is out (device list in).
  void placeUntilOfferSent(CallType type = CallType::audio) {
    signIn();
    place(type);
    receiveIceServers();
    queue.runUntilIdle();
    answerDevices(bobsDevices());
    queue.advance(0.1);  // the offer's candidate is gathered
    ASSERT_EQ(frames("offer").size(), 1u);
  }

  // The callee device B picks the offer up and answers it.
  void calleeAnswers(const std::string& device = "B", const std::string& source = "mobile") {
    const auto offer = frames("offer").back();
    const auto description = nlohmann::json::parse(offer["sdp"].get<std::string>());
    callee->setDelegate(calleeDelegate);
    callee->build({{}, "all", false, false}, [](BuildResult) {});
    callee->setRemoteDescription({description["type"], description["sdp"], std::nullopt}, [] {});
    callee->createAnswer();
    queue.advance(0.1);
    ASSERT_TRUE(calleeDelegate->answer);
    const auto answer = nlohmann::json::parse(*calleeDelegate->answer);
    deliver({{"type", "answer"}, {"from", "4712_" + device}, {"to", "4711_deskA"},
             {"sdp", answer}, {"deviceSource", source}});
  }
  // Candidates both ways: the manager's go to the callee, the callee's come
  // back as frames from device B.
  void exchangeCandidates() {
    for (const auto& frame : frames("candidate")) {
      callee->addICECandidate(frame["candidate"]["candidate"], std::nullopt, 0);
    }
    for (const auto& candidate : calleeDelegate->candidates) {
      deliver({{"type", "candidate"}, {"from", "4712_B"}, {"to", "4711_deskA"},
               {"candidate", {{"candidate", candidate.candidate}, {"sdpMid", candidate.sdpMid},
                              {"sdpMLineIndex", candidate.sdpMLineIndex}}}});
    }
    calleeDelegate->candidates.clear();
  }
  void connectCall() {
    placeUntilOfferSent();
    calleeAnswers();
    exchangeCandidates();
    queue.advance(1.0);
    ASSERT_EQ(manager->callState(), CallState(CallState::Kind::connected));
  }
  std::size_t count(const std::vector<std::string>& lines, const std::string& line) const {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }

  std::shared_ptr<FakePeerConnection> callee = network.makePeer("4712_B");
  std::shared_ptr<CalleeDelegate> calleeDelegate = std::make_shared<CalleeDelegate>();
};

}  // namespace orvik::testing
