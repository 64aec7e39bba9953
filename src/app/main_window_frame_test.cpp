/*
 * Checks the frame text format, the fitting into a work area, and the store's launch and record
 * decisions, without needing a display. The store tests run against a defaults file in a temporary
 * directory and capture the native log, since the logged lines are part of what is checked. Most
 * of them write an entry or record a change, then read back either the LaunchFrame or the stored
 * text. Stored frames are compared as exact strings in places, so a change to the number format
 * shows up here too.
 */
#include "app/main_window_frame.h"

#include <gtest/gtest.h>

#include "app/testing/native_log_capture.h"
#include "platform/test_support/temp_dir.h"

namespace orvik {
namespace {

TEST(FrameString, RoundTripsAndRefusesAnythingElse) {
  EXPECT_EQ(frameString({100, 200, 1200, 800}), "{{100, 200}, {1200, 800}}");
  EXPECT_EQ(frameString({0, 0, 1200.5, 800}), "{{0, 0}, {1200.5, 800}}");
  EXPECT_EQ(parseFrameString("{{100, 200}, {1200, 800}}"), (FrameRect{100, 200, 1200, 800}));
  EXPECT_EQ(parseFrameString("{{-5,0},{1200.5,800}}"), (FrameRect{-5, 0, 1200.5, 800}));
  // The refusals come from different checks: six numbers stop at the fifth, "x" is not a number,
  // "nan" is read but is not finite, and a missing comma or an extra brace fails the final shape
  // comparison.
  for (const char* bad : {"", "{{1, 2}, {3}}", "{{1, 2}, {3, 4}, {5, 6}}", "{{1, 2}, {3, x}}", "1 2 3 4",
                          "{{1, 2}, {3, 4}}}", "{{1, 2} {3, 4}}", "{{nan, 2}, {3, 4}}"}) {
    EXPECT_EQ(parseFrameString(bad), std::nullopt) << bad;
  }
}

TEST(ClampFrameToWorkArea, ShrinksAndMovesTheFrameIntoTheWorkArea) {
  // The area starts at y = 27, as under a top panel, so the cases can tell the area's own origin
  // from 0.
  const FrameRect work{0, 27, 1728, 1090};
  struct Case {
    const char* name;
    FrameRect saved;
    FrameRect expected;
  };
  // The third case keeps its size and moves left to 1728 - 1200 = 528. In the last, x rises from
  // -2500 to 0 and y drops from 1400 to 27 + 1090 - 800 = 317. The oversized frame takes the whole
  // area, which leaves 0, 27 as its only position.
  const Case cases[] = {
      {"fits", {100, 100, 1200, 800}, {100, 100, 1200, 800}},
      {"larger than the screen", {-50, 0, 3000, 2000}, {0, 27, 1728, 1090}},
      {"beyond the right edge", {1500, 300, 1200, 800}, {528, 300, 1200, 800}},
      {"on a monitor no longer attached", {-2500, 1400, 1200, 800}, {0, 317, 1200, 800}},
  };
  for (const Case& c : cases) EXPECT_EQ(clampFrameToWorkArea(c.saved, work), c.expected) << c.name;
}

class MainWindowFrameStoreTest : public ::testing::Test {
 protected:
  // Declaration order matters: the directory has to exist before the defaults are opened in it,
  // and the store holds a reference to the defaults, so members are destroyed in the reverse
  // order.
  orvik::testing::TempDir dir;
  platform::UserDefaults defaults{dir / "defaults.json"};
  MainWindowFrameStore store{defaults};
  orvik::testing::NativeLogCapture log;
};

TEST_F(MainWindowFrameStoreTest, WithoutAUsableSavedFrameTheDefaultSizeApplies) {
  // Zero and negative sizes parse correctly and are refused by the size check, while "garbage"
  // already fails in the parser; both routes end in the default size.
  for (const char* saved : {"", "{{0, 0}, {0, 800}}", "{{0, 0}, {1200, -1}}", "garbage"}) {
    if (*saved) defaults.setString(MainWindowFrameStore::kFrameKey, saved);
    const LaunchFrame frame = store.launchFrame({0, 0, 0, 0}, {FrameRect{0, 0, 1920, 1080}});
    EXPECT_FALSE(frame.fromSavedFrame) << saved;
    EXPECT_EQ(frame.width, 1200);
    EXPECT_EQ(frame.height, 824);
  }
  EXPECT_TRUE(log.contains("[NATIVE] [MainWindowFrame] launch — current={{0, 0}, {0, 0}} saved=none wasFullScreen=false"));
  EXPECT_TRUE(log.contains("[NATIVE] [MainWindowFrame] restore — no saved frame, default applied, new={{0, 0}, {1200, 824}}"));
}

TEST_F(MainWindowFrameStoreTest, ASavedFrameIsCutToTheWorkAreaAndTheStatesComeBack) {
  defaults.setString(MainWindowFrameStore::kFrameKey, "{{0, 0}, {2400, 900}}");
  defaults.setBool(MainWindowFrameStore::kWasFullScreenKey, true);
  defaults.setBool(MainWindowFrameStore::kWasMaximizedKey, true);
  // Only the width is cut, from 2400 to 1920, because the height of 900 fits into 1080.
  const LaunchFrame frame = store.launchFrame({0, 0, 0, 0}, {FrameRect{0, 0, 1920, 1080}});
  EXPECT_TRUE(frame.fromSavedFrame);
  EXPECT_EQ(frame.width, 1920);
  EXPECT_EQ(frame.height, 900);
  EXPECT_TRUE(frame.fullScreen);
  EXPECT_TRUE(frame.maximized);
  // Compares the whole log, so the order and the absence of further lines count. It has to come
  // before the second launchFrame below, which logs again.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[NATIVE] [MainWindowFrame] launch — current={{0, 0}, {0, 0}} saved={{0, 0}, {1920, 900}} "
                             "wasFullScreen=true",
                             "[NATIVE] [MainWindowFrame] restore — applied immediately, new={{0, 0}, {1920, 900}}",
                             "[NATIVE] [MainWindowFrame] restore — re-entering full screen (quit while full screen)"}));
  // An unknown work area leaves the saved size as it is.
  EXPECT_EQ(store.launchFrame({0, 0, 0, 0}, {}).width, 2400);
}

