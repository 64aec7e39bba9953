/*
 * Checks LazyLibrary against a library that does not exist and against the C math library. The
 * fixture routes the platform log into lines, so that each test can count exactly what was logged
 * as well as check the pointers returned.
 */
#include "platform/process/lazy_library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/platform_log.h"

namespace orvik::platform {
namespace {

class LazyLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setPlatformLogSink([this](const std::string& line) { lines.push_back(line); });
  }
  // The sink captures this, so it has to be replaced before the fixture and its lines are
  // destroyed.
  void TearDown() override { setPlatformLogSink({}); }
  std::vector<std::string> lines;
};

TEST_F(LazyLibraryTest, AMissingLibraryAnswersNullEveryTimeAndIsSaidOnce) {
  LazyLibrary missing("liborvik-no-such-library.so.0");
  EXPECT_EQ(missing.symbol("anything"), nullptr);
  EXPECT_EQ(missing.symbol("anything_else"), nullptr);
  EXPECT_FALSE(missing.isOpen());
  // Two lookups leave one line: the failed open is not tried again.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("cannot open liborvik-no-such-library.so.0"), std::string::npos) << lines[0];
}

TEST_F(LazyLibraryTest, AFunctionOfAnOpenedLibraryIsFoundAndAMissingOneSaid) {
  LazyLibrary maths("libm.so.6");
  auto* cube = reinterpret_cast<double (*)(double)>(maths.symbol("cbrt"));
  ASSERT_NE(cube, nullptr);
  EXPECT_DOUBLE_EQ(cube(27.0), 3.0);
  EXPECT_TRUE(maths.isOpen());
  EXPECT_EQ(maths.symbol("orvik_not_in_libm"), nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("libm.so.6 has no orvik_not_in_libm"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace orvik::platform
