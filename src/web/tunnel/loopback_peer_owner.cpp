#include "web/tunnel/loopback_peer_owner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gio/gio.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvik {
namespace {

// The kernel prints each 32-bit word of an address as the number its bytes
// make in the machine's own order, then the port in hexadecimal.
std::string tableText(const LoopbackEnd& end, bool v6) {
  std::uint32_t word = 0;
  std::memcpy(&word, end.address, sizeof word);
  char text[64];
  std::snprintf(text, sizeof text, "%s%08X:%04X", v6 ? "0000000000000000FFFF0000" : "", word, end.port);
  return text;
}

bool endOf(GSocketAddress* address, LoopbackEnd& end) {
  if (!G_IS_INET_SOCKET_ADDRESS(address)) return false;
  GInetAddress* inet = g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(address));
  if (g_inet_address_get_family(inet) != G_SOCKET_FAMILY_IPV4) return false;
  std::memcpy(end.address, g_inet_address_to_bytes(inet), sizeof end.address);
  end.port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address));
  return true;
}

std::optional<std::string> readTable(const char* path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// What the kernel's socket diagnostics say of the socket with these ends.
struct KernelAnswer {
  bool answered = false;  // false: no such service here (a kernel without it, a sandbox)
  std::optional<uid_t> owner;
};

// One look-up by the socket's four numbers (sock_diag), whatever the number
// of sockets: reading the text tables costs a line per socket of the
// machine, and a crowd of connections would make every accept slower.
KernelAnswer askKernel(const LoopbackEnd& local, const LoopbackEnd& remote) {
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return {};
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(local.port);
  message.request.id.idiag_dport = htons(remote.port);
  std::memcpy(&message.request.id.idiag_src[0], local.address, sizeof local.address);
  std::memcpy(&message.request.id.idiag_dst[0], remote.address, sizeof remote.address);
  message.request.id.idiag_cookie[0] = message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  KernelAnswer answer;
  if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char buffer[4096];
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); got > 0 && NLMSG_OK(header, static_cast<std::size_t>(got));
         header = NLMSG_NEXT(header, got)) {
      if (header->nlmsg_type == NLMSG_ERROR && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        // No such socket: the client is gone. Any other error: the kernel cannot say.
        answer.answered = static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error == -ENOENT;
        break;
      }
      if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        answer = {true, static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid};
        break;
      }
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace

std::optional<uid_t> ownerInSocketTable(std::string_view table, bool v6, const LoopbackEnd& local,
                                        const LoopbackEnd& remote) {
  const std::string wantedLocal = tableText(local, v6), wantedRemote = tableText(remote, v6);
  std::size_t at = table.find('\n');  // past the column names
  while (at != std::string_view::npos && at < table.size()) {
    const std::size_t end = table.find('\n', at + 1);
    const std::string line(table.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1));
    at = end;
    // "sl local remote st tx:rx tr:when retransmits uid ..."
    std::istringstream fields(line);
    std::string slot, localText, remoteText, state, queues, timer, retransmits, uid;
    if (!(fields >> slot >> localText >> remoteText >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (localText != wantedLocal || remoteText != wantedRemote) continue;
    if (uid.empty() || uid.find_first_not_of("0123456789") != std::string::npos || uid.size() > 10) return std::nullopt;
    const unsigned long value = std::stoul(uid);
    if (value > static_cast<unsigned long>(static_cast<uid_t>(-1))) return std::nullopt;
    return static_cast<uid_t>(value);
  }
  return std::nullopt;
}

std::optional<uid_t> loopbackPeerOwner(GSocketConnection* connection) {
  GSocketAddress* localAddress = g_socket_connection_get_local_address(connection, nullptr);
  GSocketAddress* remoteAddress = g_socket_connection_get_remote_address(connection, nullptr);
  LoopbackEnd ours, theirs;
  const bool known = localAddress && remoteAddress && endOf(localAddress, ours) && endOf(remoteAddress, theirs);
  if (localAddress) g_object_unref(localAddress);
  if (remoteAddress) g_object_unref(remoteAddress);
  if (!known) return std::nullopt;
  // The client's socket: its local end is our remote one.
  if (const auto answer = askKernel(theirs, ours); answer.answered) return answer.owner;
  for (const bool v6 : {false, true}) {
    if (const auto table = readTable(v6 ? "/proc/net/tcp6" : "/proc/net/tcp")) {
      if (auto owner = ownerInSocketTable(*table, v6, theirs, ours)) return owner;
    }
  }
  return std::nullopt;
}

}  // namespace orvik
