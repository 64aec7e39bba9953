/*
 * Exercises staging and the hand-off through whole installs, with no bus, no real installer and no
 * real waiting. The staging tests work on actual files in a throwaway folder. The hand-off tests
 * stage an archive in the fixture, call begin and then play the installer's part through the
 * fakes: notices through the signal source, exits through the callbacks the launcher kept, and
 * time by advancing the virtual queue. The outcome is read back from the delegate's events, the
 * launcher's list of starts, the observer left in the signal source and the files on disk.
 */
#include "updater/installer_handoff.h"

#include <sys/xattr.h>

#include <fstream>
#include <sstream>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/file_security.h"
#include "platform/dispatch/virtual_queue.h"
#include "updater/pending_update_location.h"

namespace orvik {
namespace {

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// mkdtemp replaces the X characters inside the string it is given, so the pattern must be a
// writable local. The destructor takes the error_code overload because an exception leaving a
// destructor would end the program.
struct Temp {
  std::filesystem::path path;
  Temp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvik-handoff-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~Temp() {
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
};

// Holds one observer at a time. Unsubscribing sets it to null, so the tests read a null observer
// as proof that the hand-off stopped listening.
struct FakeSignals : InstallerSignalSource {
  InstallerSignalObserver* observer = nullptr;
  int subscriptions = 0;
  void subscribe(InstallerSignalObserver& o) override {
    observer = &o;
    ++subscriptions;
  }
  void unsubscribe() override { observer = nullptr; }
  // A signal on the bus: lost when nobody listens.
  void progress(std::optional<bool> needsAdmin) {
    if (observer) observer->installerReportedProgress(needsAdmin);
  }
  void result(bool success, std::optional<std::string> error = std::nullopt) {
    if (observer) observer->installerFinished(success, error);
  }
};

// A start is recorded and its exit callback kept before launchWorks is returned, so a failed start
// counts in the list too. The callbacks are never dropped, which lets a test end an older
// installer after a newer one has started.
struct FakeLauncher : InstallerLauncher {
  std::vector<std::filesystem::path> present;
  std::vector<std::filesystem::path> launched;
  bool launchWorks = true;
  std::filesystem::path takesJob;  // a job file the "installer" deletes at once
  bool exists(const std::filesystem::path& program) override {
    return std::find(present.begin(), present.end(), program) != present.end();
  }
  bool launch(const std::filesystem::path& program, std::function<void(const InstallerExit&)> exited) override {
    launched.push_back(program);
    // This happens inside launch, so once begin has returned the job file is already gone and a
    // later deadline finds the job taken.
    if (!takesJob.empty()) std::filesystem::remove(takesJob);
    exits.push_back(std::move(exited));
    return launchWorks;
  }
  // The latest installer ends (or the one launched `index`-th).
  std::vector<std::function<void(const InstallerExit&)>> exits;
  // Index 0 is the first launch; without an index the latest one ends. Called before any launch,
  // the subtraction wraps round to a huge index and at throws.
  void end(InstallerExit exit, std::optional<size_t> index = std::nullopt) {
    exits.at(index.value_or(exits.size() - 1))(exit);
  }
};

struct RecordingDelegate : InstallerHandoffDelegate {
  std::vector<std::string> events;
  void installSucceeded() override { events.push_back("succeeded"); }
  void installCancelled() override { events.push_back("cancelled"); }
  void installFailed(const UpdateError& error) override { events.push_back(error.errorDescription()); }
  // Only the file name is recorded, because the temporary folder in front of it differs from run
  // to run.
  void showManualFallback(const std::optional<std::filesystem::path>& staged) override {
    events.push_back(staged ? "fallback " + staged->filename().string() : "fallback download page");
  }
};

class InstallerHandoffTest : public ::testing::Test {
 public:
  Temp temp;
  platform::VirtualQueue queue;
  platform::ScopedMainQueue main{queue};
  FakeSignals signals;
  FakeLauncher launcher;
  RecordingDelegate delegate;
  // Members are built in declaration order and destroyed in reverse. The hand-off keeps references
  // to the queue and the three fakes, so it must stay declared after them.
  InstallerHandoff handoff{queue, signals, launcher, delegate};
  // Neither program is created on disk: the fake launcher answers from its list of present paths
  // alone.
  std::filesystem::path installed = temp.path / "lib" / "orvikdesk" / "orvik-installer";
  std::filesystem::path running = temp.path / "build" / "orvik-installer";
  StagedUpdate staged;

