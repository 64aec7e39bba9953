#include "app/launch_steps.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/gst_sound_player.h"
#include "platform/audio/pulse_library.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/identity/app_info.h"
#include "platform/settings/user_defaults.h"
#include "platform/test_support/gtk_started.h"
#include "platform/test_support/local_web_server.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/scoped_environment.h"
#include "platform/test_support/subprocess.h"
#include "platform/test_support/temp_dir.h"
#include "web/web_session.h"
#include "web/web_view_coordinator.h"

namespace orvik {
namespace {

constexpr int kCannotMount = 77;

bool writeProcFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// In a child of its own (a mount namespace needs a single-threaded process):
// mounts a read-only file system where an AppImage mounts itself, installs
// the program there and asks the launch step. The exit status is the answer.
[[noreturn]] void runFromReadOnlyImage(const std::filesystem::path& mountPoint) {
  // Today's refusal would wait for a click on its alert: end it instead.
  alarm(20);
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeProcFile("/proc/self/setgroups", "deny") ||
      !writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
      mount("none", mountPoint.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0) {
    _exit(kCannotMount);
  }
  if (!isRunningFromReadOnlyImage(mountPoint)) _exit(2);
  auto info = platform::AppInfo::current();
  info.installFolder = mountPoint;
  platform::AppInfo::setCurrent(info);
  auto application = Gtk::Application::create("com.orvik.desk.launchStepsTest", Gio::Application::Flags::NON_UNIQUE);
  ProgramLaunchSteps steps(*application, [] { return nullptr; });
  _exit(steps.refuseDiskImageLocation() ? 1 : 0);
}

TEST(ProgramLaunchSteps, RunningFromAnAppImageMountIsANormalInstall) {
  const std::filesystem::path mountPoint =
      std::filesystem::path(g_get_tmp_dir()) / (".mount_orvikdesk" + std::to_string(getpid()));
  std::filesystem::create_directories(mountPoint);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) runFromReadOnlyImage(mountPoint);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::filesystem::remove(mountPoint);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotMount) {
    GTEST_SKIP() << "this machine lets no unprivileged process mount a file system";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "the launch step never answered (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: refused; 2: the mount was not taken for an image";
}

// Launch steps that do nothing but hand the delegate a real web data store
// and an empty documents folder.
class StoreOnlySteps final : public LaunchSteps {
 public:
  explicit StoreOnlySteps(WebsiteDataStore& store) : store_(store) {}
  HandOffResult handOffFromDiskImage() override { return HandOffResult::notApplicable; }
  HandOffResult deferToStoreCopy() override { return HandOffResult::notApplicable; }
  void hideAllWindows() override {}
  void installCrashLogger() override {}
  void logDistributionSelfCheck() override {}
  void registerSupplementalDecoder() override {}
  bool refuseDiskImageLocation() override { return false; }
  void setDarkAppearance() override {}
  void observeWindowMinimising() override {}
  void startSystemLockObserver() override {}
  void queueWindowTitles() override {}
  InstanceSettlement settleRunningInstance() override { return InstanceSettlement::noOtherInstance; }
  std::vector<std::string> documentsFolderEntries() override { return {}; }
  WebsiteDataStore* websiteDataStore() override { return &store_; }
  void registerLaunchAtLogin() override {}
  void setUpNotifications() override {}
  void observeFirstPageLoad() override {}
  void observeKeyboardInputSource() override {}
  void observeShowMainWindowRequests() override {}

 private:
  WebsiteDataStore& store_;
};

// A web view on `session` that loads a page and reads its title, which the
// fixture pages set once their work is done.
class TitledPage {
 public:
  explicit TitledPage(WebSession& session)
      : view_(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", session.context(), "network-session",
                                           session.networkSession(), nullptr))) {
    g_object_ref_sink(view_);
  }
  ~TitledPage() { g_object_unref(view_); }
  // The title the page settles on (anything but "" and "working").
  std::string load(const std::string& uri) {
    webkit_web_view_load_uri(view_, uri.c_str());
    auto title = [&] {
      const char* now = webkit_web_view_get_title(view_);
      return std::string(now ? now : "");
    };
    orvik::testing::runMainLoopUntil([&] { return !title().empty() && title() != "working"; });
    return title();
  }

 private:
  WebKitWebView* view_;
};

// The web application's session cookie and its database, as it leaves them.
constexpr const char* kStoringPage = R"(<title>working</title><div id=root></div><script>
document.cookie = 'session=kept; Max-Age=31536000; path=/';
const open = indexedDB.open('orvik', 1);
open.onupgradeneeded = () => open.result.createObjectStore('messages');
open.onerror = () => { document.title = 'no database: ' + open.error; };
open.onsuccess = () => {
  const tx = open.result.transaction('messages', 'readwrite');
  tx.objectStore('messages').put('hello', 'first');
  tx.oncomplete = () => { document.title = 'stored'; };
  tx.onerror = () => { document.title = 'not stored: ' + tx.error; };
};
</script>)";

