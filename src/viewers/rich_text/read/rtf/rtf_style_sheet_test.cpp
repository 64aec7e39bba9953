// The RTF style sheet on its own, as the reader hands it a file's entries
// and asks it for the styles the text names.
#include "viewers/rich_text/read/rtf/rtf_style_sheet.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik::richtext::rtf {
namespace {

// An entry as a file gives it: its words (a parameter after a space), then its name.
void addEntry(StyleSheet& sheet, const std::vector<std::pair<std::string_view, std::optional<long>>>& words,
              std::string_view name) {
  sheet.beginEntry();
  for (const auto& [word, parameter] : words) {
    if (!sheet.entryWord(word, parameter)) sheet.addLook(word, parameter);
  }
  sheet.appendName(name);
  sheet.endEntry();
}

std::string wordsOf(const ResolvedStyle& style) {
  std::string out;
  for (const StyleWord& word : style.words) {
    out += "\\" + word.word + (word.parameter ? std::to_string(*word.parameter) : "");
  }
  return out;
}

// A style takes the looks of those it is based on, the nearest of each
// property winning; its tab stops add up along the chain; a heading that
// names no look of its own gets a heading's; a chain that closes on itself
// is cut where it closes.
TEST(RtfStyleSheet, ResolvesEachStyleAlongItsChain) {
  StyleSheet sheet(32);
  addEntry(sheet, {{"fs", 24}, {"b", std::nullopt}, {"tx", 720}}, "Normal");
  addEntry(sheet, {{"s", 1}, {"sbasedon", 0}, {"fs", 20}, {"qc", std::nullopt}, {"tqr", std::nullopt}, {"tx", 1440}},
           "Body");
  addEntry(sheet, {{"s", 2}, {"sbasedon", 1}, {"i", std::nullopt}, {"intbl", std::nullopt}, {"ls", 3}}, "Quote");
  addEntry(sheet, {{"s", 3}}, "Heading 2");
  addEntry(sheet, {{"s", 4}, {"sbasedon", 5}, {"b", std::nullopt}}, "Loop A");
  addEntry(sheet, {{"s", 5}, {"sbasedon", 4}, {"i", std::nullopt}}, "Loop B");
  addEntry(sheet, {{"ds", 6}, {"b", std::nullopt}}, "A section style");
  ReadWork work;

  const ResolvedStyle* quote = sheet.resolved(2, work);
  ASSERT_NE(quote, nullptr);
  EXPECT_EQ(wordsOf(*quote), "\\b\\fs20\\qc\\i") << "where a paragraph stands is no style's look";
  ASSERT_EQ(quote->tabs.size(), 2u);
  EXPECT_EQ(quote->tabs[0].position, 36.0);
  EXPECT_EQ(quote->tabs[1].position, 72.0);
  EXPECT_EQ(quote->tabs[1].alignment, TabAlignment::right);
  EXPECT_FALSE(quote->heading);

  const ResolvedStyle* heading = sheet.resolved(3, work);
  ASSERT_NE(heading, nullptr);
  EXPECT_TRUE(heading->heading);
  EXPECT_EQ(wordsOf(*heading), "\\outlinelevel1\\b1\\fs28");

  const ResolvedStyle* loop = sheet.resolved(4, work);
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(wordsOf(*loop), "\\i\\b");

  // Each style is worked out once, however often it is named.
  EXPECT_EQ(work.styleResolutions, 3u);
  EXPECT_EQ(sheet.resolved(2, work), quote);
  EXPECT_EQ(work.styleResolutions, 3u);
  // A section's or a table's style is none of the text's.
  EXPECT_TRUE(sheet.resolved(6, work)->words.empty());
}

// The first question settles the sheet: an entry after it changes no style.
// A sheet holds kMaxStyles styles at most, and resolves no more.
TEST(RtfStyleSheet, IsSettledByItsFirstQuestionAndBounded) {
  StyleSheet sheet(32);
  addEntry(sheet, {{"s", 1}, {"b", std::nullopt}}, "Bold");
  ReadWork work;
  ASSERT_NE(sheet.resolved(1, work), nullptr);
  addEntry(sheet, {{"s", 2}, {"sbasedon", 1}, {"i", std::nullopt}}, "Late");
  EXPECT_TRUE(sheet.resolved(2, work)->words.empty());

  StyleSheet full(32);
  for (long id = 0; id < long(kMaxStyles) + 10; ++id) addEntry(full, {{"s", id}, {"b", std::nullopt}}, "Style");
  EXPECT_EQ(wordsOf(*full.resolved(long(kMaxStyles) - 1, work)), "\\b");
  EXPECT_TRUE(full.resolved(long(kMaxStyles), work)->words.empty()) << "an entry past the bound is not kept";
  for (long id = 0; id < long(kMaxStyles) + 10; ++id) (void)full.resolved(id, work);
  EXPECT_EQ(full.resolved(long(kMaxStyles) + 5, work), nullptr) << "no more resolved than a sheet holds";
}

}  // namespace
}  // namespace orvik::richtext::rtf
