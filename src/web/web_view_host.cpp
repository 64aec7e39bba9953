#include "web/web_view_host.h"

#include <algorithm>
#include <map>
#include <utility>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include "core/device_udid_provider.h"
#include "core/file_security.h"
#include "core/load_diagnostics.h"
#include "core/native_logger.h"
#include "core/service_config.h"
#include "core/web_address.h"
#include "platform/base/json_limits.h"
#include "platform/capture/capture_authorization.h"
#include "web/bridge_message.h"
#include "web/call_window_web_view.h"
#include "web/content_filter_preparation.h"
#include "web/content_filter_rules.h"
#include "web/context_menu_trim.h"
#include "web/navigation/browser_hand_off.h"
#include "web/navigation/empty_page_history.h"
#include "web/navigation/navigation_gate.h"
#include "web/navigation/webkit_navigation.h"
#include "web/page_scripts.h"
#include "web/tunnel/pinned_tunnel.h"
#include "web/web_session.h"
#include "web/web_uri_glue.h"
#include "web/web_view_state.h"

#include "platform/identity/app_info.h"
#include "platform/process/startup_timeline.h"
#include "platform/windows/renderer_choice.h"

namespace orvik {
namespace {

LoadError loadErrorFrom(const GError* error, const char* failingURI) {
  LoadError result;
  result.domain = g_quark_to_string(error->domain);
  result.code = error->code;
  result.message = error->message ? error->message : "";
  if (failingURI) result.failingURI = failingURI;
  return result;
}

}  // namespace

bool WebViewHost::isTrustedOrigin(const ServiceConfig& service, std::string_view origin) {
  return service.isTrustedOrigin(origin);
}

std::function<bool(std::string_view)> WebViewHost::trustedOrigin() const {
  return [&service = *options_.service](std::string_view address) { return service.isTrustedOrigin(address); };
}

const std::string& WebViewHost::launchId() {
  static const std::string id = [] {
    char* made = g_uuid_string_random();
    std::string text = made;
    g_free(made);
    return text;
  }();
  return id;
}

// ---------------------------------------------------------------- host

WebViewHost::WebViewHost(WebViewHostOptions options, WebSession& session, std::shared_ptr<WebViewState> state,
                         LoadDiagnostics& diagnostics, platform::CaptureAuthorization& captureAuthorization)
    : options_(std::move(options)),
      session_(session),
      state_(std::move(state)),
      diagnostics_(diagnostics),
      captureAuthorization_(captureAuthorization),
      cancellable_(g_cancellable_new()),
      bridgeView_(newBridgeViewName()) {
  const ServiceConfig& service = *options_.service;
  std::string trustError;
  trust_ = CertificateTrust::make(true, service.extraCAFile, trustError);
  if (!trust_) nativeLog("[WebView] ❌ certificate trust unavailable, pinned host refused: " + trustError);
  // Every connection of this view and its call windows to the pinned host
  // is pinned in the session's tunnel, the first load's included.
  tunnel_ = session_.pinConnections(service);
  NavigationGate::Rules rules;
  rules.allowsTop = [&service, start = options_.url](const std::string& uri) {
    return isAllowedTopDocument(
        uri, [&service](std::string_view origin) { return service.isTrustedOrigin(origin); }, start);
  };
  rules.openOutside = [this](const std::string& uri) { openOutside(uri); };
  rules.isFileInsideAppFolders = [](const std::string& uri) { return FileSecurity::isFileInsideAppFolders(uri); };
  rules.stepsByPress = true;
  rules.pinnedHost = service.pinnedWebHost;
  gate_ = std::make_unique<NavigationGate>(std::move(rules));

  contentManager_ = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_user_agent(settings, page_scripts::kUserAgent);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_mock_capture_devices(settings, options_.mockCaptureDevices);
  // Composited with a software OpenGL, a page costs its web process about
  // 75 MiB more and paints later than WebKit's own drawing on the CPU; the
  // call windows' views copy these settings.
  if (platform::webContentDrawnInSoftware()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", session_.context(), "network-session",
                                       session_.networkSession(), "user-content-manager",
                                       contentManager_, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_ref_sink(view_);
  handOff_ = std::make_unique<BrowserHandOff>();
  handOff_->watch(GTK_WIDGET(view_));

  page_ = std::make_shared<WebViewPage>(view_);
  WebViewCoordinator::Hooks hooks;
  hooks.pageReadyForLogs = [] {
    NativeLogger::shared().setReady();
    NativeLogger::shared().flushPending();
  };
  hooks.focusWebView = [this] { focusWebView(); };
  hooks.cancelFileChooser = [this] { cancelFileChooser(); };
  coordinator_ = std::make_unique<WebViewCoordinator>(platform::mainQueue(), platform::systemClock(), state_,
                                                      diagnostics_, std::move(hooks));
  if (tunnel_) {
    tunnelRefusals_ = tunnel_->observeRefusals([this](const std::string& host) {
      coordinator_->handlePinningRefused(host);
    });
  }
  connectSignals();

  // The hand-off to whoever calls into the page.
  state_->attachPage(page_);
  state_->startHealthMonitoring();
  // The notification managers and the call manager get the page from the
  // composition root when it publishes the routes.
  NativeLogger::shared().attachWebView(page_);
  state_->setLoadedURL(options_.url);
  page_->setLastTrustedURI(options_.url);
}

WebViewHost::~WebViewHost() {
  if (tunnel_ && session_.tunnel() == tunnel_) tunnel_->stopObservingRefusals(tunnelRefusals_);
  g_cancellable_cancel(cancellable_);
  cancelFileChooser();
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(contentManager_, this);
  page_->detach();
  coordinator_.reset();
  g_object_unref(view_);
  g_object_unref(contentManager_);
  g_object_unref(cancellable_);
}

GtkWidget* WebViewHost::widget() const { return GTK_WIDGET(view_); }

void WebViewHost::connectSignals() {
  // Message signals first: a handler registered before its signal is
  // connected could drop the first messages.
  g_signal_connect(contentManager_, "script-message-received::nativeApp", G_CALLBACK(nativeAppMessageThunk), this);
  g_signal_connect(contentManager_, "script-message-received::logger", G_CALLBACK(loggerMessageThunk), this);
  webkit_user_content_manager_register_script_message_handler(contentManager_, page_scripts::kLoggerHandler,
                                                              page_scripts::kBridgeWorld);
  webkit_user_content_manager_register_script_message_handler(contentManager_, page_scripts::kNativeAppHandler,
                                                              page_scripts::kBridgeWorld);
  // The call page's handlers: call windows share this content manager, and
  // the main page may use them too.
  g_signal_connect(contentManager_, "script-message-received::callWindowLogger",
                   G_CALLBACK(callWindowLoggerMessageThunk), this);
  g_signal_connect(contentManager_, "script-message-received::callWindowReady",
                   G_CALLBACK(callWindowReadyMessageThunk), this);
  webkit_user_content_manager_register_script_message_handler(
      contentManager_, page_scripts::kCallWindowLoggerHandler, page_scripts::kBridgeWorld);
  webkit_user_content_manager_register_script_message_handler(contentManager_, page_scripts::kCallWindowReadyHandler,
                                                              page_scripts::kBridgeWorld);
  g_signal_connect(view_, "load-changed", G_CALLBACK(loadChangedThunk), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(loadFailedThunk), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(loadFailedWithTLSErrorsThunk), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decidePolicyThunk), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(webProcessTerminatedThunk), this);
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(runFileChooserThunk), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(permissionRequestThunk), this);
  g_signal_connect(view_, "create", G_CALLBACK(createThunk), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(contextMenuThunk), this);
  g_signal_connect(view_, "map", G_CALLBACK(mapThunk), this);
}

