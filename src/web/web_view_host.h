// The main web view: a WebKitGTK 6.0 view built once with the page scripts,
// the bridge's message handlers (in an isolated script world, so the page
// cannot forge where a message came from), the orvikfile:// and
// orvikupload:// schemes, the exfil-guard content filter and the user agent;
// its load events drive WebViewCoordinator, and the web application's host is
// pinned on every connection of the view and its call windows by the
// session's tunnel (web/pinned_tunnel.h), whose refusals it records; each of
// its pages is tested again when it commits (it must have come through the
// tunnel, or else show a pinned chain itself).
//
//   auto host = std::make_unique<WebViewHost>(options, session, state, diagnostics, authorization);
//   window.set_child(*Glib::wrap(host->widget()));
//   host->start();  // compiles the content filter, then loads the web application
//
// The web context and network session come from the program's one
// WebSession, which the call-window views made later share.
//
// Owner: the main window's page slot. THREAD-SAFETY: main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "calls/windows/call_page_view.h"
#include "platform/base/lifetime_token.h"
#include "platform/page/page_call.h"
#include "web/bridge_message.h"
#include "web/certificate_pinning.h"
#include "web/page_scripts.h"
#include "web/web_view_coordinator.h"
#include "web/web_view_page.h"
#include "web/worker_data_clearing.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkNativeDialog GtkNativeDialog;
typedef struct _JSCValue JSCValue;
typedef struct _WebKitContextMenu WebKitContextMenu;
typedef struct _WebKitFileChooserRequest WebKitFileChooserRequest;
typedef struct _WebKitHitTestResult WebKitHitTestResult;
typedef struct _WebKitNavigationAction WebKitNavigationAction;
typedef struct _WebKitPermissionRequest WebKitPermissionRequest;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitUserContentFilter WebKitUserContentFilter;
typedef struct _WebKitWebView WebKitWebView;

namespace orvik {
namespace platform {
class CaptureAuthorization;
}  // namespace platform

class BrowserHandOff;
class CallWindowWebViews;
class ContentFilterPreparation;
class DeviceUdidProvider;
class LoadDiagnostics;
class NavigationGate;
class PinnedTunnel;
class WebSession;
class WebViewState;
struct ServiceConfig;

struct WebViewHostOptions {
  std::string url;
  // Trusted hosts, pinned host, pins and the extra CA.
  const ServiceConfig* service = nullptr;
  // Asked for the device identifier when the host starts; the page scripts
  // are added and the first load starts once it answered (it answers within
  // its own time-out). Null: `deviceUdid` as given.
  DeviceUdidProvider* deviceUdidProvider = nullptr;
  std::string deviceUdid;
  std::optional<std::string> storedRingtone;
  // Empty: WebViewHost::launchId().
  std::string launchId;
  // The shell's distribution log (what the page is told of the distribution).
  std::function<void(std::string_view)> logDistribution;
  // Told each file the user picked for the page (the files it may load back).
  std::function<void(const std::string& path)> filesPicked;
  // Where WebKit keeps the compiled content filter.
  std::filesystem::path filterStoreFolder;
  // The exfil guard, when the program started making it ready before the
  // view; made from `filterStoreFolder` and `url` at start() otherwise.
  std::shared_ptr<ContentFilterPreparation> contentFilter;
  // Tests: WebKit's fake cameras.
  bool mockCaptureDevices = false;
  // Where an address the view will not show as its page, or a new window's,
  // goes (at most one for each press of the user's in the view, none
  // without one): the desktop's browser through the safe URL opener when
  // empty.
  std::function<void(const std::string& url)> openOutside;
  // Tests: how stored service workers and the cache storage are cleared
  // through WebKit (before the first load unless they went from disk as the
  // session was made; with the HTTP cache at the first start whose
  // connections are pinned). Empty: the session's website data manager.
  WorkerDataClearing workerDataClearing;
};

class WebViewHost {
 public:
  using BridgeMessageHandler = std::function<void(const BridgeMessage&)>;

