/*
 * Keeps dated text files of log entries and answers questions about today's one. Public calls post
 * their file work to one serial queue, so a read or a clear sees every write asked for before it,
 * and results are then posted to the main queue. A write prunes old files, reads today's file
 * whole and writes it back with the new entry in front. The manager's clock decides which file is
 * today's, and also dates an entry that brings no usable time of its own.
 */
#include "core/debug_log_manager.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <ctime>

#include "core/native_logger.h"
#include "platform/base/file_io.h"
#include "platform/dispatch/task_queue.h"
#include "platform/identity/app_folders.h"

namespace orvik {
namespace fs = std::filesystem;
namespace {

using WallTime = platform::Clock::WallTime;

constexpr std::string_view kFilePrefix = "debug_log(";
constexpr std::string_view kFileSuffix = ").txt";
// Beyond the year 9999 a "time" is no date a formatter can write.
constexpr double kLatestMilliseconds = 253402300799999.0;

std::tm localTime(WallTime time) {
  // Floored like the milliseconds in timestampText, because to_time_t alone may round:
  // 12:00:00.999 must not come out as 12:00:01.999.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(time));
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return parts;
}

std::string format(const char* pattern, const std::tm& parts) {
  std::array<char, 64> buffer{};
  // strftime returns 0 when the text does not fit, which would give an empty string here; the two
  // patterns in use need 8 and 19 characters.
  const std::size_t length = std::strftime(buffer.data(), buffer.size(), pattern, &parts);
  return std::string(buffer.data(), length);
}

std::string dayText(WallTime time) { return format("%Y%m%d", localTime(time)); }

std::string timestampText(WallTime time) {
  const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count() % 1000;
  std::array<char, 8> fraction{};
  // Before 1970 the remainder is negative; adding 1000 and dividing again brings it into 0 to 999,
  // so -1 becomes 999, which fits the second that localTime has floored.
  std::snprintf(fraction.data(), fraction.size(), ".%03d", static_cast<int>((milliseconds + 1000) % 1000));
  return format("%Y-%m-%d %H:%M:%S", localTime(time)) + fraction.data();
}

// A value of another type, such as the number 4711, counts as missing. find() returns end() on
// JSON that is no object, so a null entry gives "-" for each field too.
std::string stringField(const nlohmann::json& entry, const char* key) {
  auto found = entry.find(key);
  return found != entry.end() && found->is_string() ? found->get<std::string>() : "-";
}

WallTime entryTime(const nlohmann::json& entry, WallTime now) {
  auto found = entry.find("time");
  if (found == entry.end() || !found->is_number()) return now;
  const double milliseconds = found->get<double>();
  // The negated comparison also catches NaN, for which every ordering test is false.
  if (!(milliseconds > 0) || milliseconds > kLatestMilliseconds) return now;
  return WallTime(std::chrono::duration_cast<WallTime::duration>(
      std::chrono::duration<double, std::milli>(milliseconds)));
}

// The calendar day of a "yyyyMMdd" text, as a comparable number, or nothing
// when it is no such day.
std::optional<int> parseDay(std::string_view text) {
  // Eight plain digits are required before stoi runs, so it can neither throw on a stray file name
  // nor accept a sign or a blank.
  if (text.size() != 8) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const int year = std::stoi(std::string(text.substr(0, 4)));
  const int month = std::stoi(std::string(text.substr(4, 2)));
  const int day = std::stoi(std::string(text.substr(6, 2)));
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Digits alone do not make a date: 20251301 and 20250229 are refused here.
  if (!date.ok()) return std::nullopt;
  return year * 10000 + month * 100 + day;
}

}  // namespace

DebugLogManager::DebugLogManager(fs::path folder, platform::Clock* clock)
    : folder_(std::move(folder)), clock_(clock) {}

platform::Clock& DebugLogManager::clock() const { return clock_ ? *clock_ : platform::systemClock(); }

fs::path DebugLogManager::dayFile(WallTime day) const {
  return folder_ / (std::string(kFilePrefix) + dayText(day) + std::string(kFileSuffix));
}

fs::path DebugLogManager::todayFile() const {
  platform::ensureFolder(folder_);
  // The clock is read when the queued task runs, not when it was posted, so an entry queued just
  // before midnight may go into the next day's file.
  return dayFile(clock().now());
}

std::string DebugLogManager::maskedSecretKey(std::string_view key) {
  // Counted in characters, not bytes, so that the mask keeps the key's length
  // and never cuts a character in half.
  const std::size_t length = characterCount(key);
  // Below 10 characters head and tail would overlap, and length - 10, being unsigned, would wrap
  // to a huge count of stars.
  if (length <= 10) return std::string(key);
  const std::string head = firstCharacters(key, 5);
  // substr needs a byte offset, and the size of everything but the last five characters is just
  // that. For 19 characters the first 14 are measured, whatever number of bytes they take.
  const std::string allButTail = firstCharacters(key, length - 5);
  return head + std::string(length - 10, '*') + std::string(key.substr(allButTail.size()));
}

std::string DebugLogManager::formatEntry(const nlohmann::json& entry, WallTime now) {
  // Only an object or array is printed; a message that is plain text or a number stays "-".
  std::string message = "-";
  if (auto found = entry.find("message"); found != entry.end() && (found->is_object() || found->is_array())) {
    // nlohmann's objects keep their keys sorted; bad UTF-8 in a text value is
    // replaced rather than failing the entry.
    message = found->dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return "[" + timestampText(entryTime(entry, now)) + "] userNumber=" + stringField(entry, "userNumber") +
         " from=" + stringField(entry, "from") + " to=" + stringField(entry, "to") +
         " conversationId=" + stringField(entry, "conversationId") +
         " secretKey=" + maskedSecretKey(stringField(entry, "secretKey")) + "\n" + message + "\n" +
         std::string(80, '-') + "\n";
}

void DebugLogManager::writeEntry(nlohmann::json entry) {
  // The task owns the entry but holds a bare pointer to the manager, which must still exist when
  // the task runs.
  queue_.post([this, entry = std::move(entry)] { write(entry); });
}

void DebugLogManager::write(const nlohmann::json& entry) {
  // This comes before todayFile() has seen to the folder, so prune must cope with a missing one;
  // it then returns at once.
  prune();
  const fs::path file = todayFile();
  platform::FileContents old = platform::readWholeFile(file);
  // An existing file that cannot be read is left alone rather than replaced
  // by this one entry; its bytes are kept as they are, valid UTF-8 or not.
  if (old.status == platform::ReadStatus::failed) return;
  (void)platform::writeFileAtomically(file, formatEntry(entry, clock().now()) + old.bytes);
}

void DebugLogManager::prune() const {
  const std::tm today = localTime(clock().now());
  std::tm cutoffParts = today;
  // The day may drop below 1, and mktime sets it right: on 1 January 1 - 7 is -6, which becomes 25
  // December of the year before.
  cutoffParts.tm_mday -= keptDays;
  cutoffParts.tm_hour = 12;  // clear of any daylight-saving shift
  // Lets mktime work out whether daylight saving holds on the cutoff day instead of carrying over
  // today's flag.
  cutoffParts.tm_isdst = -1;
  std::mktime(&cutoffParts);
  // The same number form as parseDay returns, so a plain less-than compares days.
  const int cutoff = (cutoffParts.tm_year + 1900) * 10000 + (cutoffParts.tm_mon + 1) * 100 + cutoffParts.tm_mday;

  std::error_code ec;
  fs::directory_iterator entries(folder_, ec);
  if (ec) return;
  for (const auto& item : entries) {
    const std::string name = item.path().filename().string();
    if (name.size() < kFilePrefix.size() + kFileSuffix.size() || !name.starts_with(kFilePrefix) ||
        !name.ends_with(kFileSuffix)) {
      continue;
    }
    const std::string_view date =
        std::string_view(name).substr(kFilePrefix.size(), name.size() - kFilePrefix.size() - kFileSuffix.size());
    // Strictly less, so the cutoff day itself stays: on 20260101 the cutoff is 20251225, and
    // 20251224 is the newest file to go.
    if (auto day = parseDay(date); day && *day < cutoff) {
      std::error_code ignored;
      // A file that cannot be removed does not stop the loop, and the next write tries it again.
      fs::remove(item.path(), ignored);
    }
  }
}

void DebugLogManager::getLogSize(std::function<void(std::int64_t)> completion) {
  queue_.post([this, completion = std::move(completion)] {
    struct stat info {};
    const std::int64_t size = ::stat(todayFile().c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
    platform::mainQueue().post([completion, size] { completion(size); });
  });
}

void DebugLogManager::getLogContent(std::function<void(std::optional<std::string>)> completion) {
  queue_.post([this, completion = std::move(completion)] {
    platform::FileContents contents = platform::readWholeFile(todayFile());
    std::optional<std::string> text;
    // One invalid byte sequence withholds the whole text; it is neither cut nor repaired.
    if (contents.status == platform::ReadStatus::ok && platform::isValidUtf8(contents.bytes)) {
      text = std::move(contents.bytes);
    }
    platform::mainQueue().post([completion, text = std::move(text)] { completion(text); });
  });
}

void DebugLogManager::clearLogs(std::function<void()> completion) {
  queue_.post([this, completion = std::move(completion)] {
    std::error_code ignored;
    // Entries posted before the clear are in the file by now and go with it; later ones start a
    // new file. The completion runs even when there was nothing to remove.
    fs::remove(todayFile(), ignored);
    platform::mainQueue().post(completion);
  });
}

}  // namespace orvik
