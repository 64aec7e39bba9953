#include "installer/install_sequence.h"

#include <functional>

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
      {"hostile archive",
       [](InstallSequence& t) {
         t.stageSigned({{"orvikdesk/x", testing::TarEntry::symlink, "/etc"}});
         t.writeJob(t.install.string());
       },
       "failure: Could not open update file", true},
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

}  // namespace
}  // namespace orvik::installer
