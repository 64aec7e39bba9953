// What both readers make of the documents people send with restarted
// lists, a form's check boxes and letters whose marks are written apart:
// the numbers, boxes and letters the suite's own page shows, in the body
// and in table cells.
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
// the values it can, and a value it cannot (roman numerals at 0 or past
// 3999, letters at 0 or past 64 of one) in decimal rather than as a wrong
// number or a label without bound.
TEST(ListNumbers, EachFormatShowsWhatItCanAndDecimalPastIt) {
  struct Case {
    NumberFormat format;
    int value;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {NumberFormat::decimal, 7, "7"},           {NumberFormat::decimal, -3, "-3"},
      {NumberFormat::decimalZero, 0, "00"},      {NumberFormat::decimalZero, 9, "09"},
      {NumberFormat::decimalZero, 10, "10"},     {NumberFormat::decimalZero, -5, "-5"},
      {NumberFormat::lowerRoman, 1, "i"},        {NumberFormat::lowerRoman, 1994, "mcmxciv"},
      {NumberFormat::upperRoman, 3999, "MMMCMXCIX"}, {NumberFormat::upperRoman, 4000, "4000"},
      {NumberFormat::lowerRoman, 0, "0"},        {NumberFormat::lowerRoman, -2, "-2"},
      {NumberFormat::lowerLetter, 1, "a"},       {NumberFormat::upperLetter, 27, "AA"},
      {NumberFormat::lowerLetter, 780, "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"},
      {NumberFormat::lowerLetter, 26 * 64, std::string(64, 'z')},
      {NumberFormat::upperLetter, 26 * 64 + 1, "1665"}, {NumberFormat::lowerLetter, 0, "0"},
      {NumberFormat::none, 5, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatNumber(c.value, c.format), c.shown) << int(c.format) << " " << c.value;
  }
  struct Named {
    long rtf;
    const char* docx;
    NumberFormat format;
  };
  const std::vector<Named> names = {
      {0, "decimal", NumberFormat::decimal},         {1, "upperRoman", NumberFormat::upperRoman},
      {2, "lowerRoman", NumberFormat::lowerRoman},   {3, "upperLetter", NumberFormat::upperLetter},
      {4, "lowerLetter", NumberFormat::lowerLetter}, {22, "decimalZero", NumberFormat::decimalZero},
      {255, "none", NumberFormat::none},             {57, "chineseCounting", NumberFormat::decimal},
  };
  for (const auto& n : names) {
    EXPECT_EQ(rtfNumberFormat(n.rtf), n.format) << n.rtf;
    EXPECT_EQ(docxNumberFormat(n.docx), n.format) << n.docx;
  }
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