void WebViewHost::addUserScripts() {
  auto add = [this](const page_scripts::UserScript& script) {
    const auto frames =
        script.topFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    WebKitUserScript* made =
        script.world.empty()
            ? webkit_user_script_new(script.source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                     nullptr, nullptr)
            : webkit_user_script_new_for_world(script.source.c_str(), frames,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, script.world.c_str(),
                                               nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager_, made);
    webkit_user_script_unref(made);
  };
  for (const auto& script : page_scripts::bridgeScripts()) add(script);
  const auto& app = platform::AppInfo::current();
  page_scripts::Inputs inputs;
  inputs.appVersion = page_scripts::appVersion(app.shortVersion, app.build);
  inputs.deviceUdid = options_.deviceUdid;
  inputs.storedRingtone = options_.storedRingtone;
  inputs.launchId = options_.launchId.empty() ? launchId() : options_.launchId;
  for (const auto& origin : options_.service->trustedWebOrigins()) inputs.trustedOrigins.push_back(origin.serialized());
  for (const auto& script : page_scripts::mainViewScripts(inputs)) add(script);
  scriptInputs_ = inputs;
  if (options_.logDistribution) {
    // The user agent carries no distribution tag of its own.
    options_.logDistribution(std::string("web told: window.ORVIK_DISTRIBUTION='") + page_scripts::kDistribution +
                             "', user-agent tag=''");
  }
  nativeLog(page_scripts::udidInjectedLogLine(options_.deviceUdid));
}

