// What a web view may hand to the desktop's browser: at most one address for
// each press or key press the user made in that view, and only for a request
// of the document the user pressed, made while WebKit handled that press (a
// navigation or new window it calls a user gesture). A document that opens
// thirty windows from one click, or sends the top window away every second
// after it, gets one address out; a document nobody touched gets none. Without
// this the program would be a tool for flooding the user's browser with
// whatever another site names.
//
// WebKit's gesture flag alone does not say which gesture it is (every
// window.open in one click handler carries it, and the program's own scripts
// may too), so each view counts the user's presses itself; a request takes
// the count current when WebKit asked about it, and each count is spent once.
// Nor does the flag say which document was pressed: WebKit carries a press in
// the service's page into a frame's message handler (the page posts it a
// message on a click or key) and into its blur handler, where the frame's
// window.open is a gesture too. WebKitGTK does not say which frame asks
// either; what it does say decides whether a request is the pressed
// document's:
//  - the request's mouse button: WebKit gives one only for a real press or
//    key (Enter on a focused link) that activated a link of the asking
//    document itself, never for a script's window.open, a location
//    change or a scripted click();
//  - the request's Referer, which no document can write another origin's
//    into: one of a trusted page's says the service's own page asks, wherever
//    in the view the press was.
// A frame of another site therefore hands an address on only through a link
// of its own that the user pressed; what its scripts open, even
// from its own click handler, stays in.
//
//   BrowserHandOff handOff;
//   handOff.watch(viewWidget);                          // counts the user's presses
//   decide-policy (navigation, new window):  handOff.requested(uri, BrowserHandOff::askingOf(action, trusted));
//   a refused top-level page:  if (handOff.mayHandOn(uri)) open it, else log it as kept back
//   create (window.open):      if (handOff.mayHandOn(uri, BrowserHandOff::askingOf(action, trusted))) open it
//
// Owner: the view's host (the main web view's, or one call view's page).
// THREAD-SAFETY: main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitNavigationAction WebKitNavigationAction;

namespace orvik {

class BrowserHandOff {
 public:
  // How a request came about, as WebKit tells it.
  struct Asking {
    // WebKit counts it a user gesture's.
    bool userGesture = false;
    // A real press or key activated a link of the asking document.
    bool pressedThere = false;
    // Its Referer is one of a trusted page's: the service's own page asks.
    bool fromTrustedPage = false;
  };
  // What `action` tells; `isTrustedOrigin` judges the Referer ("scheme://host:port"
  // or a whole address).
  static Asking askingOf(WebKitNavigationAction* action,
                         const std::function<bool(std::string_view address)>& isTrustedOrigin);

  BrowserHandOff() = default;
  ~BrowserHandOff();
  BrowserHandOff(const BrowserHandOff&) = delete;
  BrowserHandOff& operator=(const BrowserHandOff&) = delete;

  // Counts every press, touch and (non-modifier) key press the user makes in
  // `widget`, before the widget itself sees it. One widget per hand-off.
  void watch(GtkWidget* widget);
  // The user pressed something in the watched view.
  void userInput();
  // The user pressed something that activates what it is on: a pointer's
  // press or a touch (also counted by userInput), or Enter or Space.
  void userActivation();
  // How many of those the user made in the view so far, and when the last
  // came (g_get_monotonic_time's microseconds; 0 before the first).
  std::uint64_t activations() const { return activations_; }
  std::int64_t lastActivationAt() const { return lastActivationAt_; }
  // WebKit asked whether it may navigate to (or open a window for) `url`,
  // and said how the request came about. Only a gesture's request of the
  // pressed document (`pressedThere` or `fromTrustedPage`) takes a press.
  void requested(const std::string& url, const Asking& asking);

  // True when a request for `url` came from a gesture whose press no earlier
  // hand-off spent: that press is spent now, and the caller hands `url` on.
  [[nodiscard]] bool mayHandOn(const std::string& url);
  // The same for a request WebKit hands over itself (a new window).
  [[nodiscard]] bool mayHandOn(const std::string& url, const Asking& asking);

 private:
  struct Request {
    std::string url;
    std::uint64_t press = 0;  // the press it came from; 0: none
  };

  std::uint64_t presses_ = 0;
  std::uint64_t spent_ = 0;
  std::uint64_t activations_ = 0;
  std::int64_t lastActivationAt_ = 0;
  // The newest requests, a few dozen at most: a refused page is handed on
  // within its own load, long before that many more requests came.
  std::deque<Request> requests_;
  // Ours, so that we can leave it whoever goes first.
  void* controller_ = nullptr;
};

}  // namespace orvik
