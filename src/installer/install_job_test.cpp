/*
 * Exercises in turn the gates an install job passes before anything is replaced: parsing its text,
 * judging the install folder, and matching the archive to the pending folder. The last two tests
 * cover the folder lookup and shell quoting helpers. Most tests walk a table of inputs with
 * expected results and print the input on failure, so a new rule usually needs one more row. The
 * two validator tests build real files in a temporary folder, because those functions read the
 * file system. No state passes from one test to another.
 */
#include "installer/install_job.h"

#include <optional>

#include <gtest/gtest.h>

#include "installer/installer_paths.h"
#include "installer/testing/test_package.h"

namespace orvik::installer {
namespace {

using testing::TempFolder;

// Member order and extra string members do not matter, but one non-string member spoils the whole
// object: "n":1 is refused although all three required keys are present and valid.
TEST(InstallJob, ParsesOnlyAnObjectOfStringsHoldingTheThreeKeys) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {R"({"dmgPath":"\/a\/b.tar","installPath":"/opt/o","mainBundleID":"com.orvik.desk"})", true},
      {R"({"mainBundleID":"x","installPath":"/i","dmgPath":"/d","extra":"ok"})", true},
      {R"({"dmgPath":"/d","installPath":"/i"})", false},
      {R"({"dmgPath":"/d","installPath":"/i","mainBundleID":"x","n":1})", false},
      {R"({"dmgPath":"/d","installPath":"/i","mainBundleID":true})", false},
      {R"(["/d","/i","x"])", false},
      {R"({})", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseInstallJob(c.text).has_value(), c.valid) << c.text;
  }
  // Reuses the first row for its values, so that row has to stay first and valid.
  auto job = parseInstallJob(cases[0].text);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->dmgPath, "/a/b.tar");  // the escaped solidus is read as a slash
  EXPECT_EQ(job->installPath, "/opt/o");
  EXPECT_EQ(job->mainBundleID, "com.orvik.desk");
}

// Paths are bytes: the application writes one that is not UTF-8 (a folder
// named in Latin-1) in base 64 beside a readable form, and that is what counts.
TEST(InstallJob, PathsThatAreNotUtf8ComeExactlyFromTheirBase64Form) {
  // The readable form carries U+FFFD where the byte was lost. "L29wdC+A" decodes to "/opt/" plus
  // byte 0x80, which replaces it. A Base64 member that is present but unusable fails the job
  // instead of falling back to the readable path: bad characters, an empty string, a number, or
  // "L2QAeA==", which decodes to "/d", a zero byte and "x".
  struct Case {
    const char* text;
    // nullopt means the whole job must be refused.
    std::optional<std::pair<std::string, std::string>> paths;  // dmgPath, installPath
  } cases[] = {
      {R"({"dmgPath":"/home/j\ufffdrg/p.tar","dmgPathBase64":"L2hvbWUvavZyZy9wLnRhcg==",)"
       R"("installPath":"/opt/o","mainBundleID":"x"})",
       std::pair{std::string("/home/j\xF6rg/p.tar"), std::string("/opt/o")}},
      {R"({"dmgPath":"/d","installPath":"/opt/\ufffd","installPathBase64":"L29wdC+A","mainBundleID":"x"})",
       std::pair{std::string("/d"), std::string("/opt/\x80")}},
      {R"({"dmgPath":"/d","installPath":"/i","mainBundleID":"x"})", std::pair{std::string("/d"), std::string("/i")}},
      {R"({"dmgPath":"/d","dmgPathBase64":"not base 64!","installPath":"/i","mainBundleID":"x"})", std::nullopt},
      {R"({"dmgPath":"/d","dmgPathBase64":"","installPath":"/i","mainBundleID":"x"})", std::nullopt},
      {R"({"dmgPath":"/d","dmgPathBase64":"L2QAeA==","installPath":"/i","mainBundleID":"x"})", std::nullopt},
      {R"({"dmgPath":"/d","dmgPathBase64":7,"installPath":"/i","mainBundleID":"x"})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto job = parseInstallJob(c.text);
    // Has to be an ASSERT: past the next line both optionals are known to hold a value, so they
    // can be dereferenced.
    ASSERT_EQ(job.has_value(), c.paths.has_value()) << c.text;
    if (!job) continue;
    EXPECT_EQ(job->dmgPath, c.paths->first) << c.text;
    EXPECT_EQ(job->installPath, c.paths->second) << c.text;
  }
}

TEST(InstallJob, TakesOnlyAnExistingNormalisedInstallFolderOfThisApplication) {
  TempFolder temp;
  auto good = temp.path / "lib" / "orvikdesk";
  testing::makeInstallFolder(good, "1");
  testing::makeInstallFolder(temp.path / "other", "1", "org.example.other");
  std::filesystem::create_directories(temp.path / "empty");
  // Points at the valid install folder, so only being a link can explain the refusal.
  std::filesystem::create_symlink(good, temp.path / "link");
  testing::writeFile(temp.path / "file", "x");
  // The rows pin which reason is given, not just that a path is refused. An empty path counts as
  // not absolute, and "/" as not normalised because it ends in a separator. Joining with the path
  // operator keeps "." and "..", so those rows reach the check unresolved.
  struct Case {
    std::string path;
    InstallPathCheck expected;
  } cases[] = {
      {good.string(), InstallPathCheck::ok},
      {"lib/orvikdesk", InstallPathCheck::notAbsolute},
      {"", InstallPathCheck::notAbsolute},
      {good.string() + "/", InstallPathCheck::notNormalised},
      {(temp.path / "lib" / ".." / "lib" / "orvikdesk").string(), InstallPathCheck::notNormalised},
      {(temp.path / "lib" / "." / "orvikdesk").string(), InstallPathCheck::notNormalised},
      {temp.path.string() + "//lib/orvikdesk", InstallPathCheck::notNormalised},
      {"/", InstallPathCheck::notNormalised},
      {(temp.path / "missing").string(), InstallPathCheck::notAFolder},
      {(temp.path / "file").string(), InstallPathCheck::notAFolder},
      {(temp.path / "link").string(), InstallPathCheck::notAFolder},
      {(temp.path / "empty").string(), InstallPathCheck::noManifest},
      {(temp.path / "other").string(), InstallPathCheck::wrongIdentifier},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkInstallPath(c.path, kAppIdentifier), c.expected) << c.path;
  }
}

