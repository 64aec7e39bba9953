// The web views of web call windows. When the main page opens a new window
// whose address carries "callWindow=true" on one of the service's trusted
// hosts (over https), a new web view is made, related to the main one: WebKit
// gives it the main view's web process, network session and user content
// manager, so it runs the main view's page scripts and bridge. It gets its own
// copy of the main view's settings (the call user agent leaves the main
// view's untouched), the call page's console forwarder (added once to the
// shared manager; it acts only in call-window documents), the main view's
// navigation rule, its rule for the top document (only the service's own
// pages, and about:blank only when the program loads it; any other address
// goes to the desktop's browser), the session's tunnel that pins every
// connection to the pinned host, and the main view's pin test at every
// commit, and is handed to the call window with its call type.
//
//   CallWindowWebViews views({service, &callWindow, show, inspectorAllowed});
//   WebKitWebView* made = views.make(mainView, url, deviceUdid);   // null: no window
//   views.didReceive(message, mainDocumentVerified);   // "callWindowLogger" / "callWindowReady"
//
// The call page's messages travel like the main page's, through the shared
// isolated-world forwarder whose envelope says where they came from and which
// view sent them (each call view names itself to its verified documents). A
// call page reaches only the call-window handlers, which answer only a
// trusted top document that its own view shows and verified: the main view's
// state says nothing about it.
//
// Owner: the main web view's host. THREAD-SAFETY: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calls/windows/call_page_view.h"
#include "web/bridge_message.h"

typedef struct _GTlsCertificate GTlsCertificate;

namespace orvik {

class CertificateTrust;
struct ServiceConfig;

class CallWindowWebViews {
 public:
  static constexpr const char* kMarker = "callWindow=true";

  struct Options {
    const ServiceConfig* service = nullptr;
    // Where the ready messages go (the web call window).
    CallWindowSignals* signals = nullptr;
    // Takes the made view (NativeCallWindow::showWindow).
    std::function<void(CallPageView page)> showWindow;
    // The page's permission for the web inspector, at the moment a view is made.
    std::function<bool()> inspectorAllowed;
    // Where an address a call view will not show as its page goes: the
    // desktop's browser through the safe URL opener when empty.
    std::function<void(const std::string& url)> openOutside;
    // The main view's test of a committed page of the pinned host: whether
    // the chain WebKit saw for it may be trusted. None: the pin test of the
    // chain itself.
    std::function<bool(GTlsCertificate* certificate, const std::string& host)> pinnedTrustHolds;
  };

  explicit CallWindowWebViews(Options options);
  ~CallWindowWebViews();
  CallWindowWebViews(const CallWindowWebViews&) = delete;
  CallWindowWebViews& operator=(const CallWindowWebViews&) = delete;

  // Whether `url` carries the call-window marker anywhere (path, query or fragment).
  static bool hasMarker(std::string_view url);
  // The first "callType" query item decides: exactly "audio", no item or no
  // value → audio; anything else → video.
  static bool isAudioCall(std::string_view url);
  // Whether a call window may be opened at `url`: one of the trusted
  // origins, port included.
  bool isTrustedCallURL(const std::string& url) const;

  // A new call-window web view related to `opener`, already handed to the
  // call window; null (nothing opens) without a call window to take it.
  WebKitWebView* make(WebKitWebView* opener, const std::string& url, const std::string& deviceUdid);

  // A "callWindowLogger" or "callWindowReady" message of the main view's own
  // document, verified or not as the main view's shown document is.
  void didReceive(const BridgeMessage& message, bool mainDocumentVerified);
  // A message whose envelope names a live call view: true, and the message is
  // handled there (a call-window handler, judged on that view's shown
  // document) or dropped (any other handler). False when no call view has
  // that name.
  bool didReceiveFromCallView(const BridgeMessage& message);

  struct CallPage;

 private:
  Options options_;
  std::shared_ptr<CertificateTrust> trust_;
  // The call views alive now; each takes itself out when its view goes.
  std::shared_ptr<std::vector<CallPage*>> pages_ = std::make_shared<std::vector<CallPage*>>();
  bool consoleScriptAdded_ = false;
};

}  // namespace orvik
