/*
 * Decides which card the share picker preselects and what it hands on, using a small JSON record
 * of the last choice. The constructor reads the record and opens the matching tab, then tab
 * changes, clicks and arriving thumbnails move a selection kept separately for each tab. Sharing
 * turns the current tab's selection into a target and writes a new record, which the next picker
 * reads. Selections are indexes into the content lists, which stay unchanged after construction.
 */
#include "calls/screens/screen_share_picker_model.h"

#include "calls/media/screen_share_capture.h"
#include "platform/settings/user_defaults.h"

namespace orvik {

namespace {

using Json = nlohmann::json;

// The type is tested before the value is read, because the JSON library throws when a non-string
// is read as a string.
bool hasKind(const std::optional<Json>& record, const char* kind) {
  if (!record || !record->is_object() || record->empty()) return false;
  const auto it = record->find("kind");
  return it != record->end() && it->is_string() && it->get<std::string>() == kind;
}

// A number stored as a fraction, such as 13.5, and a string such as "13" both give no value.
std::optional<std::int64_t> integerAt(const Json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

std::string stringAt(const Json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Null means the window has no known application. The pointer leads into the window's own owner
// data and must not outlive it.
const std::string* applicationOf(const ShareableWindow& window) {
  return window.owner ? &window.owner->applicationId : nullptr;
}

}  // namespace

bool ScreenShareLastChoice::isScreen(const std::optional<Json>& record) { return hasKind(record, "screen"); }

// Does not look at "kind"; the constructor calls it after isScreen() and turns a missing display
// into index 0.
std::optional<std::size_t> ScreenShareLastChoice::displayIndex(const std::optional<Json>& record,
                                                               const std::vector<ShareableDisplay>& displays) {
  if (!record || !record->is_object()) return std::nullopt;
  const auto id = integerAt(*record, "displayID");
  if (!id) return std::nullopt;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (displays[i].id == *id) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> ScreenShareLastChoice::windowIndex(const std::optional<Json>& record,
                                                              const std::vector<ShareableWindow>& windows) {
  if (!hasKind(record, "window")) return std::nullopt;
  const auto number = integerAt(*record, "windowID");
  const std::string bundleID = stringAt(*record, "bundleID");
  const std::string title = stringAt(*record, "title");
  if (number) {
    for (std::size_t i = 0; i < windows.size(); ++i) {
      if (static_cast<std::int64_t>(windows[i].id) == *number) return i;
    }
  }
  // A window without an application is recorded with an empty bundleID, so it can be found again
  // by number but not by title.
  if (bundleID.empty()) return std::nullopt;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const std::string* app = applicationOf(windows[i]);
    if (app && *app == bundleID && windows[i].title == title) return i;
  }
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const std::string* app = applicationOf(windows[i]);
    if (app && *app == bundleID) return i;
  }
  return std::nullopt;
}

Json ScreenShareLastChoice::recordFor(const ShareTarget& target) {
  if (const auto* display = std::get_if<ShareableDisplay>(&target)) {
    return {{"kind", "screen"}, {"displayID", display->id}};
  }
  const auto& window = std::get<ShareableWindow>(target);
  const std::string* app = applicationOf(window);
  return {{"kind", "window"},
          {"windowID", static_cast<std::int64_t>(window.id)},
          {"bundleID", app ? *app : std::string()},
          {"title", window.title}};
}

// Just the opened tab gets a selection here; the other stays empty until setTab() or
// thumbnailsArrived(). A screen record with no displays on offer falls to the window tab, where
// windowIndex() rejects its kind.
ScreenSharePickerModel::ScreenSharePickerModel(ShareableContent content, platform::UserDefaults& defaults)
    : content_(std::move(content)), defaults_(defaults) {
  const auto record = defaults_.dictionary(ScreenShareLastChoice::kDefaultsKey);
  if (ScreenShareLastChoice::isScreen(record) && !content_.displays.empty()) {
    tab_ = Tab::screen;
    selectedDisplay_ = ScreenShareLastChoice::displayIndex(record, content_.displays).value_or(0);
  } else {
    tab_ = Tab::window;
    selectedWindow_ = ScreenShareLastChoice::windowIndex(record, content_.windows);
  }
}

void ScreenSharePickerModel::setTab(Tab tab) {
  tab_ = tab;
  if (tab == Tab::window && !selectedWindow_ && !content_.windows.empty()) selectedWindow_ = 0;
  if (tab == Tab::screen && !selectedDisplay_ && !content_.displays.empty()) selectedDisplay_ = 0;
}

// An index past the end of the current tab's list is ignored, which lets share() index the lists
// without a check of its own.
void ScreenSharePickerModel::select(std::size_t index) {
  if (tab_ == Tab::window && index < content_.windows.size()) selectedWindow_ = index;
  if (tab_ == Tab::screen && index < content_.displays.size()) selectedDisplay_ = index;
}

// Works on the window selection even while the screen tab is open.
void ScreenSharePickerModel::thumbnailsArrived() {
  if (!selectedWindow_ && !content_.windows.empty()) selectedWindow_ = 0;
}

std::string ScreenSharePickerModel::displayTitle(std::size_t index, std::size_t count) {
  return count < 2 ? std::string(kScreenTab) : "Screen " + std::to_string(index + 1);
}

std::vector<std::string> ScreenSharePickerModel::cardTitles() const {
  std::vector<std::string> titles;
  if (tab_ == Tab::window) {
    for (const auto& window : content_.windows) titles.push_back(screenShareWindowTitle(window));
  } else {
    for (std::size_t i = 0; i < content_.displays.size(); ++i) {
      titles.push_back(displayTitle(i, content_.displays.size()));
    }
  }
  return titles;
}

// The tab picks both the selection and the list it indexes, so the two must be chosen alike.
// Without a selection the stored record is left untouched.
std::optional<ShareTarget> ScreenSharePickerModel::share() {
  const auto index = selection();
  if (!index) return std::nullopt;
  ShareTarget target = tab_ == Tab::screen ? ShareTarget(content_.displays[*index])
                                           : ShareTarget(content_.windows[*index]);
  defaults_.setDictionary(ScreenShareLastChoice::kDefaultsKey, ScreenShareLastChoice::recordFor(target));
  return target;
}

}  // namespace orvik