// What is left of them: "session=kept hello" when both survived.
constexpr const char* kReadingPage = R"(<title>working</title><div id=root></div><script>
const cookie = document.cookie || '(no cookie)';
const open = indexedDB.open('orvik');
open.onerror = () => { document.title = cookie + ' (no database)'; };
open.onsuccess = () => {
  const db = open.result;
  if (!db.objectStoreNames.contains('messages')) { document.title = cookie + ' (empty database)'; return; }
  const get = db.transaction('messages').objectStore('messages').get('first');
  get.onsuccess = () => { document.title = cookie + ' ' + (get.result || '(no record)'); };
  get.onerror = () => { document.title = cookie + ' (no record)'; };
};
</script>)";

// The settings file lost or damaged: no flag, no version, no documents. The
// web data decides, and the user's web data stays.
std::size_t residentKiB() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

// 32 MiB of small blocks, written and freed below one block that stays
// (returned, for the caller to free): the allocator keeps the freed pages.
void* allocateAndFreeBelowABlockThatStays() {
  constexpr std::size_t kBlocks = 4096;
  constexpr std::size_t kBlockSize = 8192;
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    void* block = std::malloc(kBlockSize);
    if (!block) break;
    std::memset(block, 1, kBlockSize);
    asm volatile("" : : "r"(block) : "memory");
    blocks.push_back(block);
  }
  EXPECT_EQ(blocks.size(), kBlocks);
  if (blocks.empty()) return nullptr;
  // The last one came from the top of the heap: it keeps the others from
  // going back as they are freed.
  void* stays = blocks.back();
  blocks.pop_back();
  for (void* block : blocks) std::free(block);
  return stays;
}

// Not all 32 MiB: some of it the allocator may already have handed back
// as it was freed, and what it keeps without a trim is all of the rest.
bool returnedMostOf(std::size_t residentBefore) { return residentKiB() + 8 * 1024 < residentBefore; }

// What start-up allocated and freed again goes back to the system after the
// main page's first load instead of staying in the allocator for the run.
TEST(ProgramLaunchSteps, MemoryStartUpFreedGoesBackAfterTheFirstPageLoad) {
  auto application = Gtk::Application::create("com.orvik.desk.launchStepsTest", Gio::Application::Flags::NON_UNIQUE);
  ProgramLaunchSteps steps(*application, [] { return nullptr; });
  steps.observeFirstPageLoad();
  void* stays = allocateAndFreeBelowABlockThatStays();
  const std::size_t before = residentKiB();

  webViewDidFinishLoadingObservers().notify();
  EXPECT_TRUE(orvik::testing::runMainLoopUntil([&] { return returnedMostOf(before); }, 10.0))
      << "resident " << residentKiB() << " KiB, " << before << " KiB before the load";
  std::free(stays);
}

// Launch steps watching the first page load, which has just finished, on a
// main queue whose time the test moves.
struct StepsAfterTheFirstLoad {
  StepsAfterTheFirstLoad() {
    steps.observeFirstPageLoad();
    webViewDidFinishLoadingObservers().notify();
    queue.runUntilIdle();
  }

  platform::VirtualQueue queue;
  platform::ScopedMainQueue main{queue};
  Glib::RefPtr<Gtk::Application> application =
      Gtk::Application::create("com.orvik.desk.launchStepsTest", Gio::Application::Flags::NON_UNIQUE);
  ProgramLaunchSteps steps{*application, [] { return nullptr; }};
};

// The work start-up puts off until after the first load (the first update
// check, the spare viewer window) frees as much again: that goes back too
// once it has run.
TEST(ProgramLaunchSteps, MemoryThePutOffWorkFreedGoesBackOnceItHasRun) {
  StepsAfterTheFirstLoad loaded;
  void* stays = allocateAndFreeBelowABlockThatStays();
  const std::size_t before = residentKiB();
  loaded.queue.advance(ProgramLaunchSteps::kStartUpSettledSeconds);
  // The trim runs on a thread of its own, never holding the main loop.
  EXPECT_TRUE(orvik::testing::runMainLoopUntil([&] { return returnedMostOf(before); }, 10.0))
      << "resident " << residentKiB() << " KiB, " << before << " KiB before";
  std::free(stays);
}

