// Media switching alone: a virtual queue, fake peer connections, the
// recording windows, capture and screen share, and a host that records what
// the part asks of the call.
#include "calls/control/media_switching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "calls/control/test_support/connected_call_harness.h"

namespace orvik::testing {
namespace {

using Strings = std::vector<std::string>;
using Kind = CallState::Kind;

const ShareableDisplay kDisplay{0, "Entire screen", 1920, 1080};

// Answers from plain members that a test may change at will, and writes down requests instead of
// carrying them out, so a test can compare what was asked for and how often.
struct RecordingMediaHost final : MediaSwitchingHost {
  // The number and device match the second connection in MediaPart, 4712_B, so an answer said to
  // come from B counts as the peer's.
  Call call{.kind = Kind::connected,
            .type = CallType::video,
            .remoteUserNumber = "4712",
            .remoteDeviceUdid = "B"};
  // Moved on by the test for a later call attempt.
  std::shared_ptr<std::int64_t> generation = std::make_shared<std::int64_t>(1);
  // Not owned; MediaPart points it at its own connection, which is declared before the host and so
  // outlives it.
  PeerConnection* peer = nullptr;
  Strings lines;
  Strings sent;
  Strings alerts;
  std::vector<nlohmann::json> frames;
  int answersApplied = 0;
  int sessionsMadeVideo = 0;
  std::optional<std::string> from = "4711_deskA";

  // Hands out the shared counter together with its value now. When a test raises it from 1 to 2,
  // attempts taken earlier still hold 1 and can be told from the current one.
  CallAttempt thisCall() const override { return CallAttempt(generation, *generation); }
  Call currentCall() const override { return call; }
  PeerConnection* peerConnection() override { return peer; }
  void log(const std::string& line) override { lines.push_back(line); }
  void sendToPeer(const std::string& message) override { sent.push_back(message); }
  void showCallAlert(const std::string& title, const std::string& message) override {
    alerts.push_back(title + ": " + message);
  }
  // These two numbers turn up at the end of the recorded capture lines, as in "excludeAll 7 9",
  // which shows that the call's own windows were passed on.
  std::vector<std::uint64_t> ownCallWindowNumbers() override { return {7, 9}; }
  bool isScreenshotAccessAllowed() const override { return false; }
  std::optional<std::string> myFromAddress() const override { return from; }
  void emitCallFrame(const nlohmann::json& frame) override { frames.push_back(frame); }
  void upgradeAnswerApplied() override { ++answersApplied; }
  void markSessionVideo() override { ++sessionsMadeVideo; }

  // Finds a part of a line, unlike MediaPart::has, which wants the whole recorded line.
  bool logged(const std::string& part) const {
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.find(part) != std::string::npos; });
  }
};

// One call's worth of the part: our connection A and Bob's B on a fake
// network.
struct MediaPart {
  // Delegates are set before the connections are built, so no event of the build is missed. The
  // type decides whether the connections carry video, so a part made for audio has no video
  // sender, whatever the host says later.
  explicit MediaPart(CallType type) {
    host.call.type = type;
    host.peer = peer.get();
    peer->setDelegate(mine);
    bob->setDelegate(bobEvents);
    peer->build(PeerConnectionSetup{{}, "all", type == CallType::video, true}, {});
    bob->build(PeerConnectionSetup{{}, "all", type == CallType::video, false}, {});
    queue.runUntilIdle();
  }
  bool has(const std::string& line) const { return std::find(ports.begin(), ports.end(), line) != ports.end(); }
  // Picks the display and lets its capture start.
  void share() {
    // A share needs two rounds of the queue: the first gets as far as a waiting capture start, and
    // after finishStart the second puts the screen on the sender. A failing ASSERT leaves this
    // helper, not the test that called it.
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
    // An empty result means that the connection made no offer, so tests check for it before going
    // on. The inner check is an EXPECT because gtest's ASSERT cannot be used in a function that
    // returns a value.
    media.requestVideoUpgrade();
    queue.runUntilIdle();
    if (mine->offers.empty()) return "";
    const auto offer = mine->offers.back();
    EXPECT_TRUE(media.takeVideoUpgradeOffer(offer));
    return offer;
  }
  // Bob's answer to `offer`.
  SDPPayload bobAnswers(const std::string& offer) {
    // Returns the answer without handing it to the part, so a test can change something between
    // Bob's answer and its arrival.
    bob->setRemoteDescription({"offer", sdpMember(offer), std::nullopt}, {});
    bob->createAnswer();
    queue.runUntilIdle();
    return {"answer", sdpMember(bobEvents->answers.back()), std::nullopt};
  }

