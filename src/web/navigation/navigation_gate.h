// The one gate of a web view's navigations: the main view's host and each
// call view ask it, in plain values, at each moment WebKit tells of one (a
// navigation or new window asked for, the main frame's load started, its
// response, its commit, its failure and its end), and do what it answers.
// The rules it holds are the walls of the navigation wing: only the
// service's own pages become the top document (top_document_guard.h), a
// step through the history goes only for a press (history_steps.h), no
// frame goes to a served file, and a page of the pinned host shows only on
// a chain the pin test passed.
//
// A refused top-level navigation is only the navigation's end. WebKit stops
// the loads of the page on screen when it lets a navigation of the top
// window go, and, where the new page is of the shown page's own site (one
// web process for both), fails every load the page makes until that
// navigation has committed or ended. WebKitGTK does not say, when it asks,
// whether a navigation is the top window's; the load's start comes after
// it was allowed, mostly without its address: so the gate judges a start by
// the navigations allowed since the page's last commit or own end (one: that
// one; several, as when a navigation of the top window was taken over by
// the next before it started: refused when each of them would be, else
// judged at its response; none: at its response), and says when a refused
// load must end at once rather than at its response (the site's server may
// take seconds, or never answer). What the page had under way at the moment
// WebKit let the navigation go is lost all the same: WebKit stops it a
// moment after the program answered (half a second on a busy machine), for
// another site's page too, and before the load's start, so before the
// program hears which frame the navigation is for.
//
//   NavigationGate gate(rules);
//   decide-policy (navigation, new window):  gate.navigationAction(request) → allow, or ignore it
//   load-changed STARTED:    gate.started(viewURI): page / refused (its events are the gate's) / refusedEnd (stop it now)
//   load-changed REDIRECTED: gate.redirected(uri): the same answers, for the address it was sent to
//   response (main frame):   if (gate.refusesResponse(uri)) ignore it
//   load-changed COMMITTED:  gate.committed(uri, chainPinned): show, or replace the document
//   load-failed:             gate.failed(uri);   load-changed FINISHED: if (gate.finished()) return;
//
// THREAD-SAFETY: main thread only (values; `Rules`' functions run inside its calls).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "web/navigation/history_steps.h"
#include "web/navigation/top_document_guard.h"

namespace orvik {

// Whether any frame of a view may navigate to `uri`: never to a served file
// (as a document, an SVG or an HTML file would run script in the scheme's
// own origin), and to a file: address only inside the program's folders.
bool allowsNavigation(const std::string& uri,
                      const std::function<bool(const std::string& fileURI)>& isFileInsideAppFolders);

// Whether two addresses are of one site as WebKit keeps its web processes:
// the same registrable domain (by the public suffix list), or the same
// address literal or single name. False when either has no host.
bool isSameSite(const std::string& one, const std::string& other);

// A navigation or new window WebKit asks about, as the view read it.
struct NavigationRequest {
  // Empty when WebKit names none.
  std::string target;
  bool newWindow = false;
  // A step back or forward through the history.
  bool historyStep = false;
  // ... onto an entry of the view's own history: the top document's step.
  bool stepOfTop = false;
  // The presses the view counted so far, the last of them this long ago.
  std::uint64_t activations = 0;
  double secondsSinceActivation = 0.0;
};

class NavigationGate {
 public:
  struct Rules {
    // Whether `uri` may be the top document (about:blank aside).
    TopDocumentGuard::Allows allowsTop;
    // Where a refused top-level page's address goes.
    TopDocumentGuard::Open openOutside;
    std::function<bool(const std::string& fileURI)> isFileInsideAppFolders;
    // A call view: no frame goes to about:blank, but for the program's own load.
    bool onlyOwnBlank = false;
    // The main view: the top document steps through its history only for a press.
    bool stepsByPress = false;
    // Whose pages show only on a pinned chain.
    std::string pinnedHost;
  };

  explicit NavigationGate(Rules rules);

  enum class Action {
    allow,
    refuseStepToBlank,       // a step back or forward onto an empty page
    refuseStepWithoutPress,  // a step of the top document no press made
    refuseBlank,             // a call view's frame sent to an empty page
    refuseByRule,            // a served file, or a file outside the program's folders
  };
  Action navigationAction(const NavigationRequest& request);

  enum class Start {
    page,        // the page's own load
    refused,     // refused: it and its events up to its end are the gate's
    refusedEnd,  // refused, and of the shown page's site: end it now
  };
  // The main frame's load started; `viewURI` is what the view shows as its
  // address then (the shown page's when WebKit does not name the new one).
  // Judged by the navigations allowed since the main frame's last event.
  Start started(const std::string& viewURI);
  // The main frame's load was redirected to `uri`: asked again, as at its
  // start. `page` for a load that goes on as the page's; a load refused
  // before stays refused.
  Start redirected(const std::string& uri);
  // The address of the main frame's load refused now, while it runs.
  const std::optional<std::string>& refusedAddress() const { return guard_.refusedAddress(); }
  // The main frame's response for `uri`: true when it must be ignored.
  bool refusesResponse(const std::string& uri);

  enum class Commit { show, ownBlank, refuseForeign, refuseBlank, refusePin };
  // The main frame committed `uri`; `chainPinned` is asked only for a page
  // held to the pin (one of the pinned host, or one whose host cannot be read).
  Commit committed(const std::string& uri, const std::function<bool()>& chainPinned);
  TopDocumentGuard::Failure failed(const std::string& uri);
  bool finished();

  void expectOwnBlank() { guard_.expectOwnBlank(); }
  bool expectsOwnBlank() const { return guard_.expectsOwnBlank(); }
  void expectEmptyPageReplaced() { guard_.expectEmptyPageReplaced(); }
  void expectOwnStep(std::string uri) { steps_.expectOwnStep(std::move(uri)); }

 private:
  // The address a start of the main frame's load is judged by: one of
  // `allowed` (the navigations allowed since its last event), or `viewURI`;
  // and whether the load, if refused, would hold the page's loads (it may
  // be of the shown page's site) until it ends.
  struct Judged {
    std::string address;
    bool holdsPage = false;
  };
  Judged judgedStart(const std::string& viewURI, const std::vector<std::string>& allowed) const;

  Rules rules_;
  TopDocumentGuard guard_;
  HistorySteps steps_;
  // The addresses of the navigations allowed since the page's last commit
  // or own end: the next start is one of them, when it was asked about.
  std::vector<std::string> allowedSince_;
  // The top document committed last.
  std::string shown_;
};

}  // namespace orvik
