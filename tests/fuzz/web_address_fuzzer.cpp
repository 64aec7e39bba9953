// Web addresses as a page, a header or a frame names them: the reading never
// fails on any bytes, reads only printable ASCII with whole escapes, agrees
// with the origin check, and whatever it reads as the pinned host's, or not
// at all, is held to the pin; what it reads, written out again, reads the same.
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/web_address.h"
#include "core/web_origin.h"
#include "fuzz_support.h"

using namespace orvik;

namespace {

std::string written(const WebAddress& address) {
  std::string text = address.scheme + ":";
  if (address.hasAuthority) {
    const bool literal = address.host.find(':') != std::string::npos;
    text += "//" + (literal ? "[" + address.host + "]" : address.host);
    if (address.port != 0) text += ":" + std::to_string(address.port);
  }
  text += address.path;
  if (address.query) text += "?" + *address.query;
  if (address.fragment) text += "#" + *address.fragment;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  const auto read = parseWebAddress(input);
  const auto origin = webOriginOf(input);
  fuzz::check(!origin || read, "an origin only of an address read whole");
  const PinScope scope = pinScopeOf(input, "127.0.0.1");
  if (!read) {
    fuzz::check(!input.starts_with("https:") || scope == PinScope::unread, "an unread https address is held");
    return 0;
  }
  fuzz::check(std::all_of(input.begin(), input.end(), [](char c) { return c > 0x20 && c < 0x7F && c != '\\'; }),
              "only printable ASCII, no backslash");
  fuzz::check(read->port >= 0 && read->port <= 65535, "a port in range");
  if (origin) {
    fuzz::check(origin->scheme == read->scheme && origin->host == read->host, "the origin is the address's");
    if (origin->scheme == "https" && origin->host == "127.0.0.1") {
      fuzz::check(scope == PinScope::pinnedHost, "the pinned host's origin is held to the pin");
    }
  }
  const auto again = parseWebAddress(written(*read));
  fuzz::check(again && again->scheme == read->scheme && again->host == read->host && again->port == read->port &&
                  again->path == read->path && again->query == read->query && again->fragment == read->fragment,
              "written out again it reads the same");
  return 0;
}