void WebViewHost::start() {
  // No worker a document stored, nor what it serves from, runs before the
  // first page has loaded: gone from disk before the session opened, or
  // else cleared through WebKit first; with them, once, an HTTP cache filled
  // before the session's connections were pinned.
  const bool cache = session_.httpCacheNeedsClearing();
  if (session_.takeWorkerDataRemovedOnDisk() && !cache) {
    stepsBeforeLoad_ = 2;
    platform::startupMark("stored service workers removed before the session was made");
  } else {
    stepsBeforeLoad_ = 3;
    clearStoredData(cache);
  }
  if (options_.deviceUdidProvider) {
    options_.deviceUdidProvider->requestDeviceUdid([weak = lifetime_.weak(this)](const std::string& udid) {
      if (auto* self = weak.get()) self->onDeviceUdid(udid);
    });
  } else {
    onDeviceUdid(options_.deviceUdid);
  }
  contentFilter_ = options_.contentFilter;
  if (!contentFilter_) {
    contentFilter_ = std::make_shared<ContentFilterPreparation>(options_.filterStoreFolder, options_.url,
                                                                serializedOrigins(options_.service->trustedWebOrigins()));
  }
  contentFilter_->whenReady([weak = lifetime_.weak(this)](WebKitUserContentFilter* filter) {
    if (auto* self = weak.get()) self->addContentFilter(filter);
  });
}

void WebViewHost::clearStoredData(bool withHttpCache) {
  platform::startupMark(withHttpCache ? "stored service workers and the HTTP cache: clearing"
                                      : "stored service workers: clearing");
  const WorkerDataClearing clear =
      options_.workerDataClearing ? options_.workerDataClearing : webKitWorkerDataClearing(session_.networkSession());
  clear(withHttpCache ? WorkerDataScope::workersAndHttpCache : WorkerDataScope::workers,
        [weak = lifetime_.weak(this), withHttpCache](std::optional<std::string> error) {
          auto* self = weak.get();
          if (!self) return;
          if (error) {
            // Not clearing would keep the window empty for good; the next start asks again.
            nativeLog("[WebView] ⚠️ stored service workers and cache storage were not cleared: " + *error);
          } else if (withHttpCache) {
            self->session_.httpCacheCleared();
          }
          platform::startupMark("stored service workers cleared");
          self->stepBeforeLoadDone();
        });
}

void WebViewHost::addContentFilter(WebKitUserContentFilter* filter) {
  if (filter) webkit_user_content_manager_add_filter(contentManager_, filter);
  stepBeforeLoadDone();
}

void WebViewHost::onDeviceUdid(const std::string& udid) {
  // The identifier is a page global from the first script on: the scripts
  // wait for it, and the load waits for the scripts.
  options_.deviceUdid = udid;
  addUserScripts();
  stepBeforeLoadDone();
}

