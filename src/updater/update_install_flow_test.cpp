/*
 * Drives the flow with a real downloader and real files in a temporary folder, while the
 * installer's signals and launches are faked. Both queues are virtual, so nothing runs until a
 * test drains them or advances the clock. A test hands an archive over, then plays the installer
 * by calling the captured observer or by letting time pass, and checks the downloader's state, the
 * alerts and the callbacks.
 */
#include "updater/update_install_flow.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/dispatch/virtual_queue.h"
#include "updater/pending_update_location.h"
#include "updater/recording_update_alerts.h"
#include "updater/update_downloader.h"

namespace orvik {
namespace {

struct Signals : InstallerSignalSource {
  // Null unless the hand-off is subscribed, so tests assert it before they answer through it.
  InstallerSignalObserver* observer = nullptr;
  void subscribe(InstallerSignalObserver& o) override { observer = &o; }
  void unsubscribe() override { observer = nullptr; }
};

struct Launcher : InstallerLauncher {
  std::vector<std::filesystem::path> launched;
  bool exists(const std::filesystem::path&) override { return true; }
  // Drops the exit callback, so the hand-off never hears that the installer ended; only a signal
  // or a time-out moves it on.
  bool launch(const std::filesystem::path& program, std::function<void(const InstallerExit&)>) override {
    launched.push_back(program);
    return true;
  }
};

class UpdateInstallFlowTest : public ::testing::Test {
 public:
  // First member because later ones build their paths from it. mkdtemp replaces the X's in place
  // and so needs the writable buffer.
  std::filesystem::path temp = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvik-flow-XXXXXX").string();
    return std::filesystem::path(mkdtemp(pattern.data()));
  }();
  platform::VirtualQueue queue;
  platform::ScopedMainQueue main{queue};
  // Shares the main queue's clock, so both queues agree on the time.
  platform::VirtualQueue worker{&queue.clock()};
  RecordingUpdateAlerts alerts;
  UpdateDownloader downloader{UpdateDownloader::Dependencies{queue, alerts, {}, temp / "downloads", "help@orvik.test"}};
  Signals signals;
  Launcher launcher;
  int installedCalls = 0;
  std::vector<std::optional<std::filesystem::path>> fallbacks;
  // Declared last and so destroyed first, while the downloader, queues and fakes it refers to
  // still exist.
  UpdateInstallFlow flow{{queue, worker, downloader, signals, launcher, temp / "lib" / "orvikdesk", temp / "build",
                          temp / "pending", "com.orvik.desk", [this] { ++installedCalls; },
                          [this](const std::optional<std::filesystem::path>& a) { fallbacks.push_back(a); }}};

  ~UpdateInstallFlowTest() override {
    std::error_code error;
    // The error_code overload keeps a failed clean-up from throwing out of the destructor.
    std::filesystem::remove_all(temp, error);
  }
  void handOff(bool withFile = true) {
    std::filesystem::create_directories(temp / "lib" / "orvikdesk");
    if (withFile) std::ofstream(temp / "verified.tar") << "archive";
    flow.handOff(temp / "verified.tar");
    // The worker goes first: its staging task is what posts the result to the main queue.
    worker.runUntilIdle();
    queue.runUntilIdle();
  }
};

TEST_F(UpdateInstallFlowTest, LaunchesTheInstallerBesideTheInstalledCopyWithTheJobInThePendingFolder) {
  handOff();
  auto installPath = realInstallPath(temp / "lib" / "orvikdesk");
  // The fake says every candidate exists, so this single launch shows that the install folder is
  // preferred over the build folder.
  EXPECT_EQ(launcher.launched, (std::vector<std::filesystem::path>{installPath / "orvik-installer"}));
  EXPECT_TRUE(std::filesystem::exists(temp / "pending" / kPendingJobFileName));
  EXPECT_TRUE(std::filesystem::exists(temp / "pending" / kPendingArchiveName));
  ASSERT_NE(signals.observer, nullptr);
}

TEST_F(UpdateInstallFlowTest, TheInstallersAnswersBecomeTheDownloadersState) {
  struct Case {
    bool success;
    std::optional<std::string> error;
    int installed;
    std::optional<std::string> shown;
    bool blockingAlert;
  } cases[] = {
      {true, std::nullopt, 1, std::nullopt, false},
      {false, "cancelled", 0, std::nullopt, false},
      {false, "Invalid signature", 0, "Install failed: Invalid signature", true},
      {false, "Could not open update file", 0, "Install failed: Could not open update file", false},
  };
  // All cases share one fixture, so each also shows that a finished hand-off leaves the flow ready
  // for the next archive.
  for (const auto& c : cases) {
    installedCalls = 0;
    alerts.alerts.clear();
    handOff();
    ASSERT_NE(signals.observer, nullptr);
    signals.observer->installerFinished(c.success, c.error);
    EXPECT_EQ(installedCalls, c.installed);
    EXPECT_EQ(downloader.state().errorMessage, c.shown);
    EXPECT_FALSE(downloader.state().isInstalling);
    if (!c.blockingAlert) {
      EXPECT_TRUE(alerts.alerts.empty()) << c.error.value_or("success");
      continue;
    }
    ASSERT_EQ(alerts.alerts.size(), 1u);
    EXPECT_TRUE(alerts.alerts[0].critical);
    EXPECT_EQ(alerts.alerts[0].message, "⚠️ Update Blocked — Invalid Signature");
    EXPECT_EQ(alerts.alerts[0].informative,
              "This update was not signed by Orvik and has been blocked.\n\n"
              "This may indicate tampering or a corrupted download. Try again or contact help@orvik.test.");
  }
}

TEST_F(UpdateInstallFlowTest, AnArchiveThatCannotBeStagedIsReportedAndNothingIsLaunched) {
  handOff(/*withFile=*/false);
  EXPECT_TRUE(launcher.launched.empty());
  // This is the mountFailed text. An exception in staging would have shown "Install failed: Could
  // not write installer instructions" instead.
  EXPECT_EQ(downloader.state().errorMessage, "Could not mount the update file.");
}

TEST_F(UpdateInstallFlowTest, TheManualFallbackReceivesTheArchiveWhenTheJobWasNeverTaken) {
  handOff();
  // handOff() already launched once and nobody answers. Three time-outs bring the total to three
  // launches, and then the fallback is called once.
  queue.advance(3 * kInstallerFirstTimeout);
  EXPECT_EQ(launcher.launched.size(), 3u);
  ASSERT_EQ(fallbacks.size(), 1u);
  EXPECT_EQ(fallbacks[0], temp / "pending" / kPendingArchiveName);
}

}  // namespace
}  // namespace orvik
