/*
 * Makes the program's long-lived services, owns most of them and connects them through callbacks.
 * The constructor sets up storage, the web session, calls, notifications and the updater before a
 * page exists, so whatever needs the window or page is reached through a lambda that looks it up
 * when called. Costly parts such as the sound system, the audio router and call signaling are made
 * by accessors on first use. installMainWebView() then builds the page and publishRoutes() gives
 * the page's messages their handlers. Update checks wait for startUpdateChecks(), and the
 * destructor takes the updater apart in dependency order.
 */
#include "app/app_services.h"

#include <gtk/gtk.h>
#include <gtkmm.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/app_bridge_messages.h"
#include "app/distribution_log.h"
#include "app/local_notification_manager.h"
#include "app/main_titlebar_layout.h"
#include "app/main_web_view.h"
#include "app/main_window.h"
#include "app/media_permission_alerts_gtk.h"
#include "app/media_permission_manager.h"
#include "app/notification_permission_banner.h"
#include "app/program_quit.h"
#include "app/push_notification_manager.h"
#include "calls/control/call_bridge_messages.h"
#include "calls/control/call_control.h"
#include "calls/control/native_call_manager.h"
#include "calls/control/shared/call_port_backends.h"
#include "calls/control/shared/call_strings.h"
#include "calls/media/call_audio_device.h"
#include "calls/media/call_audio_manager.h"
#include "calls/media/call_audio_router.h"
#include "calls/media/call_peer_connection.h"
#include "calls/signaling/call_credentials_sink.h"
#include "calls/signaling/call_signaling_service.h"
#include "calls/signaling/socketio/transport.h"
#include "calls/windows/native_audio_call_window.h"
#include "calls/windows/native_call_window.h"
#include "core/debug_log_manager.h"
#include "core/device_identity_manager.h"
#include "core/device_udid_provider.h"
#include "core/file_security.h"
#include "core/incoming_ringtone.h"
#include "core/launch_at_login_manager.h"
#include "core/native_logger.h"
#include "core/network_monitor.h"
#include "core/service_config.h"
#include "core/theme_gtk.h"
#include "core/theme_manager.h"
#include "core/web_load_diagnostics.h"
#include "files/documents_folder.h"
#include "files/file_access_policy.h"
#include "files/file_open_messages.h"
#include "files/file_save_messages.h"
#include "files/file_transfer_messages.h"
#include "files/image_clipboard.h"
#include "files/orvik_file_scheme_webkit.h"
#include "files/orvik_helper.h"
#include "files/save_panels.h"
#include "files/share_menu.h"
#include "files/transfer_managers.h"
#include "files/upload_scheme_webkit.h"
#include "platform/audio/audio_hardware.h"
#include "platform/audio/deferred_sound_player.h"
#include "platform/audio/gst_sound_player.h"
#include "platform/audio/pulse_audio_hardware.h"
#include "platform/audio/sound_player.h"
#include "platform/capture/capture_authorization.h"
#include "platform/desktop/display_sleep_inhibitor.h"
#include "platform/desktop/login_item.h"
#include "platform/desktop/network_path.h"
#include "platform/desktop/notifier.h"
#include "platform/desktop/secret_store.h"
#include "platform/desktop/system_log.h"
#include "platform/desktop/system_opener.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/task_queue.h"
#include "platform/dispatch/worker_pool.h"
#include "platform/identity/app_folders.h"
#include "platform/identity/app_info.h"
#include "platform/page/local_schemes.h"
#include "platform/process/startup_timeline.h"
#include "platform/settings/user_defaults.h"
#include "platform/trust/tls_anchor_database.h"
#include "platform/windows/program_focus_watch.h"
#include "platform/windows/window_placement.h"
#include "updater/installer_signals_dbus.h"
#include "updater/manual_update_fallback.h"
#include "updater/pending_update_location.h"
#include "updater/relaunch_prompt.h"
#include "updater/update_alerts_gtk.h"
#include "updater/update_card.h"
#include "updater/update_check_schedule.h"
#include "updater/update_downloader.h"
#include "updater/update_feed_source.h"
#include "updater/update_install_flow.h"
#include "updater/update_server_trust.h"
#include "updater/update_service.h"
#include "viewers/document_viewer_window.h"
#include "viewers/image_pip_window.h"
#include "viewers/image_viewer_window.h"
#include "viewers/media_viewers.h"
#include "viewers/video_pip_window.h"
#include "viewers/video_player_window.h"
#include "viewers/viewer_click_blocker.h"
#include "viewers/viewer_click_blocker_gtk.h"
#include "viewers/viewer_messages.h"
#include "web/content_filter_preparation.h"
#include "web/credential_fetcher.h"
#include "web/file_drag_out.h"
#include "web/web_session.h"
#include "web/web_view_coordinator.h"
#include "web/web_view_host.h"

