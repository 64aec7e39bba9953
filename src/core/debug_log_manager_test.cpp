/*
 * Exercises the debug log manager on real files in a temporary folder, with a virtual clock and a
 * virtual main queue. The manager's own queue does its work apart from these, so a test first
 * flushes it and then runs the main queue to receive a completion. A fixed time zone makes the
 * expected dates hold on any machine. The last test leaves the fixture aside and ends a child
 * process to see that queued entries still reach the disk.
 */
#include "core/debug_log_manager.h"

#include <time.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/dispatch/virtual_queue.h"
#include "platform/process/program_end.h"
#include "platform/test_support/scoped_environment.h"
#include "platform/test_support/subprocess.h"
#include "platform/test_support/temp_dir.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using orvik::testing::ScopedEnvironment;
using orvik::testing::TempDir;
using platform::ScopedMainQueue;
using platform::VirtualQueue;

const std::string kRule = std::string(80, '-');

class DebugLogManagerTest : public ::testing::Test {
 protected:
  DebugLogManagerTest() { useTimeZone("UTC"); }
  ~DebugLogManagerTest() override { tzset(); }

  void useTimeZone(const std::string& zone) {
    environment.set("TZ", zone);
    // localtime_r need not look at TZ again by itself, so tzset has to apply the new value.
    tzset();
  }

  // Reads the file directly, past the manager's queue, so a test must flush before calling it.
  std::string todayText() { return TempDir::readFile(manager.dayFile(queue.clock().now())); }

  // Flushing lets the read finish and post its result; only running the main queue then delivers
  // it. The starting text "not called" tells a completion that never ran from one that brought
  // nothing.
  std::optional<std::string> content() {
    std::optional<std::string> result = "not called";
    manager.getLogContent([&](std::optional<std::string> text) { result = std::move(text); });
    manager.flush();
    queue.runUntilIdle();
    return result;
  }
  std::int64_t size() {
    // No file has this size, so a completion that never ran cannot pass for an empty log.
    std::int64_t result = -1;
    manager.getLogSize([&](std::int64_t bytes) { result = bytes; });
    manager.flush();
    queue.runUntilIdle();
    return result;
  }

  ScopedEnvironment environment;
  TempDir dir;
  VirtualQueue queue;  // its clock starts at 2026-01-01T00:00:00Z
  ScopedMainQueue main{queue};
  // Declared last, so it is built after the folder and the clock it uses and destroyed before
  // them.
  DebugLogManager manager{dir / "com.orvik.desk", &queue.clock()};
};

TEST_F(DebugLogManagerTest, SecretKeysAreMaskedInTheMiddle) {
  struct Case {
    const char* key;
    const char* masked;
  };
  // Eleven characters is the shortest key to be masked, with a single star. The Cyrillic key has
  // 19 characters in 36 bytes: counting characters gives 9 stars, where counting bytes would give
  // 26.
  for (const Case& c : {Case{"abcdefghijk", "abcde*ghijk"}, Case{"abcdefghij", "abcdefghij"},
                        Case{"0123456789abcdefghij", "01234**********fghij"}, Case{"-", "-"}, Case{"", ""},
                        Case{"ключ-секрет-длинный", "ключ-*********инный"}}) {
    EXPECT_EQ(DebugLogManager::maskedSecretKey(c.key), c.masked) << c.key;
  }
}

TEST_F(DebugLogManagerTest, EntryTextHasTheHeaderTheSortedMessageAndTheRule) {
  const nlohmann::json entry = {{"time", 1767268800123.0},  // 2026-01-01T12:00:00.123Z
                                {"userNumber", "4711"},
                                {"from", "alice"},
                                {"to", "bob"},
                                {"conversationId", "c-9"},
                                {"secretKey", "abcdefghijklmnop"},
                                {"message", {{"zeta", 1}, {"alpha", {{"b", true}, {"a", "x/y"}}}}}};
  EXPECT_EQ(DebugLogManager::formatEntry(entry, queue.clock().now()),
            "[2026-01-01 12:00:00.123] userNumber=4711 from=alice to=bob conversationId=c-9 secretKey=abcde******lmnop\n"
            "{\n"
            "  \"alpha\": {\n"
            "    \"a\": \"x/y\",\n"
            "    \"b\": true\n"
            "  },\n"
            "  \"zeta\": 1\n"
            "}\n" +
                kRule + "\n");
}

