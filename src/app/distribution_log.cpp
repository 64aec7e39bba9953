/*
 * Sends each distribution message to the native logger and then to a replaceable system-log
 * function, and composes the launch line from facts about the running program. Gathering and
 * reporting are separate: currentDistributionFacts reads the marker file and the installation
 * folder, while logDistributionSelfCheck works only on the facts it is given. The system-log
 * function is the one piece of state kept here, and a mutex guards it.
 */
#include "app/distribution_log.h"

#include <fstream>
#include <mutex>

#include "core/native_logger.h"
#include "platform/identity/app_info.h"

namespace orvik {
namespace {

std::mutex gSystemLogMutex;
DistributionSystemLog gSystemLog;

std::string orUnknown(const std::string& text) { return text.empty() ? "?" : text; }

}  // namespace

void setDistributionSystemLog(DistributionSystemLog log) {
  std::lock_guard lock(gSystemLogMutex);
  gSystemLog = std::move(log);
}

void logDistribution(std::string_view message) {
  NativeLogger::shared().log(message, "Distribution", NativeLogger::ForwardToWeb{true});
  // Copied under the lock but called after it is released, so a system-log function may itself log
  // or install a replacement without deadlock. A call already under way can therefore still use
  // the old function after setDistributionSystemLog returns.
  DistributionSystemLog systemLog;
  {
    std::lock_guard lock(gSystemLogMutex);
    systemLog = gSystemLog;
  }
  if (systemLog) systemLog(std::string(message));
}

void logDistributionSelfCheck(const DistributionFacts& facts) {
  const std::string marker = facts.marker.value_or("missing");
  logDistribution("build=" + std::string(kCompiledDistribution) + " (Info.plist marker=" + marker +
                  ") id=" + orUnknown(facts.bundleIdentifier) + " v" + orUnknown(facts.shortVersion) + " (" +
                  orUnknown(facts.build) + ") | self-updater compiled in: true | OrvikInstaller embedded: " +
                  (facts.installerEmbedded ? "true" : "false"));
  // An absent marker was turned into "missing" above, so it fails this comparison and is reported
  // like a foreign one.
  if (marker != kCompiledDistribution) {
    NativeLogger::shared().error(
        "Info.plist marker '" + marker + "' does not match compiled build '" + kCompiledDistribution + "'",
        "Distribution");
  }
}

std::optional<std::string> readDistributionMarker(const std::filesystem::path& resourcesFolder) {
  std::ifstream in(resourcesFolder / "distribution");
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  // The set includes "\r" because getline removes only the "\n" of a CRLF ending. For "  bucket
  // \r", first is 2 and last is 7, so substr(2, 6) gives "bucket". A first line of blanks alone
  // counts as no marker, whatever follows it.
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::nullopt;
  const auto last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1);
}

DistributionFacts currentDistributionFacts() {
  const auto& info = platform::AppInfo::current();
  DistributionFacts facts;
  facts.marker = readDistributionMarker(info.resourcesFolder);
  facts.bundleIdentifier = info.bundleIdentifier;
  facts.shortVersion = info.shortVersion;
  facts.build = info.build;
  std::error_code ec;
  // An empty folder would make the path relative to the working directory, hence the first test.
  // With the error code, a failed lookup gives false instead of throwing.
  facts.installerEmbedded =
      !info.installFolder.empty() && std::filesystem::is_regular_file(info.installFolder / "orvik-installer", ec);
  return facts;
}

}  // namespace orvik
