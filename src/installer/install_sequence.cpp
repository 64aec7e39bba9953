#include "installer/install_sequence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include <glib.h>

#include "installer/install_job.h"
#include "installer/installer_paths.h"
#include "installer/safe_unpack.h"
#include "installer/update_package.h"

namespace orvik::installer {
namespace {

constexpr std::uintmax_t kMaxJobBytes = 64 * 1024;
// No release comes near it; a larger file is not an update.
constexpr std::uint64_t kMaxArchiveBytes = 4ull << 30;

std::optional<std::string> readJobFile(const std::filesystem::path& file) {
  std::error_code error;
  if (std::filesystem::symlink_status(file, error).type() != std::filesystem::file_type::regular) return std::nullopt;
  if (std::filesystem::file_size(file, error) > kMaxJobBytes || error) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Removes the private folder whatever happens to the job.
struct PrivateFolder {
  std::filesystem::path path;
  ~PrivateFolder() {
    std::error_code error;
    if (!path.empty()) std::filesystem::remove_all(path, error);
  }
};


// Copies the staged archive once, as a plain file that is not a link; what
// the copy holds is then all that is checked and installed.
bool copyArchive(const std::filesystem::path& from, const std::filesystem::path& to) {
  int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return false;
  struct stat info {};
  if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kMaxArchiveBytes) {
    close(in);
    return false;
  }
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    close(in);
    return false;
  }
  std::uint64_t copied = 0;
  bool ok = true;
  std::string buffer(1 << 16, '\0');
  for (;;) {
    auto got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    copied += static_cast<std::uint64_t>(got);
    if (copied > kMaxArchiveBytes) {
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      auto put = write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        ok = false;
        break;
      }
      done += put;
    }
    if (!ok) break;
  }
  close(in);
  if (close(out) != 0) ok = false;
  return ok;
}

// Root replaces the install folder by renames in its parent: every folder on
// that path must be one no other user can change (a shared folder like /tmp
// only when its sticky bit keeps others from renaming root's entries).
bool onlyRootCanChange(const std::filesystem::path& folder) {
  std::error_code error;
  auto real = std::filesystem::canonical(folder, error);
  if (error) return false;
  for (auto at = real;; at = at.parent_path()) {
    struct stat info {};
    if (stat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0) return false;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX)) return false;
    if (at == at.root_path()) return true;
  }
}

// u+rwX, go+rX, go-w on every file and folder, links untouched.
void normaliseModes(const std::filesystem::path& root) {
  auto fix = [](const std::filesystem::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
    mode_t mode = (info.st_mode & 0777) | S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
    if (S_ISDIR(info.st_mode) || (info.st_mode & 0111)) mode |= 0111;
    chmod(path.c_str(), mode & ~static_cast<mode_t>(S_IWGRP | S_IWOTH));
  };
  fix(root);
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    fix(it->path());
  }
}