  WebViewHost(WebViewHostOptions options, WebSession& session, std::shared_ptr<WebViewState> state,
              LoadDiagnostics& diagnostics, platform::CaptureAuthorization& captureAuthorization);
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Compiles and adds the content filter, asks for the device identifier and
  // clears stored service workers and the cache storage through WebKit
  // unless the session removed them from disk as it was made (with the HTTP
  // cache, once, when the session asks for it; none holds the main loop), adds the page scripts once the identifier is known, and
  // loads the web application when all are done (also when the filter or
  // the clearing failed, which is logged).
  void start();
  // Runs `asked` once the first load has been asked of WebKit: at once when
  // it already has been, else from the answer that completes start().
  void whenInitialLoadAsked(std::function<void()> asked);

  GtkWidget* widget() const;
  WebKitWebView* webView() const { return view_; }
  const std::shared_ptr<WebViewPage>& page() const { return page_; }
  WebViewCoordinator& coordinator() { return *coordinator_; }

  // Where page messages go, with the facts the origin check needs; the
  // dispatcher decides whether to trust them.
  void setBridgeMessageHandler(BridgeMessageHandler handler) { bridgeHandler_ = std::move(handler); }
  // MIME types the page's file input offers; empty offers every type.
  void setAllowedFileTypes(std::vector<std::string> mimeTypes) { allowedFileTypes_ = std::move(mimeTypes); }
  // The page's permission for the web inspector; false also closes an open
  // one. True when an open inspector was closed. Call windows made later
  // take it too.
  bool setInspectorAllowed(bool allowed);
  // Where call-window web views go (the web call window) and what their
  // ready messages reach. Until then a call-window address opens nothing.
  void setCallWindow(CallWindowSignals* signals, std::function<void(CallPageView)> showWindow);

  // Whether a page of `origin` ("https://host:port", or a page's whole
  // address) may use the bridge and the local schemes: one of the service's
  // trusted origins, port included.
  static bool isTrustedOrigin(const ServiceConfig& service, std::string_view origin);

  // A random UUID made once per process, told to the page at document start.
  static const std::string& launchId();

 private:
  // awaitingBlankStart, blankLoading: the program's empty page replacing a
  // refused one; foreignBlank: an empty page the program did not load has
  // committed, and the last trusted address is loaded once it has ended.
  enum class Refusal { none, awaitingBlankStart, blankLoading, foreignBlank };

  void connectSignals();
  void addUserScripts();
  void loadInitialPage();
  void addContentFilter(WebKitUserContentFilter* filter);
  void onDeviceUdid(const std::string& udid);
  // One of the steps the first load waits for is done.
  void stepBeforeLoadDone();
  std::optional<std::string> uri() const;
  bool pinnedTrustHolds(GTlsCertificate* certificate, const std::string& host) const;
  // A top-level load refused where the page's own loads would wait for it
  // was stopped: the tunnel's connection that carried it ends too.
  void endRefusedConnection();
  void refuseCommittedPage(const std::string& uri, const std::string& host);
  // Clears stored workers and the cache storage (and the HTTP cache) through WebKit, then goes on with the start.
  void clearStoredData(bool withHttpCache);
  void refuseForeignDocument(const std::string& uri);
  void refuseBlankDocument();
  void loadLastTrustedPage();
  void openOutside(const std::string& uri);
  // The service's rule for trusted origins, for judging a request's Referer.
  std::function<bool(std::string_view)> trustedOrigin() const;
  void focusWebView();
  void cancelFileChooser();

  // A load of this view that ended cancelled before anything of the web
  // application ever showed: unless another load has taken its place, the
  // web application is loaded again (a few times at most).
  void recoverFromCancelledFirstLoad(int navigation);
  void onLoadChanged(int event);
  bool onLoadFailed(int event, const char* failingURI, GError* error);
  bool onLoadFailedWithTLSErrors(const char* failingURI, GTlsCertificate* certificate);
  bool onDecidePolicy(WebKitPolicyDecision* decision, int type);
  void onWebProcessTerminated(int reason);
  bool onRunFileChooser(WebKitFileChooserRequest* request);
  bool onPermissionRequest(WebKitPermissionRequest* request);
  GtkWidget* onCreate(WebKitNavigationAction* action);
  bool onContextMenu(WebKitContextMenu* menu);
  void onScriptMessage(const char* handler, JSCValue* value);
  void onFileChooserResponse(int response);
  void showFileChooser(WebKitFileChooserRequest* request);

