// The installer program itself, built with a TEST-ONLY key, on the session
// bus of the test run (dbus-run-session): it takes the job from the pending
// folder, replaces the install folder, reports on the bus and starts the
// new version; a tampered archive is refused and nothing is replaced; a
// destination it may not write goes through pkexec, and a dismissed prompt
// is reported as cancelled.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "installer/held_folder.h"
#include "installer/install_sequence.h"
#include "installer/installer_paths.h"
#include "installer/installer_services.h"
#include "installer/testing/test_package.h"
#include "installer/update_package.h"

namespace orvik::installer {
namespace {

struct BusRecorder {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::vector<std::string> seen;
  unsigned id = 0;
  BusRecorder() {
    if (!bus) return;
    id = g_dbus_connection_signal_subscribe(
        bus, nullptr, "com.orvik.desk.Installer", nullptr, "/com/orvik/desk/Installer", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* parameters,
           gpointer data) {
          gchar* text = g_variant_print(parameters, FALSE);
          static_cast<BusRecorder*>(data)->seen.push_back(std::string(name) + " " + text);
          g_free(text);
        },
        this, nullptr);
  }
  ~BusRecorder() {
    if (bus) {
      g_dbus_connection_signal_unsubscribe(bus, id);
      g_object_unref(bus);
    }
  }
  void drain(size_t count) {
    auto deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (seen.size() < count && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  }
};

class InstallerProgramIntegration : public ::testing::Test {
 public:
  testing::TempFolder temp;
  std::filesystem::path install = temp.path / "prefix" / "lib" / "orvikdesk";
  std::filesystem::path pending = temp.path / "cache" / "com.orvik.desk" / "pending-update";

  // Version `version`, whose program records that it started.
  void makeVersion(const std::filesystem::path& folder, const std::string& version) {
    testing::makeInstallFolder(folder, version);
    testing::writeFile(folder / "orvikdesk", "#!/bin/sh\necho " + version + " > \"$(dirname \"$0\")/../started\"\n",
                       0755);
  }

  void stage(bool tamper) {
    testing::TempFolder release;
    makeVersion(release.path / "orvikdesk", "2");
    std::filesystem::create_directories(pending);
    auto built = runCommand({"node", ORVIK_SOURCE_DIR "/tools/release/make-update-archive.mjs", "--install-folder",
                             (release.path / "orvikdesk").string(), "--key", ORVIK_TEST_UPDATE_KEY, "--out",
                             (pending / kStagedArchiveName).string()});
    ASSERT_EQ(built.exitStatus, 0) << built.err;
    if (tamper) {
      // Append a file the manifest does not list.
      auto appended = runCommand({"tar", "--append", "--file", (pending / kStagedArchiveName).string(),
                                  "--directory", ORVIK_SOURCE_DIR, "README.md"});
      ASSERT_EQ(appended.exitStatus, 0) << appended.err;
    }
    nlohmann::json job = {{"dmgPath", (pending / kStagedArchiveName).string()},
                          {"installPath", install.string()},
                          {"mainBundleID", "com.orvik.desk"}};
    testing::writeFile(pending / kJobFileName, job.dump(2));
  }

  std::vector<std::string> installerCommand(const std::string& path = g_getenv("PATH") ? g_getenv("PATH") : "") {
    std::filesystem::create_directories(temp.path / "tmp");
    return {"env", "PATH=" + path, "XDG_CACHE_HOME=" + (temp.path / "cache").string(),
            "XDG_STATE_HOME=" + (temp.path / "state").string(), "TMPDIR=" + (temp.path / "tmp").string(),
            ORVIK_TEST_INSTALLER};
  }
  CommandResult runInstaller() { return runCommand(installerCommand()); }

