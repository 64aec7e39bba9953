// A web address's host as a browser's URL parser reads it, where the text
// written and the place reached can differ without any name being mapped:
// a host that ends in a number is an IPv4 address, whose parts may be
// written in decimal, octal ("0177") or hexadecimal ("0x7f") and may be
// fewer than four ("127.1", "2130706433"); an IPv6 address has one short
// form. SafeURLOpener shows and hands over what these give, so that an
// address shows the place it opens.
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::WebHost {

// Whether a host already mapped to ASCII ends in a number: its last label
// (a trailing dot aside) is all digits or reads as one IPv4 part. A browser
// then reads the whole host as an IPv4 address, or refuses it.
bool endsInANumber(std::string_view asciiHost);

// The IPv4 address `asciiHost` names: one to four parts, each decimal,
// octal (a leading 0) or hexadecimal (a leading 0x), every part but the
// last at most 255 and the last filling the bytes left. None when it is no
// such address (a part that is no number, five parts, a part too large).
std::optional<std::uint32_t> ipv4Address(std::string_view asciiHost);

// "127.0.0.1".
std::string dottedIPv4(std::uint32_t address);

// The IPv6 address written between a host's brackets, as a browser writes
// it: lower-case hexadecimal pieces without leading zeros, the first
// longest run of two or more zero pieces as "::", an embedded IPv4 tail as
// two pieces; without the brackets. None when it is no IPv6 address (a zone
// such as "%eth0" included).
std::optional<std::string> canonicalIPv6(std::string_view text);

}  // namespace orvik::WebHost
