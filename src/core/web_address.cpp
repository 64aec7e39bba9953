#include "core/web_address.h"

#include "core/web_host.h"

#include <algorithm>
#include <array>
#include <vector>

namespace orvik {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

bool isNameCharacter(char c) { return isAlpha(c) || isDigit(c) || c == '.' || c == '-' || c == '_'; }

// The schemes whose addresses name a host to connect to: without one the
// browser would read another host out of what follows.
bool namesNetworkHost(std::string_view scheme) {
  return scheme == "https" || scheme == "http" || scheme == "wss" || scheme == "ws";
}

// Whether the bytes are UTF-8 the way a decoder accepts it: no overlong
// forms, no surrogates, nothing past U+10FFFF.
bool isUtf8(const std::vector<unsigned char>& bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = bytes[i];
    std::size_t more = 0;
    unsigned min = 0;
    unsigned value = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      more = 1, min = 0x80, value = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2, min = 0x800, value = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3, min = 0x10000, value = c & 0x07;
    } else {
      return false;
    }
    if (i + more >= bytes.size()) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      value = (value << 6) | (bytes[i + k] & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

// Whether a part of the address (userinfo, path, query, fragment) has only
// whole escapes, none of a NUL, and spells UTF-8 once they are decoded.
bool isWellEscaped(std::string_view part) {
  std::vector<unsigned char> decoded;
  decoded.reserve(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '%') {
      decoded.push_back(static_cast<unsigned char>(part[i]));
      continue;
    }
    if (i + 2 >= part.size()) return false;
    if (!isHex(part[i + 1]) || !isHex(part[i + 2])) return false;
    const int byte = hexValue(part[i + 1]) * 16 + hexValue(part[i + 2]);
    if (byte == 0) return false;
    decoded.push_back(static_cast<unsigned char>(byte));
    i += 2;
  }
  return isUtf8(decoded);
}

std::optional<int> portOf(std::string_view digits) {
  if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), isDigit)) return std::nullopt;
  int port = 0;
  for (char c : digits) port = port * 10 + (c - '0');
  if (port == 0 || port > 65535) return std::nullopt;
  return port;
}

// A browser reads a host whose last label (before a final dot) is a number
// as an IPv4 address, in any of several spellings ("2130706433", "0x7f.1",
// "127.1", "127.0.0.1.", "0177.0.0.1"), and connects to that address. Only
// the one canonical spelling, four plain decimal numbers, is read here.
bool isAcceptableNumericHost(std::string_view host) {
  if (!WebHost::endsInANumber(host)) return true;
  const auto address = WebHost::ipv4Address(host);
  return address && WebHost::dottedIPv4(*address) == host;
}

bool readAuthority(std::string_view authority, WebAddress& address) {
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (!isWellEscaped(authority.substr(0, at))) return false;
    authority = authority.substr(at + 1);
  }
  std::string_view port;
  bool portWritten = false;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view literal = authority.substr(1, close - 1);
    if (literal.find(':') == std::string_view::npos ||
        !std::all_of(literal.begin(), literal.end(), [](char c) { return isHex(c) || c == ':' || c == '.'; })) {
      return false;
    }
    address.host = std::string(literal);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
      portWritten = true;
    }
  } else {
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (!std::all_of(host.begin(), host.end(), isNameCharacter) || !isAcceptableNumericHost(host)) {
      // An empty host stays empty (a file address's); anything else unread.
      if (!host.empty()) return false;
    }
    address.host = std::string(host);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      portWritten = true;
    }
  }
  if (portWritten) {
    const auto number = portOf(port);
    if (!number) return false;
    address.port = *number;
  }
  return true;
}

}  // namespace

int WebAddress::effectivePort() const {
  if (port != 0) return port;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  return 0;
}

std::optional<WebAddress> parseWebAddress(std::string_view text) {
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F && c != '\\'; })) {
    return std::nullopt;
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
  WebAddress address;
  for (char c : text.substr(0, colon)) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    address.scheme.push_back(lower(c));
  }
  std::string_view rest = text.substr(colon + 1);

  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    address.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    address.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    address.hasAuthority = true;
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (!readAuthority(rest.substr(0, slash), address)) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // "https:app.example", "https:///app.example": a browser finds a host in
  // both, so neither is read without one.
  if (namesNetworkHost(address.scheme) && (!address.hasAuthority || address.host.empty())) return std::nullopt;
  address.path = std::string(rest);
  if (!isWellEscaped(address.path) || (address.query && !isWellEscaped(*address.query)) ||
      (address.fragment && !isWellEscaped(*address.fragment))) {
    return std::nullopt;
  }
  return address;
}

std::string connectionHostKey(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.ends_with('.')) host.remove_suffix(1);
  std::string key;
  for (char c : host) key.push_back(lower(c));
  return key;
}

bool isSameConnectionHost(std::string_view host, std::string_view pinnedHost) {
  return !pinnedHost.empty() && connectionHostKey(host) == connectionHostKey(pinnedHost);
}

PinScope pinScopeOf(std::string_view address, std::string_view pinnedWebHost) {
  if (pinnedWebHost.empty()) return PinScope::none;
  const auto read = parseWebAddress(address);
  if (!read) {
    // An unread address of a plainly named other scheme (a data: address
    // with a space in it) reaches no host over TLS.
    // Text with no scheme at all names nothing to connect to.
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos) return PinScope::none;
    if (colon == 0) return PinScope::unread;
    std::string scheme;
    for (char c : address.substr(0, colon)) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
      if (!plain) return PinScope::unread;
      scheme.push_back(c);
    }
    return scheme == "https" || scheme == "wss" || !(scheme[0] >= 'a' && scheme[0] <= 'z') ? PinScope::unread
                                                                                            : PinScope::none;
  }
  const bool tls = read->scheme == "https" || read->scheme == "wss";
  return tls && isSameConnectionHost(read->host, pinnedWebHost) ? PinScope::pinnedHost : PinScope::none;
}

}  // namespace orvik
