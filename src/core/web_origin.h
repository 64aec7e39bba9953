// A web origin as the browser compares them: scheme, host and port, with the
// port filled in from the scheme when the address names none. Trust in a
// document is trust in its whole origin: the service's host on another port
// is another server, and gets nothing the service's page gets.
//
//   webOriginOf("https://app.example/chat")       → {https, app.example, 443}
//   webOriginOf("https://app.example:8443")       → {https, app.example, 8443}
//   webOriginOf("https://app.example@evil.test/") → {https, evil.test, 443}
//
// The parser is strict on purpose: the addresses it judges (security
// origins, Origin and Referer headers, a view's address) come from WebKit,
// which writes them canonically, so anything unusual is refused rather than
// read the way some other parser might.
//
// THREAD-SAFETY: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

struct WebOrigin {
  std::string scheme;  // lower case
  std::string host;    // as written; an IPv6 literal without its brackets
  int port = 0;        // the scheme's default when the address names none

  bool operator==(const WebOrigin&) const = default;
  // As a document's `location.origin` spells it: "https://host",
  // "https://host:8443", "https://[::1]:8443".
  std::string serialized() const;
};

// Each origin as serialized() spells it.
std::vector<std::string> serializedOrigins(const std::vector<WebOrigin>& origins);

// 443 for https, 80 for http, 0 for any other scheme.
int defaultPort(std::string_view scheme);

// The origin of an absolute address with an authority ("scheme://…"), or of
// an origin text. Credentials are no part of an origin and are dropped. None
// when there is no host; when the host holds anything but letters, digits,
// '.', '-' and '_' (an IPv6 literal: hex digits, ':' and '.'); when the port is
// empty, zero or not a number below 65536; and for a scheme that has no
// default port and names none.
std::optional<WebOrigin> webOriginOf(std::string_view address);

}  // namespace orvik
