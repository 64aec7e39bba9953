// Reading a stacking order: meeting frames and whether any part of a window
// can be seen behind the windows in front of it, as tables.
#include "platform/windows/window_stacking.h"

#include <gtest/gtest.h>

namespace orvik::platform {
namespace {

// Each row is checked in both argument orders, since the common part must not depend on which
// frame comes first.
TEST(WindowStacking, IntersectionIsTheCommonPartOrEmpty) {
  struct Case {
    const char* what;
    WindowFrame a, b, expected;
  };
  // In the first row both frames end at 100 on the near side, so the common part is 100 - 50 = 50
  // wide and 100 - 60 = 40 high.
  const Case cases[] = {
      {"overlapping corner", {0, 0, 100, 100}, {50, 60, 100, 100}, {50, 60, 50, 40}},
      {"one inside the other", {0, 0, 100, 100}, {10, 10, 20, 20}, {10, 10, 20, 20}},
      {"touching edges only", {0, 0, 100, 100}, {100, 0, 50, 50}, {}},
      {"apart", {0, 0, 10, 10}, {20, 20, 10, 10}, {}},
      {"an empty frame", {0, 0, 0, 100}, {0, 0, 100, 100}, {}},
  };
  for (const Case& c : cases) {
    // Equality compares all four fields, so frames that do not meet must give the all-zero frame,
    // not just one without width or height.
    EXPECT_EQ(intersection(c.a, c.b), c.expected) << c.what;
    EXPECT_EQ(intersection(c.b, c.a), c.expected) << c.what << " (swapped)";
    EXPECT_EQ(intersects(c.a, c.b), !c.expected.isEmpty()) << c.what;
  }
}

TEST(WindowStacking, AWindowIsUncoveredWhileWindowsInFrontLeaveAnyPartOfIt) {
  const WindowFrame call{100, 100, 200, 200};
  struct Case {
    const char* what;
    std::vector<StackedWindow> stack;
    bool uncovered;
  };
  // The call window spans 100 to 299 on both axes. Half covered leaves columns 200 to 299 visible;
  // the hole is columns 198 and 199 of row 199. In the two-window row, rows 100 to 199 and 200 to
  // 299 are hidden by different windows, so testing each front window alone would wrongly find it
  // visible.
  const Case cases[] = {
      {"alone", {{7, call}}, true},
      {"in front of a bigger window", {{7, call}, {1, {0, 0, 1000, 1000}}}, true},
      {"behind a bigger window", {{1, {0, 0, 1000, 1000}}, {7, call}}, false},
      {"behind a window of exactly its size", {{1, call}, {7, call}}, false},
      {"half covered", {{1, {0, 0, 200, 1000}}, {7, call}}, true},
      // Four windows around a two-pixel hole in the middle.
      {"covered but for a hole",
       {{1, {100, 100, 200, 99}}, {2, {100, 200, 200, 100}}, {3, {100, 199, 98, 1}}, {4, {200, 199, 100, 1}},
        {7, call}},
       true},
      {"covered by two windows together",
       {{1, {100, 100, 200, 100}}, {2, {100, 200, 200, 100}}, {3, {0, 0, 10, 10}}, {7, call}},
       false},
      {"not on screen", {{1, {0, 0, 10, 10}}}, false},
      {"without a frame", {{7, {0, 0, 0, 0}}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isUncovered(c.stack, 7), c.uncovered) << c.what;
}

TEST(WindowStacking, StackIndexCountsFromTheFront) {
  const std::vector<StackedWindow> stack{{5, {}}, {9, {}}, {3, {}}};
  EXPECT_EQ(stackIndex(stack, 5), 0u);
  EXPECT_EQ(stackIndex(stack, 3), 2u);
  EXPECT_EQ(stackIndex(stack, 4), std::nullopt);
}

}  // namespace
}  // namespace orvik::platform