  // Also called by hand within a test to stage a fresh job. It resets the programs the launcher
  // can find but not its list of starts, so a test that stages again has to compare launch counts
  // with an earlier size.
  void SetUp() override {
    auto download = temp.path / "download.tar";
    std::ofstream(download) << "archive";
    auto result = stageForInstaller(download, temp.path / "pending", temp.path / "lib" / "orvikdesk", "");
    ASSERT_TRUE(std::holds_alternative<StagedUpdate>(result));
    staged = std::get<StagedUpdate>(result);
    launcher.present = {installed, running};
  }
  void begin() { handoff.begin(staged, {installed, running}); }
};

TEST(PendingUpdateLocation, FollowsTheSameRuleAsTheInstaller) {
  // A relative cache folder is ignored: "relative" gives the folder under the home's .cache, while
  // the absolute "/c" is used as it stands.
  struct Case {
    const char* cache;
    const char* folder;
  } cases[] = {
      {"", "/home/u/.cache/com.orvik.desk/pending-update"},
      {"/c", "/c/com.orvik.desk/pending-update"},
      {"relative", "/home/u/.cache/com.orvik.desk/pending-update"},
  };
  for (const auto& c : cases) EXPECT_EQ(pendingUpdateFolder(c.cache, "/home/u"), c.folder) << c.cache;
}

TEST(PendingUpdateLocation, RealInstallPathResolvesLinksAndDots) {
  Temp temp;
  std::filesystem::create_directories(temp.path / "prefix" / "lib" / "orvikdesk");
  std::filesystem::create_symlink(temp.path / "prefix" / "lib" / "orvikdesk", temp.path / "link");
  // The temporary folder may itself be reached through a link, so the expected path starts from
  // its canonical form; comparing with temp.path directly could fail on such a system.
  auto real = (std::filesystem::canonical(temp.path) / "prefix" / "lib" / "orvikdesk").string();
  struct Case {
    // Four spellings of one folder: plain, through a link, with a dot and a trailing slash (which
    // joining an empty path adds), and through "..". The bin folder in the last is never created,
    // so resolving must cope with a component that is not on disk.
    std::filesystem::path in;
  } cases[] = {{temp.path / "prefix" / "lib" / "orvikdesk"},
               {temp.path / "link"},
               {temp.path / "prefix" / "lib" / "." / "orvikdesk" / ""},
               {temp.path / "prefix" / "bin" / ".." / "lib" / "orvikdesk"}};
  for (const auto& c : cases) EXPECT_EQ(realInstallPath(c.in).string(), real) << c.in;
}

TEST_F(InstallerHandoffTest, StagingWritesTheJobAtomicallyAndClearsTheQuarantineMark) {
  EXPECT_EQ(staged.archive, temp.path / "pending" / kPendingArchiveName);
  EXPECT_FALSE(std::filesystem::exists(temp.path / "download.tar"));
  EXPECT_FALSE(std::filesystem::exists(staged.jobFile.string() + ".tmp"));
  auto text = readText(staged.jobFile);
  EXPECT_NE(text.find("\\/"), std::string::npos);  // the escaped solidus
  auto job = nlohmann::json::parse(text);
  // Exactly three keys means that neither Base64 form was added, which holds only while the
  // temporary path is valid UTF-8.
  EXPECT_EQ(job.size(), 3u);
  EXPECT_EQ(job["dmgPath"], staged.archive.string());
  EXPECT_EQ(job["installPath"], (temp.path / "lib" / "orvikdesk").string());
  EXPECT_EQ(job["mainBundleID"], "com.orvik.desk");
  char value[8];
  EXPECT_LT(getxattr(staged.archive.c_str(), FileSecurity::quarantineAttribute, value, sizeof value), 0);
}

// Paths are bytes: a home or temporary folder named in Latin-1 must stage
// an update, and the job must carry its paths exactly (the installer reads
// the base 64 form first); a UTF-8 path keeps the job as it always was.
TEST(InstallJobText, PathsThatAreNotUtf8RoundTripExactly) {
  struct Case {
    std::string folder;
    bool encoded;
  } cases[] = {
      {"j\xF6rg", true},            // Latin-1
      {"bad\x80\xC3(", true},      // a lone continuation, a cut sequence
      {"j\xC3\xB6rg \"q\"", false},  // UTF-8
  };
  for (const auto& c : cases) {
    Temp temp;
    auto home = temp.path / c.folder;
    auto download = home / "download.tar";
    std::filesystem::create_directories(home);
    std::ofstream(download) << "archive";
    auto result = stageForInstaller(download, home / "pending", home / "lib" / "orvikdesk", "com.orvik.desk");
    ASSERT_TRUE(std::holds_alternative<StagedUpdate>(result)) << c.folder;
    auto staged = std::get<StagedUpdate>(result);
    EXPECT_EQ(readText(staged.archive), "archive");
    auto job = nlohmann::json::parse(readText(staged.jobFile));
    // Reads a path the way the installer does, the Base64 form first. The string is built with the
    // decoded length, not up to a terminator, and the buffer from g_base64_decode has to be
    // released with g_free.
    auto exact = [&](const std::string& key) {
      if (!job.contains(key + "Base64")) return job[key].get<std::string>();
      gsize length = 0;
      guchar* bytes = g_base64_decode(job[key + "Base64"].get<std::string>().c_str(), &length);
      std::string decoded(reinterpret_cast<char*>(bytes), length);
      g_free(bytes);
      return decoded;
    };
    EXPECT_EQ(job.contains("dmgPathBase64"), c.encoded) << c.folder;
    EXPECT_EQ(exact("dmgPath"), staged.archive.string()) << c.folder;
    EXPECT_EQ(exact("installPath"), (home / "lib" / "orvikdesk").string()) << c.folder;
    EXPECT_EQ(job["mainBundleID"], "com.orvik.desk");
  }
}

TEST_F(InstallerHandoffTest, ACopyThatFailsLeavesTheDownloadAndReportsMountFailed) {
  // A source that does not exist makes the copy fail. The separate pending folder keeps this
  // attempt away from the job the fixture has staged.
  auto result = stageForInstaller(temp.path / "missing.tar", temp.path / "pending2", temp.path, "x");
  ASSERT_TRUE(std::holds_alternative<UpdateError>(result));
  EXPECT_EQ(std::get<UpdateError>(result).errorDescription(), "Could not mount the update file.");
}

TEST_F(InstallerHandoffTest, ResultsAsATable) {
  // The cancel word is matched whole and with its case: "cancelled" is the silent end, while
  // "Cancelled by the disk" is a failure whose text is shown. A failure without a text gets a
  // general message.
  struct Case {
    bool success;
    std::optional<std::string> error;
    const char* expected;
  } cases[] = {
      {true, std::nullopt, "succeeded"},
      {false, "cancelled", "cancelled"},
      {false, "Invalid signature", "Install failed: Invalid signature"},
      {false, std::nullopt, "Install failed: Installation failed. Please try again."},
      {false, "Cancelled by the disk", "Install failed: Cancelled by the disk"},
  };
  // One hand-off serves all the cases, so this also shows that begin works again after a finished
  // install.
  for (const auto& c : cases) {
    delegate.events.clear();
    begin();
    // Puts the hand-off into the copying state with its 15 s deadline running, which the result
    // must then cancel. The 600 s below go past that deadline and the 90 s one.
    signals.progress(false);
    signals.result(c.success, c.error);
    EXPECT_EQ(delegate.events, (std::vector<std::string>{c.expected}));
    EXPECT_EQ(signals.observer, nullptr);
    auto launches = launcher.launched.size();
    queue.advance(600);  // no deadline left behind
    EXPECT_EQ(delegate.events.size(), 1u);
    EXPECT_EQ(launcher.launched.size(), launches);
  }
}

// Starts fall at 0, 90 and 180 s, and the fallback at 270 s. The advance of 89.9 and then 0.1 pins
// the first deadline to 90 s exactly.
TEST_F(InstallerHandoffTest, AnInstallerThatNeverTakesTheJobIsRelaunchedTwiceThenTheArchiveIsOffered) {
  begin();
  EXPECT_EQ(launcher.launched, (std::vector<std::filesystem::path>{installed}));
  queue.advance(89.9);
  EXPECT_EQ(launcher.launched.size(), 1u);
  queue.advance(0.1);
  EXPECT_EQ(launcher.launched.size(), 2u);
  queue.advance(90);
  EXPECT_EQ(launcher.launched.size(), 3u);
  EXPECT_EQ(handoff.relaunches(), 2);
  EXPECT_TRUE(delegate.events.empty());
  queue.advance(90);
  EXPECT_EQ(launcher.launched.size(), 3u);
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"fallback orvik_pending.tar"}));
  // The job is withdrawn before the user is left with the archive, so an installer that starts
  // late finds no job that would make it unpack or delete that file.
  EXPECT_FALSE(std::filesystem::exists(staged.jobFile));
  EXPECT_TRUE(std::filesystem::exists(staged.archive));
  signals.result(true);  // too late: nobody listens
  EXPECT_EQ(delegate.events.size(), 1u);
}

