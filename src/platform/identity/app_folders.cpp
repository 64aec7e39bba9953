/*
 * Builds the program's folders as a chain: an XDG variable or HOME gives the base, the bundle
 * identifier the folder below it, and the documents folder lies inside that. The environment is
 * read again at each call.
 */
#include "platform/identity/app_folders.h"

#include <cstdlib>

#include "platform/identity/app_info.h"

namespace orvik::platform {
namespace fs = std::filesystem;
namespace {

fs::path xdgFolder(const char* variable, const char* fallbackBelowHome) {
  const char* value = std::getenv(variable);
  if (value && *value == '/') return value;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / fallbackBelowHome;
}

}  // namespace

fs::path dataHome() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }
fs::path configHome() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

fs::path applicationSupportFolder() {
  const std::string& identifier = AppInfo::current().bundleIdentifier;
  return dataHome() / (identifier.empty() ? "OrvikReveraraz" : identifier);
}

fs::path documentsFolder() { return applicationSupportFolder() / "Documents" / "Orvik"; }

bool ensureFolder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The answer comes from this check because create_directories also returns false when the folder
  // already exists.
  return fs::is_directory(folder, ec);
}

}  // namespace orvik::platform
