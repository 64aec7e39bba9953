// Waiting in integration tests for what a real daemon or pipeline does.
#pragma once

#include <chrono>
#include <functional>

namespace orvik::testing {

// Polls `done` until it holds or `seconds` pass, calling `meanwhile` (for
// example a VirtualQueue's runUntilIdle) before each look. True when it held.
// `seconds`, like every WaitLimit's, stretches with the machine's load.
bool waitFor(const std::function<bool()>& done, const std::function<void()>& meanwhile = {}, double seconds = 10.0);

// A wait's safety net against a hung test. It is no measure of speed: on a
// machine that runs more than its cores can (a shared CI machine beside other
// jobs) everything the test waits for takes longer, so the limit is `seconds`
// times the load per core (one-minute average), between 1 and 4 times, read
// again as the wait goes on.
class WaitLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // Where a limit reads the time and the load per core: the machine's own
  // unless a test of the limit gives its own.
  struct Readings {
    std::function<Clock::time_point()> now;
    std::function<double()> loadPerCore;
  };
  static Readings machine();

  explicit WaitLimit(double seconds, Readings readings = machine());
  bool passed();

 private:
  const Readings readings_;
  const Clock::time_point start_;
  const double seconds_;
  Clock::time_point deadline_;
  Clock::time_point nextLook_;
};

}  // namespace orvik::testing