void WebViewHost::stepBeforeLoadDone() {
  if (stepsBeforeLoad_ > 0 && --stepsBeforeLoad_ == 0) loadInitialPage();
}

void WebViewHost::loadInitialPage() {
  // A file URL needs no read-access grant on WebKitGTK: file navigations are
  // limited by the navigation policy instead.
  platform::startupMark("first page load: asking WebKit");
  webkit_web_view_load_uri(view_, options_.url.c_str());
  platform::startupMark("first page load asked");
  initialLoadAsked_ = true;
  auto waiters = std::move(initialLoadWaiters_);
  initialLoadWaiters_.clear();
  for (auto& asked : waiters) asked();
}

void WebViewHost::whenInitialLoadAsked(std::function<void()> asked) {
  if (initialLoadAsked_) {
    asked();
    return;
  }
  initialLoadWaiters_.push_back(std::move(asked));
}

std::optional<std::string> WebViewHost::uri() const { return page_->currentURI(); }

void WebViewHost::focusWebView() {
  if (gtk_widget_get_root(GTK_WIDGET(view_))) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

// ---------------------------------------------------------------- load events

void WebViewHost::onLoadChanged(int event) {
  if (refusal_ == Refusal::foreignBlank) {
    if (event == WEBKIT_LOAD_FINISHED) {
      refusal_ = Refusal::none;
      // Not from inside WebKit's signal.
      platform::mainQueue().post([weak = lifetime_.weak(this)] {
        if (auto* self = weak.get()) self->loadLastTrustedPage();
      });
    }
    if (event != WEBKIT_LOAD_STARTED) return;
    // A newer load took the empty page's place: judged as any other.
    refusal_ = Refusal::none;
  }
  if (refusal_ != Refusal::none) {
    // The empty page that replaced a refused one: not a load of the web app.
    if (event == WEBKIT_LOAD_STARTED) refusal_ = Refusal::blankLoading;
    if (event == WEBKIT_LOAD_FINISHED && refusal_ == Refusal::blankLoading) refusal_ = Refusal::none;
    return;
  }
  switch (event) {
    case WEBKIT_LOAD_STARTED: {
      // A top-level load of another site's page is not a load of the web
      // application: the page on screen stays, and the load state never
      // hears of it.
      const auto verdict = startLoad(*gate_, view_);
      if (verdict == NavigationGate::Start::refusedEnd) endRefusedConnection();
      if (verdict != NavigationGate::Start::page) return;
      // The bridge stays as it is: until the new document commits, the one
      // on screen is still the old one, and a load that fails or is
      // cancelled before commit (a download, a refused connection, a
      // scheme WebKit cannot load) leaves it there.
      loadFailed_ = false;
      loadingNavigation_ = navigationsAllowed_;
      pageLoadHeard_ = true;
      coordinator_->handleDidStartLoading(uri());
      break;
    }
    case WEBKIT_LOAD_REDIRECTED: {
      const auto verdict = redirectLoad(*gate_, view_);
      if (verdict == NavigationGate::Start::page) break;
      if (verdict == NavigationGate::Start::refusedEnd) endRefusedConnection();
      // The load state heard the page's own load start, and shows it as
      // loading: it ends here, as a cancelled load, and no cover stays for it.
      if (std::exchange(pageLoadHeard_, false)) {
        const auto current = uri();
        coordinator_->handleNavigationFailure(
            current, {load_error_domain::kWebKitPolicy, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
                      "The page's load was sent to an address the program does not show.", current.value_or("")});
      }
      return;
    }
    case WEBKIT_LOAD_COMMITTED: {
      const std::string current = uri().value_or("");
      const std::string& pinned = options_.service->pinnedWebHost;
      switch (gate_->committed(current, [&] {
        return shownChainHolds(view_, [&](GTlsCertificate* shown) { return pinnedTrustHolds(shown, pinned); });
      })) {
        case NavigationGate::Commit::refuseBlank:
          refuseBlankDocument();
          return;
        case NavigationGate::Commit::refuseForeign:
          refuseForeignDocument(current);
          return;
        case NavigationGate::Commit::refusePin:
          refuseCommittedPage(current, pinned);
          return;
        case NavigationGate::Commit::show:
        case NavigationGate::Commit::ownBlank:
          break;
      }
      bridgeOpen_ = true;
      everCommitted_ = true;
      shownURI_ = current;
      page_->setLastTrustedURI(current);
      page_->setDocumentTrusted(isTrustedOrigin(*options_.service, current));
      nameBridgeView(view_, bridgeView_);
      coordinator_->handleDidCommitNavigation();
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      pageLoadHeard_ = false;
      if (gate_->finished()) return;
      // Again, in case the first word reached the document before its bridge.
      if (bridgeOpen_) nameBridgeView(view_, bridgeView_);
      // WebKit also reports a failed load as finished, after load-failed.
      if (!loadFailed_) coordinator_->handleDidFinishLoading(uri());
      break;
    default:
      break;
  }
}

void WebViewHost::endRefusedConnection() {
  // The load was stopped; the connection that carried it may still be
  // waiting for a server that never speaks, and WebKit with it.
  if (!tunnel_) return;
  const auto& refused = gate_->refusedAddress();
  const auto address = refused ? parseWebAddress(*refused) : std::nullopt;
  if (address && address->scheme == "https" && !address->host.empty()) {
    tunnel_->endConnectionsTo(address->host, address->effectivePort());
  }
}

bool WebViewHost::pinnedTrustHolds(GTlsCertificate* certificate, const std::string& host) const {
  if (!certificate) return false;
  // The tunnel's own certificate: the tunnel let the page through only
  // after the server's chain passed the pin test. Any other came by another
  // way (the session's proxy changed), and is tested here.
  if (tunnel_ && tunnel_->showed(certificate)) return true;
  return trust_ && evaluatePinnedTrust(*trust_, chainOf(certificate), host, options_.service->webPins);
}

void WebViewHost::refuseCommittedPage(const std::string& uri, const std::string& host) {
  coordinator_->handlePinningRefused(host);
  bridgeOpen_ = false;
  page_->setDocumentTrusted(false);
  loadFailed_ = true;
  coordinator_->handleProvisionalNavigationFailure(
      uri, {load_error_domain::kPinning, 1, "The server of " + host + " could not be verified.", uri});
  // Replace the document at once, so that what the unverified server sent
  // stops running.
  refusal_ = Refusal::awaitingBlankStart;
  webkit_web_view_stop_loading(view_);
  refusedURI_ = uri;
  // WebKit ignores a new load started from inside its commit signal.
  platform::mainQueue().post([weakPage = std::weak_ptr<WebViewPage>(page_), uri] {
    if (auto page = weakPage.lock()) page->showEmptyDocument(uri);
  });
}

void WebViewHost::refuseForeignDocument(const std::string& uri) {
  // Not reached while the start and the response are refused; kept for a
  // document that comes some other way.
  nativeLog("[WebView] top-level page of " + hostOf(uri) + " committed without a response: replaced");
  bridgeOpen_ = false;
  page_->setDocumentTrusted(false);
  loadFailed_ = true;
  openOutside(uri);
  coordinator_->handleNavigationFailure(
      uri, {load_error_domain::kWebKitPolicy, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
            "The page is not the service's.", uri});
  refusal_ = Refusal::awaitingBlankStart;
  webkit_web_view_stop_loading(view_);
  platform::mainQueue().post([weakPage = std::weak_ptr<WebViewPage>(page_)] {
    if (auto page = weakPage.lock()) page->load("about:blank", CachePolicy::useProtocolCachePolicy);
  });
}

void WebViewHost::refuseBlankDocument() {
  // Another document navigated the view to an empty page (a frame of
  // another site with the user's click): nothing of the service's shows any
  // more, and the state would keep the empty page as the address to load
  // again. WebKit commits an empty page before its load is heard of, so the
  // service's page is loaded again once that load has ended.
  nativeLog("[WebView] ❌ an empty top-level page the program did not load was refused — loading " +
            hostOf(page_->lastTrustedURI()) + " again");
  bridgeOpen_ = false;
  page_->setDocumentTrusted(false);
  refusal_ = Refusal::foreignBlank;
}

void WebViewHost::loadLastTrustedPage() {
  if (refusal_ != Refusal::none || webkit_web_view_is_loading(view_)) return;
  gate_->expectEmptyPageReplaced();
  // Back onto the page's own entry where the empty page followed it, so that
  // its history holds it once, not twice: the empty page stays ahead, where
  // no step may go. Else in the empty page's own history entry.
  WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(view_);
  WebKitBackForwardListItem* back = webkit_back_forward_list_get_back_item(history);
  WebKitBackForwardListItem* current = webkit_back_forward_list_get_current_item(history);
  if (back && current && isBlankAddress(webkit_back_forward_list_item_get_uri(current)) &&
      page_->lastTrustedURI() == webkit_back_forward_list_item_get_uri(back)) {
    gate_->expectOwnStep(page_->lastTrustedURI());
    webkit_web_view_go_back(view_);
    return;
  }
  replaceEmptyPage(view_, page_->lastTrustedURI(), cancellable_);
}

void WebViewHost::openOutside(const std::string& uri) {
  if (!handOff_->mayHandOn(uri)) {
    nativeLog("[WebView] top-level page of " + hostOf(uri) +
              " is not the service's: kept from the browser (no click of the user's for it)");
    return;
  }
  nativeLog("[WebView] top-level page of " + hostOf(uri) + " is not the service's: handed to the browser");
  if (options_.openOutside) {
    options_.openOutside(uri);
  } else {
    SafeURLOpener::open(uri);
  }
}

bool WebViewHost::onLoadFailed(int event, const char* failingURI, GError* error) {
  // The refused empty page's failure: its end is what counts.
  if (refusal_ == Refusal::foreignBlank) return TRUE;
  if (refusal_ != Refusal::none) {
    if (refusal_ == Refusal::blankLoading) refusal_ = Refusal::none;
    return TRUE;
  }
  pageLoadHeard_ = false;
  const auto refused = gate_->failed(failingURI ? failingURI : "");
  // A top-level load refused at its start ends without a word to the load state.
  if (refused == TopDocumentGuard::Failure::refusedUnheard) return TRUE;
  loadFailed_ = true;
  auto failure = loadErrorFrom(error, failingURI);
  if (refused == TopDocumentGuard::Failure::refused) {
    // Not the page's failure (another site's host that does not resolve):
    // the page on screen stays as it is.
    failure.domain = load_error_domain::kWebKitPolicy;
    failure.code = WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE;
  }
  const auto current = uri();
  // Refused, or replaced by a newer navigation: nothing to recover from.
  if (!everCommitted_ && refused == TopDocumentGuard::Failure::pageOwn &&
      classifyLoadError(failure) == LoadErrorKind::cancelled && navigationsAllowed_ == loadingNavigation_) {
    recoverFromCancelledFirstLoad(navigationsAllowed_);
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    coordinator_->handleNavigationFailure(current, failure);
  } else {
    coordinator_->handleProvisionalNavigationFailure(current, failure);
  }
  // Handled: WebKit's own error page would start a load of its own.
  return TRUE;
}

void WebViewHost::recoverFromCancelledFirstLoad(int navigation) {
  // WebKit also ends a load as cancelled when the next one replaces it (that
  // one was allowed before this one ended, and is left alone). Any other
  // cancellation before the first commit (the network process can report a
  // load that met an unknown certificate so) would leave an empty window
  // with nothing more to come.
  constexpr int kMaxFirstLoadRestarts = 3;
  platform::mainQueue().post([weak = lifetime_.weak(this), navigation] {
    auto* self = weak.get();
    if (!self || self->everCommitted_ || self->navigationsAllowed_ != navigation ||
        webkit_web_view_is_loading(self->view_) || self->firstLoadRestarts_ >= kMaxFirstLoadRestarts) {
      return;
    }
    ++self->firstLoadRestarts_;
    nativeLog("[WebView] the first load was cancelled before the page showed — loading it again");
    self->diagnostics_.record("first load cancelled before the page showed, loading it again", false);
    self->loadInitialPage();
  });
}

bool WebViewHost::onLoadFailedWithTLSErrors(const char* failingURI, GTlsCertificate* certificate) {
  // A chain the system store does not know. Builds that read the service
  // override trust their extra CA for the trusted web hosts; the pinned host
  // must also carry a pinned key.
  const std::string failing = failingURI ? failingURI : "";
  const std::string host = hostOf(failing);
  const ServiceConfig& service = *options_.service;
  // Every build records a TLS failure on the pinned host as a pinning
  // failure; WebKit then fails the load with the TLS error.
  const bool pinned = pinScopeOf(failing, service.pinnedWebHost) != PinScope::none;
  const auto refuse = [&] {
    if (pinned) coordinator_->handlePinningRefused(service.pinnedWebHost);
    return FALSE;
  };
  constexpr int kMaxExtraCAAllowances = 3;
  if (!serviceOverrideBuild() || !trust_ || service.extraCAFile.empty() || !service.isTrustedWebHost(host) ||
      extraCAAllowances_[host] >= kMaxExtraCAAllowances) {
    return refuse();
  }
  const auto chain = chainOf(certificate);
  if (!trust_->verifies(chain, host, std::nullopt)) return refuse();
  if (pinned && !evaluatePinnedTrust(*trust_, chain, service.pinnedWebHost, service.webPins)) return refuse();
  ++extraCAAllowances_[host];
  loadFailed_ = true;  // WebKit still reports this load as finished
  webkit_network_session_allow_tls_certificate_for_host(session_.networkSession(), certificate,
                                                        host.c_str());
  // This load has failed; start it again (not from inside WebKit's signal).
  auto weakPage = std::weak_ptr<WebViewPage>(page_);
  platform::mainQueue().post([weakPage, failing] {
    if (auto page = weakPage.lock()) page->load(failing, CachePolicy::useProtocolCachePolicy);
  });
  return TRUE;
}

bool WebViewHost::onDecidePolicy(WebKitPolicyDecision* decision, int type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return decideResponse(*gate_, decision, "[WebView]");
  // Frames and new windows included: each one is a document of its own.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  if (decideNavigation(*gate_, decision, type, view_, *handOff_, trustedOrigin()) != NavigationGate::Action::allow) {
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) ++navigationsAllowed_;
  return FALSE;
}

void WebViewHost::onWebProcessTerminated(int reason) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  bridgeOpen_ = false;
  page_->setDocumentTrusted(false);
  coordinator_->handleContentProcessTermination(uri());
}

