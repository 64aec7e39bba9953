#include "app/crash_backtrace_logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/test_support/subprocess.h"
#include "platform/test_support/temp_dir.h"

namespace orvik {
namespace {

using testing::runInChild;

// The contents of the crash records in `folder`.
std::vector<std::string> crashRecords(const std::filesystem::path& folder) {
  std::vector<std::string> records;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".crash") records.push_back(testing::TempDir::readFile(entry.path()));
  }
  return records;
}

// Recurses until the stack runs out (the limit is never reached in practice).
[[gnu::noinline]] int recurseDeeply(long depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth > (1L << 40)) return frame[0];
  return recurseDeeply(depth + 1) + frame[0];
}

TEST(CrashBacktraceLogger, FatalSignalsPrintTheBacktraceAndEndTheProcessAsBefore) {
  struct Case {
    const char* name;
    int signal;
    std::function<void()> crash;
  };
  const Case cases[] = {
      {"abort", SIGABRT, [] { std::abort(); }},
      {"bad pointer", SIGSEGV, [] { *static_cast<volatile int*>(nullptr) = 1; }},
      {"stack overflow", SIGSEGV, [] { (void)recurseDeeply(0); }},
      {"floating point", SIGFPE, [] { std::raise(SIGFPE); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The test runner's folder for crash records: the child's is this one.
    testing::TempDir crashes;
    const testing::ChildResult child = runInChild([&] {
      ::setenv("ORVIK_CRASH_DIR", crashes.path().c_str(), 1);
      CrashBacktraceLogger::install();
      c.crash();
    });
    EXPECT_EQ(child.terminatingSignal, c.signal);
    const std::string number = std::to_string(c.signal);
    const std::string banner = "\n💥💥💥 [CRASH] caught signal " + number + " — backtrace of crashing thread:\n";
    const std::string closing = "💥💥💥 [CRASH] end of backtrace (signal " + number + ")\n\n";
    EXPECT_EQ(child.standardError.rfind("✅ [CrashBacktraceLogger] installed\n", 0), 0u) << child.standardError;
    const auto bannerAt = child.standardError.find(banner);
    const auto closingAt = child.standardError.find(closing);
    ASSERT_NE(bannerAt, std::string::npos) << child.standardError;
    ASSERT_NE(closingAt, std::string::npos) << child.standardError;
    // At least the handler's own frame and the crashing code's stand between.
    const std::string frames = child.standardError.substr(bannerAt + banner.size(), closingAt - bannerAt - banner.size());
    EXPECT_GE(std::count(frames.begin(), frames.end(), '\n'), 2) << frames;
    // The runner's record holds the same lines.
    const auto records = crashRecords(crashes.path());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], child.standardError.substr(bannerAt)) << records[0];
  }
}

TEST(CrashBacktraceLogger, OtherSignalsKeepTheirDefaultAndPrintNothing) {
  testing::TempDir crashes;
  const testing::ChildResult child = runInChild([&] {
    ::setenv("ORVIK_CRASH_DIR", crashes.path().c_str(), 1);
    CrashBacktraceLogger::install();
    std::raise(SIGTERM);
  });
  EXPECT_EQ(child.terminatingSignal, SIGTERM);
  EXPECT_EQ(child.standardError, "✅ [CrashBacktraceLogger] installed\n");
  EXPECT_TRUE(crashRecords(crashes.path()).empty());
}

}  // namespace
}  // namespace orvik
