// The web application's call settings: the special-access list, the server's
// call-finished notice, screenshot access, sign-out and the subscription.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "calls/control/native_call_manager.h"
#include "calls/control/test_support/connected_call_harness.h"

namespace orvik::testing {
namespace {

using Kind = CallState::Kind;
using Strings = std::vector<std::string>;

// The two helpers match differently: has wants a whole recorded port line, while countLines counts
// the log lines that merely contain the given part.
class WebAppCallSettingsTest : public ::testing::Test, public ConnectedCallHarness {
 protected:
  bool has(const std::string& line) const { return std::find(ports.begin(), ports.end(), line) != ports.end(); }
  std::size_t countLines(const std::string& part) const {
    return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(part) != std::string::npos; });
  }
};

// Whitespace is cut at both ends, tabs and newlines included, before blanks are dropped and
// duplicates merged, so "4712" and "\t4712\n" become one entry and a list of blanks gives an empty
// set.
TEST(SpecialCallingNumbers, AreTrimmedWithoutBlanksAndCountedOnce) {
  struct Case {
    std::vector<std::string> given;
    std::set<std::string> stored;
  };
  const Case cases[] = {
      {{" 4712 ", "", "4713"}, {"4712", "4713"}},
      {{"4712", "4712", "\t4712\n"}, {"4712"}},
      {{"  ", ""}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(specialCallingNumberSet(c.given), c.stored);
}

TEST_F(WebAppCallSettingsTest, OwnSpecialAccessTellsThePeerOnceAndLogsOnlyRealChanges) {
  connectCall(CallType::audio);
  // The three entries shrink to the single number 9999, hence list=1 in the log line below.
  manager->setCallLimitExempt(false, {" 9999 ", "", "9999"});
  EXPECT_TRUE(logged("[CallLimit] special calling access — me=false list=1 OrvikID(s)"));
  manager->setCallLimitExempt(true, {});
  // The repeated call changes nothing: Bob still gets one message, and only one line in all
  // carries "(changed)".
  manager->setCallLimitExempt(true, {});
  queue.advance(0.5);
  EXPECT_EQ(bobEvents->messages, (Strings{R"({"type":"CallLimitExempt","data":true})"}));
  EXPECT_EQ(countLines(" (changed)"), 1u);
  EXPECT_TRUE(has("hide limit banner"));
}

// The peer here is 4712. A list with only 1111 leaves the ports silent, and adding " 4712",
// leading space and all, hides the banner although own access stays false.
TEST_F(WebAppCallSettingsTest, APeerOnTheListHasTheBannerHiddenEvenWithoutOwnAccess) {
  connectCall(CallType::audio);
  const auto mark = portsMark();
  manager->setCallLimitExempt(false, {"1111"});
  queue.runUntilIdle();
  EXPECT_TRUE(portsSince(mark).empty());
  // The join guarantees that the call has been posted before the queue runs. Without it the queue
  // might go idle first.
  std::thread([&] { manager->setCallLimitExempt(false, {"1111", " 4712"}); }).join();  // any thread
  queue.runUntilIdle();
  EXPECT_EQ(portsSince(mark), (Strings{"hide limit banner"}));
  EXPECT_EQ(manager->callLimits().specialCallingNumbers(), (std::set<std::string>{"1111", "4712"}));
}

// Which calls the notice ends is the part's rule
// (in_call/web_app_call_settings_test.cpp); here, the page's notice from
// any thread reaches a connected call whose media is down, and ends it.
TEST_F(WebAppCallSettingsTest, TheServersCallFinishedNoticeFromAnyThreadEndsACallWhoseMediaIsDown) {
  connectCall(CallType::audio);
  network.cut();
  // Just past the disconnect delay the media is down but the call still counts as connected. The
  // assertion below pins that down, since a call that had already ended would prove nothing about
  // the notice.
  queue.advance(network.disconnectDelay + 0.1);
  ASSERT_EQ(manager->callState().kind(), Kind::connected);
  std::thread([&] { manager->handleServerCallFinished(); }).join();
  queue.runUntilIdle();
  EXPECT_EQ(manager->callState().kind(), Kind::idle);
  EXPECT_TRUE(logged("the other side is gone"));
}

TEST_F(WebAppCallSettingsTest, ScreenshotAccessIsPersistedAndReadBackByTheNextManager) {
  manager->setScreenshotAccessAllowed(true);
  EXPECT_TRUE(logged("[NativeCallMgr] screenshotAccessAllowed → true"));
  // The second manager shares the defaults object with the first, and that is how the stored flag
  // reaches it.
  NativeCallManager::Collaborators c{signaling, peer, tones, windows, alerts, capture, share, displaySleep, defaults};
  c.log = [](const std::string&) {};
  auto next = NativeCallManager::create(std::move(c));
  EXPECT_TRUE(next->state().kept.isScreenshotAccessAllowed);
  // No share running: nothing to apply.
  EXPECT_FALSE(has("exclude 7 9") || has("include"));
}

TEST_F(WebAppCallSettingsTest, SignOutDuringACallEndsItWithThePeerToldBeforeTheCredentialsGo) {
  connectCall(CallType::audio);
  manager->clearCredentials();
  EXPECT_FALSE(manager->hasCredentials());
  // Checked with no time advanced after clearCredentials, so the call must already have ended
  // inside that call. The frame still names 4711, which shows that it was built while the account
  // was known.
  EXPECT_EQ(manager->callState().kind(), Kind::ended);
  const auto frames = callFrames();
  EXPECT_NE(std::find(frames.begin(), frames.end(), "endCall 4712_B 4711_deskA"), frames.end());
  queue.advance(0.5);
  EXPECT_EQ(bobEvents->messages, (Strings{"endCall"}));
  EXPECT_TRUE(logged("[NativeCallMgr] Credentials cleared on signout (was: 4711)"));
  // The call rests in the ended state at first and is back to idle once these ten seconds have
  // passed.
  queue.advance(10.0);
  EXPECT_EQ(manager->callState().kind(), Kind::idle);
  EXPECT_TRUE(has("close audio"));
}

TEST_F(WebAppCallSettingsTest, TheSubscriptionFlagIsKeptAndLogged) {
  manager->setLocalIsSubscribed(true);
  EXPECT_TRUE(manager->callLimits().localIsSubscribed());
  EXPECT_TRUE(logged("[NativeCallMgr] localIsSubscribed = true"));
}

}  // namespace
}  // namespace orvik::testing
