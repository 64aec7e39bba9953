// A NativeCallManager on virtual time with a recording fake for every port:
// signalling over a fake transport (the test plays the call server), a fake
// peer connection, and the windows, alerts, capture, tones, screen share and
// display-sleep fakes writing to one ordered list (`ports`).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "calls/control/in_call/call_limits.h"
#include "calls/control/in_call/media_switching.h"
#include "calls/control/incoming/incoming_call.h"
#include "calls/control/native_call_manager.h"
#include "calls/control/recovery/ice_recovery.h"
#include "calls/control/shared/call_strings.h"
#include "calls/control/shared/test_support/recording_call_ports.h"
#include "calls/media/test_support/fake_peer_connection.h"
#include "calls/signaling/socketio/fake_transport.h"
#include "calls/signaling/socketio/packet_codec.h"
#include "platform/capture/fake_capture_authorization.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/page/recording_page_script_sink.h"
#include "platform/settings/user_defaults.h"
#include "platform/test_support/temp_dir.h"

namespace orvik::testing {

struct ManagerHarness {
  ManagerHarness() {
    NativeCallManager::Collaborators c{signaling, peer, tones, windows, alerts, capture, share, displaySleep, defaults};
    c.strings = &strings;
    c.pushToken = [this] { return pushToken; };
    c.fetchCredentials = [this](const std::string& reason) { fetches.push_back(reason); };
    c.log = [this](const std::string& line) { lines.push_back(line); };
    c.captureAuthorization = &authorization;
    manager = NativeCallManager::create(std::move(c));
    manager->setWebView(page);
  }

  void signIn() { manager->setCredentials({"4711", "deskA", "tok-0123456789abcdef", "Ann", "https://a/ann.png"}); }
  static CallUser bob() { return CallUser{"4712", "Bob", std::nullopt, "4712", false}; }

  // Places a call to Bob and lets the call server accept the socket.
  void placeCall(CallType type = CallType::audio) {
    manager->makeCall(bob(), type);
    acceptSocket();
  }
  void acceptSocket() {
    if (hub.last() && hub.last()->isLive()) hub.last()->acceptWith();
    queue.runUntilIdle();
  }
  // The call server sends its ICE configuration.
  void sendIceServers() {
    hub.last()->receive(socketio::encodeEvent(
        "getToken",
        nlohmann::json::array({{{"token", {{"iceServers", {{{"urls", "stun:127.0.0.1:3478"}}}},
                                           {"iceTransportPolicy", "all"}}}}}),
        std::nullopt));
    queue.runUntilIdle();
  }

  // Bob's call rings here: the page announced it, the call server took the
  // socket; no offer yet.
  void ringIncoming(CallType type = CallType::audio, const std::string& pushId = "PUSH-1") {
    manager->incomingCall().prepareSignalingForIncoming("4712", std::optional<std::string>("Bob"),
                                                        type == CallType::audio, pushId, "", false, false, true, false);
    acceptSocket();
  }
  // Every packet the manager sent on its current connection for `event`.
  std::vector<socketio::SocketPacket> sentEvents(const std::string& event) const {
    std::vector<socketio::SocketPacket> out;
    if (!hub.last()) return out;
    for (const auto& text : hub.last()->sentPackets()) {
      const auto engine = socketio::decodeEnginePacket(text);
      auto packet = engine ? socketio::decodeSocketPacket(engine->payload) : std::nullopt;
      if (packet && packet->type == socketio::SocketPacketType::event && packet->data[0] == event) {
        out.push_back(*packet);
      }
    }
    return out;
  }
  // Every call frame of `type` the manager sent, on any connection.
  std::vector<nlohmann::json> frames(const std::string& type) const {
    std::vector<nlohmann::json> out;
    for (const auto& connection : hub.connections) {
      for (const auto& text : connection->sentPackets()) {
        const auto engine = socketio::decodeEnginePacket(text);
        const auto packet = engine ? socketio::decodeSocketPacket(engine->payload) : std::nullopt;
        if (packet && packet->type == socketio::SocketPacketType::event && packet->data[0] == "call" &&
            packet->data[1].value("type", "") == type) {
          out.push_back(packet->data[1]);
        }
      }
    }
    return out;
  }
  // The server answers the device-list request.
  void answerDevices(const nlohmann::json& devices) {
    const auto requests = sentEvents("getUserDevices");
    ASSERT_FALSE(requests.empty());
    ASSERT_TRUE(requests.back().id);
    hub.last()->receive(socketio::encodeAck(*requests.back().id, nlohmann::json::array({devices})));
  }
  static nlohmann::json bobsDevices() { return nlohmann::json::array({{{"deviceUdid", "B"}, {"deviceToken", "apns-B-0123456789"}}}); }
  // The server says the call rang on Bob's `device`.
  void calleeRings(const std::string& device) {
    deliver({{"type", "offerReceived"}, {"from", "4712_" + device}, {"to", "4711_deskA"}});
  }
  // The server relays a frame of the other party.
  void deliver(const nlohmann::json& frame) {
    hub.last()->receive(socketio::encodeEvent("call", nlohmann::json::array({frame}), std::nullopt));
    queue.runUntilIdle();
  }
  // Every "call" frame sent on every connection, as "type to from".
  std::vector<std::string> callFrames() const {
    std::vector<std::string> frames;
    for (const auto& connection : hub.connections) {
      for (const auto& text : connection->sentPackets()) {
        const auto engine = socketio::decodeEnginePacket(text);
        const auto packet = engine ? socketio::decodeSocketPacket(engine->payload) : std::nullopt;
        if (!packet || packet->type != socketio::SocketPacketType::event || packet->data[0] != "call") continue;
        const auto& frame = packet->data[1];
        frames.push_back(frame.value("type", "?") + " " + frame.value("to", "?") + " " + frame.value("from", "?"));
      }
    }
    return frames;
  }
  bool logged(const std::string& part) const {
    for (const auto& line : lines) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  std::size_t portsMark() const { return ports.size(); }
  std::vector<std::string> portsSince(std::size_t mark) const { return {ports.begin() + mark, ports.end()}; }

  platform::VirtualQueue queue;
  platform::ScopedMainQueue main{queue};
  platform::ScopedClock clock{queue.clock()};
  TempDir folder;
  platform::UserDefaults defaults{folder / "defaults.json"};
  PortLog ports;
  RecordingCallWindows windows{ports};
  RecordingCallAlerts alerts{ports};
  FakeCallCapture capture{ports};
  RecordingCallTones tones{ports};
  FakeCallScreenShare share{ports};
  FakeDisplaySleepInhibitor displaySleep{ports};
  std::vector<std::string> lines;
  CallStrings strings{[](const std::string&) {}};
  socketio::FakeTransportHub hub;
  std::shared_ptr<CallSignalingService> signaling =
      CallSignalingService::make("https://calls.example", hub.factory(), [](std::string_view) {});
  FakePeerNetwork network;
  std::shared_ptr<FakePeerConnection> peer = network.makePeer("4711_deskA");
  std::shared_ptr<platform::RecordingPageScriptSink> page = std::make_shared<platform::RecordingPageScriptSink>();
  std::string pushToken;
  std::vector<std::string> fetches;
  platform::FakeCaptureAuthorization authorization;
  std::shared_ptr<NativeCallManager> manager;
};

}  // namespace orvik::testing
