// Which steps back or forward in the main view's history go. The program
// itself never steps a view's history but to put back the page a foreign
// empty page replaced; every other step is a document's history.back(),
// forward() or go() (or WebKit's own, for a pointer's back button), and
// WebKitGTK says neither which frame made it nor whether a press did: it
// never counts such a step a user gesture's. A frame of another site in the
// service's page could otherwise step the view between two entries of the
// service's page over and over with no click, each step loading the page
// again and losing what it held. So a step goes only when a press of the
// user's in the view that activates what it is on (a pointer's press or
// touch, Enter or Space: not typing) came shortly before it and no earlier
// step took that press: one step for each such press, and none without one.
// A step of the top document is told by its address: one of the view's
// history entries (they are the top document's addresses). The loads a
// step makes of the frames of the page it goes to are history loads too,
// of the frames' own addresses, and go with it, as does a frame's step
// through its own history, which loads only that frame
// (webkit_navigation.h reads which a step is).
//
//   HistorySteps steps;
//   a step of the top document:  if (!steps.allowsStep(uri, presses, secondsSinceLast)) ignore it
//   the program's own step:      steps.expectOwnStep(backURI); webkit_web_view_go_back(view);
//
// THREAD-SAFETY: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvik {

class HistorySteps {
 public:
  // How long after its press a step may come: a page's click handler
  // steps within milliseconds of it, on a busy machine within a second.
  static constexpr double kStepWithinSeconds = 2.0;

  // The program is about to step the view's history itself, onto `uri`:
  // that one step goes.
  void expectOwnStep(std::string uri) { ownStep_ = std::move(uri); }

  // Whether a step of the top document onto `uri` may go: `activations`
  // counted so far, the last of them `secondsSinceLast` ago.
  bool allowsStep(const std::string& uri, std::uint64_t activations, double secondsSinceLast);

 private:
  // The presses counted up to the last step that went.
  std::uint64_t taken_ = 0;
  std::optional<std::string> ownStep_;
};

}  // namespace orvik
