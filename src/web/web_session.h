// The program's one WebKit web context and network session, and the table of
// its local schemes (orvikfile://, orvikupload://) with the handler each one
// answers with. The main web view and the call-window views are built on it.
// It cancels every download as it starts (web/navigation/download_refusal.h): no view
// saves a file on its own. Once told the service (pinConnections), every
// https connection of its views goes through the program's pinned tunnel
// (web/tunnel/pinned_tunnel.h).
// Made once by the composition root; tests make their own (an ephemeral one).
//
//   WebSession session(WebSession::Storage::persistent, {.cookieFile = folder / "cookies.sqlite"});
//   session.setSchemeHandler(platform::kOrvikFileScheme, orvikFileRequestHandler(files));
//
// Owner: the composition root (app/app_services.h). THREAD-SAFETY: main queue only.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/page/local_schemes.h"

typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _WebKitWebContext WebKitWebContext;

namespace orvik {

class PinnedTunnel;
struct ServiceConfig;

class WebSession {
 public:
  // persistent: site data and cookies kept on disk; ephemeral: a session that
  // keeps nothing (tests).
  enum class Storage { persistent, ephemeral };

  // Where a persistent session keeps what it keeps.
  struct Places {
    // Local storage, IndexedDB and the other site data, and the HTTP cache.
    // Empty: WebKit's default session, whose folders are where earlier
    // versions of the program left the user's site data.
    std::filesystem::path websiteData;
    std::filesystem::path websiteCache;
    // The cookie database (SQLite), its folder made when missing. Empty:
    // cookies live in memory only and a restart signs the user out.
    std::filesystem::path cookieFile;
  };

  explicit WebSession(Storage storage, Places places = {});
  ~WebSession();
  WebSession(const WebSession&) = delete;
  WebSession& operator=(const WebSession&) = delete;

  WebKitWebContext* context() const { return context_; }
  WebKitNetworkSession* networkSession() const { return networkSession_; }

  // Whether the stored service-worker registrations and the cache storage
  // were removed from disk as the session was made, before WebKit's network
  // process could open them (web/worker_data_clearing.h). True to the first
  // caller only, the main view's start: a page of the session may store new
  // ones from its first load on. False for an ephemeral session, and where
  // the removal was not done or not sure: then clear them through WebKit.
  bool takeWorkerDataRemovedOnDisk();

  // Sends every https connection of the session's views (WebSockets
  // included) through the pinned tunnel, which pins `service`'s pinned host
  // on every connection; plain http goes straight to its server. Again with
  // another service: the tunnel pins that one from now on. The tunnel; null
  // when it could not start (logged), and the views then reach the servers
  // directly, the pages' commit-time check alone guarding the pinned host.
  PinnedTunnel* pinConnections(const ServiceConfig& service);
  PinnedTunnel* tunnel() const { return tunnel_.get(); }
  // Sets the session's proxies to the tunnel again (after a test used its own).
  void routeThroughTunnel();

  // Whether the session's HTTP cache may hold responses from before its
  // connections were pinned: a persistent session that no run with the
  // tunnel has cleared yet. Then clear it before the first load, and tell
  // httpCacheCleared() once it went.
  bool httpCacheNeedsClearing() const { return httpCacheNeedsClearing_; }
  void httpCacheCleared();

  // The handler of one of the local schemes, replacing an earlier one. Until
  // a scheme has one, its requests fail with "not available".
  void setSchemeHandler(const std::string& scheme, platform::SchemeRequestHandler handler);

 private:
  using SchemeTable = std::map<std::string, platform::SchemeRequestHandler>;

  // Shared with the registered handlers, which WebKit may call for as long as
  // the context lives.
  std::shared_ptr<SchemeTable> schemes_ = std::make_shared<SchemeTable>();
  WebKitWebContext* context_ = nullptr;
  WebKitNetworkSession* networkSession_ = nullptr;
  bool workerDataRemovedOnDisk_ = false;
  std::unique_ptr<PinnedTunnel> tunnel_;
  bool httpCacheNeedsClearing_ = false;
  // Written once the HTTP cache was cleared: what it holds from then on came through the tunnel.
  std::filesystem::path pinnedCacheMarker_;
};

}  // namespace orvik