std::string channelOf(const std::string& manifest) {
  auto json = nlohmann::json::parse(manifest, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return "";
  auto found = json.find("distributionChannel");
  return found != json.end() && found->is_string() ? found->get<std::string>() : "";
}

// The checks of a staged archive, nothing unpacked, in the order their
// failures are told: an archive that is hostile or too large, no
// application in it, a signature or digest that fails, the store's package.
ArchiveInstall checkArchive(const std::filesystem::path& archive, const std::string& publicKey, InstallerLog& log) {
  std::error_code error;
  auto size = std::filesystem::file_size(archive, error);
  if (error) {
    log.write("❌ [Installer] Could not read the update archive: " + archive.string());
    return {ArchiveInstall::Status::failed, "Could not open update file"};
  }
  auto limits = limitsForArchive(size);
  auto scanned = scanArchive(archive, limits);
  if (scanned.status != UnpackStatus::ok) {
    log.write("❌ [Installer] Unpack refused: " + std::string(describe(scanned.status)) +
              (scanned.entry.empty() ? "" : " (" + scanned.entry + ")"));
    return {ArchiveInstall::Status::failed, "Could not open update file"};
  }
  if (!archiveHoldsFile(archive, std::string(kPackageAppFolderName) + "/" + kAppProgramName)) {
    log.write("❌ [Installer] No application found in " + archive.string());
    return {ArchiveInstall::Status::failed, "App not found in update package"};
  }
  log.write(std::string("📱 [Installer] Found: ") + kPackageAppFolderName);
  log.write("🔐 [Installer] Verifying code signature...");
  std::string detail;
  std::optional<std::string> appManifest;
  auto check = verifyUpdateArchive(archive, publicKey, limits, &detail, &appManifest);
  if (check != PackageCheck::ok) {
    log.write(std::string("🚨 [Installer] BLOCKED — signature/requirement check failed for ") +
              kPackageAppFolderName + ": " + describe(check) + (detail.empty() ? "" : " (" + detail + ")"));
    return {ArchiveInstall::Status::invalidSignature, "Invalid signature"};
  }
  log.write(std::string("✅ [Installer] Signature OK — id ") + kAppIdentifier + ", Team " + kTeamIdentifier);
  // The channel is read from the signed manifest only now that it is trusted.
  if (appManifest && channelOf(*appManifest) == "appstore") {
    log.write("🛑 [Installer] REFUSED — update package is the App Store build, not a bucket build");
    return {ArchiveInstall::Status::failed, "Wrong update package"};
  }
  return {ArchiveInstall::Status::installed, ""};
}

}  // namespace

std::vector<std::string> elevatedInstallCommand(const std::filesystem::path& program,
                                                const std::filesystem::path& archive,
                                                const std::filesystem::path& installPath, const std::string& sha256) {
  return {program.string(), kElevatedInstallFlag, archive.string(), installPath.string(), sha256};
}

ReplaceVerdict classifyElevatedResult(const CommandResult& result) {
  if (!result.started) return {false, false, "Could not ask for administrator rights"};
  switch (result.exitStatus) {
    case 0: return {true, false, ""};
    case 126: return {false, false, "cancelled"};
    case 127: return {false, false, "Not authorised to replace the application"};
    case kElevatedExitInvalidSignature: return {false, true, "Invalid signature"};
    default:
      if (!result.err.empty()) return {false, false, result.err};
      return {false, false, "Installation failed (exit status " + std::to_string(result.exitStatus) + ")"};
  }
}

std::string replaceFolder(const std::filesystem::path& staging, const std::filesystem::path& installPath) {
  std::error_code error;
  auto aside = asidePathOf(installPath);
  std::filesystem::remove_all(aside, error);
  std::filesystem::rename(installPath, aside, error);
  if (error) return "Could not move the installed application aside: " + error.message();
  std::filesystem::rename(staging, installPath, error);
  if (error) {
    std::string text = "Could not move the new version into place: " + error.message();
    std::error_code restore;
    std::filesystem::rename(aside, installPath, restore);
    return text;
  }
  std::filesystem::remove_all(aside, error);
  return "";
}

