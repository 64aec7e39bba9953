/*
 * Walks, makes, lists and removes folders relative to open descriptors, so that a name is looked
 * up in a folder already held. `HeldFolder::open` yields a folder and its parent, and the free
 * functions take such descriptors. The lock that `makePrivateFolderAt` takes is the one
 * `removeStalePrivateFoldersAt` tests before it lets `removeTreeAt` delete a leftover. Listings
 * are read into a vector and closed before their entries are acted on, so recursion does not keep
 * a directory stream open per level.
 */
#include "installer/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <glib.h>

namespace orvik::installer {
namespace {

// A sticky folder passes even when others may write to it: mode 1777 owned by root is accepted,
// 0775 is not.
bool onlyRootCanChange(const struct stat& info) {
  if (!S_ISDIR(info.st_mode) || info.st_uid != 0) return false;
  return !(info.st_mode & (S_IWGRP | S_IWOTH)) || (info.st_mode & S_ISVTX);
}

// Drops the root, so "/opt/app" gives "opt" and "app", each fit for one `openat`.
std::vector<std::string> partsOf(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) parts.push_back(part.string());
  return parts;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Moving onto itself would otherwise close the descriptor and keep nothing. `release` empties
  // the source, so the two never close the same number.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

// Gives the descriptor up without closing it; closing is then the taker's duty.
int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

std::optional<HeldFolder> HeldFolder::open(const std::filesystem::path& folder, bool onlyRootMayChange,
                                           std::string* why) {
  auto refuse = [&](const std::string& text) -> std::optional<HeldFolder> {
    if (why) *why = text;
    return std::nullopt;
  };
  // "/" is refused because it has no parent to hold, "/opt/../app" because it is not normal, and
  // "/opt/" because it ends in no name.
  if (!folder.is_absolute() || folder.lexically_normal() != folder || folder == folder.root_path() ||
      !folder.has_filename()) {
    return refuse(folder.string() + " is not an absolute, normal folder path");
  }
  UniqueFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return refuse("/ cannot be opened");
  std::filesystem::path walked = "/";
  auto parts = partsOf(folder);
  // Each turn judges the folder held in `at`, then opens the next part from it. For "/opt/app",
  // turn 0 judges "/" and opens "opt"; turn 1 judges "opt", opens "app", judges that too and
  // returns.
  for (size_t i = 0; i <= parts.size(); ++i) {
    struct stat info {};
    if (fstat(at.get(), &info) != 0) return refuse(walked.string() + " cannot be examined");
    if (onlyRootMayChange && !onlyRootCanChange(info)) {
      return refuse(walked.string() + " can be changed by a user other than root");
    }
    if (i == parts.size()) break;
    // The last one is kept open for reading its entries; the ones above it
    // are only passed through.
    int flags = (i + 1 == parts.size() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // With O_PATH, O_NOFOLLOW alone would open a link itself; O_DIRECTORY beside it makes that
    // fail.
    UniqueFd next(openat(at.get(), parts[i].c_str(), flags));
    walked /= parts[i];
    if (!next) return refuse(walked.string() + " is not a folder reached without links");
    if (i + 1 == parts.size()) {
      HeldFolder held;
      // The parent must be moved out first: assigning `next` to `at` closes whatever `at` still
      // holds.
      held.parent_ = std::move(at);
      at = std::move(next);
      held.name_ = parts[i];
      held.path_ = folder;
      struct stat own {};
      if (fstat(at.get(), &own) != 0) return refuse(walked.string() + " cannot be examined");
      if (onlyRootMayChange && !onlyRootCanChange(own)) {
        return refuse(walked.string() + " can be changed by a user other than root");
      }
      held.folder_ = std::move(at);
      return held;
    }
    at = std::move(next);
  }
  return refuse(folder.string() + " cannot be opened");
}

// Compares device and inode, so a different spelling or a link to the folder still matches. A
// failed lookup counts as no match.
bool HeldFolder::isFolderAt(const std::filesystem::path& other) const {
  struct stat there {}, here {};
  if (stat(other.c_str(), &there) != 0 || fstat(folder_.get(), &here) != 0) return false;
  return S_ISDIR(there.st_mode) && there.st_dev == here.st_dev && there.st_ino == here.st_ino;
}

UniqueFd makePrivateFolderAt(int parentFd, const std::string& prefix, std::string* name) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = prefix;
    // The upper bound is exclusive: `sizeof letters` is 63 with the closing NUL, so the index runs
    // from 0 to 61 and never picks the NUL.
    for (int i = 0; i < 6; ++i) candidate += letters[g_random_int_range(0, sizeof letters - 1)];
    // `mkdirat` fails on a name already there, link or not, so a taken name is never adopted; only
    // that error is worth another draw.
    if (mkdirat(parentFd, candidate.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return UniqueFd();
    }
    UniqueFd made(openat(parentFd, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Locked at once, so that another run never takes it for a stale one.
    if (made && flock(made.get(), LOCK_EX | LOCK_NB) != 0) {
      unlinkat(parentFd, candidate.c_str(), AT_REMOVEDIR);
      return UniqueFd();
    }
    if (made && name) *name = candidate;
    return made;
  }
  errno = EEXIST;
  return UniqueFd();
}

std::vector<std::string> removeStalePrivateFoldersAt(int parentFd, const std::string& prefix) {
  std::vector<std::string> candidates;
  {
    // The held parent may be a path-only descriptor, which cannot be listed.
    int listFd = openat(parentFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* list = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!list) {
      // `fdopendir` owns the descriptor only when it succeeds; after that, `closedir` closes it.
      if (listFd >= 0) close(listFd);
      return {};
    }
    while (auto* entry = readdir(list)) {
      std::string name = entry->d_name;
      // The length must match exactly: with prefix "new-", "new-a1B2c3" is a candidate,
      // "new-a1B2c" and "new-a1B2c34" are not.
      if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
      bool letters = true;
      for (size_t i = prefix.size(); i < name.size(); ++i) letters = letters && g_ascii_isalnum(name[i]);
      if (letters) candidates.push_back(name);
    }
    closedir(list);
  }
  std::vector<std::string> removed;
  for (const auto& name : candidates) {
    UniqueFd folder(openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!folder || fstat(folder.get(), &info) != 0) continue;
    // The mask includes the setuid, setgid and sticky bits, so a folder of mode 02700 is left
    // alone.
    if (info.st_uid != geteuid() || (info.st_mode & 07777) != 0700) continue;
    // A run that is still going holds its folder locked.
    if (flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Still the folder that was judged: the name is not followed twice.
    struct stat now {};
    if (fstatat(parentFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != info.st_dev ||
        now.st_ino != info.st_ino) {
      continue;
    }
    // `folder` stays open until the end of this turn, so the lock lasts through the removal and
    // another run's clean-up passes the folder by.
    if (removeTreeAt(parentFd, name)) removed.push_back(name);
  }
  return removed;
}

bool removeTreeAt(int parentFd, const std::string& name) {
  struct stat info {};
  // An entry already gone counts as removed, here and at the `unlinkat` below.
  if (fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  // A link is no folder by this status, so the link itself is unlinked and its target stays.
  if (!S_ISDIR(info.st_mode)) return unlinkat(parentFd, name.c_str(), 0) == 0 || errno == ENOENT;
  UniqueFd folder(openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return false;
  // A folder without write or search permission for its owner (as an
  // archive may leave one) could not be emptied by anyone but root.
  fchmod(folder.get(), (info.st_mode & 07777) | S_IRWXU);
  bool ok = true;
  {
    // `closedir` closes the descriptor it was given, and `folder` is still needed to remove the
    // children.
    int listFd = dup(folder.get());
    DIR* list = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!list) {
      if (listFd >= 0) close(listFd);
      return false;
    }
    std::vector<std::string> names;
    while (auto* entry = readdir(list)) {
      std::string child = entry->d_name;
      if (child != "." && child != "..") names.push_back(child);
    }
    closedir(list);
    // The call stands before `ok`, so one failure is remembered but the remaining children are
    // still tried.
    for (const auto& child : names) ok = removeTreeAt(folder.get(), child) && ok;
  }
  return unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
}

namespace {

// Depth 0 is the starting folder. Each level keeps one descriptor open while its children are
// walked, and a tree past the limit fails the whole walk instead of being cut short.
bool walkBelow(int folderFd, const std::string& prefix, const TreeVisitor& visit, int depth) {
  // Deeper than any install folder, and it keeps the descriptors bounded.
  if (depth > 256) return false;
  int listFd = dup(folderFd);
  DIR* list = listFd >= 0 ? fdopendir(listFd) : nullptr;
  if (!list) {
    if (listFd >= 0) close(listFd);
    return false;
  }
  // A duplicate shares its read position with the original, so a second walk over the same
  // descriptor would otherwise start at the end and find nothing.
  rewinddir(list);
  std::vector<std::string> names;
  while (auto* entry = readdir(list)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(list);
  for (const auto& name : names) {
    struct stat info {};
    if (fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    auto relative = prefix.empty() ? name : prefix + "/" + name;
    // The visitor runs before the folder is entered, so what it does to the entry takes effect
    // first. Paths grow as "a", then "a/b".
    if (!visit(relative, folderFd, name.c_str(), info)) return false;
    if (S_ISDIR(info.st_mode)) {
      UniqueFd inner(openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!inner || !walkBelow(inner.get(), relative, visit, depth + 1)) return false;
    }
  }
  return true;
}

}  // namespace

bool walkTreeAt(int folderFd, const TreeVisitor& visit) {
  return walkBelow(folderFd, "", visit, 0);
}

std::optional<std::string> readSmallFileAt(int folderFd, const std::string& name, std::uintmax_t limit) {
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the type check
  // then turns it away.
  UniqueFd file(openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!file || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(info.st_size) > limit) return std::nullopt;
  std::string bytes;
  char buffer[16384];
  for (;;) {
    auto got = read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    // The size was checked before reading, but the file may grow meanwhile, so the limit is held
    // against the bytes really read. Exactly `limit` bytes still pass.
    if (bytes.size() + static_cast<size_t>(got) > limit) return std::nullopt;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

bool syncFolderAt(int folderFd) {
  // `fsync` does not work on a path-only descriptor, so the folder is opened again for reading
  // through ".".
  UniqueFd folder(openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return folder && fsync(folder.get()) == 0;
}

}  // namespace orvik::installer
