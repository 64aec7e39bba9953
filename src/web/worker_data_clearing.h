// What a document can leave in the network session to run, or to be served,
// later without a load of its own: its origin's service-worker registrations
// (a worker answers its origin's requests, the page's own navigations and
// scripts included, from whatever it chooses) and the cache storage workers
// serve from. Cookies, local storage and IndexedDB stay: they hold data, not
// code that runs. After a failed pin check the HTTP cache goes too, as it may
// hold a script or style sheet that an unverified server sent to a page.
//
//   WorkerDataClearing clear = webKitWorkerDataClearing(session.networkSession());
//   clear(WorkerDataScope::workers, [](std::optional<std::string> error) { ...load... });
//
// THREAD-SAFETY: main thread only; answers on the main queue.
#pragma once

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

}  // namespace orvik
