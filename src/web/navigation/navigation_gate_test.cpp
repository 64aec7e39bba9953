#include "web/navigation/navigation_gate.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace orvik {
namespace {

constexpr const char* kHome = "https://app.orvik.test/";

// A view's gate over the service at app.orvik.test (pinned), with what it
// handed on and whether the chain shown passes the pin.
class Gate : public ::testing::Test {
 protected:
  NavigationGate::Rules rules(bool callView) {
    NavigationGate::Rules made;
    made.allowsTop = [](const std::string& uri) {
      return isAllowedTopDocument(uri, [](std::string_view origin) { return origin == "https://app.orvik.test"; });
    };
    made.openOutside = [this](const std::string& uri) { opened_.push_back(uri); };
    made.isFileInsideAppFolders = [](const std::string& uri) { return uri.rfind("file:///app/", 0) == 0; };
    made.onlyOwnBlank = callView;
    made.stepsByPress = !callView;
    made.pinnedHost = "app.orvik.test";
    return made;
  }
  // The page at `uri` committed on a pinned chain, and its load ended.
  void show(NavigationGate& gate, const std::string& uri) {
    ASSERT_EQ(gate.navigationAction({uri}), NavigationGate::Action::allow);
    ASSERT_EQ(gate.started(uri), NavigationGate::Start::page);
    ASSERT_FALSE(gate.refusesResponse(uri));
    ASSERT_EQ(gate.committed(uri, [] { return true; }), NavigationGate::Commit::show);
    ASSERT_FALSE(gate.finished());
  }
  std::vector<std::string> opened_;
};

TEST_F(Gate, EveryViewFollowsOneRuleForFilesAndServedFiles) {
  for (const bool callView : {false, true}) {
    NavigationGate gate(rules(callView));
    for (const auto& [uri, allowed] : std::vector<std::pair<std::string, bool>>{
             {"", true},
             {"https://elsewhere.example/", true},
             {"orvikfile://x", false},
             {"OrvikFile:///home/u/Downloads/a.svg", false},
             {"orvikfiles://x", true},
             {"file:///app/Documents/a.pdf", true},
             {"file:///etc/passwd", false}}) {
      for (const bool newWindow : {false, true}) {
        EXPECT_EQ(gate.navigationAction({uri, newWindow}) == NavigationGate::Action::allow, allowed)
            << uri << (callView ? " in a call view" : " in the main view");
      }
    }
  }
}

TEST_F(Gate, EmptyPagesAndStepsAreRefusedAsEachViewNeeds) {
  struct Case {
    const char* what;
    NavigationRequest request;
    NavigationGate::Action main, call;
  };
  const std::vector<Case> cases = {
      {"a frame sent to about:blank", {"about:blank"}, NavigationGate::Action::allow,
       NavigationGate::Action::refuseBlank},
      {"a new window of about:blank", {"about:blank", true}, NavigationGate::Action::allow,
       NavigationGate::Action::allow},
      {"a step onto an empty page", {"about:blank#x", false, true, true, 5, 0.1},
       NavigationGate::Action::refuseStepToBlank, NavigationGate::Action::refuseBlank},
      {"a step of the top with no press", {kHome, false, true, true, 0, 1e9},
       NavigationGate::Action::refuseStepWithoutPress, NavigationGate::Action::allow},
      {"a step of the top just after a press", {kHome, false, true, true, 1, 0.1}, NavigationGate::Action::allow,
       NavigationGate::Action::allow},
      {"a frame's step through its own history", {"https://elsewhere.example/", false, true, false, 0, 1e9},
       NavigationGate::Action::allow, NavigationGate::Action::allow},
  };
  for (const auto& c : cases) {
    NavigationGate main(rules(false)), call(rules(true));
    EXPECT_EQ(main.navigationAction(c.request), c.main) << c.what;
    EXPECT_EQ(call.navigationAction(c.request), c.call) << c.what;
  }
  // The call view's own empty page goes, once.
  NavigationGate call(rules(true));
  call.expectOwnBlank();
  EXPECT_EQ(call.navigationAction({"about:blank"}), NavigationGate::Action::allow);
  EXPECT_EQ(call.committed("about:blank", [] { return false; }), NavigationGate::Commit::ownBlank);
  EXPECT_EQ(call.navigationAction({"about:blank"}), NavigationGate::Action::refuseBlank);
}

TEST_F(Gate, APageOfThePinnedHostShowsOnlyOnAPinnedChain) {
  NavigationGate gate(rules(false));
  int asked = 0;
  const auto chain = [&asked](bool pinned) {
    return [&asked, pinned] {
      ++asked;
      return pinned;
    };
  };
  EXPECT_EQ(gate.committed(kHome, chain(true)), NavigationGate::Commit::show);
  EXPECT_EQ(gate.committed(kHome, chain(false)), NavigationGate::Commit::refusePin);
  EXPECT_EQ(gate.committed(kHome, nullptr), NavigationGate::Commit::refusePin);
  EXPECT_EQ(asked, 2);
  // A foreign page or an empty page the program did not load is refused
  // before any chain is asked about.
  EXPECT_EQ(gate.committed("https://evil.example/", chain(true)), NavigationGate::Commit::refuseForeign);
  EXPECT_EQ(gate.committed("about:blank", chain(true)), NavigationGate::Commit::refuseBlank);
  EXPECT_EQ(asked, 2);
}

// WebKit names the address of a load the page started only after its start:
// the navigations allowed since the main frame's last event are judged then,
// and a refused one of the shown page's own site is ended at once. Several
// are allowed before a start when a frame navigates, or when the top
// window's navigation (another site's page, whose web process is slow to
// come) is taken over by the next one before it starts: WebKit tells
// nothing of the first then.
TEST_F(Gate, ALoadThePageStartedIsJudgedAtItsStartByTheNavigationsAllowedForIt) {
  struct Case {
    const char* what;
    std::vector<std::string> allowed;  // navigations allowed before the start
    NavigationGate::Start start;
    std::string handedOn = {};  // for a refused start, the address it is refused as
  };
  const std::vector<Case> cases = {
      {"the page's own next page", {"https://app.orvik.test/next"}, NavigationGate::Start::page},
      {"the pinned host on another port", {"https://app.orvik.test:8443/"}, NavigationGate::Start::refusedEnd,
       "https://app.orvik.test:8443/"},
      {"another site", {"https://evil.example/"}, NavigationGate::Start::refused, "https://evil.example/"},
      {"an empty page, left to its commit", {"about:blank"}, NavigationGate::Start::page},
      {"two navigations, one of them a frame's", {"https://evil.example/", "https://app.orvik.test/next"},
       NavigationGate::Start::page},
      {"the page's own next page, then a frame's", {"https://app.orvik.test/next", "https://evil.example/"},
       NavigationGate::Start::page},
      {"another site taken over by the pinned host on another port",
       {"https://evil.example/slow", "https://app.orvik.test:8443/"}, NavigationGate::Start::refusedEnd,
       "https://app.orvik.test:8443/"},
      {"the pinned host on another port taken over by another site",
       {"https://app.orvik.test:8443/", "https://evil.example/"}, NavigationGate::Start::refusedEnd,
       "https://evil.example/"},
      {"another site taken over by a third", {"https://evil.example/slow", "https://other.example/"},
       NavigationGate::Start::refused, "https://other.example/"},
      {"none asked about", {}, NavigationGate::Start::page},
  };
  for (const auto& c : cases) {
    NavigationGate gate(rules(false));
    ASSERT_NO_FATAL_FAILURE(show(gate, kHome));
    for (const auto& uri : c.allowed) ASSERT_EQ(gate.navigationAction({uri}), NavigationGate::Action::allow) << c.what;
    EXPECT_EQ(gate.started(kHome), c.start) << c.what;
    if (c.start == NavigationGate::Start::page) continue;
    // Ended without a response: its address is handed on, and its end is the gate's.
    EXPECT_EQ(gate.refusedAddress(), c.handedOn) << c.what;
    EXPECT_EQ(gate.failed(c.allowed.back()), TopDocumentGuard::Failure::refusedUnheard) << c.what;
    EXPECT_TRUE(gate.finished()) << c.what;
    EXPECT_EQ(opened_.back(), c.handedOn) << c.what;
  }
  // A navigation of a frame allowed before the page's last load event is no
  // candidate for the next start, nor is a new window.
  NavigationGate gate(rules(false));
  ASSERT_EQ(gate.navigationAction({"https://evil.example/frame"}), NavigationGate::Action::allow);
  ASSERT_NO_FATAL_FAILURE(show(gate, kHome));
  ASSERT_EQ(gate.navigationAction({"https://evil.example/window", true}), NavigationGate::Action::allow);
  EXPECT_EQ(gate.started(kHome), NavigationGate::Start::page);
  // A load WebKit names at its start is judged by that name.
  NavigationGate named(rules(false));
  ASSERT_NO_FATAL_FAILURE(show(named, kHome));
  ASSERT_EQ(named.navigationAction({"https://app.orvik.test:8443/"}), NavigationGate::Action::allow);
  EXPECT_EQ(named.started("https://app.orvik.test:8443/"), NavigationGate::Start::refusedEnd);
}

// The page's own load of one of its addresses that its server sends on:
// asked again at each redirect, and refused there as it would have been at
// its start, ended at once when it would hold the page's loads.
TEST_F(Gate, ARedirectIsJudgedAsAStartThere) {
  struct Case {
    const char* what;
    std::vector<std::string> redirects;
    NavigationGate::Start last;
  };
  const std::vector<Case> cases = {
      {"to the page's own next page", {"https://app.orvik.test/next"}, NavigationGate::Start::page},
      {"to the pinned host on another port", {"https://app.orvik.test:8443/"}, NavigationGate::Start::refusedEnd},
      {"to another site", {"https://evil.example/"}, NavigationGate::Start::refused},
      {"through the page's own address to another port",
       {"https://app.orvik.test/step", "https://app.orvik.test:8443/"},
       NavigationGate::Start::refusedEnd},
      {"refused, then back to the page's own site: it stays refused and ends",
       {"https://evil.example/", "https://app.orvik.test/"},
       NavigationGate::Start::refusedEnd},
  };
  for (const auto& c : cases) {
    NavigationGate gate(rules(false));
    ASSERT_NO_FATAL_FAILURE(show(gate, kHome));
    ASSERT_EQ(gate.navigationAction({"https://app.orvik.test/go"}), NavigationGate::Action::allow) << c.what;
    ASSERT_EQ(gate.started("https://app.orvik.test/go"), NavigationGate::Start::page) << c.what;
    NavigationGate::Start last = NavigationGate::Start::page;
    for (const auto& uri : c.redirects) last = gate.redirected(uri);
    EXPECT_EQ(last, c.last) << c.what;
    if (c.last == NavigationGate::Start::page) {
      EXPECT_FALSE(gate.refusesResponse(c.redirects.back())) << c.what;
      continue;
    }
    // Refused where it was first sent away; ended without a response, its
    // address is handed on, and its end is the gate's.
    const auto& refused = *std::find_if(c.redirects.begin(), c.redirects.end(), [](const std::string& uri) {
      return uri.rfind("https://app.orvik.test/", 0) != 0;
    });
    EXPECT_EQ(gate.refusedAddress(), refused) << c.what;
    EXPECT_EQ(gate.failed(c.redirects.back()), TopDocumentGuard::Failure::refusedUnheard) << c.what;
    EXPECT_TRUE(gate.finished()) << c.what;
    EXPECT_EQ(opened_.back(), refused) << c.what;
    EXPECT_FALSE(gate.refusedAddress()) << c.what;
  }
}

TEST_F(Gate, SitesAreRegistrableDomainsOrAddressLiterals) {
  EXPECT_TRUE(isSameSite("https://app.orvik.test/", "https://app.orvik.test:8443/x"));
  EXPECT_TRUE(isSameSite("https://a.example.co.uk/", "http://b.example.co.uk/"));
  EXPECT_FALSE(isSameSite("https://example.co.uk/", "https://other.co.uk/"));
  EXPECT_TRUE(isSameSite("https://127.0.0.1:1/", "https://127.0.0.1:2/"));
  EXPECT_FALSE(isSameSite("https://127.0.0.1/", "https://127.0.0.2/"));
  EXPECT_FALSE(isSameSite("about:blank", "about:blank"));
  EXPECT_FALSE(isSameSite("", ""));
}

}  // namespace
}  // namespace orvik
