/*
 * Tests the archive checks on local files, then whole downloads against a local TLS server. The
 * integration fixture shares one server across its suite but gives each test its own folder, alert
 * recorder and virtual main queue. Transfers run on the real worker queue, so tests wait by
 * running the virtual queue until the downloading flag falls, and only then look at state, files,
 * alerts and the requests the server saw. The folder test runs itself again in child processes,
 * because it has to observe what remains after a process has ended.
 */
#include "updater/update_downloader.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/dispatch/virtual_queue.h"
#include "platform/process/program_end.h"
#include "platform/test_support/subprocess.h"
#include "platform/test_support/temp_dir.h"
#include "platform/test_support/tls_get.h"
#include "platform/test_support/wait_for.h"
#include "platform/trust/crypto.h"
#include "updater/recording_update_alerts.h"
#include "updater/testing/update_feed_server.h"

namespace orvik {
namespace {

// Hashes the bytes in memory in one call, which gives the chunked file hash something independent
// to be compared with.
std::string digestOf(const std::string& bytes) { return platform::crypto::hexString(platform::crypto::sha256(bytes)); }

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(UpdateErrorTest, DescribesEachFailureWithItsUserText) {
  EXPECT_EQ(UpdateError::installFailed("Could not verify file integrity.").errorDescription(),
            "Install failed: Could not verify file integrity.");
  EXPECT_EQ(UpdateError::downloadFailed().errorDescription(), "DMG download failed.");
  EXPECT_EQ((UpdateError{UpdateError::Kind::mountFailed, {}}).errorDescription(), "Could not mount the update file.");
  EXPECT_EQ((UpdateError{UpdateError::Kind::appNotFound, {}}).errorDescription(), "App not found inside the update.");
}

TEST(UpdateArchiveHashTest, HashesAcrossReadBoundariesLikeOneDigest) {
  testing::TempDir dir;
  // The sizes sit around the 1 MiB chunk: nothing, one byte, one byte short of a chunk, exactly
  // one chunk (whose end shows only on a second, empty read), and two chunks with a 17-byte rest.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kUpdateHashChunkBytes - 1, kUpdateHashChunkBytes,
                                 kUpdateHashChunkBytes * 2 + 17}) {
    const std::string bytes = testing::updateArchiveBytes(size);
    testing::TempDir::writeFile(dir / "a", bytes);
    EXPECT_EQ(sha256OfFile(dir / "a"), digestOf(bytes)) << size;
  }
  EXPECT_FALSE(sha256OfFile(dir / "missing"));
}

struct ArchiveCase {
  const char* name;
  std::size_t size;
  // Names how the expected digest is derived from the generated bytes, since the table cannot hold
  // a digest computed at run time; empty leaves the expectation blank.
  enum { right, rightUpper, wrong, empty } digest;
  ArchiveCheck check;
  std::uint64_t reportedKB;
};

class ArchiveCheckTest : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(ArchiveCheckTest, ChecksTheSizeBeforeTheDigest) {
  const auto& c = GetParam();
  testing::TempDir dir;
  const std::string bytes = testing::updateArchiveBytes(c.size);
  testing::TempDir::writeFile(dir / "a.tar", bytes);
  std::string expected;
  switch (c.digest) {
    case ArchiveCase::right: expected = digestOf(bytes); break;
    case ArchiveCase::rightUpper: expected = upper(digestOf(bytes)); break;
    case ArchiveCase::wrong: expected = digestOf("other"); break;
    case ArchiveCase::empty: break;
  }
  const auto verdict = checkDownloadedArchive(dir / "a.tar", expected);
  EXPECT_EQ(verdict.check, c.check);
  EXPECT_EQ(verdict.size / 1024, c.reportedKB);
}

