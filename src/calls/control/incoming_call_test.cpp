// The incoming side alone: a virtual queue, recording windows and a host
// that records what the part asks of the call, all in one list of lines.
#include "calls/control/incoming_call.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "calls/control/test_support/recording_call_ports.h"
#include "core/call_timeline.h"
#include "platform/dispatch/virtual_queue.h"

namespace orvik::testing {
namespace {

using Strings = std::vector<std::string>;

struct RecordingIncomingHost final : IncomingCallHost {
  explicit RecordingIncomingHost(PortLog& lines) : lines(&lines) {}
  PortLog* lines;
  // Moved on by each call attempt.
  std::shared_ptr<std::int64_t> generation = std::make_shared<std::int64_t>(1);
  bool inCall = true;
  bool answered = false;
  Strings expired;
  CallState state = CallState::Kind::idle;
  std::shared_ptr<CallSession> current;
  std::optional<std::string> remote;
  std::optional<std::string> me = "4711_deskA";
  CallAttempt thisCall() const override { return CallAttempt(generation, *generation); }
  bool isInCall() const override { return inCall; }
  bool answerSent() const override { return answered; }

  bool masked = false;
  bool credentials = true;
  bool isMaskedOrWiped() const override { return masked; }
  bool hasCredentials() const override { return credentials; }
  void fetchCredentials(const std::string& reason) override { lines->push_back("fetch credentials " + reason); }
  void beginCallAttempt() override {
    ++*generation;
    lines->push_back("call attempt");
  }
  bool fromPush = false;
  bool described = false;
  std::optional<platform::Clock::WallTime> credentialsAt;
  void noteIncomingFromPush(bool push) override { lines->push_back(push ? "from push" : "not from push"); }
  bool incomingFromPush() const override { return fromPush; }
  std::optional<platform::Clock::WallTime> lastCredentialsSetAt() const override { return credentialsAt; }
  bool remoteDescriptionSet() const override { return described; }
  void startSession(const std::string& from, CallSession session) override {
    remote = from;
    state = session.state;
    inCall = true;
    lines->push_back("session " + session.sessionId + " " + session.remoteUser.name + " " +
                     session.remoteUser.userNumber + (session.type == CallType::audio ? " audio" : " video"));
    current = std::make_shared<CallSession>(std::move(session));
  }
  void announceCallActive() override { lines->push_back("call active"); }
  const CallState& callState() const override { return state; }
  std::shared_ptr<const CallSession> session() const override { return current; }
  void setRemoteUser(const CallUser& user) override {
    current->remoteUser = user;
    lines->push_back("remote user " + user.name + " " + user.userNumber + (user.isSubscribed ? " gold" : ""));
  }
  std::optional<std::string> remoteUserNumber() const override { return remote; }
  void updateState(const CallState& newState) override {
    state = newState;
    lines->push_back(newState.kind() == CallState::Kind::rejected ? "state rejected" : "state other");
  }
  std::optional<std::string> myFromAddress() const override { return me; }
  void emitCallFrame(const nlohmann::json& frame) override { lines->push_back("frame " + frame.dump()); }
  bool sendToMyDevices(const std::string& action) override {
    lines->push_back("my devices " + action);
    return true;
  }
  void callPage(std::string script) override { lines->push_back("page " + script); }
  // The phase of each accept that its watchdog ended.
  void log(const std::string& line) override {
    const std::string mark = "answer still not sent 20s after accept (";
    if (const auto at = line.find(mark); at != std::string::npos) {
      const auto from = at + mark.size();
      expired.push_back(line.substr(from, line.find(')', from) - from));
    }
  }
  void attachDelegates() override { lines->push_back("delegates"); }
  void connectCallSocket(const std::string& pushId) override { lines->push_back("socket " + pushId); }
  void startRingTimer() override { lines->push_back("ring timer"); }
  void stopRinging() override { lines->push_back("stop ringing"); }
  void recordDecline() override { lines->push_back("record decline"); }
  void closeCallWindows() override { lines->push_back("close windows"); }
  void dismissCallUIIfIdleSoon() override { lines->push_back("dismiss if idle"); }
  void cleanup() override { lines->push_back("cleanup"); }
  void endCall() override { lines->push_back("end call"); }
  void dismissRingHandledElsewhere() override { lines->push_back("ring handled elsewhere"); }
  void cleanupAfter(double seconds) override { lines->push_back("cleanup after " + std::to_string(seconds)); }
  bool connectionReady() const override { return false; }
  std::optional<std::string> remoteDeviceUdid() const override { return std::nullopt; }
  bool localCameraOff() const override { return false; }
  bool callPage(std::string script, platform::PageScriptCompletion) override {
    lines->push_back("page " + script);
    return true;
  }
  void showMainWindow() override { lines->push_back("main window"); }
  void showAlert(const std::string& title, const std::string&) override { lines->push_back("alert " + title); }
  void recordAccept() override { lines->push_back("record accept"); }
  void requestMicrophone(std::function<void(bool)> answer) override { answer(true); }
  void startWithCameraOff() override { lines->push_back("camera off"); }
  void handCameraTrackToCapture(bool video, std::function<void(bool)> then) override { then(video); }
  void setRemoteDescription(const SDPPayload&, std::function<void()> applied) override { applied(); }
  void createAnswer() override { lines->push_back("create answer"); }
  bool remoteAnswerReceived() const override { return false; }
  void showConnectingStatus() override { lines->push_back("connecting status"); }
  void handOverMidCallOffer(const SDPPayload&, const std::string& from) override {
    lines->push_back("mid-call offer " + from);
  }
  void noteRemoteDeviceSource(const std::optional<std::string>&, const std::string&) override {}
  void setRemoteDeviceUdid(const std::string& udid) override { lines->push_back("remote device " + udid); }
  void setRemoteUserNumber(const std::string& userNumber) override { remote = userNumber; }
  void sendAnswer(const std::string& toUser, const std::string& toDevice, const std::string&,
                  const std::string&) override {
    answered = true;
    lines->push_back("answer " + toUser + "_" + toDevice);
  }
};

class IncomingCallPartTest : public ::testing::Test {
 public:
  static PendingRemoteOffer offer(const std::string& from = "4712_phoneB") {
    return PendingRemoteOffer{from, {"offer", "v=0", "mobile"}, true, "phoneB"};
  }
  static DeferredIncoming announced(const std::string& pushId, bool dark = true) {
    return DeferredIncoming{"4712", "Bob", true, pushId, "", false, false, dark, false, false, {}};
  }