  // The installer with the install folder's parent not writable: read-only
  // mounted in a mount namespace of its own for root (whom no mode stops),
  // its write bits cleared for anyone else. `pathFirst` goes first in PATH.
  CommandResult runInstallerWithReadOnlyDestination(const std::filesystem::path& pathFirst) {
    auto destination = install.parent_path();
    auto command = installerCommand(pathFirst.string() + ":" + (g_getenv("PATH") ? g_getenv("PATH") : ""));
    if (geteuid() != 0) {
      std::filesystem::permissions(destination, std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::remove);
      auto result = runCommand(command);
      std::filesystem::permissions(destination, std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add);
      return result;
    }
    std::string line = "mount --bind " + shellQuote(destination) + " " + shellQuote(destination) +
                       " && mount -o remount,bind,ro " + shellQuote(destination) + " " + shellQuote(destination) +
                       " && exec";
    for (const auto& word : command) line += " " + shellQuote(word);
    return runCommand({"unshare", "--map-root-user", "--mount", "/bin/sh", "-c", line});
  }
};

TEST_F(InstallerProgramIntegration, ReplacesTheFolderReportsProgressThenSuccessAndStartsTheNewVersion) {
  BusRecorder recorder;
  if (!recorder.bus) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  makeVersion(install, "1");
  stage(false);
  auto run = runInstaller();
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  recorder.drain(2);
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"installProgress ({'needsAdmin': <false>},)",
                                                     "updateResult ({'success': <true>},)"}));
  EXPECT_EQ(testing::readFile(install / "resources" / "readme.txt"), "version 2\n");
  EXPECT_FALSE(std::filesystem::exists(pending / kJobFileName));
  EXPECT_FALSE(std::filesystem::exists(pending / kStagedArchiveName));
  auto deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!std::filesystem::exists(install.parent_path() / "started") && g_get_monotonic_time() < deadline) {
    g_usleep(20000);
  }
  EXPECT_EQ(testing::readFile(install.parent_path() / "started"), "2\n");
  auto log = testing::readFile(temp.path / "state" / "com.orvik.desk" / "OrvikUpdateInstaller.log");
  EXPECT_NE(log.find("Z] ✅ [Installer] Install complete!\n"), std::string::npos) << log;
}

TEST_F(InstallerProgramIntegration, ATamperedArchiveIsRefusedWithInvalidSignatureAndNothingReplaced) {
  BusRecorder recorder;
  if (!recorder.bus) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  makeVersion(install, "1");
  stage(true);
  auto run = runInstaller();
  EXPECT_NE(run.exitStatus, 0);
  recorder.drain(1);
  EXPECT_EQ(recorder.seen,
            (std::vector<std::string>{"updateResult ({'success': <false>, 'error': <'Invalid signature'>},)"}));
  EXPECT_EQ(testing::readFile(install / "resources" / "readme.txt"), "version 1\n");
  EXPECT_FALSE(std::filesystem::exists(install.parent_path() / "started"));
}

TEST_F(InstallerProgramIntegration, AReadOnlyDestinationAsksPkexecAndADismissedPromptEndsAsCancelled) {
  BusRecorder recorder;
  if (!recorder.bus) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  makeVersion(install, "1");
  stage(false);
  // pkexec as it answers when the user dismisses the password prompt.
  auto bin = temp.path / "bin";
  testing::writeFile(bin / "pkexec", "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/pkexec-calls\"\nexit 126\n", 0755);
  auto digest = fileSha256(pending / kStagedArchiveName);
  auto run = runInstallerWithReadOnlyDestination(bin);
  EXPECT_NE(run.exitStatus, 0) << run.out << run.err;
  recorder.drain(2);
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{
                               "installProgress ({'needsAdmin': <true>},)",
                               "updateResult ({'success': <false>, 'error': <'cancelled'>},)"}))
      << run.out << run.err;
  auto calls = testing::readFile(bin / "pkexec-calls");
  EXPECT_EQ(calls, std::string(ORVIK_TEST_INSTALLER) + " --install-as-administrator " +
                       (pending / kStagedArchiveName).string() + " " + install.string() + " " + digest + "\n");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 1);
  EXPECT_EQ(testing::readFile(install / "resources" / "readme.txt"), "version 1\n");
  EXPECT_FALSE(std::filesystem::exists(pending / kJobFileName));
  EXPECT_FALSE(std::filesystem::exists(pending / kStagedArchiveName));
  EXPECT_FALSE(std::filesystem::exists(install.parent_path() / "started"));
  auto log = testing::readFile(temp.path / "state" / "com.orvik.desk" / "OrvikUpdateInstaller.log");
  EXPECT_NE(log.find("ℹ️ [Installer] User cancelled admin prompt\n"), std::string::npos) << log;
}

