/*
 * Compares the folder functions with the paths expected below a test home, with XDG variables set,
 * unusable ones, and no bundle identifier.
 */
#include "platform/identity/app_folders.h"

#include <gtest/gtest.h>

#include "platform/identity/app_info.h"
#include "platform/test_support/scoped_environment.h"

namespace orvik::platform {
namespace {

using orvik::testing::ScopedEnvironment;
using orvik::testing::TestHome;

TEST(AppFolders, FollowTheXdgDataHome) {
  TestHome home;
  EXPECT_EQ(applicationSupportFolder(), home.dataHome() / "com.orvik.desk");
  EXPECT_EQ(documentsFolder(), home.dataHome() / "com.orvik.desk" / "Documents" / "Orvik");
  EXPECT_EQ(configHome(), home.configHome());
}

TEST(AppFolders, RelativeOrEmptyXdgVariablesCountAsUnset) {
  TestHome home;
  ScopedEnvironment environment;
  // Set after the test home is made, so the lookups see these values and fall back to HOME.
  environment.set("XDG_DATA_HOME", "relative/data");
  environment.set("XDG_CONFIG_HOME", "");
  EXPECT_EQ(dataHome(), home.path() / ".local/share");
  EXPECT_EQ(configHome(), home.path() / ".config");
}

TEST(AppFolders, WithoutBundleIdentifierTheFolderHasTheProductName) {
  TestHome home;
  const AppInfo saved = AppInfo::current();
  AppInfo anonymous = saved;
  anonymous.bundleIdentifier.clear();
  AppInfo::setCurrent(anonymous);
  EXPECT_EQ(applicationSupportFolder(), home.dataHome() / "OrvikReveraraz");
  // The current info is shared by the whole process, so it is put back for later tests; EXPECT
  // above lets a failed comparison still reach this line.
  AppInfo::setCurrent(saved);
}

}  // namespace
}  // namespace orvik::platform