  // The order of these members matters: the queue and its scope come first and media last, since
  // media refers to the host, the windows, the capture, the share and the clock. Destruction runs
  // the other way round, so media goes before the things it uses.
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
  RecordingMediaHost host;
  MediaSwitching media{{host, windows, capture, screenShare, queue.clock()}};
};

// Compared as whole strings, so the order of the keys and the spacing count as well.
const std::string kShareOn = R"({"type":"ScreenShareToggled","data":true})";
const std::string kShareOff = R"({"type":"ScreenShareToggled","data":false})";

// Follows one share from start to end, with the stop looked at twice: right after the request, and
// again once the queue has run.
TEST(MediaSwitchingPartTest, AShareKeepsTheCameraAsideAndAStoppingShareHasNoStartTime) {
  MediaPart p(CallType::video);
  // Set before the share starts. It is switched back further down while the share runs, and the
  // remembered value has to stay true.
  p.host.call.cameraOff = true;
  const auto camera = p.peer->senderTrack;
  ASSERT_TRUE(camera);
  p.share();
  EXPECT_TRUE(p.has("start share display excludeAll 7 9"));
  // An ASSERT, because at() on the next line would throw for a track the connection did not make.
  ASSERT_TRUE(p.peer->madeTrackIds.contains(p.peer->senderTrack.get()));
  EXPECT_EQ(p.peer->madeTrackIds.at(p.peer->senderTrack.get()), "screen0");
  EXPECT_EQ(p.media.savedCameraTrack(), camera);
  EXPECT_EQ(p.media.screenShareStartedAt(), p.queue.clock().now());
  EXPECT_TRUE(p.media.cameraOffBeforeShare()) << "the camera's state when the share started";
  p.host.call.cameraOff = false;
  EXPECT_TRUE(p.media.cameraOffBeforeShare());
  EXPECT_EQ(p.host.sent, Strings{kShareOn});

  // The queue is not run after this call, so the checks below see the state in between: the
  // capture is stopped and the start time gone, but the camera is not yet back on the sender.
  p.media.stopScreenShare();
  EXPECT_EQ(p.ports.back(), "stop share");
  EXPECT_TRUE(p.media.isScreenSharing()) << "until the camera is back on the sender";
  EXPECT_FALSE(p.media.screenShareStartedAt());
  EXPECT_FALSE(p.media.savedCameraTrack());
  // Another stop and a press of the button during the stopping must neither stop twice nor start a
  // new share: the count below stays 1 and the peer hears one "off".
  p.media.stopScreenShare();
  p.media.toggleScreenShare();
  p.queue.runUntilIdle();
  EXPECT_FALSE(p.media.isScreenShareUnderWay());
  EXPECT_EQ(p.peer->senderTrack, camera);
  EXPECT_EQ(std::count(p.ports.begin(), p.ports.end(), "stop share"), 1);
  EXPECT_EQ(p.host.sent, (Strings{kShareOn, kShareOff}));
  EXPECT_EQ(p.ports.back(), "sharing false no preview");
}

TEST(MediaSwitchingPartTest, TheShareButtonAsksForContentOnlyDuringAConnectingOrConnectedVideoCall) {
  struct Case {
    const char* name;
    Kind kind;
    std::optional<CallType> type;
    bool asks;
  };
  // Both conditions have to hold: the call is connecting or connected, and its session is a video
  // one. A missing session counts as not video.
  const Case cases[] = {
      {"calling", Kind::calling, CallType::video, false},
      {"ringing", Kind::ringing, CallType::video, false},
      {"no session", Kind::connected, std::nullopt, false},
      {"audio-only call", Kind::connected, CallType::audio, false},
      {"connecting video call", Kind::connecting, CallType::video, true},
      {"connected video call", Kind::connected, CallType::video, true},
  };
  MediaPart p(CallType::video);
  for (const auto& c : cases) {
    p.host.call.kind = c.kind;
    p.host.call.type = c.type;
    // The cases share one part, so only the lines added after this mark belong to the current
    // case.
    const auto mark = p.ports.size();
    p.media.requestScreenShareOptions(false);
    const Strings since(p.ports.begin() + static_cast<std::ptrdiff_t>(mark), p.ports.end());
    EXPECT_EQ(!since.empty() && since[0] == "fetch content allowOwn=false 7 9", c.asks) << c.name;
    // Ends the fetch with an error so that the next case does not begin with one still open. It
    // also yields the "fetch failed: gone" line checked after the loop.
    if (c.asks) p.screenShare.finishFetch(std::nullopt, "gone");
  }
  EXPECT_TRUE(p.host.logged("[NativeCallMgr] requestScreenShareOptions — no existing video sender (audio-only call)"));
  EXPECT_TRUE(p.host.logged("[NativeCallMgr] requestScreenShareOptions — fetch failed: gone"));
}

