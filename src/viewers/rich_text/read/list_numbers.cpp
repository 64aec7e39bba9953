#include "viewers/rich_text/read/list_numbers.h"

#include <array>
#include <utility>

namespace orvik::richtext {
namespace {

constexpr int kMaxRoman = 3999;  // MMMCMXCIX: past it roman numerals need marks above the letters
constexpr int kMaxLetterRepeats = 64;

std::string romanNumeral(int value, bool upper) {
  static constexpr std::array<std::pair<int, std::string_view>, 13> kParts = {
      {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
       {40, "xl"}, {10, "x"}, {9, "ix"}, {5, "v"}, {4, "iv"}, {1, "i"}}};
  std::string out;
  for (const auto& [amount, letters] : kParts) {
    for (; value >= amount; value -= amount) out += letters;
  }
  if (upper) {
    for (auto& c : out) c = char(c - 'a' + 'A');
  }
  return out;
}

// a, b, … z, aa, bb, … as word processors count in letters.
std::string letterNumeral(int value, bool upper) {
  const char letter = char((upper ? 'A' : 'a') + (value - 1) % 26);
  return std::string(std::size_t((value - 1) / 26 + 1), letter);
}

}  // namespace

NumberFormat rtfNumberFormat(long code) {
  switch (code) {
    case 1: return NumberFormat::upperRoman;
    case 2: return NumberFormat::lowerRoman;
    case 3: return NumberFormat::upperLetter;
    case 4: return NumberFormat::lowerLetter;
    case 22: return NumberFormat::decimalZero;
    case 23:
    case 255: return NumberFormat::none;
    default: return NumberFormat::decimal;
  }
}

NumberFormat docxNumberFormat(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, NumberFormat>, 6> kNames = {{
      {"decimalZero", NumberFormat::decimalZero},
      {"upperRoman", NumberFormat::upperRoman},
      {"lowerRoman", NumberFormat::lowerRoman},
      {"upperLetter", NumberFormat::upperLetter},
      {"lowerLetter", NumberFormat::lowerLetter},
      {"none", NumberFormat::none},
  }};
  for (const auto& [known, format] : kNames) {
    if (known == name) return format;
  }
  return NumberFormat::decimal;
}

std::string formatNumber(int value, NumberFormat format) {
  switch (format) {
    case NumberFormat::none: return {};
    case NumberFormat::upperRoman:
    case NumberFormat::lowerRoman:
      if (value >= 1 && value <= kMaxRoman) return romanNumeral(value, format == NumberFormat::upperRoman);
      break;
    case NumberFormat::upperLetter:
    case NumberFormat::lowerLetter:
      if (value >= 1 && value <= 26 * kMaxLetterRepeats) {
        return letterNumeral(value, format == NumberFormat::upperLetter);
      }
      break;
    case NumberFormat::decimalZero:
      if (value >= 0 && value < 10) return "0" + std::to_string(value);
      break;
    case NumberFormat::decimal: break;
  }
  return std::to_string(value);
}

}  // namespace orvik::richtext
