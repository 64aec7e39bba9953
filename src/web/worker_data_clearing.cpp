#include "web/worker_data_clearing.h"

#include <initializer_list>
#include <memory>
#include <system_error>

#include <webkit/webkit.h>

#include "platform/dispatch/task_queue.h"

namespace orvik {
namespace {

// WebKit answers in a few milliseconds (the network process removes the
// registrations and the cache folders); a network process that hangs must
// not keep the window empty for ever.
constexpr double kAnswerTimeoutSeconds = 5.0;

// One clearing's answer, given once: by WebKit or by the time-out.
struct PendingClearing {
  std::function<void(std::optional<std::string> error)> done;
  void answer(std::optional<std::string> error) {
    if (!done) return;
    auto answered = std::move(done);
    done = nullptr;
    answered(std::move(error));
  }
};

void onCleared(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<PendingClearing>> pending(static_cast<std::shared_ptr<PendingClearing>*>(data));
  GError* error = nullptr;
  if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
    (*pending)->answer(std::nullopt);
    return;
  }
  (*pending)->answer(std::string(error && error->message ? error->message : "WebKit could not clear them"));
  if (error) g_error_free(error);
}

// The WebKit releases whose layout the removals below were checked against:
// service-worker registrations (their database and scripts) in the data
// directory's "serviceworkers", the cache storage of every origin in the
// cache directory's "CacheStorage", the HTTP cache in its "WebKitCache".
// Another release may keep them elsewhere, where a removal here would leave
// them.
bool layoutKnown() {
  return webkit_get_major_version() == 2 && webkit_get_minor_version() == 50;
}

std::optional<std::string> removeFolders(std::initializer_list<std::filesystem::path> folders) {
  if (!layoutKnown()) {
    return "WebKit " + std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
           " may keep them elsewhere";
  }
  for (const auto& folder : folders) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (error) return folder.string() + " could not be removed: " + error.message();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> removeStoredWorkerData(const WebsiteDataPlaces& places) {
  if (places.data.empty() || places.cache.empty()) return std::string("the session's directories are not known");
  return removeFolders({places.data / "serviceworkers", places.cache / "CacheStorage"});
}

std::optional<std::string> removeStoredHttpCache(const WebsiteDataPlaces& places) {
  if (places.cache.empty()) return std::string("the session's cache directory is not known");
  return removeFolders({places.cache / "WebKitCache"});
}

WorkerDataClearing webKitWorkerDataClearing(WebKitNetworkSession* session) {
  std::shared_ptr<WebKitNetworkSession> held(WEBKIT_NETWORK_SESSION(g_object_ref(session)), g_object_unref);
  return [held](WorkerDataScope scope, std::function<void(std::optional<std::string> error)> done) {
    auto pending = std::make_shared<PendingClearing>(PendingClearing{std::move(done)});
    auto types = static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS |
                                                     WEBKIT_WEBSITE_DATA_DOM_CACHE);
    if (scope == WorkerDataScope::workersAndHttpCache) {
      types = static_cast<WebKitWebsiteDataTypes>(types | WEBKIT_WEBSITE_DATA_DISK_CACHE |
                                                  WEBKIT_WEBSITE_DATA_MEMORY_CACHE);
    }
    // A time span of 0 clears everything of these types, whenever it was stored.
    webkit_website_data_manager_clear(webkit_network_session_get_website_data_manager(held.get()), types, 0,
                                      nullptr, onCleared, new std::shared_ptr<PendingClearing>(pending));
    platform::mainQueue().postAfter(kAnswerTimeoutSeconds, [pending] {
      pending->answer(std::string("WebKit did not answer in time"));
    });
  };
}

}  // namespace orvik