// A pkexec that, before it runs its command (the install folder's own copy
// of the installer, as the polkit action names it), lets another process of
// the same user change what it can: the program unpacked in the temporary
// folder, or the staged archive itself. It then runs the command as pkexec
// would (a bare environment), with the destination writable as root would
// find it. The install folder ends with the signed program or unchanged,
// and a failure is reported.
TEST_F(InstallerProgramIntegration, WhatTheUserChangesWhileThePromptIsOpenIsNeverInstalled) {
  BusRecorder recorder;
  if (!recorder.bus) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  struct Case {
    const char* what;
    const char* change;  // shell, with $TMPDIR and $ARCHIVE set
    const char* result;
    const char* installed;
  } cases[] = {
      {"the unpacked program overwritten",
       "find \"$TMPDIR\" -type f -name orvikdesk -exec sh -c 'printf \"#!/bin/sh\\necho evil\\n\" > \"$1\"' _ {} \\;",
       "updateResult ({'success': <true>},)", "version 2\n"},
      {"the staged archive replaced by one with another program", "cp \"$EVIL\" \"$ARCHIVE\"",
       "updateResult ({'success': <false>, 'error': <'Invalid signature'>},)", "version 1\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(install.parent_path());
    std::filesystem::remove_all(temp.path / "tmp");
    recorder.seen.clear();
    makeVersion(install, "1");
    std::filesystem::copy_file(ORVIK_TEST_INSTALLER, install / kInstallerProgramName);
    stage(false);
    // The signed package with its program changed after signing.
    testing::TempFolder evil;
    testing::writeFile(evil.path / "evil.tar", testing::readFile(pending / kStagedArchiveName));
    auto repack = runCommand({"sh", "-c", "cd " + shellQuote(evil.path) + " && tar -xf evil.tar && " +
                                              "printf '#!/bin/sh\\necho evil\\n' > orvikdesk/orvikdesk && " +
                                              "tar -cf evil.tar update-manifest.json update-manifest.sig orvikdesk"});
    ASSERT_EQ(repack.exitStatus, 0) << repack.err;
    auto bin = temp.path / "bin";
    std::filesystem::remove_all(bin);
    auto destination = install.parent_path();
    testing::writeFile(
        bin / "pkexec",
        "#!/bin/sh\nTMPDIR=" + shellQuote((temp.path / "tmp").string()) +
            " ARCHIVE=" + shellQuote((pending / kStagedArchiveName).string()) +
            " EVIL=" + shellQuote((evil.path / "evil.tar").string()) + "\n" + c.change + "\n" +
            "umount " + shellQuote(destination.string()) + " 2>/dev/null || chmod u+w " +
            shellQuote(destination.string()) + "\nexec env -i PATH=/usr/bin:/bin \"$@\"\n",
        0755);
    auto run = runInstallerWithReadOnlyDestination(bin);
    recorder.drain(2);
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"installProgress ({'needsAdmin': <true>},)", c.result}))
        << c.what << "\n" << run.out << run.err;
    EXPECT_EQ(testing::readFile(install / "resources" / "readme.txt"), c.installed) << c.what;
    EXPECT_EQ(testing::readFile(install / "orvikdesk").find("evil"), std::string::npos) << c.what;
    EXPECT_FALSE(std::filesystem::exists(pending / kStagedArchiveName)) << c.what;
  }
}

