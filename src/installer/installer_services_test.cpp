/*
 * Runs the installer's services and the elevated install against real files, child processes and
 * signed archives in temporary folders. The install tests call runElevatedInstall directly,
 * without pkexec, and pass the folder that counts as the installer's own as the last argument.
 * Afterwards resources/readme.txt tells by its version line which copy is in place. Where the
 * entries of the parent folder are counted, a result of 1 means that no staging or set-aside
 * folder was left next to the install.
 */
#include "installer/installer_services.h"

#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "installer/install_sequence.h"
#include "installer/testing/test_package.h"
#include "installer/update_package.h"

namespace orvik::installer {
namespace {

TEST(InstallerLog, LinesCarryAnIso8601UtcStampAndAppend) {
  EXPECT_EQ(InstallerLog::line("hello", 0), "[1970-01-01T00:00:00Z] hello\n");
  EXPECT_EQ(InstallerLog::line("x", 1781150400), "[2026-06-11T04:00:00Z] x\n");
  testing::TempFolder temp;
  // Neither "state" nor "com.orvik.desk" exists yet, so the first write has to create both.
  auto file = temp.path / "state" / "com.orvik.desk" / "OrvikUpdateInstaller.log";
  InstallerLog log(file);
  log.write("first");
  log.write("second");
  auto text = testing::readFile(file);
  // The stamps come from the real clock, so only the text around them is matched. The "[" straight
  // after the first line's end shows that the second write appended instead of truncating.
  EXPECT_NE(text.find("] first\n["), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 8), " second\n");
}

TEST(ShellRunner, DrainsBothPipesAndReportsTheExitStatus) {
  // More than a pipe's buffer on each stream at once: a runner reading one
  // stream to its end before the other would hang here.
  auto big = runShell("head -c 200000 /dev/zero | tr '\\0' a; head -c 200000 /dev/zero | tr '\\0' b >&2; exit 3");
  EXPECT_TRUE(big.started);
  EXPECT_EQ(big.exitStatus, 3);
  // The letters contain no blanks, so trimming removes nothing and a smaller size would mean lost
  // output.
  EXPECT_EQ(big.out.size(), 200000u);
  EXPECT_EQ(big.err.size(), 200000u);

  // Output made of blanks alone trims to nothing, while the exit status still comes through.
  auto blank = runShell("printf '\\n  \\n\\t'; exit 1");
  EXPECT_EQ(blank.out, "");
  EXPECT_EQ(blank.err, "");
  EXPECT_EQ(blank.exitStatus, 1);

  EXPECT_EQ(runShell("printf '  two words \\n'").out, "two words");
  EXPECT_EQ(runShell("printf '\\377\\376'").out, "");  // not UTF-8
  // Without a shell in between, the failed exec is reported by the spawn itself. Through runShell
  // the shell would start and `started` would be true.
  EXPECT_FALSE(runCommand({"/nonexistent/program"}).started);
}

TEST(Elevator, ResultsAreClassifiedByExitStatusNotByWords) {
  // The results are written in field order: started, exit status, output, error output. Status 0
  // succeeds despite a warning, and 126 and 127 get fixed texts. Status 1 passes the program's own
  // words on, even when they contain "canceled", and status 2 with no words gets a message naming
  // the number.
  struct Case {
    CommandResult result;
    bool success;
    const char* error;
  } cases[] = {
      {{true, 0, "", "warning: harmless"}, true, ""},
      {{true, 126, "", ""}, false, "cancelled"},
      {{true, 127, "", "Not authorized"}, false, "Not authorised to replace the application"},
      {{true, 1, "", "mv: cannot move: canceled by nothing"}, false, "mv: cannot move: canceled by nothing"},
      {{true, 2, "", ""}, false, "Installation failed (exit status 2)"},
      {{true, kElevatedExitInvalidSignature, "", ""}, false, "Invalid signature"},
      {{false, -1, "", ""}, false, "Could not ask for administrator rights"},
  };
  for (const auto& c : cases) {
    auto verdict = classifyElevatedResult(c.result);
    EXPECT_EQ(verdict.success, c.success) << c.error;
    EXPECT_EQ(verdict.error, c.error);
  }
}

// The install that pkexec runs, run here as this user on a folder whose
// name needs quoting in any shell: the new folder in place, nothing left
// beside it; a second run with an archive that no longer verifies changes
// nothing.
TEST(ElevatedInstall, InstallsTheArchiveItCheckedAndLeavesNothingBeside) {
  testing::TempFolder temp;
  auto key = testing::makeTestKey();
  auto archive = temp.path / "it's staged.tar";
  testing::writeSignedArchive(archive, key);
  auto install = temp.path / "my apps" / "orvik's";
  testing::makeInstallFolder(install, "1");
  InstallerLog console{""};
  // The archive stays unchanged from here on, so the same digest serves the later calls, which
  // each spoil one argument or the key.
  auto digest = fileSha256(archive);

  EXPECT_EQ(runElevatedInstall({archive.string(), install.string(), digest}, key.publicKey, console, install), 0);
  EXPECT_EQ(testing::readFile(install / "resources" / "readme.txt"), "version 2\n");
  // The archive lies one level higher, in the temporary folder, so the install is the only entry
  // expected in "my apps".
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install.parent_path()), {}), 1);

  // Puts version 1 back, so that a refused run which still changed the folder would show in the
  // checks at the end.
  testing::makeInstallFolder(install, "1");
  // The public half of a freshly made key doesn't match the signature. The next call keeps the
  // right key but gives a digest that has the proper length and isn't the archive's; both must end
  // with the same status.
  EXPECT_EQ(runElevatedInstall({archive.string(), install.string(), digest}, testing::makeTestKey().publicKey, console,
                               install),
            kElevatedExitInvalidSignature);
  EXPECT_EQ(runElevatedInstall({archive.string(), install.string(), std::string(64, '0')}, key.publicKey, console,
                               install),
            kElevatedExitInvalidSignature);
  // These three calls are refused for their arguments: no digest, a relative archive path, and a
  // target other than the installer's own folder. They end with 1, which keeps them apart from a
  // signature failure.
  EXPECT_EQ(runElevatedInstall({archive.string(), install.string()}, key.publicKey, console, install), 1);
  EXPECT_EQ(runElevatedInstall({"relative.tar", install.string(), digest}, key.publicKey, console, install), 1);
  EXPECT_EQ(runElevatedInstall({archive.string(), (temp.path / "elsewhere").string(), digest}, key.publicKey, console,
                               install),
            1);
  // Checked once for all five refused calls: version 1 must have survived each of them.
  EXPECT_EQ(testing::readFile(install / "resources" / "readme.txt"), "version 1\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install.parent_path()), {}), 1);
}