namespace orvik {
namespace {

// Whether one of the program's windows (a call window or a viewer too) is
// the one the user works in.
bool isApplicationActive() { return platform::ProgramFocusWatch::anyWindowActive(); }

}  // namespace

namespace {

// Threads that make thumbnails and the replies that wait for them.
constexpr int kThumbnailWorkers = 3;

// The deployment's address for users whose update keeps failing its checks.
constexpr const char* kUpdateSupportEmail = "support@orvikdesk.example";

// WebKit's filter store for the exfil guard.
std::filesystem::path contentFilterFolder() { return platform::applicationSupportFolder() / "content-filters"; }

std::string hostOfURL(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return {};
  // The host text belongs to the GUri, so it is copied before the unref. The null test comes first
  // because a std::string must not be built from a null pointer, and an address such as
  // "mailto:a@b" has no host.
  std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);
  return host;
}

// Real seconds per second of call time. A test build lets an end-to-end
// test run call time faster (ORVIK_CALL_CLOCK_RATE=60: an hour of call in a
// minute) to see the call limits at work; a release build counts in real
// time whatever the environment says.
double callSecondLength() {
#ifdef ORVIK_SERVICE_OVERRIDE
  // An unset or empty variable falls through to the real-time length at the end.
  if (const char* text = std::getenv("ORVIK_CALL_CLOCK_RATE"); text && *text) {
    char* end = nullptr;
    const double rate = std::strtod(text, &end);
    // strtod stops at the first character it cannot use, so "60x" leaves end on the "x" and is
    // refused. The range test is written as a negation so that "nan", for which both comparisons
    // are false, is refused too.
    if (*end != '\0' || !(rate >= 1 && rate <= 1000)) {
      std::fprintf(stderr, "ORVIK_CALL_CLOCK_RATE: \"%s\" is not a rate from 1 to 1000\n", text);
      std::exit(1);
    }
    // A rate of 60 makes each tick a sixtieth of its usual length, so sixty ticks pass in the time
    // of one; a rate of 1 changes nothing.
    return CallTimerManager::kTickSeconds / rate;
  }
#endif
  return CallTimerManager::kTickSeconds;
}

}  // namespace

