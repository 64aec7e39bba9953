// TempDir: the folder goes with its owner, and once more with the process.
#include "platform/test_support/temp_dir.h"

#include <filesystem>
#include <string>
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

}  // namespace
}  // namespace orvik::testing
