/*
 * Checks LinkSpans through its public calls alone: spans go in by add, then at is asked for the
 * target at single offsets and size for how many spans remain. One test runs a table of small
 * cases and compares each as a string of letters; the other adds 20000 separate links and probes
 * span edges and offsets outside them all.
 */
#include "viewers/rich_text/view/rich_text_links.h"

#include <gtest/gtest.h>

#include <string>

namespace orvik::richtext {
namespace {

// What each character of the first `length` is a link to, "." for none,
// the target's last letter otherwise.
std::string linksOver(const LinkSpans& links, int length) {
  std::string out;
  for (int offset = 0; offset < length; ++offset) {
    const std::string& target = links.at(offset);
    // The empty check comes first because back() on an empty string is undefined.
    out += target.empty() ? '.' : target.back();
  }
  return out;
}

TEST(LinkSpans, EachCharacterGoesWhereTheLastSpanOverItSaysAndNeighboursOfOnePlaceJoin) {
  struct Span {
    int from, to;
    const char* target;
  };
  const struct {
    const char* what;
    std::vector<Span> spans;
    std::string over;
    // Tells a join from two touching spans, which at alone cannot: both read "aaaa".
    std::size_t spansKept;
  } cases[] = {
      {"none", {}, "......", 0},
      {"one, its end left out", {{1, 3, "#a"}}, ".aa...", 1},
      {"neighbours to one place join", {{0, 2, "#a"}, {2, 4, "#a"}}, "aaaa..", 1},
      {"neighbours to two places stay two", {{0, 2, "#a"}, {2, 4, "#b"}}, "aabb..", 2},
      {"a gap keeps them apart", {{0, 1, "#a"}, {2, 3, "#a"}}, "a.a...", 2},
      {"empty spans and targets are none", {{2, 2, "#a"}, {3, 1, "#b"}, {0, 4, ""}}, "......", 0},
      {"a later span within one cuts it in three", {{0, 6, "#a"}, {2, 4, "#b"}}, "aabbaa", 3},
      {"a later span over several replaces them", {{0, 2, "#a"}, {2, 4, "#b"}, {4, 6, "#c"}, {1, 5, "#d"}},
       "addddc", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinkSpans links;
    // Order matters, since a later span cuts earlier ones: 1 to 5 over three pairs leaves 0–1, 1–5
    // and 5–6.
    for (const auto& span : c.spans) links.add(span.from, span.to, LinkTarget(std::string(span.target)));
    EXPECT_EQ(linksOver(links, 6), c.over);
    EXPECT_EQ(links.size(), c.spansKept);
  }
}

// Many thousands of links, each found where it lies.
TEST(LinkSpans, ThousandsOfPlacesAreEachFoundAtTheirText) {
  LinkSpans links;
  for (int i = 0; i < 20000; ++i) links.add(i * 10, i * 10 + 8, "https://example.com/" + std::to_string(i));
  EXPECT_EQ(links.size(), 20000u);
  for (const int i : {0, 1, 9999, 19999}) {
    EXPECT_EQ(links.at(i * 10 + 7), "https://example.com/" + std::to_string(i));
    EXPECT_EQ(links.at(i * 10 + 8), "");
  }
  // Before the first span and past the last, which ends at 199998.
  EXPECT_EQ(links.at(-1), "");
  EXPECT_EQ(links.at(200000), "");
}

}  // namespace
}  // namespace orvik::richtext
