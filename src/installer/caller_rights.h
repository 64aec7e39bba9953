// Opening a file with the rights of the user who asked for it. Run through
// pkexec, this program is root, but the archive it is handed is named by the
// user: opened as root, a file only root may read would be installed, or its
// digest compared and the outcome told, and a link the user made would be
// followed by root. So the archive is opened in a child process that has
// taken the user's identity (uid, gid and groups) and nothing else of root's,
// walking its path one component at a time without following any link; the
// child hands the open descriptor back over a socket. What that user cannot
// open, a path with a link anywhere on it and a missing file all end alike:
// no descriptor.
//
// A caller who is this process's own user (root calling pkexec, a
// container's root) has no rights to drop to: the file is opened as this
// process, through no link, as when root runs the program itself. That user
// may still stop the child it runs as: it is given a few seconds, then ended.
//
//   std::string why;
//   auto caller = pkexecCaller(g_getenv("PKEXEC_UID"), &why);
//   UniqueFd archive = caller ? openAsCaller(path, *caller) : openWithoutLinks(path);
//
// The caller's resource limits reach the privileged run too (pkexec keeps
// them): `takeLimitsForInstall` sets those the run needs before it opens or
// makes anything.
//
// THREAD-SAFETY: `openAsCaller` forks; call it while this process has one
// thread (the elevated run does, at its start).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "installer/held_folder.h"

namespace orvik::installer {

struct CallerIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// The user pkexec ran this program for, from the PKEXEC_UID it sets: none
// when `pkexecUid` is null (not run by pkexec), or when it names no user
// (`why` says so).
std::optional<CallerIdentity> pkexecCaller(const char* pkexecUid, std::string* why);

// A regular file at `path` (absolute and normal), opened for reading with
// this process's rights; every folder on the way is entered without
// following a link, and the file itself is no link. Empty otherwise.
UniqueFd openWithoutLinks(const std::filesystem::path& path);

// How long the child that opens a file as the caller may take before it is
// ended: a local or network file opens in far less.
inline constexpr int kCallerOpenTimeoutMs = 10000;

// The same, with `caller`'s rights alone (see above); with this process's
// own when the caller is its user. Empty when the child does not answer
// within `timeoutMs` (it is ended).
UniqueFd openAsCaller(const std::filesystem::path& path, const CallerIdentity& caller,
                      int timeoutMs = kCallerOpenTimeoutMs);

// Raises what the caller may have lowered to no less than the install needs:
// open files, stack, processor time, address space and data size, the hard
// limit too where this process may (root may), else the soft one up to the
// hard. The file-size limit is left as the caller set it: a write past it
// fails, and the install then fails and cleans up. Empty when every limit is
// enough, else what is still too low.
std::string takeLimitsForInstall();

}  // namespace orvik::installer
