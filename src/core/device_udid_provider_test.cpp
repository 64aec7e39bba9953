/*
 * Drives KeyringDeviceUdidProvider with two virtual queues on one clock, so that the order of the
 * lookup, the answer and the time-out is decided by the test and no real time passes. Running the
 * worker performs the lookup, and running the main queue delivers the answer. Advancing the main
 * queue while the worker stays idle plays a keyring that hangs.
 */
#include "core/device_udid_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dispatch/virtual_queue.h"

namespace orvik {
namespace {

using ::testing::ElementsAre;
using platform::VirtualClock;
using platform::VirtualQueue;

const std::string kUdid = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The worker is a second virtual queue on the same clock: a keyring that
// "hangs" is one whose queue the test does not run.
class DeviceUdidProviderTest : public ::testing::Test {
 protected:
  KeyringDeviceUdidProvider makeProvider() {
    // The functions capture the fixture and not the provider, so they stay valid when a test
    // destroys the provider early. `stored` is read when the lookup runs, not when the request is
    // made.
    return KeyringDeviceUdidProvider([this] { ++lookups; return stored; }, main, worker, 3.0,
                                     [this](const std::string& line) { logged.push_back(line); });
  }
  DeviceUdidProvider::Done record() {
    return [this](const std::string& udid) { answers.push_back(udid); };
  }

  // Declared before the queues, which take its address, so it is built first and destroyed last.
  VirtualClock clock;
  VirtualQueue main{&clock};
  VirtualQueue worker{&clock};
  std::string stored = kUdid;
  int lookups = 0;
  std::vector<std::string> answers;
  std::vector<std::string> logged;
};

TEST_F(DeviceUdidProviderTest, TheKeyringIsReadOffTheMainQueueAndAnsweredOnIt) {
  auto provider = makeProvider();
  provider.requestDeviceUdid(record());
  EXPECT_EQ(lookups, 0) << "the read must not run inside the request";
  main.runUntilIdle();
  EXPECT_TRUE(answers.empty());

  worker.runUntilIdle();
  EXPECT_TRUE(answers.empty()) << "the answer is delivered on the main queue";
  main.runUntilIdle();
  EXPECT_THAT(answers, ElementsAre(kUdid));

  main.advance(10.0);
  EXPECT_THAT(answers, ElementsAre(kUdid)) << "answered once, no time-out afterwards";
  EXPECT_TRUE(logged.empty());
  // The answer cancelled the time-out, and nothing is left waiting on the main queue.
  EXPECT_EQ(main.pendingCount(), 0u);
}

TEST_F(DeviceUdidProviderTest, AKeyringThatDoesNotAnswerHoldsNobodyBeyondTheTimeOut) {
  auto provider = makeProvider();
  provider.requestDeviceUdid(record());
  main.advance(2.9);
  EXPECT_TRUE(answers.empty());
  // 2.9 + 0.1 reaches the limit of 3.0 exactly. The worker has not run, so no identifier is known
  // and the answer is empty.
  main.advance(0.1);
  EXPECT_THAT(answers, ElementsAre(""));
  EXPECT_THAT(logged, ElementsAre("[udid] keyring did not answer within 3 s — going on with EMPTY"));

  // The late answer is not delivered twice, but it is remembered.
  worker.runUntilIdle();
  main.runUntilIdle();
  EXPECT_THAT(answers, ElementsAre(""));

  provider.requestDeviceUdid(record());
  // The worker is left idle again, so this answer comes from the time-out, now with the identifier
  // the late lookup left behind.
  main.advance(3.0);
  EXPECT_THAT(answers, ElementsAre("", kUdid));
  EXPECT_EQ(logged.back(), "[udid] keyring did not answer within 3 s — going on with …456789abcdef");
}

TEST_F(DeviceUdidProviderTest, AnUnreadableKeyringAnswersEmptyAndEveryRequestAsksAgain) {
  auto provider = makeProvider();
  stored.clear();
  provider.requestDeviceUdid(record());
  worker.runUntilIdle();
  main.runUntilIdle();
  // The second lookup sees this value. Had the empty result been kept as an answer, the second
  // request would not find it.
  stored = kUdid;  // unlocked meanwhile
  provider.requestDeviceUdid(record());
  worker.runUntilIdle();
  main.runUntilIdle();
  EXPECT_THAT(answers, ElementsAre("", kUdid));
  EXPECT_EQ(lookups, 2);
}

TEST_F(DeviceUdidProviderTest, APrefetchedReadAnswersTheNextRequestAloneAndOnlyThatOne) {
  auto provider = makeProvider();
  provider.prefetch();
  provider.prefetch();
  EXPECT_EQ(lookups, 0) << "the read must not run inside the call";
  worker.runUntilIdle();
  EXPECT_EQ(lookups, 1) << "read before anyone asked, once";

  // Differs from the prefetched value, so the answers show which read each one came from.
  stored = std::string(64, 'f');  // what a second read would find
  provider.requestDeviceUdid(record());
  EXPECT_TRUE(answers.empty()) << "answered on the main queue, never inside the request";
  worker.runUntilIdle();
  main.runUntilIdle();
  EXPECT_THAT(answers, ElementsAre(kUdid));
  EXPECT_EQ(lookups, 1) << "the request took the prefetched read";

  provider.requestDeviceUdid(record());
  worker.runUntilIdle();
  main.runUntilIdle();
  EXPECT_THAT(answers, ElementsAre(kUdid, stored));
  EXPECT_EQ(lookups, 2) << "a later request reads again";
}

TEST_F(DeviceUdidProviderTest, ARequestBehindAHangingPrefetchIsStillAnsweredAtItsTimeOut) {
  auto provider = makeProvider();
  provider.prefetch();
  provider.requestDeviceUdid(record());
  main.advance(3.0);
  EXPECT_THAT(answers, ElementsAre(""));
  worker.runUntilIdle();
  main.runUntilIdle();
  EXPECT_THAT(answers, ElementsAre(""));
  // The worker ran the prefetch first, then the request, which used up that result although the
  // time-out had already answered it.
  EXPECT_EQ(lookups, 1) << "the request behind the prefetch took its read";
}

TEST_F(DeviceUdidProviderTest, AnAnswerAfterTheProviderIsGoneStillReachesTheCaller) {
  {
    auto provider = makeProvider();
    provider.requestDeviceUdid(record());
  }
  // The provider is gone, with its lookup and its time-out still queued; the queues belong to the
  // fixture and live on.
  worker.runUntilIdle();
  main.runUntilIdle();
  EXPECT_THAT(answers, ElementsAre(kUdid));
}

}  // namespace
}  // namespace orvik