// A start that has settled (its put-off work done, the sound server's
// library opened for the first call) and has played no sound has not set
// GStreamer up where an earlier run wrote its registry: the registry is
// megabytes of heap, for the first sound to read. Where none was written
// yet, the settled start writes it, so that the first ringtone does not wait
// seconds for every plugin to load. Each case runs in a fresh process, where
// no sound has set GStreamer up, with the registry at a place of its own.
TEST(ProgramLaunchSteps, AStartThatHasSettledSetsGStreamerUpOnlyWhereNoRunWroteItsRegistry) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The folder is this process's; the re-run process that holds each case
  // (with a temporary folder of its own) finds it in the environment it
  // inherits.
  constexpr const char* kFolderVariable = "ORVIK_TEST_REGISTRY_FOLDER";
  std::optional<orvik::testing::TempDir> made;
  orvik::testing::ScopedEnvironment environment;
  if (!::testing::internal::InDeathTestChild()) {
    made.emplace();
    environment.set(kFolderVariable, made->path().string());
    std::ofstream(made->path() / "written.bin") << "an earlier run's registry";
  }
  const char* named = std::getenv(kFolderVariable);
  ASSERT_NE(named, nullptr);
  const std::filesystem::path folder = named;
  const std::filesystem::path written = folder / "written.bin", unwritten = folder / "unwritten.bin";
  // 0: settled and not set up; 1: settled and set up, the registry written.
  const auto settle = [&](const std::filesystem::path& registry) {
    g_setenv("GST_REGISTRY_1_0", registry.c_str(), TRUE);
    StepsAfterTheFirstLoad loaded;
    loaded.queue.advance(ProgramLaunchSteps::kStartUpSettledSeconds);
    const bool settled = orvik::testing::runMainLoopUntil([] { return platform::isPulseLibraryLoaded(); }, 30.0);
    // Long enough for a set-up started with the settled work to be done;
    // writing a registry loads every installed plugin.
    const bool setUp = orvik::testing::runMainLoopUntil([] { return platform::GstSoundPlayer::isPrepared(); },
                                                       registry == written ? 5.0 : 120.0);
    const bool registryWritten = setUp && orvik::testing::runMainLoopUntil([&] {
      std::error_code ec;
      return std::filesystem::is_regular_file(registry, ec);
    }, 30.0);
    std::_Exit(!settled ? 2 : !setUp ? 0 : registryWritten ? 1 : 3);
  };
  EXPECT_EXIT(settle(written), ::testing::ExitedWithCode(0), "") << "a registry was written by an earlier run";
  EXPECT_EXIT(settle(unwritten), ::testing::ExitedWithCode(1), "") << "no run wrote a registry yet";
}

TEST(FirstInstallCleanUpIntegration, AnyWebDataSurvivesALostOrDamagedSettingsFile) {
  ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display: run under xvfb-run";
  if (orvik::testing::ranInAProcessOfItsOwn()) return;  // persistent sessions
  struct Case {
    const char* name;
    std::optional<std::string> settingsFile;  // none: deleted
  };
  const Case cases[] = {
      {"deleted settings file", std::nullopt},
      {"corrupt settings file", std::string("{\"hasLaunchedBefore\": tru")},
  };
  orvik::testing::LocalWebServer server;
  server.route("/store", {200, "text/html", kStoringPage});
  server.route("/read", {200, "text/html", kReadingPage});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvik::testing::TempDir home;
    const WebSession::Places places{home / "data", home / "cache", home / "support" / "cookies.sqlite"};
    {
      WebSession earlier(WebSession::Storage::persistent, places);
      TitledPage page(earlier);
      ASSERT_EQ(page.load(server.url("/store")), "stored");
    }

    const auto settings = home / "defaults.json";
    if (c.settingsFile) orvik::testing::TempDir::writeFile(settings, *c.settingsFile);
    platform::UserDefaults defaults(settings);
    WebSession session(WebSession::Storage::persistent, places);
    auto store = makeWebKitWebsiteDataStore([&] { return session.networkSession(); });
    // What the clean-up finds: the site's records, kept on disk.
    std::optional<WebsiteDataStore::Records> found;
    store->fetchAllRecords([&](WebsiteDataStore::Records records) { found = std::move(records); });
    ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return found.has_value(); }));
    EXPECT_EQ(*found, WebsiteDataStore::Records{"127.0.0.1"});

    StoreOnlySteps steps(*store);
    AppDelegate delegate(steps, defaults, "2.3.0");
    delegate.runFirstInstallCleanup();
    ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return defaults.boolValue(AppDelegate::kHasLaunchedBeforeKey); }));

    TitledPage page(session);
    EXPECT_EQ(page.load(server.url("/read")), "session=kept hello");
  }
}

TEST(FirstInstallCleanUpIntegration, AnEmptyDataStoreIsAFirstInstall) {
  ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display: run under xvfb-run";
  if (orvik::testing::ranInAProcessOfItsOwn()) return;  // persistent sessions
  orvik::testing::TempDir home;
  platform::UserDefaults defaults(home / "defaults.json");
  WebSession session(WebSession::Storage::persistent,
                     {home / "data", home / "cache", home / "support" / "cookies.sqlite"});
  auto store = makeWebKitWebsiteDataStore([&] { return session.networkSession(); });
  StoreOnlySteps steps(*store);
  AppDelegate delegate(steps, defaults, "2.3.0");
  delegate.runFirstInstallCleanup();
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return defaults.boolValue(AppDelegate::kHasLaunchedBeforeKey); }));
}

}  // namespace
}  // namespace orvik
