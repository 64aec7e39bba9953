#include "web/call_window_web_view.h"

#include <algorithm>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "core/file_security.h"
#include "core/native_logger.h"
#include "core/service_config.h"
#include "core/web_address.h"
#include "core/web_origin.h"
#include "platform/dispatch/task_queue.h"
#include "web/call_window_handlers.h"
#include "web/certificate_pinning.h"
#include "web/navigation/browser_hand_off.h"
#include "web/navigation/navigation_gate.h"
#include "web/navigation/webkit_navigation.h"
#include "web/page_scripts.h"
#include "web/web_uri_glue.h"

namespace orvik {
namespace {

constexpr const char* kPageKey = "orvik-call-page";
// How the call views' refusals of a response open their log lines.
constexpr const char* kCallViewLogPrefix = "[WebView] call window:";

// A copy of every setting a program may change, so the call view's changes
// stay its own.
WebKitSettings* copyOfSettings(WebKitSettings* from) {
  WebKitSettings* to = webkit_settings_new();
  guint count = 0;
  GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(from), &count);
  for (guint i = 0; i < count; ++i) {
    const GParamFlags flags = specs[i]->flags;
    if ((flags & G_PARAM_READWRITE) != G_PARAM_READWRITE || (flags & G_PARAM_CONSTRUCT_ONLY) ||
        (flags & G_PARAM_DEPRECATED)) {
      continue;
    }
    GValue value = G_VALUE_INIT;
    g_value_init(&value, specs[i]->value_type);
    g_object_get_property(G_OBJECT(from), specs[i]->name, &value);
    g_object_set_property(G_OBJECT(to), specs[i]->name, &value);
    g_value_unset(&value);
  }
  g_free(specs);
  return to;
}

}  // namespace

// One call view: what its signals need, kept on the view and freed with it.
struct CallWindowWebViews::CallPage {
  const ServiceConfig& service;
  std::shared_ptr<CertificateTrust> trust;
  std::weak_ptr<std::vector<CallPage*>> registry;
  WebKitWebView* view = nullptr;
  // The document on screen passed the pin test (or its host is not pinned).
  bool documentVerified = false;
  std::string shownURI;
  // What this view's documents put in their messages, once told.
  std::string bridgeView = newBridgeViewName();
  // Only the service's own pages become the top document.
  std::unique_ptr<NavigationGate> gate;
  std::function<bool(GTlsCertificate*, const std::string&)> pinnedTrustHolds;
  // At most one address to the desktop's browser per press of the user's in this view.
  BrowserHandOff handOff;

  bool isTrustedDocument() const { return documentVerified && service.isTrustedOrigin(shownURI); }
  // The origin of the trusted document shown, as its `location.origin`
  // spells it; empty when the document shown is not one.
  std::string trustedOrigin() const {
    if (!isTrustedDocument()) return {};
    const auto origin = webOriginOf(shownURI);
    return origin ? origin->serialized() : std::string();
  }

  void showBlank() {
    documentVerified = false;
    shownURI.clear();
    gate->expectOwnBlank();
    webkit_web_view_stop_loading(view);
    // Replace what was sent; not from inside WebKit's signal.
    platform::mainQueue().post([shown = WEBKIT_WEB_VIEW(g_object_ref(view))] {
      webkit_web_view_load_uri(shown, "about:blank");
      g_object_unref(shown);
    });
  }

  void onCommitted() {
    const char* uri = webkit_web_view_get_uri(view);
    const std::string current = uri ? uri : "";
    const auto chainPinned = [this] {
      return shownChainHolds(view, [this](GTlsCertificate* shown) {
        return pinnedTrustHolds(shown, service.pinnedWebHost);
      });
    };
    const auto verdict = gate->committed(current, chainPinned);
    switch (verdict) {
      case NavigationGate::Commit::refuseBlank:
      case NavigationGate::Commit::refuseForeign:
        // Not reached while the start and the response are refused, nor for
        // an empty page refused at its navigation.
        nativeLog("[WebView] ❌ call window refused a page of " +
                  (verdict == NavigationGate::Commit::refuseBlank ? std::string("about:blank") : hostOf(current)) +
                  ": not the service's");
        showBlank();
        return;
      case NavigationGate::Commit::refusePin:
        nativeLog("[WebView] ❌ call window refused " + service.pinnedWebHost + ": certificate pinning failed");
        showBlank();
        return;
      case NavigationGate::Commit::ownBlank:
        return;  // the program's own empty page: nothing to trust
      case NavigationGate::Commit::show:
        break;
    }
    documentVerified = true;
    shownURI = current;
    nameBridgeView(view, bridgeView);
  }

