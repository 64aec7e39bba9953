/*
 * Runs each check on fresh threads inside a child process, which exits with 0 only if its flags
 * came out as expected. One child covers new threads and then nests a second stack; the other
 * never turns covering on and makes a temporary stack by hand.
 */
#include "platform/process/alternate_signal_stack.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/test_support/subprocess.h"

namespace orvik::platform {
namespace {

// In a child, so that this test process keeps its threads as they were.
TEST(AlternateSignalStack, EveryThreadStartedAfterCoverNewThreadsHasOneOfItsOwn) {
  const testing::ChildResult child = testing::runInChild([] {
    // Each flag starts at the value that fails, so a thread that never set it could not pass.
    bool before = true;
    std::thread([&] { before = AlternateSignalStack::threadHasOne(); }).join();
    AlternateSignalStack::coverNewThreads();
    bool after = false;
    bool nestedRestoresOuter = false;
    // std::thread and GLib both start threads through pthread_create.
    std::thread([&] {
      after = AlternateSignalStack::threadHasOne();
      { AlternateSignalStack inner; }
      // Destroying `inner` must put back the thread's own stack, not leave it disabled.
      nestedRestoresOuter = AlternateSignalStack::threadHasOne();
    }).join();
    ::_exit(!before && after && nestedRestoresOuter ? 0 : 1);
  });
  EXPECT_EQ(child.exitCode, 0) << child.standardError;
}

TEST(AlternateSignalStack, ATemporaryStackLeavesTheThreadAsItWas) {
  const testing::ChildResult child = testing::runInChild([] {
    bool during = false;
    bool afterwards = true;
    std::thread([&] {
      {
        AlternateSignalStack stack;
        during = AlternateSignalStack::threadHasOne();
      }
      afterwards = AlternateSignalStack::threadHasOne();
    }).join();
    ::_exit(during && !afterwards ? 0 : 1);
  });
  EXPECT_EQ(child.exitCode, 0) << child.standardError;
}

}  // namespace
}  // namespace orvik::platform
