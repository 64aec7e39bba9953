#include "web/navigation/top_document_guard.h"

#include <vector>

#include <gtest/gtest.h>

namespace orvik {
namespace {

// The helper's rule as the program has it: https and a trusted host.
bool trusted(std::string_view origin) {
  for (const char* good : {"https://app.orvik.test", "https://app.orvik.test:8443", "https://127.0.0.1:40443"}) {
    if (origin == good) return true;
  }
  return false;
}

TEST(TopDocument, OnlyTrustedPagesAndTheStartAddressMayBeShown) {
  struct Case {
    std::string uri;
    std::optional<std::string> start;
    bool allowed;
  };
  const std::optional<std::string> none;
  const std::vector<Case> cases = {
      {"https://app.orvik.test/chat?x#y", none, true},
      // Another spelling of the host is another origin to every check.
      {"HTTPS://APP.ORVIK.TEST/", none, false},
      {"HTTPS://app.orvik.test/", none, true},
      // An address the program's one reading of addresses does not read
      // whole is nobody's page, whatever host it names.
      {"https://app.orvik.test/%zz", none, false},
      {"https://app.orvik.test/%FF", none, false},
      {"https://app.orvik.test/?%00", none, false},
      {"https://app.orvik.test/#%zz", none, false},
      {"https://127.0.0.1.:40443/", none, false},
      {"https://127.0.0.1:40443/%zz", "https://127.0.0.1:40443/", false},
      {"https://app.orvik.test:8443/", none, true},
      {"https://127.0.0.1:40443/", none, true},
      // An empty page is the program's to load, never a page's (the guard's own rule).
      {"about:blank", none, false},
      {"about:blank#top", none, false},
      {"ABOUT:BLANK?x", "https://app.orvik.test/", false},
      {"https://evil.example/", none, false},
      {"https://app.orvik.test.evil.example/", none, false},
      {"https://app.orvik.test@evil.example/", none, false},
      {"https://app.orvik.test:pw@evil.example/", none, false},
      {"http://app.orvik.test/", none, false},
      {"about:srcdoc", none, false},
      {"about:blankx", none, false},
      {"data:text/html,<p>x</p>", none, false},
      {"blob:https://app.orvik.test/0d6c", none, false},
      {"javascript:alert(1)", none, false},
      {"file:///home/u/Documents/received.html", none, false},
      {"orvikfile:///home/u/Documents/received.html", none, false},
      {"", none, false},
      {"not an address", none, false},
      // The start address's own origin, port included.
      {"http://127.0.0.1:8080/other", "http://127.0.0.1:8080/", true},
      {"http://127.0.0.1:8081/", "http://127.0.0.1:8080/", false},
      {"https://127.0.0.1:8080/", "http://127.0.0.1:8080/", false},
      {"http://localhost:8080/", "http://127.0.0.1:8080/", false},
      {"https://local.test/", "https://local.test:443/", true},
      // A file start address: that file only.
      {"file:///opt/orvik/index.html", "file:///opt/orvik/index.html", true},
      {"file:///opt/orvik/index.html#chat", "file:///opt/orvik/index.html", true},
      {"file:///opt/orvik/other.html", "file:///opt/orvik/index.html", false},
      {"https://evil.example/", "file:///opt/orvik/index.html", false},
      {"https://evil.example/", "not an address", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAllowedTopDocument(c.uri, trusted, c.start), c.allowed) << c.uri << " from " << c.start.value_or("-");
  }
}

TEST(TopDocument, OriginsAreAsWritten) {
  EXPECT_EQ(originOfAddress("HTTPS://App.Orvik.Test:8443/x?y#z"), "https://App.Orvik.Test:8443");
  EXPECT_EQ(originOfAddress("https://app.orvik.test/%zz"), "");
  EXPECT_EQ(originOfAddress("https://app.orvik.test/"), "https://app.orvik.test");
  EXPECT_EQ(originOfAddress("https://user:pw@evil.example/"), "https://evil.example");
  EXPECT_EQ(originOfAddress("https://[::1]:4443/"), "https://[::1]:4443");
  EXPECT_EQ(originOfAddress("about:blank"), "");
  EXPECT_EQ(originOfAddress("file:///x"), "");
}

// The events of one main-frame load as WebKit sends them, and what the
// guard says to each.
class Guard : public ::testing::Test {
 protected:
  TopDocumentGuard guard_{[](const std::string& uri) { return isAllowedTopDocument(uri, trusted); },
                          [this](const std::string& uri) { opened_.push_back(uri); }};
  std::vector<std::string> opened_;
};

TEST_F(Guard, AForeignLoadIsRefusedWholeAndHandedOnOnce) {
  ASSERT_TRUE(guard_.started("https://evil.example/phish"));
  // Redirected to a trusted page or not, the response is refused.
  EXPECT_TRUE(guard_.refusesResponse("https://app.orvik.test/"));
  EXPECT_EQ(guard_.failed("https://evil.example/phish"), TopDocumentGuard::Failure::refusedUnheard);
  EXPECT_TRUE(guard_.finished());
  EXPECT_EQ(opened_, std::vector<std::string>{"https://evil.example/phish"});
  // The next load is the page's own again.
  EXPECT_FALSE(guard_.started("https://app.orvik.test/"));
  EXPECT_FALSE(guard_.refusesResponse("https://app.orvik.test/"));
  EXPECT_FALSE(guard_.finished());
  EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(Guard, AForeignLoadThatFailsBeforeAnyResponseIsStillHandedOnAndKeptQuiet) {
  ASSERT_TRUE(guard_.started("https://unreachable.invalid/"));
  EXPECT_EQ(guard_.failed("https://unreachable.invalid/"), TopDocumentGuard::Failure::refusedUnheard);
  EXPECT_TRUE(guard_.finished());
  EXPECT_EQ(opened_, std::vector<std::string>{"https://unreachable.invalid/"});
}

// WebKit named the shown page's address at the start of a load a frame made:
// the load is only known for what it is at its response or its failure.
TEST_F(Guard, ALoadStartedUnderTheShownAddressIsRefusedAtItsResponseOrFailure) {
  ASSERT_FALSE(guard_.started("https://app.orvik.test/"));
  EXPECT_TRUE(guard_.refusesResponse("https://evil.example/phish"));
  EXPECT_EQ(guard_.failed("https://evil.example/phish"), TopDocumentGuard::Failure::refused);
  EXPECT_FALSE(guard_.finished());
  ASSERT_FALSE(guard_.started("https://app.orvik.test/"));
  EXPECT_EQ(guard_.failed("https://unreachable.invalid/"), TopDocumentGuard::Failure::refused);
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://evil.example/phish", "https://unreachable.invalid/"}));
  // A new window's first load names no address at its start.
  ASSERT_FALSE(guard_.started(""));
  EXPECT_FALSE(guard_.refusesResponse("https://app.orvik.test/call?callWindow=true"));
  EXPECT_FALSE(guard_.finished());
  // The page's own failures are the page's.
  ASSERT_FALSE(guard_.started("https://app.orvik.test/"));
  EXPECT_EQ(guard_.failed("https://app.orvik.test/"), TopDocumentGuard::Failure::pageOwn);
  EXPECT_EQ(guard_.failed(""), TopDocumentGuard::Failure::pageOwn);
  EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(Guard, ATrustedLoadRedirectedAwayIsRefusedAtItsResponseAndEndsAsThePagesOwn) {
  ASSERT_FALSE(guard_.started("https://app.orvik.test/login"));
  EXPECT_TRUE(guard_.refusesResponse("https://idp.example/authorize"));
  // Its load state shows it as cancelled; the address went on once.
  EXPECT_EQ(guard_.failed("https://idp.example/authorize"), TopDocumentGuard::Failure::refused);
  EXPECT_FALSE(guard_.finished());
  EXPECT_EQ(opened_, std::vector<std::string>{"https://idp.example/authorize"});
}

TEST_F(Guard, TheShownPagesOwnFinishWhileARefusedLoadIsPendingIsThePages) {
  ASSERT_TRUE(guard_.started("https://evil.example/"));
  EXPECT_FALSE(guard_.finished());
  EXPECT_TRUE(guard_.refusesResponse("https://evil.example/"));
  EXPECT_EQ(guard_.failed("https://evil.example/"), TopDocumentGuard::Failure::refusedUnheard);
  EXPECT_TRUE(guard_.finished());
  EXPECT_FALSE(guard_.finished());
}

// Whoever navigates the view to an empty page (a frame with the user's click,
// a call window's opener) is refused; the program's own load of one passes,
// once, and is never handed to the browser.
TEST_F(Guard, AboutBlankBecomesTheTopDocumentOnlyWhenTheProgramLoadsItOnce) {
  for (const std::string blank : {"about:blank", "about:blank#x", "About:Blank?y"}) {
    SCOPED_TRACE(blank);
    EXPECT_FALSE(guard_.allows(blank));
    EXPECT_TRUE(guard_.started(blank));
    EXPECT_FALSE(guard_.committed(blank));
    // Its address names nothing to hand on.
    EXPECT_EQ(guard_.failed(blank), TopDocumentGuard::Failure::refusedUnheard);
    EXPECT_TRUE(guard_.finished());
  }
  EXPECT_TRUE(opened_.empty());

  guard_.expectOwnBlank();
  EXPECT_TRUE(guard_.allows("about:blank"));
  EXPECT_FALSE(guard_.started("about:blank"));
  EXPECT_TRUE(guard_.committed("about:blank"));
  // Spent: the next empty page, whoever asks, is refused again.
  EXPECT_FALSE(guard_.expectsOwnBlank());
  EXPECT_FALSE(guard_.allows("about:blank"));
  EXPECT_TRUE(guard_.started("about:blank"));
  EXPECT_FALSE(guard_.committed("about:blank"));
  // Pages keep their own rule.
  EXPECT_FALSE(guard_.started("https://app.orvik.test/"));
  EXPECT_TRUE(guard_.committed("https://app.orvik.test/"));
  EXPECT_FALSE(guard_.committed("https://evil.example/"));
  EXPECT_TRUE(opened_.empty());
}

// The program's script leaves the refused empty page for the service's page
// in the same history entry; WebKit names the empty page at that load's
// start. Only that one start passes on the empty page's name, and the load
// is still judged at its response; an empty page never commits by it.
TEST_F(Guard, TheProgramsReplacementOfAnEmptyPageIsJudgedAtItsResponse) {
  guard_.expectEmptyPageReplaced();
  EXPECT_FALSE(guard_.started("about:blank#x"));
  EXPECT_FALSE(guard_.refusesResponse("https://app.orvik.test/chat"));
  EXPECT_TRUE(guard_.committed("https://app.orvik.test/chat"));
  // Spent by that start.
  EXPECT_TRUE(guard_.started("about:blank"));
  EXPECT_FALSE(guard_.committed("about:blank"));

  // A replacement that reaches another site is refused and handed on.
  guard_.expectEmptyPageReplaced();
  EXPECT_FALSE(guard_.started("about:blank"));
  EXPECT_TRUE(guard_.refusesResponse("https://evil.example/"));
  // Nor does it let an empty page through.
  guard_.expectEmptyPageReplaced();
  EXPECT_FALSE(guard_.started("about:blank"));
  EXPECT_FALSE(guard_.committed("about:blank"));
  // Any other start spends it.
  guard_.expectEmptyPageReplaced();
  EXPECT_FALSE(guard_.started("https://app.orvik.test/"));
  EXPECT_TRUE(guard_.started("about:blank"));
  EXPECT_EQ(opened_, std::vector<std::string>{"https://evil.example/"});
}

}  // namespace
}  // namespace orvik