ArchiveInstall installFromArchive(const std::filesystem::path& archive, const std::filesystem::path& installPath,
                                  const std::string& publicKey, InstallerLog& log,
                                  const std::string& expectedSha256) {
  using Status = ArchiveInstall::Status;
  auto pathCheck = checkInstallPath(installPath.string(), kAppIdentifier);
  if (pathCheck != InstallPathCheck::ok) {
    log.write("🛑 [Installer] REFUSED — install path " + installPath.string() + ": " + describe(pathCheck));
    return {Status::failed, "Invalid install location"};
  }
  auto installed = readIdentity(installPath / "manifest.json");
  if (installed && installed->distributionChannel == "appstore") {
    log.write("🛑 [Installer] REFUSED — " + installPath.string() +
              " is the App Store copy; it must update from the App Store");
    return {Status::failed, "This copy of Orvik is from the App Store — update it from the App Store"};
  }
  if (geteuid() == 0 && !onlyRootCanChange(installPath.parent_path())) {
    log.write("🛑 [Installer] REFUSED — another user can change " + installPath.parent_path().string());
    return {Status::failed, "The folder holding the application can be changed by other users"};
  }
  // Beside the install folder: on its file system, so the result moves into
  // place by a rename, and as private as that folder is.
  auto pattern = installPath.string() + ".orvik-update-XXXXXX";
  PrivateFolder folder;
  if (char* made = g_mkdtemp_full(pattern.data(), 0700)) folder.path = made;
  if (folder.path.empty()) {
    std::string reason = std::strerror(errno);
    log.write("❌ [Installer] Could not make a private folder beside " + installPath.string() + ": " + reason);
    return {Status::failed, "Could not write beside the application: " + reason};
  }
  auto copy = folder.path / kStagedArchiveName;
  if (!copyArchive(archive, copy)) {
    log.write("❌ [Installer] Could not copy the update archive from " + archive.string());
    return {Status::failed, "Could not open update file"};
  }
  if (!expectedSha256.empty() && fileSha256(copy) != expectedSha256) {
    log.write("🚨 [Installer] BLOCKED — the update archive changed after it was checked");
    return {Status::invalidSignature, "Invalid signature"};
  }
  if (auto checked = checkArchive(copy, publicKey, log); checked.status != Status::installed) return checked;

  log.write("📀 [Installer] Unpacking update archive...");
  auto package = folder.path / "package";
  std::error_code error;
  std::filesystem::create_directory(package, error);
  auto unpacked = unpackArchive(copy, package);
  if (error || unpacked.status != UnpackStatus::ok) {
    log.write("❌ [Installer] Unpack refused: " + std::string(describe(unpacked.status)) +
              (unpacked.entry.empty() ? "" : " (" + unpacked.entry + ")"));
    return {Status::failed, "Could not open update file"};
  }
  std::string detail;
  if (auto tree = verifyUpdatePackage(package, publicKey, &detail); tree != PackageCheck::ok) {
    log.write(std::string("🚨 [Installer] BLOCKED — the unpacked package differs from its manifest: ") +
              describe(tree) + (detail.empty() ? "" : " (" + detail + ")"));
    return {Status::invalidSignature, "Invalid signature"};
  }
  auto app = package / kPackageAppFolderName;
  normaliseModes(app);
  auto replaced = replaceFolder(app, installPath);
  if (!replaced.empty()) return {Status::failed, replaced};
  return {Status::installed, ""};
}

int runElevatedInstall(const std::vector<std::string>& arguments, const std::string& publicKey, InstallerLog& log) {
  bool digest = arguments.size() == 3 && arguments[2].size() == 64 &&
                arguments[2].find_first_not_of("0123456789abcdef") == std::string::npos;
  if (!digest || !std::filesystem::path(arguments[0]).is_absolute()) {
    std::fputs("Invalid installer arguments", stderr);
    return 1;
  }
  log.write("🔑 [Installer] Installing " + arguments[0] + " into " + arguments[1] + " as user " +
            std::to_string(geteuid()));
  auto result = installFromArchive(arguments[0], arguments[1], publicKey, log, arguments[2]);
  switch (result.status) {
    case ArchiveInstall::Status::installed: return 0;
    case ArchiveInstall::Status::invalidSignature: return kElevatedExitInvalidSignature;
    case ArchiveInstall::Status::failed: break;
  }
  std::fputs(result.error.c_str(), stderr);
  return 1;
}

