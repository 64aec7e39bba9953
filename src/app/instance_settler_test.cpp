/*
 * Checks the version order, the settler's decisions, the derived object path and the read-only
 * mount test. The settler runs against a fake channel that records each request in order, so the
 * tests can compare the exact sequence as well as the result. Two flags on the fake choose whether
 * the old instance leaves when asked, when forced, or not at all.
 */
#include "app/instance_settler.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/instance_bus.h"
#include "app/launch_steps.h"
#include "app/testing/native_log_capture.h"
#include "platform/test_support/temp_dir.h"

namespace orvik {
namespace {

TEST(CompareVersionsNumerically, OrdersDigitRunsAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // "1.02" equals "1.2" because leading zeros are dropped, and "1.0b2" comes before "1.0b10"
  // because the digits after a letter are also compared as a number.
  const Case cases[] = {
      {"1.10", "1.9", 1}, {"1.9", "1.10", -1}, {"2.0", "2.0", 0},   {"2.0.1", "2.0", 1},
      {"1.02", "1.2", 0}, {"10", "9", 1},      {"1.0b2", "1.0b10", -1}, {"1.0", "1.0a", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareVersionsNumerically(c.a, c.b), c.order) << c.a << " vs " << c.b;
  }
}

class FakeChannel final : public RunningInstanceChannel {
 public:
  std::optional<OtherInstance> findOther() override { return other; }
  void askToQuit() override { calls.push_back("askToQuit"); }
  bool waitForExit(double seconds) override {
    // The cast drops the fraction, so the timeouts of 3.0 and 2.0 appear as "wait 3" and "wait 2".
    // Changing the settler's constants changes these texts.
    calls.push_back("wait " + std::to_string(static_cast<int>(seconds)));
    // The wait has just recorded itself, so a size of 2 means exactly one request came before it:
    // the wait that follows askToQuit. Later waits succeed only after forceTerminate.
    if (exitsAfterAsking && calls.size() == 2) return true;
    return forced && exitsAfterForce;
  }
  void forceTerminate() override {
    calls.push_back("forceTerminate");
    forced = true;
  }

  std::optional<OtherInstance> other;
  bool exitsAfterAsking = true;
  bool exitsAfterForce = true;
  bool forced = false;
  std::vector<std::string> calls;
};

TEST(InstanceSettler, WithNoOtherInstanceTheLaunchGoesOn) {
  FakeChannel channel;
  EXPECT_EQ(InstanceSettler(channel, "2.0").settle(), InstanceSettlement::noOtherInstance);
  EXPECT_TRUE(channel.calls.empty());
}

TEST(InstanceSettler, AnEqualOlderOrUnknownCopyHandsBackWithoutDisturbingTheRunningOne) {
  // Each pair is own version, then running version. "1.9" against "1.10" would come out newer in a
  // plain text comparison; the last two pairs leave one side's version unknown.
  const std::pair<const char*, const char*> cases[] = {{"2.0", "2.0"}, {"1.9", "1.10"}, {"2.0", ""}, {"", "1.0"}};
  for (const auto& [own, running] : cases) {
    FakeChannel channel;
    channel.other = OtherInstance{running, "/opt/orvikdesk/orvikdesk"};
    EXPECT_EQ(InstanceSettler(channel, own).settle(), InstanceSettlement::handBack) << own << " vs " << running;
    EXPECT_TRUE(channel.calls.empty());
  }
}

TEST(InstanceSettler, ANewerCopyAsksTheOldOneToQuitAndGoesOn) {
  orvik::testing::NativeLogCapture log;
  FakeChannel channel;
  channel.other = OtherInstance{"1.9", "/opt/orvikdesk/orvikdesk"};
  EXPECT_EQ(InstanceSettler(channel, "1.10").settle(), InstanceSettlement::tookOver);
  // The first wait succeeds, so neither forceTerminate nor a second wait may appear.
  EXPECT_EQ(channel.calls, (std::vector<std::string>{"askToQuit", "wait 3"}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[NATIVE] [Launch] another instance running (v1.9, /opt/orvikdesk/orvikdesk) — taking over "
                             "(storeOverWebsite=false newerBuild=true)",
                             "[NATIVE] [Launch] old instance closed — continuing launch"}));
}

TEST(InstanceSettler, AnOldInstanceThatIgnoresTheRequestIsEndedOnlyAfterTheGracePeriod) {
  FakeChannel channel;
  // Without a path the log line shows "?" in its place.
  channel.other = OtherInstance{"1.0", std::nullopt};
  channel.exitsAfterAsking = false;
  orvik::testing::NativeLogCapture log;
  EXPECT_EQ(InstanceSettler(channel, "2.0").settle(), InstanceSettlement::tookOver);
  // The order matters here: force comes only after the 3-second wait has failed, and is followed
  // by its own shorter wait.
  EXPECT_EQ(channel.calls, (std::vector<std::string>{"askToQuit", "wait 3", "forceTerminate", "wait 2"}));
  EXPECT_TRUE(log.contains(
      "[NATIVE] [Launch] another instance running (v1.0, ?) — taking over (storeOverWebsite=false newerBuild=true)"));
}

TEST(InstanceSettler, AnOldInstanceThatCannotBeEndedIsHandedBackTo) {
  FakeChannel channel;
  channel.other = OtherInstance{"1.0", std::nullopt};
  channel.exitsAfterAsking = false;
  // With both flags off the two waits fail, the one case in which a newer copy still hands back.
  channel.exitsAfterForce = false;
  orvik::testing::NativeLogCapture log;
  EXPECT_EQ(InstanceSettler(channel, "2.0").settle(), InstanceSettlement::handBack);
  EXPECT_TRUE(log.contains("[NATIVE] [Launch] could not close the other instance — handing back to it"));
}

TEST(InstanceBus, TheObjectPathIsTheOneGApplicationDerives) {
  EXPECT_EQ(applicationObjectPath("com.orvik.desk"), "/com/orvik/desk");
  EXPECT_EQ(applicationObjectPath("org.example.my-app"), "/org/example/my_app");
}

TEST(ReadOnlyImage, OnlyAReadOnlyMountUnderTheTemporaryFolderCounts) {
  orvik::testing::TempDir dir;
  // The folder carries the prefix that isRunningFromReadOnlyImage looks for, so the check gets
  // past the name and has to ask the file system. The temporary folder's own name at the end keeps
  // runs apart.
  const auto writableMount = std::filesystem::path(g_get_tmp_dir()) / (".mount_orvik" + dir.path().filename().string());
  std::filesystem::create_directories(writableMount);
  EXPECT_FALSE(isRunningFromReadOnlyImage(writableMount));  // a writable folder of that name is no image
  std::filesystem::remove(writableMount);
  // The prefix test turns this path away before the file system is asked, so the folder need not
  // exist.
  EXPECT_FALSE(isRunningFromReadOnlyImage("/usr/lib/orvikdesk"));
  EXPECT_FALSE(isRunningFromReadOnlyImage(dir.path()));
}

}  // namespace
}  // namespace orvik
