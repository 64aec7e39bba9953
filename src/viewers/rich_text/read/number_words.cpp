/*
 * Spells whole numbers as words or counting signs from constant tables, with no shared state.
 * Every public function first checks its range and returns nullopt outside it; the table lookups
 * after that check rely on it and do no bounds checks of their own. English splits at a thousand,
 * then reworks the finished text for ordinals and the capital letter. Hindi and Vietnamese join
 * their words with spaces through appendWord, while Thai, Korean and the counting signs run on
 * without any.
 */
#include "viewers/rich_text/read/number_words.h"

#include <cstddef>

namespace orvik::richtext {
namespace {

constexpr std::array<std::string_view, 20> kEnglishOnes = {
    "zero",    "one",     "two",       "three",    "four",     "five",    "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};
// Indexed by the tens digit; the first two entries stay empty because values below 20 are taken
// whole from kEnglishOnes.
constexpr std::array<std::string_view, 10> kEnglishTens = {"",      "",      "twenty",  "thirty", "forty",
                                                           "fifty", "sixty", "seventy", "eighty", "ninety"};

// Below a thousand, without "and", as word processors spell list numbers.
std::string englishBelowThousand(int value) {
  // 342 gives "three hundred ", leaves 42, then adds "forty" and "-two".
  std::string out;
  if (value >= 100) {
    out = std::string(kEnglishOnes[std::size_t(value / 100)]) + " hundred";
    value %= 100;
    // A round hundred must stop here, or the remainder 0 would be spelled too: "three hundred
    // zero".
    if (value == 0) return out;
    out += ' ';
  }
  if (value < 20) return out + std::string(kEnglishOnes[std::size_t(value)]);
  out += kEnglishTens[std::size_t(value / 10)];
  if (value % 10 != 0) out += "-" + std::string(kEnglishOnes[std::size_t(value % 10)]);
  return out;
}

// The last word of `words` as an ordinal: one → first, twenty → twentieth.
void makeOrdinal(std::string& words) {
  // Only the part after the last space or hyphen changes: in "twenty-one" start is 7, so "one"
  // becomes "first" and the rest stays.
  const std::size_t start = words.find_last_of(" -") == std::string::npos ? 0 : words.find_last_of(" -") + 1;
  // A view into `words`, so it must not be read after `words` is edited; the loop returns right
  // after its replacement.
  const std::string_view last = std::string_view(words).substr(start);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kIrregular = {
      {{"one", "first"},
       {"two", "second"},
       {"three", "third"},
       {"five", "fifth"},
       {"eight", "eighth"},
       {"nine", "ninth"},
       {"twelve", "twelfth"}}};
  for (const auto& [cardinal, ordinal] : kIrregular) {
    if (last == cardinal) {
      words.replace(start, std::string::npos, ordinal);
      return;
    }
  }
  if (!last.empty() && last.back() == 'y') {
    words.replace(words.size() - 1, 1, "ieth");
  } else {
    // Covers the regular endings, "hundred" and "thousand" among them: "two hundred" becomes "two
    // hundredth".
    words += "th";
  }
}

// Indexed by the value itself, as Hindi words up to 99 are not built from tens and ones. Entry 0
// is empty so that appendWord skips a remainder of nothing.
constexpr std::array<std::string_view, 100> kHindi = {
    "",          "एक",      "दो",       "तीन",       "चार",      "पाँच",      "छह",       "सात",      "आठ",       "नौ",
    "दस",        "ग्यारह",   "बारह",     "तेरह",      "चौदह",     "पंद्रह",     "सोलह",     "सत्रह",     "अठारह",    "उन्नीस",
    "बीस",       "इक्कीस",   "बाईस",     "तेईस",      "चौबीस",    "पच्चीस",    "छब्बीस",    "सत्ताईस",   "अट्ठाईस",   "उनतीस",
    "तीस",       "इकतीस",   "बत्तीस",    "तैंतीस",     "चौंतीस",    "पैंतीस",     "छत्तीस",    "सैंतीस",    "अड़तीस",    "उनतालीस",
    "चालीस",     "इकतालीस", "बयालीस",   "तैंतालीस",   "चवालीस",   "पैंतालीस",   "छियालीस",  "सैंतालीस",  "अड़तालीस",  "उनचास",
    "पचास",      "इक्यावन",  "बावन",     "तिरपन",     "चौवन",     "पचपन",      "छप्पन",     "सत्तावन",   "अट्ठावन",   "उनसठ",
    "साठ",       "इकसठ",    "बासठ",     "तिरसठ",     "चौंसठ",     "पैंसठ",      "छियासठ",   "सड़सठ",     "अड़सठ",     "उनहत्तर",
    "सत्तर",      "इकहत्तर",  "बहत्तर",    "तिहत्तर",    "चौहत्तर",   "पचहत्तर",    "छिहत्तर",   "सतहत्तर",   "अठहत्तर",   "उन्यासी",
    "अस्सी",      "इक्यासी",  "बयासी",    "तिरासी",    "चौरासी",   "पचासी",     "छियासी",   "सत्तासी",   "अट्ठासी",   "नवासी",
    "नब्बे",      "इक्यानबे", "बानबे",    "तिरानबे",   "चौरानबे",  "पचानबे",    "छियानबे",  "सत्तानबे",  "अट्ठानबे",  "निन्यानबे"};

void appendWord(std::string& out, std::string_view word) {
  if (word.empty()) return;
  if (!out.empty()) out += ' ';
  out += word;
}

}  // namespace

std::optional<std::string> englishWords(int value, bool ordinal) {
  // The upper bound keeps value / 1000 below 1000, as englishBelowThousand needs for its hundreds
  // digit.
  if (value < (ordinal ? 1 : 0) || value > 999999) return std::nullopt;
  std::string words;
  if (value >= 1000) {
    words = englishBelowThousand(value / 1000) + " thousand";
    // 21005 becomes "twenty-one thousand five"; the check keeps 21000 from ending in "zero".
    if (value % 1000 != 0) words += " " + englishBelowThousand(value % 1000);
  } else {
    words = englishBelowThousand(value);
  }
  if (ordinal) makeOrdinal(words);
  // Comes after makeOrdinal, whose table matches lowercase words only. The text is never empty
  // here and starts with a lowercase ASCII letter, so the arithmetic holds.
  words[0] = char(words[0] - 'a' + 'A');
  return words;
}

std::optional<std::string> hindiWords(int value) {
  if (value < 1 || value > 9999999) return std::nullopt;
  std::string out;
  // The range check caps this index at 99. 1234567 splits into 12, 34, 5 and 67, each looked up in
  // kHindi.
  if (value >= 100000) appendWord(out, std::string(kHindi[std::size_t(value / 100000)]) + " लाख");
  if (value / 1000 % 100 != 0) appendWord(out, std::string(kHindi[std::size_t(value / 1000 % 100)]) + " हज़ार");
  if (value / 100 % 10 != 0) appendWord(out, std::string(kHindi[std::size_t(value / 100 % 10)]) + " सौ");
  appendWord(out, kHindi[std::size_t(value % 100)]);
  return out;
}

std::optional<std::string> thaiWords(int value) {
  static constexpr std::array<std::string_view, 10> kDigits = {"ศูนย์", "หนึ่ง", "สอง", "สาม", "สี่",
                                                               "ห้า",   "หก",    "เจ็ด", "แปด", "เก้า"};
  static constexpr std::array<std::string_view, 6> kPlaces = {"", "สิบ", "ร้อย", "พัน", "หมื่น", "แสน"};
  if (value < 0 || value > 999999) return std::nullopt;
  // Zero needs its own answer, since the loop skips zero digits and would return an empty string.
  if (value == 0) return std::string(kDigits[0]);
  std::string out;
  for (int place = 5, scale = 100000; place >= 0; --place, scale /= 10) {
    const int digit = value / scale % 10;
    if (digit == 0) continue;
    if (place == 1 && digit == 1) {
      out += "สิบ";  // ten is never "one ten"
    } else if (place == 1 && digit == 2) {
      out += "ยี่สิบ";
    } else if (place == 0 && digit == 1 && value > 10) {
      // The test on the whole value keeps a lone 1 as หนึ่ง, while 11, 21 and 101 all end in เอ็ด.
      out += "เอ็ด";  // a one after tens or more
    } else {
      out += std::string(kDigits[std::size_t(digit)]) + std::string(kPlaces[std::size_t(place)]);
    }
  }
  return out;
}

std::optional<std::string> vietnameseWords(int value) {
  static constexpr std::array<std::string_view, 10> kDigits = {"",    "một", "hai", "ba",  "bốn",
                                                               "năm", "sáu", "bảy", "tám", "chín"};
  if (value < 1 || value > 99) return std::nullopt;
  const int tens = value / 10, ones = value % 10;
  // One ten is mười alone; from two tens on, the digit is followed by mươi. Below ten this stays
  // empty, and appendWord then adds no leading space.
  std::string out = tens == 0 ? "" : tens == 1 ? "mười" : std::string(kDigits[std::size_t(tens)]) + " mươi";
  std::string_view one = kDigits[std::size_t(ones)];
  // The ones digit changes its word after tens: 15 is mười lăm, 21 hai mươi mốt and 24 hai mươi
  // tư. For 1 and 4 this starts only at two tens, so 11 and 14 keep một and bốn.
  if (tens > 0 && ones == 5) one = "lăm";
  if (tens > 1 && ones == 1) one = "mốt";
  if (tens > 1 && ones == 4) one = "tư";
  appendWord(out, one);
  return out;
}

std::optional<std::string> koreanWords(int value) {
  static constexpr std::array<std::string_view, 10> kOnes = {"",     "하나", "둘",   "셋",   "넷",
                                                             "다섯", "여섯", "일곱", "여덟", "아홉"};
  static constexpr std::array<std::string_view, 10> kTens = {"",   "열", "스물", "서른", "마흔",
                                                             "쉰", "예순", "일흔", "여든", "아흔"};
  if (value < 1 || value > 99) return std::nullopt;
  // Entry 0 is empty in both tables, so 40 gives only 마흔, 2 only 둘, and 42 gives 마흔둘.
  return std::string(kTens[std::size_t(value / 10)]) + std::string(kOnes[std::size_t(value % 10)]);
}

std::optional<std::string> countedInSigns(int value, const CountingSigns& signs) {
  // Eight digits at most, so each group fits the four places walked below.
  if (value < 0 || value > 99999999) return std::nullopt;
  if (value == 0) return std::string(signs.digits[0]);
  std::string out;
  bool zeros = false;  // zeros since the last sign, inside the number
  // The two groups of four digits, the higher counted in ten thousands.
  for (int group = 1; group >= 0; --group) {
    const int digits = group == 1 ? value / 10000 : value % 10000;
    if (digits == 0) {
      zeros = zeros || !out.empty();
      continue;
    }
    for (int place = 3, scale = 1000; place >= 0; --place, scale /= 10) {
      const int digit = digits / scale % 10;
      if (digit == 0) {
        // Leading zeros don't count, because nothing has been written yet. Trailing ones set the
        // flag but write nothing, as the gap waits for a later nonzero digit.
        zeros = zeros || !out.empty();
        continue;
      }
      // One gap stands for a whole run of zeros, even across the two groups, since the flag
      // outlives the group: 100005 can read 十万零五.
      if (zeros) out += signs.gap;
      zeros = false;
      // The last place of a group is never bare, as it has no unit sign to stand in for the digit.
      // With tenAtStart, 11 drops its one, but in 110 the hundred is already written, so the ten
      // keeps it.
      const bool bare = place > 0 && digit == 1 &&
                        (signs.bareOne == BareOne::always || (signs.bareOne == BareOne::tenAtStart && place == 1 && out.empty()));
      if (!bare) out += signs.digits[std::size_t(digit)];
      if (place > 0) out += signs.units[std::size_t(place - 1)];
    }
    // Reached only when the higher group is nonzero, so 5000 gets no sign for ten thousand.
    if (group == 1) out += signs.myriad;
  }
  return out;
}

}  // namespace orvik::richtext
