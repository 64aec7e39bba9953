// What both readers make of the documents people send with restarted
// lists, lists in other scripts, hidden paragraphs, a form's check boxes
// and letters whose marks are written apart: the numbers, lines, boxes and
// letters the suite's own page shows, in the body and in table cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "viewers/rich_text/read/combining_marks.h"
#include "viewers/rich_text/read/list_counters.h"
#include "viewers/rich_text/read/list_numbers.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/test_support/document_lines.h"
#include "viewers/rich_text/read/test_support/letter_docx.h"
#include "viewers/rich_text/read/test_support/sent_forms.h"

namespace orvik::richtext {
namespace {

using orvik::testing::documentLines;

struct SentCase {
  const char* name;
  ReadResult read;
  std::vector<std::string> lines;
};

void expectLines(const std::vector<SentCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.read.status, ReadStatus::ok);
    EXPECT_EQ(documentLines(c.read.document), c.lines);
  }
}

// A list that restarts at 1 begins again there and counts on 2, 3 whichever
// list its later items name, in the body and in a cell; a restart is taken
// once, at the restarting list's first item; a level that never starts
// again counts on under the next item above it.
TEST(ListCounters, RestartedListsCountAsTheSuiteCountsThemInBothFormats) {
  expectLines({
      {"DOCX", readDocx(orvik::testing::restartedListsDocx()), orvik::testing::kRestartedListsDocxLines},
      {"RTF", readRtf(orvik::testing::restartedListsRtf()), orvik::testing::kRestartedListsRtfLines},
  });
}

// The counting itself: lists of one definition share its counters, two
// definitions never do, and a file that names ever more definitions or
// levels is counted only within its bounds.
TEST(ListCounters, ListsShareTheirDefinitionsCountersWithinBounds) {
  ListCounters counters(3, 2);
  const auto plain = [](int) { return CountedLevel{}; };
  const auto restartsAtFive = [](int l) { return CountedLevel{l == 0 ? 5 : 1, l == 0, -1}; };
  EXPECT_EQ(counters.count("a", "1", 0, plain), std::vector<int>({1}));
  EXPECT_EQ(counters.count("a", "2", 0, plain), std::vector<int>({2}));
  EXPECT_EQ(counters.count("b", "3", 1, plain), std::vector<int>({1, 1}));
  EXPECT_EQ(counters.count("a", "4", 0, restartsAtFive), std::vector<int>({5}));
  EXPECT_EQ(counters.count("a", "4", 0, restartsAtFive), std::vector<int>({6}));
  EXPECT_EQ(counters.count("a", "1", 1, plain), std::vector<int>({6, 1}));
  EXPECT_EQ(counters.count("c", "5", 0, plain), std::nullopt) << "a third definition past the bound";
  EXPECT_EQ(counters.count("a", "1", 3, plain), std::nullopt) << "a level past the bound";
  EXPECT_EQ(counters.count("a", "1", -1, plain), std::nullopt);
}

