// CONNECT heads as any local client may send them to the pinned tunnel:
// the reading never fails on any bytes, finds the head's end where its blank
// line is, opens only a whole head that carries the tunnel's own
// credentials, and whatever it reads as a destination is a host and port a
// connection can be asked for: a name or address of the bytes a name
// holds, without brackets, and a port of 1 to 65535.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "web/tunnel/tunnel_request.h"

using namespace orvik;

namespace {

bool isHostByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == ':';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string authorization = basicProxyAuthorization("orvik", "secret");
  const std::string_view text = fuzz::text(data, size);
  const std::size_t length = tunnelHeadLength(text);
  fuzz::check(length == 0 || (length >= 4 && length <= text.size() && text.substr(length - 4, 4) == "\r\n\r\n" &&
                              text.substr(0, length - 1).find("\r\n\r\n") == std::string_view::npos),
              "the head ends at its first blank line");
  for (const std::string_view head : {text, text.substr(0, length)}) {
    const auto request = parseTunnelRequest(head, authorization);
    if (request.refusal == TunnelRefusal::none) {
      fuzz::check(head.size() == tunnelHeadLength(head) && head.size() <= kMaxTunnelHeadBytes,
                  "only a whole head within the limit opens");
      fuzz::check(head.starts_with("CONNECT "), "only a CONNECT opens");
      fuzz::check(head.find(authorization) != std::string_view::npos, "only the tunnel's credentials open");
    }
    const bool named = request.refusal == TunnelRefusal::none || request.refusal == TunnelRefusal::noCredentials ||
                       request.refusal == TunnelRefusal::wrongCredentials;
    if (named) {
      fuzz::check(request.port >= 1 && request.port <= 65535, "a port of 1 to 65535");
      fuzz::check(!request.host.empty() && request.host.size() <= 253, "a host of 1 to 253 bytes");
      for (char c : request.host) fuzz::check(isHostByte(c), "a host of name bytes, without brackets");
    }
  }
  // Another secret opens nothing of these bytes.
  fuzz::check(parseTunnelRequest(text, basicProxyAuthorization("orvik", "other")).refusal != TunnelRefusal::none ||
                  text.find(basicProxyAuthorization("orvik", "other")) != std::string_view::npos,
              "another secret's credentials only");
  (void)parseTunnelRequest(text, "");
  return 0;
}
