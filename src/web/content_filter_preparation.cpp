#include "web/content_filter_preparation.h"

#include <webkit/webkit.h>

#include "core/native_logger.h"
#include "web/content_filter_rules.h"

namespace orvik {

ContentFilterPreparation::ContentFilterPreparation(std::filesystem::path storeFolder,
                                                   const std::optional<std::string>& startURL,
                                                   const std::vector<std::string>& fileLoadOrigins)
    : storeFolder_(std::move(storeFolder)),
      rules_(web_content_filter::rulesJSON(startURL, fileLoadOrigins)),
      rulesDigest_(web_content_filter::rulesDigest(rules_)),
      cancellable_(g_cancellable_new()) {
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(storeFolder_.c_str());
  if (web_content_filter::storedRulesDigest(storeFolder_) == rulesDigest_) {
    webkit_user_content_filter_store_load(
        store, web_content_filter::kIdentifier, cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer self) {
          static_cast<ContentFilterPreparation*>(self)->onLoaded(source, result);
        },
        this);
  } else {
    compile(store);
  }
  g_object_unref(store);
}

ContentFilterPreparation::~ContentFilterPreparation() {
  // A store operation still running answers with G_IO_ERROR_CANCELLED and
  // touches nothing of this object.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (filter_) webkit_user_content_filter_unref(filter_);
}

void ContentFilterPreparation::whenReady(Ready ready) {
  if (done_) {
    ready(filter_);
    return;
  }
  waiting_.push_back(std::move(ready));
}

void ContentFilterPreparation::compile(WebKitUserContentFilterStore* store) {
  // Until the new list is compiled, no digest may vouch for whatever the
  // store holds.
  web_content_filter::forgetStoredRulesDigest(storeFolder_);
  GBytes* bytes = g_bytes_new(rules_.data(), rules_.size());
  webkit_user_content_filter_store_save(
      store, web_content_filter::kIdentifier, bytes, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer self) {
        static_cast<ContentFilterPreparation*>(self)->onCompiled(source, result);
      },
      this);
  g_bytes_unref(bytes);
}

void ContentFilterPreparation::onLoaded(GObject* store, GAsyncResult* result) {
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_load_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    // The preparation is gone: `this` must not be touched.
    g_error_free(error);
    return;
  }
  if (!filter) {
    // Not fatal (another WebKit's format, a damaged file): compiled anew.
    nativeLog(std::string("[WebView] content filter \"") + web_content_filter::kIdentifier +
              "\" kept from an earlier start cannot be loaded (" +
              (error && error->message ? error->message : "no filter") + "): compiling it again");
    if (error) g_error_free(error);
    compile(WEBKIT_USER_CONTENT_FILTER_STORE(store));
    return;
  }
  if (error) g_error_free(error);
  finish(filter);
}

void ContentFilterPreparation::onCompiled(GObject* store, GAsyncResult* result) {
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  if (filter) {
    web_content_filter::keepStoredRulesDigest(storeFolder_, rulesDigest_);
  } else {
    nativeLog(std::string("[WebView] ❌ content filter \"") + web_content_filter::kIdentifier +
              "\" not installed: " + (error && error->message ? error->message : "no filter compiled"));
  }
  if (error) g_error_free(error);
  finish(filter);
}

void ContentFilterPreparation::finish(WebKitUserContentFilter* filter) {
  filter_ = filter;
  done_ = true;
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& ready : waiting) ready(filter_);
}

}  // namespace orvik
