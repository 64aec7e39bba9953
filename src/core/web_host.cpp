#include "core/web_host.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace orvik::WebHost {
namespace {

// Anything past this is no IPv4 part; counting stops there, so that a part
// of a thousand digits costs what it reads and never overflows.
constexpr std::uint64_t kPastAnyPart = std::uint64_t(1) << 33;

bool isDigitIn(char c, int radix) {
  if (radix == 16) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return c >= '0' && c < char('0' + radix);
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// One part: "" is no number, "0x" and "0" alone are 0.
std::optional<std::uint64_t> ipv4Number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    if (!isDigitIn(c, radix)) return std::nullopt;
    if (value < kPastAnyPart) value = value * std::uint64_t(radix) + std::uint64_t(digitValue(c));
  }
  return std::min(value, kPastAnyPart);
}

// The labels, a trailing empty one (a trailing dot) dropped when others
// stand before it.
std::vector<std::string_view> labelsOf(std::string_view host) {
  std::vector<std::string_view> labels;
  std::size_t from = 0;
  for (;;) {
    const std::size_t dot = host.find('.', from);
    labels.push_back(host.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
  return labels;
}

}  // namespace

bool endsInANumber(std::string_view asciiHost) {
  const std::vector<std::string_view> labels = labelsOf(asciiHost);
  const std::string_view last = labels.back();
  if (last.empty()) return false;
  if (last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4Number(last).has_value();
}

std::optional<std::uint32_t> ipv4Address(std::string_view asciiHost) {
  const std::vector<std::string_view> labels = labelsOf(asciiHost);
  if (labels.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view label : labels) {
    const auto number = ipv4Number(label);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills the bytes the others leave.
  const std::uint64_t room = std::uint64_t(1) << (8 * (5 - numbers.size()));
  if (numbers.back() >= room) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::uint32_t(address);
}

std::string dottedIPv4(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xff, (address >> 16) & 0xff,
                (address >> 8) & 0xff, address & 0xff);
  return text;
}

std::optional<std::string> canonicalIPv6(std::string_view text) {
  std::array<std::uint16_t, 8> pieces{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t at = 0;
  const auto here = [&]() -> int { return at < text.size() ? static_cast<unsigned char>(text[at]) : -1; };
  if (here() == ':') {
    if (at + 1 >= text.size() || text[at + 1] != ':') return std::nullopt;
    at += 2;
    compress = ++piece;
  }
  while (here() != -1) {
    if (piece == 8) return std::nullopt;
    if (here() == ':') {
      if (compress) return std::nullopt;
      ++at;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && here() != -1 && isDigitIn(char(here()), 16)) {
      value = value * 16 + unsigned(digitValue(char(here())));
      ++at;
      ++length;
    }
    if (here() == '.') {
      // A dotted IPv4 tail: four decimal parts without leading zeros.
      if (length == 0) return std::nullopt;
      at -= length;
      if (piece > 6) return std::nullopt;
      int numbersSeen = 0;
      while (here() != -1) {
        if (numbersSeen > 0) {
          if (here() != '.' || numbersSeen >= 4) return std::nullopt;
          ++at;
        }
        if (here() < '0' || here() > '9') return std::nullopt;
        int part = -1;
        while (here() >= '0' && here() <= '9') {
          const int digit = here() - '0';
          if (part == 0) return std::nullopt;
          part = part < 0 ? digit : part * 10 + digit;
          if (part > 255) return std::nullopt;
          ++at;
        }
        pieces[piece] = std::uint16_t(pieces[piece] * 0x100 + part);
        ++numbersSeen;
        if (numbersSeen == 2 || numbersSeen == 4) ++piece;
      }
      if (numbersSeen != 4) return std::nullopt;
      break;
    }
    if (here() == ':') {
      ++at;
      if (here() == -1) return std::nullopt;
    } else if (here() != -1) {
      return std::nullopt;
    }
    pieces[piece++] = std::uint16_t(value);
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // The first longest run of two or more zero pieces.
  std::optional<std::size_t> longestAt;
  std::size_t longest = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t run = 0;
    while (i + run < 8 && pieces[i + run] == 0) ++run;
    if (run > longest) {
      longest = run;
      longestAt = i;
    }
    i += run ? run : 1;
  }
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (longestAt && i == *longestAt) {
      out += i == 0 ? "::" : ":";
      i += longest - 1;
      continue;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "%x", unsigned(pieces[i]));
    out += hex;
    if (i != 7) out += ':';
  }
  return out;
}

}  // namespace orvik::WebHost
