// The screen-share picker's decisions against real user defaults in a temp
// folder: the preselection from the last choice (wrong types read as
// absent), tabs with their own selections, card titles, and Share writing
// the record before it hands the target on.
#include "calls/screens/screen_share_picker_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/settings/user_defaults.h"
#include "platform/test_support/temp_dir.h"

namespace orvik {
namespace {

using Json = nlohmann::json;
using Tab = ScreenSharePickerModel::Tab;

// An empty `app` leaves the owner unset, which stands for a window whose application is unknown.
ShareableWindow window(std::uint32_t id, const std::string& app, const std::string& title) {
  ShareableWindow w;
  w.id = id;
  w.title = title;
  if (!app.empty()) w.owner = OwningApplication{0, app, app};
  w.width = w.height = 400;
  return w;
}

// Displays get the ids 100, 101 and so on. The windows have ids 11 to 14 at indexes 0 to 3, so an
// id mistaken for an index cannot pass. Two belong to gedit, to tell a title match from a mere
// application match, and the last has no application.
ShareableContent content(std::size_t displays = 2) {
  ShareableContent c;
  for (std::size_t i = 0; i < displays; ++i) c.displays.push_back({static_cast<std::int64_t>(100 + i), "", 1280, 900});
  c.windows = {window(11, "gedit", "notes.txt"), window(12, "firefox", "News"), window(13, "gedit", "todo.txt"),
               window(14, "", "untitled")};
  return c;
}

// The folder is declared before the defaults that keep their file in it, so it is created first
// and removed last. Each test gets a fresh fixture and so starts with no record.
class ScreenSharePickerModelTest : public ::testing::Test {
 protected:
  void remember(const Json& record) { defaults.setDictionary(ScreenShareLastChoice::kDefaultsKey, record); }
  testing::TempDir dir;
  platform::UserDefaults defaults{dir / "defaults.json"};
};

// Each row stores one record, builds a picker from it and checks the tab and both selections. The
// tab that is not opened is expected to have no selection.
TEST_F(ScreenSharePickerModelTest, PreselectionFromTheLastChoice) {
  struct Row {
    const char* name;
    Json record;  // null: none stored
    std::size_t displays;
    Tab tab;
    std::optional<std::size_t> window, display;
  };
  // The expected numbers are indexes, not ids: window 13 is index 2 and display 101 is index 1. In
  // the row found by number, the application "x" and title "y" match nothing, so the number alone
  // must have decided. In the rows with a bad windowID, the valid "firefox" shows that the search
  // goes on to the application and finds index 1.
  const std::vector<Row> rows = {
      {"no record: window tab, nothing selected", nullptr, 2, Tab::window, std::nullopt, std::nullopt},
      {"a display still there", {{"kind", "screen"}, {"displayID", 101}}, 2, Tab::screen, std::nullopt, 1},
      {"a display gone: the first display", {{"kind", "screen"}, {"displayID", 999}}, 2, Tab::screen, std::nullopt,
       0},
      {"a display record with no displays offered", {{"kind", "screen"}, {"displayID", 101}}, 0, Tab::window,
       std::nullopt, std::nullopt},
      {"a window by its number", {{"kind", "window"}, {"windowID", 13}, {"bundleID", "x"}, {"title", "y"}}, 2,
       Tab::window, 2, std::nullopt},
      {"a closed window: same application and title",
       {{"kind", "window"}, {"windowID", 99}, {"bundleID", "gedit"}, {"title", "todo.txt"}}, 2, Tab::window, 2,
       std::nullopt},
      {"a closed window: the first of its application",
       {{"kind", "window"}, {"windowID", 99}, {"bundleID", "gedit"}, {"title", "gone.txt"}}, 2, Tab::window, 0,
       std::nullopt},
      {"a closed window of no application: nothing",
       {{"kind", "window"}, {"windowID", 99}, {"bundleID", ""}, {"title", "untitled"}}, 2, Tab::window,
       std::nullopt, std::nullopt},
      {"an application no longer running", {{"kind", "window"}, {"bundleID", "vlc"}}, 2, Tab::window, std::nullopt,
       std::nullopt},
      // Values of the wrong type count as absent.
      {"windowID as a string", {{"kind", "window"}, {"windowID", "13"}, {"bundleID", "firefox"}}, 2, Tab::window, 1,
       std::nullopt},
      {"windowID as a fraction", {{"kind", "window"}, {"windowID", 13.5}, {"bundleID", "firefox"}}, 2, Tab::window,
       1, std::nullopt},
      {"bundleID as a number", {{"kind", "window"}, {"windowID", 99}, {"bundleID", 7}}, 2, Tab::window,
       std::nullopt, std::nullopt},
      {"title as a number: the application alone",
       {{"kind", "window"}, {"windowID", 99}, {"bundleID", "gedit"}, {"title", 3}}, 2, Tab::window, 0, std::nullopt},
      {"displayID as a string: the first display", {{"kind", "screen"}, {"displayID", "101"}}, 2, Tab::screen,
       std::nullopt, 0},
      {"kind as a number", {{"kind", 1}, {"windowID", 13}}, 2, Tab::window, std::nullopt, std::nullopt},
      {"kind missing", {{"windowID", 13}}, 2, Tab::window, std::nullopt, std::nullopt},
      {"an empty record", Json::object(), 2, Tab::window, std::nullopt, std::nullopt},
      {"not a dictionary", Json::array({1, 2}), 2, Tab::window, std::nullopt, std::nullopt},
  };
  // The rows share one defaults object, so a row without a record has to remove what the row
  // before it stored.
  for (const Row& row : rows) {
    if (row.record.is_null()) {
      defaults.remove(ScreenShareLastChoice::kDefaultsKey);
    } else if (row.record.is_object()) {
      remember(row.record);
    } else {
      // The row's own array serves just to choose this branch. What gets stored is a string list
      // under the same key, a value that is present but no dictionary.
      defaults.setStringList(ScreenShareLastChoice::kDefaultsKey, {"a", "b"});
    }
    ScreenSharePickerModel picker(content(row.displays), defaults);
    EXPECT_EQ(picker.tab(), row.tab) << row.name;
    EXPECT_EQ(picker.selectedWindowIndex(), row.window) << row.name;
    EXPECT_EQ(picker.selectedDisplayIndex(), row.display) << row.name;
  }
}

// Three pickers cover the cases: nothing selected, a window already selected, and no windows at
// all.
TEST_F(ScreenSharePickerModelTest, ThumbnailsSelectTheFirstWindowOnlyWhenNoneIs) {
  ScreenSharePickerModel none(content(), defaults);
  EXPECT_FALSE(none.canShare());
  none.thumbnailsArrived();
  EXPECT_EQ(none.selectedWindowIndex(), 0u);
  EXPECT_TRUE(none.canShare());

  // Window 12 is index 1, not the first, so a selection overwritten by the thumbnails would show
  // as 0.
  remember({{"kind", "window"}, {"windowID", 12}});
  ScreenSharePickerModel chosen(content(), defaults);
  chosen.thumbnailsArrived();
  EXPECT_EQ(chosen.selectedWindowIndex(), 1u);

  // The record for window 12 is still stored, but with an empty list nothing can match it. The
  // picker starts without a selection and stays so when the thumbnails arrive.
  ShareableContent noWindows = content();
  noWindows.windows.clear();
  ScreenSharePickerModel empty(noWindows, defaults);
  empty.thumbnailsArrived();
  EXPECT_EQ(empty.selectedWindowIndex(), std::nullopt);
  EXPECT_TRUE(empty.cardTitles().empty());
  EXPECT_FALSE(empty.canShare());
  // No target comes back while the window tab has no selection, although there are displays on the
  // other tab.
  EXPECT_EQ(empty.share(), std::nullopt);
  // The screen tab selects its first display.
  empty.setTab(Tab::screen);
  EXPECT_EQ(empty.selectedDisplayIndex(), 0u);
  EXPECT_TRUE(empty.canShare());
}

// Switches back and forth with a different index on each tab: 2 for windows and 1 for displays.
// One shared selection would fail at the first return to the window tab.
TEST_F(ScreenSharePickerModelTest, EachTabKeepsItsOwnSelection) {
  ScreenSharePickerModel picker(content(), defaults);
  picker.select(2);
  picker.setTab(Tab::screen);
  // The first visit to the screen tab selects its first card, whatever index the window tab holds.
  EXPECT_EQ(picker.selection(), 0u);
  picker.select(1);
  picker.setTab(Tab::window);
  EXPECT_EQ(picker.selection(), 2u);
  picker.setTab(Tab::screen);
  EXPECT_EQ(picker.selection(), 1u);
  // A card that is not there changes nothing.
  picker.select(7);
  EXPECT_EQ(picker.selection(), 1u);
}

// A window without an application has "Window" in place of the application's name. Screens are
// numbered from 1, and a lone display takes the tab's own title instead of a number.
TEST_F(ScreenSharePickerModelTest, CardTitles) {
  ScreenSharePickerModel two(content(2), defaults);
  EXPECT_EQ(two.cardTitles(), (std::vector<std::string>{"gedit — notes.txt", "firefox — News", "gedit — todo.txt",
                                                        "Window — untitled"}));
  two.setTab(Tab::screen);
  EXPECT_EQ(two.cardTitles(), (std::vector<std::string>{"Screen 1", "Screen 2"}));
  ScreenSharePickerModel one(content(1), defaults);
  one.setTab(Tab::screen);
  EXPECT_EQ(one.cardTitles(), (std::vector<std::string>{"Entire Screen"}));
}

// Covers the round trip for a window and then for a display: share, compare the stored record, and
// let a new picker preselect from it.
TEST_F(ScreenSharePickerModelTest, ShareWritesTheRecordThatPreselectsNextTime) {
  {
    ScreenSharePickerModel picker(content(), defaults);
    // Index 3 is window 14, the one without an application, so its record holds an empty bundleID
    // and the application fallbacks cannot find it.
    picker.select(3);
    const auto target = picker.share();
    ASSERT_TRUE(target);
    EXPECT_EQ(std::get<ShareableWindow>(*target).id, 14u);
    EXPECT_EQ(defaults.dictionary(ScreenShareLastChoice::kDefaultsKey),
              (Json{{"kind", "window"}, {"windowID", 14}, {"bundleID", ""}, {"title", "untitled"}}));
  }
  // Found again by its number only (it has no application).
  EXPECT_EQ(ScreenSharePickerModel(content(), defaults).selectedWindowIndex(), 3u);

  // This picker starts on the window tab with the window just recorded. Sharing from the screen
  // tab then replaces the record as a whole, with no window keys left behind.
  ScreenSharePickerModel picker(content(), defaults);
  picker.setTab(Tab::screen);
  picker.select(1);
  const auto display = picker.share();
  ASSERT_TRUE(display);
  EXPECT_EQ(std::get<ShareableDisplay>(*display).id, 101);
  EXPECT_EQ(defaults.dictionary(ScreenShareLastChoice::kDefaultsKey), (Json{{"kind", "screen"}, {"displayID", 101}}));
  // The content is built anew for this picker, so the display is found by its id 101 and not by a
  // remembered index.
  ScreenSharePickerModel next(content(), defaults);
  EXPECT_EQ(next.tab(), Tab::screen);
  EXPECT_EQ(next.selectedDisplayIndex(), 1u);
  // Survives a restart: a fresh reader of the same file sees it.
  defaults.flush();
  // The second reader shares nothing with the first but the file, which is why the flush has to
  // come before it.
  platform::UserDefaults reread(dir / "defaults.json");
  EXPECT_EQ(ScreenSharePickerModel(content(), reread).selectedDisplayIndex(), 1u);
}

}  // namespace
}  // namespace orvik
