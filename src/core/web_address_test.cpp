#include "core/web_address.h"

#include <gtest/gtest.h>

#include "core/service_config.h"
#include "core/web_origin.h"

namespace orvik {
namespace {

// The local service's set-up: its page on a loopback port, that host pinned.
ServiceConfig localService() {
  ServiceConfig service = ServiceConfig::defaults();
  service.webHosts = {"127.0.0.1"};
  service.webAppURL = "https://127.0.0.1:40443/";
  service.pinnedWebHost = "127.0.0.1";
  return service;
}

// Addresses of the service's origin made hostile every way an address can
// be, and what each check of the program makes of them. The rule they hold
// together: an address is trusted only when it is read whole, and whatever
// is trusted, or not read at all, is held to the pin.
TEST(WebAddress, HostileAddressesAreTrustedOnlyWhenReadWholeAndHeldToThePinWhenNot) {
  const ServiceConfig service = localService();
  struct Case {
    std::string address;
    bool read;
    bool trusted;
    PinScope pin;
  };
  const std::vector<Case> cases = {
      {"https://127.0.0.1:40443/", true, true, PinScope::pinnedHost},
      {"https://127.0.0.1:40443/chat/a%20b%C3%A9?q=%2F%E2%82%AC#x%41", true, true, PinScope::pinnedHost},
      {"https://127.0.0.1:40443/?#", true, true, PinScope::pinnedHost},
      // Broken escapes, a NUL, bytes that are no UTF-8: in the path, the
      // query, the fragment, the credentials.
      {"https://127.0.0.1:40443/%zz", false, false, PinScope::unread},
      {"https://127.0.0.1:40443/%z", false, false, PinScope::unread},
      {"https://127.0.0.1:40443/%", false, false, PinScope::unread},
      {"https://127.0.0.1:40443/a%2", false, false, PinScope::unread},
      {"https://127.0.0.1:40443/%00", false, false, PinScope::unread},
      {"https://127.0.0.1:40443/%FF", false, false, PinScope::unread},
      {"https://127.0.0.1:40443/%C3", false, false, PinScope::unread},
      {"https://127.0.0.1:40443/%C0%AF", false, false, PinScope::unread},
      {"https://127.0.0.1:40443/%ED%A0%80", false, false, PinScope::unread},
      {"https://127.0.0.1:40443/?q=%zz", false, false, PinScope::unread},
      {"https://127.0.0.1:40443/?q=%00", false, false, PinScope::unread},
      {"https://127.0.0.1:40443/#%zz", false, false, PinScope::unread},
      {"https://127.0.0.1:40443/#%FF", false, false, PinScope::unread},
      {"https://u%zz@127.0.0.1:40443/", false, false, PinScope::unread},
      // Escapes, spaces and other bytes in the host.
      {"https://127.0.0.%31:40443/", false, false, PinScope::unread},
      {"https://127.0.0.1%00.evil.example:40443/", false, false, PinScope::unread},
      {"https://127.0.0.1 :40443/", false, false, PinScope::unread},
      {"https://127.0.0.1\t:40443/", false, false, PinScope::unread},
      {"https://127.0.0.1:40443/a b", false, false, PinScope::unread},
      {"https://127.0.0.1:40443/\x7f", false, false, PinScope::unread},
      // Credentials are no part of the origin: the host after the last '@'.
      {"https://user:pw@127.0.0.1:40443/", true, true, PinScope::pinnedHost},
      {"https://127.0.0.1:40443@evil.example/", true, false, PinScope::none},
      {"https://evil.example@127.0.0.1:40443/", true, true, PinScope::pinnedHost},
      // Backslashes end an authority for a browser, not for every parser.
      {"https://evil.example\\@127.0.0.1:40443/", false, false, PinScope::unread},
      {"https://127.0.0.1:40443\\@evil.example/", false, false, PinScope::unread},
      {"https://127.0.0.1:40443/\\evil", false, false, PinScope::unread},
      // Letter case and a final dot: another origin as written, the same
      // host to a connection.
      {"HTTPS://127.0.0.1:40443/", true, true, PinScope::pinnedHost},
      {"https://127.0.0.1.:40443/", false, false, PinScope::unread},
      // Other spellings of the same IPv4 address a browser connects to.
      {"https://2130706433:40443/", false, false, PinScope::unread},
      {"https://0x7f.0.0.1:40443/", false, false, PinScope::unread},
      {"https://127.1:40443/", false, false, PinScope::unread},
      {"https://127.0.0.01:40443/", false, false, PinScope::unread},
      {"https://127.0.0.256:40443/", false, false, PinScope::unread},
      {"https://1.2.3.4.5:40443/", false, false, PinScope::unread},
      // Internationalised names: WebKit hands them over in punycode only.
      {"https://xn--bcher-kva.example/", true, false, PinScope::none},
      {"https://b\xc3\xbc" "cher.example/", false, false, PinScope::unread},
      {"https://127.0.0.1\xef\xbc\x8e:40443/", false, false, PinScope::unread},
      // Ports: another port is another origin, still the pinned host.
      {"https://127.0.0.1/", true, true, PinScope::pinnedHost},
      {"https://127.0.0.1:443/", true, true, PinScope::pinnedHost},
      {"https://127.0.0.1:040443/", false, false, PinScope::unread},
      {"https://127.0.0.1:40444/", true, false, PinScope::pinnedHost},
      {"https://127.0.0.1:/", false, false, PinScope::unread},
      {"https://127.0.0.1:0/", false, false, PinScope::unread},
      {"https://127.0.0.1:65536/", false, false, PinScope::unread},
      {"https://127.0.0.1:4x/", false, false, PinScope::unread},
      {"https://127.0.0.1:40443:40443/", false, false, PinScope::unread},
      {"wss://127.0.0.1:40443/socket", true, false, PinScope::pinnedHost},
      // A scheme that names a host must have one.
      {"https:127.0.0.1:40443/", false, false, PinScope::unread},
      {"https:///127.0.0.1:40443/", false, false, PinScope::unread},
      {"https://", false, false, PinScope::unread},
      {"https://@/", false, false, PinScope::unread},
      // Plain http and other hosts are another origin and never pinned.
      {"http://127.0.0.1:40443/", true, false, PinScope::none},
      {"https://evil.example/%zz", false, false, PinScope::unread},
      {"https://evil.example/", true, false, PinScope::none},
      {"https://[::1]:40443/", true, false, PinScope::none},
      {"https://[::1%25lo]:40443/", false, false, PinScope::unread},
      // Addresses of no host: read when well-formed, never trusted, and a
      // badly formed one of a plainly other scheme reaches no pinned host.
      {"about:blank", true, false, PinScope::none},
      {"about:blank#%zz", false, false, PinScope::none},
      {"data:text/html,<p>a b</p>", false, false, PinScope::none},
      {"data:text/html,%3Cp%3E", true, false, PinScope::none},
      {"blob:https://127.0.0.1:40443/2c1b", true, false, PinScope::none},
      {"file:///home/user/a%20b.html", true, false, PinScope::none},
      {"orvikfile:///home/a.png", true, false, PinScope::none},
      {"", false, false, PinScope::none},
      {"not an address", false, false, PinScope::none},
      {":40443/", false, false, PinScope::unread},
      {"127.0.0.1:40443/", false, false, PinScope::unread},
      {"//127.0.0.1:40443/", false, false, PinScope::unread},
      {"ht tps://127.0.0.1:40443/", false, false, PinScope::unread},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(parseWebAddress(c.address).has_value(), c.read);
    EXPECT_EQ(service.isTrustedOrigin(c.address), c.trusted);
    EXPECT_EQ(pinScopeOf(c.address, service.pinnedWebHost), c.pin);
    // The origin check never trusts what the address reading refused.
    if (!c.read) {
      EXPECT_FALSE(webOriginOf(c.address).has_value());
    }
  }
}

TEST(WebAddress, PartsAreKeptAsWritten) {
  const auto read = parseWebAddress("HTTPS://u:p@App.Example:8443/a%2Fb/?q=1&r#f%20g");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->scheme, "https");
  EXPECT_EQ(read->host, "App.Example");
  EXPECT_EQ(read->port, 8443);
  EXPECT_EQ(read->path, "/a%2Fb/");
  EXPECT_EQ(read->query, "q=1&r");
  EXPECT_EQ(read->fragment, "f%20g");

