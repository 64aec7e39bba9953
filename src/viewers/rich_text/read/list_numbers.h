// The one way list items and notes are numbered, for both formats: a number
// in decimal, in roman numerals, in the letters of an alphabet, in a
// script's own digits, spelled out in words or in an enclosed sign, as the
// list dialog of a word processor offers them. A number a format cannot
// show (roman numerals past 3999, letters past 64 of one, a circled number
// past 20, none of them at 0 or below) is shown in decimal, so that a label
// is never a wrong number, nor a long one.
// May include: the standard library and the read wing's own headers.
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvik::richtext {

// Named as DOCX names them (w:numFmt). Formats both file formats can name
// but no list here shows fall back to decimal: "hex", "bahtText",
// "dollarText", "custom" and RTF's Greek, Turkish and Bulgarian letters and
// two to four leading zeros (\levelnfc 60 to 68). Formats that differ only
// in width or in a name (decimalHalfWidth, decimalFullWidth2,
// taiwaneseDigital, chineseCountingThousand …) show as their twin.
enum class NumberFormat {
  decimal,
  decimalZero,  // 01 … 09, then 10 on
  upperRoman,
  lowerRoman,
  upperLetter,  // A … Z, AA … ZZ, AAA …
  lowerLetter,
  none,  // no number at all (a bullet's level, or a level shown without one)
  // In English words and signs.
  ordinal,       // 1st, 2nd, 3rd, 4th
  cardinalText,  // One, Two … Twenty-one, from 0 to 999 999
  ordinalText,   // First, Second … Twenty-first, from 1 to 999 999
  chicago,       // *, †, ‡, §, then doubled: **
  numberInDash,  // - 1 -
  // Digits of other widths and scripts, and numbers in signs.
  decimalFullWidth,         // １, ２ … １０
  decimalEnclosedCircle,    // ① … ⑳
  decimalEnclosedFullstop,  // ⒈ … ⒛
  decimalEnclosedParen,     // ⑴ … ⒇
  // Chinese, Japanese and Korean.
  ideographDigital,            // 一, 二 … 一〇: a sign a digit
  ideographEnclosedCircle,     // ㊀ … ㊉
  ideographTraditional,        // 甲, 乙 … the ten heavenly stems
  ideographZodiac,             // 子, 丑 … the twelve earthly branches
  ideographZodiacTraditional,  // 甲子, 乙丑 … the sixty years of the cycle
  chineseCounting,             // 一, 二 … 十, 十一 … 一百零一
  chineseLegalSimplified,      // 壹, 贰 … 壹拾
  taiwaneseCounting,           // 一, 二 … 十 … 一萬
  ideographLegalTraditional,   // 壹, 貳 … 壹拾
  japaneseCounting,            // 一, 二 … 十 … 百一
  japaneseLegal,               // 壱, 弐 … 壱拾
  japaneseDigitalTenThousand,  // 一, 二 … 一〇 … 一万
  aiueo,                       // ｱ, ｲ, ｳ: the kana in their table's order, narrow
  aiueoFullWidth,              // ア, イ, ウ
  iroha,                       // ｲ, ﾛ, ﾊ: in the order of the old poem, narrow
  irohaFullWidth,              // イ, ロ, ハ
  koreanDigital,               // 일, 이 … 십, 십일
  koreanCounting,              // 하나, 둘 … 열, 열하나, from 1 to 99
  koreanLegal,                 // 壹, 貳 … 壹拾
  koreanDigital2,              // 一, 二 … 十, 十一
  ganada,                      // 가, 나, 다
  chosung,                     // ㄱ, ㄴ, ㄷ
  // Right-to-left scripts.
  hebrew1,      // א, ב … י, יא … טו: Hebrew numerals, from 1 to 999
  hebrew2,      // א, ב … ת: the alphabet
  arabicAlpha,  // أ, ب, ت: the alphabet
  arabicAbjad,  // أ, ب, ج: the letters in their old order
  // Indic, Thai and others.
  hindiVowels,      // अ, आ, इ
  hindiConsonants,  // क, ख, ग
  hindiNumbers,     // १, २ … १०
  hindiCounting,    // एक, दो … सौ, from 1 to 9 999 999
  thaiLetters,      // ก, ข, ค
  thaiNumbers,      // ๑, ๒ … ๑๐
  thaiCounting,     // หนึ่ง, สอง … สิบเอ็ด, from 0 to 999 999
  vietnameseCounting,  // một, hai … mười một, from 1 to 99
  russianLower,        // а, б, в
  russianUpper,        // А, Б, В
};

// As RTF names them (\levelnfc, \levelnfcn, \pnnfc): 0 decimal, 1 and 2
// roman, 3 and 4 letters … 22 with a leading zero, 23 (bullet) and 255
// none, 45 to 59 the formats of other scripts; any other decimal.
NumberFormat rtfNumberFormat(long code);

// As DOCX names them (w:numFmt): "decimal", "lowerRoman" …; any other decimal.
NumberFormat docxNumberFormat(std::string_view name);

std::string formatNumber(int value, NumberFormat format);

}  // namespace orvik::richtext
