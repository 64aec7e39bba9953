// Files that ask the readers for much work from few bytes: the work a read
// does is counted where it is done (ReadWork) and bounded by what the file
// defines, not by how often its text names it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/test_support/hostile_documents.h"

namespace orvik::richtext {
namespace {

std::vector<const Paragraph*> paragraphsOf(const std::vector<Block>& blocks) {
  std::vector<const Paragraph*> out;
  for (const Block& block : blocks) {
    if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
      out.push_back(paragraph);
    } else if (const auto* table = std::get_if<Table>(&block.content)) {
      for (const auto& row : table->rows) {
        for (const auto& cell : row.cells) {
          for (const Paragraph* inner : paragraphsOf(cell.blocks)) out.push_back(inner);
        }
      }
    }
  }
  return out;
}

// 1 024 styles based on each other in a cycle, named by 20 000 paragraphs:
// each style's chain is walked once, heading or not, and each paragraph
// still takes its style's look.
TEST(HostileReading, AStyleCycleIsResolvedOnceAStyleHoweverOftenItIsNamed) {
  constexpr int kStyles = 1024, kParagraphs = 20000;
  const ReadResult read = readRtf(testing::styleCycleRtf(kStyles, kParagraphs));
  ASSERT_EQ(read.status, ReadStatus::ok);
  EXPECT_GT(read.work.styleResolutions, 0u);
  EXPECT_LE(read.work.styleResolutions, std::size_t(kStyles));
  const auto paragraphs = paragraphsOf(read.document.body);
  ASSERT_EQ(paragraphs.size(), std::size_t(kParagraphs));
  // Style 0 is "heading 1", however often it is named; style 1 is none,
  // but based on style 8, "heading 9", within the 32 styles its chain keeps.
  EXPECT_EQ(paragraphs[0]->style.outlineLevel, 0);
  EXPECT_EQ(paragraphs[kStyles]->style.outlineLevel, 0);
  EXPECT_EQ(paragraphs[1]->style.outlineLevel, 8);
  for (const int i : {0, 1, 5, 1000, 1023}) {
    SCOPED_TRACE(i);
    const Paragraph& paragraph = *paragraphs[std::size_t(i)];
    EXPECT_EQ(paragraph.style.alignment, Alignment::justify);
    EXPECT_DOUBLE_EQ(paragraph.style.leftIndent, double(i % 720) / 20.0);
    ASSERT_FALSE(paragraph.content.empty());
    const richtext::Run& run = std::get<richtext::Run>(paragraph.content.front());
    EXPECT_TRUE(run.style.bold);
    EXPECT_DOUBLE_EQ(run.style.points, double(20 + i % 8) / 2.0);
    EXPECT_FALSE(paragraph.style.tabs.empty());
  }
}

// A style sheet after every paragraph that names a style: the styles the
// text has named are settled, so no later entry makes them resolved again.
TEST(HostileReading, AStyleSheetAfterTheTextChangesNoStyleAndResolvesNoneAgain) {
  std::string rtf = "{\\rtf1\\ansi{\\stylesheet{\\s1\\b Strong;}{\\s2\\sbasedon1\\i Stronger;}}";
  for (int i = 0; i < 2000; ++i) {
    rtf += "\\pard\\s2 x\\par{\\stylesheet{\\s" + std::to_string(3 + i) + "\\sbasedon2\\ul New;}{\\s1\\fs48 Big;}}";
  }
  const ReadResult read = readRtf(rtf + "}");
  ASSERT_EQ(read.status, ReadStatus::ok);
  EXPECT_EQ(read.work.styleResolutions, 1u);
  const auto paragraphs = paragraphsOf(read.document.body);
  ASSERT_EQ(paragraphs.size(), 2000u);
  const richtext::Run& last = std::get<richtext::Run>(paragraphs.back()->content.front());
  EXPECT_TRUE(last.style.bold);
  EXPECT_TRUE(last.style.italic);
  EXPECT_EQ(last.style.points, 0);
}

// 1 024 chained paragraph styles met in tables of 256 chained table styles:
// every paragraph is a pair not met before, yet each style's chain is
// walked once, and the table's style still lies under the paragraph's.
TEST(HostileReading, AStyleChainIsResolvedOnceAStyleWhateverTableItIsMetIn) {
  constexpr int kStyles = 1024, kTableStyles = 256, kParagraphs = 20000;
  const ReadResult read = readDocx(testing::styleChainDocx(kStyles, kTableStyles, kParagraphs));
  ASSERT_EQ(read.status, ReadStatus::ok);
  EXPECT_GT(read.work.styleResolutions, 0u);
  EXPECT_LE(read.work.styleResolutions, std::size_t(kStyles + kTableStyles));
  const auto paragraphs = paragraphsOf(read.document.body);
  ASSERT_EQ(paragraphs.size(), std::size_t(kParagraphs));
  // The paragraph style's own indent and look, over its table's.
  for (const int i : {0, 1, 777, kParagraphs - 1}) {
    SCOPED_TRACE(i);
    const int style = (i * 7 + i / 64) % kStyles;
    const Paragraph& paragraph = *paragraphs[std::size_t(i)];
    EXPECT_DOUBLE_EQ(paragraph.style.leftIndent, double(style % 720) / 20.0);
    const richtext::Run& run = std::get<richtext::Run>(paragraph.content.front());
    EXPECT_TRUE(run.style.bold);
    EXPECT_DOUBLE_EQ(run.style.points, double(20 + style % 8) / 2.0);
  }
}

// The paragraphs of that chain share their tab stops: each list of stops
// is held once, however many paragraphs show it. A chain's 64 stops, held
// by each of 200 000 paragraphs, were most of the memory reading it took.
TEST(HostileReading, AStyleChainsParagraphsHoldEachListOfTabStopsOnce) {
  constexpr int kStyles = 1024, kTableStyles = 256, kParagraphs = 20000;
  const ReadResult read = readDocx(testing::styleChainDocx(kStyles, kTableStyles, kParagraphs));
  ASSERT_EQ(read.status, ReadStatus::ok);
  std::set<const TabStop*> held;
  std::set<std::string> lists;
  for (const Paragraph* paragraph : paragraphsOf(read.document.body)) {
    if (paragraph->style.tabs.empty()) continue;
    held.insert(&paragraph->style.tabs[0]);
    std::string list;
    for (const TabStop& stop : paragraph->style.tabs) {
      list += std::to_string(stop.position) + char('0' + int(stop.alignment)) + char('0' + int(stop.leader)) + ' ';
    }
    lists.insert(list);
  }
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ(held.size(), lists.size());
}

// A list level whose text names its own number over and over: each item's
// label holds the number as often as the text names it, but the number is
// formatted once an item, and the labels' bytes count against the text.
TEST(HostileReading, ALabelNamingItsNumberOverAndOverFormatsItOnceAnItem) {
  constexpr int kItems = 2000;
  struct Format {
    const char* name;
    ReadResult read;
    int repeats;
  };
  const Format formats[] = {
      {"rtf", readRtf(testing::amplifiedLabelsRtf(kItems)), testing::kRtfLabelRepeats},
      {"docx", readDocx(testing::amplifiedLabelsDocx(kItems)), testing::kDocxLabelRepeats},
  };
  for (const Format& format : formats) {
    SCOPED_TRACE(format.name);
    ASSERT_EQ(format.read.status, ReadStatus::ok);
    EXPECT_GT(format.read.work.labelNumbers, 0u);
    EXPECT_LE(format.read.work.labelNumbers, std::size_t(kItems));
    const auto paragraphs = paragraphsOf(format.read.document.body);
    ASSERT_EQ(paragraphs.size(), std::size_t(kItems));
    EXPECT_EQ(paragraphs[0]->style.listLabel, std::string(std::size_t(format.repeats), 'a'));
    EXPECT_EQ(paragraphs[28]->style.listLabel, std::string(std::size_t(format.repeats) * 2, 'c'));
  }
  // Past the text the document may hold, the read is refused as too large.
  Limits small;
  small.textBytes = 100 * testing::kRtfLabelRepeats;
  EXPECT_EQ(readRtf(testing::amplifiedLabelsRtf(kItems), small).status, ReadStatus::tooLarge);
  small.textBytes = 100 * testing::kDocxLabelRepeats;
  EXPECT_EQ(readDocx(testing::amplifiedLabelsDocx(kItems), small).status, ReadStatus::tooLarge);
}

}  // namespace
}  // namespace orvik::richtext
