// The peer's data-channel messages: the lenient reading of the texts; the
// road from Bob's fake connection through the manager to the call, its
// screens and its limits; and the generation-checked teardown steps. What
// each text does, the screen-share conflict (role × timing × camera) and the
// remote video track are the part's own (in_call/peer_messages_test.cpp).
#include "calls/control/shared/data_channel_messages.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "calls/control/native_call_manager.h"
#include "calls/control/test_support/connected_call_harness.h"

namespace orvik::testing {
namespace {

using nlohmann::json;
using Kind = CallState::Kind;
using Strings = std::vector<std::string>;

TEST(DataChannelFlag, ReadsBooleansOneAndTrueTextsAsTrueAndEverythingElseAsFalse) {
  // Each text is parsed as JSON first, so 1 is a number and "1" in quotes is a string; both read
  // as true. The number 1.0 does not, though it equals one, and neither does the string " 1",
  // because flag strings are not trimmed. Letter case in "true" is ignored.
  const std::pair<const char*, bool> cases[] = {
      {"true", true},     {"false", false},   {"1", true},       {"0", false},       {"2", false},
      {"-1", false},      {"1.0", false},     {R"("1")", true},  {R"("TRUE")", true}, {R"("True")", true},
      {R"("true")", true}, {R"("yes")", false}, {R"("0")", false}, {R"(" 1")", false}, {R"("")", false},
      {"null", false},    {"[1]", false},     {R"({"a":1})", false},
  };
  for (const auto& [text, expected] : cases) {
    const auto value = json::parse(text);
    EXPECT_EQ(parseDataChannelFlag(&value), expected) << text;
  }
  // A null pointer stands for a message that has no data field, and it reads the same as an
  // explicit false.
  EXPECT_FALSE(parseDataChannelFlag(nullptr)) << "absent";
}

TEST(DataChannelMessageText, TakesAnObjectWithAStringTypeTrimmedOfBlanksAndQuotes) {
  using Message = std::optional<DataChannelMessage>;
  // Blanks and nested quotes around the type are stripped, but its letter case is kept, so
  // audiotoggled stays a different type. A type of blanks alone still yields a message, with an
  // empty type, while a missing or non-string type yields none. Missing data becomes false. Bare
  // words such as endCall are not JSON objects and give nullopt, as do cut-off JSON and trailing
  // text.
  const std::pair<const char*, Message> cases[] = {
      {R"({"type":"AudioToggled","data":false})", DataChannelMessage{"AudioToggled", false}},
      {R"({"type":" 'AudioToggled' ","data":"1"})", DataChannelMessage{"AudioToggled", true}},
      {R"({"type":"`\"VideoToggled\"`"})", DataChannelMessage{"VideoToggled", false}},
      {R"( {"data":true,"type":"CallExtended"} )", DataChannelMessage{"CallExtended", true}},
      {R"({"type":"audiotoggled","data":true})", DataChannelMessage{"audiotoggled", true}},
      {R"({"type":"  "})", DataChannelMessage{"", false}},
      {"endCall ", std::nullopt},
      {"EndCall", std::nullopt},
      {"accepted", std::nullopt},
      {"", std::nullopt},
      {R"({"type":5,"data":true})", std::nullopt},
      {R"({"data":true})", std::nullopt},
      {R"(["AudioToggled",false])", std::nullopt},
      {R"({"type":"AudioToggled","data":false)", std::nullopt},
      {R"({"type":"AudioToggled"} trailing)", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseDataChannelMessage(text), expected) << text;
}

class DataChannelMessagesTest : public ::testing::Test, public ConnectedCallHarness {
 protected:
  // Bob's text crosses the fake channel; what it does is settled.
  void bobSends(const std::string& text) {
    // The queue is drained after the send, so a test can check the effects on the next line
    // without waiting.
    bob->sendDataChannelMessage(text);
    queue.runUntilIdle();
  }
  // What Bob received since `from`.
  Strings bobReceived(std::size_t from = 0) const {
    // The index must not exceed the number of messages received so far; tests take it from
    // messages.size() before the step they examine.
    return {bobEvents->messages.begin() + static_cast<std::ptrdiff_t>(from), bobEvents->messages.end()};
  }
};

TEST_F(DataChannelMessagesTest, BobsTextsAndVideoReachTheScreensThroughTheManager) {
  connectCall(CallType::video);
  // The fake engine's tracks carry no frames: an empty handle.
  EXPECT_NE(std::find(ports.begin(), ports.end(), "remote video (empty)"), ports.end())
      << "connecting brought Bob's video track to the video screen";
  // The mark is taken after connecting, so the entries that the connection itself produced stay
  // out of the comparison.
  const auto mark = portsMark();
  bobSends(R"({"type":"AudioToggled","data":false})");
  bobSends(R"({"type":"ScreenShareToggled","data":true})");
  // The audio flag arrives inverted: data false means that Bob's audio is off, which the screen
  // port records as muted true. The sharing flag is passed on as it came.
  EXPECT_EQ(portsSince(mark), (Strings{"remote muted true", "remote sharing true"}));
}

TEST_F(DataChannelMessagesTest, ThePeersEndCallEndsTheCallEvenWhileItIsReconnecting) {
  connectCall(CallType::audio);
  // A dropped connection holds a plain remote end back; the peer's own
  // hang-up must not wait.
  manager->beginReconnectWindow("test", "Reconnecting...");
  bobSends("endCall");
  EXPECT_TRUE(logged("[NativeCallMgr] DataChannel endCall received — remote ended connected call"));
  // The call leaves the connected state at once, but it reaches idle only after the queue's time
  // has moved on, hence the two separate state checks.
  EXPECT_NE(manager->callState(), CallState(Kind::connected));
  queue.advance(10.0);
  EXPECT_EQ(manager->callState(), CallState(Kind::idle));
}

TEST_F(DataChannelMessagesTest, ThePeersSpecialAccessHidesTheBannerOnceAndStopsTheLimits) {
  connectCall(CallType::audio);
  // A warning has to be on screen first, otherwise there would be no banner for the exemption to
  // hide.
  manager->callLimits().showCallLimitWarning("This call will end in 5 minutes.", false);
  queue.runUntilIdle();
  ASSERT_TRUE(windows.limitWarning);
  const auto mark = portsMark();
  bobSends(R"({"type":"CallLimitExempt","data":true})");
  bobSends(R"({"type":"CallLimitExempt","data":1})");
  bobSends(R"({"type":"CallLimitExempt","data":false})");
  // Three messages give one hide. The second repeats the exemption with the number 1, which also
  // reads as true, and the third says false but does not take the exemption back, as the next
  // check shows.
  EXPECT_EQ(portsSince(mark), Strings{"hide limit banner"});
  EXPECT_TRUE(manager->callLimits().peerExempt());
  // The cap does not end this call any more.
  manager->callLimits().checkCallLimits(3600);
  queue.runUntilIdle();
  EXPECT_EQ(manager->callState(), CallState(Kind::connected));
}

TEST_F(DataChannelMessagesTest, ThePeersExtendExtendsHereWhateverItsFlagAndIsNotEchoed) {
  connectCall(CallType::audio);
  const auto sent = bobEvents->messages.size();
  bobSends(R"({"type":"CallExtended","data":false})");
  // The cap grows by 20 × 60 = 1200 seconds, from 3600 to 4800, although the flag in the message
  // is false: the arrival of the message is what counts.
  EXPECT_EQ(manager->callLimits().capSeconds(), 4800);
  EXPECT_EQ(manager->callLimits().extendCount(), 1);
  EXPECT_TRUE(logged("[CallLimit] peer tapped Extend — extending here too"));
  EXPECT_TRUE(logged("[CallLimit] call extended by 20 min (1/2) — new cap 4800s (sentToPeer=false)"));
  // The tap was made on Bob's side, so sending the message back to him would report his own
  // extension to him as a new one.
  EXPECT_EQ(bobReceived(sent), Strings{});
}

TEST_F(DataChannelMessagesTest, AStaleTeardownStepLeavesTheNextCallAlone) {
  connectCall(CallType::audio);
  // The generation is read while the first call is still up, so that it is out of date once the
  // second call has been placed.
  const auto oldGeneration = manager->callGeneration();
  manager->endCall();
  queue.advance(10.0);
  ASSERT_EQ(manager->callState(), CallState(Kind::idle));
  placeCall();
  sendIceServers();
  // Without a built connection in the second call, the later check that it survived would prove
  // nothing.
  ASSERT_TRUE(peer->isBuilt());
  const auto mark = portsMark();
  manager->teardownMediaIfSameGeneration(oldGeneration);
  manager->cleanupIfSameGeneration(oldGeneration);
  queue.runUntilIdle();
  EXPECT_TRUE(peer->isBuilt());
  EXPECT_EQ(manager->callState(), CallState(Kind::calling));
  EXPECT_EQ(std::count(ports.begin() + static_cast<std::ptrdiff_t>(mark), ports.end(), "stop capture"), 0);

  // The same two steps now run with the current generation and do take effect, which shows that
  // the generation check, and not some other condition, held them back above. The capture count is
  // taken from the same mark, so 1 means a single stop over both rounds.
  manager->teardownMediaIfSameGeneration(manager->callGeneration());
  queue.runUntilIdle();
  EXPECT_FALSE(peer->isBuilt());
  EXPECT_EQ(std::count(ports.begin() + static_cast<std::ptrdiff_t>(mark), ports.end(), "stop capture"), 1);
  manager->cleanupIfSameGeneration(manager->callGeneration());
  EXPECT_EQ(manager->callState(), CallState(Kind::idle));
}

}  // namespace
}  // namespace orvik::testing
