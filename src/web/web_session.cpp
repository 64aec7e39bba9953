#include "web/web_session.h"

#include "core/native_logger.h"
#include "core/service_config.h"
#include "platform/base/file_io.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/identity/app_folders.h"
#include "platform/windows/renderer_choice.h"
#include "web/certificate_pinning.h"
#include "web/navigation/download_refusal.h"
#include "web/tunnel/pinned_tunnel.h"
#include "web/worker_data_clearing.h"

#include <webkit/webkit.h>

#include <optional>
#include <utility>

namespace orvik {

namespace {

// In the session's data folder: its HTTP cache has been cleared by a run
// whose connections to the service were pinned.
constexpr const char* kPinnedCacheMarker = "orvik-http-cache-pinned";

WebKitNetworkSession* makeNetworkSession(WebSession::Storage storage, const WebSession::Places& places) {
  if (storage == WebSession::Storage::ephemeral) return webkit_network_session_new_ephemeral();
  WebKitNetworkSession* session =
      places.websiteData.empty()
          ? WEBKIT_NETWORK_SESSION(g_object_ref(webkit_network_session_get_default()))
          : webkit_network_session_new(places.websiteData.c_str(),
                                       places.websiteCache.empty() ? nullptr : places.websiteCache.c_str());
  if (!places.cookieFile.empty()) {
    if (!platform::ensureFolder(places.cookieFile.parent_path())) {
      nativeLog("[WebSession] ⚠️ no folder for the cookie file " + places.cookieFile.string() +
                " — cookies are kept for this run only");
      return session;
    }
    // Only where cookies are kept changes: the accept policy stays WebKit's
    // own, as it always was.
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session),
                                                 places.cookieFile.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  return session;
}

// Where WebKit keeps a persistent session's site data and caches: the
// folders given, or for the default session its own folders named after the
// program, as WebKit names them.
WebsiteDataPlaces expectedPlaces(const WebSession::Places& places) {
  const char* name = g_get_prgname();
  const std::string program = name && *name ? name : "webkitgtk";
  if (places.websiteData.empty()) {
    return {std::filesystem::path(g_get_user_data_dir()) / program,
            std::filesystem::path(g_get_user_cache_dir()) / program};
  }
  return {places.websiteData,
          places.websiteCache.empty() ? std::filesystem::path(g_get_user_cache_dir()) / program : places.websiteCache};
}

WebsiteDataPlaces actualPlaces(WebKitNetworkSession* session) {
  WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(session);
  const char* data = webkit_website_data_manager_get_base_data_directory(manager);
  const char* cache = webkit_website_data_manager_get_base_cache_directory(manager);
  return {data ? data : "", cache ? cache : ""};
}

}  // namespace

WebSession::WebSession(Storage storage, Places places) {
  // WebKit starts the session's network process as the session is made,
  // and that process opens the stored workers when a page first asks.
  // Removed now, they never reach it, and the first load need not wait for
  // that process to start and clear them.
  std::optional<WebsiteDataPlaces> removedFrom;
  // The same for an HTTP cache that no run with pinned connections cleared
  // yet (a first start has none): then the first load waits for nothing.
  std::optional<WebsiteDataPlaces> cacheRemovedFrom;
  if (storage == Storage::persistent) {
    const WebsiteDataPlaces expected = expectedPlaces(places);
    if (auto error = removeStoredWorkerData(expected)) {
      nativeLog("[WebSession] stored service workers left for WebKit to clear: " + *error);
    } else {
      removedFrom = expected;
    }
    std::error_code error;
    if (!std::filesystem::exists(expected.data / kPinnedCacheMarker, error) && !removeStoredHttpCache(expected)) {
      cacheRemovedFrom = expected;
    }
  }
  context_ = webkit_web_context_new();
  // WebKit has checked the display's OpenGL as its context was made: the
  // web and network processes, started from here on, find their drivers.
  platform::giveOpenGlBackToChildProcesses();
  for (const char* scheme : {platform::kOrvikFileScheme, platform::kOrvikUploadScheme}) {
    platform::registerLocalScheme(context_, scheme,
                                  [schemes = schemes_, scheme](WebKitURISchemeRequest* request) {
                                    const auto found = schemes->find(scheme);
                                    if (found != schemes->end() && found->second) {
                                      found->second(request);
                                      return;
                                    }
                                    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
                                                                "%s:// is not available in this build", scheme);
                                    webkit_uri_scheme_request_finish_error(request, error);
                                    g_error_free(error);
                                  });
  }
  networkSession_ = makeNetworkSession(storage, places);
  std::string tunnelError;
  tunnel_ = PinnedTunnel::start(tunnelError);
  if (!tunnel_) nativeLog("[WebSession] ❌ the pinned tunnel did not start: " + tunnelError);
  webkit_network_session_set_tls_errors_policy(networkSession_, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  // Every view of the program is on this session: none downloads on its own.
  refuseDownloads(networkSession_);
  if (storage == Storage::persistent) {
    pinnedCacheMarker_ = actualPlaces(networkSession_).data / kPinnedCacheMarker;
    std::error_code error;
    httpCacheNeedsClearing_ = !std::filesystem::exists(pinnedCacheMarker_, error);
    if (httpCacheNeedsClearing_ && cacheRemovedFrom && actualPlaces(networkSession_) == *cacheRemovedFrom) {
      httpCacheCleared();
    }
  }
  if (removedFrom) {
    const WebsiteDataPlaces actual = actualPlaces(networkSession_);
    workerDataRemovedOnDisk_ = actual == *removedFrom;
    if (!workerDataRemovedOnDisk_) {
      nativeLog("[WebSession] ⚠️ WebKit keeps the session in " + actual.data.string() + " and " +
                actual.cache.string() + ", not where its stored service workers were removed: WebKit clears them");
    }
  }
}

PinnedTunnel* WebSession::pinConnections(const ServiceConfig& service) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (!tunnel_) return nullptr;
  PinnedTunnel::Policy policy;
  policy.pinnedHost = service.pinnedWebHost;
  policy.pins = service.webPins;
  std::string trustError;
  policy.trust = CertificateTrust::make(true, service.extraCAFile, trustError);
  if (!policy.trust) nativeLog("[WebSession] ❌ certificate trust unavailable, pinned host refused: " + trustError);
  for (const auto& origin : service.trustedWebOrigins()) policy.serviceEndpoints.emplace_back(origin.host, origin.port);
  std::string error;
  if (!tunnel_->setPolicy(std::move(policy), error)) {
    nativeLog("[WebSession] ❌ no certificate for the pinned tunnel, its host is refused: " + error);
  }
  if (GTlsCertificate* shown = tunnel_->certificate()) {
    webkit_network_session_allow_tls_certificate_for_host(networkSession_, shown, service.pinnedWebHost.c_str());
  }
  routeThroughTunnel();
  return tunnel_.get();
}

