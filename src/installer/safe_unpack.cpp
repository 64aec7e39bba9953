#include "installer/safe_unpack.h"

#include <sys/stat.h>

#include <deque>
#include <memory>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

namespace orvik::installer {
namespace {

// The kernel gives up after 40 links in one lookup; so do we.
constexpr int kMaxLinkHops = 40;

struct ArchiveCloser {
  void operator()(archive* a) const {
    archive_read_free(a);
  }
};
struct WriterCloser {
  void operator()(archive* a) const {
    archive_write_free(a);
  }
};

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
      // Only a file already unpacked: a hard link to a symbolic link would
      // be that link again at another depth, where its target means
      // something else.
      if (checkEntryPath(hardlink) != UnpackStatus::ok) return UnpackStatus::linkOutside;
      auto found = nodes_.find(normalEntryPath(hardlink));
      if (found == nodes_.end() || found->second.kind != Kind::file) return UnpackStatus::linkOutside;
      kind = Kind::file;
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

    if (!hardlink && kind == Kind::file) {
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

std::unique_ptr<archive, ArchiveCloser> openReader(const std::filesystem::path& archivePath) {
  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_gnutar(reader.get());
  if (archive_read_open_filename(reader.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) return nullptr;
  return reader;
}

// One pass; writes under `root` when a writer is given.
UnpackResult pass(const std::filesystem::path& archivePath, const std::filesystem::path& root, archive* writer,
                  const UnpackLimits& limits) {
  auto reader = openReader(archivePath);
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

    const char* hardlink = archive_entry_hardlink(entry);
    if (hardlink) archive_entry_set_hardlink(entry, (root / normalEntryPath(hardlink)).c_str());
    archive_entry_set_pathname(entry, (root / relative).c_str());
    if (archive_write_header(writer, entry) != ARCHIVE_OK) return {UnpackStatus::writeFailed, name};
    if (!hardlink && archive_entry_filetype(entry) == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      std::uint64_t written = 0;
      la_int64_t declared = archive_entry_size(entry);
      for (;;) {
        int r = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return {UnpackStatus::unreadable, name};
        // The header was counted; the data may not reach past it.
        written += size;
        if (offset < 0 || offset + static_cast<la_int64_t>(size) > declared) return {UnpackStatus::tooLarge, name};
        if (written > limits.maxFileBytes) return {UnpackStatus::tooLarge, name};
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
          return {UnpackStatus::writeFailed, name};
        }
      }
    }
    if (archive_write_finish_entry(writer) != ARCHIVE_OK) return {UnpackStatus::writeFailed, name};
  }
  if (!tree.linksInside()) return {UnpackStatus::linkOutside, ""};
  return {UnpackStatus::ok, ""};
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

bool archiveHoldsFile(const std::filesystem::path& archivePath, const std::string& name) {
  auto reader = openReader(archivePath);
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

UnpackResult scanArchive(const std::filesystem::path& archivePath, const UnpackLimits& limits) {
  return pass(archivePath, {}, nullptr, limits);
}

UnpackResult unpackArchive(const std::filesystem::path& archivePath, const std::filesystem::path& root) {
  std::error_code error;
  auto size = std::filesystem::file_size(archivePath, error);
  if (error) return {UnpackStatus::unreadable, ""};
  return unpackArchive(archivePath, root, limitsForArchive(size));
}

UnpackResult unpackArchive(const std::filesystem::path& archivePath, const std::filesystem::path& givenRoot,
                           const UnpackLimits& limits) {
  // Nothing is written until the whole archive has passed.
  if (auto scanned = scanArchive(archivePath, limits); scanned.status != UnpackStatus::ok) return scanned;
  // libarchive's guard refuses any link on the way to an entry, the root's
  // own path included: resolve it first.
  std::error_code error;
  auto root = std::filesystem::canonical(givenRoot, error);
  if (error) return {UnpackStatus::writeFailed, ""};
  std::unique_ptr<archive, WriterCloser> writer(archive_write_disk_new());
  // libarchive's own guards stay on behind ours (entries are written by
  // absolute path under the root, so only its ".." and link guards apply);
  // ownership is never restored.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  auto result = pass(archivePath, root, writer.get(), limits);
  if (result.status != UnpackStatus::ok) return result;
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return {UnpackStatus::writeFailed, ""};
  return result;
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
  }
  return "?";
}

}  // namespace orvik::installer
