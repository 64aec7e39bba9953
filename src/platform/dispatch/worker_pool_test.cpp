#include "platform/dispatch/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace orvik::platform {
namespace {

using namespace std::chrono_literals;

// Generous guard for threads the machine may be slow to schedule.
constexpr auto kGuard = 30s;

// Threads of this process whose name is `name` (pools name their threads).
int threadsNamed(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

// A thread's entry may outlive its join for a moment: wait for the count.
bool threadCountBecomes(const std::string& name, int expected) {
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (threadsNamed(name) != expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(WorkerPool, ATaskThatBlocksHoldsOneThreadNotTheTasksBehindIt) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> stuckStarted;
  std::atomic<int> done{0};
  std::promise<void> allDone;
  constexpr int kQuick = 8;
  // Declared after what its tasks use, so that it joins them before those go.
  WorkerPool pool("com.orvik.test", 3);
  pool.post([&] {
    stuckStarted.set_value();
    released.wait();
  });
  ASSERT_EQ(stuckStarted.get_future().wait_for(kGuard), std::future_status::ready);

  for (int i = 0; i < kQuick; ++i) {
    pool.post([&] {
      EXPECT_TRUE(pool.isCurrent());
      if (++done == kQuick) allDone.set_value();
    });
  }
  EXPECT_EQ(allDone.get_future().wait_for(kGuard), std::future_status::ready);
  EXPECT_FALSE(pool.isCurrent());
  release.set_value();
}

TEST(WorkerPool, NeverRunsMoreThanItsWidthAtOnce) {
  constexpr int kWidth = 3;
  std::mutex mutex;
  int running = 0, peak = 0;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0}, finished{0};
  std::promise<void> allFinished;
  constexpr int kTasks = 10;
  WorkerPool pool("com.orvik.test", kWidth);
  for (int i = 0; i < kTasks; ++i) {
    pool.post([&] {
      {
        std::lock_guard lock(mutex);
        peak = std::max(peak, ++running);
      }
      ++started;
      released.wait();
      {
        std::lock_guard lock(mutex);
        --running;
      }
      if (++finished == kTasks) allFinished.set_value();
    });
  }
  // Every thread is held: exactly `width` tasks started.
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (started < kWidth && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(started, kWidth);
  release.set_value();
  ASSERT_EQ(allFinished.get_future().wait_for(kGuard), std::future_status::ready);
  EXPECT_EQ(peak, kWidth);
}

TEST(WorkerPool, DelayedTasksWaitForTheirTimeAndDestructionDropsThem) {
  std::atomic<bool> early{false}, late{false};
  {
    std::promise<void> ran;
    WorkerPool pool("com.orvik.test", 2);
    pool.postAfter(0.05, [&] {
      early = true;
      ran.set_value();
    });
    pool.postAfter(600.0, [&] { late = true; });
    EXPECT_EQ(ran.get_future().wait_for(kGuard), std::future_status::ready);
  }
  EXPECT_TRUE(early);
  EXPECT_FALSE(late);
}

// Each width: a fresh pool owns no thread; a delayed task alone starts one and
// runs when due; tasks that block start threads up to the width and no
// further.
TEST(WorkerPool, StartsThreadsOnlyAsWorkArrivesAndNoMoreThanItsWidth) {
  for (const int width : {1, 2, 4}) {
    SCOPED_TRACE(width);
    const std::string name = "lazyPool" + std::to_string(width);
    std::promise<void> delayedRan;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0}, finished{0};
    WorkerPool pool(name, width);
    EXPECT_EQ(pool.width(), width);
    EXPECT_EQ(threadsNamed(name), 0);

    pool.postAfter(0.02, [&] { delayedRan.set_value(); });
    ASSERT_EQ(delayedRan.get_future().wait_for(kGuard), std::future_status::ready);
    EXPECT_EQ(threadsNamed(name), 1);

    const int tasks = width + 2;
    for (int i = 0; i < tasks; ++i) {
      pool.post([&] {
        ++started;
        released.wait();
        ++finished;
      });
    }
    EXPECT_TRUE(waitUntil([&] { return started == width; }));
    EXPECT_EQ(threadsNamed(name), width);
    // Every thread is held, so nothing else may start.
    EXPECT_EQ(started, width);
    release.set_value();
    EXPECT_TRUE(waitUntil([&] { return finished == tasks; }));
    EXPECT_EQ(threadsNamed(name), width);
  }
}

// Destroying a pool whose threads are still starting runs every due task,
// even when there are more than its width, drops the delayed ones, and leaves
// no thread behind.
TEST(WorkerPool, DestroyingAFreshPoolRunsDueTasksDropsDelayedOnesAndJoins) {
  const std::string name = "lazyPoolEnd";
  std::atomic<int> ran{0};
  std::atomic<bool> delayedRan{false};
  constexpr int kTasks = 50;
  {
    WorkerPool pool(name, 3);
    pool.postAfter(600.0, [&] { delayedRan = true; });
    for (int i = 0; i < kTasks; ++i) pool.post([&] { ++ran; });
  }
  EXPECT_EQ(ran, kTasks);
  EXPECT_FALSE(delayedRan);
  EXPECT_TRUE(threadCountBecomes(name, 0));
}

// Threads left without work end, and the pool starts new ones for later work;
// a thread waiting for a delayed task is not idle. Destroying the pool joins
// the threads that ended as well as the live ones.
TEST(WorkerPool, ThreadsWithoutWorkEndAndLaterWorkStartsNewOnes) {
  const std::string name = "idlePool";
  std::promise<void> lastRan;
  WorkerPool pool(name, 2, 0.05);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::promise<void> delayedRan;
    pool.postAfter(0.3, [&] { delayedRan.set_value(); });
    std::atomic<int> ran{0};
    for (int i = 0; i < 4; ++i) pool.post([&] { ++ran; });
    EXPECT_EQ(delayedRan.get_future().wait_for(kGuard), std::future_status::ready);
    EXPECT_EQ(ran, 4);
    EXPECT_TRUE(threadCountBecomes(name, 0));
  }
  pool.post([&] { lastRan.set_value(); });
  EXPECT_EQ(lastRan.get_future().wait_for(kGuard), std::future_status::ready);
}

}  // namespace
}  // namespace orvik::platform
