// Folders held by descriptor. Root replaces an install folder by renames in
// its parent; a path walked again after the parent was checked could run
// through a link that another user swapped in the meantime. So the folder and
// its parent are opened once, walking from "/" one component at a time
// without following any link, their owners and modes are judged on those
// descriptors, and every later step (making, opening, renaming, removing) is
// relative to them.
//
//   std::string why;
//   auto held = HeldFolder::open(path, /*onlyRootMayChange=*/true, &why);
//   if (!held) refuse(why);
//   renameat2(..., held->parent(), held->name().c_str(), ...);
//
// THREAD-SAFETY: blocks on file I/O; no shared state.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvik::installer {

// Owns one descriptor; -1 when empty.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

class HeldFolder {
 public:
  // `folder` must be absolute and normal and hold no link on its way. With
  // `onlyRootMayChange`, every folder from "/" down to `folder` itself must
  // belong to root and be writable by no one else (a shared folder only when
  // its sticky bit keeps others from renaming root's entries). `why` gets a
  // text for the log on failure.
  static std::optional<HeldFolder> open(const std::filesystem::path& folder, bool onlyRootMayChange,
                                        std::string* why = nullptr);

  int folder() const { return folder_.get(); }
  int parent() const { return parent_.get(); }
  const std::string& name() const { return name_; }
  const std::filesystem::path& path() const { return path_; }  // for the log only
  // Whether `other`, followed as given, is this very folder.
  [[nodiscard]] bool isFolderAt(const std::filesystem::path& other) const;

 private:
  HeldFolder() = default;
  UniqueFd parent_;
  UniqueFd folder_;
  std::string name_;
  std::filesystem::path path_;
};

// Makes a new folder, mode 0700, named `prefix` and six random characters, in
// `parentFd`; `name` receives its name. The descriptor holds an exclusive
// lock on the folder for as long as it is open: the mark of a run that is
// still going. Empty on failure (errno set).
UniqueFd makePrivateFolderAt(int parentFd, const std::string& prefix, std::string* name);

// Removes what earlier runs that ended before their clean-up (a crash, a
// kill, a power loss) left of their private folders in `parentFd`: only
// folders named `prefix` and six letters or digits, not links, owned by
// this user, of mode 0700 and locked by no running process. The names of
// those removed, for the log.
std::vector<std::string> removeStalePrivateFoldersAt(int parentFd, const std::string& prefix);

// Removes `name` in `parentFd` and, when it is a folder, everything in it,
// never following a link. False when something stayed.
bool removeTreeAt(int parentFd, const std::string& name);

// Writes a folder's entries to disk (`folderFd` may be a path-only
// descriptor, as a held folder's parent is). False when it could not.
bool syncFolderAt(int folderFd);

// Calls `visit` for everything below the folder `folderFd`, parents before
// their contents, with the path relative to it, the folder holding the entry
// and the entry's own status (links not followed). Folders are entered by
// descriptor only. False when a folder could not be read or `visit` said stop.
using TreeVisitor =
    std::function<bool(const std::string& relative, int parentFd, const char* name, const struct stat& info)>;
bool walkTreeAt(int folderFd, const TreeVisitor& visit);

// The whole content of a regular file `name` in `folderFd`, at most `limit`
// bytes; none for a link, anything but a regular file, or a longer one.
std::optional<std::string> readSmallFileAt(int folderFd, const std::string& name, std::uintmax_t limit);

}  // namespace orvik::installer
