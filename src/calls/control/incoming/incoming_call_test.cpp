// The incoming side alone: a virtual queue, a fake call life and recording
// ports, all writing to one list of lines.
#include "calls/control/incoming/incoming_call.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "calls/control/shared/call_strings.h"
#include "calls/control/shared/test_support/fake_call_life.h"
#include "calls/control/shared/test_support/peer_events.h"
#include "calls/control/shared/test_support/recording_call_ports.h"
#include "calls/media/call_ice_manager.h"
#include "calls/media/test_support/fake_peer_connection.h"
#include "core/call_timeline.h"
#include "platform/capture/fake_capture_authorization.h"
#include "platform/dispatch/virtual_queue.h"

namespace orvik::testing {
namespace {

using Strings = std::vector<std::string>;

// "<OrvikID>|<name>|<picture or ->|<userNumber>[|gold]".
std::string who(const CallUser& user) {
  return user.OrvikID + "|" + user.name + "|" + user.avatarURL.value_or("-") + "|" + user.userNumber +
         (user.isSubscribed ? "|gold" : "");
}

class IncomingCallPartTest : public ::testing::Test {
 public:
  IncomingCallPartTest() { signIn(); }

  static PendingRemoteOffer offer(const std::string& from = "4712_phoneB") {
    return PendingRemoteOffer{from, {"offer", "v=0", "mobile"}, true, "phoneB"};
  }
  static DeferredIncoming announced(const std::string& pushId, bool dark = true) {
    return DeferredIncoming{"4712", "Bob", true, pushId, "", false, false, dark, false, false, {}};
  }

  IncomingCall::Collaborators collaborators() {
    return {life,
            signals,
            connection,
            ice,
            windows,
            alerts,
            tones,
            ringTimer,
            capture,
            &microphone,
            page,
            history,
            strings,
            timeline,
            queue.clock(),
            [this](const std::string& line) { noteExpiredAccept(line); },
            [this](const std::string& reason) { lines.push_back("fetch credentials " + reason); },
            [this](const SDPPayload&, const std::string& from) { lines.push_back("mid-call offer " + from); }};
  }
  // A new part over a new record: this device signed in, no call, nothing
  // written yet.
  void fresh() {
    incoming.reset();
    life.state = NativeCallState{};
    life.remoteDescribed = false;
    signIn();
    incoming.emplace(collaborators());
    lines.clear();
    expired.clear();
  }
  void signIn() {
    me().myUserNumber = "4711";
    me().myDeviceUdid = "deskA";
    me().myAuthToken = "token";
  }
  // A call ringing here from `userNumber` ("" while the page only guessed
  // the caller).
  void ringing(const std::string& userNumber, const std::string& name, CallType type = CallType::audio) {
    call().callState = CallState::Kind::ringing;
    call().remoteUserNumber = userNumber.empty() ? "4712" : userNumber;
    call().currentSession = std::make_shared<CallSession>(CallSession{"PUSH-1", CallDirection::incoming, type,
                                                                      CallUser{"4712", name, std::nullopt, userNumber,
                                                                               false},
                                                                      CallState::Kind::ringing, std::nullopt});
  }
  NativeCallState::PerCall& call() { return life.state.call; }
  NativeCallState::Kept& me() { return life.state.kept; }
  // The phase of each accept that its watchdog ended.
  void noteExpiredAccept(const std::string& line) {
    const std::string mark = "answer still not sent 20s after accept (";
    if (const auto at = line.find(mark); at != std::string::npos) {
      const auto from = at + mark.size();
      expired.push_back(line.substr(from, line.find(')', from) - from));
    }
  }

