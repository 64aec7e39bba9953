#include "core/web_host.h"

#include <gtest/gtest.h>

#include <string>

namespace orvik {
namespace {

// Hosts as they stand once mapped to ASCII, and the IPv4 address a
// browser's URL parser reads in them (none: it refuses the host; a name:
// no address at all).
TEST(WebHost, AHostEndingInANumberIsTheIPv4AddressABrowserReadsOrNone) {
  struct Case {
    std::string host;
    bool endsInANumber;
    std::optional<std::string> address;
  };
  const Case cases[] = {
      // One address, written every way a browser takes.
      {"127.0.0.1", true, "127.0.0.1"},
      {"2130706433", true, "127.0.0.1"},
      {"0x7f000001", true, "127.0.0.1"},
      {"0x7f.1", true, "127.0.0.1"},
      {"0177.0.0.1", true, "127.0.0.1"},
      {"0177.0.0.01", true, "127.0.0.1"},
      {"127.1", true, "127.0.0.1"},
      {"127.0.1", true, "127.0.0.1"},
      {"0X7F.0x00.0.0x1", true, "127.0.0.1"},
      {"127.0.0.1.", true, "127.0.0.1"},
      {"0x", true, "0.0.0.0"},
      {"0", true, "0.0.0.0"},
      {"00000000000000000000000000000000000000000001", true, "0.0.0.1"},
      {"4294967295", true, "255.255.255.255"},
      {"192.168.0x100", true, "192.168.1.0"},
      {"1.2.65535", true, "1.2.255.255"},
      // What overflows, or has a part that is no number, is no address.
      {"4294967296", true, std::nullopt},
      {"0x100000000", true, std::nullopt},
      {"99999999999999999999999999999999999999999", true, std::nullopt},
      {"256.0.0.1", true, std::nullopt},
      {"1.2.3.256", true, std::nullopt},
      {"1.2.65536", true, std::nullopt},
      {"1.2.3.4.5", true, std::nullopt},
      {"08", true, std::nullopt},
      {"0x7g", false, std::nullopt},
      {"1..1", true, std::nullopt},
      {"example.0x", true, std::nullopt},
      {"example.123", true, std::nullopt},
      {"example.0x1f", true, std::nullopt},
      // Names.
      {"example.org", false, std::nullopt},
      {"example.org.", false, std::nullopt},
      {"123.example", false, std::nullopt},
      {"0x7f.example", false, std::nullopt},
      {"1e3", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(WebHost::endsInANumber(c.host), c.endsInANumber);
    if (!c.endsInANumber) continue;
    const auto address = WebHost::ipv4Address(c.host);
    EXPECT_EQ(address ? std::optional<std::string>(WebHost::dottedIPv4(*address)) : std::nullopt, c.address);
  }
}

TEST(WebHost, AnIPv6AddressTakesItsOneShortForm) {
  struct Case {
    const char* written;
    std::optional<std::string> canonical;
  };
  const Case cases[] = {
      {"::1", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"0000:0000:0000:0000:0000:0000:0000:0001", "::1"},
      {"::", "::"},
      {"2001:DB8::1", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"1::", "1::"},
      {"::ffff:127.0.0.1", "::ffff:7f00:1"},
      {"::127.0.0.1", "::7f00:1"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::1:2:3:4:5:6:7", "0:1:2:3:4:5:6:7"},
      // No IPv6 address.
      {"", std::nullopt},
      {":", std::nullopt},
      {":1", std::nullopt},
      {"1:", std::nullopt},
      {"1::2::3", std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"1:2:3:4:5:6:7", std::nullopt},
      {"12345::", std::nullopt},
      {"::1%eth0", std::nullopt},
      {"::1%25eth0", std::nullopt},
      {"::ffff:127.0.0.01", std::nullopt},
      {"::ffff:127.0.0.256", std::nullopt},
      {"::ffff:127.0.1", std::nullopt},
      {"::ffff:0x7f.0.0.1", std::nullopt},
      {"1:2:3:4:5:6:7:1.2.3.4", std::nullopt},
      {"g::1", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WebHost::canonicalIPv6(c.written), c.canonical) << c.written;
  }
}

}  // namespace
}  // namespace orvik
