#include "installer/install_sequence.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "installer/installer_paths.h"
#include "installer/testing/test_package.h"
#include "installer/update_package.h"

namespace orvik::installer {
namespace {

using testing::TempFolder;

struct RecordingNotifier : InstallerNotifier {
  std::vector<std::string> events;
  void sendProgress(bool needsAdmin) override { events.push_back(needsAdmin ? "progress admin" : "progress"); }
  void sendResult(bool success, const std::optional<std::string>& error) override {
    events.push_back(success ? "success" : "failure: " + error.value_or("<none>"));
  }
};

// pkexec as this user: runs the elevated install in this process, after
// whatever another process of the user does while the prompt is open.
struct FakeElevator : Elevator {
  std::optional<CommandResult> answer;  // a fixed answer instead
  std::function<void()> whilePromptOpen;
  std::string publicKey;
  std::vector<std::vector<std::string>> commands;
  CommandResult runAsAdministrator(const std::vector<std::string>& argv) override {
    commands.push_back(argv);
    if (answer) return *answer;
    if (whilePromptOpen) whilePromptOpen();
    if (argv.size() != 5 || argv[1] != kElevatedInstallFlag) return {true, 1, "", "not the installer's arguments"};
    InstallerLog console{""};
    auto result = installFromArchive(argv[2], argv[3], publicKey, console, argv[4]);
    switch (result.status) {
      case ArchiveInstall::Status::installed: return {true, 0, "", ""};
      case ArchiveInstall::Status::invalidSignature: return {true, kElevatedExitInvalidSignature, "", ""};
      case ArchiveInstall::Status::failed: break;
    }
    return {true, 1, "", result.error};
  }
};

struct FakeProcesses : AppProcesses {
  std::vector<std::string> calls;
  std::vector<pid_t> running(const std::filesystem::path& program) override {
    calls.push_back("running " + program.string());
    return {4242};
  }
  void waitForExit(const std::vector<pid_t>& pids) override {
    calls.push_back("wait " + std::to_string(pids.at(0)));
  }
  bool launch(const std::filesystem::path& program) override {
    calls.push_back("launch " + program.string());
    return true;
  }
};

class InstallSequence : public ::testing::Test {
 public:
  TempFolder temp;
  testing::TestKey key = testing::makeTestKey();
  std::filesystem::path pending = temp.path / "cache" / "pending-update";
  std::filesystem::path install = temp.path / "prefix" / "lib" / "orvikdesk";
  std::filesystem::path archive = pending / kStagedArchiveName;
  InstallerLog log{temp.path / "installer.log"};
  RecordingNotifier notifier;
  FakeElevator elevator;
  FakeProcesses processes;
  bool destinationWritable = true;

  void SetUp() override {
    testing::makeInstallFolder(install, "1");
    std::filesystem::create_directories(temp.path / "tmp");
  }

  // A signed archive of version 2; `change` edits the package before it is packed.
  void stageArchive(const std::function<void(const std::filesystem::path&)>& change = {},
                    const testing::PackageOptions& options = {}, const std::string& channel = "bucket") {
    TempFolder package;
    testing::makeInstallFolder(package.path / kPackageAppFolderName, "2", "com.orvik.desk", channel);
    testing::signPackage(package.path, key, options);
    if (change) change(package.path);
    std::filesystem::create_directories(pending);
    testing::writeTar(archive, testing::entriesOf(package.path));
  }

  // A signed package that lists nothing, followed by `entries`: what the
  // checks after the signature make of them.
  void stageSigned(const std::vector<testing::TarEntry>& entries) {
    TempFolder package;
    std::filesystem::create_directories(package.path / kPackageAppFolderName);
    testing::signPackage(package.path, key);
    auto all = testing::entriesOf(package.path);
    all.resize(2);
    all.insert(all.end(), entries.begin(), entries.end());
    std::filesystem::create_directories(pending);
    testing::writeTar(archive, all);
  }

  void writeJob(const std::string& installPath, const std::string& dmgPath = "") {
    nlohmann::json job = {{"dmgPath", dmgPath.empty() ? archive.string() : dmgPath},
                          {"installPath", installPath},
                          {"mainBundleID", "com.orvik.desk"}};
    testing::writeFile(pending / kJobFileName, job.dump(2));
  }

