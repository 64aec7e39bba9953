/*
 * Writes a list number as text in a given format, and finds that format from an RTF code or a DOCX
 * name. A number goes through formatNumber to a switch that pairs each format with a builder and,
 * where needed, a table of signs. The builders repeat letters, swap digits, step through
 * consecutive code points or add up numerals by value. One that cannot write a number returns
 * nothing, and formatNumber then falls back to plain decimal. The tables are constant and no state
 * is kept between calls, so the order of calls does not matter.
 */
#include "viewers/rich_text/read/list_numbers.h"

#include <array>
#include <optional>
#include <span>
#include <utility>

#include "viewers/rich_text/read/number_words.h"

namespace orvik::richtext {
namespace {

constexpr int kMaxRoman = 3999;  // MMMCMXCIX: past it roman numerals need marks above the letters
// Bounds the length of a letter label. With 26 Latin letters the last number written in letters is
// 26 * 64 = 1664; 1665 is shown in decimal.
constexpr int kMaxLetterRepeats = 64;
constexpr int kMaxEnclosed = 20;  // the fonts' circled and bracketed numbers stop at 20

using Signs = std::span<const std::string_view>;

// In the letter tables index 0 stands for 1 and the array's size is the length of the alphabet.
// Adding, dropping or moving an entry therefore renumbers the items after it. Entries are strings
// because many of the signs take several bytes in UTF-8.
constexpr std::array<std::string_view, 26> kLatinLower = {"a", "b", "c", "d", "e", "f", "g", "h", "i",
                                                          "j", "k", "l", "m", "n", "o", "p", "q", "r",
                                                          "s", "t", "u", "v", "w", "x", "y", "z"};
constexpr std::array<std::string_view, 26> kLatinUpper = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                                          "J", "K", "L", "M", "N", "O", "P", "Q", "R",
                                                          "S", "T", "U", "V", "W", "X", "Y", "Z"};
// Heh is written with a tatweel, so that it reads as the letter and not as
// a digit or a word's end.
constexpr std::array<std::string_view, 28> kArabicAlpha = {"أ", "ب", "ت", "ث", "ج", "ح", "خ", "د", "ذ", "ر",
                                                           "ز", "س", "ش", "ص", "ض", "ط", "ظ", "ع", "غ", "ف",
                                                           "ق", "ك", "ل", "م", "ن", "هـ", "و", "ي"};
// The same 28 letters as kArabicAlpha in abjad order: the third item is ج here and ت there.
constexpr std::array<std::string_view, 28> kArabicAbjad = {"أ", "ب", "ج", "د", "هـ", "و", "ز", "ح", "ط", "ي",
                                                           "ك", "ل", "م", "ن", "س", "ع", "ف", "ص", "ق", "ر",
                                                           "ش", "ت", "ث", "خ", "ذ", "ض", "ظ", "غ"};
// Serves two formats. letterNumeral counts through it as an alphabet, while hebrewNumeral relies
// on the positions: indexes 0 to 8 are worth 1 to 9, and 9 to 17 are worth 10 to 90. Adding the
// final letter forms would break both.
constexpr std::array<std::string_view, 22> kHebrew = {"א", "ב", "ג", "ד", "ה", "ו", "ז", "ח", "ט", "י", "כ",
                                                      "ל", "מ", "נ", "ס", "ע", "פ", "צ", "ק", "ר", "ש", "ת"};
// The last two entries are a vowel letter followed by a combining sign, so an entry may be more
// than one code point.
constexpr std::array<std::string_view, 13> kHindiVowels = {"अ", "आ", "इ", "ई", "उ", "ऊ", "ऋ",
                                                           "ए", "ऐ", "ओ", "औ", "अं", "अः"};
constexpr std::array<std::string_view, 33> kHindiConsonants = {
    "क", "ख", "ग", "घ", "ङ", "च", "छ", "ज", "झ", "ञ", "ट", "ठ", "ड", "ढ", "ण", "त", "थ",
    "द", "ध", "न", "प", "फ", "ब", "भ", "म", "य", "र", "ल", "व", "श", "ष", "स", "ह"};
// The consonants in use: the two obsolete ones (ฃ, ฅ) are left out.
constexpr std::array<std::string_view, 42> kThaiLetters = {
    "ก", "ข", "ค", "ฆ", "ง", "จ", "ฉ", "ช", "ซ", "ฌ", "ญ", "ฎ", "ฏ", "ฐ", "ฑ", "ฒ", "ณ", "ด", "ต", "ถ", "ท",
    "ธ", "น", "บ", "ป", "ผ", "ฝ", "พ", "ฟ", "ภ", "ม", "ย", "ร", "ล", "ว", "ศ", "ษ", "ส", "ห", "ฬ", "อ", "ฮ"};
constexpr std::array<std::string_view, 46> kAiueoFull = {
    "ア", "イ", "ウ", "エ", "オ", "カ", "キ", "ク", "ケ", "コ", "サ", "シ", "ス", "セ", "ソ", "タ",
    "チ", "ツ", "テ", "ト", "ナ", "ニ", "ヌ", "ネ", "ノ", "ハ", "ヒ", "フ", "ヘ", "ホ", "マ", "ミ",
    "ム", "メ", "モ", "ヤ", "ユ", "ヨ", "ラ", "リ", "ル", "レ", "ロ", "ワ", "ヲ", "ン"};
// Matches kAiueoFull entry by entry in half-width forms; a change of order in one must be made in
// the other, or the two widths number differently.
constexpr std::array<std::string_view, 46> kAiueoNarrow = {
    "ｱ", "ｲ", "ｳ", "ｴ", "ｵ", "ｶ", "ｷ", "ｸ", "ｹ", "ｺ", "ｻ", "ｼ", "ｽ", "ｾ", "ｿ", "ﾀ",
    "ﾁ", "ﾂ", "ﾃ", "ﾄ", "ﾅ", "ﾆ", "ﾇ", "ﾈ", "ﾉ", "ﾊ", "ﾋ", "ﾌ", "ﾍ", "ﾎ", "ﾏ", "ﾐ",
    "ﾑ", "ﾒ", "ﾓ", "ﾔ", "ﾕ", "ﾖ", "ﾗ", "ﾘ", "ﾙ", "ﾚ", "ﾛ", "ﾜ", "ｦ", "ﾝ"};
// The poem's kana but the two narrow katakana lacks (ヰ, ヱ), then ン: the
// same 46 in both widths.
constexpr std::array<std::string_view, 46> kIrohaFull = {
    "イ", "ロ", "ハ", "ニ", "ホ", "ヘ", "ト", "チ", "リ", "ヌ", "ル", "ヲ", "ワ", "カ", "ヨ", "タ",
    "レ", "ソ", "ツ", "ネ", "ナ", "ラ", "ム", "ウ", "ノ", "オ", "ク", "ヤ", "マ", "ケ", "フ", "コ",
    "エ", "テ", "ア", "サ", "キ", "ユ", "メ", "ミ", "シ", "ヒ", "モ", "セ", "ス", "ン"};
// Matches kIrohaFull entry by entry, again in half-width forms.
constexpr std::array<std::string_view, 46> kIrohaNarrow = {
    "ｲ", "ﾛ", "ﾊ", "ﾆ", "ﾎ", "ﾍ", "ﾄ", "ﾁ", "ﾘ", "ﾇ", "ﾙ", "ｦ", "ﾜ", "ｶ", "ﾖ", "ﾀ",
    "ﾚ", "ｿ", "ﾂ", "ﾈ", "ﾅ", "ﾗ", "ﾑ", "ｳ", "ﾉ", "ｵ", "ｸ", "ﾔ", "ﾏ", "ｹ", "ﾌ", "ｺ",
    "ｴ", "ﾃ", "ｱ", "ｻ", "ｷ", "ﾕ", "ﾒ", "ﾐ", "ｼ", "ﾋ", "ﾓ", "ｾ", "ｽ", "ﾝ"};
constexpr std::array<std::string_view, 14> kGanada = {"가", "나", "다", "라", "마", "바", "사",
                                                      "아", "자", "차", "카", "타", "파", "하"};
// The initial consonants of the syllables in kGanada, in the same order.
constexpr std::array<std::string_view, 14> kChosung = {"ㄱ", "ㄴ", "ㄷ", "ㄹ", "ㅁ", "ㅂ", "ㅅ",
                                                       "ㅇ", "ㅈ", "ㅊ", "ㅋ", "ㅌ", "ㅍ", "ㅎ"};
// The letters lists count in: ё, й and the signs ъ, ы, ь are left out.
constexpr std::array<std::string_view, 28> kRussianLower = {"а", "б", "в", "г", "д", "е", "ж", "з", "и", "к",
                                                            "л", "м", "н", "о", "п", "р", "с", "т", "у", "ф",
                                                            "х", "ц", "ч", "ш", "щ", "э", "ю", "я"};
// The capitals of kRussianLower, in the same order and with the same letters left out.
constexpr std::array<std::string_view, 28> kRussianUpper = {"А", "Б", "В", "Г", "Д", "Е", "Ж", "З", "И", "К",
                                                            "Л", "М", "Н", "О", "П", "Р", "С", "Т", "У", "Ф",
                                                            "Х", "Ц", "Ч", "Ш", "Щ", "Э", "Ю", "Я"};
// With only four marks the repeats come early: the fifth item is "**", and 4 * 64 = 256 is the
// last number written in marks.
constexpr std::array<std::string_view, 4> kChicago = {"*", "†", "‡", "§"};
// The ten stems and the twelve branches below are used alone for short lists and paired for the
// sixty-term cycle, so both must stay in their traditional order.
constexpr std::array<std::string_view, 10> kStems = {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸"};
constexpr std::array<std::string_view, 12> kBranches = {"子", "丑", "寅", "卯", "辰", "巳",
                                                        "午", "未", "申", "酉", "戌", "亥"};

// In the digit tables the index is the digit's own value, zero first, unlike the letter tables,
// where index 0 means 1. inDigits needs all ten entries.
constexpr std::array<std::string_view, 10> kFullWidthDigits = {"０", "１", "２", "３", "４",
                                                               "５", "６", "７", "８", "９"};
constexpr std::array<std::string_view, 10> kHindiDigits = {"०", "१", "२", "३", "४", "५", "६", "७", "८", "९"};
constexpr std::array<std::string_view, 10> kThaiDigits = {"๐", "๑", "๒", "๓", "๔", "๕", "๖", "๗", "๘", "๙"};
// Used for plain digit-by-digit writing and also as the digits of the everyday counting sets
// below.
constexpr std::array<std::string_view, 10> kIdeographDigits = {"〇", "一", "二", "三", "四",
                                                               "五", "六", "七", "八", "九"};

// In order: the digits 0 to 9, the signs for ten, hundred and thousand, the sign for ten thousand,
// the zero sign, and the BareOne choice. countedInSigns takes one such set together with the
// number.
const CountingSigns kChineseCounting{kIdeographDigits, {"十", "百", "千"}, "万", "零", BareOne::tenAtStart};
// Differs from kChineseCounting only in the traditional 萬 for ten thousand.
const CountingSigns kTaiwaneseCounting{kIdeographDigits, {"十", "百", "千"}, "萬", "零", BareOne::tenAtStart};
const CountingSigns kJapaneseCounting{kIdeographDigits, {"十", "百", "千"}, "万", "", BareOne::always};
const CountingSigns kKoreanHanja{kIdeographDigits, {"十", "百", "千"}, "萬", "", BareOne::always};
// The legal sets use the fuller forms of the signs: here 1 is 壹 instead of 一 and ten is 拾 instead
// of 十.
const CountingSigns kChineseLegal{{"零", "壹", "贰", "叁", "肆", "伍", "陆", "柒", "捌", "玖"},
                                  {"拾", "佰", "仟"},
                                  "万",
                                  "零",
                                  BareOne::never};
const CountingSigns kTraditionalLegal{{"零", "壹", "貳", "參", "肆", "伍", "陸", "柒", "捌", "玖"},
                                      {"拾", "佰", "仟"},
                                      "萬",
                                      "零",
                                      BareOne::never};
// Only 1, 2, 3 and 5 take fuller digit forms here; the other digits are the same as in
// kIdeographDigits.
const CountingSigns kJapaneseLegal{{"〇", "壱", "弐", "参", "四", "伍", "六", "七", "八", "九"},
                                   {"拾", "百", "阡"},
                                   "萬",
                                   "",
                                   BareOne::never};
// Mixed as well: 0 to 3 are in the fuller forms, 4 to 9 in the everyday ones.
const CountingSigns kKoreanLegal{{"零", "壹", "貳", "參", "四", "五", "六", "七", "八", "九"},
                                 {"拾", "百", "仟"},
                                 "萬",
                                 "",
                                 BareOne::never};
// The Sino-Korean number words spelled in Hangul, where the two Korean sets above use Chinese
// characters.
const CountingSigns kKoreanHangul{{"영", "일", "이", "삼", "사", "오", "육", "칠", "팔", "구"},
                                  {"십", "백", "천"},
                                  "만",
                                  "",
                                  BareOne::always};

// Takes the largest part that still fits, again and again. The subtractive pairs are parts of
// their own, so 4 and 9 need no special case: 1994 gives m, cm, xc, iv. The parts must stay in
// falling order, and the caller keeps the value within 1 to kMaxRoman, since zero or less would
// give an empty string.
std::string romanNumeral(int value, bool upper) {
  static constexpr std::array<std::pair<int, std::string_view>, 13> kParts = {
      {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
       {40, "xl"}, {10, "x"}, {9, "ix"}, {5, "v"}, {4, "iv"}, {1, "i"}}};
  std::string out;
  for (const auto& [amount, letters] : kParts) {
    for (; value >= amount; value -= amount) out += letters;
  }
  if (upper) {
    // Holds because the parts are made of ASCII lower-case letters alone.
    for (auto& c : out) c = char(c - 'a' + 'A');
  }
  return out;
}

// a, b, … z, aa, bb, … as word processors count in the letters of any
// alphabet: past its last letter, the letters again, doubled, tripled.
std::optional<std::string> letterNumeral(int value, Signs letters) {
  const int count = int(letters.size());
  if (value < 1 || value > count * kMaxLetterRepeats) return std::nullopt;
  std::string out;
  // Counting from value - 1 keeps the last letter in its own round. With 26 letters, 26 gives 25 /
  // 26 = 0, one "z"; 28 gives 27 / 26 = 1 and 27 % 26 = 1, so "bb".
  for (int i = 0; i <= (value - 1) / count; ++i) out += letters[std::size_t((value - 1) % count)];
  return out;
}

// The number in decimal, written in another script's digits.
std::optional<std::string> inDigits(int value, Signs digits) {
  // The minus sign of a negative number is no digit and would index outside the table.
  if (value < 0) return std::nullopt;
  std::string out;
  for (const char c : std::to_string(value)) out += digits[std::size_t(c - '0')];
  return out;
}

// The `value`-th of signs that follow one another in Unicode, from `first`.
std::optional<std::string> enclosed(int value, char32_t first, int count) {
  // Past the count the code points belong to other signs, so the number is left to the decimal
  // fallback.
  if (value < 1 || value > count) return std::nullopt;
  // For 3 from U+2460 this is U+2462, written as the bytes E2 91 A2. The three-byte form fits
  // U+0800 to U+FFFF, so a new run of signs must lie within that range.
  const char32_t c = first + char32_t(value - 1);
  // All such signs are three bytes long in UTF-8.
  return std::string{char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
}

// Hebrew numerals: letters that add up, 15 and 16 written 9+6 and 9+7 so
// that they spell no name of God.
std::optional<std::string> hebrewNumeral(int value) {
  // The hundreds table ends at 900, which sets the upper bound; zero has no letter.
  if (value < 1 || value > 999) return std::nullopt;
  // The letters end at 400, so higher hundreds are sums: 500 is 400 + 100, and 900 is 400 + 400 +
  // 100.
  static constexpr std::array<std::string_view, 10> kHundreds = {"",   "ק",   "ר",   "ש",   "ת",
                                                                 "תק", "תר", "תש", "תת", "תתק"};
  std::string out(kHundreds[std::size_t(value / 100)]);
  const int rest = value % 100;
  // The index gives the second letter: 15 takes index 5, worth 6, and 16 takes index 6, worth 7.
  // The hundreds are already in place, so 115 is handled here too.
  if (rest == 15 || rest == 16) return out + "ט" + std::string(kHebrew[std::size_t(rest - 10)]);
  // Tens start at index 9, hence 8 plus the tens digit. For 248 the hundreds give ר, index 8 + 4
  // gives מ and index 8 - 1 gives ח.
  if (rest >= 10) out += kHebrew[std::size_t(8 + rest / 10)];
  if (rest % 10 != 0) out += kHebrew[std::size_t(rest % 10 - 1)];
  return out;
}

std::string englishOrdinal(int value) {
  const int lastTwo = value % 100, last = value % 10;
  // The last two digits are tested first because 11, 12 and 13 take "th" despite their last digit:
  // 111 is "111th" but 121 is "121st".
  const char* suffix = lastTwo >= 11 && lastTwo <= 13 ? "th"
                       : last == 1                     ? "st"
                       : last == 2                     ? "nd"
                       : last == 3                     ? "rd"
                                                       : "th";
  return std::to_string(value) + suffix;
}

// Digits as signs, with the sign for ten thousand after the higher four.
std::optional<std::string> digitalTenThousands(int value) {
  // The upper bound is the largest number with four digits on each side of the ten-thousand sign:
  // 12345678 becomes 一二三四万五六七八.
  if (value < 0 || value > 99999999) return std::nullopt;
  if (value < 10000) return inDigits(value, kIdeographDigits);
  // inDigits refuses only negative numbers, and both halves are at least zero here, so the results
  // can be dereferenced.
  std::string out = *inDigits(value / 10000, kIdeographDigits) + "万";
  if (value % 10000 != 0) out += *inDigits(value % 10000, kIdeographDigits);
  return out;
}

// Nothing means "write it in decimal", while an empty string is a real result that shows no
// number. The switch has no default, so a compiler that checks enum switches can point out a
// format without a case.
std::optional<std::string> shown(int value, NumberFormat format) {
  switch (format) {
    case NumberFormat::none: return std::string();
    case NumberFormat::decimal: return std::nullopt;
    // Pads single digits only: 7 becomes "07", while 10 and up already have two digits.
    case NumberFormat::decimalZero:
      if (value >= 0 && value < 10) return "0" + std::to_string(value);
      return std::nullopt;
    case NumberFormat::upperRoman:
    case NumberFormat::lowerRoman:
      if (value < 1 || value > kMaxRoman) return std::nullopt;
      return romanNumeral(value, format == NumberFormat::upperRoman);
    case NumberFormat::upperLetter: return letterNumeral(value, kLatinUpper);
    case NumberFormat::lowerLetter: return letterNumeral(value, kLatinLower);
    case NumberFormat::ordinal:
      // The remainder of a negative number is negative in C++, so the suffix tests would not work
      // for it.
      if (value < 0) return std::nullopt;
      return englishOrdinal(value);
    case NumberFormat::cardinalText: return englishWords(value, false);
    case NumberFormat::ordinalText: return englishWords(value, true);
    case NumberFormat::chicago: return letterNumeral(value, kChicago);
    // No range is checked, so zero and negative numbers get the dashes too.
    case NumberFormat::numberInDash: return "- " + std::to_string(value) + " -";
    case NumberFormat::decimalFullWidth: return inDigits(value, kFullWidthDigits);
    case NumberFormat::decimalEnclosedCircle: return enclosed(value, U'\u2460', kMaxEnclosed);
    case NumberFormat::decimalEnclosedFullstop: return enclosed(value, U'\u2488', kMaxEnclosed);
    case NumberFormat::decimalEnclosedParen: return enclosed(value, U'\u2474', kMaxEnclosed);
    case NumberFormat::ideographDigital: return inDigits(value, kIdeographDigits);
    // This run has only ten numbers, one to ten; the code points after it hold other signs, so
    // kMaxEnclosed would be too many.
    case NumberFormat::ideographEnclosedCircle: return enclosed(value, U'\u3280', 10);
    // Unlike the letter formats, a single stem or branch does not repeat past the end: the 11th
    // stem is shown as 11.
    case NumberFormat::ideographTraditional:
      if (value < 1 || value > int(kStems.size())) return std::nullopt;
      return std::string(kStems[std::size_t(value - 1)]);
    case NumberFormat::ideographZodiac:
      if (value < 1 || value > int(kBranches.size())) return std::nullopt;
      return std::string(kBranches[std::size_t(value - 1)]);
    case NumberFormat::ideographZodiacTraditional:
      if (value < 1 || value > 60) return std::nullopt;
      // The two cycles run side by side and meet again after 60, the least common multiple of 10
      // and 12. Number 13 takes stem index 2 and branch index 0, giving 丙子.
      return std::string(kStems[std::size_t((value - 1) % 10)]) + std::string(kBranches[std::size_t((value - 1) % 12)]);
    case NumberFormat::chineseCounting: return countedInSigns(value, kChineseCounting);
    case NumberFormat::chineseLegalSimplified: return countedInSigns(value, kChineseLegal);
    case NumberFormat::taiwaneseCounting: return countedInSigns(value, kTaiwaneseCounting);
    case NumberFormat::ideographLegalTraditional: return countedInSigns(value, kTraditionalLegal);
    case NumberFormat::japaneseCounting: return countedInSigns(value, kJapaneseCounting);
    case NumberFormat::japaneseLegal: return countedInSigns(value, kJapaneseLegal);
    case NumberFormat::japaneseDigitalTenThousand: return digitalTenThousands(value);
    case NumberFormat::aiueo: return letterNumeral(value, kAiueoNarrow);
    case NumberFormat::aiueoFullWidth: return letterNumeral(value, kAiueoFull);
    case NumberFormat::iroha: return letterNumeral(value, kIrohaNarrow);
    case NumberFormat::irohaFullWidth: return letterNumeral(value, kIrohaFull);
    // koreanDigital is spelled in Hangul while koreanDigital2 uses Chinese characters, so the two
    // are not interchangeable.
    case NumberFormat::koreanDigital: return countedInSigns(value, kKoreanHangul);
    case NumberFormat::koreanCounting: return koreanWords(value);
    case NumberFormat::koreanLegal: return countedInSigns(value, kKoreanLegal);
    case NumberFormat::koreanDigital2: return countedInSigns(value, kKoreanHanja);
    case NumberFormat::ganada: return letterNumeral(value, kGanada);
    case NumberFormat::chosung: return letterNumeral(value, kChosung);
    // hebrew1 adds letters up by value and hebrew2 counts through the alphabet: 23 is כג in the
    // first and אא in the second.
    case NumberFormat::hebrew1: return hebrewNumeral(value);
    case NumberFormat::hebrew2: return letterNumeral(value, kHebrew);
    case NumberFormat::arabicAlpha: return letterNumeral(value, kArabicAlpha);
    case NumberFormat::arabicAbjad: return letterNumeral(value, kArabicAbjad);
    case NumberFormat::hindiVowels: return letterNumeral(value, kHindiVowels);
    case NumberFormat::hindiConsonants: return letterNumeral(value, kHindiConsonants);
    case NumberFormat::hindiNumbers: return inDigits(value, kHindiDigits);
    case NumberFormat::hindiCounting: return hindiWords(value);
    case NumberFormat::thaiLetters: return letterNumeral(value, kThaiLetters);
    case NumberFormat::thaiNumbers: return inDigits(value, kThaiDigits);
    case NumberFormat::thaiCounting: return thaiWords(value);
    case NumberFormat::vietnameseCounting: return vietnameseWords(value);
    case NumberFormat::russianLower: return letterNumeral(value, kRussianLower);
    case NumberFormat::russianUpper: return letterNumeral(value, kRussianUpper);
  }
  // Reached only by a value that matches no enumerator; it then shows in decimal.
  return std::nullopt;
}

// Each format by its DOCX name and its RTF number (-1: RTF has none of its
// own). Names that share a number show alike; the first of a number is the
// one RTF gives.
struct NamedFormat {
  std::string_view docx;
  long rtf;
  NumberFormat format;
};

// Both lookups scan from the top and take the first match, so the order of rows matters if a name
// or number is ever repeated. Several rows may share a format: 14 and 19 both give full-width
// digits. A new format needs a case in shown as well as a row here.
constexpr NamedFormat kNamed[] = {
    {"decimal", 0, NumberFormat::decimal},
    {"upperRoman", 1, NumberFormat::upperRoman},
    {"lowerRoman", 2, NumberFormat::lowerRoman},
    {"upperLetter", 3, NumberFormat::upperLetter},
    {"lowerLetter", 4, NumberFormat::lowerLetter},
    {"ordinal", 5, NumberFormat::ordinal},
    {"cardinalText", 6, NumberFormat::cardinalText},
    {"ordinalText", 7, NumberFormat::ordinalText},
    {"chicago", 9, NumberFormat::chicago},
    {"ideographDigital", 10, NumberFormat::ideographDigital},
    {"japaneseCounting", 11, NumberFormat::japaneseCounting},
    {"aiueo", 12, NumberFormat::aiueo},
    {"iroha", 13, NumberFormat::iroha},
    {"decimalFullWidth", 14, NumberFormat::decimalFullWidth},
    {"decimalHalfWidth", 15, NumberFormat::decimal},
    {"japaneseLegal", 16, NumberFormat::japaneseLegal},
    {"japaneseDigitalTenThousand", 17, NumberFormat::japaneseDigitalTenThousand},
    {"decimalEnclosedCircle", 18, NumberFormat::decimalEnclosedCircle},
    {"decimalFullWidth2", 19, NumberFormat::decimalFullWidth},
    {"aiueoFullWidth", 20, NumberFormat::aiueoFullWidth},
    {"irohaFullWidth", 21, NumberFormat::irohaFullWidth},
    {"decimalZero", 22, NumberFormat::decimalZero},
    {"bullet", 23, NumberFormat::none},
    {"ganada", 24, NumberFormat::ganada},
    {"chosung", 25, NumberFormat::chosung},
    {"decimalEnclosedFullstop", 26, NumberFormat::decimalEnclosedFullstop},
    {"decimalEnclosedParen", 27, NumberFormat::decimalEnclosedParen},
    {"decimalEnclosedCircleChinese", 28, NumberFormat::decimalEnclosedCircle},
    {"ideographEnclosedCircle", 29, NumberFormat::ideographEnclosedCircle},
    {"ideographTraditional", 30, NumberFormat::ideographTraditional},
    {"ideographZodiac", 31, NumberFormat::ideographZodiac},
    {"ideographZodiacTraditional", 32, NumberFormat::ideographZodiacTraditional},
    {"taiwaneseCounting", 33, NumberFormat::taiwaneseCounting},
    {"ideographLegalTraditional", 34, NumberFormat::ideographLegalTraditional},
    {"taiwaneseCountingThousand", 35, NumberFormat::taiwaneseCounting},
    {"taiwaneseDigital", 36, NumberFormat::ideographDigital},
    {"chineseCounting", 37, NumberFormat::chineseCounting},
    {"chineseLegalSimplified", 38, NumberFormat::chineseLegalSimplified},
    {"chineseCountingThousand", 39, NumberFormat::chineseCounting},
    {"", 40, NumberFormat::ideographDigital},  // Chinese digits, one a sign: DOCX writes ideographDigital
    {"koreanDigital", 41, NumberFormat::koreanDigital},
    {"koreanCounting", 42, NumberFormat::koreanCounting},
    {"koreanLegal", 43, NumberFormat::koreanLegal},
    {"koreanDigital2", 44, NumberFormat::koreanDigital2},
    {"hebrew1", 45, NumberFormat::hebrew1},
    {"arabicAlpha", 46, NumberFormat::arabicAlpha},
    {"hebrew2", 47, NumberFormat::hebrew2},
    {"arabicAbjad", 48, NumberFormat::arabicAbjad},
    {"hindiVowels", 49, NumberFormat::hindiVowels},
    {"hindiConsonants", 50, NumberFormat::hindiConsonants},
    {"hindiNumbers", 51, NumberFormat::hindiNumbers},
    {"hindiCounting", 52, NumberFormat::hindiCounting},
    {"thaiLetters", 53, NumberFormat::thaiLetters},
    {"thaiNumbers", 54, NumberFormat::thaiNumbers},
    {"thaiCounting", 55, NumberFormat::thaiCounting},
    {"vietnameseCounting", 56, NumberFormat::vietnameseCounting},
    {"numberInDash", 57, NumberFormat::numberInDash},
    {"russianLower", 58, NumberFormat::russianLower},
    {"russianUpper", 59, NumberFormat::russianUpper},
    {"none", 255, NumberFormat::none},
};

}  // namespace

// A code without a row, such as 8 or a negative one, falls back to decimal, so an item keeps a
// visible number.
NumberFormat rtfNumberFormat(long code) {
  for (const NamedFormat& named : kNamed) {
    if (named.rtf == code) return named.format;
  }
  return NumberFormat::decimal;
}

NumberFormat docxNumberFormat(std::string_view name) {
  // One row has an empty name, for a number that only RTF uses. Without this early return a
  // missing name would match that row and give Chinese digits.
  if (name.empty()) return NumberFormat::decimal;
  for (const NamedFormat& named : kNamed) {
    // The comparison is exact, case included: "upperroman" matches no row and gives decimal.
    if (named.docx == name) return named.format;
  }
  return NumberFormat::decimal;
}

std::string formatNumber(int value, NumberFormat format) {
  std::optional<std::string> out = shown(value, format);
  // Tests whether there is a result, not whether it has text: 4000 in roman has none and becomes
  // "4000", while the format none keeps its empty string.
  return out ? std::move(*out) : std::to_string(value);
}

}  // namespace orvik::richtext
