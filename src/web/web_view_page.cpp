/*
 * Drives a borrowed WebKitWebView for the load state and for script users. Scripts run
 * asynchronously: the caller's completion is moved to the heap, passes through WebKit as a plain
 * pointer and is freed by the callback that calls it. That callback uses nothing of the page
 * object, so it may arrive after the object is gone. The trust flag gates both evaluateScript
 * overloads, while evaluateForResult and load ignore it. No reference to the view is taken, so
 * detach() must run before the view is destroyed.
 */
#include "web/web_view_page.h"

#include <memory>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "platform/base/json_limits.h"
#include "web/bridge_message.h"

namespace orvik {

WebViewPage::WebViewPage(WebKitWebView* view) : view_(view), cancellable_(g_cancellable_new()) {}

WebViewPage::~WebViewPage() {
  detach();
  g_object_unref(cancellable_);
}

// Cancelling makes a pending evaluation that carries the cancellable finish with an error, so its
// completion still runs. A second call, as from the destructor after an earlier detach, changes
// nothing.
void WebViewPage::detach() {
  g_cancellable_cancel(cancellable_);
  view_ = nullptr;
}

std::optional<std::string> WebViewPage::currentURI() const {
  if (!view_) return std::nullopt;
  const char* uri = webkit_web_view_get_uri(view_);
  // No address and an empty one both read as none, which lets WebViewState::reload() load its
  // stored address instead.
  if (!uri || !*uri) return std::nullopt;
  return std::string(uri);
}

// A missing view is reported before this returns, other outcomes later from the main loop, so
// callers must cope with both. done must hold a function, as it is called untested.
void WebViewPage::evaluateForResult(const std::string& script, EvaluationDone done) {
  if (!view_) {
    done(std::nullopt, "no web view");
    return;
  }
  auto* pending = new EvaluationDone(std::move(done));
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<EvaluationDone> done(static_cast<EvaluationDone*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // A script that succeeds but yields something other than a string leaves both of these
        // empty.
        std::optional<std::string> text;
        std::optional<std::string> errorText;
        if (error) {
          errorText = error->message ? error->message : "evaluation failed";
          g_error_free(error);
        } else if (value && jsc_value_is_string(value)) {
          char* chars = jsc_value_to_string(value);
          text = chars;
          g_free(chars);
        }
        if (value) g_object_unref(value);
        (*done)(std::move(text), std::move(errorText));
      },
      pending);
}

bool WebViewPage::reload() {
  const char* shown = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!shown) return false;
  // With no trusted address noted, whatever shows is reloaded. With trust off and A noted, a page
  // at A is reloaded, while one at B gives way to a load of A.
  if (documentTrusted_ || lastTrustedURI_.empty() || lastTrustedURI_ == shown) {
    webkit_web_view_reload(view_);
  } else {
    // Reloading an empty page would show it again.
    webkit_web_view_load_uri(view_, lastTrustedURI_.c_str());
  }
  return true;
}

void WebViewPage::load(const std::string& uri, CachePolicy) {
  // WebKitGTK has no per-request cache policy or time-out: the loading
  // time-out of WebViewState bounds every load.
  if (view_) webkit_web_view_load_uri(view_, uri.c_str());
}

bool WebViewPage::isInVisibleWindow() const {
  if (!view_ || !gtk_widget_get_mapped(GTK_WIDGET(view_))) return false;
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view_));
  return root && gtk_widget_get_visible(GTK_WIDGET(root));
}

void WebViewPage::showEmptyDocument(const std::string& baseURI) {
  if (view_) webkit_web_view_load_alternate_html(view_, "<!DOCTYPE html><title></title>", baseURI.c_str(), nullptr);
}

void WebViewPage::evaluateScript(const std::string& script, platform::PageScriptCompletion completion) {
  if (!view_) {
    if (completion) completion({"no web view", nullptr});
    return;
  }
  if (!documentTrusted_) {
    if (completion) completion({"the page shown is not the service's", nullptr});
    return;
  }
  auto* pending = new platform::PageScriptCompletion(std::move(completion));
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<platform::PageScriptCompletion> completion(static_cast<platform::PageScriptCompletion*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        platform::PageScriptResult answer;
        if (error) {
          answer.error = error->message ? error->message : "evaluation failed";
          g_error_free(error);
        } else if (value && !jsc_value_is_undefined(value)) {
          char* json = jsc_value_to_json(value, 0);
          // A page can return anything; a value nested too deeply reads as none.
          if (json) answer.value = platform::parseOutsideJson(json, kMaxBridgeMessageBytes).value_or(nullptr);
          g_free(json);
        }
        if (value) g_object_unref(value);
        if (*completion) (*completion)(answer);
      },
      pending);
}

void WebViewPage::evaluateScript(const std::string& script) {
  if (!view_ || !documentTrusted_) return;
  // Without a callback, script errors go unreported; without the cancellable, detach() does not
  // stop a script already handed over.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace orvik
