#include "app/launch_steps.h"

#include <gtk/gtk.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <utility>

#include <glib.h>
#include <webkit/webkit.h>

#include "app/app_services.h"
#include "app/crash_backtrace_logger.h"
#include "app/distribution_log.h"
#include "app/instance_bus.h"
#include "app/instance_settler.h"
#include "app/keyboard_input_direction.h"
#include "app/push_notification_manager.h"
#include "app/system_lock_observer.h"
#include "core/launch_at_login_manager.h"
#include "core/native_logger.h"
#include "core/update_banner.h"
#include "platform/audio/gst_sound_player.h"
#include "platform/audio/pulse_library.h"
#include "platform/base/lifetime_token.h"
#include "platform/desktop/system_log.h"
#include "platform/dispatch/task_queue.h"
#include "platform/identity/app_folders.h"
#include "platform/identity/app_info.h"
#include "platform/process/process_memory.h"
#include "web/web_session.h"
#include "web/web_view_coordinator.h"

namespace orvik {
namespace {

// The page learns when any window of the program is minimised or restored.
void onSurfaceStateChanged(GObject* surface, GParamSpec*, gpointer steps) {
  const bool minimized =
      (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
  const bool wasMinimized = g_object_get_data(surface, "orvik-minimized") != nullptr;
  if (minimized == wasMinimized) return;
  g_object_set_data(surface, "orvik-minimized", minimized ? GINT_TO_POINTER(1) : nullptr);
  platform::callPage(static_cast<const ProgramLaunchSteps*>(steps)->shellPage(),
                     platform::pageFunctionCall("__setAppInactiveFromNative", {minimized}));
}

void observeSurfaceOf(Gtk::Window& window, ProgramLaunchSteps* steps) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.gobj()));
  if (surface && GDK_IS_TOPLEVEL(surface)) {
    g_signal_connect(surface, "notify::state", G_CALLBACK(onSurfaceStateChanged), steps);
  }
}

}  // namespace

std::weak_ptr<platform::PageScriptSink> ProgramLaunchSteps::shellPage() const {
  AppServices* services = services_();
  return services ? services->pushNotifications().page() : std::weak_ptr<platform::PageScriptSink>();
}

void checkForUpdatesFromMenu(UpdateBanner& updates) {
  updates.setShowUpdateDialog(false);
  updates.checkForUpdates(false);
}

bool isRunningFromReadOnlyImage(const std::filesystem::path& folder) {
  const std::string mountPrefix = (std::filesystem::path(g_get_tmp_dir()) / ".mount_").string();
  if (folder.string().rfind(mountPrefix, 0) != 0) return false;
  struct statvfs info {};
  return ::statvfs(folder.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

ProgramLaunchSteps::ProgramLaunchSteps(Gtk::Application& application, std::function<AppServices*()> services)
    : application_(application), services_(std::move(services)) {}

ProgramLaunchSteps::~ProgramLaunchSteps() = default;

// A copy on a mounted disk image and a store copy have no Linux twin.
HandOffResult ProgramLaunchSteps::handOffFromDiskImage() { return HandOffResult::notApplicable; }
HandOffResult ProgramLaunchSteps::deferToStoreCopy() { return HandOffResult::notApplicable; }

void ProgramLaunchSteps::hideAllWindows() {
  for (Gtk::Window* window : application_.get_windows()) window->set_visible(false);
}

void ProgramLaunchSteps::installCrashLogger() { CrashBacktraceLogger::install(); }

void ProgramLaunchSteps::logDistributionSelfCheck() {
  const std::string& identifier = platform::AppInfo::current().bundleIdentifier;
  std::shared_ptr<platform::SystemLog> journal =
      platform::makeJournaldSystemLog(identifier.empty() ? "Orvik" : identifier, "Distribution");
  setDistributionSystemLog(
      [journal](const std::string& message) { journal->write(platform::SystemLogLevel::standard, message); });
  orvik::logDistributionSelfCheck(currentDistributionFacts());
}

void ProgramLaunchSteps::registerSupplementalDecoder() {
  // VP9 is decoded in software by WebRTC; there is no hardware decoder to add.
  nativeLog("[Media] VP9 supplemental decoder registered — hardware VP9 decode: false");
}

// An AppImage always runs from its own read-only mount, and Linux has no
// Applications folder to move a program into: that is a normal install, and
// no location is refused.
bool ProgramLaunchSteps::refuseDiskImageLocation() { return false; }

void ProgramLaunchSteps::setDarkAppearance() {
  // The composition root binds GTK's own widgets to the program's theme
  // setting when start-up builds it, before any window exists.
}

void ProgramLaunchSteps::observeWindowMinimising() {
  application_.signal_window_added().connect([this](Gtk::Window* window) {
    if (window->get_realized()) observeSurfaceOf(*window, this);
    window->signal_realize().connect([this, window] { observeSurfaceOf(*window, this); });
  });
}

void ProgramLaunchSteps::startSystemLockObserver() {
  if (systemLock_) return;
  auto isActive = [this] {
    const auto windows = application_.get_windows();
    return std::any_of(windows.begin(), windows.end(), [](Gtk::Window* window) { return window->is_active(); });
  };
  systemLock_ = std::make_unique<SystemLockObserver>(SystemLockObserver::Collaborators{
      platform::mainQueue(), std::move(isActive), [this] { return shellPage(); }, {}});
  systemLock_->start(platform::makeLogindSessionMonitor());
}

void ProgramLaunchSteps::queueWindowTitles() {
  platform::mainQueue().post([this] {
    for (Gtk::Window* window : application_.get_windows()) {
      window->set_title(platform::AppInfo::current().displayName);
    }
  });
}

InstanceSettlement ProgramLaunchSteps::settleRunningInstance() {
  const auto& info = platform::AppInfo::current();
  InstanceBusChannel channel(info.bundleIdentifier);
  return InstanceSettler(channel, info.shortVersion).settle();
}

std::vector<std::string> ProgramLaunchSteps::documentsFolderEntries() {
  const std::filesystem::path folder = platform::documentsFolder();
  std::vector<std::string> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path().filename().string());
  }
  return entries;
}