// A window may believe in a video call whose connection carries no video:
// there is nothing to put the screen on.
TEST(MediaSwitchingPartTest, WithoutAVideoSenderTheShareFailsAndThePeerHearsNothing) {
  MediaPart p(CallType::audio);
  // Changed after the connections were built for audio, so the host speaks of video while there is
  // no sender to carry it.
  p.host.call.type = CallType::video;
  p.media.startScreenShare(kDisplay);
  p.queue.runUntilIdle();
  EXPECT_FALSE(p.screenShare.pendingStart) << "no capture is started for a share that cannot be sent";
  // No line at all, so neither the capture nor the windows were touched; the user learns of the
  // failure through the alert alone.
  EXPECT_EQ(p.ports, Strings{});
  EXPECT_EQ(p.host.alerts, Strings{std::string(MediaSwitching::kScreenShareFailedTitle) + ": " +
                                   MediaSwitching::kScreenShareNoSenderText});
  EXPECT_FALSE(p.media.isScreenShareUnderWay());
  EXPECT_EQ(p.host.sent, Strings{});
}

// A completion that arrives once another call attempt has begun (the host's
// generation moved on) changes nothing of the new call.
TEST(MediaSwitchingPartTest, ACompletionOfAnEarlierCallDoesNothing) {
  struct Case {
    const char* name;
    CallType type;
    std::function<void(MediaPart&)> start;
    std::function<void(MediaPart&)> arrive;
  };
  // For the cases whose completion already waits on the queue; the advance further down delivers
  // it without help.
  const auto nothing = [](MediaPart&) {};
  const Case cases[] = {
      {"the screen track", CallType::video, [](MediaPart& p) { p.media.startScreenShare(kDisplay); }, nothing},
      {"the share's capture", CallType::video,
       [](MediaPart& p) {
         // Run to the point where the capture start hangs in the fake. finishStart then completes
         // it after the generation has moved on.
         p.media.startScreenShare(kDisplay);
         p.queue.runUntilIdle();
       },
       [](MediaPart& p) { p.screenShare.finishStart(); }},
      {"the screen on the sender", CallType::video,
       [](MediaPart& p) {
         // finishStart is called but the queue is not run again, so what follows from it is still
         // waiting when the generation changes.
         p.media.startScreenShare(kDisplay);
         p.queue.runUntilIdle();
         p.screenShare.finishStart();
       },
       nothing},
      {"the options", CallType::video, [](MediaPart& p) { p.media.requestScreenShareOptions(false); },
       [](MediaPart& p) { p.screenShare.finishFetch(ShareableContent{}); }},
      {"the capture permission", CallType::video,
       [](MediaPart& p) {
         // Without the permission the request has to ask for it, and the reply is what arrives
         // late.
         p.screenShare.permitted = false;
         p.media.requestScreenShareOptions(true);
       },
       nothing},
      {"the upgrade's camera track", CallType::audio, [](MediaPart& p) { p.media.requestVideoUpgrade(); }, nothing},
      {"the upgrade's camera", CallType::audio,
       [](MediaPart& p) {
         // Makes the fake hold the camera's start back until finishCapture, which is called in the
         // new generation.
         p.capture.holdCapture = true;
         p.media.requestVideoUpgrade();
         p.queue.runUntilIdle();
       },
       [](MediaPart& p) { p.capture.finishCapture(); }},
      {"the upgrade's answer", CallType::audio,
       [](MediaPart& p) {
         // bobAnswers runs the queue, so offer and answer are finished by then. Only the applying
         // of the answer is left open when the generation moves.
         const auto answer = p.bobAnswers(p.offerUpgrade());
         p.media.applyVideoUpgradeAnswer(answer, "B");
       },
       nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaPart p(c.type);
    c.start(p);
    // Marks are taken after the start and before the generation moves, so what the earlier call
    // did by right is not counted against it.
    const auto mark = p.ports.size();
    const auto commands = p.peer->commands.size();
    const auto sent = p.host.sent.size();
    *p.host.generation += 1;
    c.arrive(p);
    // Delivers what still waits and also goes one second past the answer wait, so a timer left
    // over from the earlier call would show itself in the checks below.
    p.queue.advance(MediaSwitching::kVideoUpgradeAnswerSeconds + 1);
    const Strings after(p.ports.begin() + static_cast<std::ptrdiff_t>(mark), p.ports.end());
    EXPECT_EQ(after, Strings{});
    EXPECT_EQ(p.host.sent.size(), sent);
    EXPECT_FALSE(p.media.isScreenSharing());
    // Both counters only go up, so a sum of 0 means that neither was called.
    EXPECT_EQ(p.host.answersApplied + p.host.sessionsMadeVideo, 0);
    EXPECT_FALSE(p.host.logged("no answer received within timeout"));
    const Strings newCommands(p.peer->commands.begin() + static_cast<std::ptrdiff_t>(commands),
                              p.peer->commands.end());
    EXPECT_EQ(newCommands, Strings{});
  }
}

TEST(MediaSwitchingPartTest, TheUpgradeOfferGoesToThePeersDeviceAsAFrameOfItsOwn) {
  MediaPart p(CallType::audio);
  // Before an upgrade is requested an offer must be turned down, so that it takes the ordinary
  // way.
  EXPECT_FALSE(p.media.takeVideoUpgradeOffer(std::string("{}"))) << "an offer nobody asked the upgrade for";
  const auto offer = p.offerUpgrade();
  ASSERT_FALSE(offer.empty());
  // The whole list is compared, so the order counts too: the state is shown first, then the track
  // is attached, the camera started and the preview shown.
  EXPECT_EQ(p.ports, (Strings{"upgrade state requesting", "attach video", "start capture video", "upgrade preview"}));
  ASSERT_EQ(p.host.frames.size(), 1u);
  const auto& frame = p.host.frames[0];
  EXPECT_EQ(frame.value("type", ""), "videoUpgradeOffer");
  EXPECT_EQ(frame.value("to", ""), "4712_B");
  EXPECT_EQ(frame.value("from", ""), "4711_deskA");
  EXPECT_EQ(frame.value("sdp", ""), offer);
  EXPECT_TRUE(p.media.isVideoUpgradeOfferPending());
  // The request covers one offer. The same text handed in again is refused, though the upgrade is
  // still waiting for its answer.
  EXPECT_FALSE(p.media.takeVideoUpgradeOffer(offer)) << "the next offer is an ordinary one";
  p.media.requestVideoUpgrade();
  EXPECT_TRUE(p.host.logged("[NativeCallMgr] requestVideoUpgrade — an upgrade is already under way"));
  EXPECT_EQ(p.host.frames.size(), 1u);
}

TEST(MediaSwitchingPartTest, WithoutThePeersOrOurOwnAddressTheUpgradeOfferIsNotSent) {
  // Each entry takes away one of the three values needed to address the frame: the peer's device,
  // the peer's number and our own address.
  const std::function<void(RecordingMediaHost&)> forget[] = {
      [](RecordingMediaHost& h) { h.call.remoteDeviceUdid.reset(); },
      [](RecordingMediaHost& h) { h.call.remoteUserNumber.reset(); },
      [](RecordingMediaHost& h) { h.from.reset(); },
  };
  for (const auto& unknown : forget) {
    MediaPart p(CallType::audio);
    unknown(p.host);
    // offerUpgrade also expects the part to take this offer. It is used up although no frame goes
    // out, and does not fall back to the ordinary way.
    ASSERT_FALSE(p.offerUpgrade().empty()) << "the connection made the offer";
    EXPECT_EQ(p.host.frames.size(), 0u);
    EXPECT_TRUE(p.host.logged("[NativeCallMgr] Video upgrade — peer or own address unknown; offer not sent"));
    EXPECT_FALSE(p.media.isVideoUpgradeOfferPending());
  }
}

// Sends the same valid answer in each case; what differs is what happened before it and which
// device it is said to come from.
TEST(MediaSwitchingPartTest, AnAnswerReachesTheConnectionOnlyWhileOurOfferWaitsAndFromThePeersDevice) {
  struct Case {
    const char* name;
    std::function<void(MediaPart&)> before;
    const char* device;
    bool applied;
    // Our offer still waits for the peer's device afterwards.
    bool stillWaits;
  };
  // An answer after 16 s is still applied, as the passing of the 15 s wait does not withdraw the
  // offer. An answer from device C leaves the offer waiting for B, while a superseded or reset
  // upgrade waits for nobody.
  const Case cases[] = {
      {"from the peer's device", [](MediaPart&) {}, "B", true, false},
      {"past the 15 s wait", [](MediaPart& p) { p.queue.advance(16.0); }, "B", true, false},
      {"from another device", [](MediaPart&) {}, "C", false, true},
      {"after an ICE restart offered over it", [](MediaPart& p) { p.media.videoUpgradeOfferSuperseded(); }, "B", false,
       false},
      {"after the call was reset", [](MediaPart& p) { p.media.reset(); }, "B", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaPart p(CallType::audio);
    // Made before the case's own step runs, so a refusal below comes from that step or the device
    // and not from a bad answer.
    const auto answer = p.bobAnswers(p.offerUpgrade());
    c.before(p);
    const auto commands = p.peer->commands.size();
    p.media.applyVideoUpgradeAnswer(answer, std::string(c.device));
    p.queue.runUntilIdle();
    // Any new command on the connection counts as the answer having reached it, so a refused
    // answer must add none.
    EXPECT_EQ(p.peer->commands.size() > commands, c.applied) << "the answer went to the connection";
    EXPECT_EQ(p.host.answersApplied, c.applied ? 1 : 0);
    EXPECT_EQ(p.host.sessionsMadeVideo, c.applied ? 1 : 0);
    EXPECT_EQ(p.has("switch to video cameraOff=false preview"), c.applied);
    // A refused answer leaves our connection with its own offer still open; an applied one brings
    // it back to stable.
    EXPECT_EQ(p.peer->signalingState(),
              c.applied ? FakePeerConnection::SignalingState::stable : FakePeerConnection::SignalingState::haveLocalOffer);
    EXPECT_EQ(p.media.isVideoUpgradeOfferPending(), c.stillWaits);
    EXPECT_EQ(p.host.logged("videoUpgradeAnswer ignored"), !c.applied);
  }
}

// Resets three parts at different moments: while a share runs, while its capture is still
// starting, and while an upgrade waits for its answer.
TEST(MediaSwitchingPartTest, AResetStopsTheShareAndTheUpgradesWaitAndForgetsBoth) {
  MediaPart sharing(CallType::video);
  sharing.share();
  sharing.media.reset();
  EXPECT_EQ(sharing.ports.back(), "stop share");
  EXPECT_FALSE(sharing.media.isScreenShareUnderWay());
  EXPECT_FALSE(sharing.media.screenShareStartedAt());
  EXPECT_FALSE(sharing.media.savedCameraTrack());
  sharing.media.reset();
  EXPECT_EQ(std::count(sharing.ports.begin(), sharing.ports.end(), "stop share"), 1) << "a reset twice stops once";

  MediaPart starting(CallType::video);
  starting.media.startScreenShare(kDisplay);
  // One round of the queue and no finishStart, so the capture start is still open. The reset has
  // to stop it all the same, or a capture would run on without a share.
  starting.queue.runUntilIdle();
  ASSERT_TRUE(starting.screenShare.pendingStart);
  starting.media.reset();
  EXPECT_EQ(starting.ports.back(), "stop share");
  EXPECT_FALSE(starting.media.isScreenShareUnderWay());

  MediaPart upgrading(CallType::audio);
  ASSERT_FALSE(upgrading.offerUpgrade().empty());
  upgrading.media.reset();
  EXPECT_FALSE(upgrading.media.isVideoUpgradeOfferPending());
  // Goes past the wait to show that the reset took the timer away too; a timer still running would
  // log its timeout here.
  upgrading.queue.advance(MediaSwitching::kVideoUpgradeAnswerSeconds + 1);
  EXPECT_FALSE(upgrading.host.logged("no answer received within timeout"));
  // The next call may ask again at once.
  *upgrading.host.generation += 1;
  upgrading.media.requestVideoUpgrade();
  EXPECT_FALSE(upgrading.host.logged("an upgrade is already under way"));
}

}  // namespace
}  // namespace orvik::testing
