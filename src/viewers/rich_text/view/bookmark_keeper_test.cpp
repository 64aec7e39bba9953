#include "viewers/rich_text/view/bookmark_keeper.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvik::richtext {
namespace {

struct Look {
  int lineY;
  bool moved;
  bool busy;
};

// How many looks after frames a followed line is kept for, the last one
// included; 0: past every look given.
int keptFor(const std::vector<Look>& looks) {
  FollowCount count;
  for (std::size_t i = 0; i < looks.size(); ++i) {
    if (!count.afterFrame(looks[i].lineY, looks[i].moved, looks[i].busy)) return int(i) + 1;
  }
  return 0;
}

// Following ends only once the line kept its place, unmoved, for
// kSteadyFrames frames in a row with the page idle: a look that had to move
// the view, a line laid out elsewhere or a page still being laid out starts
// the count again. It never goes on past kMostFrames frames.
TEST(FollowCount, EndsOnlyAfterFramesInARowOfALineThatKeptItsPlaceOnAnIdlePage) {
  static_assert(kSteadyFrames == 4);
  const Look moved{100, true, false}, still{100, false, false};
  struct Case {
    const char* what;
    std::vector<Look> looks;
    int kept;
  } cases[] = {
      {"the first look moves the view", {moved, still, still, still, still}, 5},
      {"a line already in place is first looked at to be compared", {still, still, still, still, still}, 5},
      {"a move in between starts again", {moved, still, still, moved, still, still, still, still}, 8},
      {"a line laid out lower starts again",
       {moved, still, still, {140, false, false}, {140, false, false}, {140, false, false}, {140, false, false},
        {140, false, false}},
       8},
      {"a busy page holds it however still the line",
       {moved, {100, false, true}, {100, false, true}, {100, false, true}, {100, false, true}, still, still, still},
       0},
  };
  for (const Case& c : cases) EXPECT_EQ(keptFor(c.looks), c.kept) << c.what;

  std::vector<Look> busy(kMostFrames + 10, Look{100, false, true});
  EXPECT_EQ(keptFor(busy), kMostFrames) << "a page busy for ever";
}

}  // namespace
}  // namespace orvik::richtext