// Services are made in dependency order, because many constructors take references to objects made
// a few lines earlier. The same holds in the initialiser list: ownDefaults_ has to be set before
// defaults_, which dereferences it when the options bring no settings of their own. A sound player
// or audio hardware missing from the options stays null here and is made by its accessor.
AppServices::AppServices(Options options)
    : logger_(NativeLogger::shared()),
      ownDefaults_(options.defaults ? nullptr
                                    : std::make_unique<platform::UserDefaults>(platform::UserDefaults::standardPath())),
      defaults_(options.defaults ? *options.defaults : *ownDefaults_),
      appInfo_(platform::AppInfo::current()),
      service_(ServiceConfig::forThisBuild()),
      soundPlayer_(options.soundPlayer),
      audioHardware_(options.audioHardware),
      secretStore_(std::move(options.secretStore)) {
  // The first load waits for the exfil guard and the device identifier, each
  // read on a thread of its own: both are asked first, so that they are
  // ready before the window is built and starts drawing.
  contentFilter_ = std::make_shared<ContentFilterPreparation>(contentFilterFolder(), service_.webAppURL,
                                                              serializedOrigins(service_.trustedWebOrigins()));
  platform::startupMark("content filter preparation started");
  if (platform::startupTimelineEnabled()) {
    // The observer is added only when the timeline is recorded, as its sole work is to note the
    // moment the filter is ready.
    contentFilter_->whenReady([](WebKitUserContentFilter*) { platform::startupMark("content filter ready"); });
  }
  (void)deviceUdid();
  // Connections without a database of their own verify against the anchors
  // the web views and the updater share, instead of GIO parsing the
  // system's bundle again for the run.
  if (std::string tlsError; !platform::installTlsAnchorDatabase(service_.extraCAFile, tlsError)) {
    // A failure here does not stop start-up; it is logged and the constructor goes on.
    nativeLog("[TLS] " + tlsError + " — GIO's own certificate database stays");
  }
  platform::startupMark("TLS anchors read (OpenSSL)");
  // Site data stays where WebKit's default session has always kept it; the
  // cookies, the user's signed-in session among them, go to the program's
  // data folder.
  WebSession::Places webPlaces;
  webPlaces.cookieFile = platform::applicationSupportFolder() / "cookies.sqlite";
  webSession_ = std::make_unique<WebSession>(
      options.ephemeralWebSession ? WebSession::Storage::ephemeral : WebSession::Storage::persistent, webPlaces);
  platform::startupMark("web session made");
  // Made before the scheme handler, which keeps working with this policy, as do the file, viewer
  // and drag handlers that publishRoutes() makes later. A file the user picks is added to this
  // same object, so all of them see it.
  fileAccess_ = std::make_unique<FileAccessPolicy>(FileAccessPolicy::programRoots);
  // The page loads local files through orvikfile:// from its trusted origin only.
  fileScheme_ = std::make_shared<OrvikFileSchemeHandler>(*fileAccess_, [this](std::string_view origin) {
    return WebViewHost::isTrustedOrigin(service_, origin);
  });
  // Both local schemes are registered on the session here in the constructor, before
  // installMainWebView() builds a view on that session, so that the page's first request already
  // finds its handler.
  webSession_->setSchemeHandler(platform::kOrvikFileScheme, orvikFileRequestHandler(fileScheme_));

  network_ = std::make_unique<NetworkMonitor>(platform::makeGioNetworkPath());
  theme_ = std::make_unique<ThemeManager>(defaults_);
  // GTK's own widgets follow the program's theme setting, dark until the page
  // chooses otherwise.
  if (gtk_is_initialized()) themeBinding_ = bindThemeToGtk(*theme_);
  titlebarLayout_ = std::make_unique<MainTitlebarLayout>();
  debugLog_ = std::make_unique<DebugLogManager>(platform::applicationSupportFolder());
  // The journal entries need a name to be found under, so a build without a bundle identifier logs
  // as "Orvik".
  webLoadLog_ = platform::makeJournaldSystemLog(appInfo_.bundleIdentifier.empty() ? "Orvik" : appInfo_.bundleIdentifier,
                                                "WebLoad");
  opener_ = platform::makeGioSystemOpener();
  // The log and the opener are passed by reference and so have to be made first. The connection
  // state is asked through a callback, which gives the state at the time of a failure and not the
  // one at start-up.
  webLoadDiagnostics_ = std::make_unique<WebLoadDiagnostics>(WebLoadDiagnostics::Dependencies{
      platform::applicationSupportFolder(), *webLoadLog_, *opener_, [this] { return network_->isConnected(); },
      nullptr, {}});
  loadRecorder_ = std::make_unique<WebLoadDiagnosticsRecorder>(*webLoadDiagnostics_);
  captureAuthorization_ = std::make_unique<platform::DevicePresenceCaptureAuthorization>();
  // No window exists yet at this point. The lambda looks the window up at each use and gives null
  // until the main web view sits in one, so whoever receives it has to cope with null.
  auto mainGtk = [this] { return mainGtkWindow(); };
  displaySleep_ = platform::makeGtkDisplaySleepInhibitor(mainGtk);
  platform::startupMark("files, network, theme and diagnostics");

  // The tones get a way to reach the call audio and not the object itself, since calling
  // callAudio() here would already create it at start-up.
  callTones_ = std::make_unique<CallAudioTones>([this]() -> CallAudioManager& { return callAudio(); });
  callAlerts_ = std::make_unique<GtkCallAlerts>();
  windowPlacement_ = platform::makeWindowPlacement();
  callWindows_ = std::make_unique<CallWindowsAssembly>(CallWindowsAssembly::Dependencies{
      platform::mainQueue(), callStrings_, *captureAuthorization_, defaults_, *windowPlacement_, theme_.get(),
      *callAlerts_, service_, appInfo_.resourcesFolder / "images" / "orvik_desktop_logo.svg", mainGtk,
      [this]() -> CallAudioRouter& { return audioRouter(); }});
  // As with the tones, the hardware is asked for through a callback, so that constructing the
  // capture does not open the sound system.
  callCapture_ = std::make_unique<DeviceCallCapture>([this]() -> platform::AudioHardware& { return audioHardware(); });
  screenShare_ = makeDesktopCallScreenShare();
  NativeCallManager::Collaborators call{nullptr,       nullptr,       *callTones_,
                                        callWindows_->port(), *callAlerts_, *callCapture_,
                                        *screenShare_, *displaySleep_, defaults_};
  call.strings = &callStrings_;
  call.captureAuthorization = captureAuthorization_.get();
  call.callSecondLength = callSecondLength();
  // credentials_ is made in publishRoutes(), so a request that comes before the main web view is
  // installed does nothing.
  call.fetchCredentials = [this](const std::string& reason) {
    if (credentials_) credentials_->fetchCredentials(reason);
  };
  // signaling() is called for its effect of filling signaling_ the first time. The shared handle
  // is then returned in place of the reference, so that the call manager holds a share in the same
  // service.
  call.makeSignaling = [this] {
    signaling();
    return signaling_;
  };
  // Each request makes a new connection with options built afresh. Building them also calls
  // audioHardware(), which creates the sound system access if nothing has done so before.
  call.makePeerConnection = [this] {
    return std::shared_ptr<PeerConnection>(CallPeerConnection::create(peerConnectionOptions()));
  };
  // A connected call's output follows the devices (a headset plugged in
  // takes it over) until the call is torn down; the router and the sound
  // system load at the first connected call, if not before.
  call.startAudioAutoSwitching = [this] { audioRouter().startAutoSwitching(); };
  // Reads the member and not audioRouter(), because stopping must not create a router just to stop
  // it.
  call.stopAudioAutoSwitching = [this] {
    if (audioRouter_) audioRouter_->stopAutoSwitching();
  };
  // localNotifications_ is made further down in this constructor, after the call manager, hence
  // the test.
  call.postBackgroundNotification = [this](const std::string& title, const std::string& body) {
    if (localNotifications_) localNotifications_->postBackgroundNotification(title, body, nlohmann::json::object());
  };
  // The manager and the call windows need each other. The windows are made first and lend the
  // manager their port; once the manager exists, build() gives it to the windows. Neither step can
  // move before the other.
  callManager_ = NativeCallManager::create(std::move(call));
  callWindows_->build(callManager_);
  platform::startupMark("call engine and call windows set up");
  // The quit logic asks for the current calls through a callback, since what it has to end is
  // known only when quitting is requested. The three functions after it act on the default Gio
  // application and do nothing when there is none.
  programQuit_ = std::make_unique<ProgramQuit>(ProgramQuit::Collaborators{
      platform::mainQueue(), [this] { return &callWindows_->calls(); },
      [] {
        // A hold keeps the application running even after its last window has closed. Gio counts
        // holds, so each one needs a matching release.
        if (auto application = Gio::Application::get_default()) application->hold();
      },
      [] {
        if (auto application = Gio::Application::get_default()) application->release();
      },
      [] {
        if (auto application = Gio::Application::get_default()) application->quit();
      }});
  notifier_ = platform::makeFreedesktopNotifier(appInfo_.displayName, appInfo_.bundleIdentifier);
  // Desktop shells match a badge to a launcher by the name of its desktop file, so an identifier
  // "a.b" has to become "a.b.desktop".
  badge_ = platform::makeLauncherEntryBadge(appInfo_.bundleIdentifier + ".desktop");
  // Made before the local notification manager, which takes a reference to it. The callback brings
  // the main window to the front, if there is one at that moment.
  push_ = std::make_unique<PushNotificationManager>(callWindows_->pushCalls(), [mainGtk] {
    if (GtkWindow* window = mainGtk()) gtk_window_present(window);
  });
  localNotifications_ = std::make_unique<LocalNotificationManager>(LocalNotificationManager::Collaborators{
      *notifier_, *badge_, defaults_, soundPlayer(), *push_, *opener_,
      appInfo_.resourcesFolder / "sounds", appInfo_.bundleIdentifier, isApplicationActive,
      [this] { return callAudio().volumeGain(CallAudioManager::Tone::incomingRingtone); }});
  // Set after both managers exist, because a response uses both: the push manager handles it and
  // gets the clearing of the badge as a callback to run when it sees fit.
  notifier_->setResponseHandler([this](const platform::NotificationResponse& response) {
    push_->didReceive(response, [this] { localNotifications_->clearBadge(); });
  });
  notificationBanner_ = std::make_unique<NotificationPermissionBanner>(
      [this]() -> Gtk::Overlay* { return home_; }, [this] { localNotifications_->openNotificationSettings(); });
  // Runs at the end of each page load. A payload that came before the page could take it is
  // delivered here. The exchange returns the old flag and sets it to true: the first load reads
  // false and checks the banner, while the second and later loads read true and skip it.
  pageLoads_ = webViewDidFinishLoadingObservers().add([this] {
    push_->deliverPendingPayload();
    // The first load of the page: the card follows the settings once more.
    if (!std::exchange(firstPageLoaded_, true)) checkNotificationBanner();
  });
  // The three managers are shared: the upload scheme below and the file messages in
  // publishRoutes() work on these same objects, so they have to be made before both.
  documents_ = std::make_unique<DocTransferManager>(documentsDirectory);
  images_ = std::make_unique<ImgTransferManager>(documentsDirectory);
  videos_ = std::make_unique<VideoTransferManager>(documentsDirectory);
  // Uploads and transcodings through orvikupload://, from the trusted origin only.
  uploadScheme_ = std::make_unique<OrvikUploadScheme>(*documents_, *images_, *videos_, [this](std::string_view origin) {
    return WebViewHost::isTrustedOrigin(service_, origin);
  });
  webSession_->setSchemeHandler(platform::kOrvikUploadScheme, uploadScheme_->requestHandler());
  platform::startupMark("notifications and transfers");

  // The updater trusts the system's anchors (and the override's CA) for its
  // hosts, and only keys it pins.
  UpdateConnectionSettings connection;
  connection.allowedHosts = service_.updateHosts;
  connection.pins = service_.updatePins;
  std::string anchorError;
  auto anchors = UpdateTrustAnchors::make(true, service_.extraCAFile, anchorError);
  if (!anchors) {
    nativeLog("[Updater] " + anchorError + " — only the system's anchors are trusted");
    anchors = UpdateTrustAnchors::make(true, "", anchorError);
  }
  // The feed source and the downloader are both given this connection, so it has to be complete,
  // with hosts, pins and anchors, before either is made. The feed and the package it leads to are
  // thus held to the same rules.
  connection.anchors = std::move(anchors);
  platform::startupMark("updater trust anchors read (OpenSSL)");
  updateFeed_ = std::make_unique<PinnedFeedSource>(service_.updateFeedURL, connection);
  updateAlerts_ = std::make_unique<GtkUpdateAlerts>([this] { return mainWindow(); });
  // The page is passed as a callback because mainPage_ is filled in only by installMainWebView(),
  // long after this service is made.
  updates_ = std::make_unique<UpdateService>(UpdateService::Dependencies{
      platform::mainQueue(), platform::systemClock(), defaults_, *updateFeed_, *updateAlerts_,
      [this] { return mainPage_; }, appInfo_.build, appInfo_.displayName, hostOfURL(service_.updateFeedURL), {}});
  updateDownloader_ = std::make_unique<UpdateDownloader>(
      UpdateDownloader::Dependencies{platform::mainQueue(), *updateAlerts_, connection, {}, kUpdateSupportEmail});
  // Has to come after the alerts, the update service and the downloader, whose references and
  // callbacks the hand-off takes.
  wireInstallerHandOff();
  // The schedule is made but not started; startUpdateChecks() does that. Its callback uses
  // updates_, which is why the destructor drops the schedule first.
  updateSchedule_ =
      std::make_unique<UpdateCheckSchedule>(platform::mainQueue(), [this] { updates_->checkForUpdates(true); });
}