// The sizes straddle the 512,000-byte minimum, and the last column is the size divided by 1024 and
// rounded down: 511,999 gives 499 and 600,000 gives 585. The empty file has no digest either, yet
// must come out as tooSmall, which shows that the size is judged first.
INSTANTIATE_TEST_SUITE_P(Table, ArchiveCheckTest,
                         ::testing::Values(ArchiveCase{"justTooSmall", 511999, ArchiveCase::right, ArchiveCheck::tooSmall, 499},
                                           ArchiveCase{"smallestTaken", 512000, ArchiveCase::right, ArchiveCheck::accepted, 500},
                                           ArchiveCase{"upperCaseDigest", 600000, ArchiveCase::rightUpper, ArchiveCheck::accepted, 585},
                                           ArchiveCase{"wrongDigest", 600000, ArchiveCase::wrong, ArchiveCheck::tampered, 585},
                                           ArchiveCase{"noDigest", 600000, ArchiveCase::empty, ArchiveCheck::tampered, 585},
                                           ArchiveCase{"emptyFile", 0, ArchiveCase::empty, ArchiveCheck::tooSmall, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiveCheckTest, AMissingFileIsTooSmall) {
  testing::TempDir dir;
  // The size query fails and counts as 0, so the file never gets as far as the hash that would
  // call it unreadable.
  EXPECT_EQ(checkDownloadedArchive(dir / "gone.tar", "ab").check, ArchiveCheck::tooSmall);
}

// Against the local update download host of tools/devservice.
class UpdateDownloaderIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Raw pointers in static members, because the server outlives the single tests and is shared
    // by the suite. A server that did not start leaves a null pointer, which SetUp turns into a
    // failed assertion for each test.
    serverDir_ = new testing::TempDir();
    server_ = testing::UpdateFeedServer::start(serverDir_->path().string()).release();
  }
  static void TearDownTestSuite() {
    // The server goes before the directory it was started with.
    delete server_;
    delete serverDir_;
  }
  void SetUp() override {
    ASSERT_TRUE(server_);
    // The server's request list grows over the whole suite, so the count at the start marks where
    // this test's own requests begin.
    requestsBefore_ = server_->requests().size();
    downloader_ = std::make_unique<UpdateDownloader>(
        UpdateDownloader::Dependencies{queue_, alerts_, server_->settings(), folder_.path(), "help@orvik.test"});
  }
  // The worker posts from its own thread, so its tasks run only when this loop drains the virtual
  // queue. The last drain is for tasks queued behind the one that cleared the flag: a refusal
  // posts its alert first, which already ends downloading, and the failure text after it.
  void waitUntilIdle() {
    ASSERT_TRUE(testing::waitFor([&] { return !downloader_->state().isDownloading; }, [&] { queue_.runUntilIdle(); },
                                 60.0));
    queue_.runUntilIdle();
  }
  std::size_t filesInFolder() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder_.path()), {}));
  }
  std::vector<std::string> newRequests() const {
    auto all = server_->requests();
    return {all.begin() + static_cast<long>(requestsBefore_), all.end()};
  }

  static testing::TempDir* serverDir_;
  static testing::UpdateFeedServer* server_;
  // Declared before the downloader, as are the alerts and the folder, because members are
  // destroyed in reverse order and the downloader holds references to the queue and the alerts.
  platform::VirtualQueue queue_;
  platform::ScopedMainQueue main_{queue_};
  RecordingUpdateAlerts alerts_;
  testing::TempDir folder_;
  std::unique_ptr<UpdateDownloader> downloader_;
  std::size_t requestsBefore_ = 0;
};
testing::TempDir* UpdateDownloaderIntegration::serverDir_ = nullptr;
testing::UpdateFeedServer* UpdateDownloaderIntegration::server_ = nullptr;