TEST_F(DebugLogManagerTest, MissingOrMistypedFieldsArePlaceholdersAndTheTimeIsNow) {
  queue.clock().advance(3723.5);  // 01:02:03.500
  const std::string expectedHeader =
      "[2026-01-01 01:02:03.500] userNumber=- from=- to=- conversationId=- secretKey=-\n-\n" + kRule + "\n";
  // Zero, a negative number, a text and a number past the year 9999 are all refused as a time,
  // while a numeric userNumber and a null from count as missing.
  for (const nlohmann::json& entry :
       {nlohmann::json::object(), nlohmann::json{{"time", 0}, {"message", "plain text"}},
        nlohmann::json{{"time", -5}, {"userNumber", 4711}, {"message", 42}},
        nlohmann::json{{"time", "1767268800123"}, {"from", nullptr}}, nlohmann::json{{"time", 1e300}}}) {
    EXPECT_EQ(DebugLogManager::formatEntry(entry, queue.clock().now()), expectedHeader) << entry.dump();
  }
  EXPECT_EQ(DebugLogManager::formatEntry({{"message", nlohmann::json::array({1, "two"})}}, queue.clock().now()),
            "[2026-01-01 01:02:03.500] userNumber=- from=- to=- conversationId=- secretKey=-\n[\n  1,\n  \"two\"\n]\n" +
                kRule + "\n");
}

TEST_F(DebugLogManagerTest, NewestEntryIsOnTop) {
  manager.writeEntry({{"from", "first"}});
  manager.writeEntry({{"from", "second"}});
  manager.flush();
  // The clock stands still, so both entries bear the same time and only their place in the file
  // shows the order.
  const std::string text = todayText();
  EXPECT_LT(text.find("from=second"), text.find("from=first"));
  EXPECT_EQ(text, *content());
  EXPECT_EQ(size(), static_cast<std::int64_t>(text.size()));
}

TEST_F(DebugLogManagerTest, FilesAreNamedAfterTheLocalDay) {
  useTimeZone("UTC-2");  // two hours east of UTC
  // It is now 23:30 UTC on 1 January, which is 01:30 on the 2nd in this zone, so the file name and
  // the entry's header must both give the new day.
  queue.clock().advance(23.5 * 3600);
  manager.writeEntry({{"from", "late"}});
  manager.flush();
  const auto file = manager.folder() / "debug_log(20260102).txt";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(TempDir::readFile(file).substr(0, 25), "[2026-01-02 01:30:00.000]");
}

TEST_F(DebugLogManagerTest, WritingPrunesFilesOlderThanAWeek) {
  std::filesystem::create_directories(manager.folder());
  // Apart from the two recent days, these names each fail one check and so stay however old they
  // look: seven digits, month 13, letters, another prefix, another suffix.
  const std::vector<std::string> kept = {"debug_log(20251225).txt",  // seven days before today
                                         "debug_log(20251231).txt", "debug_log(2025122).txt",
                                         "debug_log(20251301).txt",  // no such day
                                         "debug_log(abcdefgh).txt", "notes(20240101).txt", "debug_log(20240101).log"};
  const std::vector<std::string> removed = {"debug_log(20251224).txt", "debug_log(20200101).txt"};
  for (const auto& name : kept) TempDir::writeFile(manager.folder() / name, "x");
  for (const auto& name : removed) TempDir::writeFile(manager.folder() / name, "x");

  // The empty braces make a null entry, which still counts as a write and so still prunes.
  manager.writeEntry({});
  manager.flush();
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(manager.folder() / name)) << name;
  for (const auto& name : removed) EXPECT_FALSE(std::filesystem::exists(manager.folder() / name)) << name;
}

