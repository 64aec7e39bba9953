#include "files/file_access_policy.h"

#include "files/documents_folder.h"
#include "platform/identity/app_folders.h"

namespace orvik {
namespace fs = std::filesystem;

namespace {

// `folder` with its links resolved; none when it does not exist (it holds
// nothing then) or is the file system's root (it would hold everything).
std::optional<fs::path> realFolder(const fs::path& folder) {
  if (folder.empty()) return std::nullopt;
  std::error_code ec;
  fs::path real = fs::canonical(folder, ec);
  if (ec || real == real.root_path()) return std::nullopt;
  return real;
}

}  // namespace

FileAccessPolicy::FileAccessPolicy(RootsProvider roots, FolderProvider documents)
    : roots_(std::move(roots)), documents_(std::move(documents)) {}

std::vector<fs::path> FileAccessPolicy::programRoots() { return {programDocuments(), downloadsFolder()}; }

fs::path FileAccessPolicy::programDocuments() { return platform::documentsFolder(); }

void FileAccessPolicy::allowPickedFile(const fs::path& file) {
  std::error_code ec;
  fs::path real = fs::canonical(file, ec);
  if (ec) return;
  std::lock_guard lock(mutex_);
  picked_.insert(std::move(real));
}

bool FileAccessPolicy::allows(const fs::path& realPath) const {
  if (!realPath.is_absolute()) return false;
  {
    std::lock_guard lock(mutex_);
    if (picked_.contains(realPath)) return true;
  }
  for (const fs::path& root : roots_()) {
    const auto realRoot = realFolder(root);
    if (realRoot && isPathInside(realPath, *realRoot)) return true;
  }
  return false;
}

std::optional<fs::path> FileAccessPolicy::fileFor(std::string_view path, FileUse use) const {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  const fs::path given(path);
  if (!given.is_absolute()) return std::nullopt;
  std::error_code ec;
  // The type is read with stat, never by opening: a FIFO would block an
  // open, a device could act on it.
  if (use == FileUse::remove && !fs::is_regular_file(fs::symlink_status(given, ec))) return std::nullopt;
  const fs::path real = fs::canonical(given, ec);
  if (ec || !fs::is_regular_file(fs::status(real, ec))) return std::nullopt;
  if (use == FileUse::show) return allows(real) ? std::optional(real) : std::nullopt;
  const auto documents = realFolder(documents_ ? documents_() : fs::path());
  if (!documents || !isPathInside(real, *documents)) return std::nullopt;
  return real;
}

bool isPathInside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing slash of the folder
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace orvik
