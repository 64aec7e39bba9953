// The one way list items and notes are numbered, for both formats: a number
// in decimal, with a leading zero, in roman numerals or in letters. A number
// a format cannot show (roman numerals past 3999, letters past 64 of one,
// none of them at 0 or below) is shown in decimal, so that a label is never
// a wrong number, nor a long one.
// May include: the standard library only.
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvik::richtext {

enum class NumberFormat {
  decimal,
  decimalZero,  // 01 … 09, then 10 on
  upperRoman,
  lowerRoman,
  upperLetter,  // A … Z, AA … ZZ, AAA …
  lowerLetter,
  none,  // no number at all (a bullet's level, or a level shown without one)
};

// As RTF names them (\levelnfc, \pnnfc): 0 decimal, 1 and 2 roman, 3 and 4
// letters, 22 with a leading zero, 23 (bullet) and 255 none; any other decimal.
NumberFormat rtfNumberFormat(long code);

// As DOCX names them (w:numFmt): "decimal", "lowerRoman" …; any other decimal.
NumberFormat docxNumberFormat(std::string_view name);

std::string formatNumber(int value, NumberFormat format);

}  // namespace orvik::richtext