TEST_F(InstallerHandoffTest, ATakenJobWithoutAResultFallsBackAtTheDeadlineToTheDownloadPage) {
  launcher.takesJob = staged.jobFile;
  begin();
  queue.advance(90);
  EXPECT_EQ(launcher.launched.size(), 1u);  // no relaunch once the job is taken
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"fallback download page"}));
}

// The notice at 80 s replaces the launch deadline instead of adding to it. At 94.9 s, well past
// the old 90 s mark, nothing has happened; the fallback comes at 95 s, 15 s after the notice.
TEST_F(InstallerHandoffTest, ProgressWithoutAdminGivesTheCopyFifteenSecondsAndNeverOffersTheBusyArchive) {
  launcher.takesJob = staged.jobFile;
  begin();
  queue.advance(80);
  signals.progress(false);
  queue.advance(14.9);
  EXPECT_TRUE(delegate.events.empty());
  queue.advance(0.1);
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"fallback download page"}));
}

TEST_F(InstallerHandoffTest, APasswordPromptOpenForAnHourEndsNothing) {
  launcher.takesJob = staged.jobFile;
  begin();
  signals.progress(true);
  EXPECT_EQ(handoff.state(), InstallerHandoff::State::waitingForPassword);
  // An hour is far beyond the 90 s and 15 s deadlines but only half of the two-hour password
  // limit, so an event here would mean that a shorter deadline was left running.
  queue.advance(3600);
  EXPECT_TRUE(delegate.events.empty());
  signals.result(false, "cancelled");
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"cancelled"}));
}

