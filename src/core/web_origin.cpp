#include "core/web_origin.h"

#include "core/web_address.h"

namespace orvik {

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

std::optional<WebOrigin> webOriginOf(std::string_view text) {
  const auto address = parseWebAddress(text);
  if (!address || !address->hasAuthority || address->host.empty()) return std::nullopt;
  WebOrigin origin{address->scheme, address->host, address->port != 0 ? address->port : defaultPort(address->scheme)};
  if (origin.port == 0) return std::nullopt;
  return origin;
}

}  // namespace orvik
