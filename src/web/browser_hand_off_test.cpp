/*
 * Replays scripted presses, requests and hand-offs against a fresh BrowserHandOff and compares the
 * addresses let out, in order. Presses enter through userInput() directly, so no widget or GTK
 * event takes part and watch() is not covered.
 */
#include "web/browser_hand_off.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvik {
namespace {

// What a view sees, step by step: the user's presses, WebKit's requests with
// their gesture flag, and the hand-offs the host asks for; the addresses that
// would reach the browser.
struct Step {
  enum Kind { press, request, handOn, newWindow } kind;
  // The defaults let a row give only what its kind reads: a press needs no address, and a handOn
  // ignores the gesture flag.
  std::string url = {};
  bool gesture = false;
};

std::vector<std::string> handedOn(const std::vector<Step>& steps) {
  BrowserHandOff handOff;
  std::vector<std::string> opened;
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::press:
        handOff.userInput();
        break;
      case Step::request:
        handOff.requested(step.url, step.gesture);
        break;
      case Step::handOn:
        // A granted hand-off spends the press, so asking is itself a step that changes what later
        // steps get.
        if (handOff.mayHandOn(step.url)) opened.push_back(step.url);
        break;
      case Step::newWindow:
        // The flag goes straight in with the address, so a newWindow step needs no request step
        // before it.
        if (handOff.mayHandOn(step.url, step.gesture)) opened.push_back(step.url);
        break;
    }
  }
  return opened;
}

// In the row with two presses, the first is spent on a, so b is refused; the second is spent on c,
// so the last a is refused: {a, c}.
TEST(BrowserHandOff, OneAddressLeavesForEachPressAndNoneWithout) {
  const std::string a = "https://evil.example/a", b = "https://evil.example/b", c = "https://evil.example/c";
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> opened;
  };
  const std::vector<Case> cases = {
      {"nobody pressed anything: a gesture flag proves nothing",
       {{Step::request, a, true}, {Step::handOn, a}, {Step::newWindow, b, true}},
       {}},
      {"a press, then requests WebKit calls no gesture's",
       {{Step::press}, {Step::request, a, false}, {Step::handOn, a}, {Step::newWindow, b, false}},
       {}},
      {"one press, many windows from its handler: the first only",
       {{Step::press}, {Step::newWindow, a, true}, {Step::newWindow, b, true}, {Step::newWindow, c, true}},
       {a}},
      {"one press, a refused page and windows after it",
       {{Step::press}, {Step::request, a, true}, {Step::handOn, a}, {Step::newWindow, b, true}, {Step::handOn, a}},
       {a}},
      {"each new press lets one more through",
       {{Step::press}, {Step::newWindow, a, true}, {Step::newWindow, b, true}, {Step::press},
        {Step::newWindow, c, true}, {Step::newWindow, a, true}},
       {a, c}},
      {"a press made after the request does not count for it",
       {{Step::request, a, true}, {Step::press}, {Step::handOn, a}},
       {}},
      {"a hand-off only for an address some request named",
       {{Step::press}, {Step::request, a, true}, {Step::handOn, b}, {Step::handOn, a}},
       {a}},
      {"the newest request for an address decides",
       {{Step::press}, {Step::request, a, true}, {Step::request, a, false}, {Step::handOn, a}},
       {}},
      {"a press spent on a newer request leaves the older one nothing",
       {{Step::press}, {Step::request, a, true}, {Step::press}, {Step::request, b, true}, {Step::handOn, b},
        {Step::handOn, a}},
       {b}},
  };
  // The loop's c is the case and hides the address string c used in the table above.
  for (const Case& c : cases) EXPECT_EQ(handedOn(c.steps), c.opened) << c.what;
}

TEST(BrowserHandOff, RequestsOfLongAgoAreForgotten) {
  std::vector<Step> steps = {{Step::press}, {Step::request, "https://evil.example/first", true}};
  // None of the 200 later requests carries a gesture or asks for a hand-off, so the press stays
  // unspent. The empty result thus shows that the first request was dropped, not that its press
  // was used up.
  for (int i = 0; i < 200; ++i) steps.push_back({Step::request, "https://app.example/" + std::to_string(i), false});
  steps.push_back({Step::handOn, "https://evil.example/first"});
  EXPECT_TRUE(handedOn(steps).empty());
}

}  // namespace
}  // namespace orvik