// An installer that dies, whatever it had said, is a failure the card shows
// within seconds, and the update can be tried again; its last signal may
// still come in the grace after the exit.
TEST_F(InstallerHandoffTest, AnInstallerThatEndsWithoutAResultFailsWithinSecondsAndCanBeTriedAgain) {
  struct Case {
    const char* what;
    std::optional<bool> progress;  // what it said before it ended
    bool takesJob;
    InstallerExit exit;
    std::optional<bool> lateResult;  // a result that arrives in the grace
    const char* expected;
  } cases[] = {
      {"quits after asking for the password", true, true, {false, 1}, std::nullopt,
       "Install failed: The installer quit without finishing (exit status 1). Please try again."},
      {"crashes while copying", false, true, {true, 11}, std::nullopt,
       "Install failed: The installer crashed (signal 11). Please try again."},
      {"crashes before taking the job", std::nullopt, false, {true, 6}, std::nullopt,
       "Install failed: The installer crashed (signal 6). Please try again."},
      {"exits 0 without a word", std::nullopt, true, {false, 0}, std::nullopt,
       "Install failed: The installer quit without finishing (exit status 0). Please try again."},
      {"exits, its result comes just after", true, true, {false, 0}, true, "succeeded"},
  };
  for (const auto& c : cases) {
    delegate.events.clear();
    SetUp();  // a fresh staged job
    // The empty path matters: without it, a case that leaves the job alone would keep the path set
    // by the case before.
    launcher.takesJob = c.takesJob ? staged.jobFile : std::filesystem::path();
    begin();
    if (c.progress) signals.progress(*c.progress);
    launcher.end(c.exit);
    // Stops at 1.9 s of the 2 s grace. A failure must not have been reported yet, and a late
    // result given now still counts.
    queue.advance(kInstallerExitGrace - 0.1);
    if (c.lateResult) signals.result(*c.lateResult);
    if (!c.lateResult) {
      EXPECT_TRUE(delegate.events.empty()) << c.what;
    }
    queue.advance(0.1);
    // Comparing the whole list also shows that a late success is not followed by a failure when
    // the grace runs out at 2 s.
    EXPECT_EQ(delegate.events, (std::vector<std::string>{c.expected})) << c.what;
    EXPECT_EQ(handoff.state(), InstallerHandoff::State::finished) << c.what;
    EXPECT_EQ(signals.observer, nullptr) << c.what;
    // A job it never took is withdrawn with its archive.
    EXPECT_FALSE(std::filesystem::exists(staged.jobFile)) << c.what;
    // Checked only for a job that was not taken, because a taken archive is the installer's to
    // delete and the fake removes just the job file.
    if (!c.takesJob) {
      EXPECT_FALSE(std::filesystem::exists(staged.archive)) << c.what;
    }
    // Three hours outlast the longest deadline, the two hours for a password, so a timer left
    // behind would add a second event.
    queue.advance(3 * 3600);
    EXPECT_EQ(delegate.events.size(), 1u) << c.what;
  }
  // Tried again: a new hand-off launches and waits as the first did.
  SetUp();
  auto launches = launcher.launched.size();
  begin();
  EXPECT_EQ(launcher.launched.size(), launches + 1);
  EXPECT_EQ(handoff.state(), InstallerHandoff::State::waiting);
}

