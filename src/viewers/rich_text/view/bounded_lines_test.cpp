#include "viewers/rich_text/view/bounded_lines.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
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

struct Shape {
  const char* what;
  std::vector<Inline> content;
  std::string text;
  std::size_t pieces;  // 0: not checked
};

// Paragraphs of the shapes that once held the view: many runs of many looks
// or one, long sentences, a long word, the file's own separators, pictures.
std::vector<Shape> shapes() {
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
  static const Picture picture{};
  return {
      {"a short paragraph of three looks", {runOf("One "), runOf("two ", 12), runOf("three")}, "One two three", 3},
      {"runs of one look, one piece", {runOf("a"), runOf("b"), runOf("c")}, "abc", 1},
      {"20 000 runs of 17 looks", manyLooks, manyText, 0},
      {"20 000 runs of one look", oneLook, oneText, 0},
      {"sentences in one run", sentences, sentenceText, 0},
      {"a word of 10 000 letters", {runOf(word)}, word, (10000 + kWordCharacters - 1) / kWordCharacters},
      {"the file's own paragraph separator, a line break", {runOf("up\u2029down")}, "up\ndown", 1},
      {"a picture between runs", {runOf("before "), Inline{picture}, runOf(" after")}, "before  after", 3},
  };
}

// Whatever a paragraph holds, its lines stay within their bounds, no word
// goes on past kWordCharacters, and what the lines hold, their cuts left
// out, is the paragraph's text as written; runs of one look go on as one,
// and a picture stays the one read.
TEST(BoundedLines, EveryLineAndWordStaysWithinItsBoundAndTheTextIsKeptWhole) {
  const std::vector<Shape> cases = shapes();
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
  const Picture picture{};
  std::vector<Inline> withPicture = {runOf("a"), Inline{picture}};
  EXPECT_EQ(boundedLines(withPicture)[1].item, &withPicture[1]);
}

// A paragraph cut a share at a time, each share's pieces taken away before
// the next (as the view puts them in), is cut as it is all at once; a share
// cuts about as much as asked; and a copy of a cutter goes on from where the
// original stands, as a copy made while the paragraph goes in needs.
TEST(BoundedLines, CutAShareAtATimeAParagraphIsCutAsWholeAndACopyGoesOnFromWhereItStands) {
  const auto lines = [](const std::vector<LinePiece>& pieces) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& piece : pieces) out.emplace_back(piece.item ? "[item]" : piece.run.text, piece.run.style.points);
    return out;
  };
  for (const auto& c : shapes()) {
    const auto whole = lines(boundedLines(c.content));
    for (const std::size_t share : {std::size_t(1), std::size_t(7), std::size_t(1000)}) {
      LineCutter cutter(c.content);
      std::vector<std::pair<std::string, double>> taken;
      std::vector<LinePiece> pieces;
      std::size_t shares = 0;
      bool done = false;
      std::optional<std::vector<std::pair<std::string, double>>> fromCopy;
      while (!done) {
        pieces.clear();
        done = cutter.cutSome(share, pieces);
        ++shares;
        std::size_t characters = 0;
        for (const auto& piece : pieces) characters += g_utf8_strlen(piece.run.text.c_str(), -1);
        // At most the share and the piece that was open when it began.
        EXPECT_LE(characters, share + kLineCharacters + kLineRuns + 2) << c.what << ", shares of " << share;
        const auto got = lines(pieces);
        taken.insert(taken.end(), got.begin(), got.end());
        if (shares == 3 && !done) {
          // A copy finishes the rest of the paragraph at once.
          LineCutter copy = cutter;
          std::vector<LinePiece> rest;
          EXPECT_TRUE(copy.cutSome(std::numeric_limits<std::size_t>::max(), rest));
          fromCopy = taken;
          const auto restLines = lines(rest);
          fromCopy->insert(fromCopy->end(), restLines.begin(), restLines.end());
        }
      }
      EXPECT_EQ(taken, whole) << c.what << ", shares of " << share;
      if (fromCopy) {
        EXPECT_EQ(*fromCopy, whole) << c.what << ", shares of " << share;
      }
    }
  }
}

}  // namespace
}  // namespace orvik::richtext