  IncomingCall::Collaborators with(RecordingIncomingHost& h) { return {h, queue.clock(), windows, tones, capture, timeline}; }
  // A call ringing here from `userNumber` ("" while the page only guessed
  // the caller).
  void ringing(const std::string& userNumber, const std::string& name, CallType type = CallType::audio) {
    host.state = CallState::Kind::ringing;
    host.remote = userNumber.empty() ? "4712" : userNumber;
    host.current = std::make_shared<CallSession>(CallSession{"PUSH-1", CallDirection::incoming, type,
                                                             CallUser{"4712", name, std::nullopt, userNumber, false},
                                                             CallState::Kind::ringing, std::nullopt});
  }

  platform::VirtualQueue queue;
  platform::ScopedMainQueue main{queue};
  PortLog lines;
  RecordingCallWindows windows{lines};
  RecordingCallTones tones{lines};
  FakeCallCapture capture{lines};
  CallTimeline timeline{&queue.clock(), [](const std::string&) {}};
  RecordingIncomingHost host{lines};
  std::optional<IncomingCall> incoming{std::in_place, with(host)};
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
    std::function<void(RecordingIncomingHost&, IncomingCall&)> meanwhile;
    Strings expired;
    bool armedAfter;
  };
  const std::vector<Row> rows = {
      {"unanswered", [](RecordingIncomingHost&, IncomingCall&) {}, {"first"}, false},
      // A second arm keeps the first watchdog and its phase.
      {"armed twice", [](RecordingIncomingHost&, IncomingCall& part) { part.armAcceptWatchdog("second"); },
       {"first"}, false},
      {"a later call attempt", [](RecordingIncomingHost& h, IncomingCall&) { ++*h.generation; }, {}, true},
      {"no call any more", [](RecordingIncomingHost& h, IncomingCall&) { h.inCall = false; }, {}, true},
      {"answer sent", [](RecordingIncomingHost&, IncomingCall& part) { part.cancelAcceptWatchdog(); }, {}, false},
      {"call over", [](RecordingIncomingHost&, IncomingCall& part) { part.reset(); }, {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingIncomingHost h{lines};
    IncomingCall part(with(h));
    part.armAcceptWatchdog("first");
    EXPECT_TRUE(part.acceptWatchdogArmed());
    queue.advance(IncomingCall::kAcceptWatchdogSeconds - 1.0);
    row.meanwhile(h, part);
    queue.advance(1.0);
    EXPECT_EQ(h.expired, row.expired);
    EXPECT_EQ(part.acceptWatchdogArmed(), row.armedAfter);
    queue.advance(100.0);
    EXPECT_EQ(h.expired, row.expired);
  }
}

TEST_F(IncomingCallPartTest, NoAcceptWatchdogOnceTheAnswerWentOutAndNoneOutlivesThePart) {
  host.answered = true;
  incoming->armAcceptWatchdog("late");
  EXPECT_FALSE(incoming->acceptWatchdogArmed());
  host.answered = false;
  incoming->armAcceptWatchdog("gone");
  // The part itself goes.
  incoming.reset();
  queue.advance(IncomingCall::kAcceptWatchdogSeconds + 1.0);
  EXPECT_TRUE(host.expired.empty());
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
    RecordingIncomingHost h{lines};
    IncomingCall part(with(h));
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
  EXPECT_TRUE(host.expired.empty());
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
       {"record decline", "stop ringing", busy, "my devices rejectCall", "state rejected", "cleanup after 1.500000",
        broadcast, "close windows"},
       false},
      {"ringing, my address unknown",
       [](IncomingCallPartTest& t) {
         t.ringing("4712", "Bob");
         t.host.me.reset();
       },
       {"record decline", "stop ringing", "my devices rejectCall", "state rejected", "cleanup after 1.500000",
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
       {"record decline", "stop ringing", busy, "my devices rejectCall", "state rejected", "cleanup after 1.500000",
        broadcast, "close windows"},
       true},
      {"idle", [](IncomingCallPartTest&) {}, {}, false},
      {"connecting",
       [](IncomingCallPartTest& t) {
         t.ringing("4712", "Bob");
         t.host.state = CallState::Kind::connecting;
       },
       {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    incoming.emplace(with(host));
    host = RecordingIncomingHost{lines};
    lines.clear();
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
  EXPECT_EQ(lines, (Strings{"remote user Bob " + hostile,
                            "page if (typeof window.__orvikResolveCallerIdentity === 'function') "
                            "window.__orvikResolveCallerIdentity(\"47\\\");alert(1);//\");",
                            "panel identity Bob " + hostile + " image=https://example.test/b.png",
                            "video screen identity Bob " + hostile + " image=https://example.test/b.png",
                            "panel revealed"}));

  lines.clear();
  incoming->callerIdentityResolved("4799", "Eve", std::nullopt, true);
  incoming->callerIdentityResolved(hostile, "", std::nullopt, true);
  EXPECT_TRUE(lines.empty()) << "another caller, or no name";
  host.state = CallState::Kind::connecting;
  incoming->callerIdentityResolved(hostile, "Bobby", "", true);
  queue.runUntilIdle();
  // Answered meanwhile: the call's screen shows it, the panel is gone.
  EXPECT_EQ(lines, (Strings{"remote user Bobby " + hostile + " gold",
                            "video screen identity Bobby " + hostile + " image= gold", "panel revealed"}));
  EXPECT_EQ(host.current->remoteUser.avatarURL, std::nullopt);
}

TEST_F(IncomingCallPartTest, AnOffersCallerWithoutANameIsShownByNumberAndRevealsNoPanel) {
  ringing("", "Unknown Caller");
  incoming->correctCallerIdentity("4712", std::nullopt, std::nullopt);
  // The part goes before its posted steps run: they do nothing.
  RecordingIncomingHost other{lines};
  incoming.emplace(with(other));
  queue.runUntilIdle();
  EXPECT_EQ(lines, (Strings{"remote user 4712 4712",
                            "page if (typeof window.__orvikResolveCallerIdentity === 'function') "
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
    t.host.state = CallState::Kind::connected;
  };
  const std::vector<Row> rows = {
      {"panel rings", Via::panel, idle,
       {"call attempt", "not from push", "session PUSH-9 Eve 4799 video", "call active", "delegates", "tone ringtone",
        "ring timer", "prewarm camera", "socket PUSH-9", "floating start Eve avatar=https://example.test/e.png video "
        "ringing=true"},
       false},
      {"window rings", Via::window, idle,
       {"call attempt", "session PUSH-9 Eve 4799 video", "call active", "delegates", "tone ringtone", "prewarm camera",
        "socket PUSH-9", "ring timer", "floating start Eve avatar= video ringing=true",
        "open video Eve 4799 image= light incoming"},
       false},
      {"panel parked", Via::panel, [](IncomingCallPartTest& t) { t.host.credentials = false; },
       {"call attempt", "not from push", "fetch credentials incoming-call"}, true},
      {"window parked", Via::window, [](IncomingCallPartTest& t) { t.host.credentials = false; },
       {"call attempt", "fetch credentials incoming-call-push"}, true},
      {"panel while busy", Via::panel, inAnotherCall, {busy}, false},
      {"window while busy", Via::window, inAnotherCall, {busy, "my devices rejectCall"}, false},
      {"window while busy, my address unknown", Via::window,
       [&](IncomingCallPartTest& t) {
         inAnotherCall(t);
         t.host.me.reset();
       },
       {}, false},
      {"panel in decoy mode", Via::panel, [](IncomingCallPartTest& t) { t.host.masked = true; }, {}, false},
      {"window in decoy mode", Via::window, [](IncomingCallPartTest& t) { t.host.masked = true; }, {}, false},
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
    incoming.emplace(with(host));
    host = RecordingIncomingHost{lines};
    host.inCall = false;
    row.given(*this);
    if (host.state.kind() != CallState::Kind::idle) host.inCall = true;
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
    const bool rang = host.current && host.current->sessionId == "PUSH-9";
    EXPECT_EQ(incoming->pendingIsDarkMode(), !rang) << "the ringing call's theme";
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
    incoming.emplace(with(host));
    host = RecordingIncomingHost{lines};
    host.inCall = false;
    lines.clear();
    incoming->prepareSignalingForIncoming("4799", row.fromName, true, "PUSH-9", "https://example.test/e.png", true,
                                          true, true, true);
    ASSERT_TRUE(host.current);
    EXPECT_EQ(host.current->remoteUser.name, row.shown);
    EXPECT_EQ(host.current->remoteUser.userNumber, "");
    EXPECT_EQ(host.current->remoteUser.avatarURL, std::nullopt);
    EXPECT_FALSE(host.current->remoteUser.isSubscribed);
    queue.runUntilIdle();
    EXPECT_EQ(lines.back(), "floating start " + row.shown + " avatar= audio ringing=true");
    EXPECT_EQ(lines[1], "from push");
  }
}

TEST_F(IncomingCallPartTest, ABusyAnswerToANewCallerSparesTheCallerRingingHere) {
  host.inCall = false;
  incoming->sendBusyToNewCaller("4799");
  ringing("4712", "Bob");
  host.inCall = true;
  incoming->sendBusyToNewCaller("4712");
  incoming->sendBusyToNewCaller("");
  incoming->sendBusyToNewCaller("4799");
  host.me.reset();
  incoming->sendBusyToNewCaller("4798");
  EXPECT_EQ(lines, (Strings{R"(frame {"from":"4711_deskA","to":"4799","type":"userBusy"})", "my devices rejectCall",
                            R"(frame {"from":"4711_deskA","to":"4799","type":"userBusy"})",
                            "my devices rejectCall"}));
}

// The server has no pending call for the ring: a push's ring goes at once,
// another after 5 s (9 s just after the page handed credentials over), unless
// the offer came, or a later call began, meanwhile.
TEST_F(IncomingCallPartTest, ARingWithoutAPendingCallGoesAfterItsGraceUnlessTheOfferCame) {
  const Strings dismissed = {"stop ringing", "cleanup", "close windows"};
  struct Row {
    const char* name;
    std::function<void(IncomingCallPartTest&)> given;
    std::function<void(IncomingCallPartTest&)> meanwhile;
    double dismissedAfter;  // < 0: never
  };
  const auto nothing = [](IncomingCallPartTest&) {};
  const std::vector<Row> rows = {
      {"push", [](IncomingCallPartTest& t) { t.host.fromPush = true; }, nothing, 0.0},
      {"socket", nothing, nothing, 5.0},
      {"socket, fresh credentials",
       [](IncomingCallPartTest& t) { t.host.credentialsAt = t.queue.clock().now() - std::chrono::seconds(7); },
       nothing, 9.0},
      {"offer stored", [](IncomingCallPartTest& t) { t.incoming->storeOffer(offer()); }, nothing, -1.0},
      {"offer applied", [](IncomingCallPartTest& t) { t.host.described = true; }, nothing, -1.0},
      {"not ringing", [](IncomingCallPartTest& t) { t.host.state = CallState::Kind::connecting; }, nothing, -1.0},
      {"offer in the grace", nothing, [](IncomingCallPartTest& t) { t.incoming->storeOffer(offer()); }, -1.0},
      {"later call in the grace", nothing, [](IncomingCallPartTest& t) { ++*t.host.generation; }, -1.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    incoming.emplace(with(host));
    host = RecordingIncomingHost{lines};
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
  const auto in = CallDirection::incoming;
  const auto out = CallDirection::outgoing;
  const std::vector<Row> rows = {
      {"accepted there", K::ringing, in, "acceptCall", "PUSH-1", {"ring handled elsewhere"}},
      {"declined there", K::ringing, in, "rejectCall", std::nullopt, {"ring handled elsewhere"}},
      {"ended there while it rings", K::ringing, in, "endCall", "", {"ring handled elsewhere"}},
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
    host = RecordingIncomingHost{lines};
    host.state = row.state;
    host.current = std::make_shared<CallSession>(CallSession{"PUSH-1", row.direction, CallType::audio,
                                                             CallUser{"4712", "Bob", std::nullopt, "4712", false},
                                                             row.state, std::nullopt});
    lines.clear();
    incoming->otherDeviceActed(row.type, row.pushId);
    EXPECT_EQ(lines, row.lines);
  }
  // With no call at all, nothing.
  host = RecordingIncomingHost{lines};
  incoming->otherDeviceActed("endCall", "PUSH-1");
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace orvik::testing
