// What a web view may hand to the desktop's browser: at most one address for
// each press or key press the user made in that view, and only for a request
// WebKit made while handling one (a navigation or new window it calls a user
// gesture). A document that opens thirty windows from one click, or sends the
// top window away every second after it, gets one address out; a document
// nobody touched gets none. Without this the program would be a tool for
// flooding the user's browser with whatever another site names.
//
// WebKit's gesture flag alone does not say which gesture it is (every
// window.open in one click handler carries it, and the program's own scripts
// may too), so each view counts the user's presses itself; a request takes
// the count current when WebKit asked about it, and each count is spent once.
//
//   BrowserHandOff handOff;
//   handOff.watch(viewWidget);                          // counts the user's presses
//   decide-policy (navigation, new window):  handOff.requested(uri, isUserGesture);
//   a refused top-level page:  if (handOff.mayHandOn(uri)) open it, else log it as kept back
//   create (window.open):      if (handOff.mayHandOn(uri, isUserGesture)) open it
//
// Owner: the view's host (the main web view's, or one call view's page).
// THREAD-SAFETY: main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace orvik {

class BrowserHandOff {
 public:
  BrowserHandOff() = default;
  ~BrowserHandOff();
  BrowserHandOff(const BrowserHandOff&) = delete;
  BrowserHandOff& operator=(const BrowserHandOff&) = delete;

  // Counts every press, touch and (non-modifier) key press the user makes in
  // `widget`, before the widget itself sees it. One widget per hand-off.
  void watch(GtkWidget* widget);
  // The user pressed something in the watched view.
  void userInput();
  // WebKit asked whether it may navigate to (or open a window for) `url`,
  // and said whether a user gesture made it ask.
  void requested(const std::string& url, bool userGesture);

  // True when a request for `url` came from a gesture whose press no earlier
  // hand-off spent: that press is spent now, and the caller hands `url` on.
  [[nodiscard]] bool mayHandOn(const std::string& url);
  // The same for a request WebKit hands over itself (a new window).
  [[nodiscard]] bool mayHandOn(const std::string& url, bool userGesture);

 private:
  struct Request {
    std::string url;
    std::uint64_t press = 0;  // the press it came from; 0: none
  };

  std::uint64_t presses_ = 0;
  std::uint64_t spent_ = 0;
  // The newest requests, a few dozen at most: a refused page is handed on
  // within its own load, long before that many more requests came.
  std::deque<Request> requests_;
  // Ours, so that we can leave it whoever goes first.
  void* controller_ = nullptr;
};

}  // namespace orvik