  static void free(gpointer data) {
    auto* page = static_cast<CallPage*>(data);
    if (auto pages = page->registry.lock()) std::erase(*pages, page);
    delete page;
  }
};

namespace {

using CallPage = CallWindowWebViews::CallPage;

void loadChangedThunk(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* page = static_cast<CallPage*>(data);
  if (event == WEBKIT_LOAD_STARTED) (void)startLoad(*page->gate, page->view);
  if (event == WEBKIT_LOAD_REDIRECTED) (void)redirectLoad(*page->gate, page->view);
  if (event == WEBKIT_LOAD_FINISHED && page->gate->finished()) return;
  if (event == WEBKIT_LOAD_COMMITTED) page->onCommitted();
  // Again, in case the first word reached the document before its bridge.
  if (event == WEBKIT_LOAD_FINISHED && page->documentVerified) nameBridgeView(page->view, page->bridgeView);
}

gboolean loadFailedThunk(WebKitWebView*, WebKitLoadEvent, char* uri, GError*, gpointer data) {
  // A refused top-level load: nothing to show for it.
  return static_cast<CallPage*>(data)->gate->failed(uri ? uri : "") != TopDocumentGuard::Failure::pageOwn;
}

// The main view's navigation rule, and its rule for the top document.
gboolean decidePolicyThunk(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer data) {
  auto* page = static_cast<CallPage*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return decideResponse(*page->gate, decision, kCallViewLogPrefix);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  const ServiceConfig& service = page->service;
  return decideNavigation(*page->gate, decision, type, view, page->handOff, [&service](std::string_view address) {
           return service.isTrustedOrigin(address);
         }) != NavigationGate::Action::allow;
}

// A chain the system does not know: the main view's session already holds
// every certificate it allowed; anything else fails the load.
gboolean tlsErrorsThunk(WebKitWebView*, char*, GTlsCertificate*, GTlsCertificateFlags, gpointer) { return FALSE; }

}  // namespace

CallWindowWebViews::CallWindowWebViews(Options options) : options_(std::move(options)) {
  std::string error;
  auto trust = CertificateTrust::make(true, options_.service->extraCAFile, error);
  if (!trust) nativeLog("[WebView] ❌ certificate trust unavailable, call windows refuse the pinned host: " + error);
  trust_ = std::move(trust);
  if (!options_.pinnedTrustHolds) {
    options_.pinnedTrustHolds = [trust = trust_, service = options_.service](GTlsCertificate* certificate,
                                                                            const std::string& host) {
      return trust && evaluatePinnedTrust(*trust, chainOf(certificate), host, service->webPins);
    };
  }
}

CallWindowWebViews::~CallWindowWebViews() = default;

bool CallWindowWebViews::hasMarker(std::string_view url) { return url.find(kMarker) != std::string_view::npos; }

bool CallWindowWebViews::isAudioCall(std::string_view url) {
  const std::string text(url);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED_QUERY, nullptr);
  if (!parsed) return true;
  bool audio = true;
  if (const char* query = g_uri_get_query(parsed)) {
    GUriParamsIter iter;
    g_uri_params_iter_init(&iter, query, -1, "&", G_URI_PARAMS_NONE);
    char* name = nullptr;
    char* value = nullptr;
    while (g_uri_params_iter_next(&iter, &name, &value, nullptr)) {
      const bool isCallType = name && std::string_view(name) == "callType";
      if (isCallType) audio = !value || !*value || std::string_view(value) == "audio";
      g_free(name);
      g_free(value);
      if (isCallType) break;
    }
  }
  g_uri_unref(parsed);
  return audio;
}

bool CallWindowWebViews::isTrustedCallURL(const std::string& url) const {
  return options_.service->isTrustedOrigin(url);
}