// One formatter numbers both formats' lists and notes: each format shows
// the values it can, in its own script, and a value it cannot (roman
// numerals at 0 or past 3999, letters at 0 or past 64 of one, a circled
// number past 20, words past what they spell) in decimal rather than as a
// wrong number or a label without bound.
TEST(ListNumbers, EachFormatShowsWhatItCanAndDecimalPastIt) {
  struct Case {
    NumberFormat format;
    int value;
    std::string shown;
  };
  using F = NumberFormat;
  const std::vector<Case> cases = {
      {F::decimal, 7, "7"},           {F::decimal, -3, "-3"},
      {F::decimalZero, 0, "00"},      {F::decimalZero, 9, "09"},
      {F::decimalZero, 10, "10"},     {F::decimalZero, -5, "-5"},
      {F::lowerRoman, 1, "i"},        {F::lowerRoman, 1994, "mcmxciv"},
      {F::upperRoman, 3999, "MMMCMXCIX"}, {F::upperRoman, 4000, "4000"},
      {F::lowerRoman, 0, "0"},        {F::lowerRoman, -2, "-2"},
      {F::lowerLetter, 1, "a"},       {F::upperLetter, 27, "AA"},
      {F::lowerLetter, 780, "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"},
      {F::lowerLetter, 26 * 64, std::string(64, 'z')},
      {F::upperLetter, 26 * 64 + 1, "1665"}, {F::lowerLetter, 0, "0"},
      {F::none, 5, ""},
      // English, in figures and in words.
      {F::ordinal, 1, "1st"},  {F::ordinal, 2, "2nd"},  {F::ordinal, 3, "3rd"},  {F::ordinal, 11, "11th"},
      {F::ordinal, 12, "12th"}, {F::ordinal, 13, "13th"}, {F::ordinal, 22, "22nd"}, {F::ordinal, 101, "101st"},
      {F::ordinal, -1, "-1"},
      {F::cardinalText, 1, "One"}, {F::cardinalText, 0, "Zero"}, {F::cardinalText, 15, "Fifteen"},
      {F::cardinalText, 21, "Twenty-one"}, {F::cardinalText, 105, "One hundred five"},
      {F::cardinalText, 999999, "Nine hundred ninety-nine thousand nine hundred ninety-nine"},
      {F::cardinalText, 1000000, "1000000"}, {F::cardinalText, -4, "-4"},
      {F::ordinalText, 1, "First"}, {F::ordinalText, 2, "Second"}, {F::ordinalText, 3, "Third"},
      {F::ordinalText, 5, "Fifth"}, {F::ordinalText, 8, "Eighth"}, {F::ordinalText, 9, "Ninth"},
      {F::ordinalText, 12, "Twelfth"}, {F::ordinalText, 20, "Twentieth"}, {F::ordinalText, 21, "Twenty-first"},
      {F::ordinalText, 100, "One hundredth"}, {F::ordinalText, 2000, "Two thousandth"}, {F::ordinalText, 0, "0"},
      {F::chicago, 1, "*"}, {F::chicago, 4, "§"}, {F::chicago, 6, "††"}, {F::chicago, 0, "0"},
      {F::numberInDash, 3, "- 3 -"},
      // Digits of other widths and numbers in signs.
      {F::decimalFullWidth, 10, "１０"}, {F::decimalFullWidth, -1, "-1"},
      {F::decimalEnclosedCircle, 1, "①"}, {F::decimalEnclosedCircle, 20, "⑳"}, {F::decimalEnclosedCircle, 21, "21"},
      {F::decimalEnclosedCircle, 0, "0"}, {F::decimalEnclosedFullstop, 2, "⒉"}, {F::decimalEnclosedParen, 3, "⑶"},
      // Chinese, Japanese and Korean.
      {F::ideographDigital, 10, "一〇"}, {F::ideographDigital, 305, "三〇五"},
      {F::ideographEnclosedCircle, 10, "㊉"}, {F::ideographEnclosedCircle, 11, "11"},
      {F::ideographTraditional, 1, "甲"}, {F::ideographTraditional, 10, "癸"}, {F::ideographTraditional, 11, "11"},
      {F::ideographZodiac, 12, "亥"}, {F::ideographZodiac, 13, "13"},
      {F::ideographZodiacTraditional, 1, "甲子"}, {F::ideographZodiacTraditional, 11, "甲戌"},
      {F::ideographZodiacTraditional, 60, "癸亥"}, {F::ideographZodiacTraditional, 61, "61"},
      {F::chineseCounting, 1, "一"}, {F::chineseCounting, 10, "十"}, {F::chineseCounting, 11, "十一"},
      {F::chineseCounting, 20, "二十"}, {F::chineseCounting, 100, "一百"}, {F::chineseCounting, 101, "一百零一"},
      {F::chineseCounting, 110, "一百一十"}, {F::chineseCounting, 1001, "一千零一"},
      {F::chineseCounting, 10001, "一万零一"}, {F::chineseCounting, 100000, "十万"},
      {F::chineseCounting, 0, "〇"}, {F::chineseCounting, 100000000, "100000000"},
      {F::taiwaneseCounting, 12345, "一萬二千三百四十五"},
      {F::chineseLegalSimplified, 10, "壹拾"}, {F::chineseLegalSimplified, 203, "贰佰零叁"},
      {F::ideographLegalTraditional, 12, "壹拾貳"},
      {F::japaneseCounting, 10, "十"}, {F::japaneseCounting, 101, "百一"}, {F::japaneseCounting, 1100, "千百"},
      {F::japaneseCounting, 10000, "一万"},
      {F::japaneseLegal, 11, "壱拾壱"}, {F::japaneseLegal, 1000, "壱阡"},
      {F::japaneseDigitalTenThousand, 305, "三〇五"}, {F::japaneseDigitalTenThousand, 10000, "一万"},
      {F::japaneseDigitalTenThousand, 12345, "一万二三四五"},
      {F::aiueo, 1, "ｱ"}, {F::aiueoFullWidth, 46, "ン"}, {F::aiueoFullWidth, 47, "アア"},
      {F::iroha, 2, "ﾛ"}, {F::irohaFullWidth, 3, "ハ"},
      {F::koreanDigital, 1, "일"}, {F::koreanDigital, 10, "십"}, {F::koreanDigital, 23, "이십삼"},
      {F::koreanCounting, 1, "하나"}, {F::koreanCounting, 10, "열"}, {F::koreanCounting, 21, "스물하나"},
      {F::koreanCounting, 99, "아흔아홉"}, {F::koreanCounting, 100, "100"}, {F::koreanCounting, 0, "0"},
      {F::koreanLegal, 12, "壹拾貳"}, {F::koreanDigital2, 12, "十二"},
      {F::ganada, 3, "다"}, {F::chosung, 14, "ㅎ"},
      // Right-to-left scripts.
      {F::hebrew1, 1, "א"}, {F::hebrew1, 10, "י"}, {F::hebrew1, 11, "יא"}, {F::hebrew1, 15, "טו"},
      {F::hebrew1, 16, "טז"}, {F::hebrew1, 115, "קטו"}, {F::hebrew1, 400, "ת"}, {F::hebrew1, 999, "תתקצט"},
      {F::hebrew1, 1000, "1000"}, {F::hebrew1, 0, "0"},
      {F::hebrew2, 1, "א"}, {F::hebrew2, 22, "ת"}, {F::hebrew2, 23, "אא"},
      {F::arabicAlpha, 1, "أ"}, {F::arabicAlpha, 2, "ب"}, {F::arabicAlpha, 3, "ت"}, {F::arabicAlpha, 26, "هـ"},
      {F::arabicAlpha, 28, "ي"}, {F::arabicAlpha, 29, "أأ"}, {F::arabicAlpha, 0, "0"},
      {F::arabicAbjad, 1, "أ"}, {F::arabicAbjad, 3, "ج"}, {F::arabicAbjad, 5, "هـ"}, {F::arabicAbjad, 28, "غ"},
      // Indic, Thai and others.
      {F::hindiVowels, 1, "अ"}, {F::hindiVowels, 13, "अः"}, {F::hindiConsonants, 2, "ख"},
      {F::hindiConsonants, 33, "ह"}, {F::hindiNumbers, 10, "१०"}, {F::hindiNumbers, -2, "-2"},
      {F::hindiCounting, 1, "एक"}, {F::hindiCounting, 99, "निन्यानबे"}, {F::hindiCounting, 100, "एक सौ"},
      {F::hindiCounting, 123456, "एक लाख तेईस हज़ार चार सौ छप्पन"}, {F::hindiCounting, 0, "0"},
      {F::hindiCounting, 10000000, "10000000"},
      {F::thaiLetters, 1, "ก"}, {F::thaiLetters, 4, "ฆ"}, {F::thaiLetters, 42, "ฮ"},
      {F::thaiNumbers, 25, "๒๕"},
      {F::thaiCounting, 1, "หนึ่ง"}, {F::thaiCounting, 10, "สิบ"}, {F::thaiCounting, 11, "สิบเอ็ด"},
      {F::thaiCounting, 21, "ยี่สิบเอ็ด"}, {F::thaiCounting, 101, "หนึ่งร้อยเอ็ด"},
      {F::thaiCounting, 1000000, "1000000"},
      {F::vietnameseCounting, 1, "một"}, {F::vietnameseCounting, 15, "mười lăm"},
      {F::vietnameseCounting, 21, "hai mươi mốt"}, {F::vietnameseCounting, 24, "hai mươi tư"},
      {F::vietnameseCounting, 100, "100"},
      {F::russianLower, 1, "а"}, {F::russianLower, 10, "к"}, {F::russianUpper, 28, "Я"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatNumber(c.value, c.format), c.shown) << int(c.format) << " " << c.value;
  }
  // Both formats name them: by the same number in RTF as in the lists of
  // the older binary format, by name in DOCX. A format of other width or
  // name shows as its twin; one no list here shows is decimal.
  struct Named {
    long rtf;
    const char* docx;
    NumberFormat format;
  };
  const std::vector<Named> names = {
      {0, "decimal", F::decimal},         {1, "upperRoman", F::upperRoman},
      {2, "lowerRoman", F::lowerRoman},   {3, "upperLetter", F::upperLetter},
      {4, "lowerLetter", F::lowerLetter}, {5, "ordinal", F::ordinal},
      {6, "cardinalText", F::cardinalText}, {7, "ordinalText", F::ordinalText},
      {8, "hex", F::decimal},             {9, "chicago", F::chicago},
      {10, "ideographDigital", F::ideographDigital}, {11, "japaneseCounting", F::japaneseCounting},
      {12, "aiueo", F::aiueo},            {13, "iroha", F::iroha},
      {14, "decimalFullWidth", F::decimalFullWidth}, {15, "decimalHalfWidth", F::decimal},
      {16, "japaneseLegal", F::japaneseLegal}, {17, "japaneseDigitalTenThousand", F::japaneseDigitalTenThousand},
      {18, "decimalEnclosedCircle", F::decimalEnclosedCircle}, {19, "decimalFullWidth2", F::decimalFullWidth},
      {20, "aiueoFullWidth", F::aiueoFullWidth}, {21, "irohaFullWidth", F::irohaFullWidth},
      {22, "decimalZero", F::decimalZero}, {23, "bullet", F::none},
      {24, "ganada", F::ganada},          {25, "chosung", F::chosung},
      {26, "decimalEnclosedFullstop", F::decimalEnclosedFullstop},
      {27, "decimalEnclosedParen", F::decimalEnclosedParen},
      {28, "decimalEnclosedCircleChinese", F::decimalEnclosedCircle},
      {29, "ideographEnclosedCircle", F::ideographEnclosedCircle},
      {30, "ideographTraditional", F::ideographTraditional}, {31, "ideographZodiac", F::ideographZodiac},
      {32, "ideographZodiacTraditional", F::ideographZodiacTraditional},
      {33, "taiwaneseCounting", F::taiwaneseCounting},
      {34, "ideographLegalTraditional", F::ideographLegalTraditional},
      {35, "taiwaneseCountingThousand", F::taiwaneseCounting}, {36, "taiwaneseDigital", F::ideographDigital},
      {37, "chineseCounting", F::chineseCounting}, {38, "chineseLegalSimplified", F::chineseLegalSimplified},
      {39, "chineseCountingThousand", F::chineseCounting},
      {41, "koreanDigital", F::koreanDigital}, {42, "koreanCounting", F::koreanCounting},
      {43, "koreanLegal", F::koreanLegal}, {44, "koreanDigital2", F::koreanDigital2},
      {45, "hebrew1", F::hebrew1},        {46, "arabicAlpha", F::arabicAlpha},
      {47, "hebrew2", F::hebrew2},        {48, "arabicAbjad", F::arabicAbjad},
      {49, "hindiVowels", F::hindiVowels}, {50, "hindiConsonants", F::hindiConsonants},
      {51, "hindiNumbers", F::hindiNumbers}, {52, "hindiCounting", F::hindiCounting},
      {53, "thaiLetters", F::thaiLetters}, {54, "thaiNumbers", F::thaiNumbers},
      {55, "thaiCounting", F::thaiCounting}, {56, "vietnameseCounting", F::vietnameseCounting},
      {57, "numberInDash", F::numberInDash}, {58, "russianLower", F::russianLower},
      {59, "russianUpper", F::russianUpper}, {60, "bahtText", F::decimal},
      {68, "dollarText", F::decimal},     {255, "none", F::none},
      {-1, "", F::decimal},               {1000, "custom", F::decimal},
  };
  for (const auto& n : names) {
    EXPECT_EQ(rtfNumberFormat(n.rtf), n.format) << n.rtf;
    EXPECT_EQ(docxNumberFormat(n.docx), n.format) << n.docx;
  }
  EXPECT_EQ(rtfNumberFormat(40), F::ideographDigital) << "Chinese digits, one a sign";
}

