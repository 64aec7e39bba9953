/*
 * Feeds hand-written socket tables to ownerInSocketTable and checks the uid it reads, or that it
 * reads none. No socket is opened: the one test walks a list of cases, each with its own table
 * text, address form and client port, while the tunnel's end stays the same.
 */
#include "web/tunnel/loopback_peer_owner.h"

#include <bit>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvik {
namespace {

// Lines as the kernel prints them on a little-endian machine: 127.0.0.1 is
// 0100007F. The tunnel listens on port 0x9C40 (40000); its client's socket
// is the one whose local end is the client's port.
constexpr const char* kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:9C40 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1001 1 0\n"
    "   1: 0100007F:9C40 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 1002 1 0\n"
    "   2: 0100007F:D431 0100007F:9C40 01 00000000:00000000 00:00000000 00000000 65534        0 1003 1 0\n"
    "   3: 0100007F:D432 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 1004 1 0\n"
    "   4: 0100007F:D433 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  10x0        0 1005 1 0\n";
// Each address here is 32 hex digits: the 24-digit prefix that marks an IPv4 address mapped into
// IPv6, then the same 0100007F as above. The look-up adds that prefix itself when `v6` is true.
constexpr const char* kTable6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:D434 0000000000000000FFFF00000100007F:9C40 01 00000000:00000000 "
    "00:00000000 00000000  1001        0 1006 1 0\n";

TEST(LoopbackPeer, TheClientsSocketIsFoundByItsEndsAndItsOwnerRead) {
  static_assert(std::endian::native == std::endian::little, "the tables above are as a little-endian kernel prints them");
  const LoopbackEnd tunnel{{127, 0, 0, 1}, 0x9C40};
  struct Case {
    std::string name;
    std::string table;
    bool v6;
    std::uint16_t clientPort;
    // None has two causes: no complete row matches, or the matching row's uid is unusable. "10x0"
    // holds a non-digit, while the cut line yields fewer than eight fields and is skipped.
    std::optional<uid_t> owner;
  };
  const std::vector<Case> cases = {
      {"another user's client", kTable, false, 0xD431, 65534},
      {"a client of user 1000", kTable, false, 0xD432, 1000},
      {"a uid that is no number", kTable, false, 0xD433, std::nullopt},
      {"a client that is gone", kTable, false, 0xD439, std::nullopt},
      // The tunnel's own end of the same connection is not the client's.
      {"not the tunnel's own end", "header\n   1: 0100007F:9C40 0100007F:D431 01 0:0 0:0 0 0 0 1 1 0\n", false, 0xD431,
       std::nullopt},
      {"an IPv6 socket on the IPv4 loopback", kTable6, true, 0xD434, 1001},
      {"an empty table", "", false, 0xD431, std::nullopt},
      {"a cut line", "header\n   2: 0100007F:D431 0100007F:9C40 01", false, 0xD431, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The client's end goes in as local, the tunnel's as remote. Swapped, port 0xD431 would match
    // row 1 and give uid 0 instead of 65534.
    EXPECT_EQ(ownerInSocketTable(c.table, c.v6, {{127, 0, 0, 1}, c.clientPort}, tunnel), c.owner);
  }
}

}  // namespace
}  // namespace orvik
