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
//   std::string why;
//   auto caller = pkexecCaller(g_getenv("PKEXEC_UID"), &why);
//   UniqueFd archive = caller ? openAsCaller(path, *caller) : openWithoutLinks(path);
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

// The same, with `caller`'s rights alone (see above).
UniqueFd openAsCaller(const std::filesystem::path& path, const CallerIdentity& caller);

}  // namespace orvik::installer
