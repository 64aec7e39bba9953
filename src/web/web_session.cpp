#include "web/web_session.h"

#include "core/native_logger.h"
#include "platform/app_folders.h"
#include "platform/queue_checker.h"
#include "platform/renderer_choice.h"
#include "web/download_refusal.h"

#include <webkit/webkit.h>

namespace orvik {

namespace {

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

}  // namespace

WebSession::WebSession(Storage storage, Places places) {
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
  webkit_network_session_set_tls_errors_policy(networkSession_, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  // Every view of the program is on this session: none downloads on its own.
  refuseDownloads(networkSession_);
}

WebSession::~WebSession() {
  g_object_unref(networkSession_);
  g_object_unref(context_);
}

void WebSession::setSchemeHandler(const std::string& scheme, platform::SchemeRequestHandler handler) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  (*schemes_)[scheme] = std::move(handler);
}

}  // namespace orvik