// Connects the downloaded update to the installer and gives the install flow its two endings: one
// for an update that is installed and one that falls back to the user installing by hand. Called
// once, from the constructor.
void AppServices::wireInstallerHandOff() {
  installQueue_ = std::make_unique<platform::SerialQueue>("com.orvik.updateInstall");
  relaunchPrompt_ = std::make_unique<RelaunchPrompt>();
  installerSignals_ = std::make_unique<DbusInstallerSignals>(platform::mainQueue());
  installerLauncher_ = std::make_unique<SpawnInstallerLauncher>();
  // The stored update state is cleared and the page is told before the prompt appears, so that
  // nothing goes on offering an update that is already in place. The relaunch goes through
  // programQuit_ and not straight to the application, because that is where calls are ended.
  auto installed = [this] {
    updates_->setShowUpdateDialog(false);
    updates_->clearUpdateInfo();
    platform::callPage(mainPage_, platform::pageFunctionCall("__orvikSetUpdateAvailable", {false}));
    // Quitting lets the installer, which waits for this process, start the
    // new version; a call in progress is hung up first.
    relaunchPrompt_->show(mainWindow(), theme_->isDarkMode(), [this] { programQuit_->request("relaunch"); });
  };
  manualUpdateFallback_ = std::make_unique<ManualUpdateFallback>(ManualUpdateFallback::Dependencies{
      platform::mainQueue(), *updateAlerts_, defaults_, [this] { return updates_->updateInfo(); },
      [this](const std::filesystem::path& archive) {
        // The archive in the application the desktop opens it with; without
        // one, the file manager shows it.
        gchar* uri = g_filename_to_uri(archive.c_str(), nullptr, nullptr);
        // The conversion gives null for a path that cannot become a file URI, such as a relative
        // one. This counts as not opened, so the archive is shown in the file manager, as it is
        // when no application takes it.
        const bool opened = uri && opener_->openURL(uri);
        // Freeing a null pointer is allowed in GLib, so a failed conversion needs no branch of its
        // own.
        g_free(uri);
        if (!opened) opener_->revealFile(archive);
      },
      // The feed's address, from the network: it leaves only as any other.
      [this](const std::string& url) { SafeURLOpener::open(url, *opener_); },
      [this] { programQuit_->request("manual update"); }});
  // The archive is optional: the flow can fall back without having a file to offer, and the
  // fallback has to handle both cases.
  auto manualFallback = [this](const std::optional<std::filesystem::path>& archive) {
    manualUpdateFallback_->show(archive);
  };
  // Made last, because it takes references to the queue, the signals and the launcher made above,
  // and its second ending calls manualUpdateFallback_. The destructor therefore removes the flow
  // before the fallback.
  installFlow_ = std::make_unique<UpdateInstallFlow>(UpdateInstallFlow::Dependencies{
      platform::mainQueue(), *installQueue_, *updateDownloader_, *installerSignals_, *installerLauncher_,
      appInfo_.installFolder, appInfo_.installFolder, pendingUpdateFolder(), appInfo_.bundleIdentifier,
      std::move(installed), std::move(manualFallback)});
}