  static void loadChangedThunk(WebKitWebView*, int event, gpointer self);
  static gboolean loadFailedThunk(WebKitWebView*, int event, char* uri, GError* error, gpointer self);
  static gboolean loadFailedWithTLSErrorsThunk(WebKitWebView*, char* uri, GTlsCertificate* certificate, int errors,
                                               gpointer self);
  static gboolean decidePolicyThunk(WebKitWebView*, WebKitPolicyDecision* decision, int type, gpointer self);
  static void webProcessTerminatedThunk(WebKitWebView*, int reason, gpointer self);
  static gboolean runFileChooserThunk(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self);
  static gboolean permissionRequestThunk(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static GtkWidget* createThunk(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static gboolean contextMenuThunk(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer self);
  static void nativeAppMessageThunk(WebKitUserContentManager*, JSCValue* value, gpointer self);
  static void loggerMessageThunk(WebKitUserContentManager*, JSCValue* value, gpointer self);
  static void callWindowLoggerMessageThunk(WebKitUserContentManager*, JSCValue* value, gpointer self);
  static void callWindowReadyMessageThunk(WebKitUserContentManager*, JSCValue* value, gpointer self);
  static void fileChooserResponseThunk(GtkNativeDialog*, int response, gpointer self);
  static void mapThunk(GtkWidget*, gpointer self);

  WebViewHostOptions options_;
  WebSession& session_;
  std::shared_ptr<WebViewState> state_;
  LoadDiagnostics& diagnostics_;
  platform::CaptureAuthorization& captureAuthorization_;
  std::unique_ptr<CertificateTrust> trust_;
  // The session's tunnel, which pins the service's host on every connection; null when it did not start.
  PinnedTunnel* tunnel_ = nullptr;
  int tunnelRefusals_ = 0;
  // What of the view's navigations goes: only the service's own pages
  // become the top document, a step through the history only for a press.
  std::unique_ptr<NavigationGate> gate_;
  // At most one address to the desktop's browser per press of the user's.
  std::unique_ptr<BrowserHandOff> handOff_;
  WebKitUserContentManager* contentManager_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::shared_ptr<WebViewPage> page_;
  std::unique_ptr<WebViewCoordinator> coordinator_;
  BridgeMessageHandler bridgeHandler_;
  // What the page scripts were made from, for call windows made later.
  page_scripts::Inputs scriptInputs_;
  bool inspectorAllowed_ = false;
  std::unique_ptr<CallWindowWebViews> callWindows_;
  std::vector<std::string> allowedFileTypes_;
  GtkNativeDialog* fileChooser_ = nullptr;
  WebKitFileChooserRequest* fileChooserRequest_ = nullptr;
  // The document shown (the last one committed) passed the pin test, or its
  // host is not pinned; a load that never commits changes neither.
  bool bridgeOpen_ = false;
  std::string shownURI_;
  // What this view's documents put in their messages, once told: the
  // content manager, and so the message signals, are shared with the call
  // windows.
  std::string bridgeView_;
  bool loadFailed_ = false;
  // A document of this view has committed; until then the window shows nothing.
  bool everCommitted_ = false;
  int firstLoadRestarts_ = 0;
  // Navigations the view let start, and which of them the load in progress
  // is: a newer one means the load in progress is being replaced.
  int navigationsAllowed_ = 0;
  int loadingNavigation_ = 0;
  // The load state heard the main frame's load start, and not its end yet.
  bool pageLoadHeard_ = false;
  Refusal refusal_ = Refusal::none;
  // The address whose page was refused last; the empty page shown instead
  // is loaded under it.
  std::string refusedURI_;
  int stepsBeforeLoad_ = 0;
  bool initialLoadAsked_ = false;
  std::vector<std::function<void()>> initialLoadWaiters_;
  std::shared_ptr<ContentFilterPreparation> contentFilter_;
  // How often each trusted host's chain was allowed through the extra CA.
  // WebKit's network process hears of an allowance on another channel than
  // the load started after it, so the load may still meet the TLS error: the
  // chain is judged again and allowed a few times, never without end.
  std::map<std::string, int> extraCAAllowances_;
  // The window whose activation gives the page the focus (not owned).
  void* watchedWindow_ = nullptr;
  // Weakly held by answers that may come after the host is gone. Last member.
  platform::LifetimeToken lifetime_;
};

}  // namespace orvik
