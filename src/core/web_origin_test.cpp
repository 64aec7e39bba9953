#include "core/web_origin.h"

#include <gtest/gtest.h>

#include "core/service_config.h"

namespace orvik {
namespace {

TEST(WebOrigin, OfAddresses) {
  struct Case {
    std::string address;
    std::optional<WebOrigin> origin;
  };
  const std::vector<Case> cases = {
      {"https://app.example", WebOrigin{"https", "app.example", 443}},
      {"https://app.example/a/b?c#d", WebOrigin{"https", "app.example", 443}},
      {"HTTPS://app.example:443/", WebOrigin{"https", "app.example", 443}},
      {"https://app.example:0443", WebOrigin{"https", "app.example", 443}},
      {"https://app.example:8443/x", WebOrigin{"https", "app.example", 8443}},
      {"http://localhost:8123/frame.html", WebOrigin{"http", "localhost", 8123}},
      {"http://app.example/", WebOrigin{"http", "app.example", 80}},
      {"wss://app.example:9/", WebOrigin{"wss", "app.example", 9}},
      // Letter case and a final dot are kept: they make another host here.
      {"https://App.Example/", WebOrigin{"https", "App.Example", 443}},
      {"https://app.example./", WebOrigin{"https", "app.example.", 443}},
      // Credentials are no part of the origin; the host is what follows the last '@'.
      {"https://user:pw@host.example:8443", WebOrigin{"https", "host.example", 8443}},
      {"https://app.example@evil.example/", WebOrigin{"https", "evil.example", 443}},
      {"https://app.example:443@evil.example:8443/", WebOrigin{"https", "evil.example", 8443}},
      {"https://host.example?q=https://other.example/", WebOrigin{"https", "host.example", 443}},
      {"https://evil.example/#https://app.example/", WebOrigin{"https", "evil.example", 443}},
      {"https://[::1]:8443/", WebOrigin{"https", "::1", 8443}},
      {"https://[::1]", WebOrigin{"https", "::1", 443}},
      {"https://[::ffff:127.0.0.1]:8443", WebOrigin{"https", "::ffff:127.0.0.1", 8443}},
      // Not an origin.
      {"about:blank", std::nullopt},
      {"data:text/html,https://app.example/", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
      {"://x", std::nullopt},
      {"ht tp://x/", std::nullopt},
      {"https://", std::nullopt},
      {"https:///x", std::nullopt},
      {"https:app.example", std::nullopt},
      {"https://app.example:", std::nullopt},
      {"https://app.example:0/", std::nullopt},
      {"https://app.example:65536/", std::nullopt},
      {"https://app.example:-1/", std::nullopt},
      {"https://app.example:44x/", std::nullopt},
      {"https://app.example:443:443/", std::nullopt},
      {"https://ex ample/", std::nullopt},
      {"https://app%2Eexample/", std::nullopt},
      {"https://evil.example\\@app.example/", std::nullopt},
      {"https://[::1/", std::nullopt},
      {"https://[::1]x/", std::nullopt},
      {"https://[fe80::1%25eth0]/", std::nullopt},
      {"https://[app.example]/", std::nullopt},
      {"orvikfile:///home/a.png", std::nullopt},
      {"orvikfile://host/a.png", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webOriginOf(c.address), c.origin) << c.address;
  }
}

TEST(WebOrigin, SerializedAsADocumentSpellsItsOrigin) {
  EXPECT_EQ((WebOrigin{"https", "app.example", 443}).serialized(), "https://app.example");
  EXPECT_EQ((WebOrigin{"https", "127.0.0.1", 40443}).serialized(), "https://127.0.0.1:40443");
  EXPECT_EQ((WebOrigin{"http", "app.example", 80}).serialized(), "http://app.example");
  EXPECT_EQ((WebOrigin{"http", "app.example", 443}).serialized(), "http://app.example:443");
  EXPECT_EQ((WebOrigin{"https", "::1", 8443}).serialized(), "https://[::1]:8443");
}

// The trusted origins of a deployment and of the local service, and what a
// page of each address would be granted.
TEST(WebOrigin, OnlyTheTrustedHostsWholeOriginsAreTrusted) {
  ServiceConfig deployed = ServiceConfig::defaults();
  deployed.webHosts = {"app.orvikdesk.example", "web.orvikdesk.example"};
  deployed.webAppURL = "https://app.orvikdesk.example/";
  ServiceConfig local = ServiceConfig::defaults();
  local.webHosts = {"127.0.0.1"};
  local.webAppURL = "https://127.0.0.1:40443/start.html";
  ServiceConfig literal = ServiceConfig::defaults();
  literal.webHosts = {"::1"};
  literal.webAppURL = "https://[::1]:8443/";

  struct Case {
    const ServiceConfig* service;
    std::string address;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {&deployed, "https://app.orvikdesk.example", true},
      {&deployed, "https://app.orvikdesk.example/chat?x=1", true},
      {&deployed, "https://app.orvikdesk.example:443", true},
      {&deployed, "https://web.orvikdesk.example/", true},
      {&deployed, "https://evil@app.orvikdesk.example/", true},
      // Another port, another scheme, another spelling of the host.
      {&deployed, "https://app.orvikdesk.example:8443", false},
      {&deployed, "https://app.orvikdesk.example:444/", false},
      {&deployed, "http://app.orvikdesk.example", false},
      {&deployed, "http://app.orvikdesk.example:443", false},
      {&deployed, "wss://app.orvikdesk.example", false},
      {&deployed, "https://APP.orvikdesk.example", false},
      {&deployed, "https://app.orvikdesk.example.", false},
      {&deployed, "https://app.orvikdesk.example.:443/", false},
      {&deployed, "https://evil.app.orvikdesk.example", false},
      {&deployed, "https://app.orvikdesk.example.evil.example", false},
      {&deployed, "https://app.orvikdesk.example@evil.example/", false},
      {&deployed, "https://app.orvikdesk.example:443@evil.example/", false},
      {&deployed, "https://app.orvikdesk.example\\@evil.example/", false},
      {&deployed, "null", false},
      {&deployed, "", false},
      {&deployed, "https://127.0.0.1:40443", false},
      // The local service: its own port, and the trusted host's default one.
      {&local, "https://127.0.0.1:40443", true},
      {&local, "https://127.0.0.1:40443/callwindow.html?callWindow=true", true},
      {&local, "https://127.0.0.1", true},
      {&local, "https://127.0.0.1:40444", false},
      {&local, "http://127.0.0.1:40443", false},
      {&local, "https://localhost:40443", false},
      {&local, "https://127.0.0.2:40443", false},
      {&local, "https://[::1]:40443", false},
      {&local, "https://app.orvikdesk.example", false},
      // An IPv6 literal as a trusted host.
      {&literal, "https://[::1]:8443", true},
      {&literal, "https://[::1]", true},
      {&literal, "https://[::1]:8444", false},
      {&literal, "https://[0::1]:8443", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.service->isTrustedOrigin(c.address), c.trusted) << c.address << " against " << c.service->webAppURL;
  }
}

TEST(WebOrigin, TheWebApplicationsOriginIsTrustedOnlyOnATrustedHostOverHttps) {
  ServiceConfig config = ServiceConfig::defaults();
  config.webHosts = {"app.orvikdesk.example"};
  for (const char* app : {"https://other.example:8443/", "http://app.orvikdesk.example:8080/", "not an address"}) {
    config.webAppURL = app;
    EXPECT_EQ(config.trustedWebOrigins(), (std::vector<WebOrigin>{{"https", "app.orvikdesk.example", 443}})) << app;
  }
  config.webAppURL = "https://app.orvikdesk.example:8443/";
  EXPECT_EQ(config.trustedWebOrigins(), (std::vector<WebOrigin>{{"https", "app.orvikdesk.example", 443},
                                                                {"https", "app.orvikdesk.example", 8443}}));
  // A loopback web application is trusted only in builds that read the
  // override, as loopback hosts are.
  config.webAppURL = "https://127.0.0.1:40443/";
  EXPECT_EQ(config.isTrustedOrigin("https://127.0.0.1:40443"), serviceOverrideBuild());
  EXPECT_FALSE(config.isTrustedOrigin("https://127.0.0.1"));
}

}  // namespace
}  // namespace orvik
