/*
 * Checks what AppInfo reports for each place a program can lie in, and where UserDefaults keeps
 * its file. The folder and manifest tests build a small tree in a temporary folder and pass
 * forProgramFolder the program's folder, the build root and a folder of source resources. The
 * other tests ask compiledIn about the running test program, whose answers also serve as the
 * fallback values the manifest test expects. The settings test changes the process environment and
 * puts it back before it ends.
 */
#include "platform/identity/app_info.h"

#include <gtest/gtest.h>

#include "platform/settings/user_defaults.h"
#include "platform/test_support/temp_dir.h"

namespace orvik::platform {
namespace {

TEST(AppInfo, CompiledInIdentity) {
  const AppInfo info = AppInfo::compiledIn();
  EXPECT_EQ(info.bundleIdentifier, "com.orvik.desk");
  EXPECT_EQ(info.displayName, "OrvikDesk");
  EXPECT_FALSE(info.shortVersion.empty());
  EXPECT_FALSE(info.build.empty());
  EXPECT_TRUE(std::filesystem::is_directory(info.installFolder));
}

// Where the folders come from, by where the program lies: an install
// folder (manifest beside the program, reached through the launcher's link
// or not), the build tree, or a bare copy in a shared folder.
TEST(AppInfo, FoldersFollowWhereTheProgramLies) {
  orvik::testing::TempDir dir;
  const auto prefix = dir / "prefix";
  const auto install = prefix / "lib" / "orvikdesk";
  std::filesystem::create_directories(install / "resources");
  orvik::testing::TempDir::writeFile(install / "manifest.json", "{}");
  std::filesystem::create_directories(dir / "build" / "src" / "app");
  std::filesystem::create_directories(dir / "usr" / "bin");
  // The link leads to the same install folder, so its case must give the same paths as the direct
  // one: the reported folders are those of the real location, never of the link.
  std::filesystem::create_directory_symlink(install, dir / "linked");
  // This folder is never created, so the cases that expect it also show that the path is handed
  // back without a check that it exists.
  const auto sources = dir / "source" / "resources";

  struct Case {
    const char* name;
    std::filesystem::path folder;
    bool installed;
    std::filesystem::path installFolder;
    std::filesystem::path resources;
    std::filesystem::path icons;
  };
  // In an installed copy the icons lie under the prefix, two levels above the program:
  // prefix/lib/orvikdesk leads to prefix/share/icons. The sibling case guards the build-tree test
  // against comparing plain text: "build-other" starts with "build" but is not inside it, so it
  // must come out like a shared folder, with no install folder and no icons. An empty program
  // folder gives the same result.
  const Case cases[] = {
      {"install folder", install, true, install, install / "resources", prefix / "share" / "icons"},
      {"install folder through a link", dir / "linked", true, install, install / "resources",
       prefix / "share" / "icons"},
      {"build tree", dir / "build" / "src" / "app", false, dir / "build" / "src" / "app", sources,
       dir / "build" / "share" / "icons"},
      {"shared system folder", dir / "usr" / "bin", false, {}, sources, {}},
      {"a sibling of the build tree", dir / "build-other", false, {}, sources, {}},
      {"unknown", {}, false, {}, sources, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AppInfo info = AppInfo::forProgramFolder(c.folder, dir / "build", sources);
    EXPECT_EQ(info.isInstalled, c.installed);
    EXPECT_EQ(info.installFolder, c.installFolder);
    EXPECT_EQ(info.resourcesFolder, c.resources);
    EXPECT_EQ(info.iconsFolder, c.icons);
    EXPECT_EQ(info.bundleIdentifier, "com.orvik.desk");
    // The launcher and the desktop entry are outside the install folder, under the same prefix,
    // and are named only for an installed copy.
    if (c.installed) {
      EXPECT_EQ(info.launcher, prefix / "bin" / "orvikdesk");
      EXPECT_EQ(info.desktopEntry, prefix / "share" / "applications" / "com.orvik.desk.desktop");
    } else {
      EXPECT_TRUE(info.launcher.empty());
      EXPECT_TRUE(info.desktopEntry.empty());
    }
  }
}

TEST(AppInfo, TheTestsRunFromTheBuildTree) {
  const AppInfo info = AppInfo::compiledIn();
  EXPECT_FALSE(info.isInstalled);
  EXPECT_EQ(info.resourcesFolder, std::filesystem::path(ORVIK_SOURCE_DIR) / "resources");
  // The icons folder is compared in resolved form, since a build folder reached through a link
  // would otherwise differ in spelling from the reported one.
  EXPECT_EQ(info.iconsFolder, std::filesystem::weakly_canonical(ORVIK_BINARY_DIR) / "share" / "icons");
}

TEST(AppInfo, SettingsLiveInTheXdgConfigFolderNamedAfterTheIdentifier) {
  orvik::testing::TempDir dir;
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  // The text is copied before setenv runs, because setenv may invalidate the pointer getenv
  // returned. After that, `previous` only tells whether the variable was set at all.
  std::string saved = previous ? previous : "";
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(UserDefaults::standardPath(), dir.path() / "com.orvik.desk/defaults.json");
  // A variable that was unset is removed again rather than set to an empty string, so later tests
  // in this process see the environment as it was. The check above is an EXPECT, so this line runs
  // even when it fails.
  if (previous) setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}

// An update replaces the install folder, manifest and all: the copy reports
// the version and build its manifest names, and keeps the compiled-in ones
// for anything the manifest lacks or mistypes. A build-tree program has no
// manifest to read.
TEST(AppInfo, AnInstalledCopyReportsTheVersionAndBuildOfItsManifest) {
  const AppInfo compiled = AppInfo::compiledIn();
  struct Case {
    const char* name;
    const char* manifest;
    std::string version, build;
  };
  // Each field falls back by itself: with {"version":"3.0.0","build":7} the version is taken,
  // while the build keeps the compiled-in value because 7 is not a string. Text that does not
  // parse, or parses to something other than an object, leaves both fields as compiled in and must
  // not throw.
  const Case cases[] = {
      {"both", R"({"identifier":"com.orvik.desk","version":"2.0.1","build":"201"})", "2.0.1", "201"},
      {"build only", R"({"build":"7"})", compiled.shortVersion, "7"},
      {"a number is no build", R"({"version":"3.0.0","build":7})", "3.0.0", compiled.build},
      {"not JSON", "version 9", compiled.shortVersion, compiled.build},
      {"not an object", R"(["2.0.1","201"])", compiled.shortVersion, compiled.build},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own, so no manifest is left over from the case before.
    orvik::testing::TempDir dir;
    const auto install = dir / "prefix" / "lib" / "orvikdesk";
    std::filesystem::create_directories(install);
    orvik::testing::TempDir::writeFile(install / "manifest.json", c.manifest);
    const AppInfo info = AppInfo::forProgramFolder(install, dir / "build", dir / "resources");
    EXPECT_EQ(info.shortVersion, c.version);
    EXPECT_EQ(info.build, c.build);
  }
  orvik::testing::TempDir dir;
  std::filesystem::create_directories(dir / "build" / "src" / "app");
  const AppInfo fromBuildTree = AppInfo::forProgramFolder(dir / "build" / "src" / "app", dir / "build", dir / "r");
  EXPECT_EQ(fromBuildTree.build, compiled.build);
}

}  // namespace
}  // namespace orvik::platform
