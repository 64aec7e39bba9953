// The web application's settings of a running call, handed to the part
// directly: the server's call-finished notice against the state of the
// call's media, and screenshot access during a share. (The road from the
// page through the manager is in ../web_app_call_settings_test.cpp.)
#include "calls/control/in_call/web_app_call_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "calls/control/in_call/test_support/in_call_parts.h"

namespace orvik::testing {
namespace {

using Kind = CallState::Kind;
using Strings = std::vector<std::string>;

// Each case connects a full set of parts, then overwrites the call's state, connect time, network
// and timer to build the situation, and sends the notice from another thread. The outcome is read
// from three places: the end asked of the host, the stored notice time and the log line.
TEST(WebAppCallSettingsPartTest, TheServersCallFinishedNoticeEndsOnlyACallWhoseMediaIsDown) {
  struct Case {
    const char* name;
    Kind kind;
    bool connectedBefore;
    bool mediaUp;
    bool reconnectWindowOpen;
    bool ends;
    bool recordsTime;
  };
  const Case cases[] = {
      {"still ringing", Kind::calling, false, false, false, false, false},
      {"connecting, never connected", Kind::connecting, false, false, false, false, false},
      {"connected, media flowing", Kind::connected, true, true, false, false, true},
      // Ended as a remote end: nothing is left to tell the peer.
      {"connected, media down", Kind::connected, true, false, false, true, false},
      {"inside the reconnect window", Kind::connected, true, true, true, true, false},
      {"over already", Kind::ended, true, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh parts for each case keep a stored time or an ended call from leaking into the next
    // row.
    InCallParts p(CallType::audio);
    p.connect();
    if (::testing::Test::HasFatalFailure()) return;
    p.host.call.callState = c.kind;
    if (c.connectedBefore) p.host.call.currentSession->connectedAt = p.queue.clock().now();
    // The comma puts both steps under the if. Advancing 0.1 past disconnectDelay lets the cut show
    // up as a lost connection before the notice arrives.
    if (!c.mediaUp) p.network.cut(), p.queue.advance(p.network.disconnectDelay + 0.1);
    // The connection reported a drop the media has not shown yet.
    if (c.reconnectWindowOpen) p.host.call.iceDisconnectTimer = std::make_shared<platform::WorkItem>([] {});
    // Joining first guarantees that the notice is already posted, so the empty list checked next
    // proves it waits for the main queue. It also keeps the by-reference capture valid.
    std::thread([&] { p.settings.handleServerCallFinished(); }).join();  // any thread
    EXPECT_EQ(p.host.asked, Strings{}) << "nothing before the main queue gets to it";
    p.queue.runUntilIdle();
    EXPECT_EQ(p.host.asked, c.ends ? Strings{"remote end forced"} : Strings{});
    EXPECT_EQ(p.host.call.serverCallFinishedAt.has_value(), c.recordsTime);
    // The ignoring line is expected for the two rows that never connected and for the ended one;
    // "connected, media down" must end without it.
    EXPECT_EQ(p.host.logged("[NativeCallMgr] server CALL_FINISHED — no connected call here"), !c.connectedBefore ||
                                                                                                 c.kind == Kind::ended);
  }
}

TEST(WebAppCallSettingsPartTest, ScreenshotAccessIsKeptInTheRecordAndTheDefaults) {
  InCallParts p(CallType::video);
  // Going from true to false makes the second pass a real change, so a setter that stored only
  // true would fail.
  for (const bool allowed : {true, false}) {
    p.settings.setScreenshotAccessAllowed(allowed);
    EXPECT_EQ(p.host.life.state.kept.isScreenshotAccessAllowed, allowed);
    EXPECT_EQ(p.defaults.boolValue(WebAppCallSettings::kScreenshotAccessKey), allowed);
    EXPECT_TRUE(p.host.logged(std::string("[NativeCallMgr] screenshotAccessAllowed → ") + (allowed ? "true" : "false")));
  }
  // Draining the queue first would expose a posted apply step, which the setter must not queue
  // without a share.
  p.queue.runUntilIdle();
  EXPECT_EQ(p.ports, Strings{}) << "no share running: nothing to apply";
}

// Covers both results of a revocation in turn: a share of our own window stops, then a second
// share of something else keeps going with an exclusion applied.
TEST(WebAppCallSettingsPartTest, RevokingScreenshotAccessDuringAShareStopsAnOwnWindowShareElseExcludesOurWindows) {
  InCallParts p(CallType::video);
  p.settings.setScreenshotAccessAllowed(true);
  p.media.startScreenShare(ShareableWindow{21, "main", OwningApplication{1, "OrvikDesk", "orvikdesk"}, 0, 800, 600, true});
  p.queue.runUntilIdle();
  // The start is asynchronous: it stays pending until finishStart, and the queue must run again
  // before the share counts as started.
  ASSERT_TRUE(p.screenShare.pendingStart);
  p.screenShare.finishStart();
  p.queue.runUntilIdle();
  p.screenShare.sharingOwnWindow = true;
  p.settings.setScreenshotAccessAllowed(false);
  p.queue.runUntilIdle();
  EXPECT_FALSE(p.media.isScreenSharing());
  EXPECT_TRUE(p.has("stop share"));

  p.screenShare.sharingOwnWindow = false;
  p.share();
  if (::testing::Test::HasFatalFailure()) return;
  // The mark leaves out what starting the second share recorded, so only the effects of the
  // revocation are compared.
  const auto mark = p.ports.size();
  // Access is already off from the first half, so this also shows that the setter applies an
  // unchanged value to a running share.
  p.settings.setScreenshotAccessAllowed(false);
  p.queue.runUntilIdle();
  EXPECT_EQ(Strings(p.ports.begin() + static_cast<std::ptrdiff_t>(mark), p.ports.end()), (Strings{"exclude 7 9"}));
}

}  // namespace
}  // namespace orvik::testing
