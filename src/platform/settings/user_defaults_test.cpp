/*
 * Checks the settings store against real files in a temporary folder. A store answers reads from
 * memory, so tests that care about the file open a second store on the same path. Before expecting
 * a value there, they make sure the first store's write has happened, by destroying it, flushing
 * it, running its queue by hand or ending a child process. Captured log lines tell a quiet load
 * from a reported corruption or a failed write.
 */
#include "platform/settings/user_defaults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "platform/base/platform_log.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/test_support/log_capture.h"
#include "platform/test_support/subprocess.h"
#include "platform/test_support/temp_dir.h"

namespace orvik::platform {
namespace {

using orvik::testing::TempDir;
namespace fs = std::filesystem;

// GoogleTest builds a fresh fixture for each test, so no test sees another's settings. The fixture
// does not create the com.orvik.desk folder; a test that writes no file first relies on the store
// for it.
class UserDefaultsTest : public ::testing::Test {
 protected:

  fs::path file() const { return dir / "com.orvik.desk/defaults.json"; }

  TempDir dir;
  orvik::testing::LogCapture log{orvik::testing::LogCapture::Source::platformLog};
};

TEST_F(UserDefaultsTest, TypedValuesSurviveARestart) {
  {
    UserDefaults defaults(file());
    defaults.setBool("app_isDarkMode", false);
    defaults.setInteger("count", 42);
    defaults.setDouble("volume", 0.25);
    defaults.setString("orvik.incomingCallRingtone", "Chime 'two' \u2028");
    defaults.setStringList("list", {"a", "b"});
    defaults.setDictionary("mainWindowFrame", {{"x", 10}, {"y", 20}});
  }
  UserDefaults reread(file());
  EXPECT_EQ(reread.optionalBool("app_isDarkMode"), false);
  EXPECT_EQ(reread.integer("count"), 42);
  EXPECT_DOUBLE_EQ(reread.doubleValue("volume"), 0.25);
  EXPECT_EQ(reread.string("orvik.incomingCallRingtone"), "Chime 'two' \u2028");
  EXPECT_EQ(reread.stringList("list"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(reread.dictionary("mainWindowFrame")->at("y"), 20);
  // The first store found no file at all, which counts as a normal start and not as corruption.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(UserDefaultsTest, AbsentIsDistinctFromRegisteredDefaults) {
  UserDefaults defaults(file());
  EXPECT_FALSE(defaults.object("staleReloadSeconds"));
  EXPECT_EQ(defaults.integer("staleReloadSeconds"), 0);
  // integer answers 0 both for a missing key and for a stored 0; the optional form shows that
  // nothing is there.
  EXPECT_FALSE(defaults.optionalInteger("staleReloadSeconds"));

  defaults.registerDefaults({{"staleReloadSeconds", 600}, {"NSAutomaticWindowAnimationsEnabled", false}});
  EXPECT_EQ(defaults.integer("staleReloadSeconds"), 600);
  EXPECT_FALSE(defaults.hasStoredValue("staleReloadSeconds"));
  EXPECT_EQ(defaults.optionalBool("NSAutomaticWindowAnimationsEnabled"), false);

  defaults.setInteger("staleReloadSeconds", 30);
  EXPECT_EQ(defaults.integer("staleReloadSeconds"), 30);
  EXPECT_TRUE(defaults.hasStoredValue("staleReloadSeconds"));
  defaults.remove("staleReloadSeconds");
  EXPECT_EQ(defaults.integer("staleReloadSeconds"), 600);

  // Registered defaults never reach the file.
  EXPECT_EQ(UserDefaults(file()).object("NSAutomaticWindowAnimationsEnabled"), std::nullopt);
}

TEST_F(UserDefaultsTest, MistypedValuesReadAsAbsent) {
  UserDefaults defaults(file());
  defaults.setString("flag", "yes");
  defaults.setInteger("number", 3);
  defaults.setStringList("mixed", {"a"});
  EXPECT_EQ(defaults.optionalBool("flag"), std::nullopt);
  EXPECT_FALSE(defaults.boolValue("flag"));
  EXPECT_EQ(defaults.string("number"), std::nullopt);
  EXPECT_EQ(defaults.dictionary("number"), std::nullopt);
  // Numbers do convert to booleans: 3 is not zero, so it reads as true, while the string "yes"
  // above is not interpreted.
  EXPECT_EQ(defaults.optionalBool("number"), true);
  EXPECT_DOUBLE_EQ(defaults.doubleValue("number"), 3.0);
  EXPECT_EQ(defaults.stringList("flag"), std::nullopt);
}

// The signed 64-bit range ends at 9223372036854775807. 1e30 and 18446744073709551615 lie above it
// and -1e19 lies below its lower end, so a plain cast would be undefined or would wrap (the
// unsigned one to -1); they must read as absent.
TEST_F(UserDefaultsTest, NumbersBeyondSixtyFourBitsAreNoIntegers) {
  TempDir::writeFile(file(), R"({"huge": 1e30, "unsigned": 18446744073709551615, "negative": -1e19,
                                "fraction": 41.9, "max": 9223372036854775807, "flag": true})");
  UserDefaults defaults(file());
  EXPECT_EQ(defaults.optionalInteger("huge"), std::nullopt);
  EXPECT_EQ(defaults.optionalInteger("unsigned"), std::nullopt);
  EXPECT_EQ(defaults.optionalInteger("negative"), std::nullopt);
  EXPECT_EQ(defaults.integer("huge"), 0);
  EXPECT_EQ(defaults.optionalInteger("fraction"), 41);
  // The largest value must not pass through a double, which would round it up to 2^63, one past
  // the range.
  EXPECT_EQ(defaults.optionalInteger("max"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(defaults.optionalInteger("flag"), 1);
}

struct CorruptCase {
  const char* name;
  std::string contents;
};

class UserDefaultsCorruptTest : public UserDefaultsTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(UserDefaultsCorruptTest, CorruptFileIsKeptAsideAndTheStoreStartsEmpty) {
  TempDir::writeFile(file(), GetParam().contents);
  UserDefaults defaults(file());
  EXPECT_FALSE(defaults.object("anything"));
  EXPECT_EQ(TempDir::readFile(fs::path(file()).concat(".corrupt")), GetParam().contents);
  const auto logged = log.lines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("corrupt"), std::string::npos);

  defaults.setBool("written", true);
  defaults.flush();
  EXPECT_EQ(UserDefaults(file()).optionalBool("written"), true);
  EXPECT_EQ(TempDir::readFile(fs::path(file()).concat(".corrupt")), GetParam().contents);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores. The nested case puts 100000 arrays inside one object.
INSTANTIATE_TEST_SUITE_P(Contents, UserDefaultsCorruptTest,
                         ::testing::Values(CorruptCase{"Garbage", "{\"a\": tru"}, CorruptCase{"Empty", ""},
                                           CorruptCase{"NotAnObject", "[1, 2]"},
                                           CorruptCase{"BinaryNoise", "\x01\x02\xff"},
                                           // Valid, but every later write would print it recursively.
                                           CorruptCase{"NestedTooDeeply", "{\"a\":" + std::string(100000, '[') +
                                                                              std::string(100000, ']') + "}"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserDefaultsTest, ASecondCorruptionDoesNotOverwriteTheFirstEvidence) {
  TempDir::writeFile(file(), "first");
  { UserDefaults defaults(file()); }
  // The first store moved the file away, so this creates a new one; .corrupt is taken by then and
  // the second store must choose .corrupt-2.
  TempDir::writeFile(file(), "second");
  { UserDefaults defaults(file()); }
  EXPECT_EQ(TempDir::readFile(fs::path(file()).concat(".corrupt")), "first");
  EXPECT_EQ(TempDir::readFile(fs::path(file()).concat(".corrupt-2")), "second");
}

TEST_F(UserDefaultsTest, FailedWriteIsLoggedAndTheValueStaysInMemory) {
  // A regular file where the settings folder should be makes every write fail.
  TempDir::writeFile(dir / "blocked", "x");
  UserDefaults defaults(dir / "blocked/defaults.json");
  defaults.setBool("key", true);
  // lastWriteSucceeded waits for the queued write, so no flush is needed before it.
  EXPECT_FALSE(defaults.lastWriteSucceeded());
  EXPECT_EQ(defaults.optionalBool("key"), true);
  const auto logged = log.lines();
  ASSERT_FALSE(logged.empty());
  EXPECT_NE(logged.back().find("could not save settings"), std::string::npos);
  EXPECT_NE(logged.back().find(std::strerror(ENOTDIR)), std::string::npos) << logged.back();
}

TEST_F(UserDefaultsTest, WritesAreAtomicAndLeaveNoTemporaryFiles) {
  UserDefaults defaults(file());
  for (int i = 0; i < 20; ++i) defaults.setInteger("i", i);
  // Waits for the last write, so that the listing cannot catch a temporary file still in use.
  defaults.flush();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(file().parent_path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"defaults.json"});
}

// A call's timer stores the day's video seconds every second on the main
// thread, which must not wait for the disk: a change is read at once, and the
// file is written on the store's writer, with every change made before that
// write began.
TEST_F(UserDefaultsTest, ChangesAreReadAtOnceAndWrittenTogetherOnTheWriter) {
  // Holds the posted write until runUntilIdle, and is declared outside the block so that it
  // outlives the store that posts to it.
  VirtualQueue writer;
  {
    UserDefaults defaults(file(), &writer);
    for (int second = 1; second <= 30; ++second) defaults.setInteger("videoDailyUsedSeconds", second);
    EXPECT_EQ(defaults.integer("videoDailyUsedSeconds"), 30);
    EXPECT_FALSE(fs::exists(file()));
    // The first change asks for a write and the other 29 find it still pending, so one task
    // carries the final value 30.
    EXPECT_EQ(writer.runUntilIdle(), 1u);
    EXPECT_EQ(UserDefaults(file()).integer("videoDailyUsedSeconds"), 30);

    // The earlier write has begun and finished, so these two changes ask for one new write between
    // them.
    defaults.remove("videoDailyUsedSeconds");
    defaults.setBool("b", true);
    EXPECT_EQ(writer.runUntilIdle(), 1u);
  }
  UserDefaults reread(file());
  EXPECT_FALSE(reread.hasStoredValue("videoDailyUsedSeconds"));
  EXPECT_EQ(reread.optionalBool("b"), true);
}

// The program never destroys its store and ends without destructors: the
// write still queued then is made before the process goes.
TEST_F(UserDefaultsTest, AChangeStillQueuedWhenTheProgramEndsIsWritten) {
  const orvik::testing::ChildResult child = orvik::testing::runInChild([&] {
    // Allocated and never deleted, so the destructor cannot make the write; only the step run by
    // endProgram can.
    auto* defaults = new UserDefaults(file());
    for (int second = 1; second <= 30; ++second) defaults->setInteger("videoDailyUsedSeconds", second);
    endProgram(0);
  });
  EXPECT_EQ(child.exitCode, 0) << child.standardError;
  EXPECT_EQ(UserDefaults(file()).optionalInteger("videoDailyUsedSeconds"), 30);
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
  UserDefaults defaults(file());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each of the 100 keys, k0_0 to k3_24, is set once, so a lost update shows as a missing key.
      for (int i = 0; i < 25; ++i) defaults.setInteger("k" + std::to_string(t) + "_" + std::to_string(i), i);
    });
  }
  for (auto& thread : threads) thread.join();
  defaults.flush();
  UserDefaults reread(file());
  for (int t = 0; t < 4; ++t) {
    // The optional form matters for i = 0, where integer would answer 0 for a lost key too.
    for (int i = 0; i < 25; ++i) EXPECT_EQ(reread.optionalInteger("k" + std::to_string(t) + "_" + std::to_string(i)), i);
  }
}

}  // namespace
}  // namespace orvik::platform