WebKitWebView* CallWindowWebViews::make(WebKitWebView* opener, const std::string& url, const std::string& deviceUdid) {
  if (!options_.showWindow || !options_.signals) {
    nativeLog("[WebView] call window requested before the call windows exist — nothing opens");
    return nullptr;
  }
  const bool isAudio = isAudioCall(url);
  // WebKit hands the new view the opener's content manager: its page scripts
  // (the device identifier among them, as a JSON literal), its bridge and
  // the call-window handlers are the call page's too.
  if (!consoleScriptAdded_) {
    consoleScriptAdded_ = true;
    const auto script = page_scripts::callWindowConsoleScript();
    WebKitUserScript* made = webkit_user_script_new(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(opener), made);
    webkit_user_script_unref(made);
  }
  nativeLog(page_scripts::callWindowUdidLogLine(deviceUdid));

  WebKitSettings* settings = copyOfSettings(webkit_web_view_get_settings(opener));
  webkit_settings_set_user_agent(settings, page_scripts::kCallWindowUserAgent);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  const bool inspector = options_.inspectorAllowed && options_.inspectorAllowed();
  webkit_settings_set_enable_developer_extras(settings, inspector);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings", settings,
                                            "user-content-manager", webkit_web_view_get_user_content_manager(opener),
                                            nullptr));
  g_object_unref(settings);
  g_object_ref_sink(view);
  auto* page = new CallPage{*options_.service, trust_, pages_, view, false, {}, newBridgeViewName(), nullptr,
                            options_.pinnedTrustHolds, {}};
  const ServiceConfig& service = *options_.service;
  NavigationGate::Rules rules;
  rules.allowsTop = [&service](const std::string& uri) {
    return isAllowedTopDocument(uri, [&service](std::string_view origin) { return service.isTrustedOrigin(origin); });
  };
  rules.openOutside = [page, open = options_.openOutside](const std::string& uri) {
    if (!page->handOff.mayHandOn(uri)) {
      nativeLog("[WebView] call window: top-level page of " + hostOf(uri) +
                " is not the service's: kept from the browser (no click of the user's for it)");
      return;
    }
    nativeLog("[WebView] call window: top-level page of " + hostOf(uri) +
              " is not the service's: handed to the browser");
    if (open) {
      open(uri);
    } else {
      SafeURLOpener::open(uri);
    }
  };
  rules.isFileInsideAppFolders = [](const std::string& uri) { return FileSecurity::isFileInsideAppFolders(uri); };
  rules.onlyOwnBlank = true;
  rules.pinnedHost = service.pinnedWebHost;
  page->gate = std::make_unique<NavigationGate>(std::move(rules));
  page->handOff.watch(GTK_WIDGET(view));
  pages_->push_back(page);
  g_object_set_data_full(G_OBJECT(view), kPageKey, page, &CallPage::free);
  const GdkRGBA background{13.0f / 255.0f, 6.0f / 255.0f, 35.0f / 255.0f, 1.0f};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicyThunk), page);
  g_signal_connect(view, "load-changed", G_CALLBACK(loadChangedThunk), page);
  g_signal_connect(view, "load-failed", G_CALLBACK(loadFailedThunk), page);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(tlsErrorsThunk), nullptr);

  // The call window takes our reference; WebKit gets the same view back.
  options_.showWindow(CallPageView{view, isAudio, [page] { return page->isTrustedDocument(); },
                                   [page] { return page->trustedOrigin(); }});
  return view;
}

namespace {

void deliver(const BridgeMessage& message, bool verified, const ServiceConfig& service, CallWindowSignals* signals) {
  const bool trusted = message.isMainFrame && verified && service.isTrustedOrigin(message.senderOrigin());
  if (!trusted) {
    NativeLogger::shared().log("[WebView] Ignored call-window message '" + message.handler +
                                   "' from untrusted origin " + message.protocol + "://" + message.host + ":" +
                                   std::to_string(message.port) + " mainFrame=" +
                                   (message.isMainFrame ? "true" : "false"),
                               "NATIVE", NativeLogger::ForwardToWeb{true});
    return;
  }
  if (message.handler == page_scripts::kCallWindowReadyHandler) {
    if (signals) CallWindowReadyHandler(*signals).didReceive(message.body);
  } else {
    (void)CallWindowLogHandler().didReceive(message.body);
  }
}

bool isCallWindowHandler(const std::string& handler) {
  return handler == page_scripts::kCallWindowLoggerHandler || handler == page_scripts::kCallWindowReadyHandler;
}

}  // namespace

void CallWindowWebViews::didReceive(const BridgeMessage& message, bool mainDocumentVerified) {
  deliver(message, mainDocumentVerified, *options_.service, options_.signals);
}

bool CallWindowWebViews::didReceiveFromCallView(const BridgeMessage& message) {
  const auto found = std::find_if(pages_->begin(), pages_->end(), [&](const CallPage* page) {
    return !message.view.empty() && page->bridgeView == message.view;
  });
  if (found == pages_->end()) return false;
  // The main window's handlers are not the call page's to use.
  if (!isCallWindowHandler(message.handler)) return true;
  const CallPage& page = **found;
  // The message must come from the very document the view shows and vouched for.
  const bool verified = page.isTrustedDocument() && webOriginOf(page.shownURI) == message.senderOrigin();
  deliver(message, verified, *options_.service, options_.signals);
  return true;
}

}  // namespace orvik
