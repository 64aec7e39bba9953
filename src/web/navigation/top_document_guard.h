// Keeps a web view's top document one of the service's own: a main-frame
// load of any other address (a frame of another site setting top.location, a
// link or form aimed at _top, a redirect away) never commits; its address is
// handed to the desktop's browser instead, as new-window requests are. A
// window without an address bar that showed another site's page inside the
// program's own frame would be a perfect phishing page, and the program
// would go on calling into it.
//
// WebKitGTK's navigation decisions do not say whether they are for the main
// frame, so the guard acts on what does: the main frame's load start (before
// the load state hears of the load, when WebKit names its address by then),
// its response (before any of the new document runs) and its failure (a host
// that does not resolve).
//
// The views ask it through their NavigationGate (navigation_gate.h):
//
//   TopDocumentGuard guard(allows, openOutside);
//   load-changed STARTED:   if (guard.started(uri)) return;      // refused: not a load of the page
//   response decision:      if (main frame && guard.refusesResponse(uri)) ignore;
//   load-failed:            guard.failed(uri): refusedUnheard → nothing to show;
//                           refused → a cancelled load for the load state
//   load-changed COMMITTED: if (!guard.committed(uri)) replace the document
//   load-changed FINISHED:  if (guard.finished()) return;
//
// about:blank is no page of the service's: it becomes the top document only
// when the program itself loads it (expectOwnBlank() first), once. Whoever
// else navigates a view there (a frame with the user's click, the opener of
// a call window) would leave the program with an empty page it goes on
// trusting, or one the opener writes into.
//
// The page that replaces an empty page the program refused starts under the
// empty page's address (expectEmptyPageReplaced() first).
//
// THREAD-SAFETY: main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

// Whether `uri` may be a view's top document: a page of an origin
// `isTrustedOrigin` accepts ("scheme://host[:port]" as written), or, for the
// main view, the start address's own origin (scheme, host and port) or, when
// the start address is a file, that file itself.
bool isAllowedTopDocument(const std::string& uri, const std::function<bool(std::string_view origin)>& isTrustedOrigin,
                          const std::optional<std::string>& startURL = std::nullopt);

// Whether `uri` is about:blank (with or without a query or fragment), in
// any case of letters.
bool isBlankAddress(const std::string& uri);

// "scheme://host[:port]" of `uri` as written (the scheme in lower case, the
// port only when it names one), IPv6 hosts in brackets; empty without a host
// and when parseWebAddress does not read `uri`.
std::string originOfAddress(const std::string& uri);

class TopDocumentGuard {
 public:
  using Allows = std::function<bool(const std::string& uri)>;
  using Open = std::function<void(const std::string& uri)>;

  TopDocumentGuard(Allows allows, Open openOutside);

  // Whether `uri` may be the top document now: about:blank only while the
  // program's own load of it is expected.
  bool allows(const std::string& uri) const;

  // The program itself is about to load about:blank in the view: that one
  // load may become the top document.
  void expectOwnBlank() { ownBlankExpected_ = true; }
  bool expectsOwnBlank() const { return ownBlankExpected_; }
  // The program is about to replace the empty page shown by a script of its
  // own: the next load's start names the empty page, and that load is
  // judged at its response. Any start spends it.
  void expectEmptyPageReplaced() { replacementExpected_ = true; }
  // The main frame committed `uri`: false when it must not stay. The
  // program's own about:blank passes once.
  bool committed(const std::string& uri);

  // A main-frame load started at `uri`. True when it is refused: it and its
  // events up to its end (failure, finish) are the guard's, not the page's.
  // WebKit often names a page-started load's address only after its start:
  // such a load is refused at its response or failure instead.
  bool started(const std::string& uri);
  // The main frame's load was redirected to `uri`: true when it is refused
  // from now on (it was, or `uri` may not be the top document), as if it had
  // been refused at its start. The address is handed on at its end.
  bool redirected(const std::string& uri);
  // The address of the load refused now, while it runs.
  const std::optional<std::string>& refusedAddress() const { return refused_; }
  // The main frame's response for `uri` came: true when the load must be
  // ignored (a refused load, or one that reached another address); its
  // address has then been handed on.
  bool refusesResponse(const std::string& uri);

  enum class Failure {
    pageOwn,         // the page's own load failed
    refused,         // a refused load the load state heard start: show it as cancelled
    refusedUnheard,  // a load refused at its start: nothing to show
  };
  // The main frame's load of `uri` failed. A refused load's address is handed
  // on if it was not yet.
  Failure failed(const std::string& uri);
  // The main frame's load ended: true right after a failure refusedUnheard.
  bool finished();

 private:
  void handOn(const std::string& uri);

  Allows allows_;
  Open open_;
  // The load refused at its start, while it runs.
  std::optional<std::string> refused_;
  // The current load's address went to the browser.
  bool handedOn_ = false;
  bool refusedEnding_ = false;
  bool ownBlankExpected_ = false;
  bool replacementExpected_ = false;
};

}  // namespace orvik