InstallOutcome runInstallJob(const InstallContext& c) {
  auto fail = [&](const std::string& error) {
    c.notifier.sendResult(false, error);
    return InstallOutcome::failed;
  };
  auto jobFile = c.pendingFolder / kJobFileName;
  c.log.write("📋 [Installer] Reading job file...");
  auto text = readJobFile(jobFile);
  auto job = text ? parseInstallJob(*text) : std::nullopt;
  if (!job) {
    c.log.write("❌ [Installer] Job file missing or invalid at: " + jobFile.string());
    return fail("Install job not found");
  }
  std::error_code error;
  std::filesystem::remove(jobFile, error);
  c.log.write("🚀 [Installer] Job received — installing to: " + job->installPath);

  auto pathCheck = checkInstallPath(job->installPath, kAppIdentifier);
  if (pathCheck != InstallPathCheck::ok || job->mainBundleID != kAppIdentifier) {
    c.log.write("🛑 [Installer] REFUSED — install path " + job->installPath + ": " +
                (pathCheck != InstallPathCheck::ok ? describe(pathCheck) : "unexpected application identifier"));
    return fail("Invalid install location");
  }
  std::filesystem::path installPath(job->installPath);
  auto installed = readIdentity(installPath / "manifest.json");
  if (installed && installed->distributionChannel == "appstore") {
    c.log.write("🛑 [Installer] REFUSED — " + job->installPath +
                " is the App Store copy; it must update from the App Store");
    return fail("This copy of Orvik is from the App Store — update it from the App Store");
  }
  if (!isStagedArchive(job->dmgPath, c.pendingFolder)) {
    c.log.write("❌ [Installer] Not the staged update archive: " + job->dmgPath);
    return fail("Could not open update file");
  }

  // Checked here so that a refused archive is reported before anyone is
  // asked for a password; whoever installs checks its own copy again, and
  // with administrator rights only this very archive.
  auto digest = fileSha256(job->dmgPath);
  auto checked = checkArchive(job->dmgPath, c.publicKey, c.log);
  if (checked.status == ArchiveInstall::Status::invalidSignature) {
    c.notifier.sendResult(false, checked.error);
    return InstallOutcome::blocked;
  }
  if (checked.status != ArchiveInstall::Status::installed) return fail(checked.error);

  auto destination = installPath.parent_path();
  bool needsAdmin = c.folderWritable ? !c.folderWritable(destination) : access(destination.c_str(), W_OK) != 0;
  c.log.write(std::string("📋 [Installer] Installing... (admin needed: ") + (needsAdmin ? "true" : "false") + ")");
  auto oldProcesses = c.processes.running(installPath / kAppProgramName);
  c.notifier.sendProgress(needsAdmin);

  ReplaceVerdict verdict;
  if (needsAdmin) {
    // The install folder's own copy is the one the polkit action names, and
    // one the user cannot change.
    auto program = installPath / kInstallerProgramName;
    if (std::filesystem::symlink_status(program, error).type() != std::filesystem::file_type::regular) {
      program = c.installerProgram;
    }
    c.log.write("🔑 [Installer] Asking for administrator rights (pkexec " + program.string() + ")...");
    if (program.empty()) {
      verdict.error = "Could not ask for administrator rights";
    } else {
      auto result = c.elevator.runAsAdministrator(elevatedInstallCommand(program, job->dmgPath, installPath, digest));
      if (!result.out.empty()) c.log.write(result.out);
      c.log.write("🔑 [Installer] Admin prompt returned, exit status " + std::to_string(result.exitStatus));
      verdict = classifyElevatedResult(result);
    }
  } else {
    auto installedNow = installFromArchive(job->dmgPath, installPath, c.publicKey, c.log);
    verdict.success = installedNow.status == ArchiveInstall::Status::installed;
    verdict.invalidSignature = installedNow.status == ArchiveInstall::Status::invalidSignature;
    verdict.error = installedNow.error;
  }

  std::filesystem::remove(job->dmgPath, error);
  c.log.write("🗑️ [Installer] Staged archive deleted: " + job->dmgPath);
  if (verdict.invalidSignature) {
    // It passed above: the archive changed while the prompt was open.
    c.log.write("🚨 [Installer] BLOCKED — the archive failed its check when it was installed");
    c.notifier.sendResult(false, std::string("Invalid signature"));
    return InstallOutcome::blocked;
  }
  if (!verdict.success) {
    if (verdict.error == "cancelled") {
      c.log.write("ℹ️ [Installer] User cancelled admin prompt");
    } else {
      c.log.write("❌ [Installer] Copy failed: " + verdict.error);
    }
    return fail(verdict.error);
  }
  c.log.write("✅ [Installer] Install complete!");
  c.notifier.sendResult(true, std::nullopt);

  c.processes.waitForExit(oldProcesses);
  if (!c.processes.launch(installPath / kAppProgramName)) {
    c.log.write("❌ [Installer] Could not start " + (installPath / kAppProgramName).string());
  }
  return InstallOutcome::installed;
}

}  // namespace orvik::installer