TEST(InstallJob, AcceptsOnlyTheArchiveStagedInThePendingFolder) {
  TempFolder temp;
  auto pending = temp.path / "pending";
  testing::writeFile(pending / kStagedArchiveName, "x");
  // This file exists, so its refusal below comes from where it is.
  testing::writeFile(temp.path / "elsewhere.tar", "x");
  EXPECT_TRUE(isStagedArchive((pending / kStagedArchiveName).string(), pending));
  EXPECT_FALSE(isStagedArchive((temp.path / "elsewhere.tar").string(), pending));
  // Resolves to the very file accepted above, yet is refused for its spelling.
  EXPECT_FALSE(isStagedArchive((pending / ".." / "pending" / kStagedArchiveName).string(), pending));
  // The path accepted above must fail once its file is gone.
  std::filesystem::remove(pending / kStagedArchiveName);
  EXPECT_FALSE(isStagedArchive((pending / kStagedArchiveName).string(), pending));
}

TEST(InstallerPaths, JobFolderAndLogFollowTheXdgVariablesWithHomeFallbacks) {
  // The first value is the base of the pending folder, the second that of the log, and the third
  // the home folder used when either is empty or relative.
  struct Case {
    EnvironmentFolders env;
    const char* folder;
    const char* log;
  } cases[] = {
      {{"", "", "/home/u"}, "/home/u/.cache/com.orvik.desk/pending-update",
       "/home/u/.local/state/com.orvik.desk/OrvikUpdateInstaller.log"},
      {{"/c", "/s", "/home/u"}, "/c/com.orvik.desk/pending-update", "/s/com.orvik.desk/OrvikUpdateInstaller.log"},
      {{"relative", "rel", "/home/u"}, "/home/u/.cache/com.orvik.desk/pending-update",
       "/home/u/.local/state/com.orvik.desk/OrvikUpdateInstaller.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pendingUpdateFolder(c.env), c.folder);
    EXPECT_EQ(installerLogPath(c.env), c.log);
  }
}

TEST(InstallerPaths, QuotesEveryPathAsOneShellWord) {
  // Inside single quotes a shell takes dollar signs, backticks, double quotes and backslashes
  // literally. Only a single quote needs work: it closes the word, adds an escaped quote and
  // reopens, so /it's becomes '/it'\''s'. Empty input still yields a pair of quotes, otherwise the
  // argument would vanish from the command.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/opt/orvik", "'/opt/orvik'"},
      {"/my prefix/o", "'/my prefix/o'"},
      {"/it's", "'/it'\\''s'"},
      {"/a\"b$c`d`\\", "'/a\"b$c`d`\\'"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(shellQuote(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace orvik::installer
