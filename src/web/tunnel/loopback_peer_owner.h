// Which user owns the other end of a TCP connection on loopback: the
// client's socket is the one whose local end is the connection's remote one
// and whose remote end is the connection's local one. The kernel's socket
// diagnostics find it by those four numbers; where they are not offered,
// its tables of sockets are read (/proc/net/tcp, and /proc/net/tcp6 for a
// client whose IPv6 socket reached the IPv4 loopback). The pinned tunnel refuses a
// client of another user before it reads a byte of it.
//
//   if (auto owner = loopbackPeerOwner(connection); owner && *owner != getuid()) close(connection);
//
// THREAD-SAFETY: pure functions and reads of the kernel's tables; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <sys/types.h>

typedef struct _GSocketConnection GSocketConnection;

namespace orvik {

// An IPv4 address as its four bytes in network order, and a port.
struct LoopbackEnd {
  std::uint8_t address[4] = {0, 0, 0, 0};
  std::uint16_t port = 0;
};

// The owner of the socket in `table` (the text of /proc/net/tcp, or of
// tcp6 when `v6`) whose local end is `local` and remote end `remote`;
// none when no line holds it.
std::optional<uid_t> ownerInSocketTable(std::string_view table, bool v6, const LoopbackEnd& local,
                                        const LoopbackEnd& remote);

// The owner of the client's end of `connection` (accepted on IPv4); none
// when it cannot be told (the tables cannot be read, the client is gone).
std::optional<uid_t> loopbackPeerOwner(GSocketConnection* connection);

}  // namespace orvik