// Without a folder given, the downloader makes a private one in the
// temporary folder and removes it when it goes, or when the program ends
// (which never destroys it): each start of the program would otherwise leave
// one behind. Each way runs in a process of its own, whose temporary folder
// is one of this test's (GLib reads TMPDIR once).
TEST(UpdateDownloaderFolderIntegration, AFolderItMadeForItselfGoesWithItOrWithTheProgram) {
  constexpr const char* kWayVariable = "ORVIK_TEST_DOWNLOADER_END";
  // The parent takes this branch, starts one child for each way of ending and inspects the
  // temporary folder afterwards; the child skips it and runs the code below.
  if (!testing::testRunningInItsOwnProcess()) {
    for (const std::string way : {"the downloader goes", "the program ends"}) {
      SCOPED_TRACE(way);
      testing::TempDir temp;
      const auto child = testing::runCurrentTestInItsOwnProcess({{"TMPDIR", temp.path().string()}, {kWayVariable, way}});
      EXPECT_EQ(child.exitCode, 0) << child.output;
      // rfind with start position 0 matches only at the beginning, so this fails for any name that
      // starts with the folder's prefix.
      for (const auto& name : testing::TempDir::listing(temp.path())) EXPECT_NE(name.rfind("orvik-update-", 0), 0u) << name;
    }
    return;
  }
  platform::VirtualQueue queue;
  RecordingUpdateAlerts alerts;
  auto downloader =
      std::make_unique<UpdateDownloader>(UpdateDownloader::Dependencies{queue, alerts, {}, {}, "help@orvik.test"});
  // The folder is made as the download starts; nothing listens there.
  downloader->downloadAndInstall("https://127.0.0.1:9/update.tar", "00");
  // Looks while the downloader is still alive: without proof that the folder was made, finding
  // none afterwards would mean nothing.
  const auto made = testing::TempDir::listing(std::filesystem::temp_directory_path());
  ASSERT_EQ(std::count_if(made.begin(), made.end(), [](const std::string& name) { return name.rfind("orvik-update-", 0) == 0; }),
            1);
  // Leaves the process with the downloader undestroyed, so the removal has to come from the step
  // registered for the program's end. The other way goes on to the reset below, where the
  // destructor does it.
  if (std::string(std::getenv(kWayVariable)) == "the program ends") platform::endProgram(0);
  downloader.reset();
}

enum class Where { pinned, localhost, unpinned };
// How the expected digest is chosen. exact stands for the archive of precisely 512,000 bytes,
// whose digest the test computes itself instead of taking the server's.
enum class Digest { good, goodUpper, tampered, none, exact };

// The text fields use an empty string, never null, for nothing expected, because the test reads
// their first character to decide whether to check them.
struct DownloadCase {
  const char* name;
  Where where;
  const char* path;
  Digest digest;
  // Expected:
  bool installing;
  const char* error;  // the final errorMessage; empty when none
  const char* alertTitle;  // empty when no alert
  const char* alertReasonPart;
  const char* forbiddenServer;  // a server that must have received nothing
};