// Can be called more than once; calls after the first do nothing. The flag also decides whether
// applicationBecameActive() passes activations on to the schedule.
void AppServices::startUpdateChecks() {
  if (updateChecksStarted_) return;
  updateChecksStarted_ = true;
  updateSchedule_->start();
}

// Does nothing until publishRoutes() has made the document viewer, so a call before
// installMainWebView() has no effect and is not remembered.
void AppServices::keepViewerWindowsReady() {
  // Late enough to leave start-up alone: the main page is loading then.
  constexpr double kSpareViewerDelaySeconds = 5.0;
  if (documentViewer_) documentViewer_->keepSpareWindow(kSpareViewerDelaySeconds);
}

// The two receivers become ready at different times, so each has its own test. An activation
// before the checks start still reaches the page's state if the web view is there.
void AppServices::applicationBecameActive() {
  if (updateChecksStarted_) updateSchedule_->applicationBecameActive();
  if (mainWebView_) mainWebView_->state()->applicationBecameActive();
}

// The order matters among these objects: the schedule calls updates_, the install flow holds the
// downloader and calls the fallback, the fallback asks updates_ for the update, and the update
// service holds the feed. Each is removed before what it uses. Members not named here go
// afterwards, in the reverse of their declaration order.
AppServices::~AppServices() {
  // The checks and the card's sources go before what they call.
  updateSchedule_.reset();
  installFlow_.reset();
  manualUpdateFallback_.reset();
  updateDownloader_.reset();
  updates_.reset();
  updateFeed_.reset();
}

// The call manager itself takes the credentials. It is made in the constructor, so this works
// before any page is installed.
CallCredentialsSink& AppServices::callCredentials() { return *callManager_; }