  std::filesystem::path selfProgram = temp.path / "build" / "orvik-installer";

  InstallOutcome run() {
    elevator.publicKey = key.publicKey;
    InstallContext context{log, notifier, elevator, processes, key.publicKey, pending,
                           [this](const std::filesystem::path&) { return destinationWritable; }, selfProgram};
    return runInstallJob(context);
  }

  std::string installedVersionText() { return testing::readFile(install / "resources" / "readme.txt"); }
  unsigned installedMode(const std::string& relative) {
    struct stat info {};
    if (lstat((relative.empty() ? install : install / relative).c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
  }
  // Anything beside the install folder but the folder itself.
  bool privateFoldersLeft() {
    for (const auto& entry : std::filesystem::directory_iterator(install.parent_path())) {
      if (entry.path() != install) return true;
    }
    return false;
  }
};

TEST_F(InstallSequence, ASignedArchiveReplacesTheFolderReportsProgressThenSuccessAndRelaunches) {
  stageArchive();
  writeJob(install.string());
  EXPECT_EQ(run(), InstallOutcome::installed);
  EXPECT_EQ(notifier.events, (std::vector<std::string>{"progress", "success"}));
  EXPECT_EQ(installedVersionText(), "version 2\n");
  EXPECT_FALSE(std::filesystem::exists(pending / kJobFileName));
  EXPECT_FALSE(std::filesystem::exists(archive));
  EXPECT_FALSE(std::filesystem::exists(asidePathOf(install)));
  EXPECT_FALSE(std::filesystem::exists(stagingPathOf(install)));
  EXPECT_FALSE(privateFoldersLeft());
  auto program = (install / "orvikdesk").string();
  EXPECT_EQ(processes.calls, (std::vector<std::string>{"running " + program, "wait 4242", "launch " + program}));
  EXPECT_TRUE(elevator.commands.empty());
  auto logText = testing::readFile(temp.path / "installer.log");
  EXPECT_NE(logText.find("✅ [Installer] Install complete!"), std::string::npos);
}

TEST_F(InstallSequence, ATamperedArchiveIsRefusedAsInvalidSignatureAndNothingIsReplaced) {
  stageArchive([](const std::filesystem::path& root) {
    testing::writeFile(root / kPackageAppFolderName / "orvikdesk", "#!/bin/sh\necho evil\n", 0755);
  });
  writeJob(install.string());
  EXPECT_EQ(run(), InstallOutcome::blocked);
  EXPECT_EQ(notifier.events, (std::vector<std::string>{"failure: Invalid signature"}));
  EXPECT_EQ(installedVersionText(), "version 1\n");
  EXPECT_FALSE(std::filesystem::exists(pending / kJobFileName));
  EXPECT_FALSE(privateFoldersLeft());
  EXPECT_TRUE(processes.calls.empty());
}

TEST_F(InstallSequence, AReadOnlyDestinationAsksTheElevatorAndADismissedPromptIsCancelled) {
  stageArchive();
  writeJob(install.string());
  destinationWritable = false;
  elevator.answer = CommandResult{true, 126, "", "Error executing command as another user: Request dismissed"};
  EXPECT_EQ(run(), InstallOutcome::failed);
  EXPECT_EQ(notifier.events, (std::vector<std::string>{"progress admin", "failure: cancelled"}));
  EXPECT_EQ(elevator.commands.size(), 1u);
  EXPECT_EQ(installedVersionText(), "version 1\n");
  EXPECT_FALSE(std::filesystem::exists(archive));  // the installer owned it
  EXPECT_FALSE(privateFoldersLeft());
}

TEST_F(InstallSequence, AnElevatedReplaceThatSucceedsIsJudgedByItsExitStatus) {
  stageArchive();
  writeJob(install.string());
  destinationWritable = false;  // the fake elevator runs the install as this user
  EXPECT_EQ(run(), InstallOutcome::installed);
  EXPECT_EQ(notifier.events, (std::vector<std::string>{"progress admin", "success"}));
  EXPECT_EQ(installedVersionText(), "version 2\n");
  EXPECT_FALSE(privateFoldersLeft());
}

// pkexec is given a program and its arguments, never a shell line: the
// install folder's own installer (the one the polkit action names) when it
// has one, this program otherwise.
TEST_F(InstallSequence, PkexecIsGivenTheInstallerAndItsArgumentsNeverAShell) {
  for (bool installedCopy : {true, false}) {
    std::filesystem::remove_all(pending);
    testing::makeInstallFolder(install, "1");
    std::filesystem::remove(install / kInstallerProgramName);
    if (installedCopy) testing::writeFile(install / kInstallerProgramName, "#!/bin/sh\n", 0755);
    elevator.commands.clear();
    stageArchive();
    writeJob(install.string());
    destinationWritable = false;
    elevator.answer = CommandResult{true, 126, "", ""};
    auto digest = fileSha256(archive);
    EXPECT_EQ(run(), InstallOutcome::failed);
    auto program = installedCopy ? install / kInstallerProgramName : selfProgram;
    ASSERT_EQ(elevator.commands.size(), 1u);
    EXPECT_EQ(elevator.commands[0], (std::vector<std::string>{program.string(), "--install-as-administrator",
                                                              archive.string(), install.string(), digest}));
  }
}

// Another process of the same user may change anything in the user's
// folders while the password prompt is open. What is installed with
// administrator rights is the signed program or nothing.
TEST_F(InstallSequence, WhatTheUserChangesWhileThePromptIsOpenIsNeverInstalled) {
  struct Case {
    const char* what;
    std::function<void(InstallSequence&)> change;
    std::vector<std::string> events;
    const char* installed;
  } cases[] = {
      {"the staged archive swapped for one with another program",
       [](InstallSequence& t) {
         TempFolder evil;
         testing::makeInstallFolder(evil.path / kPackageAppFolderName, "2");
         testing::signPackage(evil.path, t.key);
         testing::writeFile(evil.path / kPackageAppFolderName / "orvikdesk", "#!/bin/sh\necho evil\n", 0755);
         testing::writeTar(t.archive, testing::entriesOf(evil.path));
       },
       {"progress admin", "failure: Invalid signature"},
       "version 1\n"},
      {"the staged archive swapped for another one, signed as well",
       [](InstallSequence& t) {
         TempFolder other;
         testing::makeInstallFolder(other.path / kPackageAppFolderName, "3");
         testing::signPackage(other.path, t.key);
         testing::writeTar(t.archive, testing::entriesOf(other.path));
       },
       {"progress admin", "failure: Invalid signature"},
       "version 1\n"},
      {"the staged archive swapped for a hostile one",
       [](InstallSequence& t) {
         testing::writeTar(t.archive, {{"orvikdesk/x", testing::TarEntry::symlink, "/etc"}});
       },
       {"progress admin", "failure: Invalid signature"},
       "version 1\n"},
      {"every program file in the temporary folder overwritten",
       [](InstallSequence& t) {
         for (const auto& entry : std::filesystem::recursive_directory_iterator(t.temp.path / "tmp")) {
           if (entry.path().filename() == "orvikdesk" && entry.is_regular_file()) {
             testing::writeFile(entry.path(), "#!/bin/sh\necho evil\n", 0755);
           }
         }
       },
       {"progress admin", "success"},
       "version 2\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(pending);
    testing::makeInstallFolder(install, "1");
    notifier.events.clear();
    stageArchive();
    writeJob(install.string());
    destinationWritable = false;
    elevator.whilePromptOpen = [&] { c.change(*this); };
    run();
    EXPECT_EQ(notifier.events, c.events) << c.what;
    EXPECT_EQ(installedVersionText(), c.installed) << c.what;
    EXPECT_EQ(testing::readFile(install / "orvikdesk").find("evil"), std::string::npos) << c.what;
    EXPECT_FALSE(privateFoldersLeft()) << c.what;
  }
}

TEST_F(InstallSequence, JobsThatMustNotBeActedOnEndWithOneFailureAndTouchNothing) {
  struct Case {
    const char* what;
    std::function<void(InstallSequence&)> arrange;
    const char* expected;
    bool archiveKept;
  } cases[] = {
      {"no job file", [](InstallSequence& t) { t.stageArchive(); }, "failure: Install job not found", true},
      {"job with a number",
       [](InstallSequence& t) {
         t.stageArchive();
         testing::writeFile(t.pending / kJobFileName, R"({"dmgPath":"a","installPath":"b","mainBundleID":1})");
       },
       "failure: Install job not found", true},
      {"install path of another application",
       [](InstallSequence& t) {
         t.stageArchive();
         testing::makeInstallFolder(t.temp.path / "other", "1", "org.example.other");
         t.writeJob((t.temp.path / "other").string());
       },
       "failure: Invalid install location", true},
      {"install path not normalised",
       [](InstallSequence& t) {
         t.stageArchive();
         t.writeJob(t.install.string() + "/../orvikdesk");
       },
       "failure: Invalid install location", true},
      {"archive outside the pending folder",
       [](InstallSequence& t) {
         t.stageArchive();
         testing::writeFile(t.temp.path / "elsewhere.tar", "x");
         t.writeJob(t.install.string(), (t.temp.path / "elsewhere.tar").string());
       },
       "failure: Could not open update file", true},
      {"store copy installed",
       [](InstallSequence& t) {
         t.stageArchive();
         testing::makeInstallFolder(t.install, "1", "com.orvik.desk", "appstore");
         t.writeJob(t.install.string());
       },
       "failure: This copy of Orvik is from the App Store — update it from the App Store", true},
      {"store package",
       [](InstallSequence& t) {
         t.stageArchive({}, {}, "appstore");
         t.writeJob(t.install.string());
       },
       "failure: Wrong update package", true},
      // A refused archive says why: it is no file that failed to open.
      {"hostile archive",
       [](InstallSequence& t) {
         t.stageSigned({{"orvikdesk/x", testing::TarEntry::symlink, "/etc"}});
         t.writeJob(t.install.string());
       },
       "failure: Update package refused: link leaving the archive", true},
      {"archive with a device node",
       [](InstallSequence& t) {
         t.stageSigned({{"orvikdesk/tty", testing::TarEntry::device, ""}});
         t.writeJob(t.install.string());
       },
       "failure: Update package refused: device node, FIFO or socket", true},
      // Nothing after the first two entries is parsed before the signature
      // holds: the same hostile entry, unsigned, never reaches the scan.
      {"hostile archive, unsigned",
       [](InstallSequence& t) {
         std::filesystem::create_directories(t.pending);
         testing::writeTar(t.archive, {{"orvikdesk/x", testing::TarEntry::symlink, "/etc"}});
         t.writeJob(t.install.string());
       },
       "failure: Invalid signature", true},
      {"package without the application",
       [](InstallSequence& t) {
         t.stageSigned({{"other/x", testing::TarEntry::file, "x"}});
         t.writeJob(t.install.string());
       },
       "failure: App not found in update package", true},
      {"a build older than the installed one",
       [](InstallSequence& t) {
         t.stageArchive();
         testing::makeInstallFolder(t.install, "3");
         t.writeJob(t.install.string());
       },
       "failure: This update is not newer than the installed version", true},
      {"wrong team",
       [](InstallSequence& t) {
         t.stageArchive({}, {"com.orvik.desk", "AAAAAAAAAA"});
         t.writeJob(t.install.string());
       },
       "failure: Invalid signature", true},
  };
  for (const auto& c : cases) {
    InstallSequence* fixture = this;
    std::filesystem::remove_all(pending);
    testing::makeInstallFolder(install, "1");
    notifier.events.clear();
    c.arrange(*fixture);
    auto before = installedVersionText();
    EXPECT_NE(run(), InstallOutcome::installed) << c.what;
    EXPECT_EQ(notifier.events, (std::vector<std::string>{c.expected})) << c.what;
    EXPECT_EQ(installedVersionText(), before) << c.what;
    EXPECT_EQ(std::filesystem::exists(archive), c.archiveKept) << c.what;
    EXPECT_FALSE(privateFoldersLeft()) << c.what;
    EXPECT_TRUE(processes.calls.empty()) << c.what;
  }
}

// The signature covers what files hold, not what the archive's headers say
// of them: modes come from the signed manifest alone, and a folder that
// holds nothing it lists is refused, whatever was edited after signing.
TEST_F(InstallSequence, ModesComeFromTheSignedManifestAndFoldersItDoesNotListAreRefused) {
  using Modes = std::map<std::string, unsigned>;
  const Modes releaseModes = {
      {"", 0755}, {"orvikdesk", 0755}, {"manifest.json", 0644}, {"resources", 0755}, {"resources/readme.txt", 0644}};
  auto chmodEach = [](Modes modes) {
    return [modes](const std::filesystem::path& root) {
      for (const auto& [relative, mode] : modes) {
        ASSERT_EQ(chmod((root / kPackageAppFolderName / relative).c_str(), mode), 0) << relative;
      }
    };
  };
  struct Case {
    const char* what;
    std::optional<std::vector<std::string>> executables;
    std::function<void(const std::filesystem::path&)> afterSigning;
    std::vector<std::string> events;
    Modes installed;  // when it installs
  } cases[] = {
      {"the program's execute bit cleared", std::nullopt, chmodEach({{"orvikdesk", 0644}}),
       {"progress", "success"}, releaseModes},
      {"execute and write bits added to data, folders closed or opened to all", std::nullopt,
       chmodEach({{"resources/readme.txt", 0777}, {"manifest.json", 0711}, {"resources", 0700}, {"", 0777}}),
       {"progress", "success"}, releaseModes},
      {"everything closed to its owner alone", std::nullopt,
       chmodEach({{"orvikdesk", 0700}, {"manifest.json", 0600}, {"resources/readme.txt", 0600}, {"resources", 0700}}),
       {"progress", "success"}, releaseModes},
      {"a manifest that lists its executables", std::vector<std::string>{"orvikdesk", "resources/readme.txt"},
       chmodEach({{"resources/readme.txt", 0644}}), {"progress", "success"},
       Modes{{"orvikdesk", 0755}, {"manifest.json", 0644}, {"resources/readme.txt", 0755}}},
      {"an empty folder added", std::nullopt,
       [](const std::filesystem::path& root) {
         std::filesystem::create_directory(root / kPackageAppFolderName / "plugins");
       },
       {"failure: Invalid signature"}, {}},
      {"an empty folder added below a listed one", std::nullopt,
       [](const std::filesystem::path& root) {
         std::filesystem::create_directories(root / kPackageAppFolderName / "resources" / "autostart");
       },
       {"failure: Invalid signature"}, {}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(install);
    testing::makeInstallFolder(install, "1");
    std::filesystem::remove_all(pending);
    notifier.events.clear();
    testing::PackageOptions options;
    options.executables = c.executables;
    stageArchive(c.afterSigning, options);
    writeJob(install.string());
    run();
    EXPECT_EQ(notifier.events, c.events) << c.what;
    EXPECT_EQ(installedVersionText(), c.installed.empty() ? "version 1\n" : "version 2\n") << c.what;
    for (const auto& [relative, mode] : c.installed) {
      EXPECT_EQ(installedMode(relative), mode) << c.what << ": " << relative;
    }
    EXPECT_FALSE(std::filesystem::exists(install / "plugins")) << c.what;
    EXPECT_FALSE(privateFoldersLeft()) << c.what;
  }
}

// The signature covers what each name holds, not how the archive stores it.
// A hard link makes two listed names one file, whose mode then belongs to
// both: the release tool never writes one, so an archive that holds one is
// refused whatever its link names, and nothing is installed.
TEST_F(InstallSequence, AnArchiveHoldingAHardLinkIsRefusedAndNothingIsInstalled) {
  struct Case {
    const char* what;
    bool listed;  // whether the signed manifest lists the link's name
  } cases[] = {
      {"a name the manifest lists as a data file with the program's digest", true},
      {"a name the manifest does not list", false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(install);
    testing::makeInstallFolder(install, "1");
    std::filesystem::remove_all(pending);
    notifier.events.clear();
    TempFolder package;
    auto app = package.path / kPackageAppFolderName;
    testing::makeInstallFolder(app, "2");
    if (c.listed) testing::writeFile(app / "resources" / "tool.sh", testing::readFile(app / "orvikdesk"), 0644);
    testing::signPackage(package.path, key);
    auto entries = testing::entriesOf(package.path);
    std::erase_if(entries, [](const testing::TarEntry& entry) { return entry.name == "orvikdesk/resources/tool.sh"; });
    entries.push_back({"orvikdesk/resources/tool.sh", testing::TarEntry::hardlink, "orvikdesk/orvikdesk"});
    std::filesystem::create_directories(pending);
    testing::writeTar(archive, entries);
    writeJob(install.string());
    EXPECT_NE(run(), InstallOutcome::installed) << c.what;
    EXPECT_EQ(notifier.events, (std::vector<std::string>{"failure: Update package refused: hard link"})) << c.what;
    EXPECT_EQ(installedVersionText(), "version 1\n") << c.what;
    EXPECT_FALSE(std::filesystem::exists(install / "resources" / "tool.sh")) << c.what;
    EXPECT_FALSE(privateFoldersLeft()) << c.what;
    EXPECT_TRUE(processes.calls.empty()) << c.what;
  }
}

// The run to kill, in the fresh process of this test program the test below
// starts for it: "archive\ninstall folder\nkey in hex". It prints on
// descriptor 3.
constexpr const char* kKilledRunVariable = "ORVIK_TEST_KILLED_RUN";

// A run killed midway (after it began to unpack, before anything moved into
// place) leaves its private folder, with its copy of the archive, beside the
// install folder. The next run removes it before it makes its own.
TEST_F(InstallSequence, WhatARunKilledMidwayLeftIsRemovedByTheNextRun) {
  if (const char* asked = std::getenv(kKilledRunVariable)) {
    std::istringstream fields{asked};
    std::string archivePath, installPath, keyHex;
    std::getline(fields, archivePath);
    std::getline(fields, installPath);
    std::getline(fields, keyHex);
    std::fflush(stdout);
    dup2(3, STDOUT_FILENO);
    InstallerLog log{""};  // printed only
    installFromArchive(archivePath, installPath, bytesFromHex(keyHex), log);
    _exit(0);
  }
  stageArchive();
  // The run prints each line it logs on its standard output: a pipe in packet
  // mode with room for one line, so that it cannot print the line after the
  // one waiting there. The test reads each line without taking it (tee), and
  // takes it only to let the run go on: seeing "Unpacking" waiting, it kills
  // a run that has not got to its next line, before anything moved into place.
  int lines[2];
  ASSERT_EQ(pipe2(lines, O_DIRECT | O_CLOEXEC), 0);
  ASSERT_GT(fcntl(lines[1], F_SETPIPE_SZ, 1), 0);  // one page: one line
  int copy[2];
  ASSERT_EQ(pipe2(copy, O_NONBLOCK | O_CLOEXEC), 0);
  // The run is this program started afresh, not a fork of this process:
  // a fork finds the locks of every thread earlier tests left as they were,
  // and waits for ever on one that was held. Its own fixture's folder goes
  // into this test's, which is removed with it.
  const auto childTemp = temp.path / "run-tmp";
  std::filesystem::create_directory(childTemp);
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  std::vector<std::string> environment;
  for (char** variable = environ; *variable; ++variable) {
    if (!std::string_view(*variable).starts_with("TMPDIR=")) environment.emplace_back(*variable);
  }
  environment.push_back("TMPDIR=" + childTemp.string());
  environment.push_back(std::string(kKilledRunVariable) + "=" + archive.string() + "\n" + install.string() + "\n" +
                        hexFromBytes(key.publicKey));
  std::vector<char*> envp;
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, filter.data(), nullptr};
  std::fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (lines[1] == 3 ? fcntl(3, F_SETFD, 0) == 0 : dup2(lines[1], 3) == 3) execve(argv[0], argv, envp.data());
    _exit(127);
  }
  close(lines[1]);
  std::string printed;
  bool unpacking = false;
  bool ended = false;  // the run failed or exited before it unpacked
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!unpacking && !ended && std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{lines[0], POLLIN, 0};
    if (poll(&waiting, 1, 500) <= 0) continue;
    const ssize_t seen = tee(lines[0], copy[1], 4096, SPLICE_F_NONBLOCK);
    if (seen < 0 && errno == EAGAIN) continue;
    if (seen <= 0) {
      ended = true;  // every writer gone: the run exited
      break;
    }
    char line[4096];
    const ssize_t got = read(copy[0], line, sizeof line);
    const std::string text(line, static_cast<size_t>(std::max<ssize_t>(got, 0)));
    printed += text;
    unpacking = text.find("Unpacking") != std::string::npos;
    ended = got != seen || text.find("❌") != std::string::npos || text.find("🚨") != std::string::npos ||
            text.find("🛑") != std::string::npos;
    // Taking the line lets the run print its next one.
    if (!unpacking && !ended && read(lines[0], line, sizeof line) != got) ended = true;
  }
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  for (const int fd : {lines[0], copy[0], copy[1]}) close(fd);
  ASSERT_TRUE(unpacking) << "the run printed:\n" << printed;
  ASSERT_TRUE(WIFSIGNALED(status)) << printed;
  EXPECT_EQ(installedVersionText(), "version 1\n");
  ASSERT_TRUE(privateFoldersLeft());

  writeJob(install.string());
  EXPECT_EQ(run(), InstallOutcome::installed);
  EXPECT_EQ(installedVersionText(), "version 2\n");
  EXPECT_FALSE(privateFoldersLeft());
}

// Only what the installer made is taken for what an earlier run left: its
// own private folder, of its mode and its user, and not held by a run that
// is still going. Nothing else beside the install folder is touched,
// whatever its name.
TEST_F(InstallSequence, OnlyLeftoversOfItsOwnRunsAreRemoved) {
  const auto parent = install.parent_path();
  const std::string prefix = install.filename().string() + ".orvik-update-";
  auto folderWithAFile = [&](const std::string& name, unsigned mode) {
    testing::writeFile(parent / name / "kept.txt", "kept");
    chmod((parent / name).c_str(), mode);
  };
  folderWithAFile(prefix + "Stale1", 0700);        // a dead run's: removed
  folderWithAFile(prefix + "Open01", 0755);        // not a private folder
  folderWithAFile(prefix + "Busy01", 0700);        // held by a running install
  folderWithAFile(prefix + "LongName", 0700);      // not a name the installer makes
  folderWithAFile("victim", 0700);
  std::filesystem::create_directory_symlink("victim", parent / (prefix + "Link01"));
  testing::writeFile(parent / (prefix + "File01"), "kept");
  if (geteuid() == 0) {
    folderWithAFile(prefix + "Other1", 0700);  // another user's
    ASSERT_EQ(chown((parent / (prefix + "Other1")).c_str(), 65534, 65534), 0);
  }
  const int busy = open((parent / (prefix + "Busy01")).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(flock(busy, LOCK_EX), 0);

  stageArchive();
  writeJob(install.string());
  EXPECT_EQ(run(), InstallOutcome::installed);
  close(busy);
  EXPECT_EQ(installedVersionText(), "version 2\n");
  EXPECT_FALSE(std::filesystem::exists(parent / (prefix + "Stale1")));
  for (const char* kept : {"Open01", "Busy01", "LongName", "Link01", "Other1"}) {
    if (std::string(kept) == "Other1" && geteuid() != 0) continue;
    EXPECT_EQ(testing::readFile(parent / (prefix + kept) / "kept.txt"), "kept") << kept;
  }
  EXPECT_EQ(testing::readFile(parent / (prefix + "File01")), "kept");
  EXPECT_EQ(testing::readFile(parent / "victim" / "kept.txt"), "kept");
  const auto log = testing::readFile(temp.path / "installer.log");
  EXPECT_NE(log.find(prefix + "Stale1"), std::string::npos);
}

}  // namespace
}  // namespace orvik::installer