class UpdateDownloadTableIntegration : public UpdateDownloaderIntegration,
                                       public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(UpdateDownloadTableIntegration, EndsInTheRightStateAndKeepsOnlyAVerifiedArchive) {
  const auto& c = GetParam();
  std::string base = c.where == Where::pinned ? server_->url : c.where == Where::localhost ? server_->localhost
                                                                                            : server_->unpinned;
  std::string expected;
  switch (c.digest) {
    case Digest::good: expected = server_->sha256; break;
    case Digest::goodUpper: expected = upper(server_->sha256); break;
    case Digest::tampered: expected = digestOf("another file"); break;
    case Digest::none: break;
    case Digest::exact: expected = digestOf(testing::updateArchiveBytes(512000)); break;
  }
  int changes = 0;
  const auto subscription = downloader_->changed.add([&] { ++changes; });
  downloader_->downloadAndInstall(base + c.path, expected);
  // Holds straight after the call, since the flag is set before the worker gets the job and
  // results wait in the virtual queue until it is run.
  EXPECT_TRUE(downloader_->state().isDownloading);
  waitUntilIdle();

  const auto& state = downloader_->state();
  EXPECT_EQ(state.isInstalling, c.installing);
  EXPECT_FALSE(state.isDownloading);
  EXPECT_EQ(state.errorMessage.value_or(""), c.error);
  if (c.installing) {
    ASSERT_TRUE(downloader_->stagedArchive());
    EXPECT_EQ(downloader_->stagedArchive()->parent_path(), folder_.path());
    // Hashes the file on disk again, so the test covers the stored bytes and not just the
    // downloader's own verdict.
    EXPECT_EQ(sha256OfFile(*downloader_->stagedArchive()), c.digest == Digest::exact ? expected : server_->sha256);
    EXPECT_EQ(filesInFolder(), 1u);
    // The final step is posted however small it is, so a finished download shows exactly 1.0.
    EXPECT_DOUBLE_EQ(state.downloadProgress, 1.0);
  } else {
    EXPECT_FALSE(downloader_->stagedArchive());
    EXPECT_EQ(filesInFolder(), 0u) << "a file that failed is deleted";
  }
  if (*c.alertTitle) {
    ASSERT_EQ(alerts_.alerts.size(), 1u);
    EXPECT_TRUE(alerts_.alerts[0].critical);
    EXPECT_EQ(alerts_.alerts[0].message, std::string("⚠️ ") + c.alertTitle);
    EXPECT_NE(alerts_.alerts[0].informative.find(c.alertReasonPart), std::string::npos) << alerts_.alerts[0].informative;
  } else {
    EXPECT_TRUE(alerts_.alerts.empty());
  }
  if (*c.forbiddenServer) {
    // Recorded requests begin with the server's name, as in "pinned /archives/gone.tar", so a
    // prefix match tells whether that server received anything at all.
    for (const auto& request : newRequests()) EXPECT_NE(request.rfind(c.forbiddenServer, 0), 0u) << request;
  }
  // At least two notifications: one for the start and one for the end.
  EXPECT_GT(changes, 1);
}

