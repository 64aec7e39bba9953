#include "viewers/rich_text/view/rich_text_view.h"

#include <numeric>

#include <string>

#include <gtest/gtest.h>

#include "viewers/rich_text/view/rich_text_tables.h"

namespace orvik::richtext {
namespace {

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A link's tooltip must name the host a click reaches, whole: a letter of
// another script shows as the punycode the browser reaches, an address that
// reorders or hides its text does not open and shows what hides it, and a
// long address is cut only after its host.
TEST(LinkTooltip, NamesTheHostAClickReachesWholeAndNoOtherAddress) {
  const std::string label(60, 'a');
  const std::string longHost = "trusted-bank.example." + label + "." + label + "." + label + ".evil.example";
  struct Case {
    const char* what;
    std::string target;
    bool opens;
    std::string tooltip;
  } cases[] = {
      {"a Cyrillic letter in the host", "https://p\u0430ypal.example/login", true,
       "https://xn--pypal-4ve.example/login"},
      {"a right-to-left override in the fragment", "https://evil.example/#\u202Etxt.exe", false,
       "https://evil.example/#\uFFFDtxt.exe"},
      {"a host padded with zero-width spaces", "https://trusted-bank.example" + repeated("\u200B", 280) + ".evil.example/",
       false, "https://trusted-bank.example" + repeated("\uFFFD", 272) + "\u2026"},
      {"a host padded with escaped soft hyphens",
       "https://trusted-bank.example" + repeated("%C2%AD", 280) + ".evil.example/", false,
       "https://trusted-bank.example" + repeated("%C2%AD", 45) + "%C\u2026"},
      {"a long host and a longer path, cut after the host", "https://" + longHost + "/" + std::string(400, 'p'), true,
       "https://" + longHost + "/" + std::string(300 - 9 - longHost.size(), 'p') + "\u2026"},
      {"a name that is fine in another script", "https://b\u00FCcher.example/kaufen", true,
       "https://xn--bcher-kva.example/kaufen"},
      {"an ordinary fragment", "https://example.org/guide#section-2", true, "https://example.org/guide#section-2"},
      {"a long path", "https://example.org/" + std::string(400, 'a'), true,
       "https://example.org/" + std::string(280, 'a') + "\u2026"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opensLink(c.target), c.opens) << c.what;
    EXPECT_EQ(linkTooltip(c.target), c.tooltip) << c.what;
  }
}

// A long table's lines: each as large as the cells in it alone; a cell
// across several shares what its lines lack evenly (the pixels left over to
// the first), and asks nothing when they already give it room; and a room
// between the lines' minimum and natural sums shrinks each alike.
TEST(LongTableLines, SpanningCellsShareWhatTheirLinesLackAndARoomShrinksEachLineAlike) {
  using Piece = LongTableGrid::Piece;
  struct Case {
    const char* what;
    int count;
    std::vector<Piece> pieces;
    std::vector<int> minimum, natural;
  } cases[] = {
      {"cells of one line each", 3, {{0, 1, 10, 20}, {1, 1, 5, 5}, {2, 1, 7, 30}, {0, 1, 12, 15}},
       {12, 5, 7}, {20, 5, 30}},
      {"a wider cell across all three", 3, {{0, 1, 10, 10}, {1, 1, 10, 10}, {2, 1, 10, 10}, {0, 3, 41, 41}},
       {14, 14, 13}, {14, 14, 13}},
      {"a cell that fits its lines asks nothing", 3, {{0, 1, 10, 10}, {1, 1, 10, 10}, {2, 1, 10, 10}, {0, 3, 25, 25}},
       {10, 10, 10}, {10, 10, 10}},
      {"a cell across lines no one else is in", 4, {{1, 2, 9, 9}}, {0, 5, 4, 0}, {0, 5, 4, 0}},
      {"spanning cells in turn, the later seeing the earlier's share", 3, {{0, 2, 10, 10}, {1, 2, 12, 12}},
       {5, 9, 3}, {5, 9, 3}},
      {"a natural size never below the minimum", 2, {{0, 1, 10, 4}, {0, 2, 30, 0}}, {20, 10}, {20, 10}},
  };
  for (const auto& c : cases) {
    const auto lines = LongTableGrid::linesOf(c.count, c.pieces);
    EXPECT_EQ(lines.minimum, c.minimum) << c.what;
    EXPECT_EQ(lines.natural, c.natural) << c.what;
  }

  const LongTableGrid::Lines lines{{10, 20, 30}, {20, 20, 60}};
  EXPECT_EQ(LongTableGrid::shared(lines, 500), lines.natural);
  EXPECT_EQ(LongTableGrid::shared(lines, 100), lines.natural);
  EXPECT_EQ(LongTableGrid::shared(lines, 60), lines.minimum);
  EXPECT_EQ(LongTableGrid::shared(lines, 10), lines.minimum);
  // Half of what the lines lack of their natural sizes: 5 of 10, 15 of 30.
  EXPECT_EQ(LongTableGrid::shared(lines, 80), (std::vector<int>{15, 20, 45}));
  const auto odd = LongTableGrid::shared(lines, 77);
  EXPECT_EQ(std::accumulate(odd.begin(), odd.end(), 0), 77);
  for (std::size_t i = 0; i < odd.size(); ++i) {
    EXPECT_GE(odd[i], lines.minimum[i]);
    EXPECT_LE(odd[i], lines.natural[i]);
  }
}

// A hostile table: 4 000 cells, each across the lines from its own to the
// last of 4 000 and each wanting more than they give. The running totals
// share each one's lack in a few steps, and every cell gets its room.
TEST(LongTableLines, ThousandsOfCellsEachWiderThanTheirLinesEachGetTheirRoom) {
  constexpr int kLines = 4000;
  std::vector<LongTableGrid::Piece> pieces;
  for (int i = 0; i < kLines; ++i) pieces.push_back({i, kLines - i, 3 * (kLines - i), 3 * (kLines - i)});
  const auto lines = LongTableGrid::linesOf(kLines, pieces);
  std::vector<long long> after(kLines + 1, 0);
  for (int i = kLines - 1; i >= 0; --i) after[std::size_t(i)] = after[std::size_t(i) + 1] + lines.minimum[std::size_t(i)];
  for (const auto& piece : pieces) EXPECT_GE(after[std::size_t(piece.first)], piece.minimum) << piece.first;
  EXPECT_EQ(after[0], 3 * kLines);
}

}  // namespace
}  // namespace orvik::richtext
