// The update check against the local update download host of tools/devservice,
// over the real pinned connection.
#include <gtest/gtest.h>

#include "platform/dispatch/virtual_queue.h"
#include "platform/page/recording_page_script_sink.h"
#include "platform/settings/user_defaults.h"
#include "platform/test_support/temp_dir.h"
#include "platform/test_support/wait_for.h"
#include "updater/recording_update_alerts.h"
#include "updater/testing/update_feed_server.h"
#include "updater/update_service.h"

namespace orvik {
namespace {

// Server and its directory are shared by a whole suite, while the clock, queue, settings, alerts,
// page and log are new for each test. The connection is real but the queue is virtual, so work
// posted to the queue runs only when a test runs the queue.
class UpdateCheckIntegration : public ::testing::Test {
 protected:
  // GoogleTest calls this once per suite, and the parameterized fixture below inherits it as a
  // suite of its own, so each suite starts its own server. The directory is made first and deleted
  // last because the server is given its path.
  static void SetUpTestSuite() {
    serverDir_ = new testing::TempDir();
    server_ = testing::UpdateFeedServer::start(serverDir_->path().string()).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete serverDir_;
  }
  // A server that did not start leaves a null pointer. A fatal failure here makes GoogleTest skip
  // the test body, so check() never dereferences it.
  void SetUp() override { ASSERT_TRUE(server_); }

  // Runs one check of `url` with the running build `build` until its answer is applied.
  std::unique_ptr<UpdateService> check(const std::string& url, const std::string& build, bool silent) {
    // The server outlives each test, so its request list can already hold entries of earlier ones;
    // newRequests() starts after this count.
    requestsBefore_ = server_->requests().size();
    // The service keeps only a reference to its feed, so the source is a member that outlives the
    // returned service. Call check() once per test: a second call would replace this source, and
    // the lines already logged would end its wait at once.
    source_ = std::make_unique<PinnedFeedSource>(url, server_->settings());
    auto service = std::make_unique<UpdateService>(UpdateService::Dependencies{
        queue_, clock_, defaults_, *source_, alerts_, [this] { return std::weak_ptr<platform::PageScriptSink>(page_); },
        build, "Orvik", "127.0.0.1", [this](const std::string& line) { lines_.push_back(line); }});
    service->checkForUpdates(silent);
    // The log tells when the answer has been handled: a failure writes a "Failed to" line, a
    // comparison a "Current build" line. The second function runs the virtual queue while waiting,
    // as nothing else does.
    const bool answered = testing::waitFor(
        [&] {
          return std::any_of(lines_.begin(), lines_.end(), [](const std::string& line) {
            return line.find("Failed to") != std::string::npos || line.find("Current build") != std::string::npos;
          });
        },
        [&] { queue_.runUntilIdle(); }, 60.0);
    EXPECT_TRUE(answered);
    queue_.runUntilIdle();
    return service;
  }
  std::vector<std::string> newRequests() const {
    auto all = server_->requests();
    // Both iterators have to come from the same copy of the list. With 3 requests before the check
    // and 5 now, entries 3 and 4 are returned.
    return {all.begin() + static_cast<long>(requestsBefore_), all.end()};
  }