constexpr const char* kNetworkAttack = "Update Blocked — Possible Network Attack";
constexpr const char* kTampered = "Update Blocked — File Tampered";
// The error texts follow two patterns. A digest mismatch ends with the security text, while a
// refused connection ends with the plain download error although it raises an alert too. The
// tooSmall row expects the size message whatever the digest, because the size is judged first. In
// the redirect rows the alert must name the target of the redirect, not the server first asked.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateDownloadTableIntegration,
    ::testing::Values(
        DownloadCase{"rightDigest", Where::pinned, "/archives/update.tar", Digest::good, true, "", "", "", ""},
        DownloadCase{"upperCaseDigest", Where::pinned, "/archives/update.tar", Digest::goodUpper, true, "", "", "", ""},
        DownloadCase{"exactlyTheSmallestSize", Where::pinned, "/archives/exact.tar", Digest::exact, true, "", "", "",
                     ""},
        DownloadCase{"redirectOnTheSameHost", Where::pinned, "/redirect/same/archives/update.tar", Digest::good, true,
                     "", "", "", ""},
        DownloadCase{"wrongDigest", Where::pinned, "/archives/update.tar", Digest::tampered, false,
                     "Security check failed — update blocked.", kTampered,
                     "does not match the expected checksum", ""},
        DownloadCase{"noDigest", Where::pinned, "/archives/update.tar", Digest::none, false,
                     "Security check failed — update blocked.", kTampered, "contact Orvik support at help@orvik.test.",
                     ""},
        DownloadCase{"tooSmall", Where::pinned, "/archives/small.tar", Digest::good, false,
                     "Install failed: Download failed: received invalid file (499 KB). Please check your connection "
                     "and try again.",
                     "", "", ""},
        DownloadCase{"notFound", Where::pinned, "/archives/gone.tar", Digest::good, false, "DMG download failed.", "", "",
                     ""},
        DownloadCase{"unpinnedKey", Where::unpinned, "/archives/update.tar", Digest::good, false,
                     "DMG download failed.", kNetworkAttack,
                     "could not verify the identity of the update server (127.0.0.1)", "unpinned"},
        DownloadCase{"hostNotAllowed", Where::localhost, "/archives/update.tar", Digest::good, false,
                     "DMG download failed.", kNetworkAttack, "redirected to an unknown server (localhost)", "pinned"},
        DownloadCase{"redirectToAnotherHost", Where::pinned, "/redirect/foreign/archives/update.tar", Digest::good,
                     false, "DMG download failed.", kNetworkAttack, "redirected to an unknown server (localhost)", ""},
        DownloadCase{"redirectToHttp", Where::pinned, "/redirect/http/archives/update.tar", Digest::good, false,
                     "DMG download failed.", kNetworkAttack, "redirected to an unknown server (http://127.0.0.1)",
                     "http"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateDownloaderIntegration, IgnoresAStartWhileBusyAndClearsTheLastErrorOnTheNextStart) {
  downloader_->downloadAndInstall(server_->url + "/archives/gone.tar", server_->sha256);
  // The first transfer's result cannot have been handled yet, because the queue has not been run,
  // so the downloader is certainly still busy here.
  downloader_->downloadAndInstall(server_->url + "/archives/update.tar", server_->sha256);  // ignored
  waitUntilIdle();
  EXPECT_EQ(downloader_->state().errorMessage, "DMG download failed.");
  // A single request proves that the second start was dropped and not merely delayed.
  EXPECT_EQ(newRequests(), (std::vector<std::string>{"pinned /archives/gone.tar"}));

  downloader_->downloadAndInstall(server_->url + "/archives/update.tar", server_->sha256);
  // Checked before the queue runs, so it is the start itself that clears the error and the
  // progress, not a later result.
  EXPECT_FALSE(downloader_->state().errorMessage);
  EXPECT_EQ(downloader_->state().downloadProgress, 0.0);
  waitUntilIdle();
  ASSERT_TRUE(downloader_->state().isInstalling);
  // Installing: a start is ignored even though the download has ended.
  downloader_->downloadAndInstall(server_->url + "/archives/gone.tar", server_->sha256);
  queue_.runUntilIdle();
  EXPECT_TRUE(downloader_->state().isInstalling);
  EXPECT_FALSE(downloader_->state().isDownloading);
}

TEST_F(UpdateDownloaderIntegration, AnAddressThatDoesNotParseChangesNothing) {
  // Has no scheme, so the parse fails and the call returns before touching the state.
  downloader_->downloadAndInstall("not an address", server_->sha256);
  EXPECT_FALSE(downloader_->state().isDownloading);
  EXPECT_FALSE(downloader_->state().errorMessage);
}

// A TLS session of the same server that another part of the program made,
// trusting the authority alone (a caller's picture from that address), is
// no way past the pins: GIO resumes it without asking the update session's
// certificate database, so the server's certificate is judged again on the
// connection.
TEST_F(UpdateDownloaderIntegration, ASessionOfTheServerKeptOutsideThePinsOpensNothing) {
  GUri* unpinned = g_uri_parse(server_->unpinned.c_str(), G_URI_FLAGS_NONE, nullptr);
  ASSERT_TRUE(unpinned);
  const int port = g_uri_get_port(unpinned);
  g_uri_unref(unpinned);
  // Twice: the second resumes the first's session, as the update client's would.
  for (int round = 0; round < 2; ++round) {
    ASSERT_NE(testing::tlsGet(port, server_->caFile, "/feed.json").find("HTTP/1.1 "), std::string::npos)
        << "the authority alone does not trust the unpinned server";
  }

  // Uses the client directly, without the downloader, so that the refusal and any delivered bytes
  // can be examined themselves.
  UpdateHttpClient client(server_->settings());
  std::string body;
  const auto result = client.get(
      server_->unpinned + "/feed.json", [](const UpdateHttpClient::Response&) { return true; },
      [&](const char* bytes, std::size_t length) {
        body.append(bytes, length);
        return true;
      });
  EXPECT_EQ(result.outcome, UpdateHttpClient::Outcome::refused) << result.error;
  ASSERT_TRUE(result.refusal);
  EXPECT_EQ(result.refusal->verdict, UpdateTrustVerdict::untrusted);
  // The refusal must come before any content: not one byte of the body may reach the caller.
  EXPECT_EQ(body, "");
}

}  // namespace
}  // namespace orvik
