/*
 * Tests both kinds of checker: one that looks up the installed main queue at each check, and one
 * bound to a given queue. The passing cases compare answers from the owning thread, another thread
 * and a queued task. The death tests trip the macro off the queue and match the message printed
 * before the abort.
 */
#include "platform/dispatch/queue_checker.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/virtual_queue.h"

namespace orvik::platform {
namespace {

// What a main-queue-only class looks like from outside.
class MainQueueCounter {
 public:
  void increment() {
    ORVIK_ASSERT_ON_MAIN_QUEUE();
    ++count_;
  }
  int count() const { return count_; }

 private:
  int count_ = 0;
};

bool askFromAnotherThread(const QueueChecker& checker) {
  // get() blocks until the other thread has answered, so the captured reference stays valid.
  return std::async(std::launch::async, [&] { return checker.isCurrent(); }).get();
}

TEST(QueueChecker, TheMainQueueCheckerFollowsTheInstalledMainQueue) {
  VirtualQueue queue;
  ScopedMainQueue main(queue);
  const QueueChecker checker;
  EXPECT_TRUE(checker.isCurrent());
  EXPECT_FALSE(askFromAnotherThread(checker));

  bool insideTask = false;
  queue.post([&] { insideTask = checker.isCurrent(); });
  queue.runUntilIdle();
  EXPECT_TRUE(insideTask);
}

TEST(QueueChecker, AQueueCheckerIsCurrentOnlyOnItsQueue) {
  SerialQueue serial("com.orvik.test.queueChecker");
  const QueueChecker checker(serial);
  EXPECT_FALSE(checker.isCurrent());
  std::promise<bool> onSerial;
  serial.post([&] { onSerial.set_value(checker.isCurrent()); });
  EXPECT_TRUE(onSerial.get_future().get());
}

TEST(QueueChecker, AMainQueueMethodRunsOnTheMainQueue) {
  VirtualQueue queue;
  ScopedMainQueue main(queue);
  MainQueueCounter counter;
  counter.increment();
  queue.post([&] { counter.increment(); });
  queue.runUntilIdle();
  // One direct call plus one queued call: 1 + 1 = 2.
  EXPECT_EQ(counter.count(), 2);
}

// The suite runs with the checks compiled in: were they off, this would fail
// instead of dying.
TEST(QueueCheckerDeathTest, AMainQueueMethodCalledFromAnotherThreadAborts) {
  // This style re-executes the test binary for the death statement rather than just forking, which
  // matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  VirtualQueue queue;
  ScopedMainQueue main(queue);
  MainQueueCounter counter;
  EXPECT_DEATH(std::thread([&] { counter.increment(); }).join(),
               "Queue check failed: increment called off its queue at .*queue_checker_test.cpp");
}

TEST(QueueCheckerDeathTest, AMethodCalledOffItsInjectedQueueAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SerialQueue serial("com.orvik.test.queueCheckerDeath");
  const QueueChecker checker(serial);
  // The macro expands on the test thread, which is not the serial queue's worker.
  EXPECT_DEATH(ORVIK_ASSERT_ON_QUEUE(checker), "Queue check failed");
}

}  // namespace
}  // namespace orvik::platform
