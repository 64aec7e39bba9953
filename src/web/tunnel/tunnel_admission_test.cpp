/*
 * Plays scripted client lives against the admission counts and checks each answer on the way. A
 * case is a list of steps built by small helpers, and play() runs it on a fresh TunnelAdmission
 * with tiny budgets, comparing what arrive, ask and turns return with what the step expects. Steps
 * share state within a case, so their order is part of what is tested. The last test drives the
 * class directly, to look at its totals.
 */
#include "web/tunnel/tunnel_admission.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvik {
namespace {

using Id = TunnelAdmission::Id;

// Small budgets, so that every limit is met within a few steps.
TunnelAdmission::Budgets small() {
  // The limits differ so that each can be met alone: two connections fill one host's share, a
  // third from another host fills that of all other hosts, and three of the six places remain for
  // the service.
  TunnelAdmission::Budgets budgets;
  budgets.heads = 3;
  budgets.connections = 6;
  budgets.otherConnections = 3;
  budgets.otherPerHost = 2;
  budgets.servicePending = 2;
  return budgets;
}

// One step of a client's life, and what admission answers to it.
struct Step {
  // setUpEnded and leave return nothing, so play() only performs them; their effect shows in the
  // answers of later steps.
  enum class Op { arrive, ask, turns, setUpEnded, leave };
  Op op;
  Id id = 0;
  std::string host;
  bool service = false;
  // arrive: the connection it ends (0: none); ask: 1 admitted, 0 refused.
  Id answer = 0;
  // turns: the ones whose set-up starts.
  std::vector<Id> started = {};
};

struct Case {
  std::string name;
  std::vector<Step> steps;
};

// Ids in the cases start at 1, because 0 stands for "nobody was ended" here and in play()'s
// value_or(0).
Step arrive(Id id, Id ends = 0) { return {Step::Op::arrive, id, "", false, ends}; }
Step ask(Id id, std::string host, bool service, bool admitted) {
  return {Step::Op::ask, id, std::move(host), service, admitted ? 1u : 0u};
}
Step turns(std::vector<Id> started) { return {Step::Op::turns, 0, "", false, 0, std::move(started)}; }
Step setUpEnded(Id id) { return {Step::Op::setUpEnded, id, "", false, 0}; }
Step leave(Id id) { return {Step::Op::leave, id, "", false, 0}; }

// Uses EXPECT rather than ASSERT, so a wrong answer does not stop the later steps; the traces name
// the case and the step, counted from 0.
void play(const Case& c) {
  SCOPED_TRACE(c.name);
  TunnelAdmission admission(small());
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const Step& step = c.steps[i];
    switch (step.op) {
      case Step::Op::arrive: EXPECT_EQ(admission.arrive(step.id).value_or(0), step.answer); break;
      case Step::Op::ask: EXPECT_EQ(admission.ask(step.id, step.host, step.service), step.answer == 1); break;
      case Step::Op::turns: EXPECT_EQ(admission.turns(), step.started); break;
      case Step::Op::setUpEnded: admission.setUpEnded(step.id); break;
      case Step::Op::leave: admission.leave(step.id); break;
    }
  }
}

// The arrivals of ids first..last, each asking at once for `host`.
std::vector<Step> asking(Id first, Id last, const std::string& host, bool service, bool admitted) {
  // Each id asks before the next one arrives, so a run of them adds at most one head at a time and
  // its arrivals are expected to end nobody.
  std::vector<Step> steps;
  for (Id id = first; id <= last; ++id) {
    steps.push_back(arrive(id));
    steps.push_back(ask(id, host, service, admitted));
    // A refused one is closed, as the tunnel does.
    if (!admitted) steps.push_back(leave(id));
  }
  return steps;
}

// Lets runs from asking() and braced lists of single steps be chained into one script, in the
// order given.
std::vector<Step> joined(std::vector<std::vector<Step>> parts) {
  std::vector<Step> steps;
  for (auto& part : parts) steps.insert(steps.end(), part.begin(), part.end());
  return steps;
}

TEST(TunnelAdmission, OtherHostsNeverTakeTheServicesShare) {
  // In the first case 3 is refused by the per-host limit of 2, 5 by the limit of 3 for all other
  // hosts, and 9 by the total of 6. No turns() is needed for that: a connection holds its place
  // from ask() on. In the second, ending the set-ups of 1 and 2 frees nothing, so 7 is refused;
  // only leave(1) makes room for 8.
  const std::vector<Case> cases = {
      {"other hosts are capped in all and per host, the service gets the rest",
       joined({asking(1, 2, "a.example", false, true), asking(3, 3, "a.example", false, false),
               asking(4, 4, "b.example", false, true), asking(5, 5, "c.example", false, false),
               asking(6, 8, "service.example", true, true), asking(9, 9, "service.example", true, false),
               // The service used the whole limit with its own: another host gets nothing either.
               asking(10, 10, "d.example", false, false)})},
      {"the service's relays count toward the limit until they end",
       joined({asking(1, 6, "service.example", true, true), {turns({1, 2}), setUpEnded(1), setUpEnded(2)},
               asking(7, 7, "service.example", true, false), {leave(1)}, asking(8, 8, "service.example", true, true)})},
      {"a relay that ends gives its place back",
       joined({asking(1, 2, "a.example", false, true), asking(3, 3, "a.example", false, false), {leave(1)},
               asking(4, 4, "a.example", false, true)})},
  };
  for (const auto& c : cases) play(c);
}

