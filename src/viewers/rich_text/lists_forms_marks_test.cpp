// What both readers make of the documents people send with restarted
// lists, a form's check boxes and letters whose marks are written apart:
// the numbers, boxes and letters the suite's own page shows, in the body
// and in table cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "viewers/rich_text/combining_marks.h"
#include "viewers/rich_text/list_counters.h"
#include "viewers/rich_text/rich_text_reader.h"
#include "viewers/test_support/document_lines.h"
#include "viewers/test_support/sent_forms.h"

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
