// The main web view as the rest of the program reaches it: the page the
// load state reloads and loads, and the sink of the program's own scripts,
// which reach only a document the host found trusted. Made and told by
// WebViewHost (web_view_host.h), which owns the view.
//
// Owner: shared by the host, the load state and the page's script users.
// THREAD-SAFETY: main thread only.
#pragma once

#include <optional>
#include <string>

#include "platform/page/page_call.h"
#include "web/web_page.h"

typedef struct _GCancellable GCancellable;
typedef struct _WebKitWebView WebKitWebView;

namespace orvik {

// The main web view as WebPage and PageScriptSink. Outlives the host only as
// an empty shell: once the view is gone every call does nothing.
class WebViewPage final : public WebPage, public platform::PageScriptSink {
 public:
  explicit WebViewPage(WebKitWebView* view);
  ~WebViewPage() override;

  std::optional<std::string> currentURI() const override;
  void evaluateForResult(const std::string& script, EvaluationDone done) override;
  // Reloads the page shown when it is the service's (or the last trusted
  // address, as after a dead web process or a refused certificate); when
  // anything else shows (an empty page), loads the last trusted address.
  bool reload() override;
  void load(const std::string& uri, CachePolicy policy) override;
  bool isInVisibleWindow() const override;
  void evaluateScript(const std::string& script) override;
  void evaluateScript(const std::string& script, platform::PageScriptCompletion completion) override;

  // Replaces the document with an empty one under `baseURI`.
  void showEmptyDocument(const std::string& baseURI);
  void detach();
  // Whether the document shown is a trusted page's (told at each commit):
  // the program's own scripts (credential fetch, console lines, replies)
  // reach no other document. Render checks and loads are not scripts of
  // that kind.
  void setDocumentTrusted(bool trusted) { documentTrusted_ = trusted; }
  bool documentTrusted() const { return documentTrusted_; }
  // The address of the last page of the service's that committed and
  // passed the pin test (the start address until then): what a reload or a
  // refused empty page goes back to.
  void setLastTrustedURI(std::string uri) { lastTrustedURI_ = std::move(uri); }
  const std::string& lastTrustedURI() const { return lastTrustedURI_; }

 private:
  WebKitWebView* view_;
  GCancellable* cancellable_;
  bool documentTrusted_ = false;
  std::string lastTrustedURI_;
};

}  // namespace orvik