  const auto file = parseWebAddress("file:///tmp/x.html");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->hasAuthority);
  EXPECT_EQ(file->host, "");
  EXPECT_EQ(file->path, "/tmp/x.html");
  EXPECT_EQ(file->effectivePort(), 0);

  const auto literal = parseWebAddress("wss://[::1]/s");
  ASSERT_TRUE(literal);
  EXPECT_EQ(literal->host, "::1");
  EXPECT_EQ(literal->port, 0);
  EXPECT_EQ(literal->effectivePort(), 443);
  EXPECT_FALSE(literal->query);
}

// Without a pinned host nothing waits for a pin, however the address looks.
TEST(WebAddress, NoPinnedHostPinsNothing) {
  ServiceConfig service = localService();
  service.pinnedWebHost.clear();
  for (const char* address : {"https://127.0.0.1:40443/", "https://127.0.0.1:40443/%zz", ""}) {
    EXPECT_EQ(pinScopeOf(address, service.pinnedWebHost), PinScope::none) << address;
  }
}

TEST(WebAddress, TheSameHostToAConnection) {
  EXPECT_TRUE(isSameConnectionHost("app.example", "app.example"));
  EXPECT_TRUE(isSameConnectionHost("App.EXAMPLE.", "app.example"));
  EXPECT_TRUE(isSameConnectionHost("app.example", "app.example."));
  EXPECT_FALSE(isSameConnectionHost("app.example..", "app.example"));
  EXPECT_FALSE(isSameConnectionHost("evil.app.example", "app.example"));
  EXPECT_FALSE(isSameConnectionHost("", ""));
  // A literal of the tunnel's head comes without brackets, a policy's may have them.
  EXPECT_TRUE(isSameConnectionHost("[::1]", "::1"));
  EXPECT_EQ(connectionHostKey("[FE80::1]"), "fe80::1");
  EXPECT_EQ(connectionHostKey("App.Example."), "app.example");
}

}  // namespace
}  // namespace orvik
