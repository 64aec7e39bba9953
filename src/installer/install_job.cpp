/*
 * Turns the job text into an `InstallJob` and judges the paths such a job names. `parseInstallJob`
 * checks only the form of the text; `checkInstallPath` and `isStagedArchive` look at the disk.
 * Manifests and jobs share `parseObject`, so malformed JSON ends as an empty result, not an
 * exception.
 */
#include "installer/install_job.h"

#include <fstream>
#include <sstream>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "installer/installer_paths.h"

namespace orvik::installer {
namespace {

// Valid JSON that is no object, such as "[1]", is refused too, so callers can look up keys
// directly.
std::optional<nlohmann::json> parseObject(const std::string& text) {
  auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

}  // namespace

std::optional<InstallJob> parseInstallJob(const std::string& text) {
  auto json = parseObject(text);
  if (!json || json->empty()) return std::nullopt;
  for (const auto& [key, value] : json->items()) {
    // Holds for unknown keys as well, which are otherwise ignored. The `get<std::string>` calls
    // below rely on it, as they would throw on another type.
    if (!value.is_string()) return std::nullopt;
  }
  InstallJob job;
  for (auto [key, field] : {std::pair{"dmgPath", &job.dmgPath}, std::pair{"installPath", &job.installPath},
                            std::pair{"mainBundleID", &job.mainBundleID}}) {
    auto found = json->find(key);
    // All three plain keys are required, even when a base 64 form follows and replaces the value.
    if (found == json->end()) return std::nullopt;
    *field = found->get<std::string>();
  }
  // A path that is not UTF-8 comes exactly in base 64 beside its readable form.
  for (auto [key, field] : {std::pair{"dmgPathBase64", &job.dmgPath}, std::pair{"installPathBase64", &job.installPath}}) {
    auto found = json->find(key);
    if (found == json->end()) continue;
    auto text = found->get<std::string>();
    gsize length = 0;
    guchar* bytes = g_base64_decode(text.c_str(), &length);
    // Built with the length, so a NUL inside the bytes is kept and can be found below.
    std::string decoded(reinterpret_cast<const char*>(bytes), length);
    g_free(bytes);
    // g_base64_decode skips what is not base 64; only a faithful text counts.
    gchar* again = g_base64_encode(reinterpret_cast<const guchar*>(decoded.data()), decoded.size());
    bool faithful = text == again;
    g_free(again);
    // A NUL would end the path early in any call that takes a C string. For the faithfulness test,
    // "YWJj" comes back unchanged, while "YW Jj" decodes to the same "abc" but encodes without the
    // space and is refused.
    if (!faithful || decoded.empty() || decoded.find('\0') != std::string::npos) return std::nullopt;
    *field = decoded;
  }
  return job;
}

std::optional<InstalledIdentity> readIdentity(const std::filesystem::path& manifestFile) {
  std::ifstream in(manifestFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return identityFromText(text.str());
}

// Only text that is no JSON object gives none. A missing or non-string field becomes empty, and
// callers must judge that themselves.
std::optional<InstalledIdentity> identityFromText(const std::string& manifest) {
  auto json = parseObject(manifest);
  if (!json) return std::nullopt;
  auto field = [&](const char* key) {
    auto found = json->find(key);
    return found != json->end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  return InstalledIdentity{field("identifier"), field("version"), field("build"), field("distributionChannel")};
}

// The spelling is settled before the disk is touched, and the first failed check decides the
// answer.
InstallPathCheck checkInstallPath(const std::string& installPath, const std::string& expectedIdentifier) {
  std::filesystem::path path(installPath);
  if (!path.is_absolute()) return InstallPathCheck::notAbsolute;
  // `lexically_normal` keeps a trailing slash, so "/opt/app/" would pass the comparison below.
  if (installPath.size() > 1 && installPath.back() == '/') return InstallPathCheck::notNormalised;
  if (installPath.find("//") != std::string::npos) return InstallPathCheck::notNormalised;
  // "/opt/../etc" normalises to "/etc" and so differs from what was given; "/" is normal but never
  // an install folder.
  if (path.lexically_normal().string() != installPath || path == path.root_path()) {
    return InstallPathCheck::notNormalised;
  }
  std::error_code error;
  // A link could point the replacement anywhere: only a real folder counts.
  if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::directory) {
    return InstallPathCheck::notAFolder;
  }
  auto manifest = path / "manifest.json";
  if (std::filesystem::symlink_status(manifest, error).type() != std::filesystem::file_type::regular) {
    return InstallPathCheck::noManifest;
  }
  auto identity = readIdentity(manifest);
  // A manifest that is there but does not parse is reported like a missing one.
  if (!identity) return InstallPathCheck::noManifest;
  if (identity->identifier != expectedIdentifier) return InstallPathCheck::wrongIdentifier;
  return InstallPathCheck::ok;
}

const char* describe(InstallPathCheck check) {
  switch (check) {
    case InstallPathCheck::ok: return "ok";
    case InstallPathCheck::notAbsolute: return "not an absolute path";
    case InstallPathCheck::notNormalised: return "not a normalised path";
    case InstallPathCheck::notAFolder: return "not an existing folder";
    case InstallPathCheck::noManifest: return "no readable manifest.json";
    case InstallPathCheck::wrongIdentifier: return "another application's folder";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

bool isStagedArchive(const std::string& dmgPath, const std::filesystem::path& pendingFolder) {
  // Neither side is normalised, so a path that reaches the same file through ".." is refused.
  if (std::filesystem::path(dmgPath) != pendingFolder / kStagedArchiveName) return false;
  std::error_code error;
  // The status is that of the entry itself, so a link under the right name does not count.
  return std::filesystem::symlink_status(dmgPath, error).type() == std::filesystem::file_type::regular;
}

}  // namespace orvik::installer