void WebSession::routeThroughTunnel() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (!tunnel_) return;
  // https only (libsoup sends wss the same way): plain http never reaches
  // the pinned host's trusted origins, and goes straight to its server.
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(nullptr, nullptr);
  webkit_network_proxy_settings_add_proxy_for_scheme(settings, "https", tunnel_->proxyURI().c_str());
  webkit_network_session_set_proxy_settings(networkSession_, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
}

void WebSession::httpCacheCleared() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (!httpCacheNeedsClearing_) return;
  httpCacheNeedsClearing_ = false;
  std::error_code error;
  std::filesystem::create_directories(pinnedCacheMarker_.parent_path(), error);
  if (!platform::writeFileAtomically(pinnedCacheMarker_, "1\n")) {
    nativeLog("[WebSession] ⚠️ could not note that the HTTP cache was cleared: it is cleared again at the next start");
  }
}

bool WebSession::takeWorkerDataRemovedOnDisk() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  return std::exchange(workerDataRemovedOnDisk_, false);
}

WebSession::~WebSession() {
  tunnel_.reset();
  g_object_unref(networkSession_);
  g_object_unref(context_);
}

void WebSession::setSchemeHandler(const std::string& scheme, platform::SchemeRequestHandler handler) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  (*schemes_)[scheme] = std::move(handler);
}

}  // namespace orvik
