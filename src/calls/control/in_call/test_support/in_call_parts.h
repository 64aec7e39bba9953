// A running call for the in-call parts' own tests: a fake life's record of
// a connected call with Bob's device B, our connection A and Bob's B on a
// fake network, the recording windows, capture and screen share, and the
// parts themselves (MediaPart: media switching alone; InCallParts: every
// part of the running call, wired as the manager wires them).
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calls/control/in_call/call_limits.h"
#include "calls/control/in_call/in_call_controls.h"
#include "calls/control/in_call/media_switching.h"
#include "calls/control/in_call/peer_messages.h"
#include "calls/control/in_call/web_app_call_settings.h"
#include "calls/control/shared/test_support/fake_call_life.h"
#include "calls/control/shared/test_support/peer_events.h"
#include "calls/media/test_support/fake_peer_connection.h"
#include "core/call_timeline.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/settings/user_defaults.h"
#include "platform/test_support/temp_dir.h"

namespace orvik::testing {

inline const ShareableDisplay kDisplay{0, "Entire screen", 1920, 1080};

// The call the part runs in: a connected video call with Bob's device B in
// a fake life's record, and recording signals, connection and alerts that
// keep their own log apart from the windows', capture's and share's.
struct MediaCall {
  MediaCall() {
    call.callState = CallState::Kind::connected;
    setType(CallType::video);
    call.remoteUserNumber = "4712";
    call.remoteDeviceUdid = "B";
    life.state.kept.myUserNumber = "4711";
    life.state.kept.myDeviceUdid = "deskA";
  }
  // Nothing: no session.
  void setType(std::optional<CallType> type, CallDirection direction = CallDirection::outgoing) {
    call.currentSession.reset();
    if (!type) return;
    call.currentSession = std::make_shared<CallSession>(
        CallSession{"S-1", direction, *type, CallUser{"4712", "Bob", std::nullopt, "4712", false},
                    CallState::Kind::connected, std::nullopt});
  }
  std::optional<CallType> sessionType() const {
    return call.currentSession ? std::optional(call.currentSession->type) : std::nullopt;
  }
  std::vector<std::string> alerts() const {
    std::vector<std::string> shown;
    for (const auto& [title, message] : alertPort.shown) shown.push_back(title + ": " + message);
    return shown;
  }
  bool logged(const std::string& part) const {
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.find(part) != std::string::npos; });
  }

  PortLog asked;
  FakeCallLife life{asked};
  NativeCallState::PerCall& call = life.state.call;
  std::shared_ptr<std::int64_t>& generation = life.generation;
  RecordingCallSignals signals{asked};
  RecordingCallConnection connection{asked};
  RecordingCallAlerts alertPort{asked};
  CallICEManager ice;
  std::vector<std::string> lines;
};

// One call's worth of the part: our connection A and Bob's B on a fake
// network.
struct MediaPart {
  explicit MediaPart(CallType type) {
    host.setType(type);
    host.connection.peer = peer.get();
    // The program's own call windows, which a capture leaves out.
    windows.windowNumbers = {7, 9};
    peer->setDelegate(mine);
    bob->setDelegate(bobEvents);
    peer->build(PeerConnectionSetup{{}, "all", type == CallType::video, true}, {});
    bob->build(PeerConnectionSetup{{}, "all", type == CallType::video, false}, {});
    queue.runUntilIdle();
  }
  bool has(const std::string& line) const { return std::find(ports.begin(), ports.end(), line) != ports.end(); }
  // Picks the display and lets its capture start.
  void share() {
    media.startScreenShare(kDisplay);
    queue.runUntilIdle();
    ASSERT_TRUE(screenShare.pendingStart);
    screenShare.finishStart();
    queue.runUntilIdle();
    ASSERT_TRUE(media.isScreenSharing());
  }
  // Asks for the upgrade and hands the part the offer the connection made;
  // returns that offer.
  std::string offerUpgrade() {
    media.requestVideoUpgrade();
    queue.runUntilIdle();
    if (mine->offers.empty()) return "";
    const auto offer = mine->offers.back();
    EXPECT_TRUE(media.takeVideoUpgradeOffer(offer));
    return offer;
  }
  // Bob's answer to `offer`.
  SDPPayload bobAnswers(const std::string& offer) {
    bob->setRemoteDescription({"offer", sdpMember(offer), std::nullopt}, {});
    bob->createAnswer();
    queue.runUntilIdle();
    return {"answer", sdpMember(bobEvents->answers.back()), std::nullopt};
  }

  platform::VirtualQueue queue;
  platform::ScopedMainQueue main{queue};
  PortLog ports;
  RecordingCallWindows windows{ports};
  FakeCallCapture capture{ports};
  FakeCallScreenShare screenShare{ports};
  FakePeerNetwork network;
  std::shared_ptr<FakePeerConnection> peer = network.makePeer("4711_deskA");
  std::shared_ptr<FakePeerConnection> bob = network.makePeer("4712_B");
  std::shared_ptr<PeerEvents> mine = std::make_shared<PeerEvents>();
  std::shared_ptr<PeerEvents> bobEvents = std::make_shared<PeerEvents>();
  MediaCall host;
  MediaSwitching media{{host.life, host.signals, host.connection, host.ice, windows, host.alertPort, capture,
                        screenShare, queue.clock(), [this](const std::string& line) { host.lines.push_back(line); }}};
};

// Every part of the running call over one MediaPart, wired as the manager
// wires them; the parts' log lines go to the host's `lines` too.
struct InCallParts : MediaPart {
  explicit InCallParts(CallType type) : MediaPart(type) {}

  // Our connection and Bob's connect: our offer, his answer, and the
  // candidates of both.
  void connect() {
    peer->createOffer();
    queue.runUntilIdle();
    ASSERT_FALSE(mine->offers.empty());
    peer->setRemoteDescription(bobAnswers(mine->offers.back()), {});
    queue.advance(network.gatherDelay + 0.01);
    for (const auto& c : mine->candidates) bob->addICECandidate(c.candidate, c.sdpMid, c.sdpMLineIndex);
    for (const auto& c : bobEvents->candidates) peer->addICECandidate(c.candidate, c.sdpMid, c.sdpMLineIndex);
    queue.advance(network.connectDelay + 0.1);
    ASSERT_TRUE(peer->isConnected());
  }

  CallLogLine log = [this](const std::string& line) { host.lines.push_back(line); };
  TempDir folder;
  platform::UserDefaults defaults{folder / "defaults.json"};
  CallTimeline timeline{&queue.clock(), log};
  CallLimits limits{{host.life, host.connection, windows, defaults, queue.clock(), "UTC", log}};
  InCallControls controls{{host.life, host.connection, windows, capture, media, limits}};
  PeerMessages messages{{host.life, host.connection, windows, media, limits, controls, queue.clock(), log}};
  WebAppCallSettings settings{{host.life, host.connection, media, limits, defaults, timeline, queue.clock(), log}};
};

}  // namespace orvik::testing
