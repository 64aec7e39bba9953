// What the benchmarks that watch the main loop share: a probe timer that
// measures how long the loop is held, a way to let it run a while, and the
// process's resident memory and its peak.
// THREAD-SAFETY: the GLib main context's thread.
#pragma once

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "platform/test_support/main_loop.h"

namespace orvik::bench {

// A line of /proc/self/status ("VmRSS:", "VmHWM:"), in MiB.
inline double statusMiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string word;
  while (in >> word) {
    if (word == key) {
      long kib = 0;
      in >> kib;
      return double(kib) / 1024.0;
    }
  }
  return 0;
}

// Starts the peak resident size (VmHWM) again from what is resident now.
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

using Clock = std::chrono::steady_clock;

inline double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the main loop for `seconds`.
inline void runFor(double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  orvik::testing::runMainLoopUntil([&] { return Clock::now() >= until; }, seconds + 5);
}

// A timer every 5 ms on the main loop; a tick that comes late tells how long
// the loop was held. Beside the wall-clock gap, the main thread's own CPU time
// since the last tick: on a loaded machine a gap may be the scheduler's, not
// the program's. With MAIN_LOOP_STALLS_TRACE set, each stall past 25 ms is
// printed with its window on the monotonic clock, to be lined up with a
// profiler's samples of that clock (perf record -k CLOCK_MONOTONIC).
class StallProbe {
 public:
  static constexpr int kPeriodMs = 5;
  StallProbe() {
    reset();
    source_ = g_timeout_add(kPeriodMs, &StallProbe::tick, this);
  }
  ~StallProbe() { g_source_remove(source_); }
  StallProbe(const StallProbe&) = delete;
  StallProbe& operator=(const StallProbe&) = delete;

  void reset() {
    last_ = Clock::now();
    lastCpu_ = threadCpuMs();
    longest_ = longestBusy_ = 0;
  }
  double longestMs() const { return longest_; }
  double longestBusyMs() const { return longestBusy_; }

 private:
  static double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
  }
  static gboolean tick(gpointer data) {
    auto* self = static_cast<StallProbe*>(data);
    const double cpu = threadCpuMs();
    const double gap = millisecondsSince(self->last_) - kPeriodMs;
    if (gap > 25 && std::getenv("MAIN_LOOP_STALLS_TRACE")) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const double end = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
      std::fprintf(stderr, "STALL %.1f ms cpu %.1f from %.6f to %.6f\n", gap, cpu - self->lastCpu_, end - gap / 1e3 - 0.005, end);
    }
    self->longest_ = std::max(self->longest_, gap);
    self->longestBusy_ = std::max(self->longestBusy_, cpu - self->lastCpu_);
    self->last_ = Clock::now();
    self->lastCpu_ = cpu;
    return G_SOURCE_CONTINUE;
  }
  guint source_ = 0;
  Clock::time_point last_;
  double lastCpu_ = 0;
  double longest_ = 0;
  double longestBusy_ = 0;
};

}  // namespace orvik::bench