// ---------------------------------------------------------------- page messages

void WebViewHost::onScriptMessage(const char* handler, JSCValue* value) {
  char* json = jsc_value_to_json(value, 0);
  // Only our isolated-world forwarder can post here, and it always sends an
  // envelope built from its own location.
  auto decoded = json ? bridgeMessageFromEnvelope(handler, json) : std::nullopt;
  g_free(json);
  if (!decoded) return;
  BridgeMessage message = std::move(*decoded);
  if (message.view != bridgeView_) {
    // A call window's document (they share this content manager), or one no
    // view vouched for: never judged on this view's document.
    if (callWindows_) (void)callWindows_->didReceiveFromCallView(message);
    return;
  }
  // The top document must also still be one that passed pinning.
  message.documentVerified = bridgeOpen_;
  if (message.handler == page_scripts::kCallWindowLoggerHandler ||
      message.handler == page_scripts::kCallWindowReadyHandler) {
    if (callWindows_) callWindows_->didReceive(message, bridgeOpen_);
    return;
  }
  if (bridgeHandler_) bridgeHandler_(message);
}

bool WebViewHost::setInspectorAllowed(bool allowed) {
  inspectorAllowed_ = allowed;
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), allowed);
  if (allowed) return false;
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
  // The inspector has a view of its own only while it is open.
  const bool open = webkit_web_inspector_get_web_view(inspector) != nullptr;
  if (open) webkit_web_inspector_close(inspector);
  return open;
}