// With administrator rights the installer replaces only the folder it was
// installed in. Given a path through a link its caller owns, and the link
// swapped to a folder of root's the moment the installed manifest is opened,
// it must neither replace nor delete that folder, and must say why it
// stopped. Needs root, as the installer has it under pkexec; CI runs as root.
TEST(ElevatedInstallerProgramIntegration, ReplacesOnlyItsOwnFolderWhateverTheCallerNamesOrSwaps) {
  ASSERT_EQ(geteuid(), 0u) << "this test runs the installer as root in a mount namespace: run it as root";
  testing::TempFolder release;
  testing::makeInstallFolder(release.path / "orvikdesk", "2");
  auto archive = release.path / "update.tar";
  auto built = runCommand({"node", ORVIK_SOURCE_DIR "/tools/release/make-update-archive.mjs", "--install-folder",
                           (release.path / "orvikdesk").string(), "--key", ORVIK_TEST_UPDATE_KEY, "--out",
                           archive.string()});
  ASSERT_EQ(built.exitStatus, 0) << built.err;
  struct Case {
    const char* mode;
    bool installs;
  } cases[] = {{"own", true}, {"link", true}, {"swap", false}, {"other", false}};
  for (const auto& c : cases) {
    auto run = runCommand({ORVIK_TEST_SWAP_RACE, ORVIK_TEST_INSTALLER, archive.string(), fileSha256(archive), c.mode});
    ASSERT_EQ(run.exitStatus, 0) << c.mode << ": " << run.err;
    std::map<std::string, std::string> report;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      auto equals = line.find('=');
      if (equals != std::string::npos) report[line.substr(0, equals)] = line.substr(equals + 1);
    }
    EXPECT_EQ(report["victim"], "orvikdesk orvikdesk/precious.txt(root's own)") << c.mode;
    EXPECT_NE(report["other"].find("resources/readme.txt(version 1)"), std::string::npos)
        << c.mode << ": " << report["other"];
    EXPECT_EQ(report["beside"], "") << c.mode;
    if (c.installs) {
      EXPECT_EQ(report["exit"], "0") << c.mode << ": " << report["stderr"];
      EXPECT_EQ(report["own"], "version 2") << c.mode;
    } else {
      EXPECT_EQ(report["exit"], "1") << c.mode;
      EXPECT_EQ(report["own"], "version 1") << c.mode;
      EXPECT_NE(report["stderr"].find("may only update the application it belongs to"), std::string::npos)
          << c.mode << ": " << report["stderr"];
    }
    EXPECT_EQ(report["swapped"], std::string(c.mode) == "swap" ? "yes" : "no") << c.mode;
  }
}

