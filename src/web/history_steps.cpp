/*
 * Decides whether a back or forward navigation may go ahead. allows() lets through other kinds of
 * navigation and targets that are not among the history's entries, and hands the rest to
 * allowsStep(). There a step passes if its address is the one held in ownStep_, or else by
 * spending a recent activation, which taken_ remembers from call to call.
 */
#include "web/history_steps.h"

#include <webkit/webkit.h>

#include "web/browser_hand_off.h"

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
    // WebKit hands over the list cells but keeps the items, so only the cells are freed, even
    // after an early match.
    g_list_free(list);
  }
  return found;
}

}  // namespace

bool HistorySteps::allows(WebKitNavigationAction* action, const BrowserHandOff& handOff,
                          WebKitBackForwardList* history) {
  if (!action || webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) {
    return true;
  }
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* target = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string uri = target ? target : "";
  // A frame's own load: not a step of the page.
  if (history && !uri.empty() && !isHistoryEntry(history, uri)) return true;
  const double since = static_cast<double>(g_get_monotonic_time() - handOff.lastActivationAt()) / G_USEC_PER_SEC;
  return allowsStep(uri, handOff.activations(), since);
}

bool HistorySteps::allowsStep(const std::string& uri, std::uint64_t activations, double secondsSinceLast) {
  const auto own = std::move(ownStep_);
  // Moving out of an optional leaves it engaged, so this reset makes the permission last for one
  // call, matched or not.
  ownStep_.reset();
  if (own && *own == uri) return true;
  if (activations <= taken_ || secondsSinceLast > kStepWithinSeconds) return false;
  // With activations at 3 and taken_ at 2 the step passes and taken_ becomes 3; another step is
  // refused until the count grows.
  taken_ = activations;
  return true;
}

}  // namespace orvik
