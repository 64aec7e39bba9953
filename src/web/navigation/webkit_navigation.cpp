#include "web/navigation/webkit_navigation.h"

#include <string>

#include <webkit/webkit.h>

#include "core/native_logger.h"
#include "web/navigation/browser_hand_off.h"
#include "web/navigation/download_refusal.h"

namespace orvik {
namespace {

bool isItemOf(WebKitBackForwardListItem* item, const std::string& uri) {
  const char* address = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
  const char* original = item ? webkit_back_forward_list_item_get_original_uri(item) : nullptr;
  return (address && uri == address) || (original && uri == original);
}

// Whether `uri` is the address of an entry of `history` (WebKit may have
// made the step's entry the current one by the time it asks).
bool isHistoryEntry(WebKitBackForwardList* history, const std::string& uri) {
  bool found = isItemOf(webkit_back_forward_list_get_current_item(history), uri);
  for (GList* list : {webkit_back_forward_list_get_back_list(history),
                      webkit_back_forward_list_get_forward_list(history)}) {
    for (GList* node = list; node && !found; node = node->next) {
      found = isItemOf(WEBKIT_BACK_FORWARD_LIST_ITEM(node->data), uri);
    }
    g_list_free(list);
  }
  return found;
}

NavigationRequest requestOf(WebKitNavigationAction* action, bool newWindow, WebKitBackForwardList* history,
                            const BrowserHandOff& presses) {
  NavigationRequest request;
  WebKitURIRequest* uriRequest = webkit_navigation_action_get_request(action);
  const char* target = uriRequest ? webkit_uri_request_get_uri(uriRequest) : nullptr;
  request.target = target ? target : "";
  request.newWindow = newWindow;
  request.historyStep = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
  if (!request.historyStep) return request;
  // A frame's own load (a step's frames, or a frame's step through its own
  // history) names no entry of the view's history.
  request.stepOfTop = !history || request.target.empty() || isHistoryEntry(history, request.target);
  request.activations = presses.activations();
  request.secondsSinceActivation =
      static_cast<double>(g_get_monotonic_time() - presses.lastActivationAt()) / G_USEC_PER_SEC;
  return request;
}

}  // namespace

NavigationGate::Action decideNavigation(NavigationGate& gate, WebKitPolicyDecision* decision, int type,
                                        WebKitWebView* view, BrowserHandOff& handOff,
                                        const std::function<bool(std::string_view address)>& trustedOrigin) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const NavigationRequest request = requestOf(action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                                             webkit_web_view_get_back_forward_list(view), handOff);
  const auto verdict = gate.navigationAction(request);
  switch (verdict) {
    case NavigationGate::Action::refuseStepToBlank:
      nativeLog("[WebView] ❌ a step back or forward to an empty page was refused: the program did not load it");
      break;
    case NavigationGate::Action::refuseStepWithoutPress:
      nativeLog("[WebView] ❌ a step back or forward in history was refused: no press of the user's made it");
      break;
    case NavigationGate::Action::refuseBlank:
      nativeLog("[WebView] ❌ call window refused a navigation to about:blank: not the program's");
      break;
    case NavigationGate::Action::allow:
    case NavigationGate::Action::refuseByRule:
      // Whether a press of the user's in the asking document made it,
      // should its address be handed on.
      if (!request.target.empty()) handOff.requested(request.target, BrowserHandOff::askingOf(action, trustedOrigin));
      break;
  }
  if (verdict != NavigationGate::Action::allow) webkit_policy_decision_ignore(decision);
  return verdict;
}

bool decideResponse(NavigationGate& gate, WebKitPolicyDecision* decision, std::string_view who) {
  // The last moment before a document (of the top or of a frame) would commit.
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
  const char* target = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
      gate.refusesResponse(target ? target : "")) {
    webkit_policy_decision_ignore(decision);
    return true;
  }
  // Every frame's, never WebKit's default, which saves attachments.
  decideFrameResponse(response, who);
  return true;
}

namespace {

NavigationGate::Start endWhereRefused(NavigationGate::Start verdict, WebKitWebView* view) {
  // WebKit fails every load of the page while a navigation of its own site
  // is on its way: the refused one ends now, not at its response. (One of
  // another site goes on in another web process, where stopping it would
  // also stop the page's loads under way.)
  if (verdict == NavigationGate::Start::refusedEnd) webkit_web_view_stop_loading(view);
  return verdict;
}

}  // namespace

NavigationGate::Start startLoad(NavigationGate& gate, WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return endWhereRefused(gate.started(uri ? uri : ""), view);
}

NavigationGate::Start redirectLoad(NavigationGate& gate, WebKitWebView* view) {
  // At a redirect the view names the address the load was sent to.
  const char* uri = webkit_web_view_get_uri(view);
  return endWhereRefused(gate.redirected(uri ? uri : ""), view);
}

bool shownChainHolds(WebKitWebView* view, const std::function<bool(GTlsCertificate* certificate)>& holds) {
  GTlsCertificate* certificate = nullptr;
  GTlsCertificateFlags errors{};
  return webkit_web_view_get_tls_info(view, &certificate, &errors) && certificate && holds && holds(certificate);
}

}  // namespace orvik