// The main window is whichever window holds the main web view: none before
// the view is installed, nor while it is out of a window.
GtkWindow* AppServices::mainGtkWindow() const {
  GtkRoot* root = mainWebView_ ? gtk_widget_get_root(mainWebView_->host().widget()) : nullptr;
  // A root need not be a GtkWindow, so the type is tested before the cast. The macro is reached
  // only with a root that is not null.
  return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

// The same window as mainGtkWindow() in its gtkmm form, with null passed on as null. The wrapper
// belongs to the widget, so callers must not delete it.
Gtk::Window* AppServices::mainWindow() const {
  GtkWindow* window = mainGtkWindow();
  return window ? Glib::wrap(window) : nullptr;
}

// Made at the first call, which the constructor itself makes to start the keyring read early. A
// secret store from the options is used up by that call; without one, libsecret's is made. Later
// calls return the same provider.
DeviceUdidProvider& AppServices::deviceUdid() {
  if (!deviceUdid_) {
    // Never destroyed: joining a worker stuck in a D-Bus call to the Secret
    // Service would hold up the exit for as long as that call lasts.
    auto* store = (secretStore_ ? std::move(secretStore_) : platform::makeLibsecretSecretStore()).release();
    // These objects refer to one another by reference or plain pointer, and the lookup below
    // captures identity. As none is deleted, a lookup still running on the worker at exit does not
    // find its objects gone.
    auto* identity = new DeviceIdentityManager(*store, {}, {}, DeviceIdentityManager::defaultFallbackFile());
    auto* worker = new platform::SerialQueue("com.orvik.deviceIdentity");
    auto lookup = [identity] {
      // This read can block on the keyring, which is why the lookup is handed to the provider
      // together with a worker queue. The mark after it notes when the answer came, not when it
      // was asked for.
      std::string udid = identity->getOrCreateDeviceUdid();
      platform::startupMark("device identifier read (keyring)");
      return udid;
    };
    auto* provider = new KeyringDeviceUdidProvider(std::move(lookup), platform::mainQueue(), *worker);
    // The main web view asks for it as soon as it is built.
    provider->prefetch();
    deviceUdid_ = provider;
  }
  return *deviceUdid_;
}

LaunchAtLoginManager& AppServices::launchAtLogin() {
  if (!launchAtLogin_) {
    // The session starts what the desktop entry starts: the installed
    // launcher, or the AppImage file itself (its mount changes every run).
    const char* appImage = g_getenv("APPIMAGE");
    // The program is chosen in this order: a non-empty APPIMAGE, then the launcher from the
    // application info, then the running executable. With APPIMAGE unset and a launcher
    // "/opt/x/run", the session starts "/opt/x/run"; with both empty, the path of this process is
    // used.
    std::filesystem::path program = appImage && *appImage ? std::filesystem::path(appImage) : appInfo_.launcher;
    if (program.empty()) program = platform::runningProgramPath();
    loginItem_ = platform::makeXdgAutostartLoginItem(platform::configHome(), appInfo_.bundleIdentifier,
                                                     appInfo_.displayName, program, appInfo_.desktopEntry);
    // The manager takes a reference to the login item, so the item is made first and kept as a
    // member.
    launchAtLogin_ = std::make_unique<LaunchAtLoginManager>(*loginItem_, defaults_, appInfo_.installFolder.string(),
                                                            appInfo_.isInstalled);
  }
  return *launchAtLogin_;
}

// Never destroyed, when the root makes them: a call's audio device may still
// reach the sound system from WebRTC's threads, and a sound may still be
// ending on GStreamer's, while the process exits.
platform::AudioHardware& AppServices::audioHardware() {
  // Hardware handed in through the options is already in the pointer and is used as it is, so the
  // caller keeps ownership of it.
  if (!audioHardware_) audioHardware_ = new platform::PulseAudioHardware();
  return *audioHardware_;
}

CallAudioRouter& AppServices::audioRouter() {
  if (!audioRouter_) {
    // The router asks for the current audio device each time through the callback, because the
    // device comes and goes with the calls while the router stays.
    audioRouter_ = CallAudioRouter::create(audioHardware(), [this] { return callAudioDevices_.current(); });
  }
  return *audioRouter_;
}

platform::SoundPlayer& AppServices::soundPlayer() {
  // GStreamer loads with the first sound, not with the root: the notification
  // manager holds the player from start-up on, and most starts play nothing
  // for a long while.
  if (!soundPlayer_) {
    // This wrapper is what callers hold. The function inside it makes the GStreamer player later,
    // so calling soundPlayer() during start-up costs little.
    soundPlayer_ = new platform::DeferredSoundPlayer([] { return std::make_unique<platform::GstSoundPlayer>(); });
  }
  return *soundPlayer_;
}

// Creating this also creates the sound player, though through the deferring wrapper, so the first
// call need not be the first sound.
CallAudioManager& AppServices::callAudio() {
  if (!callAudio_) {
    callAudio_ = std::make_unique<CallAudioManager>(soundPlayer(), defaults_, appInfo_.resourcesFolder);
  }
  return *callAudio_;
}

CallPeerConnectionOptions AppServices::peerConnectionOptions() {
  CallPeerConnectionOptions options;
  // The setting is read when the connection asks, not when the options are made, so a change in
  // the settings is seen without building new options.
  options.customAudioDeviceEnabled = [this] { return CallAudioDevice::isCustomDeviceEnabled(defaults_); };
  // The factory comes from the object that audioRouter() asks for the current device, and this is
  // how the router gets to work with the device the connection really uses.
  options.makeAudioDevice = callAudioDevices_.publishingFactory(audioHardware());
  return options;
}

CallSignalingService& AppServices::signaling() {
  // Nothing contacts the call server's service code before the first caller needs it; from then on
  // this one service is shared.
  if (!signaling_) signaling_ = CallSignalingService::make(service_.callServerURL, socketio::soupTransportFactory());
  return *signaling_;
}

// The launch-time check. It logs the state and, when notifications are allowed, registers for push
// as well as removing the banner. A state that is not determined is logged and changes nothing.
void AppServices::setUpNotifications() {
  notifier_->settings([this](const platform::NotificationSettings& settings) {
    const char* authorization = settings.authorization == platform::NotificationAuthorization::authorized ? "authorized"
                                : settings.authorization == platform::NotificationAuthorization::denied ? "denied"
                                                                                                         : "not determined";
    nativeLog(std::string("[Notifications] launch set-up done — notifications ") + authorization);
    if (settings.authorization == platform::NotificationAuthorization::authorized) {
      push_->registerForRemoteNotifications();
      notificationBanner_->dismiss();
    } else if (settings.authorization == platform::NotificationAuthorization::denied) {
      notificationBanner_->show();
    }
  });
}

// The repeat check, used after the page's first load. It moves only the banner and does not log or
// register for push again, as setUpNotifications() does both.
void AppServices::checkNotificationBanner() {
  notifier_->settings([this](const platform::NotificationSettings& settings) {
    switch (settings.authorization) {
      case platform::NotificationAuthorization::notDetermined:
        // The user has not decided yet, so the banner stays as it is, shown or not.
        break;
      case platform::NotificationAuthorization::denied:
        notificationBanner_->show();
        break;
      case platform::NotificationAuthorization::authorized:
        notificationBanner_->dismiss();
        break;
    }
  });
}

// Builds the page once; a second call returns at once, even with another home view. The order
// matters: the view is made, its plain pointer and page are noted, the routes are published, and
// only then does the home view take ownership.
void AppServices::installMainWebView(HomeView& home) {
  if (mainWebView_) return;
  home_ = &home;
  MainWebView::Options options;
  options.deviceUdid = &deviceUdid();
  platform::startupMark("device identity made");
  options.storedRingtone = storedIncomingRingtoneName(defaults_);
  // The same folder the constructor gave the filter preparation, so that the view and the
  // preparation use one store.
  options.filterStoreFolder = contentFilterFolder();
  options.contentFilter = contentFilter_;
  options.logDistribution = [](std::string_view line) { logDistribution(line); };
  // A file the user picks in the page's file dialog is allowed in the shared policy, which the
  // scheme handler and the file messages consult as well.
  options.filesPicked = [this](const std::string& path) { fileAccess_->allowPickedFile(path); };
  options.hasCredentials = [this] { return callManager_->hasCredentials(); };
  options.fetchCredentials = [this](const std::string& reason) {
    if (credentials_) credentials_->fetchCredentials(reason);
  };
  options.isApplicationActive = isApplicationActive;
  auto web = MainWebView::install(home.pageOverlay(), home.pageBox(),
                                  {*webSession_, *loadRecorder_, *captureAuthorization_, service_, *network_,
                                   [this] { return theme_->isDarkMode(); }},
                                  std::move(options));
  // A plain pointer kept beside the owning one. It stays valid only as long as the home view keeps
  // the web view it receives below.
  mainWebView_ = web.get();
  mainPage_ = web->host().page();
  platform::startupMark("main web view made (scripts and guard)");
  if (platform::startupTimelineEnabled()) markPageLoad(web->host().webView());
  // The blocker surface made in publishRoutes() looks this up when it needs the overlay.
  viewerOverlay_ = &home.pageOverlay();
  publishRoutes(*web);
  platform::startupMark("bridge routes published");
  // The move empties web, so whatever needs the view through that variable has to come before this
  // line.
  home.attachWebView(std::move(web));
  // Above the page and its overlays.
  home.pageOverlay().add_overlay(
      *Gtk::make_managed<UpdateCard>(*updates_, *updateDownloader_, [this] { return theme_->isDarkMode(); }));
}

void AppServices::markPageLoad(WebKitWebView* view) {
  // The first load's steps, as the view reports them.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     static int loads = 0;
                     // The counter is static and rises when a load finishes. During the first load
                     // it is 0, so its steps are marked; once it is 1, a new start returns here,
                     // and later steps get past this test but are stopped by the one below.
                     if (loads >= 1 && event == WEBKIT_LOAD_STARTED) return;
                     const char* step = event == WEBKIT_LOAD_STARTED      ? "page load started"
                                        : event == WEBKIT_LOAD_REDIRECTED ? "page load redirected"
                                        : event == WEBKIT_LOAD_COMMITTED  ? "page load committed"
                                                                          : "page load finished";
                     // The mark comes before the counter rises; the other way round, the finish of
                     // the first load would go unrecorded.
                     if (loads == 0) platform::startupMark(step);
                     if (event == WEBKIT_LOAD_FINISHED) ++loads;
                   }),
                   nullptr);
}

