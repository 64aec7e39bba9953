#include "core/web_origin.h"

#include <algorithm>

namespace orvik {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isNameCharacter(char c) { return isAlpha(c) || isDigit(c) || c == '.' || c == '-' || c == '_'; }

std::optional<int> portOf(std::string_view digits) {
  if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), isDigit)) return std::nullopt;
  int port = 0;
  for (char c : digits) port = port * 10 + (c - '0');
  if (port == 0 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

std::vector<std::string> serializedOrigins(const std::vector<WebOrigin>& origins) {
  std::vector<std::string> texts;
  for (const auto& origin : origins) texts.push_back(origin.serialized());
  return texts;
}

int defaultPort(std::string_view scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return 0;
}

std::string WebOrigin::serialized() const {
  const bool literal = host.find(':') != std::string::npos;
  std::string text = scheme + "://" + (literal ? "[" + host + "]" : host);
  if (port != defaultPort(scheme)) text += ":" + std::to_string(port);
  return text;
}

std::optional<WebOrigin> webOriginOf(std::string_view address) {
  const std::size_t separator = address.find("://");
  if (separator == std::string_view::npos || separator == 0 || !isAlpha(address[0])) return std::nullopt;
  WebOrigin origin;
  for (char c : address.substr(0, separator)) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    origin.scheme.push_back(lower(c));
  }
  std::string_view authority = address.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // A backslash ends the authority for a browser but not for every parser:
  // such an address is no one's origin here.
  if (authority.find('\\') != std::string_view::npos) return std::nullopt;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);

  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view literal = authority.substr(1, close - 1);
    if (literal.find(':') == std::string_view::npos ||
        !std::all_of(literal.begin(), literal.end(), [](char c) { return isHex(c) || c == ':' || c == '.'; })) {
      return std::nullopt;
    }
    origin.host = std::string(literal);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else {
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty() || !std::all_of(host.begin(), host.end(), isNameCharacter)) return std::nullopt;
    origin.host = std::string(host);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
  }
  if (!port.empty()) {
    const auto number = portOf(port);
    if (!number) return std::nullopt;
    origin.port = *number;
  } else {
    origin.port = defaultPort(origin.scheme);
    if (origin.port == 0) return std::nullopt;
  }
  return origin;
}

}  // namespace orvik
