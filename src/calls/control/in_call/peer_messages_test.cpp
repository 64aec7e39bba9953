// The peer's data-channel texts, its channel and its tracks, handed to the
// part directly on a running call: what each text shows on the screens and
// logs, the callee's "accepted", two screen shares at once, and the peer's
// video reaching the video screen. (The road from Bob's channel through the
// manager is in ../data_channel_messages_test.cpp.)
#include "calls/control/in_call/peer_messages.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "calls/control/in_call/test_support/in_call_parts.h"

namespace orvik::testing {
namespace {

using Strings = std::vector<std::string>;
using Kind = CallState::Kind;

// The text goes in; every step it asks for is settled.
void peerSays(InCallParts& p, const std::string& text) {
  p.messages.received(text);
  p.queue.runUntilIdle();
}

// Gives the entries added after `mark`, a size taken earlier from the same log; the mark must not
// exceed the log's present size.
Strings since(const Strings& all, std::size_t mark) {
  return {all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()};
}

// Runs the texts one after another on a single call, so each row is judged only by what it adds to
// the port log and the host's lines. The rows also pin how lenient the parser is: a type padded
// with spaces and quotes is still known, "1", 1 and "TRUE" count as true, and a missing value or 2
// counts as false.
TEST(PeerMessagesPartTest, EachMessageWritesItsScreenFlagAndOthersAreDroppedSilently) {
  InCallParts p(CallType::video);
  struct Case {
    const char* text;
    Strings ports;
    const char* logLine;
  };
  const Case cases[] = {
      {R"({"type":"AudioToggled","data":false})", {"remote muted true"},
       "[NativeCallMgr] DataChannel AudioToggled — remoteMuted=true"},
      {R"({"type":" 'AudioToggled' ","data":"1"})", {"remote muted false"},
       "[NativeCallMgr] DataChannel AudioToggled — remoteMuted=false"},
      {R"({"type":"VideoToggled"})", {"remote video off true"},
       "[NativeCallMgr] DataChannel VideoToggled — remoteVideoOff=true"},
      {R"({"type":"VideoToggled","data":2})", {"remote video off true"}, nullptr},
      {R"({"type":"VideoToggled","data":1})", {"remote video off false"},
       "[NativeCallMgr] DataChannel VideoToggled — remoteVideoOff=false"},
      {R"({"type":"ScreenShareToggled","data":false})", {"remote sharing false"},
       "[NativeCallMgr] DataChannel ScreenShareToggled — remoteSharing=false"},
      {R"({"type":"ScreenShareToggled","data":"TRUE"})", {"remote sharing true"},
       "[NativeCallMgr] DataChannel ScreenShareToggled — remoteSharing=true"},
      {R"({"type":"CallLimitExempt","data":false})", {},
       "[CallLimit] peer says it has special calling access — no limits for this call"},
      {"endCall ", {}, nullptr},
      {"ENDCALL", {}, nullptr},
      {"accepted", {}, nullptr},
      {R"({"type":"RaiseHand","data":true})", {}, nullptr},
      {R"({"type":"AudioToggled")", {}, nullptr},
  };
  // Both marks are taken before the text goes in, which keeps earlier rows out of the comparison.
  for (const auto& c : cases) {
    const auto mark = p.ports.size();
    const auto linesBefore = p.host.lines.size();
    peerSays(p, c.text);
    EXPECT_EQ(since(p.ports, mark), c.ports) << c.text;
    const Strings newLines = since(p.host.lines, linesBefore);
    // There are three kinds of row. A given log line must be the only new one; with neither a line
    // nor a port entry expected, nothing may be logged; a row with a port entry but a null line,
    // such as VideoToggled with data 2, leaves the log unchecked.
    if (c.logLine) {
      EXPECT_EQ(newLines, Strings{c.logLine}) << c.text;
    } else if (c.ports.empty()) {
      EXPECT_TRUE(newLines.empty()) << c.text << ": " << ::testing::PrintToString(newLines);
    }
  }
  EXPECT_FALSE(p.limits.peerExempt()) << "a false CallLimitExempt changes nothing";
  EXPECT_EQ(p.host.asked, Strings{}) << "no text but the exact endCall ends the call";
}

// Checks both sides of the posted step: after received() alone the life has been asked for
// nothing, and once the queue runs it has been asked for one forced end.
TEST(PeerMessagesPartTest, ThePeersHangUpEndsTheCallAsACertainRemoteEndInAStepOfItsOwn) {
  InCallParts p(CallType::audio);
  p.messages.received("endCall");
  EXPECT_EQ(p.host.asked, Strings{}) << "not before the main queue gets to it";
  p.queue.runUntilIdle();
  EXPECT_EQ(p.host.asked, Strings{"remote end forced"});
  EXPECT_EQ(p.host.lines, Strings{"[NativeCallMgr] DataChannel endCall received — remote ended connected call"});
}

// Walks one call through the three conditions in turn: as the caller, as the callee without a
// connection, and as the callee with one. Only the last may send, so the sent list stays empty
// until then.
TEST(PeerMessagesPartTest, TheCalleeSaysAcceptedWhenTheCallersChannelArrives) {
  InCallParts p(CallType::audio);
  p.messages.remoteChannelOpened();
  EXPECT_EQ(p.host.connection.sent, Strings{}) << "the caller says nothing";
  EXPECT_FALSE(p.host.logged("[NativeCallMgr] Remote data channel opened — sending 'accepted' to caller"));

  // Replaces the session with an incoming one, which turns this side from caller into callee.
  p.host.setType(CallType::audio, CallDirection::incoming);
  p.host.connection.peer = nullptr;
  p.messages.remoteChannelOpened();
  EXPECT_EQ(p.host.connection.sent, Strings{}) << "no connection, nothing to say it on";

  p.host.connection.peer = p.peer.get();
  p.messages.remoteChannelOpened();
  EXPECT_EQ(p.host.connection.sent, Strings{"accepted"});
  EXPECT_TRUE(p.host.logged("[NativeCallMgr] Remote data channel opened — sending 'accepted' to caller"));
}

// Each row builds a fresh call, starts our share, lets some time pass and then has the peer start
// sharing. It checks which share survives, whether the camera ends up on, and exactly which texts
// the peer is sent about it.
TEST(PeerMessagesPartTest, BothSharingTheCallerWinsWithinOneAndAHalfSecondsElseTheLaterShare) {
  struct Case {
    const char* name;
    bool caller;
    bool cameraOffBefore;   // the user turned the camera off before sharing
    bool cameraOffDuring;   // ... or while sharing
    double peerStartsAfter;  // seconds after our share started
    bool unsetStart;        // our start time is not known
    bool keepsShare;
    bool cameraOnAfter;
  };
  // The 1.5 s row pins the exclusive limit: the caller keeps its share at 1.0 s and gives it up at
  // 1.5 s. The camera rows differ by when the user turned it off: during the share it comes back
  // on, before the share it stays off.
  const Case cases[] = {
      {"caller, 1 s apart", true, false, false, 1.0, false, true, true},
      {"callee, 1 s apart", false, false, false, 1.0, false, false, true},
      {"callee, 1 s apart, camera off while sharing", false, false, true, 1.0, false, false, true},
      {"callee, 1 s apart, camera off before sharing", false, true, false, 1.0, false, false, false},
      {"caller, 1.5 s apart", true, false, false, 1.5, false, false, true},
      {"caller, 2 s apart, camera off while sharing", true, false, true, 2.0, false, false, true},
      {"caller, 2 s apart, camera off before sharing", true, true, false, 2.0, false, false, false},
      {"callee, 2 s apart", false, false, false, 2.0, false, false, true},
      {"caller, start unknown", true, false, false, 0.1, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InCallParts p(CallType::video);
    if (!c.caller) p.host.setType(CallType::video, CallDirection::incoming);
    // Must come before share(): the part notes the camera's state when the screen reaches the
    // sender, and that note later decides whether the camera comes back.
    if (c.cameraOffBefore) p.controls.setCameraOff(true);
    p.queue.runUntilIdle();
    p.share();
    // A failed ASSERT inside share() only leaves share() itself, so the test has to check for it
    // here before going on.
    if (::testing::Test::HasFatalFailure()) return;
    if (c.cameraOffDuring) p.controls.setCameraOff(true);
    if (c.unsetStart) {
      // A share being stopped forgets its start while the camera goes back
      // on the sender, and is still running until it is there.
      p.peer->holdCompletions = true;
      p.media.stopScreenShare();
      ASSERT_TRUE(p.media.isScreenSharing());
      ASSERT_FALSE(p.media.screenShareStartedAt());
    }
    p.queue.advance(c.peerStartsAfter);
    // Marked after our own share and camera texts have gone out, so only the reaction to the
    // peer's start is compared.
    const auto sent = p.host.connection.sent.size();
    p.messages.received(R"({"type":"ScreenShareToggled","data":true})");
    p.queue.runUntilIdle();
    // Letting the held track swap finish completes the stop begun above. The conflict's own stop
    // was refused because one was already under way, so the peer still hears of the end only once.
    if (c.unsetStart) {
      p.peer->holdCompletions = false;
      p.peer->releaseCompletions();
      p.queue.runUntilIdle();
    }

    EXPECT_EQ(p.media.isScreenSharing(), c.keepsShare);
    EXPECT_EQ(!p.host.call.localCameraOff, c.cameraOnAfter);
    Strings expected;
    if (!c.keepsShare) expected.push_back(R"({"type":"ScreenShareToggled","data":false})");
    // The camera text comes first: it is sent as soon as the conflict is settled, while the
    // share's end is announced only once the camera track is back on the sender.
    if (!c.keepsShare && c.cameraOffDuring) expected.insert(expected.begin(), R"({"type":"VideoToggled","data":true})");
    EXPECT_EQ(since(p.host.connection.sent, sent), expected);
    EXPECT_TRUE(p.host.logged(c.keepsShare
                                  ? "[NativeCallMgr] peer started sharing at the same time — we're the caller, keeping ours"
                                  : "[NativeCallMgr] peer started screen sharing — stopping ours, camera back on"));
    if (!c.keepsShare) {
      EXPECT_EQ(p.peer->localVideoEnabled, c.cameraOnAfter) << "the camera track back on the sender";
    }
  }
}

// With no share of ours the conflict step returns at its first check, so the port log gains a
// single entry and nothing is stopped.
TEST(PeerMessagesPartTest, ThePeersShareStartWithoutOneOfOursOnlyShowsItsScreen) {
  InCallParts p(CallType::video);
  const auto mark = p.ports.size();
  peerSays(p, R"({"type":"ScreenShareToggled","data":true})");
  EXPECT_EQ(since(p.ports, mark), Strings{"remote sharing true"});
  EXPECT_FALSE(p.host.logged("stopping ours"));
}

TEST(PeerMessagesPartTest, ARemoteVideoTrackReachesTheVideoScreenAndAudioNeedsNothing) {
  InCallParts p(CallType::video);
  const auto mark = p.ports.size();
  p.messages.remoteTrackArrived({"audio", "a0", true, nullptr});
  p.queue.runUntilIdle();
  EXPECT_EQ(since(p.ports, mark), Strings{});
  EXPECT_TRUE(p.host.logged("[NativeCallMgr] Remote track: kind=audio id=a0"));
  EXPECT_FALSE(p.host.logged("attaching to VideoCallView"));

  // Two distinct track handles of the fake engine.
  const VideoTrackHandle first = p.bob->senderTrack;
  const VideoTrackHandle second = p.peer->senderTrack;
  ASSERT_TRUE(first && second && first != second);
  // The baseline for the handle's owners: the video screen should add exactly one while it shows
  // the track, and give it up when the second track replaces it.
  const auto held = first.use_count();
  p.messages.remoteTrackArrived({"video", "v0", true, first});
  p.queue.runUntilIdle();
  EXPECT_EQ(first.use_count(), held + 1);
  p.messages.remoteTrackArrived({"video", "v1", true, second});
  p.queue.runUntilIdle();
  // The extra parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(since(p.ports, mark), (Strings{"remote video", "remote video"}));
  EXPECT_EQ(p.windows.remoteVideoTrack, second);
  EXPECT_EQ(first.use_count(), held) << "the previous track is let go";
  EXPECT_TRUE(p.host.logged("[NativeCallMgr] Remote video track — attaching to VideoCallView"));
}

}  // namespace
}  // namespace orvik::testing
