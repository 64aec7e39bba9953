#include "platform/dispatch/repeating_timer.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "platform/dispatch/glib_main_queue.h"
#include "platform/dispatch/virtual_queue.h"

namespace orvik::platform {
namespace {

using Steady = std::chrono::steady_clock;

TEST(RepeatingTimer, ALateTickCountsOnceAndTheNextStaysOnSchedule) {
  VirtualQueue queue;
  const auto origin = queue.monotonicNow();
  std::vector<long> tickedAtMs;
  RepeatingTimer timer(queue, 1.0, [&] {
    tickedAtMs.push_back(std::lround(std::chrono::duration<double, std::milli>(queue.monotonicNow() - origin).count()));
  });
  timer.start();
  // Other work holds the queue: the first tick runs 0.3 s late, and later a
  // stall covers the ticks due at 3 and 4.
  queue.postAfter(0.9, [&] { queue.clock().advance(0.4); });
  queue.postAfter(2.5, [&] { queue.clock().advance(1.7); });
  queue.advance(6.0);
  EXPECT_EQ(tickedAtMs, (std::vector<long>{1300, 2000, 4200, 5000, 6000}));

  // A restart starts a new schedule from its own start.
  tickedAtMs.clear();
  queue.advance(0.5);
  timer.start();
  queue.advance(2.0);
  EXPECT_EQ(tickedAtMs, (std::vector<long>{7500, 8500}));
}

// The real main loop, kept busy as a loaded program keeps it: every tick
// waits behind other work, yet each one is due on the schedule from the
// start, not an interval after the tick before it. A timer that counted from
// its last tick would fall further behind at every tick (by half a turn
// here: the interval is not a whole number of turns), and within a few ticks
// one would come more than an interval after its point. A correct timer is
// that late only when this thread is held off for an interval less a turn
// (150 ms), which even a busy machine seldom does.
TEST(RepeatingTimer, OnABusyGlibMainLoopTicksOncePerIntervalWithoutDrift) {
  constexpr double kInterval = 0.25;
  constexpr std::size_t kTicks = 12;
  static constexpr auto kBusyTurn = std::chrono::milliseconds(100);
  const auto seconds = [](Steady::duration d) { return std::chrono::duration<double>(d).count(); };

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  {
    GlibMainQueue queue(context);
    std::vector<Steady::time_point> ticks;
    RepeatingTimer timer(queue, kInterval, [&] { ticks.push_back(Steady::now()); });
    // The timer's own start lies between these two.
    const auto before = Steady::now();
    timer.start();
    const auto started = Steady::now();

    const auto guard = started + std::chrono::seconds(60);
    GSource* work = g_idle_source_new();
    g_source_set_callback(
        work,
        [](gpointer) -> gboolean {
          const auto until = Steady::now() + kBusyTurn;
          while (Steady::now() < until) {
          }
          return G_SOURCE_CONTINUE;
        },
        nullptr, nullptr);
    g_source_attach(work, context);
    while (ticks.size() < kTicks && Steady::now() < guard) g_main_context_iteration(context, TRUE);
    g_source_destroy(work);
    g_source_unref(work);
    timer.stop();

    ASSERT_EQ(ticks.size(), kTicks);
    // Every point already passed when a tick ran is covered by it; the next
    // tick is due at the first point after those.
    double covered = 0;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      const double due = (covered + 1) * kInterval;
      const double at = seconds(ticks[i] - before);
      EXPECT_GE(at, due) << "tick " << i << " came before its point";
      EXPECT_LT(at, due + kInterval + seconds(started - before)) << "tick " << i << " came an interval after its point";
      covered = std::floor(at / kInterval);
    }
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace
}  // namespace orvik::platform
