// One install job, start to end: read and delete the job, check its paths,
// check the staged archive's signature without unpacking it, then install
// it (through the elevator when the install folder's parent is not
// writable), clean up, report, wait for the old application to quit and
// start the new one. Every outcome sends exactly one result; a progress
// notice goes out once, after the signature check and before any installed
// file changes.
//
// Whoever installs checks again what it installs: `installFromArchive`
// holds the install folder and its parent open (every folder on the way
// root's alone when run as root), copies the archive into a folder of its
// own beside it, checks the copy's signature and every file's digest there,
// refuses a build that is not newer than the installed one, unpacks it there,
// gives it the modes its signed manifest sets, writes it to disk and
// exchanges it with the install folder, all relative to those descriptors.
// Before that, it removes what an earlier run that died midway left there. Nothing the user can write is read after that check. With
// administrator rights this program runs itself, through pkexec, with
// `elevatedInstallCommand`'s arguments, never a shell, and then installs
// only into the folder it was itself installed in.
//
// THREAD-SAFETY: runs on the caller's thread and blocks on files and child
// processes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "installer/held_folder.h"
#include "installer/installer_services.h"
#include "installer/safe_unpack.h"

namespace orvik::installer {

struct InstallContext {
  InstallerLog& log;
  InstallerNotifier& notifier;
  Elevator& elevator;
  AppProcesses& processes;
  std::string publicKey;                 // raw Ed25519 key
  std::filesystem::path pendingFolder;   // where the job and the archive are
  // Whether this user may change a folder; the real check when empty.
  std::function<bool(const std::filesystem::path&)> folderWritable;
  // This program, run with administrator rights when the install folder's
  // copy of it is missing (a copy run from the build tree); run so, it
  // refuses any folder but its own, and says so.
  std::filesystem::path installerProgram;
};

enum class InstallOutcome { installed, failed, blocked };
InstallOutcome runInstallJob(const InstallContext& context);

inline constexpr const char* kElevatedInstallFlag = "--install-as-administrator";
// The elevated run's exit status for an archive whose signature failed;
// pkexec itself takes 126 and 127.
inline constexpr int kElevatedExitInvalidSignature = 3;

// What pkexec is given: the installer program, the flag, the archive, the
// install folder and the SHA-256 of the archive that passed the check before
// the prompt (another archive, however well signed, is not installed).
std::vector<std::string> elevatedInstallCommand(const std::filesystem::path& program,
                                                const std::filesystem::path& archive,
                                                const std::filesystem::path& installPath, const std::string& sha256);

struct ArchiveInstall {
  enum class Status { installed, invalidSignature, failed } status = Status::failed;
  std::string error;  // the text the application is told
};
// The whole install of a staged archive, as this user or as root: see the
// header comment. The install folder is left as it was on any failure.
// `expectedSha256` (lower-case hex), when given, must be the copy's digest.
ArchiveInstall installFromArchive(const std::filesystem::path& archive, const std::filesystem::path& installPath,
                                  const std::string& publicKey, InstallerLog& log,
                                  const std::string& expectedSha256 = "");
// The program run through pkexec: `arguments` are those after the flag.
// The archive is opened first, with the rights of the user pkexec names in
// PKEXEC_UID and through no link (see caller_rights.h), so that whatever that
// user may not open is answered as a missing file is. Before that it sets
// the resource limits it needs, whatever its caller's were. `ownFolder` is the
// folder this program was installed in (`ownFolder()`): the install folder
// argument must resolve to that very folder, or nothing is done. Exits 0 when installed, kElevatedExitInvalidSignature, or 1 with
// the error text on standard error.
int runElevatedInstall(const std::vector<std::string>& arguments, const std::string& publicKey, InstallerLog& log,
                       const std::filesystem::path& ownFolder);
// The folder holding this program's executable, as the kernel resolved it;
// empty when unknown.
std::filesystem::path ownFolder();

// What the application is told of an archive whose build is not newer than
// the installed one.
inline constexpr const char* kNotNewerError = "This update is not newer than the installed version";
// What it is told of a staged archive that cannot be opened or read as one.
inline constexpr const char* kUnopenedArchiveError = "Could not open update file";
// What it is told when the new version cannot be written (a reason may
// follow).
inline constexpr const char* kUnwrittenVersionError = "Could not write the new version to disk";
// What it is told of an archive refused for what it holds, before the reason
// (`refusedArchiveError`).
inline constexpr const char* kRefusedArchiveError = "Update package refused: ";
// What the elevated run answers when its caller's resource limits stay too
// low for it, before the ones that are.
inline constexpr const char* kLimitsTooLowError = "Resource limits too low to install: ";
// The text for an archive the unpacking checks refused: why, for a hostile
// or oversized archive; the plain failure to open it for one that is no
// archive at all.
std::string refusedArchiveError(UnpackStatus status);

// The result of an elevated install as the application is told it.
struct ReplaceVerdict {
  bool success = false;
  bool invalidSignature = false;
  std::string error;  // "cancelled" for a dismissed prompt
};
ReplaceVerdict classifyElevatedResult(const CommandResult& result);

// Puts `stagingName` (in `stagingParentFd`) in the held install folder's
// place, in one exchange where the file system allows it, else by moving the
// old one aside into `asideParentFd` first and back on failure. The old
// folder is deleted. Empty on success, else the text the application is told.
std::string replaceFolderAt(int stagingParentFd, const std::string& stagingName, const HeldFolder& install,
                            int asideParentFd);
// The same by path, for folders only this process can change.
std::string replaceFolder(const std::filesystem::path& staging, const std::filesystem::path& installPath);

inline std::filesystem::path stagingPathOf(const std::filesystem::path& installPath) {
  return installPath.string() + ".orvik-update-staging";
}
inline std::filesystem::path asidePathOf(const std::filesystem::path& installPath) {
  return installPath.string() + ".orvik-update-old";
}

}  // namespace orvik::installer