// A list whose level starts where its format cannot count gives the same
// label in both formats.
TEST(ListNumbers, BothFormatsLabelAListItemAlike) {
  struct Case {
    long rtfFormat;
    const char* docxFormat;
    int start;
    const char* label;
  };
  const std::vector<Case> cases = {
      {2, "lowerRoman", 4, "iv."}, {2, "lowerRoman", 0, "0."},    {1, "upperRoman", 4000, "4000."},
      {4, "lowerLetter", 0, "0."}, {3, "upperLetter", 28, "BB."}, {22, "decimalZero", 0, "00."},
  };
  for (const auto& c : cases) {
    const std::string start = std::to_string(c.start);
    const std::string rtf = "{\\rtf1{\\*\\listtable{\\list{\\listlevel\\levelnfc" + std::to_string(c.rtfFormat) +
                            "\\levelstartat" + start +
                            "{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}\\listid1}}"
                            "{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}}\\pard\\ls1 x\\par}";
    orvik::testing::DocxParts parts;
    parts.numbering = "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"" + start +
                      "\"/><w:numFmt w:val=\"" + c.docxFormat +
                      "\"/><w:lvlText w:val=\"%1.\"/></w:lvl></w:abstractNum>"
                      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>";
    parts.body = "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>"
                 "<w:r><w:t>x</w:t></w:r></w:p>";
    const std::vector<std::pair<const char*, ReadResult>> reads = {{"RTF", readRtf(rtf)},
                                                                   {"DOCX", readDocx(orvik::testing::docxFrom(parts))}};
    for (const auto& [format, read] : reads) {
      ASSERT_EQ(read.status, ReadStatus::ok) << format;
      ASSERT_FALSE(read.document.body.empty()) << format;
      EXPECT_EQ(std::get<Paragraph>(read.document.body.front().content).style.listLabel, c.label)
          << format << " " << c.docxFormat << " from " << c.start;
    }
  }
}