namespace {

// The website data of a network session, named by site. The session is
// looked up when the fetch runs, on the main loop: the program's is built by
// start-up, after the launch steps have asked; without one the fetch never
// completes.
class WebKitWebsiteDataStore final : public WebsiteDataStore {
 public:
  explicit WebKitWebsiteDataStore(std::function<WebKitNetworkSession*()> session) : session_(std::move(session)) {}
  ~WebKitWebsiteDataStore() override { g_cancellable_cancel(cancellable_); g_object_unref(cancellable_); }

  void fetchAllRecords(std::function<void(Records)> completion) override {
    platform::mainQueue().post([this, alive = lifetime_.weak(this), completion = std::move(completion)]() mutable {
      if (!alive) return;
      WebKitNetworkSession* session = session_();
      if (!session) return;
      webkit_website_data_manager_fetch(
          webkit_network_session_get_website_data_manager(session), WEBKIT_WEBSITE_DATA_ALL, cancellable_,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(Records)>> completion(static_cast<std::function<void(Records)>*>(data));
            GError* error = nullptr;
            GList* found = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
            // A failed fetch says nothing about what is stored: no answer,
            // and the next launch asks again. A cancelled one means the store
            // is gone and nobody waits.
            if (error) {
              if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                nativeLog(std::string("[FirstInstall] website data fetch failed: ") + error->message);
              }
              g_error_free(error);
              return;
            }
            Records names;
            for (GList* node = found; node; node = node->next) {
              names.emplace_back(webkit_website_data_get_name(static_cast<WebKitWebsiteData*>(node->data)));
            }
            g_list_free_full(found, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
            (*completion)(std::move(names));
          },
          new std::function<void(Records)>(std::move(completion)));
    });
  }

 private:
  std::function<WebKitNetworkSession*()> session_;
  GCancellable* cancellable_ = g_cancellable_new();
  // Posted answers hold this weakly. Last member.
  platform::LifetimeToken lifetime_;
};

}  // namespace

std::unique_ptr<WebsiteDataStore> makeWebKitWebsiteDataStore(std::function<WebKitNetworkSession*()> session) {
  return std::make_unique<WebKitWebsiteDataStore>(std::move(session));
}

WebsiteDataStore* ProgramLaunchSteps::websiteDataStore() {
  if (!websiteData_) {
    websiteData_ = makeWebKitWebsiteDataStore([services = services_]() -> WebKitNetworkSession* {
      AppServices* root = services();
      return root ? root->webSession().networkSession() : nullptr;
    });
  }
  return websiteData_.get();
}

void ProgramLaunchSteps::registerLaunchAtLogin() {
  // After the main web view has started loading: the login item's files wait.
  platform::mainQueue().post([services = services_] {
    if (AppServices* root = services()) root->launchAtLogin().registerLaunchAtLogin();
  });
}

void ProgramLaunchSteps::setUpNotifications() {
  // The launch steps run before start-up builds the composition root, so the
  // set-up waits for the main loop, as the login item does.
  platform::mainQueue().post([services = services_] {
    if (AppServices* root = services()) root->setUpNotifications();
  });
}

// The composition root watches every finished load from the start: the first
// one re-checks the notification card, each one hands over a waiting click.
// Here the first one ends start-up's allocations: what start-up built and
// dropped again (the content filter's compilation, the page scripts) stays
// mapped in the allocator's arenas, where the program would carry it for its
// whole run. It goes back to the system once the loads' own handlers have
// run, and again once the work start-up put off has run too (the first
// update check, the spare viewer window): that work frees as much again.
// Then the sound server's client library, which no start loads, is opened on
// a thread of its own for the first call. GStreamer is left for the first
// sound, which sets it up off the main queue: its plugin registry alone is
// megabytes of heap that a run playing no sound would carry. Only where no
// run has written the registry yet (a new account, a cleared cache) is it
// set up now, on a thread of its own: writing it loads every plugin, seconds
// the first ringtone would otherwise start late by.
void ProgramLaunchSteps::observeFirstPageLoad() {
  if (firstPageLoad_) return;
  firstPageLoad_ = webViewDidFinishLoadingObservers().add([this] {
    if (std::exchange(returnedStartUpMemory_, true)) return;
    platform::returnFreedMemoryInBackground();
    platform::mainQueue().postAfter(kStartUpSettledSeconds, [] {
      platform::returnFreedMemoryInBackground();
      if (!platform::GstSoundPlayer::hasWrittenRegistry()) platform::GstSoundPlayer::prepareInBackground();
      platform::openPulseLibraryInBackground();
    });
  });
}

void ProgramLaunchSteps::observeKeyboardInputSource() {
  if (inputDirection_) return;
  inputSource_ = makeDesktopInputSource();
  inputDirection_ = std::make_unique<KeyboardInputDirection>(*inputSource_, [this] { return shellPage(); });
  inputDirection_->start();
}

void ProgramLaunchSteps::observeShowMainWindowRequests() { observesShowMainWindowRequests_ = true; }

}  // namespace orvik