// With administrator rights the caller chooses the arguments but not the
// folder: only the one the installer itself was installed in is replaced,
// whichever way the argument reaches it.
TEST(ElevatedInstall, InstallsOnlyIntoTheFolderItRunsFrom) {
  struct Case {
    const char* what;
    const char* argument;  // relative to the temporary folder
    int exitStatus;
    const char* ownAfter;
    const char* otherAfter;
  } cases[] = {
      {"the folder it runs from", "apps/orvikdesk", 0, "version 2\n", "version 1\n"},
      {"the same folder through a link", "link/orvikdesk", 0, "version 2\n", "version 1\n"},
      {"another install of the application", "other/orvikdesk", 1, "version 1\n", "version 1\n"},
      {"a link to another install", "link-to-other/orvikdesk", 1, "version 1\n", "version 1\n"},
  };
  for (const auto& c : cases) {
    testing::TempFolder temp;
    auto key = testing::makeTestKey();
    auto archive = temp.path / "staged.tar";
    testing::writeSignedArchive(archive, key);
    // `own` is passed as the installer's folder and `other` is an equal install beside it. Both
    // start at version 1, so a replacement of the wrong one shows.
    auto own = temp.path / "apps" / "orvikdesk";
    auto other = temp.path / "other" / "orvikdesk";
    testing::makeInstallFolder(own, "1");
    testing::makeInstallFolder(other, "1");
    // The link targets are relative to the temporary folder that holds the links: "link/orvikdesk"
    // leads to `own` and "link-to-other/orvikdesk" to `other`. The first must be accepted although
    // its text differs from the path of `own`.
    std::filesystem::create_directory_symlink("apps", temp.path / "link");
    std::filesystem::create_directory_symlink("other", temp.path / "link-to-other");
    InstallerLog console{""};
    EXPECT_EQ(runElevatedInstall({archive.string(), (temp.path / c.argument).string(), fileSha256(archive)},
                                 key.publicKey, console, own),
              c.exitStatus)
        << c.what;
    EXPECT_EQ(testing::readFile(own / "resources" / "readme.txt"), c.ownAfter) << c.what;
    EXPECT_EQ(testing::readFile(other / "resources" / "readme.txt"), c.otherAfter) << c.what;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other.parent_path()), {}), 1) << c.what;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(own.parent_path()), {}), 1) << c.what;
  }
}

