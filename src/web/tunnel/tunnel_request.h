// What the pinned tunnel reads from a client before it opens anything: the
// head of one proxy request, "CONNECT host:port HTTP/1.1" and its header
// lines, up to the blank line. Only a CONNECT that carries the tunnel's own
// Proxy-Authorization is opened; anything else (another method, a malformed
// line or authority, a header repeated or folded, a control byte, a head
// too long) is refused before a byte goes anywhere.
//
//   const auto request = parseTunnelRequest(head, "Basic b3J2aWs6c2VjcmV0");
//   if (request.refusal == TunnelRefusal::none) open(request.host, request.port);
//
// THREAD-SAFETY: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvik {

// The longest head the tunnel reads (libsoup's CONNECT heads are a few
// hundred bytes).
inline constexpr std::size_t kMaxTunnelHeadBytes = 8192;

enum class TunnelRefusal {
  none,
  // Not a CONNECT request (a plain request sent to the tunnel's port).
  notConnect,
  // A request line, authority, header or byte the tunnel does not take.
  malformed,
  // A CONNECT without Proxy-Authorization: answered 407 once, as a proxy
  // asks for its credentials.
  noCredentials,
  // A CONNECT with credentials that are not the tunnel's.
  wrongCredentials,
};

struct TunnelRequest {
  TunnelRefusal refusal = TunnelRefusal::malformed;
  // Without brackets for an IPv6 literal; as the client spelt it otherwise.
  std::string host;
  int port = 0;
};

// Where the head ends: the length up to and including the blank line, or
// 0 while it has not come yet.
std::size_t tunnelHeadLength(std::string_view received);

// Reads one whole head (tunnelHeadLength of it). `authorization` is the
// Proxy-Authorization value the tunnel expects ("Basic " + base64 of
// user:password), compared in constant time.
TunnelRequest parseTunnelRequest(std::string_view head, std::string_view authorization);

// "Basic " + base64 of `user` + ":" + `password`.
std::string basicProxyAuthorization(const std::string& user, const std::string& password);

}  // namespace orvik
