#include "installer/install_sequence.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "installer/caller_rights.h"
#include "installer/held_folder.h"
#include "installer/install_job.h"
#include "installer/installer_paths.h"
#include "installer/safe_unpack.h"
#include "installer/update_package.h"

namespace orvik::installer {
namespace {

constexpr std::uintmax_t kMaxJobBytes = 64 * 1024;
// No release comes near it; a larger file is not an update.
constexpr std::uint64_t kMaxArchiveBytes = 4ull << 30;
// The replaced folder's name inside the private folder, when the two cannot
// be exchanged in one step.
constexpr const char* kAsideName = "replaced";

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

// Removes the private folder, by descriptor, whatever happens to the job.
struct PrivateFolder {
  int parentFd = -1;
  std::string name;
  UniqueFd fd;
  ~PrivateFolder() {
    if (fd) removeTreeAt(parentFd, name);
  }
};

// Copies the staged archive, opened by the caller, once into `copyFd`; what
// the copy holds is then all that is checked and installed.
bool copyArchive(int in, int copyFd) {
  struct stat info {};
  if (in < 0 || fstat(in, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > kMaxArchiveBytes) {
    return false;
  }
  std::uint64_t copied = 0;
  std::string buffer(1 << 16, '\0');
  for (;;) {
    auto got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    copied += static_cast<std::uint64_t>(got);
    if (copied > kMaxArchiveBytes) return false;
    for (ssize_t done = 0; done < got;) {
      auto put = write(copyFd, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
  }
}

// The staged archive as this user opens it: a plain file, not a link.
UniqueFd openStagedArchive(const std::filesystem::path& archive) {
  return UniqueFd(open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// The modes the signed manifest gives, whatever the archive's headers said:
// folders 0755, the listed executables 0755, every other file 0644; links
// have none. No file here has a second name: an archive holding a hard link
// is refused, and so is an unpacked tree with one.
bool applyReleaseModes(int appFd, const SignedManifest& manifest) {
  bool ok = fchmod(appFd, kReleaseFolderMode) == 0;
  for (bool executables : {false, true}) {
    ok = walkTreeAt(appFd, [&](const std::string& relative, int parentFd, const char* name,
                              const struct stat& info) {
      if (S_ISLNK(info.st_mode)) return true;
      const bool executable = S_ISREG(info.st_mode) && manifest.executables.count(relative);
      if (executable != executables) return true;
      UniqueFd entry(openat(parentFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      const mode_t mode = S_ISDIR(info.st_mode) ? kReleaseFolderMode
                          : executable              ? kReleaseExecutableMode
                                                    : kReleaseFileMode;
      ok = entry && fchmod(entry.get(), mode) == 0;
      return ok;
    }) && ok;
  }
  return ok;
}

// Every file and folder of the new tree on disk before it takes the old
// one's place: after a power loss the exchange may be there while data
// written just before it is not, and the old tree is gone by then.
bool syncTree(int appFd) {
  bool ok = walkTreeAt(appFd, [&](const std::string&, int parentFd, const char* name, const struct stat& info) {
    if (S_ISLNK(info.st_mode)) return true;
    UniqueFd entry(openat(parentFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return entry && fsync(entry.get()) == 0;
  });
  return ok && fsync(appFd) == 0;
}

// Build texts in the order the update feed uses: runs of digits by their
// value, anything else byte by byte, a text that runs out first before. The
// application orders feed builds the same way; the two programs share no
// code, so each pins the order in its own tests.
int compareBuilds(std::string_view a, std::string_view b) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t endA = i, endB = j;
      while (endA < a.size() && digit(a[endA])) ++endA;
      while (endB < b.size() && digit(b[endB])) ++endB;
      auto runA = a.substr(i, endA - i), runB = b.substr(j, endB - j);
      while (runA.size() > 1 && runA.front() == '0') runA.remove_prefix(1);
      while (runB.size() > 1 && runB.front() == '0') runB.remove_prefix(1);
      if (runA.size() != runB.size()) return runA.size() < runB.size() ? -1 : 1;
      if (int order = runA.compare(runB); order != 0) return order < 0 ? -1 : 1;
      i = endA;
      j = endB;
      continue;
    }
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
    if (x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
  bool aLeft = i < a.size(), bLeft = j < b.size();
  if (aLeft == bLeft) return 0;
  return aLeft ? 1 : -1;
}

std::string channelOf(const std::string& manifest) {
  auto json = nlohmann::json::parse(manifest, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return "";
  auto found = json.find("distributionChannel");
  return found != json.end() && found->is_string() ? found->get<std::string>() : "";
}

// The checks of a staged archive, nothing unpacked, in the order their
// failures are told: a signature that fails (read before any other entry),
// an archive that is hostile or too large, no application in it, a digest
// that fails, the store's package, a build that is not newer than the
// installed one (any older signed release would otherwise bring back what a
// later one fixed).
ArchiveInstall checkArchive(int archiveFd, const InstalledIdentity* installed, const std::string& publicKey,
                            InstallerLog& log) {
  struct stat info {};
  if (fstat(archiveFd, &info) != 0 || !S_ISREG(info.st_mode)) {
    log.write("❌ [Installer] Could not read the update archive");
    return {ArchiveInstall::Status::failed, kUnopenedArchiveError};
  }
  auto blocked = [&](PackageCheck check, const std::string& detail) {
    log.write(std::string("🚨 [Installer] BLOCKED — signature/requirement check failed for ") +
              kPackageAppFolderName + ": " + describe(check) + (detail.empty() ? "" : " (" + detail + ")"));
    return ArchiveInstall{ArchiveInstall::Status::invalidSignature, "Invalid signature"};
  };
  log.write("🔐 [Installer] Verifying code signature...");
  std::string detail;
  SignedManifest manifest;
  if (auto check = readArchiveManifest(archiveFd, publicKey, manifest, &detail); check != PackageCheck::ok) {
    return blocked(check, detail);
  }
  auto scanned = scanArchive(archiveFd, limitsForArchive(static_cast<std::uint64_t>(info.st_size)));
  if (scanned.status != UnpackStatus::ok) {
    log.write("❌ [Installer] Unpack refused: " + std::string(describe(scanned.status)) +
              (scanned.entry.empty() ? "" : " (" + scanned.entry + ")"));
    return {ArchiveInstall::Status::failed, refusedArchiveError(scanned.status)};
  }
  if (!archiveHoldsFile(archiveFd, std::string(kPackageAppFolderName) + "/" + kAppProgramName)) {
    log.write("❌ [Installer] No application found in the update archive");
    return {ArchiveInstall::Status::failed, "App not found in update package"};
  }
  log.write(std::string("📱 [Installer] Found: ") + kPackageAppFolderName);
  std::optional<std::string> appManifest;
  if (auto check = verifyArchiveEntries(archiveFd, manifest, &detail, &appManifest); check != PackageCheck::ok) {
    return blocked(check, detail);
  }
  log.write(std::string("✅ [Installer] Signature OK — id ") + kAppIdentifier + ", Team " + kTeamIdentifier);
  // The channel is read from the signed manifest only now that it is trusted.
  if (appManifest && channelOf(*appManifest) == "appstore") {
    log.write("🛑 [Installer] REFUSED — update package is the App Store build, not a bucket build");
    return {ArchiveInstall::Status::failed, "Wrong update package"};
  }
  if (installed && compareBuilds(manifest.build, installed->build) <= 0) {
    log.write("🛑 [Installer] REFUSED — build " + manifest.build + " is not newer than the installed build " +
              installed->build);
    return {ArchiveInstall::Status::failed, kNotNewerError};
  }
  return {ArchiveInstall::Status::installed, ""};
}

// The install folder, held open, and what its manifest says of it, read
// through that descriptor.
struct HeldInstall {
  std::optional<HeldFolder> folder;
  std::optional<InstalledIdentity> identity;
};

HeldInstall holdInstallFolder(const std::filesystem::path& installPath, InstallerLog& log) {
  HeldInstall held;
  std::string why;
  // Root replaces the folder by renames in its parent: no one else may be
  // able to change anything on the way to it.
  held.folder = HeldFolder::open(installPath, geteuid() == 0, &why);
  if (!held.folder) {
    log.write("🛑 [Installer] REFUSED — " + why);
    return held;
  }
  if (auto text = readSmallFileAt(held.folder->folder(), "manifest.json", kMaxJobBytes)) {
    held.identity = identityFromText(*text);
  }
  return held;
}

// Everything after the folder is held: each step relative to its
// descriptors, so no path walked later can land elsewhere.
// `archiveFd` is the staged archive as its caller opened it (-1 when it could
// not); `archive` names it in the log.
ArchiveInstall installInto(const HeldInstall& held, int archiveFd, const std::filesystem::path& archive,
                           const std::string& publicKey, InstallerLog& log, const std::string& expectedSha256) {
  using Status = ArchiveInstall::Status;
  const auto& install = *held.folder;
  if (!held.identity || held.identity->identifier != kAppIdentifier) {
    log.write("🛑 [Installer] REFUSED — install path " + install.path().string() + ": " +
              describe(held.identity ? InstallPathCheck::wrongIdentifier : InstallPathCheck::noManifest));
    return {Status::failed, "Invalid install location"};
  }
  if (held.identity->distributionChannel == "appstore") {
    log.write("🛑 [Installer] REFUSED — " + install.path().string() +
              " is the App Store copy; it must update from the App Store");
    return {Status::failed, "This copy of Orvik is from the App Store — update it from the App Store"};
  }
  // What a run that died midway left beside the folder (the copy of the
  // archive, the unpacked tree) goes before this run adds its own.
  const std::string privatePrefix = install.name() + ".orvik-update-";
  for (const auto& stale : removeStalePrivateFoldersAt(install.parent(), privatePrefix)) {
    log.write("🧹 [Installer] Removed what an interrupted install left: " + stale);
  }
  // Beside the install folder: on its file system, so the result moves into
  // place by a rename, and as private as that folder is.
  PrivateFolder folder;
  folder.parentFd = install.parent();
  folder.fd = makePrivateFolderAt(install.parent(), privatePrefix, &folder.name);
  if (!folder.fd) {
    std::string reason = std::strerror(errno);
    log.write("❌ [Installer] Could not make a private folder beside " + install.path().string() + ": " + reason);
    return {Status::failed, "Could not write beside the application: " + reason};
  }
  // Written under a name of its own and renamed once whole: a run stopped
  // midway never leaves a copy that reads as the archive, and the next run
  // removes the folder.
  const std::string partName = std::string(kStagedArchiveName) + ".part";
  UniqueFd copy(openat(folder.fd.get(), partName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // One answer whether the file is missing, a link, or one its caller may not
  // read: it tells nothing of files that are not the caller's.
  if (!copy || !copyArchive(archiveFd, copy.get()) ||
      renameat(folder.fd.get(), partName.c_str(), folder.fd.get(), kStagedArchiveName) != 0) {
    log.write("❌ [Installer] Could not copy the update archive from " + archive.string());
    return {Status::failed, kUnopenedArchiveError};
  }
  if (!expectedSha256.empty() && fdSha256(copy.get()) != expectedSha256) {
    log.write("🚨 [Installer] BLOCKED — the update archive changed after it was checked");
    return {Status::invalidSignature, "Invalid signature"};
  }
  if (auto checked = checkArchive(copy.get(), &*held.identity, publicKey, log); checked.status != Status::installed) {
    return checked;
  }

  log.write("📀 [Installer] Unpacking update archive...");
  UniqueFd package;
  if (mkdirat(folder.fd.get(), "package", 0700) == 0) {
    package = UniqueFd(openat(folder.fd.get(), "package", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  struct stat info {};
  fstat(copy.get(), &info);
  auto unpacked = package ? unpackArchiveAt(copy.get(), package.get(),
                                            limitsForArchive(static_cast<std::uint64_t>(info.st_size)))
                          : UnpackResult{UnpackStatus::writeFailed, ""};
  if (unpacked.status != UnpackStatus::ok) {
    log.write("❌ [Installer] Unpack refused: " + std::string(describe(unpacked.status)) +
              (unpacked.entry.empty() ? "" : " (" + unpacked.entry + ")"));
    return {Status::failed, refusedArchiveError(unpacked.status)};
  }
  std::string detail;
  SignedManifest manifest;
  if (auto tree = verifyUpdatePackageAt(package.get(), publicKey, &detail, &manifest); tree != PackageCheck::ok) {
    log.write(std::string("🚨 [Installer] BLOCKED — the unpacked package differs from its manifest: ") +
              describe(tree) + (detail.empty() ? "" : " (" + detail + ")"));
    return {Status::invalidSignature, "Invalid signature"};
  }
  UniqueFd app(openat(package.get(), kPackageAppFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!app) return {Status::failed, kUnopenedArchiveError};
  log.write("💾 [Installer] Writing the new version to disk...");
  if (!applyReleaseModes(app.get(), manifest) || !syncTree(app.get())) {
    std::string reason = std::strerror(errno);
    log.write("❌ [Installer] Could not write the new version to disk: " + reason);
    return {Status::failed, std::string(kUnwrittenVersionError) + ": " + reason};
  }
  // The old folder ends up in the private folder, which goes with it.
  auto replaced = replaceFolderAt(package.get(), kPackageAppFolderName, install, folder.fd.get());
  if (!replaced.empty()) return {Status::failed, replaced};
  return {Status::installed, ""};
}

}  // namespace

std::string refusedArchiveError(UnpackStatus status) {
  switch (status) {
    case UnpackStatus::ok:
    case UnpackStatus::unreadable: return kUnopenedArchiveError;
    case UnpackStatus::writeFailed: return kUnwrittenVersionError;
    default: return kRefusedArchiveError + std::string(describe(status));
  }
}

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

std::string replaceFolderAt(int stagingParentFd, const std::string& stagingName, const HeldFolder& install,
                            int asideParentFd) {
  const char* name = install.name().c_str();
  // One atomic exchange where the file system has it: at no moment is there
  // no application.
  if (renameat2(stagingParentFd, stagingName.c_str(), install.parent(), name, RENAME_EXCHANGE) == 0) {
    // The exchange itself on disk before the old tree is deleted. It is done:
    // a failure here has nothing left to undo.
    syncFolderAt(install.parent());
    removeTreeAt(stagingParentFd, stagingName);
    return "";
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOENT) {
    return std::string("Could not move the new version into place: ") + std::strerror(errno);
  }
  if (renameat(install.parent(), name, asideParentFd, kAsideName) != 0) {
    return std::string("Could not move the installed application aside: ") + std::strerror(errno);
  }
  if (renameat(stagingParentFd, stagingName.c_str(), install.parent(), name) != 0) {
    std::string text = std::string("Could not move the new version into place: ") + std::strerror(errno);
    renameat(asideParentFd, kAsideName, install.parent(), name);
    return text;
  }
  syncFolderAt(install.parent());
  removeTreeAt(asideParentFd, kAsideName);
  return "";
}

std::string replaceFolder(const std::filesystem::path& staging, const std::filesystem::path& installPath) {
  std::string why;
  auto install = HeldFolder::open(installPath, false, &why);
  if (!install) return "Could not open the installed application: " + why;
  UniqueFd stagingParent(open(staging.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  PrivateFolder aside;
  aside.parentFd = install->parent();
  aside.fd = makePrivateFolderAt(install->parent(), install->name() + ".orvik-update-", &aside.name);
  if (!stagingParent || !aside.fd) {
    return std::string("Could not move the new version into place: ") + std::strerror(errno);
  }
  return replaceFolderAt(stagingParent.get(), staging.filename(), *install, aside.fd.get());
}

ArchiveInstall installFromArchive(const std::filesystem::path& archive, const std::filesystem::path& installPath,
                                  const std::string& publicKey, InstallerLog& log,
                                  const std::string& expectedSha256) {
  auto pathCheck = checkInstallPath(installPath.string(), kAppIdentifier);
  std::error_code error;
  auto real = std::filesystem::canonical(installPath, error);
  if (pathCheck != InstallPathCheck::ok || error) {
    log.write("🛑 [Installer] REFUSED — install path " + installPath.string() + ": " + describe(pathCheck));
    return {ArchiveInstall::Status::failed, "Invalid install location"};
  }
  auto held = holdInstallFolder(real, log);
  if (!held.folder) {
    return {ArchiveInstall::Status::failed, "The folder holding the application can be changed by other users"};
  }
  auto archiveFd = openStagedArchive(archive);
  return installInto(held, archiveFd.get(), archive, publicKey, log, expectedSha256);
}

std::filesystem::path ownFolder() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self.parent_path();
}

int runElevatedInstall(const std::vector<std::string>& arguments, const std::string& publicKey, InstallerLog& log,
                       const std::filesystem::path& ownFolder) {
  auto refuse = [](const std::string& text) {
    std::fputs(text.c_str(), stderr);
    return 1;
  };
  // Before anything is opened or made: limits the caller lowered would make
  // a step fail or crash halfway, and root's private folder would stay.
  if (auto tooLow = takeLimitsForInstall(); !tooLow.empty()) return refuse(kLimitsTooLowError + tooLow);
  bool digest = arguments.size() == 3 && arguments[2].size() == 64 &&
                arguments[2].find_first_not_of("0123456789abcdef") == std::string::npos;
  if (!digest || !std::filesystem::path(arguments[0]).is_absolute()) return refuse("Invalid installer arguments");
  log.write("🔑 [Installer] Installing " + arguments[0] + " into " + arguments[1] + " as user " +
            std::to_string(geteuid()));
  // The archive is the caller's: opened with the rights of the user pkexec
  // ran this for, before anything of root's is open, and never through a
  // link. Without pkexec the caller is whoever runs this.
  std::string why;
  const char* pkexecUid = std::getenv("PKEXEC_UID");
  auto caller = pkexecCaller(pkexecUid, &why);
  if (pkexecUid && !caller) return refuse("Invalid installer arguments: " + why);
  auto archiveFd = caller ? openAsCaller(arguments[0], *caller) : openWithoutLinks(arguments[0]);
  // With administrator rights this program replaces only the folder it was
  // installed in, the one the administrator's prompt named: the caller
  // chooses the arguments, not the folder. The folder is held before the
  // argument is compared with it, and only the descriptors are used after.
  auto held = ownFolder.empty() ? HeldInstall{} : holdInstallFolder(ownFolder, log);
  if (!held.folder) {
    return refuse("The folder holding the application can be changed by other users: " + ownFolder.string());
  }
  std::error_code error;
  auto named = std::filesystem::canonical(arguments[1], error);
  if (error || named != ownFolder || !held.folder->isFolderAt(arguments[1])) {
    log.write("🛑 [Installer] REFUSED — " + arguments[1] + " is not the folder this installer runs from (" +
              ownFolder.string() + ")");
    return refuse("The installer may only update the application it belongs to, in " + ownFolder.string());
  }
  auto result = installInto(held, archiveFd.get(), arguments[0], publicKey, log, arguments[2]);
  switch (result.status) {
    case ArchiveInstall::Status::installed: return 0;
    case ArchiveInstall::Status::invalidSignature: return kElevatedExitInvalidSignature;
    case ArchiveInstall::Status::failed: break;
  }
  return refuse(result.error);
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
    return fail(kUnopenedArchiveError);
  }

  // Checked here so that a refused archive is reported before anyone is
  // asked for a password; whoever installs checks its own copy again, and
  // with administrator rights only this very archive.
  UniqueFd staged(open(job->dmgPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  auto digest = fdSha256(staged.get());
  auto checked = checkArchive(staged.get(), installed ? &*installed : nullptr, c.publicKey, c.log);
  staged = UniqueFd();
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
      // Root opens the archive as this user and follows no link on its way:
      // it is given the path with none.
      auto archive = std::filesystem::canonical(job->dmgPath, error);
      if (error) archive = job->dmgPath;
      auto result = c.elevator.runAsAdministrator(elevatedInstallCommand(program, archive, installPath, digest));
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
