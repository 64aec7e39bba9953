#include "installer/safe_unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "installer/held_folder.h"

namespace orvik::installer {
namespace {

// The kernel gives up after 40 links in one lookup; so do we.
constexpr int kMaxLinkHops = 40;

std::string withoutDotSlash(std::string name) {
  while (name.rfind("./", 0) == 0) name.erase(0, 2);
  return name;
}

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) path += (i ? "/" : "") + parts[i];
  return path;
}

// What the first pass and the second both know of the tree being built.
class TreeModel {
 public:
  enum class Kind { folder, file, link };

  explicit TreeModel(const UnpackLimits& limits) : limits_(limits) {}

  // Checks one header and records what it makes. `relative` receives the
  // normal path, empty for the archive's own root folder.
  UnpackStatus admit(archive_entry* entry, std::string& relative) {
    const char* rawName = archive_entry_pathname(entry);
    std::string name = rawName ? rawName : "";
    if (auto status = checkEntryPath(name); status != UnpackStatus::ok) return status;
    relative = normalEntryPath(name);
    if (relative.empty()) return UnpackStatus::ok;
    if (++entries_ > limits_.maxEntries) return UnpackStatus::tooManyEntries;
    if (archive_entry_perm(entry) & (S_ISUID | S_ISGID | S_ISVTX)) return UnpackStatus::privilegeBits;

    mode_t type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    Kind kind;
    std::string target;
    if (hardlink) {
      // Two names of one file would share its mode, and the signed manifest
      // gives each name its own; the release tool never writes one.
      return checkEntryPath(hardlink) == UnpackStatus::ok ? UnpackStatus::hardLink : UnpackStatus::linkOutside;
    } else if (type == AE_IFLNK) {
      const char* linkTarget = archive_entry_symlink(entry);
      if (!linkTarget || !*linkTarget || linkTarget[0] == '/') return UnpackStatus::linkOutside;
      kind = Kind::link;
      target = linkTarget;
    } else if (type == AE_IFREG) {
      kind = Kind::file;
    } else if (type == AE_IFDIR) {
      kind = Kind::folder;
    } else {
      return UnpackStatus::specialFile;
    }

    // Every folder on the way must be a folder: never a link, which the
    // write would follow, nor a file.
    auto parts = components(relative);
    for (size_t depth = 1; depth < parts.size(); ++depth) {
      auto [at, made] = nodes_.try_emplace(joined(parts, depth), Node{Kind::folder, {}});
      if (!made && at->second.kind != Kind::folder) return UnpackStatus::duplicateEntry;
    }
    auto [at, made] = nodes_.try_emplace(relative, Node{kind, target});
    if (!made && !(kind == Kind::folder && at->second.kind == Kind::folder)) return UnpackStatus::duplicateEntry;
    if (kind == Kind::link) links_[relative] = target;

    if (kind == Kind::file) {
      // A sparse file's size is its whole length: that is what a reader of
      // the installed file would get.
      la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
      if (declared < 0) return UnpackStatus::unreadable;
      if (auto status = count(static_cast<std::uint64_t>(declared)); status != UnpackStatus::ok) return status;
    }
    return UnpackStatus::ok;
  }

  UnpackStatus count(std::uint64_t bytes) {
    if (bytes > limits_.maxFileBytes) return UnpackStatus::tooLarge;
    totalBytes_ += bytes;
    if (totalBytes_ > limits_.maxTotalBytes) return UnpackStatus::tooLarge;
    return UnpackStatus::ok;
  }

  // Links are judged on the finished tree: a later entry can change what an
  // earlier link's path runs through.
  bool linksInside() const { return linksStayInside(links_); }

 private:
  struct Node {
    Kind kind;
    std::string target;
  };
  UnpackLimits limits_;
  std::map<std::string, Node> nodes_;
  std::map<std::string, std::string> links_;
  std::uint64_t entries_ = 0;
  std::uint64_t totalBytes_ = 0;
};

// Writes the admitted entries below one folder, by descriptor only: every
// folder on an entry's way is entered without following links, and nothing
// is made where something already is.
class TreeWriter {
 public:
  explicit TreeWriter(int rootFd) : rootFd_(rootFd) {}

