// Account-tier call limits: whole calls driven tick by tick on a fake clock
// in a given time zone (midnight included), the decisions and texts as
// tables, the local day, the daily seconds in the user defaults, and the
// banner's re-show.
#include "calls/control/in_call/call_limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "calls/control/native_call_manager.h"
#include "calls/control/shared/test_support/fake_call_life.h"
#include "calls/control/test_support/connected_call_harness.h"

namespace orvik::testing {
namespace {

using Strings = std::vector<std::string>;
using Kind = CallState::Kind;
using WallTime = platform::Clock::WallTime;

// 2026-03-10T22:59:00Z: 23:59:00 in Berlin, a minute before its midnight.
WallTime berlinMinuteBeforeMidnight() { return WallTime(std::chrono::seconds(1773183540)); }

// Each row gives one instant and the local day it must fall in. 1773183600 is midnight in Berlin,
// so the key moves on and the count restarts at 0, while the same instant is still 23:00 in UTC
// (23 × 3600 = 82800) and 19:00 in New York (68400). The New York row also pins summer time,
// already in force there on 10 March: standard time would give 64800.
TEST(LocalDay, FollowsTheTimeZonesMidnight) {
  struct Case {
    std::int64_t unixSeconds;
    const char* zone;
    LocalDay day;
  };
  const Case cases[] = {
      {1773183540, "Europe/Berlin", {"2026-03-10", 86340}},
      {1773183599, "Europe/Berlin", {"2026-03-10", 86399}},
      {1773183600, "Europe/Berlin", {"2026-03-11", 0}},
      {1773183600, "UTC", {"2026-03-10", 82800}},
      {1773183600, "America/New_York", {"2026-03-10", 68400}},
      {1767225600, "Asia/Tokyo", {"2026-01-01", 32400}},
      {1767225599, "UTC", {"2025-12-31", 86399}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(localDayOf(WallTime(std::chrono::seconds(c.unixSeconds)), c.zone), c.day)
        << c.unixSeconds << " " << c.zone;
  }
  // An empty zone follows the machine that runs the test, so the date itself can't be pinned. Only
  // the length of "yyyy-MM-dd" is checked.
  EXPECT_EQ(localDayOf(WallTime(std::chrono::seconds(1773183600)), "").key.size(), 10u) << "the device's own zone";
}

TEST(CallLimitTexts, CountMinutesFromTheThresholdAndShowLongCallsInMinutes) {
  EXPECT_EQ(dailyVideoWarningText(600), "10 minutes left for free video call");
  EXPECT_EQ(dailyVideoWarningText(300), "5 minutes left for free video call");
  EXPECT_EQ(dailyVideoWarningText(180), "3 minutes left for free video call");
  // 60 s is not one of kWarningThresholds. It is here to pin the singular "minute", since the
  // texts work out their number from the threshold (60 / 60 = 1).
  EXPECT_EQ(dailyVideoWarningText(60), "1 minute left for free video call");
  EXPECT_EQ(callCapWarning(600, 0), (CallLimitWarning{600, "10 minutes left — extend the call, or it will end.", true}));
  // One extension used leaves one of kMaxExtensions (2), so the offer stands. At a count of 2 the
  // text changes along with the flag, as the next line shows.
  EXPECT_EQ(callCapWarning(600, 1).canExtend, true);
  EXPECT_EQ(callCapWarning(600, 2), (CallLimitWarning{600, "This call will end in 10 minutes.", false}));
  EXPECT_EQ(callCapWarning(300, 0), (CallLimitWarning{300, "This call will end in 5 minutes.", false}));
  EXPECT_EQ(callCapWarning(180, 1), (CallLimitWarning{180, "This call will end in 3 minutes.", false}));
  EXPECT_EQ(callCapWarning(60, 0).text, "This call will end in 1 minute.");
  EXPECT_EQ(callDurationText(0), "00:00");
  EXPECT_EQ(callDurationText(59), "00:59");
  // 4500 s is 75 × 60 with no rest. Minutes run on past 59 and do not turn into "1:15:00".
  EXPECT_EQ(callDurationText(4500), "75:00");
}

// Each row changes the default facts and names the rule that must win. Rows that set several facts
// at once pin the precedence: a listed peer on free video at 5000 s gets peerOnList, so neither
// the daily budget nor the cap ends that call.
TEST(CallLimitDecisions, TheFirstRuleThatAppliesDecides) {
  using Rule = CallLimitDecision::Rule;
  struct Case {
    const char* name;
    // Edits a default CallLimitFacts in place, so a row names just the facts that matter to it,
    // and the rest describe a call with no exemption and a cap of 3600 s.
    std::function<void(CallLimitFacts&)> facts;
    Rule rule;
    bool sendExempt;
    bool endCall;
    std::vector<int> warnings;
  };
  const Case cases[] = {
      {"exempt at 3 s sends", [](CallLimitFacts& f) { f.callLimitExempt = true, f.elapsedSeconds = 3; },
       Rule::specialAccess, true, false, {}},
      {"exempt at 3 s once", [](CallLimitFacts& f) {
         // With 3 in the set of seconds already sent, a second tick at 3 s must not tell the peer
         // again.
         f.callLimitExempt = true, f.elapsedSeconds = 3, f.sentCallLimitExemptAt = {3};
       }, Rule::specialAccess, false, false, {}},
      {"exempt past the cap", [](CallLimitFacts& f) { f.callLimitExempt = true, f.elapsedSeconds = 9000; },
       Rule::specialAccess, false, false, {}},
      {"peer said exempt beats the list", [](CallLimitFacts& f) {
         // At 3600 s the per-call cap would end the call. Both exemptions hold here, and the
         // peer's own word is the one reported.
         f.peerCallLimitExempt = f.peerOnSpecialList = true, f.elapsedSeconds = 3600;
       }, Rule::peerSaidExempt, false, false, {}},
      {"listed peer on free video", [](CallLimitFacts& f) {
         f.peerOnSpecialList = f.freeToFreeVideo = true, f.elapsedSeconds = 5000;
       }, Rule::peerOnList, false, false, {}},
      {"daily budget, 100 s left at the first tick", [](CallLimitFacts& f) {
         // 1699 s used before plus 1 s of this call makes 1700, which leaves 100 of the 1800. That
         // is below all three thresholds, so one tick returns 600, 300 and 180 together, largest
         // first.
         f.freeToFreeVideo = true, f.dailyVideoUsedBefore = 1699, f.elapsedSeconds = 1;
       }, Rule::dailyVideo, false, false, {600, 300, 180}},
      {"daily budget counts from the upgrade", [](CallLimitFacts& f) {
         // The call has drawn on the budget since second 2399, so it has used 3599 − 2399 = 1200 s
         // and exactly 600 are left. A threshold fires when the time left equals it, not just when
         // it drops below.
         f.freeToFreeVideo = true, f.dailyVideoCountedFrom = 2399, f.elapsedSeconds = 3599;
       }, Rule::dailyVideo, false, false, {600}},
      {"daily budget spent", [](CallLimitFacts& f) {
         // 1799 + 1 reaches 1800 and ends the call. No warning comes with the end, although none
         // has fired yet.
         f.freeToFreeVideo = true, f.dailyVideoUsedBefore = 1799, f.elapsedSeconds = 1;
       }, Rule::dailyVideo, false, true, {}},
      {"cap, fired warnings stay fired", [](CallLimitFacts& f) {
         // 3600 − 3350 leaves 250 s, below both 600 and 300. The 600-s warning has fired already,
         // so only the 300-s one is returned.
         f.elapsedSeconds = 3350, f.firedCallLimitWarnings = {600};
       }, Rule::perCallCap, false, false, {300}},
      {"cap reached", [](CallLimitFacts& f) { f.elapsedSeconds = 3600; }, Rule::perCallCap, false, true, {}},
      {"extended cap", [](CallLimitFacts& f) { f.elapsedSeconds = 3600, f.callCapSeconds = 4800; },
       Rule::perCallCap, false, false, {}},
  };
  for (const auto& c : cases) {
    CallLimitFacts facts;
    c.facts(facts);
    const auto decision = decideCallLimits(facts);
    EXPECT_EQ(decision.rule, c.rule) << c.name;
    EXPECT_EQ(decision.sendExempt, c.sendExempt) << c.name;
    EXPECT_EQ(decision.endCall, c.endCall) << c.name;
    std::vector<int> thresholds;
    // Only the thresholds and their order are compared here; the texts have their own test above.
    for (const auto& w : decision.warnings) thresholds.push_back(w.threshold);
    EXPECT_EQ(thresholds, c.warnings) << c.name;
  }
}

// A connected call whose ticks the test gives, one virtual second apart, in
// the time zone of its choice.
struct LimitedCall : ConnectedCallHarness {
  // Replaces the harness's manager by one built on the same collaborators but with the given zone.
  // Call it before connectCall and before any setting is made on the manager, since the new
  // manager knows nothing of what the old one was told.
  void useTimeZone(const std::string& zone) {
    NativeCallManager::Collaborators c{signaling, peer, tones, windows, alerts, capture, share, displaySleep, defaults};
    c.strings = &strings;
    c.log = [this](const std::string& line) { lines.push_back(line); };
    c.timeZone = zone;
    c.postBackgroundNotification = [this](const std::string& title, const std::string& body) {
      notices.push_back(title + ": " + body);
    };
    manager = NativeCallManager::create(std::move(c));
    manager->setWebView(page);
  }
  // The background notices in the order they were posted, each as "title: body".
  std::vector<std::string> notices;
};

// Joins the harness to a gtest fixture, so the TEST_F bodies use its members directly. The
// scenario test below is a plain TEST, because it needs a new LimitedCall for each of its rows.
class CallLimitsTest : public ::testing::Test, public LimitedCall {};

TEST(CallLimitScenarios, WholeCallsTickByTick) {
  // What happens at a second before its tick (the peer's message, a press
  // of Extend, the upgrade to video).
  using Action = std::function<void(LimitedCall&)>;
  // An extension adds 1200 s to the cap and the warnings start over against the new one. Pressed
  // at 3100 s, it moves the cap from 3600 to 4800, so the warnings return at 4200, 4500 and 4620;
  // pressed again at 4700 it gives 6000, with warnings at 5400, 5700 and 5820. The press at 5500
  // finds no extension left and leaves no event.
  const Action extend = [](LimitedCall& t) { t.manager->extendCall(true); };
  const Action peerExempt = [](LimitedCall& t) {
    // Sent from the peer's end of the data channel, so the manager receives and reads the message
    // as it would in a real call.
    t.bob->sendDataChannelMessage(R"({"type":"CallLimitExempt","data":true})");
  };
  // The upgrade's answer came: the call screens switch to video.
  const Action upgrade = [](LimitedCall& t) { t.manager->mediaSwitching().switchCallUIToVideo(false); };
  // The defaults describe two free accounts without special access, at noon in Berlin, with
  // nothing used today. The rows use designated initializers, which C++ requires in the order of
  // declaration, so a new member must be placed where the rows can name it in turn.
  struct Scenario {
    const char* name;
    CallType type;
    bool meGold = false;
    bool peerGold = false;
    bool meExempt = false;
    bool peerListed = false;
    int usedToday = 0;
    const char* zone = "Europe/Berlin";
    WallTime start = WallTime(std::chrono::seconds(1773140400));  // 12:00 in Berlin
    // The last second to tick. A call that ends sooner stops the loop there, so a value beyond the
    // expected end also proves that the call doesn't outlive its limit.
    int runTo = 0;
    std::map<int, Action> actions{};
    // "<second> <event>" in order; the call ends where "ended" stands.
    Strings events;
    // The daily seconds stored once the call is torn down.
    std::optional<std::pair<std::string, int>> stored{};
  };
  const std::string extendText = R"(10 minutes left — extend the call, or it will end.)";
  const std::string extendedMessage = R"({"type":"CallExtended","data":true})";
  const std::string exemptMessage = R"({"type":"CallLimitExempt","data":true})";
  // The expected seconds follow from the limits. The upgrade acts before tick 2400, so the budget
  // counts from second 2399 and ends at 2399 + 1800 = 4199, with warnings at 3599, 3899 and 4019.
  // Across Berlin's midnight, tick 60 opens a new day: the banner is hidden, the warnings may fire
  // again, and the call ends at 60 + 1800 = 1860. In UTC the day stays the same, so 1700 used
  // seconds leave 100.
  const Scenario scenarios[] = {
      {.name = "free audio call",
       .type = CallType::audio,
       .runTo = 4000,
       .events = {"3000 banner " + extendText + " [Extend]", "3300 cleared", "3300 banner This call will end in 5 minutes.",
                  "3420 cleared", "3420 banner This call will end in 3 minutes.", "3600 hide", "3600 sent endCall",
                  "3600 ended"}},
      {.name = "extended twice, the third press does nothing",
       .type = CallType::audio,
       .runTo = 6100,
       .actions = {{3100, extend}, {4700, extend}, {5500, extend}},
       .events = {"3000 banner " + extendText + " [Extend]", "3100 hide", "3100 sent " + extendedMessage,
                  "4200 banner " + extendText + " [Extend]", "4500 cleared",
                  "4500 banner This call will end in 5 minutes.", "4620 cleared",
                  "4620 banner This call will end in 3 minutes.", "4700 hide", "4700 sent " + extendedMessage,
                  "5400 banner This call will end in 10 minutes.", "5700 cleared",
                  "5700 banner This call will end in 5 minutes.", "5820 cleared",
                  "5820 banner This call will end in 3 minutes.", "6000 hide", "6000 sent endCall", "6000 ended"}},
      {.name = "a subscriber's video call has the per-call cap",
       .type = CallType::video,
       .meGold = true,
       .usedToday = 1790,
       .runTo = 3600,
       .events = {"3000 banner " + extendText + " [Extend]", "3300 cleared",
                  "3300 banner This call will end in 5 minutes.", "3420 cleared",
                  "3420 banner This call will end in 3 minutes.", "3600 hide", "3600 sent endCall", "3600 ended"},
       .stored = std::pair<std::string, int>{"2026-03-10", 1790}},
      {.name = "free video with 1500 s used today",
       .type = CallType::video,
       .usedToday = 1500,
       .runTo = 400,
       .events = {"1 banner 10 minutes left for free video call", "1 cleared",
                  "1 banner 5 minutes left for free video call", "120 cleared",
                  "120 banner 3 minutes left for free video call", "300 hide", "300 sent endCall", "300 ended"},
       .stored = std::pair<std::string, int>{"2026-03-10", 1800}},
      {.name = "special access tells the peer at 3 s and 30 s and has no limit",
       .type = CallType::video,
       .meExempt = true,
       .usedToday = 1800,
       .runTo = 3700,
       .events = {"3 sent " + exemptMessage, "30 sent " + exemptMessage},
       .stored = std::pair<std::string, int>{"2026-03-10", 1800}},
      {.name = "a peer on the special list",
       .type = CallType::audio,
       .peerListed = true,
       .runTo = 3700,
       .events = {}},
      {.name = "the peer's special access mid-call",
       .type = CallType::audio,
       .runTo = 3700,
       .actions = {{3100, peerExempt}},
       .events = {"3000 banner " + extendText + " [Extend]", "3100 hide"}},
      {.name = "free video across Berlin's midnight",
       .type = CallType::video,
       .usedToday = 1700,
       .start = berlinMinuteBeforeMidnight(),
       .runTo = 2000,
       .events = {"1 banner 10 minutes left for free video call", "1 cleared", "1 cleared",
                  "1 banner 3 minutes left for free video call", "60 hide",
                  "1260 banner 10 minutes left for free video call", "1560 cleared",
                  "1560 banner 5 minutes left for free video call", "1680 cleared",
                  "1680 banner 3 minutes left for free video call", "1860 hide", "1860 sent endCall", "1860 ended"},
       .stored = std::pair<std::string, int>{"2026-03-11", 1800}},
      {.name = "the same minute in UTC is no midnight",
       .type = CallType::video,
       .usedToday = 1700,
       .zone = "UTC",
       .start = berlinMinuteBeforeMidnight(),
       .runTo = 2000,
       .events = {"1 banner 10 minutes left for free video call", "1 cleared", "1 cleared",
                  "1 banner 3 minutes left for free video call", "100 hide", "100 sent endCall", "100 ended"},
       .stored = std::pair<std::string, int>{"2026-03-10", 1800}},
      {.name = "an audio call upgraded to video draws on the budget from the upgrade",
       .type = CallType::audio,
       .runTo = 5000,
       .actions = {{2400, upgrade}},
       .events = {"3599 banner 10 minutes left for free video call", "3899 cleared",
                  "3899 banner 5 minutes left for free video call", "4019 cleared",
                  "4019 banner 3 minutes left for free video call", "4199 hide", "4199 sent endCall", "4199 ended"},
       .stored = std::pair<std::string, int>{"2026-03-10", 1800}},
  };

  for (const auto& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    // A new harness for each row, so no call, setting or port line passes from one scenario to the
    // next.
    LimitedCall t;
    t.useTimeZone(sc.zone);
    // The call is set up on a clock five seconds behind the scenario's start; the clock is then
    // put exactly on the start, whatever time connecting took. Tick 60 of the midnight rows
    // depends on that exact start.
    t.queue.clock().setNow(sc.start - std::chrono::seconds(5));
    // The page's settings arrive before the call.
    t.manager->setLocalIsSubscribed(sc.meGold);
    // "4712" is the number of the peer that connectCall is given below, so listing it puts this
    // very peer on the special-access list.
    t.manager->setCallLimitExempt(sc.meExempt, sc.peerListed ? Strings{"4712"} : Strings{});
    CallUser callee = ManagerHarness::bob();
    callee.isSubscribed = sc.peerGold;
    t.connectCall(sc.type, callee);
    // A failed ASSERT inside connectCall returns from that function alone. Without this check the
    // loop would go on with a call that never connected.
    if (::testing::Test::HasFatalFailure()) return;
    // The test gives the ticks: the call's own duration timer stops.
    t.manager->timersForTesting().stopAll();
    t.queue.clock().setNow(sc.start);
    // Stored under the key of the scenario's own zone, as a count under another day's key would
    // read as 0. It has to come before begin(), which takes the seconds used so far as the base
    // for this call.
    setDailyVideoUsedSeconds(t.defaults, localDayOf(sc.start, sc.zone).key, sc.usedToday);
    t.manager->callLimits().begin();

    Strings events;
    // Both cursors start at the present ends of the logs, so what connecting wrote there doesn't
    // appear among the events.
    std::size_t portsSeen = t.ports.size();
    std::size_t bobSeen = t.bobEvents->messages.size();
    // Turns what is new in the two logs into "<second> <event>" lines and moves the cursors on, so
    // each entry is reported once. The windows' lines are read before the peer's messages, so
    // within one collection "hide" stands before "sent" whatever their true order was.
    const auto collect = [&](int second) {
      for (; portsSeen < t.ports.size(); ++portsSeen) {
        const auto& line = t.ports[portsSeen];
        // Has to be tested before the next branch, whose prefix "limit banner " matches this line
        // too and would report a banner with the text "cleared".
        if (line.starts_with("limit banner cleared")) {
          events.push_back(std::to_string(second) + " cleared");
        } else if (line.starts_with("limit banner ")) {
          // 13 is the length of "limit banner ", so what remains is the banner's text, with "
          // [Extend]" where an extension is offered.
          events.push_back(std::to_string(second) + " banner " + line.substr(13));
        } else if (line == "hide limit banner") {
          events.push_back(std::to_string(second) + " hide");
        }
      }
      for (; bobSeen < t.bobEvents->messages.size(); ++bobSeen) {
        events.push_back(std::to_string(second) + " sent " + t.bobEvents->messages[bobSeen]);
      }
    };
    // One round is one second: time moves on, the action for this second runs, then the tick. An
    // action at second s is therefore in force when tick s is decided.
    for (int s = 1; s <= sc.runTo; ++s) {
      t.queue.advance(1.0);
      // A warning that replaces a visible banner clears it at its tick and shows the new text a
      // moment later, within the next second. That text turns up during this advance and belongs
      // to the previous tick, hence s - 1: "3300 cleared" is collected at 3300 and "3300 banner
      // ..." at the start of round 3301.
      collect(s - 1);
      if (const auto action = sc.actions.find(s); action != sc.actions.end()) action->second(t);
      // Lets the work the action has queued finish before the tick. A message from the peer would
      // otherwise still be on its way when the limits are decided.
      t.queue.runUntilIdle();
      // The fraction shows that the limits work in whole seconds: a tick at 3600.25 s is still
      // reported as second 3600.
      t.manager->callTimerDidTick(s + 0.25);
      t.queue.runUntilIdle();
      collect(s);
      if (t.manager->callState() != CallState(Kind::connected)) {
        events.push_back(std::to_string(s) + " ended");
        break;
      }
    }
    EXPECT_EQ(events, sc.events);
    // Gives the clean-up after the call its time, so the stored seconds are read in their final
    // state.
    t.queue.advance(10.0);
    // Rows without this value leave the defaults unchecked. For the subscriber and the
    // special-access call it shows that their video leaves the day's count as it was.
    if (sc.stored) {
      EXPECT_EQ(t.defaults.string(callLimits::kDayKey), sc.stored->first);
      EXPECT_EQ(t.defaults.integer(callLimits::kUsedSecondsKey), sc.stored->second);
    }
  }
}

TEST_F(CallLimitsTest, EachTickShowsTheCallTimeInMinutesAndSeconds) {
  useTimeZone("UTC");
  // With special access the tick at 4500 s stays an ordinary one; the 3600-s cap would otherwise
  // end the call. The 59.9 below must show as 00:59, cut off and not rounded up.
  manager->setCallLimitExempt(true, {});
  connectCall(CallType::audio);
  const auto mark = portsMark();
  manager->callTimerDidTick(59.9);
  manager->callTimerDidTick(4500.0);
  queue.runUntilIdle();
  EXPECT_EQ(portsSince(mark), (Strings{"timer 00:59", "timer 75:00"}));
}

TEST_F(CallLimitsTest, WarningsAndExtensionsAlsoPostANoticeForTheBackground) {
  useTimeZone("UTC");
  connectCall(CallType::audio);
  // 3600 − 3000 = 600 s are left, so this tick gives the warning that offers an extension.
  manager->callTimerDidTick(3000);
  manager->extendCall(true);
  manager->extendCall(true);
  // The third press is past kMaxExtensions: it posts no notice and leaves the cap at 3600 + 2 ×
  // 1200 = 6000.
  manager->extendCall(true);
  queue.runUntilIdle();
  EXPECT_EQ(notices, (Strings{"Orvik Call: 10 minutes left — extend the call, or it will end.",
                              "Orvik Call: Call extended — 20 minutes added.",
                              "Orvik Call: Call extended — 20 minutes added."}));
  EXPECT_EQ(manager->callLimits().capSeconds(), 6000);
  EXPECT_TRUE(logged("[CallLimit] warning shown: \"10 minutes left — extend the call, or it will end.\" "
                     "(extend offered=true)"));
  EXPECT_TRUE(logged("[CallLimit] call extended by 20 min (2/2) — new cap 6000s (sentToPeer=true)"));
}

TEST_F(CallLimitsTest, AHiddenOrEndedBannerDoesNotComeBack) {
  useTimeZone("UTC");
  connectCall(CallType::audio);
  // The order matters: hiding leaves the call connected for the second round, while cleanup() ends
  // it.
  for (const bool endTheCall : {false, true}) {
    SCOPED_TRACE(endTheCall ? "the call is torn down" : "hidden");
    manager->callLimits().showCallLimitWarning("This call will end in 5 minutes.", false);
    queue.runUntilIdle();
    // The first text is on screen by now, so this one clears it and waits for its delayed re-show.
    // The ASSERT below makes sure the test really stands in that gap before it hides the banner or
    // ends the call.
    manager->callLimits().showCallLimitWarning("This call will end in 3 minutes.", false);
    queue.runUntilIdle();
    ASSERT_FALSE(windows.limitWarning) << "cleared for the re-show";
    if (endTheCall) {
      manager->cleanup();
    } else {
      manager->callLimits().hideBanner();
    }
    // One second is longer than the re-show's delay, so a re-show that had survived would have set
    // the banner by now.
    queue.advance(1.0);
    EXPECT_FALSE(windows.limitWarning);
  }
}

TEST_F(CallLimitsTest, ANewerWarningReplacesAPendingReshow) {
  useTimeZone("UTC");
  connectCall(CallType::audio);
  manager->callLimits().showCallLimitWarning("A", false);
  manager->callLimits().showCallLimitWarning("B", false);
  // Still inside the delay, so B is waiting when C arrives. C has to take its place and bring its
  // own extend flag with it.
  queue.advance(0.2);
  manager->callLimits().showCallLimitWarning("C", true);
  queue.advance(1.0);
  EXPECT_EQ(windows.limitWarning, "C");
  EXPECT_TRUE(windows.callLimitCanExtend);
  // The final state can't tell whether B appeared briefly before C, so the log of the windows is
  // searched for it as well.
  EXPECT_EQ(std::count(ports.begin(), ports.end(), "limit banner B"), 0);
}

// Each tick's seconds go to the disk at once, not at the call's end: a quit
// mid-call ends the program before the call's clean-up runs (the writes
// already asked for are finished first).
TEST_F(CallLimitsTest, DailyVideoSecondsAreWrittenOnEveryTickAndKeptAtTheEnd) {
  useTimeZone("UTC");
  queue.clock().setNow(WallTime(std::chrono::seconds(1773140400)));
  connectCall(CallType::video);
  const std::string today = localDayOf(queue.clock().now(), "UTC").key;
  setDailyVideoUsedSeconds(defaults, today, 100);
  // Run again after the 100 s are stored, so that the call counts on from them; the log line below
  // confirms the base.
  manager->callLimits().begin();
  EXPECT_TRUE(logged("| rule: free↔free video — daily 30 min (used today 100s)"));
  std::vector<std::int64_t> stored;
  for (int s = 1; s <= 8; ++s) {
    // The queue isn't run between the tick and the flush, so the tick itself has to ask for the
    // write. A write put off to a later queue task would be missing from the value read below.
    manager->callTimerDidTick(s);
    // As the next start of the program reads them.
    defaults.flush();
    // A second UserDefaults on the same path reads the file, where `defaults` could answer from
    // memory.
    stored.push_back(platform::UserDefaults(defaults.path()).integer(callLimits::kUsedSecondsKey));
  }
  EXPECT_EQ(stored, (std::vector<std::int64_t>{101, 102, 103, 104, 105, 106, 107, 108}));
  // Asked mid-call, the running call's seconds count.
  EXPECT_EQ(manager->callLimits().dailyVideoUsedSeconds(), 108);
  // 100 + 9 = 109. The ten seconds that pass after endCall() must not be added, and the clean-up
  // must not write an older count over it.
  manager->callTimerDidTick(9);
  manager->endCall();
  queue.advance(10.0);
  EXPECT_EQ(defaults.integer(callLimits::kUsedSecondsKey), 109);
  EXPECT_EQ(defaults.string(callLimits::kDayKey), today);
}

TEST_F(CallLimitsTest, TheRuleLineSaysWhichLimitGovernsTheCall) {
  useTimeZone("UTC");
  connectCall(CallType::audio);
  manager->callLimits().logCallLimitRule();
  EXPECT_TRUE(logged("[CallLimit] call connected — audio with 4712 | me gold=false peer gold=false | rule: 60 min per "
                     "call, up to 2 extends of 20 min"));
  // Changed while the call is running: the list is consulted again for the same call, without a
  // new connection.
  manager->setCallLimitExempt(false, {"4712"});
  manager->callLimits().logCallLimitRule();
  EXPECT_TRUE(logged("| rule: NO LIMIT (special access: me=false peerOnList=true peerSaid=false)"));
}

// The limits alone: a virtual queue, the recording windows, real user
// defaults, a fake call life with a connected call in its record, and a
// connection that records what the limits tell the peer.
struct LimitsCall {
  // A connected call with "4712" is written straight into the record, as nothing here dials or
  // connects.
  LimitsCall() {
    life.state.call.remoteUserNumber = "4712";
    life.state.call.callState = CallState::Kind::connected;
  }
  // What the limits asked of the call and its peer, in order.
  PortLog asked;
  Strings lines;
  // `life` and `connection` both write to `asked`, which puts the requests to the call and to its
  // peer in one order. Members are built in order of declaration, so `asked` has to stay above
  // them, and `generation` below the `life` it refers to.
  FakeCallLife life{asked};
  RecordingCallConnection connection{asked};
  std::shared_ptr<std::int64_t>& generation = life.generation;
};

class CallLimitsPartTest : public ::testing::Test {
 protected:
  // Compares whole lines, so the count for a banner that offers an extension needs the " [Extend]"
  // suffix in `text`.
  std::size_t bannersShown(const std::string& text) const {
    return static_cast<std::size_t>(std::count(ports.begin(), ports.end(), "limit banner " + text));
  }

  platform::VirtualQueue queue;
  platform::ScopedMainQueue main{queue};
  TempDir folder;
  platform::UserDefaults defaults{folder / "defaults.json"};
  PortLog ports;
  RecordingCallWindows windows{ports};
  LimitsCall host;
  // Declared last because it is built from the members above; it is also destroyed first, while
  // they still exist. Background notices go to host.asked without their title, among the messages
  // to the peer.
  CallLimits limits{{host.life, host.connection, windows, defaults, queue.clock(), "UTC",
                     [this](const std::string& line) { host.lines.push_back(line); },
                     [this](const std::string&, const std::string& body) { host.asked.push_back("notice " + body); }}};
};

TEST_F(CallLimitsPartTest, AResetForgetsTheCallAndKeepsThePagesSettings) {
  // The spaces around the number are deliberate: the list is expected to hold "9999" after
  // trimming.
  limits.setExempt(false, {" 9999 "});
  limits.setLocalIsSubscribed(true);
  const std::string extendText = "10 minutes left — extend the call, or it will end. [Extend]";
  // Fires the 600-s warning; with the two extensions and the peer's exemption that follow, the
  // call now has state of each kind for reset() to clear.
  limits.checkCallLimits(3000);
  limits.extend(true);
  limits.extend(true);
  limits.applyPeerCallLimitExempt(true);
  // A re-show is still pending when the call goes.
  limits.showCallLimitWarning("A", false);
  queue.runUntilIdle();
  limits.showCallLimitWarning("B", false);
  queue.runUntilIdle();
  limits.reset();
  queue.advance(1.0);
  EXPECT_EQ(bannersShown("B"), 0u);
  EXPECT_EQ(limits.capSeconds(), callLimits::kCallCapSeconds);
  EXPECT_EQ(limits.extendCount(), 0);
  EXPECT_FALSE(limits.peerExempt());
  EXPECT_FALSE(limits.exempt());
  EXPECT_EQ(limits.specialCallingNumbers(), std::set<std::string>{"9999"});
  EXPECT_TRUE(limits.localIsSubscribed());
  // The next call is warned again and may extend again.
  ASSERT_EQ(bannersShown(extendText), 1u);
  // With no banner up, the next warning shows as soon as the queue runs. Over a visible one it
  // would wait for the delay, which runUntilIdle() does not pass.
  limits.hideBanner();
  // The same second as before warns again because the cap is back at 3600 and the 600-s threshold
  // no longer counts as fired. The "[Extend]" in the text shows that the count of extensions is
  // back at 0.
  limits.checkCallLimits(3000);
  queue.runUntilIdle();
  EXPECT_EQ(bannersShown(extendText), 2u);

  // Special access tells each call's peer.
  limits.setExempt(true, {});
  // Drops what the extensions above sent and posted, so only the two exemption messages remain to
  // compare.
  host.asked.clear();
  limits.checkCallLimits(3);
  // Without this reset, second 3 would still count as sent and the next call's peer would hear
  // nothing.
  limits.reset();
  limits.checkCallLimits(3);
  EXPECT_EQ(host.asked, (Strings{"send " R"({"type":"CallLimitExempt","data":true})",
                                 "send " R"({"type":"CallLimitExempt","data":true})"}));
}

TEST_F(CallLimitsPartTest, AWarningOfACallCleanedUpBeforeItReachedTheWindowsNeverShows) {
  limits.showCallLimitWarning("A", false);
  // The call is cleaned up before the queue runs.
  ++*host.generation;
  // The warning was queued under the earlier generation. When its task runs, the number has moved
  // on, so the task does nothing.
  queue.runUntilIdle();
  EXPECT_EQ(bannersShown("A"), 0u);
  EXPECT_FALSE(windows.limitWarning);
  // The next call's warning still shows.
  limits.showCallLimitWarning("B", false);
  queue.runUntilIdle();
  EXPECT_EQ(bannersShown("B"), 1u);
}

TEST_F(CallLimitsPartTest, AReshowOfAnEarlierCallAttemptIsDropped) {
  limits.showCallLimitWarning("A", false);
  queue.runUntilIdle();
  limits.showCallLimitWarning("B", false);
  queue.runUntilIdle();
  *host.generation = 2;
  // The delay ends under another generation than the one B was asked in, so B is dropped. A was
  // cleared to make room for it, which leaves no banner at all.
  queue.advance(1.0);
  EXPECT_EQ(bannersShown("B"), 0u);
  EXPECT_FALSE(windows.limitWarning);
}

TEST(DailyVideoDefaults, AnotherDaysSecondsReadAsNoneAndNegativeSecondsAsZero) {
  TempDir folder;
  platform::UserDefaults defaults{folder / "defaults.json"};
  // Reading from empty defaults gives 0 and also writes today's key, as the next line shows: this
  // read has a side effect.
  EXPECT_EQ(dailyVideoUsedSeconds(defaults, "2026-03-10"), 0);
  EXPECT_EQ(defaults.string(callLimits::kDayKey), "2026-03-10");
  setDailyVideoUsedSeconds(defaults, "2026-03-10", 700);
  EXPECT_EQ(dailyVideoUsedSeconds(defaults, "2026-03-10"), 700);
  // Asking with the next day's key discards the 700 s for good, since the defaults are rewritten
  // with the new key and 0. A caller must therefore pass the key of the current day, not one kept
  // from earlier.
  EXPECT_EQ(dailyVideoUsedSeconds(defaults, "2026-03-11"), 0);
  EXPECT_EQ(defaults.string(callLimits::kDayKey), "2026-03-11");
  EXPECT_EQ(defaults.integer(callLimits::kUsedSecondsKey), 0);
  // The negative count is stored as 0, so a wrong difference can't grant more than the daily 1800
  // s.
  setDailyVideoUsedSeconds(defaults, "2026-03-11", -5);
  EXPECT_EQ(defaults.integer(callLimits::kUsedSecondsKey), 0);
}

}  // namespace
}  // namespace orvik::testing
