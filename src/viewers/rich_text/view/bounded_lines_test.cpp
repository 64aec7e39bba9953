#include "viewers/rich_text/view/bounded_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvik::richtext {
namespace {

Run runOf(std::string text, double points = 0) {
  Run run{std::move(text), {}};
  run.style.points = points;
  return run;
}

// The text the pieces hold, their cuts left out, and the lines they make.
struct Cut {
  std::string text;
  std::vector<std::size_t> lineCharacters, lineRuns;
  std::size_t longestWord = 0;
};

Cut read(const std::vector<LinePiece>& pieces) {
  Cut cut;
  std::string all;
  std::size_t characters = 0, runs = 0, word = 0;
  for (const auto& piece : pieces) {
    ++runs;
    if (piece.item) continue;
    all += piece.run.text;
    for (const char* p = piece.run.text.c_str(); *p; p = g_utf8_next_char(p)) {
      const gunichar c = g_utf8_get_char(p);
      if (c == kLineCut) {
        cut.lineCharacters.push_back(characters);
        cut.lineRuns.push_back(runs);
        characters = word = 0;
        runs = 1;
        continue;
      }
      ++characters;
      word = c == ' ' ? 0 : word + 1;
      cut.longestWord = std::max(cut.longestWord, word);
    }
  }
  cut.lineCharacters.push_back(characters);
  cut.lineRuns.push_back(runs);
  cut.text = withoutLineCuts(all);
  return cut;
}

// Whatever a paragraph holds, its lines stay within their bounds, no word
// goes on past kWordCharacters, and what the lines hold, their cuts left
// out, is the paragraph's text as written; runs of one look go on as one,
// and a picture stays the one read.
TEST(BoundedLines, EveryLineAndWordStaysWithinItsBoundAndTheTextIsKeptWhole) {
  std::vector<Inline> manyLooks, oneLook, sentences;
  std::string manyText, oneText, sentenceText;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = "run" + std::to_string(i) + (i % 3 == 0 ? " " : "");
    manyLooks.emplace_back(runOf(text, 8 + i % 17));
    oneLook.emplace_back(runOf(text));
    manyText += text;
    oneText += text;
  }
  for (int i = 0; i < 5000; ++i) sentenceText += "word" + std::to_string(i) + " ";
  sentences.emplace_back(runOf(sentenceText));
  const std::string word(10000, 'x');
  const Picture picture{};
  struct Case {
    const char* what;
    std::vector<Inline> content;
    std::string text;
    std::size_t pieces;  // 0: not checked
  } cases[] = {
      {"a short paragraph of three looks", {runOf("One "), runOf("two ", 12), runOf("three")}, "One two three", 3},
      {"runs of one look, one piece", {runOf("a"), runOf("b"), runOf("c")}, "abc", 1},
      {"20 000 runs of 17 looks", manyLooks, manyText, 0},
      {"20 000 runs of one look", oneLook, oneText, 0},
      {"sentences in one run", sentences, sentenceText, 0},
      {"a word of 10 000 letters", {runOf(word)}, word, (10000 + kWordCharacters - 1) / kWordCharacters},
      {"the file's own paragraph separator, a line break", {runOf("up\u2029down")}, "up\ndown", 1},
      {"a picture between runs", {runOf("before "), Inline{picture}, runOf(" after")}, "before  after", 3},
  };
  for (const auto& c : cases) {
    const auto pieces = boundedLines(c.content);
    const Cut cut = read(pieces);
    EXPECT_EQ(cut.text, c.text) << c.what;
    if (c.pieces) {
      EXPECT_EQ(pieces.size(), c.pieces) << c.what;
    }
    EXPECT_LE(cut.longestWord, kWordCharacters) << c.what;
    for (const auto characters : cut.lineCharacters) EXPECT_LE(characters, kLineCharacters + kWordCharacters) << c.what;
    for (const auto runs : cut.lineRuns) EXPECT_LE(runs, kLineRuns + kLineRuns / 4 + 1) << c.what;
  }
  // The picture is the paragraph's own, by which its decoded one is found.
  std::vector<Inline> withPicture = {runOf("a"), Inline{picture}};
  EXPECT_EQ(boundedLines(withPicture)[1].item, &withPicture[1]);
}

}  // namespace
}  // namespace orvik::richtext