  UnpackStatus write(archive* reader, archive_entry* entry, const std::string& relative, const UnpackLimits& limits) {
    auto parts = components(relative);
    auto parent = folderOf(parts, /*create=*/true);
    if (!parent) return UnpackStatus::writeFailed;
    const char* name = parts.back().c_str();
    mode_t mode = archive_entry_perm(entry) & 0777;
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        if (mkdirat(parent.get(), name, 0700) != 0 && errno != EEXIST) return UnpackStatus::writeFailed;
        folderModes_.emplace_back(relative, mode);
        return UnpackStatus::ok;
      case AE_IFLNK:
        return symlinkat(archive_entry_symlink(entry), parent.get(), name) == 0 ? UnpackStatus::ok
                                                                               : UnpackStatus::writeFailed;
      case AE_IFREG: return writeFile(reader, entry, parent.get(), name, mode, limits);
      default: return UnpackStatus::specialFile;
    }
  }

  // Folders get their modes last, deepest first, so that none is closed to
  // its own writer while it is filled.
  UnpackStatus finish() {
    std::sort(folderModes_.begin(), folderModes_.end(), [](const auto& a, const auto& b) {
      return std::count(a.first.begin(), a.first.end(), '/') > std::count(b.first.begin(), b.first.end(), '/');
    });
    for (const auto& [relative, mode] : folderModes_) {
      auto parts = components(relative);
      auto parent = folderOf(parts, /*create=*/false);
      UniqueFd folder(parent ? openat(parent.get(), parts.back().c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                             : -1);
      if (!folder || fchmod(folder.get(), mode) != 0) return UnpackStatus::writeFailed;
    }
    return UnpackStatus::ok;
  }

 private:
  // The folder holding the last of `parts`.
  UniqueFd folderOf(const std::vector<std::string>& parts, bool create) {
    UniqueFd at(openat(rootFd_, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (size_t i = 0; at && i + 1 < parts.size(); ++i) {
      // A folder the archive does not list gets the usual mode.
      if (create && mkdirat(at.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) return UniqueFd();
      at = UniqueFd(openat(at.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return at;
  }

  static UnpackStatus writeFile(archive* reader, archive_entry* entry, int parentFd, const char* name, mode_t mode,
                                const UnpackLimits& limits) {
    UniqueFd file(openat(parentFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return UnpackStatus::writeFailed;
    la_int64_t declared = archive_entry_size(entry);
    std::uint64_t written = 0;
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int r = archive_read_data_block(reader, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK) return UnpackStatus::unreadable;
      // The header was counted; the data may not reach past it.
      written += size;
      if (offset < 0 || offset + static_cast<la_int64_t>(size) > declared) return UnpackStatus::tooLarge;
      if (written > limits.maxFileBytes) return UnpackStatus::tooLarge;
      for (size_t done = 0; done < size;) {
        auto put = pwrite(file.get(), static_cast<const char*>(block) + done, size - done,
                          static_cast<off_t>(offset + static_cast<la_int64_t>(done)));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return UnpackStatus::writeFailed;
        done += static_cast<size_t>(put);
      }
    }
    // A sparse file's last hole is no block: the length comes from the header.
    if (ftruncate(file.get(), declared) != 0 || fchmod(file.get(), mode) != 0) return UnpackStatus::writeFailed;
    return close(file.release()) == 0 ? UnpackStatus::ok : UnpackStatus::writeFailed;
  }

  int rootFd_;
  std::vector<std::pair<std::string, mode_t>> folderModes_;
};

// One pass; writes below `rootFd` when a writer is given.
UnpackResult pass(int archiveFd, TreeWriter* writer, const UnpackLimits& limits) {
  auto reader = openTarReader(archiveFd);
  if (!reader) return {UnpackStatus::unreadable, ""};
  TreeModel tree(limits);
  archive_entry* entry = nullptr;
  for (;;) {
    int read = archive_read_next_header(reader.get(), &entry);
    if (read == ARCHIVE_EOF) break;
    if (read != ARCHIVE_OK) return {UnpackStatus::unreadable, ""};
    const char* rawName = archive_entry_pathname(entry);
    std::string name = rawName ? rawName : "";
    std::string relative;
    if (auto status = tree.admit(entry, relative); status != UnpackStatus::ok) return {status, name};
    if (relative.empty() || !writer) continue;
    if (auto status = writer->write(reader.get(), entry, relative, limits); status != UnpackStatus::ok) {
      return {status, name};
    }
  }
  if (!tree.linksInside()) return {UnpackStatus::linkOutside, ""};
  if (writer) {
    if (auto status = writer->finish(); status != UnpackStatus::ok) return {status, ""};
  }
  return {UnpackStatus::ok, ""};
}

// Opens a file the caller names by path, for the path overloads.
UniqueFd openForReading(const std::filesystem::path& file) {
  return UniqueFd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

}  // namespace

UnpackLimits limitsForArchive(std::uint64_t archiveBytes) {
  UnpackLimits limits;
  std::uint64_t growth = archiveBytes > kMaxUnpackedBytes ? kMaxUnpackedBytes : archiveBytes * 4 + (16ull << 20);
  limits.maxTotalBytes = growth < kMaxUnpackedBytes ? growth : kMaxUnpackedBytes;
  limits.maxFileBytes = limits.maxTotalBytes < kMaxUnpackedFileBytes ? limits.maxTotalBytes : kMaxUnpackedFileBytes;
  limits.maxEntries = kMaxArchiveEntries;
  return limits;
}

std::string normalEntryPath(const std::string& name) {
  auto parts = components(withoutDotSlash(name));
  return joined(parts, parts.size());
}

UnpackStatus checkEntryPath(const std::string& raw) {
  auto name = withoutDotSlash(raw);
  if (!name.empty() && name.front() == '/') return UnpackStatus::absolutePath;
  for (const auto& part : components(name)) {
    if (part == "..") return UnpackStatus::parentReference;
  }
  return UnpackStatus::ok;
}

bool linksStayInside(const std::map<std::string, std::string>& links) {
  for (const auto& [path, firstTarget] : links) {
    auto where = components(path);
    if (where.empty()) return false;
    where.pop_back();  // a target is read from the link's own folder
    std::deque<std::string> todo;
    for (auto& part : components(firstTarget)) todo.push_back(part);
    if (firstTarget.empty() || firstTarget.front() == '/') return false;
    int hops = 0;
    while (!todo.empty()) {
      auto part = std::move(todo.front());
      todo.pop_front();
      if (part == "..") {
        if (where.empty()) return false;
        where.pop_back();
        continue;
      }
      where.push_back(part);
      auto link = links.find(joined(where, where.size()));
      if (link == links.end()) continue;
      if (++hops > kMaxLinkHops || link->second.empty() || link->second.front() == '/') return false;
      where.pop_back();
      auto inner = components(link->second);
      todo.insert(todo.begin(), inner.begin(), inner.end());
    }
  }
  return true;
}

void TarReaderCloser::operator()(archive* reader) const {
  archive_read_free(reader);
}

TarReader openTarReader(int archiveFd) {
  // Plain tar only, as the release tool writes it: no decompressor and no
  // other format parser ever sees bytes that have not been verified yet.
  if (archiveFd < 0 || lseek(archiveFd, 0, SEEK_SET) != 0) return nullptr;
  TarReader reader(archive_read_new());
  if (!reader || archive_read_support_format_tar(reader.get()) != ARCHIVE_OK) return nullptr;
  if (archive_read_open_fd(reader.get(), archiveFd, 64 * 1024) != ARCHIVE_OK) return nullptr;
  return reader;
}

bool archiveHoldsFile(int archiveFd, const std::string& name) {
  auto reader = openTarReader(archiveFd);
  if (!reader) return false;
  archive_entry* entry = nullptr;
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    const char* raw = archive_entry_pathname(entry);
    if (normalEntryPath(raw ? raw : "") == name && archive_entry_filetype(entry) == AE_IFREG &&
        !archive_entry_hardlink(entry)) {
      return true;
    }
  }
  return false;
}

UnpackResult scanArchive(int archiveFd, const UnpackLimits& limits) {
  return pass(archiveFd, nullptr, limits);
}

UnpackResult unpackArchiveAt(int archiveFd, int rootFd, const UnpackLimits& limits) {
  // Nothing is written until the whole archive has passed.
  if (auto scanned = scanArchive(archiveFd, limits); scanned.status != UnpackStatus::ok) return scanned;
  TreeWriter writer(rootFd);
  return pass(archiveFd, &writer, limits);
}

UnpackResult unpackArchive(const std::filesystem::path& archivePath, const std::filesystem::path& root) {
  auto archiveFd = openForReading(archivePath);
  struct stat info {};
  if (!archiveFd || fstat(archiveFd.get(), &info) != 0) return {UnpackStatus::unreadable, ""};
  return unpackArchive(archivePath, root, limitsForArchive(static_cast<std::uint64_t>(info.st_size)));
}

UnpackResult unpackArchive(const std::filesystem::path& archivePath, const std::filesystem::path& root,
                           const UnpackLimits& limits) {
  auto archiveFd = openForReading(archivePath);
  if (!archiveFd) return {UnpackStatus::unreadable, ""};
  UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd) return {UnpackStatus::writeFailed, ""};
  return unpackArchiveAt(archiveFd.get(), rootFd.get(), limits);
}

const char* describe(UnpackStatus status) {
  switch (status) {
    case UnpackStatus::ok: return "ok";
    case UnpackStatus::unreadable: return "not a readable archive";
    case UnpackStatus::absolutePath: return "absolute path";
    case UnpackStatus::parentReference: return "\"..\" in a path";
    case UnpackStatus::linkOutside: return "link leaving the archive";
    case UnpackStatus::specialFile: return "device node, FIFO or socket";
    case UnpackStatus::privilegeBits: return "set-user-ID, set-group-ID or sticky bit";
    case UnpackStatus::writeFailed: return "could not write";
    case UnpackStatus::tooLarge: return "larger than an update can be";
    case UnpackStatus::tooManyEntries: return "more entries than an update can hold";
    case UnpackStatus::duplicateEntry: return "a path given twice or below a file or link";
    case UnpackStatus::hardLink: return "hard link";
  }
  return "?";
}

}  // namespace orvik::installer
