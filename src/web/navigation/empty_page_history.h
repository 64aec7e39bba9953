// The empty pages in a view's history. When a frame of another site sends
// the main view to about:blank (with the user's click), the program shows the
// service's page again; the empty page must not stay behind in the view's
// history, where any frame of the restored page could step back to it with
// no click at all, again and again, and have the page reloaded each time.
//
// So the main view steps back onto the service's page where the empty page
// followed its entry (the page is then in the history once, the empty page
// ahead of it), and otherwise the service's page takes the empty page's own
// history entry (a script of the program's world replaces the location,
// which WebKitGTK's load calls cannot: they always add an entry); and no step
// back or forward onto an empty page is ever made: the program's only step
// is that one back, so such a step is always a page's (or a frame's) doing.
//
//   decide-policy (navigation):  the gate refuses a step onto an empty page (navigation_gate.h)
//   the foreign empty page ended:  gate.expectEmptyPageReplaced();
//                                  step back onto lastTrusted, or replaceEmptyPage(view, lastTrusted, cancellable);
//
// THREAD-SAFETY: main thread only.
#pragma once

#include <string>

typedef struct _GCancellable GCancellable;
typedef struct _WebKitWebView WebKitWebView;

namespace orvik {

// Loads `uri` in place of the empty page `view` shows, in the same history
// entry. WebKit names the empty page's address at that load's start (the
// script's navigation is the empty page's). Where the script cannot run, the
// page is loaded as a new entry, and the step back onto the empty page is
// refused instead. Nothing more happens once `cancellable` is cancelled.
void replaceEmptyPage(WebKitWebView* view, const std::string& uri, GCancellable* cancellable);

}  // namespace orvik
