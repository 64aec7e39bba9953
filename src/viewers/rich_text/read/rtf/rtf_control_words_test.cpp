// The table from a control word to its handlers: every word finds its own
// entry however many share a probe, a family's words without an entry of
// their own share the family's, and a concern that registers a word twice
// is refused when the table is built.
#include "viewers/rich_text/read/rtf/rtf_control_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvik::richtext::rtf {
namespace {

// Two concerns' slots: a number for the word, and a flag.
struct Slots {
  int number = 0;
  bool flag = false;
};
using Table = ControlWordTable<Slots>;

// Every word of one to three letters of "a" … "z": 18 278 words, enough
// that many share their first probe.
std::vector<std::string> shortWords() {
  std::vector<std::string> words;
  for (char a = 'a'; a <= 'z'; ++a) {
    words.emplace_back(1, a);
    for (char b = 'a'; b <= 'z'; ++b) {
      words.push_back(std::string{a, b});
      for (char c = 'a'; c <= 'z'; ++c) words.push_back(std::string{a, b, c});
    }
  }
  return words;
}

TEST(RtfControlWords, EveryWordFindsItsOwnEntryAndAnyOtherNone) {
  const std::vector<std::string> words = shortWords();
  Table::Builder builder;
  for (std::size_t i = 0; i < words.size(); ++i) builder.add({words[i]}, &Slots::number, int(i + 1));
  const Table table = std::move(builder).build();
  ASSERT_EQ(table.size(), words.size());
  for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(table.find(words[i]).number, int(i + 1)) << words[i];
  // Longer words sharing their first letters, the empty word, words of
  // the longest a tokenizer gives and past it, letters of no word.
  const std::vector<std::string> others = {"abcd", "zzzz", "", std::string(32, 'q'),
                                           std::string(40, 'a'), "A", "Ab", "a1"};
  for (const std::string& other : others) {
    EXPECT_EQ(table.find(other).number, 0) << other;
  }
}

TEST(RtfControlWords, AFamilysWordsWithoutEntriesOfTheirOwnShareTheFamilys) {
  Table::Builder builder;
  builder.add({"brdrt", "brdrw"}, &Slots::number, 1);
  builder.addFamily("brdr", 5, &Slots::number, 2);
  builder.addFamily("brdr", 5, &Slots::flag, true);
  builder.addFamily("trbrd", 6, &Slots::number, 3);
  const Table table = std::move(builder).build();
  struct Case {
    const char* word;
    int number;
    bool flag;
  };
  const Case cases[] = {
      {"brdrs", 2, true},     {"brdrengrave", 2, true}, {"brdrt", 1, false}, {"brdrw", 1, false},
      {"brdr", 0, false},     {"xbrdrs", 0, false},     {"trbrdrt", 3, false}, {"trbrd", 0, false},
      {"trbrdr", 3, false},   {"clbrdrt", 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table.find(c.word).number, c.number) << c.word;
    EXPECT_EQ(table.find(c.word).flag, c.flag) << c.word;
  }
}

TEST(RtfControlWords, ConcernsShareAWordsEntryEachInItsOwnSlot) {
  Table::Builder builder;
  builder.add({"sectd", "sbknone"}, &Slots::number, 4);
  builder.add({"sectd"}, &Slots::flag, true);
  const Table table = std::move(builder).build();
  EXPECT_EQ(table.find("sectd").number, 4);
  EXPECT_TRUE(table.find("sectd").flag);
  EXPECT_FALSE(table.find("sbknone").flag);
  EXPECT_EQ(table.size(), 2u);
}

TEST(RtfControlWordsDeathTest, AConcernGivingAWordTwoHandlersIsRefusedAtOnce) {
  EXPECT_DEATH(
      {
        Table::Builder builder;
        builder.add({"b", "i"}, &Slots::number, 1);
        builder.add({"i"}, &Slots::number, 2);
      },
      "\\\\i is registered twice for one concern");
  EXPECT_DEATH(
      {
        Table::Builder builder;
        builder.addFamily("brdr", 5, &Slots::flag, true);
        builder.addFamily("brdr", 5, &Slots::flag, true);
      },
      "registered twice");
}

}  // namespace
}  // namespace orvik::richtext::rtf
