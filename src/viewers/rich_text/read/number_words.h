// Numbers counted in words and in the signs of counting systems, as list
// numbers spell them (list_numbers.h): English, Hindi, Thai, Vietnamese and
// Korean words, and the Chinese, Japanese and Korean counting signs. Each
// gives nothing for a number outside the range it can spell, which its
// caller shows in decimal.
// May include: the standard library only.
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::richtext {

// "One", "Twenty-one", "One hundred five" from 0 to 999 999; as an ordinal
// ("First", "Twenty-first") from 1.
std::optional<std::string> englishWords(int value, bool ordinal);

// "एक" … "निन्यानबे", with सौ, हज़ार and लाख, from 1 to 9 999 999.
std::optional<std::string> hindiWords(int value);

// "ศูนย์", "หนึ่ง" … "สิบเอ็ด", "ยี่สิบ", with ร้อย to แสน, from 0 to 999 999.
std::optional<std::string> thaiWords(int value);

// "một" … "mười" … "chín mươi chín", from 1 to 99.
std::optional<std::string> vietnameseWords(int value);

// "하나" … "아흔아홉", Korean's own words, from 1 to 99.
std::optional<std::string> koreanWords(int value);

// Where ten, a hundred and a thousand stand without the sign for one
// before them: never (壹拾), only ten at the start of a number (十一, but
// 一百一十, as Chinese counts), or always (十, 百, 千, as Japanese counts).
enum class BareOne { never, tenAtStart, always };

// A counting system of signs for the digits, for ten, a hundred and a
// thousand, and for ten thousand, which counts the groups of four digits.
struct CountingSigns {
  std::array<std::string_view, 10> digits;  // 0 to 9; the 0 is the number zero's sign
  std::array<std::string_view, 3> units;    // ten, hundred, thousand
  std::string_view myriad;                  // ten thousand
  std::string_view gap;                     // stands for zeros inside a number (零), or nothing
  BareOne bareOne = BareOne::never;
};

// A number counted in `signs`, from 0 to 99 999 999.
std::optional<std::string> countedInSigns(int value, const CountingSigns& signs);

}  // namespace orvik::richtext
