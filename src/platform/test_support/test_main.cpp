// The main of every test executable (cmake/OrvikTests.cmake). A skipped test
// is a behaviour nobody checked, so where CI=true a skip fails the run: the
// test is reported as failed, and no "[  SKIPPED ]" line is printed, which
// ctest would count as a skip (gtest_discover_tests' SKIP_REGULAR_EXPRESSION).
// Elsewhere a skip stays a skip.
//
// A death test in the threadsafe style runs in a fresh process of the same
// program, and that process ends with the death, past every destructor: the
// temporary folders its fixture and its body made (a private home, a sound
// server's runtime folder) would stay behind. So the program makes one
// temporary folder for the death tests it starts, hands it to them as their
// TMPDIR, and removes it, with whatever they left there, when it ends.
#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

bool skipsFail() {
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

// GoogleTest's own printer, but a skipped test is printed as failed and the
// run's summary lists the skipped tests as failures.
class SkipsFailPrinter final : public ::testing::TestEventListener {
 public:
  explicit SkipsFailPrinter(::testing::TestEventListener* printer) : printer_(printer) {}

  void OnTestProgramStart(const ::testing::UnitTest& unit) override { printer_->OnTestProgramStart(unit); }
  void OnTestIterationStart(const ::testing::UnitTest& unit, int iteration) override {
    printer_->OnTestIterationStart(unit, iteration);
  }
  void OnEnvironmentsSetUpStart(const ::testing::UnitTest& unit) override { printer_->OnEnvironmentsSetUpStart(unit); }
  void OnEnvironmentsSetUpEnd(const ::testing::UnitTest& unit) override { printer_->OnEnvironmentsSetUpEnd(unit); }
  void OnTestSuiteStart(const ::testing::TestSuite& suite) override { printer_->OnTestSuiteStart(suite); }
  void OnTestStart(const ::testing::TestInfo& test) override { printer_->OnTestStart(test); }
  void OnTestPartResult(const ::testing::TestPartResult& result) override { printer_->OnTestPartResult(result); }
  void OnTestEnd(const ::testing::TestInfo& test) override {
    if (!test.result()->Skipped()) return printer_->OnTestEnd(test);
    std::printf("[  FAILED  ] %s.%s: skipped, and with CI=true a skip fails\n", test.test_suite_name(), test.name());
    std::fflush(stdout);
  }
  void OnTestSuiteEnd(const ::testing::TestSuite& suite) override { printer_->OnTestSuiteEnd(suite); }
  void OnEnvironmentsTearDownStart(const ::testing::UnitTest& unit) override {
    printer_->OnEnvironmentsTearDownStart(unit);
  }
  void OnEnvironmentsTearDownEnd(const ::testing::UnitTest& unit) override {
    printer_->OnEnvironmentsTearDownEnd(unit);
  }
  void OnTestIterationEnd(const ::testing::UnitTest& unit, int iteration) override {
    if (unit.skipped_test_count() == 0) return printer_->OnTestIterationEnd(unit, iteration);
    std::printf("[==========] %d test(s) ran.\n[  PASSED  ] %d test(s).\n", unit.test_to_run_count(),
                unit.successful_test_count());
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
      const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
      for (int t = 0; t < suite.total_test_count(); ++t) {
        const ::testing::TestInfo& test = *suite.GetTestInfo(t);
        if (!test.should_run() || test.result()->Passed()) continue;
        std::printf("[  FAILED  ] %s.%s%s\n", suite.name(), test.name(),
                    test.result()->Skipped() ? " (skipped)" : "");
      }
    }
    std::fflush(stdout);
  }
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override { printer_->OnTestProgramEnd(unit); }

 private:
  std::unique_ptr<::testing::TestEventListener> printer_;
};

constexpr const char* kDeathTestTempVariable = "ORVIK_DEATH_TEST_TMPDIR";

bool isDeathTestProcess(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) return true;
  }
  return false;
}

// The temporary folder of the death tests this program starts.
class DeathTestTempFolder {
 public:
  // Without one, death tests keep the program's temporary folder, and the
  // run names what they leave there.
  DeathTestTempFolder() {
    std::error_code error;
    const auto parent = std::filesystem::temp_directory_path(error);
    std::string pattern = (parent / "orvik-test-death-tests-XXXXXX").string();
    if (error || !::mkdtemp(pattern.data())) {
      std::fprintf(stderr, "no temporary folder for the death tests in %s: %s\n", parent.c_str(),
                   error ? error.message().c_str() : std::strerror(errno));
      return;
    }
    path_ = pattern;
    ::setenv(kDeathTestTempVariable, path_.c_str(), 1);
  }
  ~DeathTestTempFolder() {
    if (path_.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  DeathTestTempFolder(const DeathTestTempFolder&) = delete;
  DeathTestTempFolder& operator=(const DeathTestTempFolder&) = delete;

 private:
  std::filesystem::path path_;
};

}  // namespace

int main(int argc, char** argv) {
  // Static, so that a test that ends the program with exit() still removes it.
  static std::unique_ptr<DeathTestTempFolder> deathTestFolder;
  if (!isDeathTestProcess(argc, argv)) {
    deathTestFolder = std::make_unique<DeathTestTempFolder>();
  } else if (const char* folder = std::getenv(kDeathTestTempVariable)) {
    ::setenv("TMPDIR", folder, 1);
  }
  ::testing::InitGoogleMock(&argc, argv);
  const bool strict = skipsFail();
  ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
  if (strict && listeners.default_result_printer()) {
    listeners.Append(new SkipsFailPrinter(listeners.Release(listeners.default_result_printer())));
  }
  const int status = RUN_ALL_TESTS();
  if (strict && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) return 1;
  return status;
}