// Where the display lets the program place windows (X11) the position comes
// back, fitted into the monitor the frame was on; elsewhere (Wayland) the
// origin is neither given back nor recorded.
TEST_F(MainWindowFrameStoreTest, ThePositionComesBackOnTheMonitorItOverlapsOnlyWhereWindowsArePlaced) {
  // The monitors stand side by side with different tops and heights, so each case shows which one
  // was chosen.
  const std::vector<FrameRect> monitors = {{0, 27, 1920, 1053}, {1920, 0, 1280, 1024}};
  struct Case {
    const char* name;
    const char* saved;
    std::vector<FrameRect> workAreas;
    std::pair<int, int> origin;
  };
  // In the second case the bottom edge would be at 600 + 700 = 1300, past 1024, so y becomes 324;
  // x stays because 2000 + 1100 is within 3200.
  const Case cases[] = {
      {"on the first monitor", "{{300, 200}, {1100, 700}}", monitors, {300, 200}},
      {"on the second monitor, past its bottom", "{{2000, 600}, {1100, 700}}", monitors, {2000, 324}},
      {"off every monitor goes to the first", "{{-4000, -50}, {1100, 700}}", monitors, {0, 27}},
      {"no monitor known: as saved", "{{-4000, -50}, {1100, 700}}", {}, {-4000, -50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    defaults.setString(MainWindowFrameStore::kFrameKey, c.saved);
    // A new store for each case starts with its origin at 0, 0, so nothing carries over from the
    // case before.
    MainWindowFrameStore placed(defaults);
    EXPECT_EQ(placed.launchFrame({0, 0, 0, 0}, c.workAreas, true).origin, c.origin);
    // The next record keeps the origin given back until the window moves.
    placed.recordSize(1000, 650, false);
    EXPECT_EQ(parseFrameString(defaults.string(MainWindowFrameStore::kFrameKey).value_or("")),
              (FrameRect{double(c.origin.first), double(c.origin.second), 1000, 650}));
    // The same stored frame gives no origin when the position is not kept.
    EXPECT_EQ(MainWindowFrameStore(defaults).launchFrame({0, 0, 0, 0}, c.workAreas, false).origin, std::nullopt);
  }
  // The entry still holds the last case's origin of -4000, -50. A store launched without positions
  // never takes that over, so its first record replaces it with 0, 0.
  MainWindowFrameStore unplaced(defaults);
  (void)unplaced.launchFrame({0, 0, 0, 0}, monitors, false);
  unplaced.recordSize(1000, 650, false);
  EXPECT_EQ(defaults.string(MainWindowFrameStore::kFrameKey), "{{0, 0}, {1000, 650}}");
}

TEST_F(MainWindowFrameStoreTest, AMoveIsRecordedWithTheWindowedSize) {
  store.recordOrigin(420, 260, 1100, 700);
  EXPECT_EQ(defaults.string(MainWindowFrameStore::kFrameKey), "{{420, 260}, {1100, 700}}");
  // Neither a resize nor leaving full screen passes an origin, so 420, 260 must come from what
  // recordOrigin left in the store.
  store.recordSize(1200, 720, false);
  EXPECT_EQ(defaults.string(MainWindowFrameStore::kFrameKey), "{{420, 260}, {1200, 720}}");
  store.recordFullScreen(false, 1180, 710);
  EXPECT_EQ(defaults.string(MainWindowFrameStore::kFrameKey), "{{420, 260}, {1180, 710}}");
}

TEST_F(MainWindowFrameStoreTest, SizesAreRecordedOnlyOutsideFullScreen) {
  store.recordSize(1300, 900, false);
  EXPECT_EQ(defaults.string(MainWindowFrameStore::kFrameKey), "{{0, 0}, {1300, 900}}");
  store.recordSize(1920, 1080, true);
  EXPECT_EQ(defaults.string(MainWindowFrameStore::kFrameKey), "{{0, 0}, {1300, 900}}");
  // A size with a zero side is dropped whole; the valid height of 900 does not reach the entry
  // either.
  store.recordSize(0, 900, false);
  EXPECT_EQ(defaults.string(MainWindowFrameStore::kFrameKey), "{{0, 0}, {1300, 900}}");
}

TEST_F(MainWindowFrameStoreTest, QuittingInFullScreenComesBackInFullScreenWithTheWindowedSize) {
  store.recordSize(1300, 900, false);
  // Entering full screen leaves the frame entry untouched, which is why the launch below still
  // finds the width of 1300.
  store.recordFullScreen(true, 1300, 900);
  EXPECT_TRUE(defaults.boolValue(MainWindowFrameStore::kWasFullScreenKey));
  const LaunchFrame frame = store.launchFrame({0, 0, 0, 0}, {FrameRect{0, 0, 1920, 1080}});
  EXPECT_TRUE(frame.fullScreen);
  EXPECT_EQ(frame.width, 1300);

  // The size given on leaving differs from the recorded one, which shows that it is written and
  // not just the flag cleared.
  store.recordFullScreen(false, 1280, 880);
  EXPECT_FALSE(defaults.boolValue(MainWindowFrameStore::kWasFullScreenKey));
  EXPECT_EQ(defaults.string(MainWindowFrameStore::kFrameKey), "{{0, 0}, {1280, 880}}");
  EXPECT_TRUE(log.contains("[NATIVE] [MainWindowFrame] entered full screen"));
  EXPECT_TRUE(log.contains("[NATIVE] [MainWindowFrame] exited full screen — windowed frame {{0, 0}, {1280, 880}}"));

  store.recordMaximized(true);
  EXPECT_TRUE(defaults.boolValue(MainWindowFrameStore::kWasMaximizedKey));
}

}  // namespace
}  // namespace orvik
