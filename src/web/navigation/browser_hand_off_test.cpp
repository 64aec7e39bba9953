#include "web/navigation/browser_hand_off.h"

#include <optional>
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
  std::string url = {};
  // A gesture's request of the pressed document (a link the user pressed), or none.
  bool gesture = false;
  // How a request came about, where it matters more than that.
  std::optional<BrowserHandOff::Asking> asking = std::nullopt;

  BrowserHandOff::Asking how() const { return asking.value_or(BrowserHandOff::Asking{gesture, gesture, false}); }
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
        handOff.requested(step.url, step.how());
        break;
      case Step::handOn:
        if (handOff.mayHandOn(step.url)) opened.push_back(step.url);
        break;
      case Step::newWindow:
        if (handOff.mayHandOn(step.url, step.how())) opened.push_back(step.url);
        break;
    }
  }
  return opened;
}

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
  for (const Case& c : cases) EXPECT_EQ(handedOn(c.steps), c.opened) << c.what;
}

// WebKit carries a press in the service's page into a frame's message and
// blur handlers, where the frame's scripts ask with the gesture flag set but
// no button of their own and another site's Referer (or none): they never
// take the press, which stays for the link the user presses next.
TEST(BrowserHandOff, APressOpensOnlyARequestOfTheDocumentPressed) {
  using Asking = BrowserHandOff::Asking;
  const std::string evil = "https://evil.example/", link = "https://news.example/story";
  const Asking framesScript{.userGesture = true};
  const Asking linkPressed{.userGesture = true, .pressedThere = true};
  const Asking trustedPage{.userGesture = true, .fromTrustedPage = true};
  const Asking trustedPageUnpressed{.userGesture = false, .pressedThere = false, .fromTrustedPage = true};
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> opened;
  };
  const std::vector<Case> cases = {
      {"a frame's window.open on the page's press, then the link the user pressed",
       {{Step::press}, {Step::newWindow, evil, false, framesScript}, {Step::newWindow, link, false, linkPressed}},
       {link}},
      {"a frame's top-level page on the page's press is kept back too",
       {{Step::press}, {Step::request, evil, false, framesScript}, {Step::handOn, evil}},
       {}},
      {"presses and keys in the page, each followed by a frame's window.open",
       {{Step::press}, {Step::newWindow, evil + "1", false, framesScript}, {Step::press},
        {Step::newWindow, evil + "2", false, framesScript}, {Step::press},
        {Step::newWindow, evil + "3", false, framesScript}},
       {}},
      {"the service's page opens a window from its own click handler",
       {{Step::press}, {Step::newWindow, link, false, trustedPage}},
       {link}},
      {"the service's page asks with no gesture",
       {{Step::press}, {Step::newWindow, link, false, trustedPageUnpressed}},
       {}},
      {"a pressed link still opens one address for one press",
       {{Step::press}, {Step::newWindow, link, false, linkPressed}, {Step::newWindow, evil, false, linkPressed}},
       {link}},
  };
  for (const Case& c : cases) EXPECT_EQ(handedOn(c.steps), c.opened) << c.what;
}

TEST(BrowserHandOff, RequestsOfLongAgoAreForgotten) {
  std::vector<Step> steps = {{Step::press}, {Step::request, "https://evil.example/first", true}};
  for (int i = 0; i < 200; ++i) steps.push_back({Step::request, "https://app.example/" + std::to_string(i), false});
  steps.push_back({Step::handOn, "https://evil.example/first"});
  EXPECT_TRUE(handedOn(steps).empty());
}

}  // namespace
}  // namespace orvik
