// The main every test executable runs (test_main.cpp): this executable runs
// itself with one test that skips on request, and reads its output as ctest
// would.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/test_support/subprocess.h"
#include "platform/test_support/temp_dir.h"

namespace orvik::testing {
namespace {

// Skips when ORVIK_SKIP_SUBJECT is set; passes in a normal run.
TEST(TestMainSubject, SkipsWhenAsked) {
  if (std::getenv("ORVIK_SKIP_SUBJECT")) GTEST_SKIP() << "asked to skip";
}

// A death test in a fresh process that makes a temporary folder and ends
// the way death tests end, past every destructor.
TEST(TestMainSubject, ADeathTestThatMakesATemporaryFolder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TempDir made;
        TempDir::writeFile(made / "left", "by a process that never ran its destructors");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The body past the helper runs only in the fresh process: run inline, it
// would find no test named as its own process's.
TEST(TestMain, ATestSentToAProcessOfItsOwnRunsItsBodyThereAlone) {
  if (ranInAProcessOfItsOwn()) return;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  EXPECT_EQ(testRunningInItsOwnProcess(), std::string(test->test_suite_name()) + "." + test->name());
  EXPECT_EQ(::testing::UnitTest::GetInstance()->test_to_run_count(), 1);
}

TEST(TestMain, WhatADeathTestLeftInTheTemporaryFolderGoesWithTheProgram) {
  TempDir temp;
  const ChildResult run = runInChild([&] {
    ::setenv("TMPDIR", temp.path().c_str(), 1);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    // Named by a path: the death test runs the program again by its name.
    const char* argv[] = {"/proc/self/exe", "--gtest_filter=TestMainSubject.ADeathTestThatMakesATemporaryFolder",
                          nullptr};
    ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    ::_exit(127);
  });
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(TempDir::listing(temp.path()), std::vector<std::string>{});
}

TEST(TestMain, ASkipFailsTheRunWhereCiIsTrueAndStaysASkipElsewhere) {
  // Built, not written out whole: this test's own failure report must not
  // carry the line ctest takes for a skip.
  const std::string skippedLine = std::string("[  SKIPPED") + " ]";
  struct Case {
    const char* ci;  // nullptr: unset
    bool skip;
    int exitCode;
    bool printsSkipped;
  };
  const Case cases[] = {
      {nullptr, true, 0, true},
      {"false", true, 0, true},
      {"true", true, 1, false},
      {"true", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("CI=") + (c.ci ? c.ci : "(unset)") + (c.skip ? ", skipping" : ", passing"));
    const ChildResult run = runInChild([&] {
      if (c.ci) {
        ::setenv("CI", c.ci, 1);
      } else {
        ::unsetenv("CI");
      }
      if (c.skip) {
        ::setenv("ORVIK_SKIP_SUBJECT", "1", 1);
      } else {
        ::unsetenv("ORVIK_SKIP_SUBJECT");
      }
      ::dup2(STDERR_FILENO, STDOUT_FILENO);
      const char* argv[] = {"test", "--gtest_filter=TestMainSubject.SkipsWhenAsked", nullptr};
      ::execv("/proc/self/exe", const_cast<char* const*>(argv));
      ::_exit(127);
    });
    EXPECT_EQ(run.terminatingSignal, 0);
    EXPECT_EQ(run.exitCode, c.exitCode);
    const bool printsSkipped = run.standardError.find(skippedLine) != std::string::npos;
    EXPECT_EQ(printsSkipped, c.printsSkipped);
    const bool printsFailed = run.standardError.find("[  FAILED  ] TestMainSubject.SkipsWhenAsked") != std::string::npos;
    EXPECT_EQ(printsFailed, c.exitCode != 0);
  }
}

}  // namespace
}  // namespace orvik::testing
