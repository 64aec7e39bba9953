// The call manager's decisions about the other party's frames, as tables:
// addresses, which answer is taken, and what end and busy frames do.
#include "calls/control/shared/call_frame_routing.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvik {
namespace {

using Kind = CallState::Kind;

// The rows cover both empty halves: "_B" has no user, "4712_" no device, and "" neither. In
// "4712_dev_ice_2" only the first underscore separates.
TEST(CallFrameRouting, AddressesSplitAtTheFirstUnderscoreOnly) {
  struct Row {
    const char* address;
    SignalingAddress split;
  };
  for (const auto& row : std::vector<Row>{{"4712_B", {"4712", "B"}},
                                          {"4712", {"4712", ""}},
                                          {"4712_dev_ice_2", {"4712", "dev_ice_2"}},
                                          {"4712_", {"4712", ""}},
                                          {"_B", {"", "B"}},
                                          {"", {"", ""}}}) {
    EXPECT_EQ(splitSignalingAddress(row.address), row.split) << row.address;
  }
  // Joining drops the underscore when the device is empty, so "4712_" does not survive a split and
  // a join: it comes back as "4712".
  EXPECT_EQ(signalingAddress("4712", "B"), "4712_B");
  EXPECT_EQ(signalingAddress("4712", ""), "4712");
}

// Blanks are trimmed at the ends only and the word must match whole, so "desk top" and "desktops"
// are both refused. A blank, an empty and a missing source all count as not a desktop.
TEST(CallFrameRouting, OnlyADesktopPeerIsOfferedTheVideoUpgrade) {
  struct Row {
    std::optional<std::string> source;
    bool offered;
  };
  for (const auto& row : std::vector<Row>{{"desktop", true},
                                          {" Desktop\r\n", true},
                                          {"DESKTOP", true},
                                          {"mobile", false},
                                          {"desktops", false},
                                          {"desk top", false},
                                          {"  ", false},
                                          {"", false},
                                          {std::nullopt, false}}) {
    // value_or gives a missing source a text of its own, so a failure can be told from that of the
    // empty string.
    EXPECT_EQ(offersVideoUpgrade(row.source), row.offered) << row.source.value_or("(none)");
  }
}

TEST(CallFrameRouting, OnlyTheCalleesFirstAnswerIsTakenAndARestartAnswerGoesToTheReOffer) {
  struct Row {
    const char* name;
    AnswerFacts facts;
    AnswerRoute route;
  };
  // The braces fill AnswerFacts by position: state, sender, callee, plain restart in flight,
  // answer already received. With the state connected and the sender "4712_B", the flags true,
  // true give plainRestartAnswer, while false, true give laterAnswer. The busy row keeps the
  // restart flag set to show that the state check comes first, and "47120_B" guards against
  // comparing numbers by prefix.
  const std::vector<Row> rows = {
      {"first answer while calling", {Kind::calling, "4712_B", "4712", false, false}, AnswerRoute::firstAnswer},
      {"first answer while ringing", {Kind::ringing, "4712_B", "4712", false, false}, AnswerRoute::firstAnswer},
      {"a second device after the first", {Kind::connecting, "4712_C", "4712", false, true}, AnswerRoute::laterAnswer},
      {"the same device again", {Kind::connected, "4712_B", "4712", false, true}, AnswerRoute::laterAnswer},
      {"answer to our plain re-offer", {Kind::connected, "4712_B", "4712", true, true},
       AnswerRoute::plainRestartAnswer},
      {"after the call ended", {Kind::ended, "4712_B", "4712", false, false}, AnswerRoute::ignoredNotInCall},
      {"after busy", {Kind::busy, "4712_B", "4712", true, false}, AnswerRoute::ignoredNotInCall},
      {"idle", {Kind::idle, "4712_B", "4712", false, false}, AnswerRoute::ignoredNotInCall},
      {"another user", {Kind::calling, "4799_X", "4712", false, false}, AnswerRoute::ignoredNotFromCallee},
      {"another user during a re-offer", {Kind::connected, "4799_X", "4712", true, true},
       AnswerRoute::ignoredNotFromCallee},
      {"a user whose number starts like the callee's", {Kind::calling, "47120_B", "4712", false, false},
       AnswerRoute::ignoredNotFromCallee},
      {"no sender", {Kind::calling, std::nullopt, "4712", false, false}, AnswerRoute::ignoredNotFromCallee},
      {"no callee known", {Kind::calling, "4712_B", std::nullopt, false, false}, AnswerRoute::ignoredNotFromCallee},
      {"the callee's bare number", {Kind::calling, "4712", "4712", false, false}, AnswerRoute::firstAnswer},
  };
  for (const auto& row : rows) {
    // Comparing names makes a failure readable. One side is wrapped in std::string so that the
    // texts are compared; two const char pointers would be compared by address.
    EXPECT_EQ(answerRouteName(routeAnswer(row.facts)), std::string(answerRouteName(row.route))) << row.name;
  }
}

// Builds the facts for both tables below. The peer is always user 4712, so a sender starting with
// 4799 is a stranger. `answered` says that the callee's answer came, `connected` that the session
// has connected once; the latter is separate from `state`, so a row for a connected call has to
// set both. The defaults stand for a call that never connected, refused no device and has rung for
// 0 s.
RemoteEndFacts facts(Kind state, std::optional<std::string> from, bool outgoing, bool answered,
                     std::optional<std::string> device, bool connected = false,
                     std::set<std::string> ignored = {}, double ringing = 0) {
  RemoteEndFacts f;
  f.state = state;
  f.from = std::move(from);
  f.remoteUserNumber = "4712";
  f.remoteDeviceUdid = std::move(device);
  f.ignoredAnswerUdids = std::move(ignored);
  f.outgoing = outgoing;
  f.connected = connected;
  f.remoteAnswerReceived = answered;
  f.ringingSeconds = ringing;
  return f;
}

// One row shape serves both tables, as end and busy frames are judged from the same facts and give
// the same kind of route.
struct RouteRow {
  const char* name;
  RemoteEndFacts facts;
  RemoteEndRoute route;
};

TEST(CallFrameRouting, EndFramesFollowTheStateTable) {
  using R = RemoteEndRoute;
  // Several rows pin the order of the checks. The refused device "C" is also not the answering
  // device "B", yet the refused set is asked first and gives ignoredIgnoredAnswer. A decline from
  // "4712_B" before any answer is busyOrDecline although "B" is the known device. An incoming call
  // skips the rules for outgoing calls, so the caller's cancel from the known device "A" is forced
  // even while ringing. "4712_dev_1" yields the device "dev_1", which matches whole.
  const std::vector<RouteRow> rows = {
      {"not in a call", facts(Kind::ended, "4712_B", true, false, "B"), R::ignoredNotInCall},
      {"idle", facts(Kind::idle, "4712_B", true, false, std::nullopt), R::ignoredNotInCall},
      {"another user", facts(Kind::calling, "4799_B", true, false, std::nullopt), R::ignoredOtherPeer},
      {"the callee declines before any answer", facts(Kind::calling, "4712_B", true, false, "B"), R::busyOrDecline},
      {"a ringing device declines, device not known yet", facts(Kind::calling, "4712_C", true, false, std::nullopt),
       R::busyOrDecline},
      {"the callee cancels, no sender", facts(Kind::calling, std::nullopt, true, false, std::nullopt),
       R::busyOrDecline},
      {"the answering device ends before connecting", facts(Kind::connecting, "4712_B", true, true, "B"),
       R::remoteEndForced},
      {"the answering device hangs up", facts(Kind::connected, "4712_B", true, true, "B", true),
       R::remoteEndForced},
      {"a device whose answer was refused", facts(Kind::connected, "4712_C", true, true, "B", true, {"C"}),
       R::ignoredIgnoredAnswer},
      {"a second device declines late, after the answer", facts(Kind::connecting, "4712_C", true, true, "B"),
       R::ignoredNotAnsweringDevice},
      {"a second device's end while connected", facts(Kind::connected, "4712_C", true, true, "B", true),
       R::ignoredNotAnsweringDevice},
      {"a bare user number after the answer", facts(Kind::connected, "4712", true, true, "B", true), R::remoteEnd},
      {"an answer without a device: anyone of the callee", facts(Kind::connected, "4712_C", true, true, std::nullopt, true),
       R::remoteEnd},
      {"incoming ringing, the caller cancels", facts(Kind::ringing, "4712_A", false, false, "A"), R::remoteEndForced},
      {"incoming ringing, caller device not known", facts(Kind::ringing, "4712_A", false, false, std::nullopt),
       R::remoteEnd},
      {"incoming connected, caller hangs up", facts(Kind::connected, "4712_A", false, false, "A", true),
       R::remoteEndForced},
      {"a sender device with an underscore", facts(Kind::connected, "4712_dev_1", true, true, "dev_1", true),
       R::remoteEndForced},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(remoteEndRouteName(routeEndFrame(row.facts)), std::string(remoteEndRouteName(row.route))) << row.name;
  }
}

// The limit belongs to the no-answer side, so the rows sit just below it and exactly on it: 24.9 s
// is still a busy or a decline, 25.0 s a no-answer.
TEST(CallFrameRouting, BusyAfterTwentyFiveSecondsOfRingingIsNoAnswerAndAfterConnectAHangUp) {
  using R = RemoteEndRoute;
  // Ringing time counts only for an outgoing call that never connected: 300 s after connecting
  // gives remoteEnd, and 90 s on a ringing incoming call gives busyOrDecline. A busy frame is not
  // forced even when it comes from the call's own device "B". The answering device's busy before
  // connecting leaves the ringing time at its default 0, below the limit, and so stays
  // busyOrDecline.
  const std::vector<RouteRow> rows = {
      {"busy at 24.9 s", facts(Kind::calling, "4712_B", true, false, std::nullopt, false, {}, 24.9), R::busyOrDecline},
      {"busy at 25.0 s", facts(Kind::calling, "4712_B", true, false, std::nullopt, false, {}, 25.0), R::noAnswer},
      {"busy at 40 s", facts(Kind::calling, "4712_B", true, false, std::nullopt, false, {}, 40.0), R::noAnswer},
      {"busy from another user", facts(Kind::calling, "4799_B", true, false, std::nullopt), R::ignoredOtherPeer},
      {"busy with no peer known is accepted", [] {
         // The helper always fills in the peer's number, so this row clears it afterwards. With
         // nobody to compare against, the sender 4799, a stranger in the row above, is let
         // through.
         auto f = facts(Kind::calling, "4799_B", true, false, std::nullopt);
         f.remoteUserNumber.reset();
         return f;
       }(), R::busyOrDecline},
      {"busy after connect", facts(Kind::connected, "4712_B", true, true, "B", true, {}, 300.0), R::remoteEnd},
      {"busy from the answering device before connecting", facts(Kind::connecting, "4712_B", true, true, "B"),
       R::busyOrDecline},
      {"a second device's late busy after the answer", facts(Kind::connecting, "4712_C", true, true, "B"),
       R::ignoredNotAnsweringDevice},
      {"a second device's late busy while connected", facts(Kind::connected, "4712_C", true, true, "B", true),
       R::ignoredNotAnsweringDevice},
      {"incoming call, connected", facts(Kind::connected, "4712_A", false, false, "A", true, {}, 90.0), R::remoteEnd},
      {"incoming call ringing: no no-answer rule", facts(Kind::ringing, "4712_A", false, false, std::nullopt, false, {}, 90.0),
       R::busyOrDecline},
      {"after the end", facts(Kind::missed, "4712_B", true, false, std::nullopt), R::ignoredNotInCall},
  };
  for (const auto& row : rows) {
    // The same facts type goes through routeUserBusy() here, so a row copied from the end-frame
    // table may rightly expect another route: a connected peer's frame from "B" is remoteEndForced
    // there and remoteEnd here.
    EXPECT_EQ(remoteEndRouteName(routeUserBusy(row.facts)), std::string(remoteEndRouteName(row.route))) << row.name;
  }
}

}  // namespace
}  // namespace orvik
