#include "web/navigation/empty_page_history.h"

#include <memory>

#include <gio/gio.h>
#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include "core/native_logger.h"
#include "web/page_scripts.h"

namespace orvik {

void replaceEmptyPage(WebKitWebView* view, const std::string& uri, GCancellable* cancellable) {
  // In the program's own script world, where nothing the empty page's
  // maker left in it can stand in for `location`. The address is a JSON
  // literal, never pasted in as text.
  const std::string script = "location.replace(" + nlohmann::json(uri).dump(-1, ' ', true) + ");";
  auto* kept = new std::string(uri);
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), static_cast<gssize>(script.size()), page_scripts::kBridgeWorld, nullptr, cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> uri(static_cast<std::string*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (!error) return;
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          return;
        }
        nativeLog(std::string("[WebView] the empty page could not be replaced (") +
                  (error->message ? error->message : "no script") + ") — loading the page after it");
        g_error_free(error);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(source), uri->c_str());
      },
      kept);
}

}  // namespace orvik
