// Media switching alone: a virtual queue, fake peer connections, the
// recording windows, capture and screen share, and a fake call life with
// recording signals, connection and alerts (test_support/in_call_parts.h).
#include "calls/control/in_call/media_switching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "calls/control/in_call/test_support/in_call_parts.h"

namespace orvik::testing {
namespace {

using Strings = std::vector<std::string>;
using Kind = CallState::Kind;

// The texts are compared as whole strings, so the order of the keys and the spacing count as well
// as the values.
const std::string kShareOn = R"({"type":"ScreenShareToggled","data":true})";
const std::string kShareOff = R"({"type":"ScreenShareToggled","data":false})";

TEST(MediaSwitchingPartTest, AShareKeepsTheCameraAsideAndAStoppingShareHasNoStartTime) {
  MediaPart p(CallType::video);
  // Set before the share begins, because the value is copied at the start; changing the record
  // further down must not reach that copy.
  p.host.call.localCameraOff = true;
  // The handle is kept to compare identity later: after the share the sender must hold this very
  // track, not a new camera track.
  const auto camera = p.peer->senderTrack;
  ASSERT_TRUE(camera);
  p.share();
  EXPECT_TRUE(p.has("start share display excludeAll 7 9"));
  // Checked fatally before the lookup, since at() throws for a key that is missing.
  ASSERT_TRUE(p.peer->madeTrackIds.contains(p.peer->senderTrack.get()));
  EXPECT_EQ(p.peer->madeTrackIds.at(p.peer->senderTrack.get()), "screen0");
  EXPECT_EQ(p.media.savedCameraTrack(), camera);
  // An exact comparison works because the time comes from the virtual queue's clock, which does
  // not run on by itself.
  EXPECT_EQ(p.media.screenShareStartedAt(), p.queue.clock().now());
  EXPECT_TRUE(p.media.cameraOffBeforeShare()) << "the camera's state when the share started";
  p.host.call.localCameraOff = false;
  EXPECT_TRUE(p.media.cameraOffBeforeShare());
  EXPECT_EQ(p.host.connection.sent, Strings{kShareOn});

  // Stopping has two stages. The capture, the start time and the saved track go at once, while
  // isScreenSharing stays true until the queued return of the camera to the sender is done.
  p.media.stopScreenShare();
  EXPECT_EQ(p.ports.back(), "stop share");
  EXPECT_TRUE(p.media.isScreenSharing()) << "until the camera is back on the sender";
  EXPECT_FALSE(p.media.screenShareStartedAt());
  EXPECT_FALSE(p.media.savedCameraTrack());
  // Both calls land between the two stages and must do nothing. Otherwise the stop would run
  // twice, or the button would act on a share that is already ending; the single "stop share" and
  // single off text below prove that neither happens.
  p.media.stopScreenShare();
  p.media.toggleScreenShare();
  p.queue.runUntilIdle();
  EXPECT_FALSE(p.media.isScreenShareUnderWay());
  EXPECT_EQ(p.peer->senderTrack, camera);
  EXPECT_EQ(std::count(p.ports.begin(), p.ports.end(), "stop share"), 1);
  EXPECT_EQ(p.host.connection.sent, (Strings{kShareOn, kShareOff}));
  EXPECT_EQ(p.ports.back(), "sharing false no preview");
}

TEST(MediaSwitchingPartTest, TheShareButtonAsksForContentOnlyDuringAConnectingOrConnectedVideoCall) {
  struct Case {
    const char* name;
    Kind kind;
    std::optional<CallType> type;
    bool asks;
  };
  // Both conditions are needed: a video session, and a state of connecting or connected. Each
  // refused row breaks just one of them.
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
    p.host.call.callState = c.kind;
    p.host.setType(c.type);
    const auto mark = p.ports.size();
    p.media.requestScreenShareOptions(false);
    const Strings since(p.ports.begin() + static_cast<std::ptrdiff_t>(mark), p.ports.end());
    // The emptiness test comes first because a refused request may log nothing, and since[0] would
    // then read past the end.
    EXPECT_EQ(!since.empty() && since[0] == "fetch content allowOwn=false 7 9", c.asks) << c.name;
    // Ends the fetch with an error, so the next row that asks does not meet one still open. It
    // also produces the failure line expected after the loop.
    if (c.asks) p.screenShare.finishFetch(std::nullopt, "gone");
  }
  EXPECT_TRUE(p.host.logged("[NativeCallMgr] requestScreenShareOptions — no existing video sender (audio-only call)"));
  EXPECT_TRUE(p.host.logged("[NativeCallMgr] requestScreenShareOptions — fetch failed: gone"));
}

// A window may believe in a video call whose connection carries no video:
// there is nothing to put the screen on.
TEST(MediaSwitchingPartTest, WithoutAVideoSenderTheShareFailsAndThePeerHearsNothing) {
  // Built as audio, so the connection has no video sender; only then is the session's type changed
  // to video. The share thus passes the check on the call's type and fails at the missing sender.
  MediaPart p(CallType::audio);
  p.host.setType(CallType::video);
  p.media.startScreenShare(kDisplay);
  p.queue.runUntilIdle();
  EXPECT_FALSE(p.screenShare.pendingStart) << "no capture is started for a share that cannot be sent";
  EXPECT_EQ(p.ports, Strings{});
  EXPECT_EQ(p.host.alerts(), Strings{std::string(MediaSwitching::kScreenShareFailedTitle) + ": " +
                                     MediaSwitching::kScreenShareNoSenderText});
  EXPECT_FALSE(p.media.isScreenShareUnderWay());
  EXPECT_EQ(p.host.connection.sent, Strings{});
}

// A completion that arrives once another call attempt has begun (the host's
// generation moved on) changes nothing of the new call.
TEST(MediaSwitchingPartTest, ACompletionOfAnEarlierCallDoesNothing) {
  // `start` brings the work up to one waiting step, and `arrive` delivers that step's completion
  // after the generation has moved. Where the completion already waits in the queue, `arrive` is
  // `nothing` and the later advance delivers it.
  struct Case {
    const char* name;
    CallType type;
    std::function<void(MediaPart&)> start;
    std::function<void(MediaPart&)> arrive;
  };
  const auto nothing = [](MediaPart&) {};
  const Case cases[] = {
      {"the screen track", CallType::video, [](MediaPart& p) { p.media.startScreenShare(kDisplay); }, nothing},
      {"the share's capture", CallType::video,
       [](MediaPart& p) {
         p.media.startScreenShare(kDisplay);
         // Lets the track step finish, so that the capture's start is what remains open.
         p.queue.runUntilIdle();
       },
       [](MediaPart& p) { p.screenShare.finishStart(); }},
      {"the screen on the sender", CallType::video,
       [](MediaPart& p) {
         p.media.startScreenShare(kDisplay);
         p.queue.runUntilIdle();
         // Completes the capture but leaves the queue undrained, so putting the screen on the
         // sender is the step still waiting.
         p.screenShare.finishStart();
       },
       nothing},
      {"the options", CallType::video, [](MediaPart& p) { p.media.requestScreenShareOptions(false); },
       [](MediaPart& p) { p.screenShare.finishFetch(ShareableContent{}); }},
      {"the capture permission", CallType::video,
       [](MediaPart& p) {
         // Without the permission the request has to ask for it first, and it is that reply which
         // arrives too late.
         p.screenShare.permitted = false;
         p.media.requestScreenShareOptions(true);
       },
       nothing},
      {"the upgrade's camera track", CallType::audio, [](MediaPart& p) { p.media.requestVideoUpgrade(); }, nothing},
      {"the upgrade's camera", CallType::audio,
       [](MediaPart& p) {
         // Holds the camera's completion back; otherwise the drain two lines down would finish it
         // within the old call.
         p.capture.holdCapture = true;
         p.media.requestVideoUpgrade();
         p.queue.runUntilIdle();
       },
       [](MediaPart& p) { p.capture.finishCapture(); }},
      {"the upgrade's answer", CallType::audio,
       [](MediaPart& p) {
         // The answer is handed over while the call is still current, so the connection already
         // has its command and only the result comes late.
         const auto answer = p.bobAnswers(p.offerUpgrade());
         p.media.applyVideoUpgradeAnswer(answer, "B");
       },
       nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaPart p(c.type);
    c.start(p);
    // The marks are taken after `start`, so its own rightful effects are not counted; what is
    // compared is only what follows the change of generation.
    const auto mark = p.ports.size();
    const auto commands = p.peer->commands.size();
    const auto sent = p.host.connection.sent.size();
    *p.host.generation += 1;
    c.arrive(p);
    // Moves 16 s on, past the 15 s answer wait, so the queued completions and a timer armed by the
    // earlier call both get their chance to do harm.
    p.queue.advance(MediaSwitching::kVideoUpgradeAnswerSeconds + 1);
    const Strings after(p.ports.begin() + static_cast<std::ptrdiff_t>(mark), p.ports.end());
    EXPECT_EQ(after, Strings{});
    EXPECT_EQ(p.host.connection.sent.size(), sent);
    EXPECT_FALSE(p.media.isScreenSharing());
    EXPECT_FALSE(p.host.ice.isRemoteDescriptionSet()) << "no answer applied";
    // For the upgrade rows this means the call is still audio: a late answer must not turn the new
    // call into a video call.
    EXPECT_EQ(p.host.sessionType(), c.type);
    EXPECT_FALSE(p.host.logged("no answer received within timeout"));
    const Strings newCommands(p.peer->commands.begin() + static_cast<std::ptrdiff_t>(commands),
                              p.peer->commands.end());
    EXPECT_EQ(newCommands, Strings{});
  }
}

TEST(MediaSwitchingPartTest, TheUpgradeOfferGoesToThePeersDeviceAsAFrameOfItsOwn) {
  MediaPart p(CallType::audio);
  // No upgrade has been requested yet, so the offer is refused and left to the ordinary path.
  EXPECT_FALSE(p.media.takeVideoUpgradeOffer(std::string("{}"))) << "an offer nobody asked the upgrade for";
  const auto offer = p.offerUpgrade();
  ASSERT_FALSE(offer.empty());
  // The order shows the chain: the track is attached first, then the camera starts. The offer is
  // the last step, so a frame goes out only once there is video to offer.
  EXPECT_EQ(p.ports, (Strings{"upgrade state requesting", "attach video", "start capture video", "upgrade preview"}));
  // Fatal, because the next line indexes the list.
  ASSERT_EQ(p.host.signals.frames.size(), 1u);
  const auto& frame = p.host.signals.frames[0];
  EXPECT_EQ(frame.value("type", ""), "videoUpgradeOffer");
  // An address is the user number and the device joined by an underscore: device "B" of user 4712
  // gives "4712_B". The offer is aimed at the one device in the call, not at all of the user's
  // devices.
  EXPECT_EQ(frame.value("to", ""), "4712_B");
  EXPECT_EQ(frame.value("from", ""), "4711_deskA");
  EXPECT_EQ(frame.value("sdp", ""), offer);
  EXPECT_TRUE(p.media.isVideoUpgradeOfferPending());
  // The same text is refused the second time. What decides is the flag set when the upgrade's
  // camera started, not the offer's content, and taking one offer uses that flag up.
  EXPECT_FALSE(p.media.takeVideoUpgradeOffer(offer)) << "the next offer is an ordinary one";
  // While the first offer waits for its answer, another request is turned away with a log line;
  // the frame count stays at 1.
  p.media.requestVideoUpgrade();
  EXPECT_TRUE(p.host.logged("[NativeCallMgr] requestVideoUpgrade — an upgrade is already under way"));
  EXPECT_EQ(p.host.signals.frames.size(), 1u);
}

TEST(MediaSwitchingPartTest, WithoutThePeersOrOurOwnAddressTheUpgradeOfferIsNotSent) {
  // Each entry removes one of the three parts the two addresses are made of, on a fresh call, so
  // each missing part is shown to be enough to hold the offer back.
  const std::function<void(MediaCall&)> forget[] = {
      [](MediaCall& h) { h.call.remoteDeviceUdid.reset(); },
      [](MediaCall& h) { h.call.remoteUserNumber.reset(); },
      [](MediaCall& h) { h.life.state.kept.myDeviceUdid.reset(); },
  };
  for (const auto& unknown : forget) {
    MediaPart p(CallType::audio);
    unknown(p.host);
    ASSERT_FALSE(p.offerUpgrade().empty()) << "the connection made the offer";
    EXPECT_EQ(p.host.signals.frames.size(), 0u);
    EXPECT_TRUE(p.host.logged("[NativeCallMgr] Video upgrade — peer or own address unknown; offer not sent"));
    // An offer that never left must not count as waiting, or an answer could be accepted for it
    // and further requests would be refused.
    EXPECT_FALSE(p.media.isVideoUpgradeOfferPending());
  }
}

TEST(MediaSwitchingPartTest, AnAnswerReachesTheConnectionOnlyWhileOurOfferWaitsAndFromThePeersDevice) {
  struct Case {
    const char* name;
    std::function<void(MediaPart&)> before;
    const char* device;
    bool applied;
    // Our offer still waits for the peer's device afterwards.
    bool stillWaits;
  };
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
    const auto answer = p.bobAnswers(p.offerUpgrade());
    // Runs after the answer has been made, so every row delivers an answer that fits the offer;
    // only the waiting state or the device decides whether it is applied.
    c.before(p);
    // Counted after `before` has run, so commands it may have caused are not mistaken for the
    // answer's.
    const auto commands = p.peer->commands.size();
    p.media.applyVideoUpgradeAnswer(answer, std::string(c.device));
    p.queue.runUntilIdle();
    // The row that waits 16 s is still applied: the end of the 15 s wait does not withdraw the
    // offer, so a slow peer can still bring the call to video.
    EXPECT_EQ(p.peer->commands.size() > commands, c.applied) << "the answer went to the connection";
    EXPECT_EQ(p.host.ice.isRemoteDescriptionSet(), c.applied) << "candidates held for the answer go in";
    EXPECT_EQ(p.host.sessionType(), c.applied ? CallType::video : CallType::audio);
    EXPECT_EQ(p.has("switch to video cameraOff=false preview"), c.applied);
    // An ignored answer leaves the connection in haveLocalOffer, because nothing has been set as
    // its remote description.
    EXPECT_EQ(p.peer->signalingState(),
              c.applied ? FakePeerConnection::SignalingState::stable : FakePeerConnection::SignalingState::haveLocalOffer);
    // An answer from device "C" does not use up the wait, so "B" can still answer. A superseded
    // offer or a reset ends it, and an applied answer does too.
    EXPECT_EQ(p.media.isVideoUpgradeOfferPending(), c.stillWaits);
    EXPECT_EQ(p.host.logged("videoUpgradeAnswer ignored"), !c.applied);
  }
}

TEST(MediaSwitchingPartTest, RevokedScreenshotAccessStopsAShareOfOurOwnWindowElseUpdatesTheExclusion) {
  MediaPart p(CallType::video);
  // The port log prints the window numbers in decimal: 0x3a00007 is 60817415 and 0x3a00011 is
  // 60817425. Values this large also show that the numbers pass through without being shortened.
  p.windows.windowNumbers = {0x3a00007, 0x3a00011};
  p.media.applyScreenshotAccess(false);
  p.media.applyScreenshotAccess(true);
  // From here the shared window is one of our own. Leaving it out of the picture would leave
  // nothing to share, so the third call logs a stop and no further "exclude".
  p.screenShare.sharingOwnWindow = true;
  p.media.applyScreenshotAccess(false);
  EXPECT_EQ(p.ports, (Strings{"exclude 60817415 60817425", "include 60817415 60817425", "stop share"}));
}

TEST(MediaSwitchingPartTest, AResetStopsTheShareAndTheUpgradesWaitAndForgetsBoth) {
  MediaPart sharing(CallType::video);
  sharing.share();
  sharing.media.reset();
  EXPECT_EQ(sharing.ports.back(), "stop share");
  EXPECT_FALSE(sharing.media.isScreenShareUnderWay());
  EXPECT_FALSE(sharing.media.screenShareStartedAt());
  EXPECT_FALSE(sharing.media.savedCameraTrack());
  // The first reset replaced the whole state, so the second finds neither a running nor a starting
  // share and has nothing to stop.
  sharing.media.reset();
  EXPECT_EQ(std::count(sharing.ports.begin(), sharing.ports.end(), "stop share"), 1) << "a reset twice stops once";

  MediaPart starting(CallType::video);
  starting.media.startScreenShare(kDisplay);
  starting.queue.runUntilIdle();
  // Makes sure the capture is really still starting; the reset below must then take the branch for
  // a share that is under way but not yet running.
  ASSERT_TRUE(starting.screenShare.pendingStart);
  starting.media.reset();
  EXPECT_EQ(starting.ports.back(), "stop share");
  EXPECT_FALSE(starting.media.isScreenShareUnderWay());

  MediaPart upgrading(CallType::audio);
  ASSERT_FALSE(upgrading.offerUpgrade().empty());
  upgrading.media.reset();
  EXPECT_FALSE(upgrading.media.isVideoUpgradeOfferPending());
  // Goes 1 s past the answer wait. The reset cancelled the timer, so its timeout line must not
  // appear.
  upgrading.queue.advance(MediaSwitching::kVideoUpgradeAnswerSeconds + 1);
  EXPECT_FALSE(upgrading.host.logged("no answer received within timeout"));
  // The next call may ask again at once.
  *upgrading.host.generation += 1;
  // The pending offer went with the old state. Had it survived the reset, this request would be
  // refused as a second upgrade.
  upgrading.media.requestVideoUpgrade();
  EXPECT_FALSE(upgrading.host.logged("an upgrade is already under way"));
}

}  // namespace
}  // namespace orvik::testing