  static testing::TempDir* serverDir_;
  static testing::UpdateFeedServer* server_;
  testing::TempDir dir_;
  platform::VirtualClock clock_;
  // Declaration order matters here: the queue takes the clock's address and main_ takes the queue,
  // so each is built after what it uses and destroyed before it.
  platform::VirtualQueue queue_{&clock_};
  platform::ScopedMainQueue main_{queue_};
  platform::UserDefaults defaults_{dir_ / "defaults.json"};
  RecordingUpdateAlerts alerts_;
  std::shared_ptr<platform::RecordingPageScriptSink> page_ = std::make_shared<platform::RecordingPageScriptSink>();
  std::unique_ptr<PinnedFeedSource> source_;
  std::vector<std::string> lines_;
  std::size_t requestsBefore_ = 0;
};
testing::TempDir* UpdateCheckIntegration::serverDir_ = nullptr;
testing::UpdateFeedServer* UpdateCheckIntegration::server_ = nullptr;

TEST_F(UpdateCheckIntegration, ANewerBuildTellsThePageAndRaisesTheCard) {
  auto service = check(server_->url + "/feed.json", "400", true);
  ASSERT_TRUE(service->hasUpdateInfo());
  EXPECT_EQ(service->updateInfo()->buildVersion, "999999");
  EXPECT_EQ(service->updateInfo()->sha256, server_->sha256);
  EXPECT_TRUE(service->showUpdateDialog());
  // Comparing the whole vector also proves that the page was told exactly once.
  EXPECT_EQ(page_->scripts, (std::vector<std::string>{"if (typeof window.__orvikSetUpdateAvailable === 'function') "
                                                      "window.__orvikSetUpdateAvailable(true);"}));
  EXPECT_TRUE(alerts_.alerts.empty());
  EXPECT_NE(std::find(lines_.begin(), lines_.end(), "✅ [UpdateService] Host + certificate pin verified: 127.0.0.1"),
            lines_.end());
}

TEST_F(UpdateCheckIntegration, AnEqualBuildAskedForByTheUserIsUpToDate) {
  // The feed offers build 999999, so an equal running build is not newer, and the check that is
  // not silent has to answer with an alert.
  auto service = check(server_->url + "/feed.json", "999999", false);
  EXPECT_FALSE(service->hasUpdateInfo());
  EXPECT_FALSE(service->showUpdateDialog());
  ASSERT_EQ(alerts_.alerts.size(), 1u);
  EXPECT_EQ(alerts_.alerts[0].message, "You're up to date!");
  EXPECT_EQ(alerts_.alerts[0].informative, "Orvik 9.9.9 is the latest version.");
}

struct RefusedCase {
  const char* name;
  enum { unpinned, localhost, redirectHttp } where;
  const char* reasonPart;
  const char* silentServer;  // received nothing
};

class UpdateCheckRefusedIntegration : public UpdateCheckIntegration, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(UpdateCheckRefusedIntegration, SendsNothingThereShowsTheCriticalAlertAndChangesNothing) {
  const auto& c = GetParam();
  std::string url;
  switch (c.where) {
    case RefusedCase::unpinned: url = server_->unpinned + "/feed.json"; break;
    case RefusedCase::localhost: url = server_->localhost + "/feed.json"; break;
    // This case starts at the accepted address, so a request there is expected; only the target of
    // the redirect must stay silent.
    case RefusedCase::redirectHttp: url = server_->url + "/redirect/http/feed.json"; break;
  }
  auto service = check(url, "400", true);
  EXPECT_FALSE(service->hasUpdateInfo());
  EXPECT_FALSE(service->showUpdateDialog());
  EXPECT_TRUE(page_->scripts.empty());
  ASSERT_EQ(alerts_.alerts.size(), 1u);
  EXPECT_TRUE(alerts_.alerts[0].critical);
  EXPECT_EQ(alerts_.alerts[0].message, "⚠️ Update Blocked — Possible Network Attack");
  EXPECT_NE(alerts_.alerts[0].informative.find(c.reasonPart), std::string::npos) << alerts_.alerts[0].informative;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. An
  // entry that starts with "unpinned" therefore does not count as one for "pinned".
  for (const auto& request : newRequests()) EXPECT_NE(request.rfind(c.silentServer, 0), 0u) << request;
}

// The name field becomes the test's suffix, so it may hold only letters, digits and underscores.
// In the last row the host is the expected one and only the scheme differs, which is why the
// reason names both.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateCheckRefusedIntegration,
    ::testing::Values(
        RefusedCase{"unpinnedKey", RefusedCase::unpinned, "could not verify the identity of the update server (127.0.0.1)",
                    "unpinned"},
        RefusedCase{"wrongHost", RefusedCase::localhost, "redirected to an unknown server (localhost)", "pinned"},
        RefusedCase{"redirectToHttp", RefusedCase::redirectHttp,
                    "redirected to an unknown server (http://127.0.0.1)", "http"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik
