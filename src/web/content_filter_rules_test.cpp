#include "web/content_filter_rules.h"

#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvik {
namespace {

namespace filter = web_content_filter;

// The hosts whose pages may load local files, as a test configuration names them.
const std::vector<std::string> kFileLoadHosts = {"https://127.0.0.1:40443", "https://App.Orvik.TEST",
                                                 "https://[::1]:8443", "https://bad_host.example",
                                                 "http://plain.example"};

TEST(WebContentFilter, BlocksEveryRawLoadFirstThenLiftsTheBlockInOrderAndBlocksUserInfoLast) {
  const auto rules = nlohmann::json::parse(filter::rulesJSON(std::nullopt, kFileLoadHosts));
  ASSERT_EQ(rules.size(), 23u);
  for (const auto& rule : rules) {
    ASSERT_EQ(rule.size(), 2u);
    EXPECT_EQ(rule["action"].size(), 1u);
  }
  for (std::size_t i = 0; i + 2 < rules.size(); ++i) {
    EXPECT_EQ(rules[i]["trigger"]["resource-type"], nlohmann::json::array({"raw"}));
    EXPECT_EQ(rules[i]["trigger"].size(), i < 19 ? 2u : 3u);
  }
  EXPECT_EQ(rules[0]["trigger"]["url-filter"], ".*");
  EXPECT_EQ(rules[0]["action"]["type"], "block");
  EXPECT_EQ(rules[1]["trigger"]["url-filter"], "^orvikupload:");
  EXPECT_EQ(rules[4]["trigger"]["url-filter"], "^data:");
  EXPECT_EQ(rules[5]["trigger"]["url-filter"], R"(^[a-z]+://([^/?#@:]+\.)?orvikdesk\.example(:[0-9]+)?/)");
  for (std::size_t i = 1; i < 19; ++i) EXPECT_EQ(rules[i]["action"]["type"], "ignore-previous-rules");
  // Raw loads to the service's own plain https origins, from its pages alone.
  const nlohmann::json pages = {R"(^https://127\.0\.0\.1:40443/)", R"(^https://app\.orvik\.test/)"};
  EXPECT_EQ(rules[19]["trigger"], (nlohmann::json{{"url-filter", R"(^[a-z]+://127\.0\.0\.1:40443/)"},
                                                  {"resource-type", {"raw"}},
                                                  {"unless-frame-url", pages}}));
  EXPECT_EQ(rules[20]["trigger"]["url-filter"], R"(^[a-z]+://app\.orvik\.test/)");
  for (std::size_t i = 19; i < 21; ++i) EXPECT_EQ(rules[i]["action"]["type"], "block");
  // Local files, for every kind of load, after the rules that lift blocks.
  const auto& files = rules[rules.size() - 2];
  EXPECT_EQ(files["trigger"], (nlohmann::json{{"url-filter", "^orvikfile:"},
                                              {"unless-frame-url", {R"(^https://127\.0\.0\.1:40443/)",
                                                                    R"(^https://app\.orvik\.test/)"}}}));
  EXPECT_EQ(files["action"]["type"], "block");
  // Every kind of load, not only raw ones.
  EXPECT_EQ(rules.back()["trigger"], (nlohmann::json{{"url-filter", filter::kUserInfoFilter}}));
  EXPECT_EQ(rules.back()["action"]["type"], "block");
  EXPECT_EQ(filter::trustedHostPatterns.size(), 14u);
}

TEST(WebContentFilter, WithoutAPlainTrustedHostNoFrameLoadsLocalFiles) {
  for (const auto& hosts : {std::vector<std::string>{}, std::vector<std::string>{"https://[::1]", "a/b", "", "http://app.orvik.test", "app.orvik.test"}}) {
    const auto rules = nlohmann::json::parse(filter::rulesJSON(std::nullopt, hosts));
    ASSERT_EQ(rules.size(), 21u);
    EXPECT_EQ(rules[19]["trigger"], (nlohmann::json{{"url-filter", "^orvikfile:"}}));
    EXPECT_EQ(rules[19]["action"]["type"], "block");
  }
}

TEST(WebContentFilter, TheStartURLAddsARuleOnlyForAPlainHost) {
  struct Case {
    std::optional<std::string> url;
    std::optional<std::string> pattern;
  };
  const std::vector<Case> cases = {
      {"https://App.Orvik.TEST:4443/x?y", R"(app\.orvik\.test)"},
      {"https://127.0.0.1:40443/", R"(127\.0\.0\.1)"},
      {"file:///home/u/index.html", std::nullopt},
      {"https://bad_host.example/", std::nullopt},
      {"not a url", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter::startHostPattern(c.url), c.pattern) << c.url.value_or("(none)");
    const auto rules = nlohmann::json::parse(filter::rulesJSON(c.url, kFileLoadHosts));
    ASSERT_EQ(rules.size(), c.pattern ? 24u : 23u);
    if (c.pattern) {
      EXPECT_EQ(rules[19]["trigger"]["url-filter"], "^[a-z]+://" + *c.pattern + "(:[0-9]+)?/");
    }
  }
}

// The rule list applied as WebKit applies it: in order, a matching "block"
// blocks, a matching "ignore-previous-rules" forgets every earlier match; a
// rule does not match a load made by a frame whose address matches one of
// its "unless-frame-url" patterns; filters are case-insensitive. `url` and
// `frameURL` are in WebKit's canonical form.
bool blocked(const nlohmann::json& rules, const std::string& url, const std::string& type,
             const std::string& frameURL = "https://app.orvik.test:4443/") {
  bool block = false;
  for (const auto& rule : rules) {
    const auto& trigger = rule["trigger"];
    if (trigger.contains("resource-type")) {
      const auto& types = trigger["resource-type"];
      if (std::find(types.begin(), types.end(), type) == types.end()) continue;
    }
    if (trigger.contains("unless-frame-url")) {
      const auto& frames = trigger["unless-frame-url"];
      if (std::any_of(frames.begin(), frames.end(), [&](const nlohmann::json& frame) {
            return std::regex_search(frameURL, std::regex(frame.get<std::string>(), std::regex::ECMAScript | std::regex::icase));
          })) {
        continue;
      }
    }
    const std::regex filter(trigger["url-filter"].get<std::string>(), std::regex::ECMAScript | std::regex::icase);
    if (!std::regex_search(url, filter)) continue;
    block = rule["action"]["type"] == "block";
  }
  return block;
}

TEST(WebContentFilter, OnlyTheTrustedHostItselfLiftsTheBlockNeverUserInformationOrALookAlike) {
  const auto rules =
      nlohmann::json::parse(filter::rulesJSON("https://app.orvik.test:4443/", {"https://app.orvik.test:4443"}));
  struct Case {
    const char* url;
    bool rawBlocked;
    bool imageBlocked;
  };
  const std::vector<Case> cases = {
      {"https://orvikdesk.example/", false, false},
      {"wss://orvikdesk.example:8443/socket", false, false},
      {"https://api.eu.orvikdesk.example/v1?x=@", false, false},
      {"https://app.orvik.test:4443/x", false, false},
      {"ws://app.orvik.test/", false, false},
      {"blob:https://app.orvik.test/0d6c", false, false},
      {"orvikfile:///home/u/a.png", false, false},
      {"orvikupload://upload/doc", false, false},
      // The trusted name as user information: the host is evil.example.
      {"wss://orvikdesk.example:pw@evil.example/", true, true},
      {"wss://orvikdesk.example:443@evil.example/", true, true},
      {"wss://orvikdesk.example@evil.example/", true, true},
      {"HTTPS://ORVIKDESK.EXAMPLE:PW@evil.example/", true, true},
      {"https://app.orvik.test:4443@evil.example/", true, true},
      {"https://x@api.orvikdesk.example/", true, true},
      {"https://orvikdesk.example:pw@[::1]/", true, true},
      // Look-alikes and other hosts.
      {"https://orvikdesk.example.evil.example/", true, false},
      {"https://evilorvikdesk.example/", true, false},
      {"https://orvikdesk.example-evil.example/", true, false},
      {"https://app.orvik.test.evil.example/", true, false},
      {"https://sub.app.orvik.test/", true, false},
      {"https://[::1]:4443/", true, false},
      {"https://evil.example/?orvikdesk.example/", true, false},
      {"https://evil.example/#.orvikdesk.example/", true, false},
      {"https://evil.example/orvikdesk.example/", true, false},
      {"https://orvikdesk.example:x/", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blocked(rules, c.url, "raw"), c.rawBlocked) << c.url;
    EXPECT_EQ(blocked(rules, c.url, "image"), c.imageBlocked) << c.url;
  }
}

// A frame of another site makes no raw load (fetch, XHR, WebSocket, event
// stream) to the service's own origins, whatever it is framed by: hundreds
// of its WebSockets there would be counted as the service's own. The
// service's pages still make them, and the frame still shows their pictures.
TEST(WebContentFilter, OnlyTheServicesPagesMakeRawLoadsToItsOrigins) {
  const auto rules = nlohmann::json::parse(
      filter::rulesJSON("https://app.orvik.test:4443/", {"https://app.orvik.test:4443", "https://orvikdesk.example"}));
  struct Case {
    const char* url;
    const char* frame;
    bool rawBlocked;
  };
  const std::vector<Case> cases = {
      {"wss://app.orvik.test:4443/socket", "https://app.orvik.test:4443/chat", false},
      {"https://orvikdesk.example/api", "https://app.orvik.test:4443/", false},
      {"wss://orvikdesk.example/socket", "https://orvikdesk.example/", false},
      {"wss://app.orvik.test:4443/socket", "https://evil.example/", true},
      {"https://app.orvik.test:4443/api", "https://evil.example/", true},
      {"wss://orvikdesk.example/socket", "https://evil.example/", true},
      {"wss://orvikdesk.example/socket", "about:srcdoc", true},
      {"wss://orvikdesk.example/socket", "https://app.orvik.test:8443/", true},
      {"wss://orvikdesk.example/socket", "https://sub.orvikdesk.example/", true},
      // Other trusted hosts, and the service's host on another port, are no origin of the service's.
      {"wss://push.orvikdesk.example/socket", "https://evil.example/", false},
      {"https://orvik-cdn.example/a.json", "https://evil.example/", false},
      {"wss://orvikdesk.example:8443/socket", "https://evil.example/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blocked(rules, c.url, "raw", c.frame), c.rawBlocked) << c.url << " from " << c.frame;
    EXPECT_FALSE(blocked(rules, c.url, "image", c.frame)) << c.url << " from " << c.frame;
  }
}

// The frame that makes a local-file load decides, whatever kind of load it is.
TEST(WebContentFilter, OnlyAFrameOfATrustedHostLoadsLocalFiles) {
  const auto rules = nlohmann::json::parse(filter::rulesJSON(
      "https://app.orvik.test:4443/", {"https://app.orvik.test", "https://app.orvik.test:4443", "https://127.0.0.1:40443"}));
  struct Case {
    const char* frame;
    bool blocked;
  };
  const std::vector<Case> cases = {
      {"https://app.orvik.test/", false},
      {"https://app.orvik.test:4443/chat?x#y", false},
      {"https://127.0.0.1:40443/", false},
      // Frames that are no page of a trusted host, whoever made them.
      {"about:blank", true},
      {"about:srcdoc", true},
      {"data:text/html,https://app.orvik.test/", true},
      {"blob:https://app.orvik.test/0d6c", true},
      {"http://app.orvik.test/", true},
      {"wss://app.orvik.test/", true},
      {"https://app.orvik.test.evil.example/", true},
      {"https://sub.app.orvik.test/", true},
      {"https://evilapp.orvik.test/", true},
      {"https://evil.example/?https://app.orvik.test/", true},
      {"https://evil.example/https://app.orvik.test/", true},
      {"https://app.orvik.test:pw@evil.example/", true},
      {"https://app.orvik.test:443@evil.example/", true},
      {"https://app.orvik.test@evil.example/", true},
      {"https://127.0.0.1.evil.example/", true},
      {"https://127.0.0.10/", true},
      {"https://orvikdesk.example/", true},
      // A trusted host on a port of no trusted origin is another site.
      {"https://app.orvik.test:8443/", true},
      {"https://app.orvik.test:44431/", true},
      {"https://127.0.0.1/", true},
      {"https://127.0.0.1:4044/", true},
      {"https://127.0.0.1:404430/", true},
  };
  for (const auto& c : cases) {
    for (const char* type : {"image", "media", "script", "style-sheet", "raw", "font", "other"}) {
      EXPECT_EQ(blocked(rules, "orvikfile:///home/u/Downloads/a.png", type, c.frame), c.blocked) << c.frame << " " << type;
    }
    // Other loads do not look at the frame.
    EXPECT_FALSE(blocked(rules, "https://app.orvik.test/a.png", "image", c.frame)) << c.frame;
  }
}

}  // namespace
}  // namespace orvik
