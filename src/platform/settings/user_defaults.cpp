/*
 * Holds the settings as two JSON objects in memory: the stored ones, read from the file at
 * construction, and registered fallbacks, which are not written out. Getters look in the first,
 * then in the second, and convert what they find. Setters change the first and post a write of the
 * whole object to the writer queue. `mutex_` guards both objects and the write flags, and is
 * released before the file is written.
 */
#include "platform/settings/user_defaults.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/base/file_io.h"
#include "platform/base/json_limits.h"
#include "platform/base/platform_log.h"
#include "platform/identity/app_info.h"

namespace orvik::platform {
namespace fs = std::filesystem;
namespace {

std::string errnoText(int error) { return std::strerror(error); }

// Far beyond any settings file the program writes; a larger one was not
// written by it.
constexpr std::size_t kMaxSettingsBytes = 16 * 1024 * 1024;

// Finds the first free name, so a file kept earlier is not overwritten: defaults.json.corrupt,
// then defaults.json.corrupt-2, defaults.json.corrupt-3 and so on. If exists() fails it returns
// false, which ends the search with that name.
fs::path freeCorruptPath(const fs::path& file) {
  fs::path candidate = file;
  candidate += ".corrupt";
  std::error_code ec;
  for (int n = 2; fs::exists(candidate, ec); ++n) {
    candidate = file;
    candidate += ".corrupt-" + std::to_string(n);
  }
  return candidate;
}

}  // namespace

// Uses the caller's queue if there is one, otherwise makes its own. Posted writes hold `this`, so
// the object must live until they have run.
UserDefaults::UserDefaults(fs::path file, TaskQueue* writer)
    : file_(std::move(file)),
      ownWriter_(writer ? nullptr : std::make_unique<SerialQueue>("com.orvik.defaultsWrite")),
      writer_(writer ? *writer : *ownWriter_) {
  load();
}

fs::path UserDefaults::standardPath() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  // The XDG base directory rules allow only absolute paths here, so a relative one is ignored.
  // With HOME=/home/me the base is /home/me/.config; with HOME unset or empty it is /tmp/.config.
  if (configHome && *configHome == '/') {
    base = configHome;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home && *home ? home : "/tmp") / ".config";
  }
  return base / AppInfo::current().bundleIdentifier / "defaults.json";
}

void UserDefaults::load() {
  std::error_code ec;
  // No file yet is the normal first run: the settings start empty and nothing is logged.
  if (!fs::exists(file_, ec)) return;
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    platformLog("[Defaults] cannot read " + file_.string() + " — starting with empty settings");
    return;
  }
  std::stringstream text;
  text << in.rdbuf();
  // Too large or too deeply nested counts as corrupt: every write prints the
  // whole store, and a deep value would overflow the stack there.
  auto parsed = parseOutsideJson(text.str(), kMaxSettingsBytes);
  // Valid JSON that is not an object, such as a list, also counts as corrupt, since settings are
  // looked up by key.
  if (parsed && parsed->is_object()) {
    stored_ = std::move(*parsed);
    return;
  }
  const fs::path aside = freeCorruptPath(file_);
  // Moved out of the way so that the next write does not replace what might still be recovered by
  // hand.
  fs::rename(file_, aside, ec);
  if (ec) {
    platformLog("[Defaults] settings file is corrupt and could not be moved aside (" + ec.message() +
                "); starting with empty settings and leaving it in place");
  } else {
    platformLog("[Defaults] settings file is corrupt; kept as " + aside.string() +
                " and starting with empty settings");
  }
}

void UserDefaults::registerDefaults(const nlohmann::json& values) {
  if (!values.is_object()) return;
  std::lock_guard lock(mutex_);
  // Adds to what earlier calls registered; a key given again takes the new value.
  for (const auto& [key, value] : values.items()) registered_[key] = value;
}

// Looks at stored values only, so a key that has just a registered fallback gives false.
bool UserDefaults::hasStoredValue(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return stored_.contains(key);
}

// The caller holds `mutex_`. The result is a copy, so it can be read after the lock is released.
std::optional<nlohmann::json> UserDefaults::lookupLocked(std::string_view key) const {
  if (auto it = stored_.find(key); it != stored_.end()) return *it;
  if (auto it = registered_.find(key); it != registered_.end()) return *it;
  return std::nullopt;
}

