/*
 * Lookups over fixed tables that turn symbol font bytes and control words into characters or
 * underline kinds, plus a trim for labels. They share no state, and each result depends on its
 * arguments alone. Words are compared whole and with case, without their backslash or parameter.
 * An unknown symbol byte falls back to a bullet, whereas an unknown character word gives an empty
 * view, so a caller can tell that it names nothing.
 */
#include "viewers/rich_text/read/rtf/rtf_words.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "viewers/rich_text/read/rtf/rtf_code_pages.h"

namespace orvik::richtext::rtf {

// The same byte can differ between the two sets: 0xA8 is a square for Wingdings and a club
// otherwise.
gunichar symbolCharacter(bool wingdings, unsigned char byte) {
  if (wingdings) {
    switch (byte) {
      case 0x6C: return 0x25CF;  // ●
      case 0x6E: return 0x25A0;  // ■
      case 0x71: return 0x2751;  // ❑
      case 0x76: return 0x2756;  // ❖
      case 0xA7: return 0x25AA;  // ▪
      case 0xA8: return 0x25FB;  // ◻
      case 0xD8: return 0x27A2;  // ➢
      case 0xFC: return 0x2713;  // ✓
      default: return 0x2022;
    }
  }
  // Both strings hold one character for each Latin letter, in the order A to Z, so an entry added
  // or dropped would shift all those after it.
  static constexpr std::string_view kGreekUpper = "ΑΒΧΔΕΦΓΗΙϑΚΛΜΝΟΠΘΡΣΤΥςΩΞΨΖ";
  static constexpr std::string_view kGreekLower = "αβχδεφγηιϕκλμνοπθρστυϖωξψζ";
  if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) {
    const std::string_view table = byte <= 'Z' ? kGreekUpper : kGreekLower;
    const char* p = table.data();
    // The entries take more than one byte each, so the place is found by stepping over characters,
    // not by indexing: 'C' takes two steps and lands on Χ.
    for (int i = byte <= 'Z' ? byte - 'A' : byte - 'a'; i > 0; --i) p = g_utf8_next_char(p);
    return g_utf8_get_char(p);
  }
  switch (byte) {
    case 0xB7: return 0x2022;  // •
    case 0xA8: return 0x2663;
    case 0xA9: return 0x2666;
    case 0xAA: return 0x2665;
    case 0xAB: return 0x2660;
    case 0xAE: return 0x2192;
    case 0xB0: return 0x00B0;
    case 0xB1: return 0x00B1;
    case 0xB4: return 0x00D7;
    case 0xB8: return 0x00F7;
    case 0xD3: return 0x00A9;
    case 0xD2: return 0x00AE;
    case 0xE0: return 0x25CA;
    // Digits and other ASCII bytes stand for themselves, and the remaining high bytes become a
    // bullet.
    default: return byte < 0x80 ? gunichar(byte) : 0x2022;
  }
}

// The view returned points at a string literal, so it stays valid after the call.
std::string_view namedCharacter(std::string_view word) {
  struct Named {
    std::string_view word;
    std::string_view text;
  };
  static constexpr std::array<Named, 9> kNamed = {{{"emdash", "\u2014"},
                                                   {"endash", "\u2013"},
                                                   {"bullet", "\u2022"},
                                                   {"lquote", "\u2018"},
                                                   {"rquote", "\u2019"},
                                                   {"ldblquote", "\u201C"},
                                                   {"rdblquote", "\u201D"},
                                                   {"emspace", "\u2003"},
                                                   {"enspace", "\u2002"}}};
  for (const auto& named : kNamed) {
    if (named.word == word) return named.text;
  }
  return {};
}

// Matches listed words only, not the prefix "ul": "ulnone" gives false.
bool isUnderline(std::string_view word) {
  static constexpr std::array<std::string_view, 18> kUnderlines = {
      "ul",     "uld",    "uldash",   "uldashd", "uldashdd", "uldb",    "ulhair",    "ulth",    "ulw",
      "ulwave", "ulthd", "ulthdash", "ulldash", "ululdbwave", "ulhwave", "ulthldash", "ulthdashd", "ulthdashdd"};
  return std::find(kUnderlines.begin(), kUnderlines.end(), word) != kUnderlines.end();
}

Underline underlineKind(std::string_view word) {
  if (word == "ulw") return Underline::words;
  if (word == "uldb") return Underline::doubled;
  if (word == "ulth") return Underline::thick;
  if (word == "uld" || word == "ulthd") return Underline::dotted;
  if (word == "ulwave" || word == "ulhwave") return Underline::wave;
  if (word == "ululdbwave") return Underline::doubleWave;
  // Catches the dashed family by substring, "uldashdd" and "ulthldash" among them; the exact
  // matches above have already taken "uld" and "ulthd".
  if (word.find("dash") != std::string_view::npos) return Underline::dashed;
  // Also reached by words that are no underline at all, so isUnderline has to be asked first.
  return Underline::single;
}

// Drops tabs and spaces at both ends and keeps those inside; a label of nothing else comes back
// empty.
std::string trimmedLabel(std::string label) {
  while (!label.empty() && (label.back() == '\t' || label.back() == ' ')) label.pop_back();
  std::size_t start = 0;
  while (start < label.size() && (label[start] == '\t' || label[start] == ' ')) ++start;
  return label.substr(start);
}

}  // namespace orvik::richtext::rtf