// An Arabic list's second level counts in letters in both formats: the
// alphabet's order (أ ب ت) or the old one (أ ب ج), as the suite shows them.
TEST(ListNumbers, AnArabicListsSecondLevelCountsInLetters) {
  struct Case {
    long rtfFormat;
    const char* docxFormat;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {46, "arabicAlpha", {"1. بند", "أ) x", "ب) y", "ت) z", "2. بند"}},
      {48, "arabicAbjad", {"1. بند", "أ) x", "ب) y", "ج) z", "2. بند"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.docxFormat);
    const std::string rtfLevels = "{\\listlevel\\levelnfc0{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}"
                                  "{\\listlevel\\levelnfc" + std::to_string(c.rtfFormat) +
                                  "{\\leveltext\\'02\\'01);}{\\levelnumbers\\'01;}}";
    std::string rtf = "{\\rtf1\\ansi{\\*\\listtable{\\list" + rtfLevels +
                      "\\listid1}}{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}}";
    orvik::testing::DocxParts parts;
    parts.numbering = "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>"
                      "<w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/></w:lvl>"
                      "<w:lvl w:ilvl=\"1\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" +
                      std::string(c.docxFormat) +
                      "\"/><w:lvlText w:val=\"%2)\"/></w:lvl></w:abstractNum>"
                      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>";
    for (const auto& [level, text] : std::vector<std::pair<int, std::string>>{
             {0, "\\u1576?\\u1606?\\u1583?"}, {1, "x"}, {1, "y"}, {1, "z"}, {0, "\\u1576?\\u1606?\\u1583?"}}) {
      rtf += "\\pard\\ls1\\ilvl" + std::to_string(level) + " " + text + "\\par";
      parts.body += "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(level) +
                    "\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>" +
                    (level == 0 ? std::string("بند") : text) + "</w:t></w:r></w:p>";
    }
    expectLines({{"RTF", readRtf(rtf + "}"), c.lines}, {"DOCX", readDocx(orvik::testing::docxFrom(parts)), c.lines}});
  }
}

// Hidden text is not shown, and a hidden paragraph leaves no empty line:
// a paragraph whose mark is hidden goes on into the next, as a word
// processor shows it, and one hidden whole leaves nothing; text hidden
// before a shown mark leaves the empty paragraph the suite shows too.
TEST(HiddenParagraphs, LeaveNoEmptyLineInBothFormats) {
  struct Case {
    const char* name;
    std::string rtf;
    std::string docxBody, docxStyles;
    std::vector<std::string> lines;
  };
  const auto p = [](const std::string& properties, const std::string& runs) {
    return "<w:p><w:pPr>" + properties + "</w:pPr>" + runs + "</w:p>";
  };
  const auto r = [](const std::string& text, bool hidden = false) {
    return std::string("<w:r>") + (hidden ? "<w:rPr><w:vanish/></w:rPr>" : "") +
           "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
  };
  const std::string hiddenMark = "<w:rPr><w:vanish/></w:rPr>";
  const std::vector<Case> cases = {
      {"a hidden run is gone", R"({\rtf1 Keep {\v secret }this\par})", p("", r("Keep ") + r("secret ", true) + r("this")),
       "", {"Keep this"}},
      {"a paragraph hidden whole, its mark too, leaves nothing",
       R"({\rtf1 First\par {\v Hidden clause.\par}Last\par})",
       p("", r("First")) + p(hiddenMark, r("Hidden clause.", true)) + p("", r("Last")), "", {"First", "Last"}},
      {"a hidden mark joins its paragraph to the next", R"({\rtf1\pard Alpha {\v\par}\pard beta\par})",
       p(hiddenMark, r("Alpha ")) + p("", r("beta")), "", {"Alpha beta"}},
      {"hidden paragraphs in a row, and one at the end, leave nothing",
       R"({\rtf1 First\par{\v One\par}{\v Two\par}Last\par{\v End\par}})",
       p("", r("First")) + p(hiddenMark, r("One", true)) + p(hiddenMark, r("Two", true)) + p("", r("Last")) +
           p(hiddenMark, r("End", true)),
       "", {"First", "Last"}},
      {"a paragraph hidden by its style, mark and all",
       R"({\rtf1{\stylesheet{\s1\v Hidden;}}\pard First\par\pard\s1 Note\par\pard\plain Last\par})",
       p("", r("First")) + p("<w:pStyle w:val=\"Hidden\"/>", r("Note")) + p("", r("Last")),
       "<w:style w:type=\"paragraph\" w:styleId=\"Hidden\"><w:name w:val=\"Hidden\"/><w:rPr><w:vanish/></w:rPr>"
       "</w:style>",
       {"First", "Last"}},
      {"hidden text before a shown mark leaves its empty paragraph",
       R"({\rtf1 First\par{\v gone}\par Last\par})", p("", r("First")) + p("", r("gone", true)) + p("", r("Last")),
       "", {"First", "", "Last"}},
  };
  for (const auto& c : cases) {
    orvik::testing::DocxParts parts;
    parts.body = c.docxBody;
    parts.styles = c.docxStyles;
    expectLines({{(std::string(c.name) + ", RTF").c_str(), readRtf(c.rtf), c.lines}});
    expectLines({{(std::string(c.name) + ", DOCX").c_str(), readDocx(orvik::testing::docxFrom(parts)), c.lines}});
  }
}

// A legacy check box shows ☒ or ☐ as its value says, or its default where
// it has none, where the field stands; a result a writer gave it is not
// shown beside the box.
TEST(FormCheckBoxes, ShowTheirValueInBothFormats) {
  expectLines({
      {"DOCX", readDocx(orvik::testing::checkBoxFormDocx()), orvik::testing::kCheckBoxFormLines},
      {"RTF", readRtf(orvik::testing::checkBoxFormRtf()), orvik::testing::kCheckBoxFormLines},
  });
  // A box inside another field's instruction is not the page's.
  orvik::testing::DocxParts parts;
  parts.body = "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>IF </w:instrText></w:r>" +
               orvik::testing::docxCheckBox("<w:checked/>") +
               "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>shown</w:t></w:r>"
               "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>";
  expectLines({{"nested", readDocx(orvik::testing::docxFrom(parts)), {"shown"}}});
}

// A letter and the marks written after it read as the composed letter,
// wherever a run, a font or a group ends between them.
TEST(CombiningMarks, JoinTheirLettersInBothFormats) {
  expectLines({
      {"DOCX", readDocx(orvik::testing::decomposedNamesDocx()), orvik::testing::kDecomposedNamesLines},
      {"RTF", readRtf(orvik::testing::decomposedNamesRtf()), orvik::testing::kDecomposedNamesLines},
  });
  // The mark takes its letter's run: no run boundary is left between them.
  const ReadResult read = readDocx(orvik::testing::decomposedNamesDocx());
  const auto& second = std::get<Paragraph>(read.document.body.at(1).content);
  ASSERT_FALSE(second.content.empty());
  EXPECT_EQ(std::get<richtext::Run>(second.content.front()).text, "\u00c5rhus");

  struct Case {
    std::string text;
    std::size_t from;
    std::string composed;
  };
  const std::vector<Case> cases = {
      {"Zoe\u0308", 0, "Zo\u00eb"},
      {"Zoe\u0308", 4, "Zo\u00eb"},  // from inside the mark: back to its letter
      {"q\u0308 and e\u0308", 0, "q\u0308 and \u00eb"},  // no composed form: kept after its letter
      {"\u0308alone", 0, "\u0308alone"},
      {"\u212b plain, \ufa10 kept", 0, "\u212b plain, \ufa10 kept"},  // letters without marks are left as written
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    composeMarks(text, c.from);
    EXPECT_EQ(text, c.composed) << c.text;
  }
  // A file of marks sent a character at a time reads whole, a row longer
  // than any letter takes kept as written, and many letters each followed by
  // its mark compose however long their run grows.
  constexpr int kMany = 300000;
  std::string rtf = "{\\rtf1\\uc1 e";
  for (int i = 0; i < kMany; ++i) rtf += "\\u776?";
  rtf += "x";
  for (int i = 0; i < kMany; ++i) rtf += "e\\u776?";
  const ReadResult many = readRtf(rtf + "}");
  ASSERT_EQ(many.status, ReadStatus::ok);
  std::string expected = "\u00eb";  // the letter and its first mark
  for (int i = 1; i < kMany; ++i) expected += "\u0308";
  expected += "x";
  for (int i = 0; i < kMany; ++i) expected += "\u00eb";
  const auto lines = documentLines(many.document);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), expected.size());
  const auto differs = std::mismatch(lines[0].begin(), lines[0].end(), expected.begin(), expected.end()).first;
  EXPECT_TRUE(lines[0] == expected) << "the text differs from byte " << std::distance(lines[0].begin(), differs);

  EXPECT_EQ(leadingMarks("\u030a\u0301rhus"), std::string("\u030a\u0301").size());
  EXPECT_EQ(leadingMarks("rhus"), 0u);
  EXPECT_EQ(leadingMarks(std::string_view("\xcc", 1)), 0u);  // a character cut short
}

}  // namespace
}  // namespace orvik::richtext
