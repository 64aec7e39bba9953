// What a document can leave in the network session to run, or to be served,
// later without a load of its own: its origin's service-worker registrations
// (a worker answers its origin's requests, the page's own navigations and
// scripts included, from whatever it chooses) and the cache storage workers
// serve from. Cookies, local storage and IndexedDB stay: they hold data, not
// code that runs. The HTTP cache goes too, once, where it was filled
// before the session's connections were pinned: it may hold a script or
// style sheet that no pin checked.
//
//   WorkerDataClearing clear = webKitWorkerDataClearing(session.networkSession());
//   clear(WorkerDataScope::workers, [](std::optional<std::string> error) { ...load... });
//
// At start the same data can go from disk before WebKit's network process
// has opened it (removeStoredWorkerData), so the first load need not wait
// for that process to start and answer a clearing.
//
// THREAD-SAFETY: main thread only; answers on the main queue.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace orvik {

enum class WorkerDataScope {
  // Service-worker registrations and the cache storage.
  workers,
  // Those and the HTTP cache.
  workersAndHttpCache,
};

// Clears what `scope` names and answers `done` once, never inside the call:
// none when cleared, else why not (WebKit failed, or did not answer within
// a few seconds).
using WorkerDataClearing =
    std::function<void(WorkerDataScope scope, std::function<void(std::optional<std::string> error)> done)>;

// Clears through `session`'s website data manager (held for as long as the
// function is).
WorkerDataClearing webKitWorkerDataClearing(WebKitNetworkSession* session);

// Where a network session keeps what it keeps: its base data and cache
// directories.
struct WebsiteDataPlaces {
  std::filesystem::path data;
  std::filesystem::path cache;
  bool operator==(const WebsiteDataPlaces&) const = default;
};

// Removes the service-worker registrations and the cache storage from the
// session's directories, leaving the rest of its site data and its HTTP
// cache. Only while no network process has them open: before the network
// session is made (WebKit starts its network process with it). Answers
// none when they are gone (or were never stored), else why not: this
// WebKit's layout of the directories is not the one known here, or a
// removal failed. They must then be cleared through the website data
// manager before the first load.
std::optional<std::string> removeStoredWorkerData(const WebsiteDataPlaces& places);

// Removes the session's HTTP cache from its cache directory, on the same
// terms as removeStoredWorkerData: only before the network session is made,
// and none answered when it is gone (or was never stored).
std::optional<std::string> removeStoredHttpCache(const WebsiteDataPlaces& places);

}  // namespace orvik