  platform::VirtualQueue queue;
  platform::ScopedMainQueue main{queue};
  PortLog lines;
  Strings expired;
  FakeCallLife life{lines};
  RecordingCallSignals signals{lines};
  RecordingCallConnection connection{lines};
  CallICEManager ice;
  RecordingCallWindows windows{lines};
  RecordingCallAlerts alerts{lines};
  RecordingCallTones tones{lines};
  RecordingRingTimer ringTimer{lines};
  FakeCallCapture capture{lines};
  platform::FakeCaptureAuthorization microphone;
  RecordingCallPage page{lines};
  RecordingCallHistory history{lines};
  CallStrings strings;
  CallTimeline timeline{&queue.clock(), [](const std::string&) {}};
  std::optional<IncomingCall> incoming{std::in_place, collaborators()};
};

// The offer is applied once, when it is stored and the connection and
// capture are ready, in whatever order those come; never over a remote
// description already set.
TEST_F(IncomingCallPartTest, TheOfferIsHandedOverOnceWhenOfferConnectionAndCaptureAreAllThere) {
  enum Step { storeOffer, connectionReady, captureReadyForAnswer };
  std::vector<Step> order = {storeOffer, connectionReady, captureReadyForAnswer};
  std::sort(order.begin(), order.end());
  do {
    incoming->reset();
    bool connection = false;
    int handedOver = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      switch (order[i]) {
        case storeOffer: incoming->storeOffer(offer()); break;
        case connectionReady: connection = true; break;
        case captureReadyForAnswer: incoming->markCaptureReadyForAnswer(); break;
      }
      const bool last = i + 1 == order.size();
      EXPECT_TRUE(incoming->takeOfferToApply(connection, true) == std::nullopt) << "a description is already set";
      if (auto taken = incoming->takeOfferToApply(connection, false)) {
        ++handedOver;
        EXPECT_TRUE(last) << "handed over before all three were there";
        EXPECT_EQ(*taken, offer());
      }
    }
    EXPECT_EQ(handedOver, 1);
    EXPECT_TRUE(incoming->answerInProgress());
    EXPECT_FALSE(incoming->pendingRemoteOffer());
    // Delivered again while the answer is being made: kept, not applied.
    incoming->storeOffer(offer());
    EXPECT_FALSE(incoming->takeOfferToApply(true, false));
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(IncomingCallPartTest, TheAcceptWatchdogEndsAnUnansweredAcceptOfItsOwnCallAttemptOnly) {
  struct Row {
    const char* name;
    std::function<void(IncomingCallPartTest&, IncomingCall&)> meanwhile;
    Strings expired;
    bool armedAfter;
  };
  const std::vector<Row> rows = {
      {"unanswered", [](IncomingCallPartTest&, IncomingCall&) {}, {"first"}, false},
      // A second arm keeps the first watchdog and its phase.
      {"armed twice", [](IncomingCallPartTest&, IncomingCall& part) { part.armAcceptWatchdog("second"); },
       {"first"}, false},
      {"a later call attempt", [](IncomingCallPartTest& t, IncomingCall&) { ++*t.life.generation; }, {}, true},
      {"no call any more", [](IncomingCallPartTest& t, IncomingCall&) { t.call().callState = CallState::Kind::idle; },
       {}, true},
      {"answer sent", [](IncomingCallPartTest&, IncomingCall& part) { part.cancelAcceptWatchdog(); }, {}, false},
      {"call over", [](IncomingCallPartTest&, IncomingCall& part) { part.reset(); }, {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fresh();
    call().callState = CallState::Kind::connecting;
    IncomingCall& part = *incoming;
    part.armAcceptWatchdog("first");
    EXPECT_TRUE(part.acceptWatchdogArmed());
    queue.advance(IncomingCall::kAcceptWatchdogSeconds - 1.0);
    row.meanwhile(*this, part);
    queue.advance(1.0);
    EXPECT_EQ(expired, row.expired);
    EXPECT_EQ(part.acceptWatchdogArmed(), row.armedAfter);
    EXPECT_EQ(lines, row.expired.empty() ? Strings{} : Strings{"end call"});
    queue.advance(100.0);
    EXPECT_EQ(expired, row.expired);
  }
}

TEST_F(IncomingCallPartTest, NoAcceptWatchdogOnceTheAnswerWentOutAndNoneOutlivesThePart) {
  call().callState = CallState::Kind::connecting;
  call().localAnswerSent = true;
  incoming->armAcceptWatchdog("late");
  EXPECT_FALSE(incoming->acceptWatchdogArmed());
  call().localAnswerSent = false;
  incoming->armAcceptWatchdog("gone");
  // The part itself goes.
  incoming.reset();
  queue.advance(IncomingCall::kAcceptWatchdogSeconds + 1.0);
  EXPECT_TRUE(expired.empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(IncomingCallPartTest, TheParkedCallIsReplayedWithin45SecondsOfItsFirstAnnouncement) {
  struct Row {
    double credentialsAfter;
    bool idle;
    DeferredReplay decision;
  };
  for (const Row row : {Row{45.0, true, DeferredReplay::replay}, Row{46.0, true, DeferredReplay::dropStale},
                        Row{10.0, false, DeferredReplay::dropBusy}}) {
    SCOPED_TRACE(row.credentialsAfter);
    fresh();
    IncomingCall& part = *incoming;
    EXPECT_EQ(part.takeParked(true).decision, DeferredReplay::nothingParked);
    const auto first = queue.clock().now();
    part.parkAnnounced(announced("PUSH-1"));
    // The same call announced again keeps the first time.
    queue.advance(5.0);
    part.parkAnnounced(announced("PUSH-1"));
    ASSERT_TRUE(part.deferredIncoming());
    EXPECT_EQ(part.deferredIncoming()->at, first);
    queue.advance(row.credentialsAfter - 5.0);
    const auto replay = part.takeParked(row.idle);
    EXPECT_EQ(replay.decision, row.decision);
    ASSERT_TRUE(replay.call);
    EXPECT_EQ(replay.call->pushId, "PUSH-1");
    // The slot is empty, whatever became of its call.
    EXPECT_FALSE(part.deferredIncoming());
  }
}

TEST_F(IncomingCallPartTest, AnEarlyAcceptMarksTheParkedCallAndADeclineDropsIt) {
  incoming->parkAnnounced(announced("PUSH-1"));
  const auto parkedAt = incoming->deferredIncoming()->at;
  queue.advance(3.0);
  incoming->parkAccepted(announced("PUSH-1"));
  ASSERT_TRUE(incoming->deferredIncoming());
  EXPECT_TRUE(incoming->deferredIncoming()->acceptWhenReady);
  EXPECT_EQ(incoming->deferredIncoming()->at, parkedAt);
  // Another call replaces it, stamped now.
  incoming->parkAnnounced(announced("PUSH-2"));
  EXPECT_EQ(incoming->deferredIncoming()->pushId, "PUSH-2");
  EXPECT_FALSE(incoming->deferredIncoming()->acceptWhenReady);
  EXPECT_EQ(incoming->deferredIncoming()->at, queue.clock().now());
  incoming->dropParked();
  EXPECT_FALSE(incoming->deferredIncoming());
  EXPECT_EQ(incoming->takeParked(true).decision, DeferredReplay::nothingParked);
}

TEST_F(IncomingCallPartTest, EndedCallsAreRememberedForThreeMinutesFromAnyThread) {
  incoming->rememberEnded("");
  EXPECT_FALSE(incoming->wasRecentlyEnded(""));
  incoming->rememberEnded("PUSH-1");
  queue.advance(100.0);
  // Clean-ups run on the main queue; the push side asks from its own thread.
  std::thread other([this] { incoming->rememberEnded("PUSH-2"); });
  other.join();
  bool seenThere = false;
  std::thread asker([this, &seenThere] { seenThere = incoming->wasRecentlyEnded("PUSH-1"); });
  asker.join();
  EXPECT_TRUE(seenThere);
  queue.advance(79.9);
  EXPECT_TRUE(incoming->wasRecentlyEnded("PUSH-1"));
  queue.advance(0.1);
  EXPECT_FALSE(incoming->wasRecentlyEnded("PUSH-1"));
  EXPECT_TRUE(incoming->wasRecentlyEnded("PUSH-2"));
  EXPECT_FALSE(incoming->wasRecentlyEnded("PUSH-3"));
}

TEST_F(IncomingCallPartTest, AResetForgetsTheCallAndKeepsTheParkedCallTheThemeAndTheEndedIds) {
  call().callState = CallState::Kind::connecting;
  incoming->parkAnnounced(announced("PUSH-9"));
  incoming->setPendingIsDarkMode(false);
  incoming->rememberEnded("PUSH-0");
  incoming->storeOffer(offer());
  incoming->markCaptureReadyForAnswer();
  ASSERT_TRUE(incoming->takeOfferToApply(true, false));
  incoming->storeOffer(offer("4712_tablet"));
  incoming->markOfferApplied();
  incoming->acceptWhenConnectionReady();
  incoming->captureWaitsForConnection();
  ASSERT_TRUE(incoming->claimAcceptBroadcast());
  EXPECT_FALSE(incoming->claimAcceptBroadcast()) << "my other devices hear of an accept once";
  incoming->armAcceptWatchdog("accepted");

  incoming->reset();
  EXPECT_FALSE(incoming->pendingRemoteOffer());
  EXPECT_FALSE(incoming->captureReadyForAnswer());
  EXPECT_FALSE(incoming->answerInProgress());
  EXPECT_FALSE(incoming->offerApplied());
  EXPECT_FALSE(incoming->autoAcceptPending());
  EXPECT_FALSE(incoming->takeCaptureWaitingForConnection());
  EXPECT_FALSE(incoming->acceptWatchdogArmed());
  EXPECT_TRUE(incoming->claimAcceptBroadcast()) << "the next call tells my other devices again";
  queue.advance(IncomingCall::kAcceptWatchdogSeconds + 1.0);
  EXPECT_TRUE(expired.empty());
  ASSERT_TRUE(incoming->deferredIncoming());
  EXPECT_EQ(incoming->deferredIncoming()->pushId, "PUSH-9");
  EXPECT_FALSE(incoming->pendingIsDarkMode());
  EXPECT_TRUE(incoming->wasRecentlyEnded("PUSH-0"));
}

TEST_F(IncomingCallPartTest, AnEarlyAcceptAndAWaitingCaptureAreTakenOnce) {
  EXPECT_FALSE(incoming->takeAutoAccept());
  incoming->acceptWhenConnectionReady();
  EXPECT_TRUE(incoming->autoAcceptPending());
  EXPECT_TRUE(incoming->takeAutoAccept());
  EXPECT_FALSE(incoming->takeAutoAccept());
  EXPECT_FALSE(incoming->autoAcceptPending());
  incoming->captureWaitsForConnection();
  EXPECT_TRUE(incoming->takeCaptureWaitingForConnection());
  EXPECT_FALSE(incoming->takeCaptureWaitingForConnection());
}

// A decline on the ringing call tells the caller "busy" and my other devices
// "rejectCall", and the call ends declined; on the panel of a parked call it
// only drops the parked call; otherwise it does nothing.
TEST_F(IncomingCallPartTest, ADeclineEndsTheRingingCallOrDropsTheParkedOne) {
  const std::string busy = R"(frame {"from":"4711_deskA","to":"4712","type":"userBusy"})";
  const std::string broadcast =
      "page if (typeof window.__orvikBroadcastReject === 'function') window.__orvikBroadcastReject();";
  struct Row {
    const char* name;
    std::function<void(IncomingCallPartTest&)> given;
    Strings lines;
    bool parkedAfter;
  };
  const std::vector<Row> rows = {
      {"ringing",
       [](IncomingCallPartTest& t) { t.ringing("4712", "Bob"); },
       {"record decline", "stop tone", "stop ring timer", busy, "my devices rejectCall", "state rejected", "cleanup after 1.500000",
        broadcast, "close windows"},
       false},
      {"ringing, my address unknown",
       [](IncomingCallPartTest& t) {
         t.ringing("4712", "Bob");
         t.me().myDeviceUdid.reset();
       },
       {"record decline", "stop tone", "stop ring timer", "my devices rejectCall", "state rejected", "cleanup after 1.500000",
        broadcast, "close windows"},
       false},
      {"parked", [](IncomingCallPartTest& t) { t.incoming->parkAnnounced(announced("PUSH-7")); }, {}, false},
      // A parked call's panel is gone once another call rings: that call is
      // the one declined, and the parked one stays for its credentials.
      {"ringing while one is parked",
       [](IncomingCallPartTest& t) {
         t.incoming->parkAnnounced(announced("PUSH-7"));
         t.ringing("4712", "Bob");
       },
       {"record decline", "stop tone", "stop ring timer", busy, "my devices rejectCall", "state rejected", "cleanup after 1.500000",
        broadcast, "close windows"},
       true},
      {"idle", [](IncomingCallPartTest&) {}, {}, false},
      // A call this device places is ended, never declined.
      {"calling",
       [](IncomingCallPartTest& t) {
         t.ringing("4712", "Bob");
         t.call().callState = CallState::Kind::calling;
       },
       {}, false},
      {"connecting",
       [](IncomingCallPartTest& t) {
         t.ringing("4712", "Bob");
         t.call().callState = CallState::Kind::connecting;
       },
       {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fresh();
    row.given(*this);
    incoming->decline();
    queue.runUntilIdle();
    EXPECT_EQ(lines, row.lines);
    EXPECT_EQ(incoming->deferredIncoming().has_value(), row.parkedAfter);
  }
}

// The offer's caller replaces a guessed one at once; the page's answer for
// that caller is the final word, and nothing else changes who is shown.
TEST_F(IncomingCallPartTest, TheOffersCallerIsShownAtOnceAndThePagesNameForItIsFinal) {
  ringing("", "Unknown Caller", CallType::video);
  // Whoever sent the offer chose its number: it reaches the page as data.
  const std::string hostile = "47\");alert(1);//";
  incoming->correctCallerIdentity(hostile, "Bob", "https://example.test/b.png");
  incoming->correctCallerIdentity(hostile, "Mallory", std::nullopt);
  queue.runUntilIdle();
  EXPECT_EQ(who(call().currentSession->remoteUser), hostile + "|Bob|https://example.test/b.png|" + hostile);
  EXPECT_EQ(lines, (Strings{"page if (typeof window.__orvikResolveCallerIdentity === 'function') "
                            "window.__orvikResolveCallerIdentity(\"47\\\");alert(1);//\");",
                            "panel identity Bob " + hostile + " image=https://example.test/b.png",
                            "video screen identity Bob " + hostile + " image=https://example.test/b.png",
                            "panel revealed"}));

  lines.clear();
  incoming->callerIdentityResolved("4799", "Eve", std::nullopt, true);
  incoming->callerIdentityResolved(hostile, "", std::nullopt, true);
  EXPECT_TRUE(lines.empty()) << "another caller, or no name";
  EXPECT_EQ(call().currentSession->remoteUser.name, "Bob");
  call().callState = CallState::Kind::connecting;
  incoming->callerIdentityResolved(hostile, "Bobby", "", true);
  queue.runUntilIdle();
  // Answered meanwhile: the call's screen shows it, the panel is gone.
  EXPECT_EQ(who(call().currentSession->remoteUser), hostile + "|Bobby|-|" + hostile + "|gold");
  EXPECT_EQ(lines, (Strings{"video screen identity Bobby " + hostile + " image= gold", "panel revealed"}));
}

TEST_F(IncomingCallPartTest, AnOffersCallerWithoutANameIsShownByNumberAndRevealsNoPanel) {
  ringing("", "Unknown Caller");
  incoming->correctCallerIdentity("4712", std::nullopt, std::nullopt);
  // The part goes before its posted steps run: they do nothing.
  incoming.emplace(collaborators());
  queue.runUntilIdle();
  EXPECT_EQ(who(call().currentSession->remoteUser), "4712|4712|-|4712");
  EXPECT_EQ(lines, (Strings{"page if (typeof window.__orvikResolveCallerIdentity === 'function') "
                            "window.__orvikResolveCallerIdentity(\"4712\");"}));
}

// How an announcement is taken in, by the way it came: the panel's message
// or a push (prepareSignalingForIncoming) rings with the panel; the page's
// request for the call window (handleIncomingCall) rings in that window.
TEST_F(IncomingCallPartTest, AnAnnouncementRingsIsParkedIsAnsweredBusyOrIsIgnored) {
  enum class Via { panel, window };
  const std::string busy = R"(frame {"from":"4711_deskA","to":"4799","type":"userBusy"})";
  struct Row {
    const char* name;
    Via via;
    std::function<void(IncomingCallPartTest&)> given;
    Strings lines;
    bool parked;
  };
  const auto idle = [](IncomingCallPartTest&) {};
  const auto inAnotherCall = [](IncomingCallPartTest& t) {
    t.ringing("4712", "Bob");
    t.call().callState = CallState::Kind::connected;
  };
  const std::vector<Row> rows = {
      {"panel rings", Via::panel, idle,
       {"call attempt", "session PUSH-9 Eve 4799 video", "call active", "delegates", "tone ringtone",
        "ring timer", "prewarm camera", "socket PUSH-9", "floating start Eve avatar=https://example.test/e.png video "
        "ringing=true"},
       false},
      {"window rings", Via::window, idle,
       {"call attempt", "session PUSH-9 Eve 4799 video", "call active", "delegates", "tone ringtone", "prewarm camera",
        "socket PUSH-9", "ring timer", "floating start Eve avatar= video ringing=true",
        "open video Eve 4799 image= light incoming"},
       false},
      {"panel parked", Via::panel, [](IncomingCallPartTest& t) { t.me().myAuthToken.reset(); },
       {"call attempt", "fetch credentials incoming-call"}, true},
      {"window parked", Via::window, [](IncomingCallPartTest& t) { t.me().myAuthToken.reset(); },
       {"call attempt", "fetch credentials incoming-call-push"}, true},
      {"panel while busy", Via::panel, inAnotherCall, {busy}, false},
      {"window while busy", Via::window, inAnotherCall, {busy, "my devices rejectCall"}, false},
      {"window while busy, my address unknown", Via::window,
       [&](IncomingCallPartTest& t) {
         inAnotherCall(t);
         t.me().myDeviceUdid.reset();
       },
       {}, false},
      {"panel in decoy mode", Via::panel, [](IncomingCallPartTest& t) { t.me().isMasked = true; }, {}, false},
      {"window in wipe-out mode", Via::window, [](IncomingCallPartTest& t) { t.me().isWiped = true; }, {}, false},
      {"panel, ended here lately", Via::panel,
       [](IncomingCallPartTest& t) { t.incoming->rememberEnded("PUSH-9"); }, {"dismiss if idle"}, false},
      {"window, ended here lately", Via::window,
       [](IncomingCallPartTest& t) { t.incoming->rememberEnded("PUSH-9"); }, {"dismiss if idle"}, false},
      // The call ringing here, announced again: never answered busy.
      {"panel, the ringing call again", Via::panel,
       [](IncomingCallPartTest& t) { t.ringing("4799", "Eve"); }, {}, false},
      {"window, the ringing call again", Via::window, [](IncomingCallPartTest& t) { t.ringing("4799", "Eve"); },
       {"open video Eve 4799 image= light incoming"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fresh();
    call().incomingFromPush = true;
    row.given(*this);
    lines.clear();
    if (row.via == Via::panel) {
      incoming->prepareSignalingForIncoming("4799", "Eve", false, "PUSH-9", "https://example.test/e.png", false, false,
                                            false, false);
    } else {
      incoming->handleIncomingCall("4799", "Eve", false, "PUSH-9", false);
    }
    queue.runUntilIdle();
    EXPECT_EQ(lines, row.lines);
    EXPECT_EQ(incoming->deferredIncoming().has_value(), row.parked);
    if (row.parked) {
      EXPECT_EQ(incoming->deferredIncoming()->showsCallWindow, row.via == Via::window);
    }
    const bool rang = call().currentSession && call().currentSession->sessionId == "PUSH-9";
    EXPECT_EQ(incoming->pendingIsDarkMode(), !rang) << "the ringing call's theme";
    // The panel's message says the call came by no push.
    const bool panelTookItIn = row.via == Via::panel && !row.lines.empty() && row.lines[0] == "call attempt";
    EXPECT_EQ(call().incomingFromPush, !panelTookItIn);
  }
}

// A caller the page only guessed rings under a name and no number, so only
// the offer can say who it is.
TEST_F(IncomingCallPartTest, AGuessedCallerRingsWithoutANumberAndUnknownUnlessNamed) {
  struct Row {
    std::optional<std::string> fromName;
    std::string shown;
  };
  for (const auto& row : {Row{std::nullopt, "Unknown Caller"}, Row{"Unknown", "Unknown Caller"},
                          Row{"", "Unknown Caller"}, Row{"Eve", "Eve"}}) {
    SCOPED_TRACE(row.shown);
    fresh();
    incoming->prepareSignalingForIncoming("4799", row.fromName, true, "PUSH-9", "https://example.test/e.png", true,
                                          true, true, true);
    ASSERT_TRUE(call().currentSession);
    EXPECT_EQ(who(call().currentSession->remoteUser), "4799|" + row.shown + "|-|");
    queue.runUntilIdle();
    EXPECT_EQ(lines.back(), "floating start " + row.shown + " avatar= audio ringing=true");
    EXPECT_TRUE(call().incomingFromPush);
  }
}

TEST_F(IncomingCallPartTest, ABusyAnswerToANewCallerSparesTheCallerRingingHere) {
  incoming->sendBusyToNewCaller("4799");
  ringing("4712", "Bob");
  incoming->sendBusyToNewCaller("4712");
  incoming->sendBusyToNewCaller("");
  incoming->sendBusyToNewCaller("4799");
  me().myDeviceUdid.reset();
  incoming->sendBusyToNewCaller("4798");
  EXPECT_EQ(lines, (Strings{R"(frame {"from":"4711_deskA","to":"4799","type":"userBusy"})", "my devices rejectCall",
                            R"(frame {"from":"4711_deskA","to":"4799","type":"userBusy"})",
                            "my devices rejectCall"}));
}

// The server has no pending call for the ring: a push's ring goes at once,
// another after 5 s (9 s just after the page handed credentials over), unless
// the offer came, or a later call began, meanwhile.
TEST_F(IncomingCallPartTest, ARingWithoutAPendingCallGoesAfterItsGraceUnlessTheOfferCame) {
  const Strings dismissed = {"stop tone", "stop ring timer", "cleanup", "close windows"};
  struct Row {
    const char* name;
    std::function<void(IncomingCallPartTest&)> given;
    std::function<void(IncomingCallPartTest&)> meanwhile;
    double dismissedAfter;  // < 0: never
  };
  const auto nothing = [](IncomingCallPartTest&) {};
  const std::vector<Row> rows = {
      {"push", [](IncomingCallPartTest& t) { t.call().incomingFromPush = true; }, nothing, 0.0},
      {"socket", nothing, nothing, 5.0},
      {"socket, fresh credentials",
       [](IncomingCallPartTest& t) { t.me().lastCredentialsSetAt = t.queue.clock().now() - std::chrono::seconds(7); },
       nothing, 9.0},
      {"offer stored", [](IncomingCallPartTest& t) { t.incoming->storeOffer(offer()); }, nothing, -1.0},
      {"offer applied", [](IncomingCallPartTest& t) { t.life.remoteDescribed = true; }, nothing, -1.0},
      {"not ringing", [](IncomingCallPartTest& t) { t.call().callState = CallState::Kind::connecting; }, nothing,
       -1.0},
      {"offer in the grace", nothing, [](IncomingCallPartTest& t) { t.incoming->storeOffer(offer()); }, -1.0},
      {"later call in the grace", nothing, [](IncomingCallPartTest& t) { ++*t.life.generation; }, -1.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fresh();
    ringing("4712", "Bob");
    row.given(*this);
    lines.clear();
    incoming->noPendingCall();
    row.meanwhile(*this);
    const double until = row.dismissedAfter < 0 ? 30.0 : row.dismissedAfter;
    if (until > 0) {
      queue.advance(until - 0.1);
      EXPECT_TRUE(lines.empty());
      queue.advance(0.1);
    }
    queue.runUntilIdle();
    EXPECT_EQ(lines, row.dismissedAfter < 0 ? Strings{} : dismissed);
  }
}

// What my other devices did: an end ends the call in progress here; an
// accept or decline ends only the ring here; a message naming another call,
// or an action unknown, changes nothing.
TEST_F(IncomingCallPartTest, AnotherOfMyDevicesEndsTheCallOrTheRingItNames) {
  struct Row {
    const char* name;
    CallState::Kind state;
    CallDirection direction;
    std::optional<std::string> type;
    std::optional<std::string> pushId;
    Strings lines;
  };
  using K = CallState::Kind;
  // The ring stops, its windows go and the call ends, cleaned up.
  const Strings handledThere = {"stop ring timer", "stop tone",   "state ended", "dismiss panel",
                                "close audio",     "close video", "floating end", "cleanup"};
  const auto in = CallDirection::incoming;
  const auto out = CallDirection::outgoing;
  const std::vector<Row> rows = {
      {"accepted there", K::ringing, in, "acceptCall", "PUSH-1", handledThere},
      {"declined there", K::ringing, in, "rejectCall", std::nullopt, handledThere},
      {"ended there while it rings", K::ringing, in, "endCall", "", handledThere},
      {"ended there while connected", K::connected, in, "endCall", "PUSH-1", {"end call"}},
      {"ended there while calling", K::calling, out, "endCall", std::nullopt, {"end call"}},
      {"ended there while connecting", K::connecting, in, "endCall", std::nullopt, {"end call"}},
      {"another call", K::ringing, in, "acceptCall", "PUSH-2", {}},
      {"no action", K::ringing, in, std::nullopt, std::nullopt, {}},
      {"unknown action", K::ringing, in, "wave", std::nullopt, {}},
      {"accepted there, answered here", K::connected, in, "acceptCall", std::nullopt, {}},
      {"declined there, placed here", K::calling, out, "rejectCall", std::nullopt, {}},
      {"outgoing session ringing", K::ringing, out, "rejectCall", std::nullopt, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fresh();
    call().callState = row.state;
    call().currentSession = std::make_shared<CallSession>(CallSession{"PUSH-1", row.direction, CallType::audio,
                                                                      CallUser{"4712", "Bob", std::nullopt, "4712",
                                                                               false},
                                                                      row.state, std::nullopt});
    incoming->otherDeviceActed(row.type, row.pushId);
    queue.runUntilIdle();
    EXPECT_EQ(lines, row.lines);
  }
  // With no call at all, nothing.
  fresh();
  incoming->otherDeviceActed("endCall", "PUSH-1");
  queue.runUntilIdle();
  EXPECT_TRUE(lines.empty());
}

// Answering brings the main window forward beside the call window, which
// stays on top, unless the main window is on another desktop.
TEST_F(IncomingCallPartTest, AnAcceptBringsTheMainWindowForwardBesideTheCallWindowUnlessItIsElsewhere) {
  struct Row {
    bool callWindow;
    MainWindowPlacement placement;
    Strings lines;
  };
  const std::vector<Row> rows = {
      {true, MainWindowPlacement::available, {"raise call windows", "activate", "present main", "raise call windows"}},
      {true, MainWindowPlacement::onOtherDesktop, {"raise call windows", "activate", "raise call windows"}},
      {false, MainWindowPlacement::available, {"activate", "present main"}},
      {false, MainWindowPlacement::none, {"activate"}},
  };
  for (const auto& row : rows) {
    fresh();
    windows.callWindow = row.callWindow;
    windows.placement = row.placement;
    // No call rings: the accept shows the main window and does nothing else.
    incoming->accept();
    queue.runUntilIdle();
    EXPECT_EQ(lines, row.lines);
  }
}

// The answer's road through the part, on a fake connection with Bob's
// phone as the caller: his offer is stored and acknowledged while it
// rings; the accept asks for the microphone and starts capture; the offer
// goes into the connection once, and our answer goes to the phone that
// offered, after which the call's owner starts its watchdogs. Without a
// microphone, or without permission for it, the call ends instead.
TEST_F(IncomingCallPartTest, AnAcceptedCallTakesTheCallersOfferAndAnswersTheDeviceThatOfferedIt) {
  const std::string ack =
      R"(frame {"from":"4711_deskA","iceRestartV1":true,"isAudio":true,"to":"4712_phoneB","type":"offerReceived"})";
  struct Row {
    const char* name;
    bool microphonePresent;
    bool permitted;
    bool answered;
  };
  for (const auto& row : {Row{"answered", true, true, true}, Row{"no microphone", false, true, false},
                          Row{"permission refused", true, false, false}}) {
    SCOPED_TRACE(row.name);
    fresh();
    FakePeerNetwork network;
    auto mine = network.makePeer("4711_deskA");
    auto bob = network.makePeer("4712_phoneB");
    auto mineEvents = std::make_shared<PeerEvents>();
    auto bobEvents = std::make_shared<PeerEvents>();
    mine->setDelegate(mineEvents);
    bob->setDelegate(bobEvents);
    mine->build(PeerConnectionSetup{{}, "all", false, false}, {});
    bob->build(PeerConnectionSetup{{}, "all", false, true}, {});
    queue.runUntilIdle();
    bob->createOffer();
    queue.runUntilIdle();
    ASSERT_EQ(bobEvents->offers.size(), 1u);
    connection.peer = mine.get();
    capture.microphone = row.microphonePresent;
    microphone.answers[platform::CaptureDevice::microphone] = row.permitted;

    ringing("4712", "Bob");
    call().peerConnIsReady = true;
    incoming->offerReceived("4712_phoneB", {"offer", sdpMember(bobEvents->offers.back()), "mobile"}, true, "phoneB",
                            std::nullopt, std::nullopt);
    queue.runUntilIdle();
    EXPECT_EQ(call().remoteDeviceUdid, "phoneB");
    EXPECT_EQ(call().remoteDeviceSource, "mobile");
    EXPECT_EQ(lines, (Strings{ack, "video upgrade not offered"}));
    lines.clear();

    incoming->accept();
    queue.runUntilIdle();
    const auto has = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
    EXPECT_EQ(has("end call"), row.answered ? 0 : 1);
    EXPECT_EQ(has("start capture audio"), row.answered ? 1 : 0);
    EXPECT_EQ(has("alert No Microphone Found"), row.microphonePresent ? 0 : 1);
    EXPECT_EQ(incoming->offerApplied(), row.answered);
    if (!row.answered) continue;
    // The call connects; my other devices and the call log hear of it, and
    // the caller restarts its ring timer on a second acknowledgement.
    EXPECT_EQ(call().callState, CallState(CallState::Kind::connecting));
    EXPECT_EQ(has("my devices acceptCall"), 1);
    EXPECT_EQ(has("record accept"), 1);
    EXPECT_EQ(has(R"(frame {"from":"4711_deskA","isAudio":true,"to":"4712_phoneB","type":"offerReceived"})"), 1);
    EXPECT_TRUE(incoming->acceptWatchdogArmed());
    ASSERT_EQ(mineEvents->answers.size(), 1u);

    lines.clear();
    incoming->answerCreated(mineEvents->answers.back());
    EXPECT_EQ(lines, (Strings{"answer 4712_phoneB", "answer went out"}));
    EXPECT_TRUE(call().localAnswerSent);
    EXPECT_FALSE(incoming->acceptWatchdogArmed());
    // The same offer delivered again changes nothing.
    lines.clear();
    incoming->offerReceived("4712_phoneB", {"offer", sdpMember(bobEvents->offers.back()), "mobile"}, true, "phoneB",
                            std::nullopt, std::nullopt);
    queue.runUntilIdle();
    EXPECT_TRUE(lines.empty());
  }
}

}  // namespace
}  // namespace orvik::testing
