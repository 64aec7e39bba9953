// A ManagerHarness whose call is connected to a second fake peer ("Bob" on
// device B): the test plays Bob's side of the connection, sees the control
// texts the manager sends him, and answers his offers and upgrades itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "calls/control/shared/test_support/peer_events.h"
#include "calls/control/test_support/manager_harness.h"

namespace orvik::testing {

struct ConnectedCallHarness : ManagerHarness {
  // Places a call to `callee` and connects it the way a call connects: the
  // offer goes out to Bob, his answer and candidates come back through the
  // call server from `device` ("": from no device in particular), and the
  // manager's connection reports itself connected.
  void connectCall(CallType type, const CallUser& callee = ManagerHarness::bob(), const std::string& device = "B") {
    offerToBob(type, callee);
    if (::testing::Test::HasFatalFailure()) return;
    bobAnswersTheOffer(device);
    if (::testing::Test::HasFatalFailure()) return;
    exchangeCandidatesUntilConnected();
  }

  // Places a call until its offer is out.
  void offerToBob(CallType type, const CallUser& callee = ManagerHarness::bob()) {
    const auto offersBefore = frames("offer").size();
    signIn();
    manager->makeCall(callee, type);
    acceptSocket();
    sendIceServers();
    ASSERT_TRUE(peer->isBuilt());
    answerDevices(bobsDevices());
    queue.runUntilIdle();
    ASSERT_EQ(frames("offer").size(), offersBefore + 1);
    offerIsVideo = type == CallType::video;
  }

  // Bob's connection takes the offer; his answer comes from `device`
  // (naming the kind of device it runs on, if `source`): the call is
  // connecting.
  void bobAnswersTheOffer(const std::string& device = "B", const std::optional<std::string>& source = std::nullopt) {
    bobAddress = device.empty() ? "4712" : "4712_" + device;
    bob->setDelegate(bobEvents);
    bob->build(PeerConnectionSetup{{}, "all", offerIsVideo, false}, {});
    queue.runUntilIdle();
    bob->setRemoteDescription({"offer", sdpMember(frames("offer").back().value("sdp", "")), std::nullopt}, {});
    bob->createAnswer();
    queue.runUntilIdle();
    ASSERT_FALSE(bobEvents->answers.empty());
    nlohmann::json frame = {{"type", "answer"}, {"from", bobAddress}, {"to", "4711_deskA"},
                            {"sdp", nlohmann::json::parse(bobEvents->answers.back())}};
    if (source) frame["deviceSource"] = *source;
    deliver(frame);
    ASSERT_EQ(manager->callState(), CallState(CallState::Kind::connecting));
  }

  // Bob's device B calls and this side answers: the announcement rings, B's
  // offer comes through the call server, the user accepts, the answer goes
  // back to B and the connection reports itself connected.
  void answerCall(CallType type) {
    signIn();
    ringIncoming(type);
    sendIceServers();
    bob->setDelegate(bobEvents);
    bob->build(PeerConnectionSetup{{}, "all", type == CallType::video, true}, {});
    queue.runUntilIdle();
    bob->createOffer();
    queue.runUntilIdle();
    ASSERT_FALSE(bobEvents->offers.empty());
    deliver({{"type", "offer"}, {"from", "4712_B"}, {"to", "4711"}, {"isAudio", type == CallType::audio},
             {"sdp", nlohmann::json::parse(bobEvents->offers.back())}});
    manager->incomingCall().accept();
    queue.runUntilIdle();
    const auto answers = frames("answer");
    ASSERT_EQ(answers.size(), 1u);
    const auto& sdp = answers.back()["sdp"];
    bob->setRemoteDescription({"answer", sdp.is_object() ? sdp.value("sdp", "") : sdpMember(sdp.get<std::string>()),
                               std::nullopt},
                              {});
    queue.runUntilIdle();
    exchangeCandidatesUntilConnected();
  }

  // The manager's candidates go to Bob, Bob's come back as his frames, until
  // the manager's call is connected.
  void exchangeCandidatesUntilConnected() {
    std::size_t mineForwarded = 0, bobsForwarded = 0;
    for (int round = 0; round < 5 && manager->callState().kind() != CallState::Kind::connected; ++round) {
      const auto mine = frames("candidate");
      for (; mineForwarded < mine.size(); ++mineForwarded) {
        bob->addICECandidate(mine[mineForwarded]["candidate"].value("candidate", ""), std::nullopt, 0);
      }
      for (; bobsForwarded < bobEvents->candidates.size(); ++bobsForwarded) {
        const auto& c = bobEvents->candidates[bobsForwarded];
        deliver({{"type", "candidate"}, {"from", bobAddress}, {"to", "4711_deskA"},
                 {"candidate", {{"candidate", c.candidate}, {"sdpMid", c.sdpMid}, {"sdpMLineIndex", c.sdpMLineIndex}}}});
      }
      queue.advance(0.5);
    }
    ASSERT_EQ(manager->callState(), CallState(CallState::Kind::connected));
    ASSERT_TRUE(bob->isConnected());
  }

  // Bob answers `offerJson` of `side`; candidates go both ways until both
  // are connected.
  void negotiate(FakePeerConnection& side, PeerEvents& sideEvents, const std::string& offerJson) {
    bob->setRemoteDescription({"offer", sdpMember(offerJson), std::nullopt}, {});
    bob->createAnswer();
    queue.runUntilIdle();
    ASSERT_FALSE(bobEvents->answers.empty());
    side.setRemoteDescription({"answer", sdpMember(bobEvents->answers.back()), std::nullopt}, {});
    queue.runUntilIdle();
    for (int round = 0; round < 5 && !(side.isConnected() && bob->isConnected()); ++round) {
      for (const auto& c : sideEvents.candidates) bob->addICECandidate(c.candidate, c.sdpMid, c.sdpMLineIndex);
      for (const auto& c : bobEvents->candidates) side.addICECandidate(c.candidate, c.sdpMid, c.sdpMLineIndex);
      queue.advance(0.5);
    }
    ASSERT_TRUE(side.isConnected() && bob->isConnected());
  }

  // The "call" frames sent with their whole payload.
  std::vector<nlohmann::json> callPayloads() const {
    std::vector<nlohmann::json> payloads;
    for (const auto& connection : hub.connections) {
      for (const auto& text : connection->sentPackets()) {
        const auto engine = socketio::decodeEnginePacket(text);
        const auto packet = engine ? socketio::decodeSocketPacket(engine->payload) : std::nullopt;
        if (packet && packet->type == socketio::SocketPacketType::event && packet->data[0] == "call") {
          payloads.push_back(packet->data[1]);
        }
      }
    }
    return payloads;
  }

  std::shared_ptr<FakePeerConnection> bob = network.makePeer("4712_B");
  // Where Bob's frames come from.
  std::string bobAddress = "4712_B";
  bool offerIsVideo = false;
  std::shared_ptr<PeerEvents> bobEvents = std::make_shared<PeerEvents>();
};

}  // namespace orvik::testing
