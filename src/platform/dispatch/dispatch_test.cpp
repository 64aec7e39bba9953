/*
 * Checks the ordering, timing, cancellation and thread rules of the task queues, work items and
 * repeating timer. Tests on a VirtualQueue move time by hand, so their expected counts and times
 * are exact. The SerialQueue and GLib tests run on real threads or a real main context, and they
 * wait through flush, a promise or iterateUntil before reading what the tasks recorded.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/glib_main_queue.h"
#include "platform/dispatch/repeating_timer.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/virtual_queue.h"

namespace orvik::platform {
namespace {

// The bound of advance is inclusive: moving to 2.0 runs "now" at 0, "a" at 1, then "b1" and "b2"
// at exactly 2, four in all. "late", due at 3, stays pending.
TEST(VirtualQueue, RunsTasksInDueOrderAndSameDueTimeInPostOrder) {
  VirtualQueue queue;
  std::vector<std::string> ran;
  queue.postAfter(2.0, [&] { ran.push_back("b1"); });
  queue.postAfter(1.0, [&] { ran.push_back("a"); });
  queue.postAfter(2.0, [&] { ran.push_back("b2"); });
  queue.post([&] { ran.push_back("now"); });
  queue.postAfter(3.0, [&] { ran.push_back("late"); });

  EXPECT_EQ(queue.advance(2.0), 4u);
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "a", "b1", "b2"}));
  EXPECT_EQ(queue.pendingCount(), 1u);
}

// runUntilIdle runs what is due without moving the clock. The wall clock is compared exactly, so
// the steps of 34.999 and 0.001 must add up to 35 s with no tick lost to rounding.
TEST(VirtualQueue, TimeMovesOnlyWhenTheTestSaysSo) {
  VirtualQueue queue;
  const auto start = queue.clock().monotonicNow();
  const auto wallStart = queue.clock().now();
  bool fired = false;
  queue.postAfter(35.0, [&] { fired = true; });
  queue.runUntilIdle();
  EXPECT_FALSE(fired);
  queue.advance(34.999);
  EXPECT_FALSE(fired);
  queue.advance(0.001);
  EXPECT_TRUE(fired);
  EXPECT_DOUBLE_EQ(queue.clock().secondsSince(start), 35.0);
  EXPECT_EQ(queue.clock().now() - wallStart, std::chrono::seconds(35));
}

// While a task runs, the clock shows its due time and not the end of the advance. The inner task
// is therefore due at 1 + 1 = 2 s; counted from the end it would be due at 11 s and miss this
// advance.
TEST(VirtualQueue, TaskSeesItsOwnDueTimeAndPostsRelativeToIt) {
  VirtualQueue queue;
  const auto start = queue.clock().monotonicNow();
  std::vector<double> seenAt;
  queue.postAfter(1.0, [&] {
    seenAt.push_back(queue.clock().secondsSince(start));
    queue.postAfter(1.0, [&] { seenAt.push_back(queue.clock().secondsSince(start)); });
  });
  queue.advance(10.0);
  EXPECT_EQ(seenAt, (std::vector<double>{1.0, 2.0}));
}

TEST(VirtualQueue, RunUntilIdleRunsTasksPostedByTasksForNow) {
  VirtualQueue queue;
  int depth = 0;
  // Refers to itself by reference, so it has to outlive the run. The fifth call brings depth to 5
  // and posts nothing more.
  std::function<void()> chain = [&] {
    if (++depth < 5) queue.post(chain);
  };
  queue.post(chain);
  EXPECT_EQ(queue.runUntilIdle(), 5u);
  EXPECT_EQ(depth, 5);
}

TEST(VirtualQueue, RunNextJumpsToTheNextDueTask) {
  VirtualQueue queue;
  int ran = 0;
  queue.postAfter(45.0, [&] { ++ran; });
  // Runs a task due 45 s ahead without an advance; the second call finds the queue empty and
  // returns false.
  EXPECT_TRUE(queue.runNext());
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(queue.runNext());
}

TEST(VirtualQueue, IsCurrentOnlyOnTheThreadThatOwnsIt) {
  VirtualQueue queue;
  EXPECT_TRUE(queue.isCurrent());
  bool otherThread = true;
  // Joined at once, so the plain bool is written before it is read.
  std::thread([&] { otherThread = queue.isCurrent(); }).join();
  EXPECT_FALSE(otherThread);
}

TEST(VirtualQueue, AcceptsPostsFromOtherThreads) {
  VirtualQueue queue;
  std::atomic<int> ran{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) queue.post([&] { ++ran; });
    });
  }
  // After the joins the 4 x 100 posts are queued, and this thread, the queue's owner, runs them.
  for (auto& thread : threads) thread.join();
  queue.runUntilIdle();
  EXPECT_EQ(ran.load(), 400);
}

TEST(WorkItem, CancelledBeforeItIsDueNeverRuns) {
  VirtualQueue queue;
  bool ran = false;
  auto item = std::make_shared<WorkItem>([&] { ran = true; });
  queue.postAfter(5.0, item);
  queue.advance(4.0);
  item->cancel();
  // Takes the time to 14 s, well past the due time of 5 s, so a task that had survived the cancel
  // would show.
  queue.advance(10.0);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(item->isCancelled());
}

TEST(WorkItem, RunsOnceAndReleasesItsCaptures) {
  VirtualQueue queue;
  auto token = std::make_shared<int>(7);
  std::weak_ptr<int> watch = token;
  int runs = 0;
  // The closure holds a copy of the token, and after the reset below it is the last owner. Since
  // `item` is still alive at the end, an expired watch proves that running dropped the closure.
  // The item is posted twice to show that the second turn does nothing.
  auto item = std::make_shared<WorkItem>([&runs, token] { runs += *token > 0; });
  token.reset();
  queue.post(item);
  queue.post(item);
  queue.runUntilIdle();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(watch.expired());
}

TEST(WorkItem, CancelReleasesCapturesAtOnce) {
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> watch = token;
  WorkItem item([token] {});
  token.reset();
  EXPECT_FALSE(watch.expired());
  // The item itself stays in scope, so it is the cancel and not the destructor that frees the
  // token.
  item.cancel();
  EXPECT_TRUE(watch.expired());
}

TEST(RepeatingTimer, TicksEveryIntervalUntilStopped) {
  VirtualQueue queue;
  int ticks = 0;
  RepeatingTimer timer(queue, 1.0, [&] { ++ticks; });
  timer.start();
  queue.advance(0.5);
  EXPECT_EQ(ticks, 0);
  // Now at 3.5 s, past the ticks due at 1, 2 and 3 s.
  queue.advance(3.0);
  EXPECT_EQ(ticks, 3);
  timer.stop();
  queue.advance(10.0);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(timer.isRunning());
}

TEST(RepeatingTimer, RestartDropsTheTickScheduledBefore) {
  VirtualQueue queue;
  int ticks = 0;
  RepeatingTimer timer(queue, 1.0, [&] { ++ticks; });
  timer.start();
  queue.advance(0.9);
  // Moves the next tick from 1.0 s to 1.9 s. At 1.8 s there must be none yet, though the old one
  // would have fired, and the last 0.1 s brings the new one.
  timer.start();
  queue.advance(0.9);
  EXPECT_EQ(ticks, 0);
  queue.advance(0.1);
  EXPECT_EQ(ticks, 1);
}

TEST(RepeatingTimer, StoppingFromItsOwnTickEndsIt) {
  VirtualQueue queue;
  int ticks = 0;
  // The callback needs the timer it is being passed to, so it goes through a pointer that is set
  // before start.
  RepeatingTimer* self = nullptr;
  RepeatingTimer timer(queue, 1.0, [&] {
    if (++ticks == 2) self->stop();
  });
  self = &timer;
  timer.start();
  queue.advance(10.0);
  EXPECT_EQ(ticks, 2);
}

TEST(RepeatingTimer, DestroyedTimerNeverTicks) {
  VirtualQueue queue;
  int ticks = 0;
  {
    // Declared in an inner scope so that it dies before the queue, with its first tick still due
    // at 1 s.
    RepeatingTimer timer(queue, 1.0, [&] { ++ticks; });
    timer.start();
  }
  queue.advance(5.0);
  EXPECT_EQ(ticks, 0);
}

TEST(SerialQueue, RunsTasksInOrderOnItsOwnThread) {
  SerialQueue queue("com.orvik.debugLogManager");
  std::vector<int> order;
  std::atomic<bool> allOnQueue{true};
  for (int i = 0; i < 200; ++i) {
    queue.post([&, i] {
      if (!queue.isCurrent()) allOnQueue = false;
      order.push_back(i);
    });
  }
  // Waits for the tasks posted so far, which is what lets this thread read `order` without a lock.
  queue.flush();
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(allOnQueue);
  EXPECT_FALSE(queue.isCurrent());
  // Linux thread names hold 15 characters and a NUL. The queue's name has 25, and the check below
  // expects its last 15, "debugLogManager".
  char name[16] = {};
  std::thread::id seen;
  queue.post([&] {
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen = std::this_thread::get_id();
  });
  queue.flush();
  EXPECT_STREQ(name, "debugLogManager");
  EXPECT_NE(seen, std::this_thread::get_id());
}

// A delay counts from its post. Between the posts the clock moves on, by
// microseconds on an idle machine and by more on a busy one, so the order
// checked is the one the times read around the posts make certain; idle,
// that is the whole order.
TEST(SerialQueue, DelayedTasksRunAfterImmediateOnesAndInDueOrder) {
  using Steady = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  SerialQueue queue("delays");
  std::vector<std::string> order;
  std::mutex mutex;
  std::promise<void> allRan;
  auto record = [&](std::string what) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(what));
    // Three tasks record once each, so the promise is fulfilled exactly once, by the last of them.
    if (order.size() == 3) allRan.set_value();
  };
  const auto beforeLate = Steady::now();
  queue.postAfter(0.05, [&] { record("50ms"); });
  const auto beforeSoon = Steady::now();
  queue.postAfter(0.02, [&] { record("20ms"); });
  const auto beforeNow = Steady::now();
  queue.post([&] { record("now"); });
  const auto posted = Steady::now();
  allRan.get_future().wait();

  // Each task's due time lies between the reads around its post.
  const auto lateDue = std::pair{beforeLate + milliseconds(50), beforeSoon + milliseconds(50)};
  // The pair holds the earliest and latest possible due time. "20ms" surely precedes "50ms" if its
  // latest, beforeNow + 20 ms, is below the other's earliest, beforeLate + 50 ms, that is, if the
  // first two posts took under 30 ms together.
  const auto soonDue = std::pair{beforeSoon + milliseconds(20), beforeNow + milliseconds(20)};
  const auto nowDue = std::pair{beforeNow, posted};
  const auto ranBefore = [&](const std::string& first, const std::string& second) {
    std::lock_guard lock(mutex);
    return std::find(order.begin(), order.end(), first) < std::find(order.begin(), order.end(), second);
  };
  const struct {
    std::string first, second;
    bool certain;
  } pairs[] = {
      {"now", "20ms", nowDue.second < soonDue.first},
      {"now", "50ms", nowDue.second < lateDue.first},
      {"20ms", "50ms", soonDue.second < lateDue.first},
  };
  for (const auto& pair : pairs) {
    // An order that a slow machine left open is passed over, not counted as a failure.
    if (pair.certain) {
      EXPECT_TRUE(ranBefore(pair.first, pair.second)) << pair.first << " ran after " << pair.second;
    }
  }
}

// Runs the GLib default main context until `done` or a generous deadline; the
// deadline only guards against a hang, it is not what the test measures.
void iterateUntil(const std::function<bool()>& done) {
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
}

TEST(GlibMainQueueIntegration, RunsPostsFromOtherThreadsOnTheMainContextInPostOrder) {
  // Made on the test thread, which is the one that later iterates the default context, so
  // isCurrent holds inside the tasks.
  GlibMainQueue queue;
  std::vector<int> order;
  std::atomic<bool> allOnMain{true};
  std::thread poster([&] {
    for (int i = 0; i < 500; ++i) {
      queue.post([&, i] {
        if (!queue.isCurrent()) allOnMain = false;
        order.push_back(i);
      });
    }
  });
  // The posts are complete before the context is iterated here, and `order` is touched by this
  // thread alone.
  poster.join();
  iterateUntil([&] { return order.size() == 500; });
  // Stops the test if the wait timed out, before the loop indexes 500 entries.
  ASSERT_EQ(order.size(), 500u);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(order[i], i);
  EXPECT_TRUE(allOnMain);
}

TEST(GlibMainQueueIntegration, DelayedAndCancelledWork) {
  GlibMainQueue queue;
  std::vector<std::string> order;
  auto cancelled = std::make_shared<WorkItem>([&] { order.push_back("cancelled"); });
  // The later one posted first, a second apart: a busy machine may hold this
  // thread for tens of milliseconds between two posts, which would turn a
  // closer pair round.
  queue.postAfter(1.0, [&] { order.push_back("1s"); });
  // Due long before "1s", so if the cancel failed, "cancelled" would be in the list by the time
  // the wait ends.
  queue.postAfter(0.01, cancelled);
  queue.postAfter(0.01, [&] { order.push_back("10ms"); });
  queue.post([&] { order.push_back("now"); });
  cancelled->cancel();
  iterateUntil([&] { return order.size() == 3; });
  EXPECT_EQ(order, (std::vector<std::string>{"now", "10ms", "1s"}));
}

TEST(GlibMainQueueIntegration, MainQueueIsTheInstalledOne) {
  VirtualQueue virtualQueue;
  {
    ScopedMainQueue scoped(virtualQueue);
    EXPECT_EQ(&mainQueue(), &virtualQueue);
  }
  EXPECT_NE(&mainQueue(), &virtualQueue);
  // The cast gives null for another type of queue, so this shows that the GLib queue is back once
  // the scope has ended.
  EXPECT_NE(dynamic_cast<GlibMainQueue*>(&mainQueue()), nullptr);
}

}  // namespace
}  // namespace orvik::platform
