// WaitLimit: a hang guard that gives a busy machine the time it needs, and a
// quiet one no more than it asked for.
#include "platform/test_support/wait_for.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace orvik::testing {
namespace {

using Clock = WaitLimit::Clock;

// Seconds after the start at which a 10-second limit has passed, polled every
// quarter of a second while the load per core is `load(elapsed seconds)`.
double passesAt(const std::function<double(double)>& load) {
  Clock::time_point now{};
  const Clock::time_point start = now;
  const auto elapsed = [&] { return std::chrono::duration<double>(now - start).count(); };
  WaitLimit limit(10.0, {[&] { return now; }, [&] { return load(elapsed()); }});
  while (!limit.passed()) {
    if (elapsed() > 100) return -1;
    now += std::chrono::milliseconds(250);
  }
  return elapsed();
}

TEST(WaitLimit, StretchesWithTheLoadPerCoreBetweenOnceAndFourTimes) {
  struct Case {
    std::string machine;
    std::function<double(double)> load;
    double passes;
  };
  const Case cases[] = {
      {"idle", [](double) { return 0.0; }, 10},
      {"half busy", [](double) { return 0.5; }, 10},
      {"two and a half times its cores", [](double) { return 2.5; }, 25},
      {"nine times its cores, held to four", [](double) { return 9.0; }, 40},
      {"busy from the eighth second", [](double at) { return at < 8 ? 0.5 : 3.0; }, 30},
      {"quiet again at the twelfth second", [](double at) { return at < 12 ? 3.0 : 0.5; }, 12},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(passesAt(c.load), c.passes) << c.machine;
  }
}

}  // namespace
}  // namespace orvik::testing