// Root replaces the folder by renames in its parent: a folder on the way
// that another user could change (its owner, or a write bit without the
// sticky bit) would let that user redirect them. Needs root; CI runs as root.
TEST(ElevatedInstall, RefusesAFolderThatAnotherUserCouldChangeOnTheWay) {
  ASSERT_EQ(geteuid(), 0u) << "the ownership rules apply to root only: run as root";
  struct Case {
    const char* what;
    // Receives the install's parent and loosens one owner or mode once everything else is built,
    // so a row differs from the first one in that change alone.
    std::function<void(const std::filesystem::path& apps)> change;
    int exitStatus;
  } cases[] = {
      {"all root's", [](const std::filesystem::path&) {}, 0},
      {"the parent another user's",
       [](const std::filesystem::path& apps) { ASSERT_EQ(chown(apps.c_str(), 65534, 65534), 0); }, 1},
      {"the install folder another user's",
       [](const std::filesystem::path& apps) { ASSERT_EQ(chown((apps / "orvikdesk").c_str(), 65534, 65534), 0); }, 1},
      {"the parent writable by all", [](const std::filesystem::path& apps) { chmod(apps.c_str(), 0777); }, 1},
      {"the parent writable by all, sticky", [](const std::filesystem::path& apps) { chmod(apps.c_str(), 01777); }, 0},
      {"a folder above writable by its group",
       [](const std::filesystem::path& apps) { chmod(apps.parent_path().c_str(), 0775); }, 1},
  };
  for (const auto& c : cases) {
    testing::TempFolder temp;
    auto key = testing::makeTestKey();
    auto archive = temp.path / "staged.tar";
    testing::writeSignedArchive(archive, key);
    // The extra level "above" gives the last row a folder higher than the direct parent to open
    // up, which shows that the check doesn't stop at the parent.
    auto apps = temp.path / "above" / "apps";
    auto install = apps / "orvikdesk";
    testing::makeInstallFolder(install, "1");
    // Mode 0755 leaves group and others no write bit, so the temporary folder itself can't be the
    // cause of a refusal. It is set before the row's own change.
    chmod(temp.path.c_str(), 0755);
    c.change(apps);
    InstallerLog console{""};
    EXPECT_EQ(runElevatedInstall({archive.string(), install.string(), fileSha256(archive)}, key.publicKey, console,
                                 install),
              c.exitStatus)
        << c.what;
    EXPECT_EQ(testing::readFile(install / "resources" / "readme.txt"), c.exitStatus ? "version 1\n" : "version 2\n")
        << c.what;
  }
}

// The caller of pkexec chooses the archive: an older release, however well
// signed, would bring back what a later one fixed.
TEST(ElevatedInstall, RefusesABuildThatIsNotNewerThanTheInstalledOne) {
  // Builds compare number by number, not as text: "10" sorts before "9" as text, yet 9 to 10 must
  // install and 10 to 9 must not. The same holds for the last part of 1.2.9 and 1.2.10. An equal
  // build is refused too.
  struct Case {
    const char* installed;
    const char* offered;
    int exitStatus;
  } cases[] = {
      {"5", "4", 1}, {"5", "5", 1}, {"5", "6", 0}, {"9", "10", 0}, {"10", "9", 1}, {"1.2.10", "1.2.9", 1},
      {"1.2.9", "1.2.10", 0},
  };
  for (const auto& c : cases) {
    testing::TempFolder temp;
    auto key = testing::makeTestKey();
    auto archive = temp.path / "staged.tar";
    // The readme in the archive says "version new", which can't be mistaken for an installed build
    // number. The last field is the build on offer.
    testing::writeSignedArchive(archive, key, "new", {"com.orvik.desk", "OR5VK2D8QK", c.offered});
    auto install = temp.path / "orvikdesk";
    testing::makeInstallFolder(install, c.installed);
    InstallerLog console{""};
    ::testing::internal::CaptureStderr();
    auto status = runElevatedInstall({archive.string(), install.string(), fileSha256(archive)}, key.publicKey,
                                     console, install);
    auto told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.exitStatus) << c.installed << " → " << c.offered;
    // Standard error must hold the refusal text and nothing more, and must stay empty on success.
    // The console log prints to standard output, so it doesn't disturb the comparison.
    EXPECT_EQ(told, c.exitStatus ? kNotNewerError : "") << c.installed << " → " << c.offered;
    EXPECT_EQ(testing::readFile(install / "resources" / "readme.txt"),
              std::string("version ") + (c.exitStatus ? c.installed : "new") + "\n");
  }
}

TEST(ReplaceFolder, RestoresTheOldFolderWhenTheNewOneCannotMoveIn) {
  testing::TempFolder temp;
  auto install = temp.path / "orvikdesk";
  testing::makeInstallFolder(install, "1");
  // The staging folder doesn't exist, so moving it in has to fail, and the old install must be
  // found under its own name afterwards.
  auto error = replaceFolder(temp.path / "no-such-staging", install);
  EXPECT_NE(error.find("Could not move the new version into place"), std::string::npos) << error;
  EXPECT_EQ(testing::readFile(install / "resources" / "readme.txt"), "version 1\n");
  // The old folder must not remain at the aside path either.
  EXPECT_FALSE(std::filesystem::exists(asidePathOf(install)));
}

}  // namespace
}  // namespace orvik::installer
