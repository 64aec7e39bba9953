// The navigation wing's side toward WebKit, written once for both kinds of
// view: reads what WebKit's navigation events carry into the gate's plain
// values, and answers WebKit with what the gate decided. The main view's
// host and each call view call these from their own signal handlers, where
// each also tells its own load state.
//
//   decide-policy (navigation, new window):  if (decideNavigation(gate, decision, type, view, handOff, trusted)
//                                                != allow) return TRUE;
//   decide-policy (response):                return decideResponse(gate, decision, who);
//   load-changed STARTED:                     startLoad(gate, view)
//   load-changed REDIRECTED:                  redirectLoad(gate, view)
//   load-changed COMMITTED:                   gate.committed(uri, [&] { return shownChainHolds(view, holds); })
//
// THREAD-SAFETY: main thread only (WebKit's signals).
#pragma once

#include <functional>
#include <string_view>

#include "web/navigation/navigation_gate.h"

typedef struct _GTlsCertificate GTlsCertificate;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitWebView WebKitWebView;

namespace orvik {

class BrowserHandOff;

// Asks `gate` about a navigation or new window `view` was asked to make
// (`decision` of WebKit's `type`), and ignores it when refused, with a log
// line for each refusal of the history and the empty page. A request not
// refused for those is first told to `handOff`, with whether a press of the
// user's in the asking document made it (`trustedOrigin` judges its Referer).
NavigationGate::Action decideNavigation(NavigationGate& gate, WebKitPolicyDecision* decision, int type,
                                        WebKitWebView* view, BrowserHandOff& handOff,
                                        const std::function<bool(std::string_view address)>& trustedOrigin);

// The response of any frame's load: the main frame's is ignored where the
// gate refuses it; every frame's goes through the download wall
// (download_refusal.h), which logs with `who`. Always handled.
bool decideResponse(NavigationGate& gate, WebKitPolicyDecision* decision, std::string_view who);

// Tells `gate` that the main frame's load of `view` started, or was
// redirected: its verdict; a refused load's events up to its end are the
// gate's, and a load refused where the page's own loads would wait for it
// (refusedEnd) is stopped at once. Its caller also ends the connection that
// carried it (PinnedTunnel::endConnectionsTo), which WebKit's stop alone may
// leave waiting for a server that never answers.
NavigationGate::Start startLoad(NavigationGate& gate, WebKitWebView* view);
NavigationGate::Start redirectLoad(NavigationGate& gate, WebKitWebView* view);

// Whether the chain `view` shows for its committed page passes `holds`;
// false without one.
bool shownChainHolds(WebKitWebView* view, const std::function<bool(GTlsCertificate* certificate)>& holds);

}  // namespace orvik