std::optional<nlohmann::json> UserDefaults::object(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return lookupLocked(key);
}

// A number is true unless it is zero, so 0.5 gives true. A stored value of another type, such as a
// string, gives nothing; the registered fallback is not tried in its place.
std::optional<bool> UserDefaults::optionalBool(std::string_view key) const {
  auto value = object(key);
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0.0;
  return std::nullopt;
}

// A missing value and one that cannot be converted both read as false; optionalBool tells them
// from a stored false.
bool UserDefaults::boolValue(std::string_view key) const { return optionalBool(key).value_or(false); }

std::optional<std::int64_t> UserDefaults::optionalInteger(std::string_view key) const {
  auto value = object(key);
  if (!value) return std::nullopt;
  if (value->is_number()) return jsonIntegerPart(*value);
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  return std::nullopt;
}

std::int64_t UserDefaults::integer(std::string_view key) const { return optionalInteger(key).value_or(0); }

std::optional<double> UserDefaults::optionalDouble(std::string_view key) const {
  auto value = object(key);
  if (!value) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
  return std::nullopt;
}

double UserDefaults::doubleValue(std::string_view key) const { return optionalDouble(key).value_or(0.0); }

std::optional<std::string> UserDefaults::string(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::vector<std::string>> UserDefaults::stringList(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> list;
  for (const auto& item : *value) {
    // One item that is not a string rejects the whole list, so a caller never gets a shortened
    // one.
    if (!item.is_string()) return std::nullopt;
    list.push_back(item.get<std::string>());
  }
  return list;
}

std::optional<nlohmann::json> UserDefaults::dictionary(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

void UserDefaults::setBool(std::string_view key, bool value) { store(key, value); }
void UserDefaults::setInteger(std::string_view key, std::int64_t value) { store(key, value); }
void UserDefaults::setDouble(std::string_view key, double value) { store(key, value); }
void UserDefaults::setString(std::string_view key, std::string_view value) { store(key, std::string(value)); }
void UserDefaults::setStringList(std::string_view key, const std::vector<std::string>& value) { store(key, value); }

void UserDefaults::setDictionary(std::string_view key, const nlohmann::json& object) {
  // Anything but an object is stored as an empty object, so dictionary() can read the key back.
  store(key, object.is_object() ? object : nlohmann::json::object());
}

// Brings the registered fallback back into view, if the key has one. Removing a key that is not
// stored asks for no write.
void UserDefaults::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = stored_.find(key);
  if (it == stored_.end()) return;
  stored_.erase(it);
  changedLocked();
}

void UserDefaults::store(std::string_view key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  stored_[std::string(key)] = std::move(value);
  changedLocked();
}

// The caller holds `mutex_`. Until a posted write has taken its copy, further changes post
// nothing: three quick setBool calls may end in one write that holds all three.
void UserDefaults::changedLocked() {
  if (writeAsked_) return;
  writeAsked_ = true;
  writer_.post([this] { writeNow(); });
}

void UserDefaults::flush() {
  // Does nothing for a queue that was passed in; whoever owns that queue has to wait for it.
  if (ownWriter_) ownWriter_->flush();
}

bool UserDefaults::lastWriteSucceeded() {
  // With a queue passed in, the answer is that of the last write to finish, which may not yet hold
  // the latest change.
  flush();
  std::lock_guard lock(mutex_);
  return lastWriteSucceeded_;
}

void UserDefaults::writeNow() {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    // A change from here on asks for a write after this one.
    writeAsked_ = false;
    // Bytes that are not valid UTF-8 are written as replacement characters; the default handler
    // would throw here, on the writer queue.
    text = stored_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  std::error_code ec;
  // The result is not looked at: without the folder, the write below fails and is reported.
  fs::create_directories(file_.parent_path(), ec);
  std::string error;
  // errno is read straight away, before another call can change it.
  if (!writeFileAtomically(file_, text)) error = errnoText(errno);
  {
    // Taken again only to publish the result, so getters and setters did not wait for the disk.
    std::lock_guard lock(mutex_);
    lastWriteSucceeded_ = error.empty();
  }
  if (!error.empty()) platformLog("[Defaults] could not save settings to " + file_.string() + ": " + error);
}

}  // namespace orvik::platform