TEST_F(InstallerHandoffTest, TheEndOfAnEarlierLaunchDoesNotEndTheWaitForTheNextOne) {
  begin();
  queue.advance(kInstallerFirstTimeout);  // relaunched: the job was never taken
  ASSERT_EQ(launcher.launched.size(), 2u);
  // Ends the first installer while the second is the one being waited for. The 2 s that follow
  // would be enough for a grace to expire, but not for the second launch's 90 s deadline.
  launcher.end({true, 9}, 0);
  queue.advance(kInstallerExitGrace);
  EXPECT_TRUE(delegate.events.empty());
  EXPECT_EQ(handoff.state(), InstallerHandoff::State::waiting);
}

// A hung installer: the password prompt may stay open for long, not for ever.
TEST_F(InstallerHandoffTest, AnInstallerSilentFarLongerThanAnInstallEndsAsAFailure) {
  launcher.takesJob = staged.jobFile;
  begin();
  signals.progress(true);
  // The notice came at time zero, so the limit falls at 7200 s: silence at 7199 s, the failure one
  // second later. It ends as a failure and not as a manual fallback.
  queue.advance(kInstallerPasswordTimeout - 1);
  EXPECT_TRUE(delegate.events.empty());
  queue.advance(1);
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"Install failed: The installer did not finish. Please try again."}));
  EXPECT_EQ(signals.observer, nullptr);
}

TEST_F(InstallerHandoffTest, AProgressNoticeWithoutAValueChangesNothing) {
  begin();
  signals.progress(std::nullopt);
  queue.advance(90);
  // The job file is still there at 90 s, so the untouched launch deadline leads to a second start.
  EXPECT_EQ(launcher.launched.size(), 2u);  // the launch deadline ran as set
}

TEST_F(InstallerHandoffTest, TheInstallerBesideTheRunningCopyIsTheSecondChoice) {
  launcher.present = {running};
  begin();
  EXPECT_EQ(launcher.launched, (std::vector<std::filesystem::path>{running}));
}

// With no program to start, nobody will take the job, so both files go and there is no archive
// left to offer.
TEST_F(InstallerHandoffTest, NoInstallerDeletesTheJobAndArchiveAndOffersTheDownloadPage) {
  launcher.present = {};
  begin();
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"fallback download page"}));
  EXPECT_FALSE(std::filesystem::exists(staged.jobFile));
  EXPECT_FALSE(std::filesystem::exists(staged.archive));
  EXPECT_EQ(signals.observer, nullptr);
}

// A start that fails is not retried: the fallback comes at once, without waiting for a deadline.
// The job file goes, but the archive stays because it is what the user is offered.
TEST_F(InstallerHandoffTest, AFailedLaunchOffersTheArchiveItStillOwns) {
  launcher.launchWorks = false;
  begin();
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"fallback orvik_pending.tar"}));
  EXPECT_FALSE(std::filesystem::exists(staged.jobFile));
  queue.advance(600);
  EXPECT_EQ(delegate.events.size(), 1u);
  EXPECT_EQ(launcher.launched.size(), 1u);
}

}  // namespace
}  // namespace orvik
