// The exfil guard (content_filter_rules.h) made ready for a web view: the
// rule list compiled at an earlier start is loaded from WebKit's filter store
// while the rules it was compiled from are the same (their digest is kept
// beside it), and compiled anew otherwise (none yet, other rules, another
// WebKit's format, a damaged file).
//
// The program starts it before it builds its window, so that the first load,
// which waits for the guard, is not also held up behind the window's first
// frames: loading takes a millisecond on WebKit's own thread, but its answer
// comes through the main loop.
//
//   auto guard = std::make_shared<ContentFilterPreparation>(folder, startURL,
//                                                           serializedOrigins(service.trustedWebOrigins()));
//   guard->whenReady([](WebKitUserContentFilter* filter) { … });
//
// THREAD-SAFETY: main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GAsyncResult GAsyncResult;
typedef struct _GCancellable GCancellable;
typedef struct _GObject GObject;
typedef struct _WebKitUserContentFilter WebKitUserContentFilter;
typedef struct _WebKitUserContentFilterStore WebKitUserContentFilterStore;

namespace orvik {

class ContentFilterPreparation {
 public:
  // Called with the filter, or null when none could be made (the page then
  // loads without the guard, and the log says so). The filter is the
  // preparation's: take a reference to keep it.
  using Ready = std::function<void(WebKitUserContentFilter* filter)>;

  // `fileLoadOrigins`: the origins ("https://host[:port]") whose frames may
  // load local files.
  ContentFilterPreparation(std::filesystem::path storeFolder, const std::optional<std::string>& startURL,
                           const std::vector<std::string>& fileLoadOrigins);
  ~ContentFilterPreparation();
  ContentFilterPreparation(const ContentFilterPreparation&) = delete;
  ContentFilterPreparation& operator=(const ContentFilterPreparation&) = delete;

  // `ready` runs once the guard is known: at once when it already is.
  void whenReady(Ready ready);

 private:
  void compile(WebKitUserContentFilterStore* store);
  void onLoaded(GObject* store, GAsyncResult* result);
  void onCompiled(GObject* store, GAsyncResult* result);
  void finish(WebKitUserContentFilter* filter);

  const std::filesystem::path storeFolder_;
  const std::string rules_;
  const std::string rulesDigest_;
  GCancellable* cancellable_ = nullptr;
  bool done_ = false;
  WebKitUserContentFilter* filter_ = nullptr;
  std::vector<Ready> waiting_;
};

}  // namespace orvik