TEST_F(DebugLogManagerTest, ClearingRemovesTodayOnlyAndIsSeenByLaterReads) {
  std::filesystem::create_directories(manager.folder());
  TempDir::writeFile(manager.folder() / "debug_log(20251231).txt", "yesterday");
  manager.writeEntry({{"from", "a"}});
  bool cleared = false;
  // Queued behind the write with no flush between them, so the checks below also depend on the two
  // running in call order.
  manager.clearLogs([&] { cleared = true; });
  manager.flush();
  queue.runUntilIdle();
  EXPECT_TRUE(cleared);
  EXPECT_EQ(size(), 0);
  // Asking for the size or the content looks up today's file without creating it, so it is still
  // missing here.
  EXPECT_EQ(content(), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(manager.folder() / "debug_log(20251231).txt"));

  bool clearedAgain = false;  // nothing to delete: the completion still runs
  manager.clearLogs([&] { clearedAgain = true; });
  manager.flush();
  queue.runUntilIdle();
  EXPECT_TRUE(clearedAgain);
}

TEST_F(DebugLogManagerTest, CompletionsRunOnTheMainQueue) {
  bool called = false;
  manager.getLogSize([&](std::int64_t) { called = queue.isCurrent(); });
  manager.flush();
  // The file work is done and the completion posted, but the virtual main queue runs nothing until
  // it is told to.
  EXPECT_FALSE(called);
  queue.runUntilIdle();
  EXPECT_TRUE(called);
}

TEST_F(DebugLogManagerTest, ExistingBytesSurviveAWriteEvenWhenNotUtf8) {
  std::filesystem::create_directories(manager.folder());
  // The bytes ff and fe never occur in UTF-8. The space after the second ends its escape;
  // otherwise the "d" would be read as another hex digit.
  const std::string damaged = "older entry \xff\xfe damaged\n";
  TempDir::writeFile(manager.dayFile(queue.clock().now()), damaged);
  manager.writeEntry({{"from", "new"}});
  manager.flush();
  const std::string text = todayText();
  EXPECT_TRUE(text.ends_with(damaged));
  EXPECT_EQ(content(), std::nullopt) << "the day's text is not UTF-8";
}

// The program ends with platform::endProgram, which ends the process at
// once: what the page wrote just before is still on the debug log's queue.
TEST(DebugLogAtProgramEnd, EntriesStillQueuedAreWrittenBeforeTheProcessEnds) {
  TempDir dir;
  constexpr int kEntries = 100;
  const auto child = orvik::testing::runInChild([&] {
    static DebugLogManager manager{dir / "com.orvik.desk"};
    // The full stop after the number keeps the search for "entry-1." from matching "entry-10.".
    for (int i = 0; i < kEntries; ++i) manager.writeEntry({{"from", "entry-" + std::to_string(i) + "."}});
    // No flush comes before this, so the entries depend on the manager's drainAtEnd_ step to be
    // written.
    platform::endProgram(0);
  });
  ASSERT_EQ(child.exitCode, 0) << child.standardError;
  std::string all;
  std::error_code noFolder;
  // The child runs on the real clock and may pass midnight, so entries from all day files are
  // gathered. With the error code a missing folder does not throw; the loop finds no files and the
  // count below fails instead.
  for (const auto& file : std::filesystem::directory_iterator(dir / "com.orvik.desk", noFolder)) {
    all += TempDir::readFile(file.path());
  }
  int written = 0;
  for (int i = 0; i < kEntries; ++i) written += all.find("entry-" + std::to_string(i) + ".") != std::string::npos;
  EXPECT_EQ(written, kEntries);
}

}  // namespace
}  // namespace orvik
