// The one rule for an announced incoming call, with the questions it asked.
#include "calls/control/incoming/announced_call.h"

#include <gtest/gtest.h>

#include <string>

namespace orvik {
namespace {

TEST(AnnouncedCall, EachStateGivesItsStepAndAsksNoMoreThanItNeeds) {
  struct Case {
    bool masked;
    bool inCall;
    bool callHere;
    bool ringingHere;
    AnnouncedCallStep step;
    std::string asked;
  };
  const Case cases[] = {
      {true, true, true, true, AnnouncedCallStep::ignore, "m"},
      {true, false, false, false, AnnouncedCallStep::ignore, "m"},
      {false, false, true, true, AnnouncedCallStep::ring, "mi"},
      {false, true, false, false, AnnouncedCallStep::answerBusy, "mic"},
      {false, true, true, true, AnnouncedCallStep::showAgain, "micr"},
      // The call this device is in, announced late: never busy to its own peer.
      {false, true, true, false, AnnouncedCallStep::keepCall, "micr"},
  };
  for (const Case& c : cases) {
    std::string asked;
    const AnnouncedCallStep step = announcedCallStep({[&] { return asked += 'm', c.masked; },
                                                      [&] { return asked += 'i', c.inCall; },
                                                      [&] { return asked += 'c', c.callHere; },
                                                      [&] { return asked += 'r', c.ringingHere; }});
    EXPECT_EQ(step, c.step) << c.masked << c.inCall << c.callHere << c.ringingHere;
    EXPECT_EQ(asked, c.asked) << c.masked << c.inCall << c.callHere << c.ringingHere;
  }
}

}  // namespace
}  // namespace orvik