TEST(TunnelAdmission, ClientsWithoutTheSecretEndTheirOwnOldestNeverAnAdmittedOne) {
  // In the first case 3 has become a held connection, so 6 fits beside 4 and 5, and 7 then ends 4,
  // the oldest head left. In the third, 1 is still at the front of the order when it leaves; 5
  // must pass over it and end 2.
  const std::vector<Case> cases = {
      {"the oldest head makes room",
       {arrive(1), arrive(2), arrive(3), arrive(4, 1), arrive(5, 2), ask(3, "service.example", true, true),
        arrive(6), arrive(7, 4)}},
      {"a client that showed the secret is no head to end",
       {arrive(1), ask(1, "service.example", true, true), arrive(2), arrive(3), arrive(4), arrive(5, 2)}},
      {"a head that left is not ended again",
       {arrive(1), arrive(2), arrive(3), leave(1), arrive(4), arrive(5, 2)}},
      {"an ended head asks no more",
       {arrive(1), arrive(2), arrive(3), arrive(4, 1), ask(1, "service.example", true, false)}},
      {"admitted ones do not count as heads",
       joined({asking(1, 5, "service.example", true, true), {arrive(6), arrive(7), arrive(8), arrive(9, 6)}})},
  };
  for (const auto& c : cases) play(c);
}

TEST(TunnelAdmission, TheServicesSetUpsTakeTurnsAndAnotherHostsNeverWait) {
  // In the first case 1 asked before the others, yet turns() names 2 and 3 ahead of it, and 4
  // waits because two service set-ups fill the budget. In the third, the ends of 1 and 2 free no
  // service place; the end of 4 lets 6 start. The last two cases cover leaving while queued and
  // leaving during set-up, where the place must come back without setUpEnded().
  const std::vector<Case> cases = {
      {"the service's set-ups go first, within their own budget",
       joined({asking(1, 1, "a.example", false, true), asking(2, 4, "service.example", true, true),
               {turns({2, 3, 1}), setUpEnded(2), turns({4})}})},
      {"another host's connections within its share all start at once: none holds a place waiting",
       joined({asking(1, 2, "a.example", false, true), asking(3, 3, "b.example", false, true),
               {turns({1, 2, 3}), turns({})}, asking(4, 4, "c.example", false, false)})},
      {"the service waits for its own set-ups only, never for another host's",
       joined({asking(1, 2, "a.example", false, true), asking(3, 3, "b.example", false, true),
               asking(4, 6, "service.example", true, true),
               {turns({4, 5, 1, 2, 3}), turns({}), setUpEnded(1), setUpEnded(2), turns({}), setUpEnded(4),
                turns({6})}})},
      {"a waiting one that left is never started",
       joined({asking(1, 3, "service.example", true, true), {turns({1, 2}), leave(3), setUpEnded(1), turns({})}})},
      {"a set-up that ended with its connection gives its place",
       joined({asking(1, 3, "service.example", true, true), {turns({1, 2}), leave(1), turns({3})}})},
  };
  for (const auto& c : cases) play(c);
}

TEST(TunnelAdmission, CountsFollowEveryState) {
  TunnelAdmission admission(small());
  // Three heads just fill the budget, so no arrival ends another.
  for (Id id = 1; id <= 3; ++id) ASSERT_FALSE(admission.arrive(id));
  ASSERT_TRUE(admission.ask(2, "service.example", true));
  ASSERT_TRUE(admission.ask(3, "a.example", false));
  // Ids 2 and 3 are no longer heads, so 4 joins 1 well within the limit.
  ASSERT_FALSE(admission.arrive(4));
  ASSERT_TRUE(admission.ask(4, "service.example", true));
  // The service's 2 and 4 come first and use both pending places; 3 follows although it asked
  // before 4.
  EXPECT_EQ(admission.turns(), (std::vector<Id>{2, 4, 3}));
  admission.setUpEnded(2);
  const auto counts = admission.counts();
  // Now 1 is a head, 3 and 4 are being set up and 2 is set up; the class totals leave the head
  // out.
  EXPECT_EQ(counts.heads, 1u);
  EXPECT_EQ(counts.settingUp, 2u);
  EXPECT_EQ(counts.setUp, 1u);
  EXPECT_EQ(counts.service, 2u);
  EXPECT_EQ(counts.other, 1u);
  // The four leave from three different states: head, set up and being set up.
  for (Id id = 1; id <= 4; ++id) admission.leave(id);
  const auto none = admission.counts();
  EXPECT_EQ(none.heads + none.waiting + none.settingUp + none.setUp, 0u);
}

}  // namespace
}  // namespace orvik