// Makes the objects that answer the page's messages and registers their routes. It has to run
// before the page is handed to the home view and after the constructor's services exist. The page
// is held weakly, so these objects do not keep it alive, and a reply that comes after the view is
// gone has nowhere to go.
void AppServices::publishRoutes(MainWebView& web) {
  const std::weak_ptr<platform::PageScriptSink> page = web.host().page();
  CredentialFetcher::Collaborators fetcher;
  fetcher.setUserLoggedIn = [this](bool loggedIn) { updates_->setUserLoggedIn(loggedIn); };
  credentials_ = std::make_unique<CredentialFetcher>(platform::mainQueue(), platform::systemClock(), *callManager_,
                                                     page, std::move(fetcher));
  // The coordinator gets plain pointers here; ownership stays with this object.
  web.host().coordinator().setCredentialFetcher(credentials_.get());
  web.host().coordinator().setUpdateBanner(updates_.get());
  credentials_->publishRoutes(web.routes());

  AppBridgeMessages::Collaborators app;
  app.page = page;
  app.deviceUdid = [this](DeviceUdidProvider::Done done) { deviceUdid().requestDeviceUdid(std::move(done)); };
  app.shortVersion = appInfo_.shortVersion;
  app.build = appInfo_.build;
  // The two callbacks below capture host by reference, so they can be used only while the web view
  // exists.
  WebViewHost& host = web.host();
  app.applyInspectorAllowed = [&host](bool allowed) { return host.setInspectorAllowed(allowed); };
  app.setAllowedFileTypes = [&host](std::vector<std::string> types) { host.setAllowedFileTypes(std::move(types)); };
  app.displaySleep = displaySleep_.get();
  // The tones load the call audio (and GStreamer) the first time the page uses them.
  app.tones.setToneVolumes = [this](const nlohmann::json& volumes) { callAudio().setToneVolumes(volumes); };
  app.tones.previewRingtone = [this](int ringtone) { callAudio().previewRingtone(ringtone); };
  app.tones.stopRingtonePreview = [this] { callAudio().stopRingtonePreview(); };
  app.calls = callManager_.get();
  app.theme = theme_.get();
  app.debugLog = debugLog_.get();
  app.defaults = &defaults_;
  app.updates = updates_.get();
  // Moving empties app, so every field has to be filled in before this line.
  appMessages_ = std::make_unique<AppBridgeMessages>(std::move(app));
  appMessages_->publishRoutes(web.routes());

  // Several at once, so that one stuck video (each step has its own
  // time-out) does not hold every other thumbnail and reply behind it.
  thumbnailQueue_ = std::make_unique<platform::WorkerPool>("com.orvik.thumbnails", kThumbnailWorkers);
  fileMessages_ =
      std::make_unique<FileTransferMessages>(page, *documents_, *images_, *videos_, *thumbnailQueue_, *fileAccess_);
  fileMessages_->publishRoutes(web.routes());
  // The parent is looked up when a panel, a menu or a viewer opens, so it follows the web view
  // should that move to another window.
  auto parentWindow = [this] { return mainWindow(); };
  savePanels_ = makeGtkSavePanels(parentWindow);
  saveQueue_ = std::make_unique<platform::SerialQueue>("com.orvik.fileSaves");
  clipboard_ = makeGtkImageClipboard();
  shareMenu_ = makeGtkShareMenu(parentWindow);
  // Takes the panels, the opener, the queue, the menu and the clipboard made around it, and so
  // comes after them. The save and open messages, the image viewer and the video player all use
  // this one helper.
  fileHelper_ = std::make_unique<OrvikHelper>(*savePanels_, *opener_, defaults_, *saveQueue_,
                                              OrvikHelper::systemDownloads(),
                                              OrvikHelper::Sharing{shareMenu_.get(), clipboard_.get()});
  saveMessages_ = std::make_unique<FileSaveMessages>(*fileHelper_, *fileAccess_);
  saveMessages_->publishRoutes(web.routes());
  // The page is set before the routes are published, so the first message from it can already be
  // answered.
  push_->setPage(page);
  push_->publishRoutes(web.routes());
  localNotifications_->publishRoutes(web.routes());
  mediaAlerts_ = std::make_unique<GtkMediaPermissionAlerts>();
  mediaPermission_ = std::make_unique<MediaPermissionManager>(MediaPermissionManager::Collaborators{
      platform::mainQueue(), *captureAuthorization_, defaults_, *mediaAlerts_, page});
  mediaPermission_->publishRoutes(web.routes());
  // The manager and the call windows have existed since the constructor without a page. They get
  // it here, before the call messages below can bring them a request.
  callManager_->setWebView(page);
  callWindows_->setMainPage(page);
  // The coordinator gets the call window and a way to show it with the page view of a call, whose
  // ownership passes along with the move.
  host.setCallWindow(&callWindows_->callWindow(),
                     [this](CallPageView callPage) { callWindows_->callWindow().showWindow(std::move(callPage)); });
  callMessages_ = std::make_unique<CallBridgeMessages>(CallBridgeMessages::Collaborators{
      callWindows_->managerOperations(), callWindows_->windowOperations(), callStrings_, platform::mainQueue(), page,
      CredentialFetcher::authDataScript(), {}});
  callMessages_->publishRoutes(web.routes());
  readbackQueue_ = std::make_unique<platform::SerialQueue>("com.orvik.videoReadback");
  // Reading a video back can take long, so the messages get a serial queue of their own and do not
  // hold up the file saves, which have another.
  openMessages_ = std::make_unique<FileOpenMessages>(
      FileOpenMessages::Collaborators{page, *fileHelper_, *clipboard_, *opener_, *fileAccess_, *readbackQueue_});
  openMessages_->publishRoutes(web.routes());
  blockerSurface_ = makeGtkBlockerSurface([this] { return viewerOverlay_; });
  viewerBlocker_ = std::make_unique<ViewerClickBlocker>(*blockerSurface_);
  // Keeps the blocker informed of the program's focus, so the blocker has to exist before the
  // watch does.
  viewerFocusWatch_ = watchApplicationFocus(*viewerBlocker_);
  // At most one picture-in-picture panel: each closes the other when it opens.
  imagePiP_ = std::make_shared<NativeImagePiPWindow>(NativeImagePiPWindow::Collaborators{
      windowPlacement_.get(), [this] { videoPiP_->close(); },
      [this](const std::string& path) { viewers_->showImage(path, false); }});
  // The two panels refer to each other, so one callback has to name a panel that is not made yet.
  // This works because the lambdas read videoPiP_, imagePiP_ and viewers_ when they run, after
  // this method has filled them. None of them may be called during construction.
  videoPiP_ = std::make_shared<NativeVideoPiPWindow>(
      NativeVideoPiPWindow::Collaborators{windowPlacement_.get(), [this] { imagePiP_->close(); }});
  const ViewerPlacement viewerPlacement{windowPlacement_.get(), parentWindow};
  // The image viewer and the image panel form a loop: the viewer hands its path to the panel
  // through imagePiP_, and the panel hands a path back through viewers_->showImage().
  imageViewer_ = std::make_shared<NativeImageViewerWindow>(NativeImageViewerWindow::Collaborators{
      *viewerBlocker_, fileHelper_.get(), [this] { return theme_->isDarkMode(); },
      [this](const std::string& path) { imagePiP_->show(path); }, viewerPlacement});
  // The document viewer's callback closes both panels. The video player below closes just the
  // image panel, because it is given videoPiP_ itself to work with.
  documentViewer_ = std::make_shared<NativeDocumentViewerWindow>(NativeDocumentViewerWindow::Collaborators{
      *viewerBlocker_, *opener_, [this] { return theme_->isDarkMode(); }, [this] {
        imagePiP_->close();
        videoPiP_->close();
      }, viewerPlacement});
  videoPlayer_ = std::make_shared<NativeVideoPlayerWindow>(NativeVideoPlayerWindow::Collaborators{
      *viewerBlocker_, fileHelper_.get(), [this] { return theme_->isDarkMode(); }, [this] { imagePiP_->close(); },
      videoPiP_, {}, viewerPlacement});
  // The handles are shared, not moved out of the members, because this object goes on using them:
  // keepViewerWindowsReady() needs documentViewer_, and the panels close each other.
  MediaViewers::Windows viewerWindows;
  viewerWindows.image = imageViewer_;
  viewerWindows.imagePiP = imagePiP_;
  viewerWindows.video = videoPlayer_;
  viewerWindows.videoPiP = videoPiP_;
  viewerWindows.document = documentViewer_;
  viewers_ = std::make_unique<MediaViewers>(std::move(viewerWindows));
  // Paths from the page are checked against the same file policy as the scheme handler's, so a
  // viewer follows the same rules as the page.
  viewerMessages_ = std::make_unique<ViewerMessages>(*viewers_, page, *fileAccess_);
  viewerMessages_->publishRoutes(web.routes());
  // Takes the web view itself as well as the page, because a drag out to the desktop has to start
  // from a widget.
  fileDrag_ = std::make_unique<FileDragOut>(web.host().webView(), page, *fileAccess_);
  fileDrag_->publishRoutes(web.routes());
}

}  // namespace orvik