// ---------------------------------------------------------------- thunks

void WebViewHost::loadChangedThunk(WebKitWebView*, int event, gpointer self) {
  static_cast<WebViewHost*>(self)->onLoadChanged(event);
}
gboolean WebViewHost::loadFailedThunk(WebKitWebView*, int event, char* uri, GError* error, gpointer self) {
  return static_cast<WebViewHost*>(self)->onLoadFailed(event, uri, error);
}
gboolean WebViewHost::loadFailedWithTLSErrorsThunk(WebKitWebView*, char* uri, GTlsCertificate* certificate, int,
                                                   gpointer self) {
  return static_cast<WebViewHost*>(self)->onLoadFailedWithTLSErrors(uri, certificate);
}
gboolean WebViewHost::decidePolicyThunk(WebKitWebView*, WebKitPolicyDecision* decision, int type, gpointer self) {
  return static_cast<WebViewHost*>(self)->onDecidePolicy(decision, type);
}
void WebViewHost::webProcessTerminatedThunk(WebKitWebView*, int reason, gpointer self) {
  static_cast<WebViewHost*>(self)->onWebProcessTerminated(reason);
}
gboolean WebViewHost::runFileChooserThunk(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self) {
  return static_cast<WebViewHost*>(self)->onRunFileChooser(request);
}
gboolean WebViewHost::permissionRequestThunk(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
  return static_cast<WebViewHost*>(self)->onPermissionRequest(request);
}
GtkWidget* WebViewHost::createThunk(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  return static_cast<WebViewHost*>(self)->onCreate(action);
}
gboolean WebViewHost::contextMenuThunk(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer self) {
  return static_cast<WebViewHost*>(self)->onContextMenu(menu);
}
void WebViewHost::nativeAppMessageThunk(WebKitUserContentManager*, JSCValue* value, gpointer self) {
  static_cast<WebViewHost*>(self)->onScriptMessage(page_scripts::kNativeAppHandler, value);
}
void WebViewHost::loggerMessageThunk(WebKitUserContentManager*, JSCValue* value, gpointer self) {
  static_cast<WebViewHost*>(self)->onScriptMessage(page_scripts::kLoggerHandler, value);
}
void WebViewHost::callWindowLoggerMessageThunk(WebKitUserContentManager*, JSCValue* value, gpointer self) {
  static_cast<WebViewHost*>(self)->onScriptMessage(page_scripts::kCallWindowLoggerHandler, value);
}
void WebViewHost::callWindowReadyMessageThunk(WebKitUserContentManager*, JSCValue* value, gpointer self) {
  static_cast<WebViewHost*>(self)->onScriptMessage(page_scripts::kCallWindowReadyHandler, value);
}
void WebViewHost::fileChooserResponseThunk(GtkNativeDialog*, int response, gpointer self) {
  static_cast<WebViewHost*>(self)->onFileChooserResponse(response);
}
void WebViewHost::mapThunk(GtkWidget*, gpointer self) {
  // Keep typing in the page when its window comes back to the front.
  auto* host = static_cast<WebViewHost*>(self);
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(host->view_));
  if (root && root != host->watchedWindow_) {
    host->watchedWindow_ = root;
    g_signal_connect_object(
        root, "notify::is-active",
        G_CALLBACK(+[](GObject* window, GParamSpec*, gpointer view) {
          if (gtk_window_is_active(GTK_WINDOW(window))) gtk_widget_grab_focus(GTK_WIDGET(view));
        }),
        host->view_, G_CONNECT_DEFAULT);
  }
  host->focusWebView();
}

}  // namespace orvik
