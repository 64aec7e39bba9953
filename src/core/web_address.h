// The one reading of a web address that decides, everywhere in the program,
// which origin a document or request is of, whether that origin is trusted,
// and whether its load must show the pinned chain. Several readings side by
// side (a strict one that gives up, a loose one that guesses) let one address
// be the service's origin to one check and nobody's to the next, and each
// check that gives up skips itself: an address is either read whole, as the
// browser would connect for it, or not at all, and what is not read is no
// trusted origin and is held to the pin.
//
//   parseWebAddress("https://app.example:8443/a%20b?q#f")
//     → {https, app.example, 8443 (written), "/a%20b", "q", "f"}
//   parseWebAddress("https://app.example/%zz") → none
//
// An address is read only when every byte is printable ASCII other than a
// backslash (WebKit hands over addresses in their canonical, escaped form:
// anything else did not come from it), every '%' starts an escape of two hex
// digits, no escape is of a NUL byte, and what the escapes of each part spell
// is UTF-8. An address of a scheme that names a host over the network
// (http, https, ws, wss) must have an authority with a host. A host holds only
// letters, digits, '.', '-' and '_' (an IPv6 literal in brackets: hex digits,
// ':' and '.'); a host the browser would read as an IPv4 address (its last
// label a number) must be written as one, four decimal numbers; a port is a
// number from 1 to 65535. Letter case and a final dot of a name are kept as
// written: they make another origin, and the pin test compares as a
// connection would.
//
// THREAD-SAFETY: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvik {

struct WebAddress {
  std::string scheme;  // lower case
  bool hasAuthority = false;
  std::string host;    // as written; an IPv6 literal without its brackets
  int port = 0;        // as written; 0 when the address names none
  std::string path;    // as written, escapes kept
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The port, or the scheme's default (443 for https and wss, 80 for http
  // and ws, else 0).
  int effectivePort() const;
};

// The address read whole, or none (see above).
std::optional<WebAddress> parseWebAddress(std::string_view address);

// The one spelling of the server a connection for `host` reaches: lower
// case, without one final dot, an IPv6 literal without its brackets.
std::string connectionHostKey(std::string_view host);

// Whether a connection for `host` reaches `pinnedHost`: the same name but for
// letter case and one final dot.
bool isSameConnectionHost(std::string_view host, std::string_view pinnedHost);

// Whether a load of `address` must show a chain pinned for `pinnedHost`:
// https (or wss) on that host, whatever its port, letter case or final dot,
// as a connection reaches it; or an address whose scheme may be https that
// parseWebAddress does not read, since nobody can say which host it reaches.
// Every other address is left to the system's trust store; nothing is pinned
// when `pinnedHost` is empty.
enum class PinScope { none, pinnedHost, unread };
PinScope pinScopeOf(std::string_view address, std::string_view pinnedHost);

}  // namespace orvik
