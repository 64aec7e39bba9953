// TempDir: the folder goes with its owner, and once more with the process.
#include "platform/test_support/temp_dir.h"

#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/test_support/subprocess.h"

namespace orvik::testing {
namespace {

// A library's thread or helper process writing into a test's folder after
// the test (a registry, a web process's storage) makes it again; it goes
// when the process ends. The test runs in a process of its own, whose
// temporary folder is one of this test's.
TEST(TempDir, AFolderMadeAgainAfterItsOwnerWentGoesWithTheProcess) {
  if (!testRunningInItsOwnProcess()) {
    TempDir temp;
    const ProcessResult child = runCurrentTestInItsOwnProcess({{"TMPDIR", temp.path().string()}});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_EQ(TempDir::listing(temp.path()), std::vector<std::string>{});
    return;
  }
  std::filesystem::path made;
  {
    TempDir owned;
    made = owned.path();
  }
  EXPECT_FALSE(std::filesystem::exists(made));
  TempDir::writeFile(made / "cache" / "registry.bin", "written after its owner went");
  EXPECT_TRUE(std::filesystem::exists(made));
}

// A helper process the test started, such as a web view's network process,
// inherits the test's folder and may write into it after this process ended;
// it is ended with the process, so the folder stays gone.
TEST(TempDir, AHelperProcessLeftRunningIsEndedBeforeItWritesAfterTheProcess) {
  if (!testRunningInItsOwnProcess()) {
    TempDir temp;
    const ProcessResult child = runCurrentTestInItsOwnProcess({{"TMPDIR", temp.path().string()}});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // Longer than the helper waits before it writes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(TempDir::listing(temp.path()), std::vector<std::string>{});
    return;
  }
  TempDir owned;
  const std::string script = "sleep 0.3; mkdir -p '" + (owned.path() / "data" / "webkitgtk").string() + "'";
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  pid_t helper = 0;
  ASSERT_EQ(::posix_spawn(&helper, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
}

}  // namespace
}  // namespace orvik::testing
