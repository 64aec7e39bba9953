// The microphone, speaker and camera buttons alone, on a running call whose
// connection records the texts for the peer: exact texts, track flags, screen
// models, the camera capture left alone under a screen share, and the
// duration timer's tick. (The road from the call windows through the manager
// is in ../in_call_controls_test.cpp.)
#include "calls/control/in_call/in_call_controls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "calls/control/in_call/test_support/in_call_parts.h"

namespace orvik::testing {
namespace {

using Strings = std::vector<std::string>;

// What the peer was sent and the screens showed since the marks.
struct Marks {
  // Takes the lengths both logs have now, so a mark has to be made before the press it measures;
  // whatever is logged earlier stays out of the comparison.
  explicit Marks(const InCallParts& p) : sent(p.host.connection.sent.size()), ports(p.ports.size()) {}
  std::size_t sent;
  std::size_t ports;
};
// Copies the log from the mark to its end. The log may only grow after the mark: if it were
// shorter than the mark, the start iterator would lie past the end. The cast is there because
// iterator arithmetic is signed.
Strings sentSince(const InCallParts& p, const Marks& m) {
  return {p.host.connection.sent.begin() + static_cast<std::ptrdiff_t>(m.sent), p.host.connection.sent.end()};
}
Strings portsSince(const InCallParts& p, const Marks& m) {
  return {p.ports.begin() + static_cast<std::ptrdiff_t>(m.ports), p.ports.end()};
}

TEST(InCallControlsPartTest, MuteAndCameraSendExactTextsFlipTheirTracksAndMirrorIntoTheScreens) {
  InCallParts p(CallType::video);
  // The presses run in table order on one call, so each starts from the state the one before it
  // left. A repeated camera-off is not filtered out: it sends its text and stops the capture
  // again.
  struct Case {
    const char* name;
    std::function<void(InCallControls&)> press;
    Strings toBob;
    Strings ports;
  };
  // The texts carry "enabled", the opposite of the button's value: setMuted(true) sends data
  // false. The speaker goes the other way, since setSpeakerEnabled(false) shows up as "speaker off
  // true", and its empty list proves that the peer gets no text.
  const Case cases[] = {
      {"mute", [](InCallControls& c) { c.setMuted(true); }, {R"({"type":"AudioToggled","data":false})"},
       {"muted true"}},
      {"unmute", [](InCallControls& c) { c.setMuted(false); }, {R"({"type":"AudioToggled","data":true})"},
       {"muted false"}},
      {"speaker off", [](InCallControls& c) { c.setSpeakerEnabled(false); }, {}, {"speaker off true"}},
      {"speaker on", [](InCallControls& c) { c.setSpeakerEnabled(true); }, {}, {"speaker off false"}},
      {"camera off", [](InCallControls& c) { c.setCameraOff(true); }, {R"({"type":"VideoToggled","data":false})"},
       {"stop capture", "camera off true", "preview none"}},
      {"camera off again", [](InCallControls& c) { c.setCameraOff(true); },
       {R"({"type":"VideoToggled","data":false})"}, {"stop capture", "camera off true", "preview none"}},
      {"camera on", [](InCallControls& c) { c.setCameraOff(false); }, {R"({"type":"VideoToggled","data":true})"},
       {"start capture video", "camera off false", "preview set"}},
  };
  for (const auto& c : cases) {
    const Marks mark(p);
    c.press(p.controls);
    // The screen models are changed by queued work. Without this drain their entries would be
    // missing here and turn up behind the next case's mark.
    p.queue.runUntilIdle();
    EXPECT_EQ(sentSince(p, mark), c.toBob) << c.name;
    EXPECT_EQ(portsSince(p, mark), c.ports) << c.name;
  }
  // Every off press in the table is followed by its on press, so all three flags must have come
  // back.
  EXPECT_TRUE(p.peer->localAudioEnabled);
  EXPECT_TRUE(p.peer->remoteAudioEnabled);
  EXPECT_TRUE(p.peer->localVideoEnabled);

  // The flags checked above could simply have kept their starting values, so each is now left in
  // its off state and read again.
  p.controls.setMuted(true);
  p.controls.setSpeakerEnabled(false);
  p.controls.setCameraOff(true);
  p.queue.runUntilIdle();
  EXPECT_FALSE(p.peer->localAudioEnabled);
  EXPECT_FALSE(p.peer->remoteAudioEnabled) << "the peer's voice is silenced here only";
  EXPECT_FALSE(p.peer->localVideoEnabled);
  EXPECT_TRUE(p.capture.isMuted);
  EXPECT_TRUE(p.capture.isCameraOff);
  // The record has to hold the choices as well, because a connection built later takes its track
  // flags from there.
  EXPECT_TRUE(p.host.call.localMuted);
  EXPECT_TRUE(p.host.call.localCameraOff);
}

TEST(InCallControlsPartTest, UnderAScreenShareTheCameraButtonFlipsTheSentScreenAndKeepsTheCameraRunning) {
  InCallParts p(CallType::video);
  p.share();
  // A fatal assertion inside a helper leaves only the helper, so the test has to look for it and
  // return by itself.
  if (::testing::Test::HasFatalFailure()) return;

  Marks mark(p);
  p.controls.setCameraOff(true);
  p.queue.runUntilIdle();
  EXPECT_EQ(sentSince(p, mark), Strings{R"({"type":"VideoToggled","data":false})"});
  EXPECT_EQ(portsSince(p, mark), Strings{"camera off true"}) << "no capture stop, the preview stays";
  EXPECT_FALSE(p.peer->localVideoEnabled) << "the screen track on the sender";
  // Both tracks must carry the flag: the camera track returns to the sender when sharing stops and
  // would otherwise come back in its earlier state.
  EXPECT_EQ(p.peer->asideCameraEnabled, false) << "and the camera track kept aside";

  mark = Marks(p);
  p.controls.setCameraOff(false);
  p.queue.runUntilIdle();
  EXPECT_EQ(sentSince(p, mark), Strings{R"({"type":"VideoToggled","data":true})"});
  EXPECT_EQ(portsSince(p, mark), Strings{"camera off false"}) << "no capture restart";
  EXPECT_TRUE(p.peer->localVideoEnabled);
  EXPECT_EQ(p.peer->asideCameraEnabled, true);
}

TEST(InCallControlsPartTest, ACameraThatFailsToStartLeavesThePreviewEmpty) {
  InCallParts p(CallType::video);
  p.controls.setCameraOff(true);
  p.queue.runUntilIdle();
  // Set only after the camera went off, so the failure hits the restart alone. The screens still
  // show the camera as on; only "preview set", which a working start adds, is missing.
  p.capture.captureError = "busy";
  const Marks mark(p);
  p.controls.setCameraOff(false);
  p.queue.runUntilIdle();
  EXPECT_EQ(portsSince(p, mark), (Strings{"start capture video", "camera off false"}));
}

TEST(InCallControlsPartTest, ChoicesMadeBeforeTheConnectionWaitInTheRecordForItsBuild) {
  InCallParts p(CallType::video);
  // Only the connection's pointer is cleared. The test keeps the peer object, so it can check that
  // no flag on it moved and hand the same object back below.
  p.host.connection.peer = nullptr;
  p.controls.setMuted(true);
  p.controls.setCameraOff(true);
  p.controls.setSpeakerEnabled(false);
  p.queue.runUntilIdle();
  EXPECT_TRUE(p.host.connection.sent.empty()) << "no connection, no text";
  EXPECT_TRUE(p.peer->localAudioEnabled && p.peer->localVideoEnabled && p.peer->remoteAudioEnabled);

  p.host.connection.peer = p.peer.get();
  p.controls.applyLocalTrackFlags();
  EXPECT_FALSE(p.peer->localAudioEnabled);
  EXPECT_FALSE(p.peer->localVideoEnabled);
  EXPECT_TRUE(p.peer->remoteAudioEnabled) << "the speaker is the screens' only";
}

TEST(InCallControlsPartTest, ATickShowsTheCallsTimeOnlyWhileThisCallLastsAndReachesTheLimits) {
  InCallParts p(CallType::audio);
  Marks mark(p);
  p.controls.durationTicked(-0.5);
  // Fractions are cut off, not rounded: 61.9 becomes 61, shown as 01:01, where rounding would give
  // 01:02. The -0.5 before it is raised to 0.
  p.controls.durationTicked(61.9);
  p.queue.runUntilIdle();
  EXPECT_EQ(portsSince(p, mark), (Strings{"timer 00:00", "timer 01:01"})) << "whole seconds, never below 0";

  mark = Marks(p);
  p.controls.durationTicked(62.0);
  // The order matters: the text is queued under the old generation, and the number moves before
  // the queue runs, so the queued work finds that its call is gone.
  ++*p.host.generation;  // the call was cleaned up before the text got out
  p.queue.runUntilIdle();
  EXPECT_EQ(portsSince(p, mark), Strings{}) << "a clean-up retires the text";

  // The value is exactly the cap, so reaching it is enough to end the call; it need not be
  // exceeded.
  p.controls.durationTicked(callLimits::kCallCapSeconds);
  p.queue.runUntilIdle();
  EXPECT_NE(std::find(p.host.asked.begin(), p.host.asked.end(), "end call"), p.host.asked.end())
      << "the limits saw the tick and ended the call at its cap";
}

}  // namespace
}  // namespace orvik::testing
