#include "web/tunnel/tunnel_request.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <openssl/crypto.h>

namespace orvik {
namespace {

constexpr std::size_t kMostHeaderLines = 64;
constexpr std::size_t kLongestHost = 253;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool isNameByte(char c) { return g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_'; }

// "host:port": a DNS name or IPv4 address, or a bracketed IPv6 literal,
// and a port of 1 to 65535 in plain digits.
bool parseAuthority(std::string_view authority, TunnelRequest& request) {
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view host = authority.substr(0, colon);
  const std::string_view port = authority.substr(colon + 1);
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return g_ascii_isdigit(c); })) return false;
  int number = 0;
  for (char c : port) number = number * 10 + (c - '0');
  if (number < 1 || number > 65535) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
    // Only an address inet_pton reads: hex and colons alone let a literal
    // run to the head's whole length, and ":::" is no address at all.
    if (host.size() >= INET6_ADDRSTRLEN) return false;
    const std::string literal(host);
    in6_addr address{};
    if (inet_pton(AF_INET6, literal.c_str(), &address) != 1) return false;
  } else if (host.size() > kLongestHost || !std::all_of(host.begin(), host.end(), isNameByte)) {
    return false;
  }
  request.host.assign(host);
  request.port = number;
  return true;
}

std::vector<std::string_view> linesOf(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const auto end = head.find("\r\n");
    if (end == std::string_view::npos) break;
    lines.push_back(head.substr(0, end));
    head.remove_prefix(end + 2);
  }
  return lines;
}

}  // namespace

std::size_t tunnelHeadLength(std::string_view received) {
  const auto end = received.find("\r\n\r\n");
  return end == std::string_view::npos ? 0 : end + 4;
}

TunnelRequest parseTunnelRequest(std::string_view head, std::string_view authorization) {
  TunnelRequest request;
  if (head.size() > kMaxTunnelHeadBytes || tunnelHeadLength(head) != head.size()) return request;
  // Bytes a head never holds: a NUL or another control byte, a lone CR or
  // LF (checked by the line split below), anything past ASCII.
  for (unsigned char c : head) {
    if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c >= 0x7f) return request;
  }
  const auto lines = linesOf(head.substr(0, head.size() - 2));
  if (lines.empty() || lines.size() > kMostHeaderLines + 1) return request;
  for (const auto line : lines) {
    if (line.find_first_of("\r\n") != std::string_view::npos) return request;
  }
  // "CONNECT authority HTTP/1.x", one space apart.
  const std::string_view first = lines.front();
  const auto space = first.find(' ');
  if (space == std::string_view::npos) return request;
  if (first.substr(0, space) != "CONNECT") {
    request.refusal = TunnelRefusal::notConnect;
    return request;
  }
  const auto secondSpace = first.find(' ', space + 1);
  if (secondSpace == std::string_view::npos) return request;
  const std::string_view version = first.substr(secondSpace + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return request;
  if (!parseAuthority(first.substr(space + 1, secondSpace - space - 1), request)) {
    request.host.clear();
    request.port = 0;
    return request;
  }
  std::optional<std::string_view> credentials;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // A folded line continues a header in a way proxies read differently.
    if (line.empty() || line.front() == ' ' || line.front() == '\t') return request;
    const auto colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return request;
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), [](char c) { return g_ascii_isalnum(c) || c == '-'; })) return request;
    if (!equalsIgnoringCase(name, "Proxy-Authorization")) continue;
    if (credentials) return request;  // two of them: which one counts is anyone's guess
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    credentials = value;
  }
  if (!credentials) {
    request.refusal = TunnelRefusal::noCredentials;
    return request;
  }
  const bool match = !authorization.empty() && credentials->size() == authorization.size() &&
                     CRYPTO_memcmp(credentials->data(), authorization.data(), authorization.size()) == 0;
  request.refusal = match ? TunnelRefusal::none : TunnelRefusal::wrongCredentials;
  return request;
}

std::string basicProxyAuthorization(const std::string& user, const std::string& password) {
  const std::string pair = user + ":" + password;
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
  std::string value = std::string("Basic ") + encoded;
  g_free(encoded);
  return value;
}

}  // namespace orvik