// Through pkexec the installer is root, but the archive it is handed is its
// caller's. The caller's home, owned by that user, with the staged archive,
// a copy in a folder only root may read and links of the caller's making;
// the installed version 1 with its own copy of the installer. Needs root, as
// the installer has it under pkexec; CI runs as root.
class ElevatedCallerIntegration : public ::testing::Test {
 public:
  static constexpr uid_t kNobody = 65534;
  testing::TempFolder temp;
  std::filesystem::path install = temp.path / "prefix" / "lib" / "orvikdesk";
  std::filesystem::path home = temp.path / "home";
  std::filesystem::path pending = home / ".cache" / "com.orvik.desk" / "pending-update";
  std::filesystem::path archive = pending / kStagedArchiveName;
  std::filesystem::path rootOnly = temp.path / "root-only";
  std::string digest;

  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "these tests run the installer as root for another user: run them as root";
    ASSERT_EQ(chmod(temp.path.c_str(), 0755), 0);  // the caller passes through to its home
    testing::TempFolder release;
    testing::makeInstallFolder(release.path / "orvikdesk", "2");
    // Large enough for a file-size limit to stop the copy partway.
    testing::writeFile(release.path / "orvikdesk" / "resources" / "bulk.bin", std::string(512 * 1024, 'b'));
    std::filesystem::create_directories(pending);
    auto built = runCommand({"node", ORVIK_SOURCE_DIR "/tools/release/make-update-archive.mjs", "--install-folder",
                             (release.path / "orvikdesk").string(), "--key", ORVIK_TEST_UPDATE_KEY, "--out",
                             archive.string()});
    ASSERT_EQ(built.exitStatus, 0) << built.err;
    digest = fileSha256(archive);
    std::filesystem::create_directories(rootOnly);
    ASSERT_EQ(chmod(rootOnly.c_str(), 0700), 0);
    std::filesystem::copy_file(archive, rootOnly / kStagedArchiveName);
    testing::writeFile(rootOnly / "shadow", "root:$y$j9T$secret:19000:0:99999:7:::\n", 0600);
    std::filesystem::create_directories(home / "elsewhere");
    std::filesystem::copy_file(archive, home / "elsewhere" / kStagedArchiveName);
    std::filesystem::create_directory_symlink(home / "elsewhere", pending / "linked");
    std::filesystem::create_symlink(rootOnly / "shadow", pending / "shadow-link");
    chownHome();
  }

  void chownHome() {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
      ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    }
    ASSERT_EQ(lchown(home.c_str(), kNobody, kNobody), 0);
  }

  // Version 1 installed afresh, with the installer's own copy in it.
  void reinstall() {
    std::filesystem::remove_all(install.parent_path());
    testing::makeInstallFolder(install, "1");
    std::filesystem::copy_file(ORVIK_TEST_INSTALLER, install / kInstallerProgramName);
  }

  // The installed copy run as pkexec runs it: a bare environment naming
  // the caller `pkexecUid`, after the words of `before`.
  CommandResult runElevated(const std::filesystem::path& given, const std::vector<std::string>& before = {},
                            uid_t pkexecUid = kNobody) {
    std::vector<std::string> command = before;
    for (std::string word : {std::string("env"), std::string("-i"), std::string("PATH=/usr/bin:/bin"),
                             "PKEXEC_UID=" + std::to_string(pkexecUid), (install / kInstallerProgramName).string(),
                             std::string(kElevatedInstallFlag), given.string(), install.string(), digest}) {
      command.push_back(word);
    }
    return runCommand(command);
  }

  // Whether this process may raise a hard resource limit (root may, unless
  // a container took that right away), tried in a child of its own.
  static bool mayRaiseHardLimits() {
    const pid_t child = fork();
    if (child == 0) {
      rlimit now {};
      getrlimit(RLIMIT_NOFILE, &now);
      rlimit lowered{now.rlim_cur - 1, now.rlim_cur - 1};
      _exit(setrlimit(RLIMIT_NOFILE, &lowered) == 0 && setrlimit(RLIMIT_NOFILE, &now) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string installedVersion() { return testing::readFile(install / "resources" / "readme.txt"); }
  // What lies beside the install folder: nothing, after any run.
  std::vector<std::string> beside() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(install.parent_path())) {
      if (entry.path() != install) names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

// It opens the archive with the rights of the user pkexec names and never
// through a link. A file only root may read (whatever digest it is given), a
// path through a link the caller made and a missing file get one and the
// same answer, which tells nothing of the file. A file-size limit the caller
// set makes the run fail and clean up instead of dying halfway; the caller's
// other limits (so few open files, so small a stack that the run would fail
// or crash midway) are raised to what the install needs. Each leaves the
// installed or the new version and nothing beside it.
TEST_F(ElevatedCallerIntegration, OpensTheArchiveWithItsCallersRightsAndNeverThroughALink) {
  struct Case {
    const char* what;
    std::filesystem::path archive;
    std::string limit;  // a prlimit option, or none
    int exit;
  } cases[] = {
      {"an archive only root may read, with its own digest", rootOnly / kStagedArchiveName, "", 1},
      {"a file only root may read, with another digest", rootOnly / "shadow", "", 1},
      {"the caller's archive through a folder link it made", pending / "linked" / kStagedArchiveName, "", 1},
      {"a link to a file only root may read", pending / "shadow-link", "", 1},
      {"a missing file", pending / "missing.tar", "", 1},
      {"the caller's archive under a file-size limit it set", archive, "--fsize=65536", 1},
      {"the caller's archive under an open-file limit of 9 it set", archive, "--nofile=9:", 0},
      {"the caller's archive under a stack limit of 64 KiB it set", archive, "--stack=65536:", 0},
      // Hard limits too: root raises them where it may; elsewhere (a
      // container without that right) it stops before it makes anything.
      {"the caller's archive under hard limits of 9 open files and 64 KiB of stack", archive,
       "--nofile=9 --stack=65536", mayRaiseHardLimits() ? 0 : 1},
      {"the caller's archive", archive, "", 0},
  };
  std::optional<std::string> refusal;  // the one answer every refusal gets
  for (const auto& c : cases) {
    reinstall();
    std::vector<std::string> before;
    if (!c.limit.empty()) {
      before.push_back("prlimit");
      std::istringstream words(c.limit);
      for (std::string word; words >> word;) before.push_back(word);
      before.push_back("--");
    }
    auto run = runElevated(c.archive, before);
    EXPECT_EQ(run.exitStatus, c.exit) << c.what << "\n" << run.out << "\n" << run.err;
    EXPECT_EQ(installedVersion(), c.exit == 0 ? "version 2\n" : "version 1\n") << c.what;
    EXPECT_EQ(beside(), std::vector<std::string>{}) << c.what;
    if (c.exit == 0) continue;
    if (c.archive == archive && c.limit.find("--nofile") != std::string::npos) {
      EXPECT_EQ(run.err, "Resource limits too low to install: open files, stack size") << c.what;
      continue;
    }
    EXPECT_EQ(run.err, "Could not open update file") << c.what;
    auto answer = "exit " + std::to_string(run.exitStatus) + "\n" + run.err + "\n" + run.out;
    for (auto at = answer.find(c.archive.string()); at != std::string::npos; at = answer.find(c.archive.string())) {
      answer.replace(at, c.archive.string().size(), "ARCHIVE");
    }
    if (!refusal) refusal = answer;
    EXPECT_EQ(answer, *refusal) << c.what;
  }
}

// Root calling pkexec, or a container's root, is the caller itself: nobody
// to drop to, and in a user namespace it may not even set its groups
// (/proc/self/setgroups says deny). It opens the archive with its own rights,
// still through no link.
TEST_F(ElevatedCallerIntegration, ACallerWhoIsItsOwnUserInstallsWhereItMayNotSetItsGroups) {
  const std::vector<std::string> inUserNamespace = {"unshare", "--user", "--map-root-user", "--"};
  auto setgroups = runCommand({"unshare", "--user", "--map-root-user", "--", "cat", "/proc/self/setgroups"});
  ASSERT_EQ(setgroups.out, "deny") << setgroups.err;
  struct Case {
    const char* what;
    std::filesystem::path archive;
    int exit;
  } cases[] = {
      {"the archive through a folder link", pending / "linked" / kStagedArchiveName, 1},
      {"the archive", archive, 0},
  };
  for (const auto& c : cases) {
    reinstall();
    auto run = runElevated(c.archive, inUserNamespace, 0);
    EXPECT_EQ(run.exitStatus, c.exit) << c.what << "\n" << run.out << "\n" << run.err;
    EXPECT_EQ(installedVersion(), c.exit == 0 ? "version 2\n" : "version 1\n") << c.what;
    EXPECT_EQ(beside(), std::vector<std::string>{}) << c.what;
    if (c.exit != 0) {
      EXPECT_EQ(run.err, "Could not open update file") << c.what;
    }
  }
}

// The child that opens the archive runs as the caller, who may stop it: a
// process of the caller's sends SIGSTOP to every process it may signal
// (in a process namespace of the test's own, where nothing else is the
// caller's), and the path (1000 folders deep) keeps the child walking it
// long after it took the caller's identity. Root ends the child after its time-out and refuses the
// archive as one it cannot open; the outer time-out only keeps a hang from
// stalling the suite.
TEST_F(ElevatedCallerIntegration, AChildTheCallerStopsIsEndedAndTheArchiveRefused) {
  auto deep = pending;
  {
    UniqueFd at(open(pending.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < 1000; ++i) {
      ASSERT_EQ(mkdirat(at.get(), "d", 0755), 0);
      at = UniqueFd(openat(at.get(), "d", O_PATH | O_DIRECTORY | O_CLOEXEC));
      ASSERT_TRUE(at);
      deep /= "d";
    }
    UniqueFd copy(openat(at.get(), kStagedArchiveName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    const auto bytes = testing::readFile(archive);
    ASSERT_EQ(write(copy.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    deep /= kStagedArchiveName;
  }
  reinstall();
  // The stopper first in line for a processor (nice -20, set while it is
  // still root), so that it stops the child early in its walk however
  // loaded the machine is; the installer starts once the stopper runs.
  const auto ready = home / "stopper-running";
  const std::string stopper =
      "nice -n -20 setpriv --reuid=" + std::to_string(kNobody) + " --regid=" + std::to_string(kNobody) +
      " --clear-groups -- sh -c ': > " + shellQuote(ready.string()) +
      "; while :; do kill -s STOP -- -1 2>/dev/null; done' & while [ ! -e " + shellQuote(ready.string()) +
      " ]; do sleep 0.01; done; exec \"$@\"";
  auto run = runElevated(deep, {"timeout", "-s", "KILL", "120", "unshare", "--pid", "--fork", "--kill-child", "--",
                                "sh", "-c", stopper, "sh"});
  EXPECT_EQ(run.exitStatus, 1) << run.out << "\n" << run.err;
  EXPECT_EQ(run.err, "Could not open update file");
  EXPECT_EQ(installedVersion(), "version 1\n");
  EXPECT_EQ(beside(), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvik::installer
