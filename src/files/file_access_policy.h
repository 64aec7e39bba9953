// Which local files the page may reach by naming a path: what orvikfile://
// serves, what the viewers show, what the file helper saves, opens, reveals,
// reads back or deletes. Nothing on Linux confines the program the way an
// application sandbox would, so this one policy decides for every message
// that takes a path: only regular files inside the documents folder, inside
// the user's download folder, or picked by the user in a file chooser during
// this run. Every decision is made on the file's real path, after links and
// ".." are resolved, and without opening the file (a FIFO or a device is
// refused on its type, so a check never blocks on it).
//
// How far a file may go narrows with what is done to it (FileUse): showing a
// copy of it reaches every allowed place; handing it to another application,
// revealing it or reading it back to the page, and deleting it, reach only
// the documents folder, where the program itself wrote it.
// THREAD-SAFETY: any thread; the picked-file list has its own lock.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace orvik {

enum class FileUse {
  // Read and shown by the program, served to the page, saved as a copy.
  show,
  // Opened in another application, revealed in the file manager, read back.
  open,
  // Removed. The name itself must be no link.
  remove,
};

class FileAccessPolicy {
 public:
  using RootsProvider = std::function<std::vector<std::filesystem::path>()>;
  using FolderProvider = std::function<std::filesystem::path()>;

  // `roots` names the folders whose files may be shown; it is asked on every
  // check, so folders made later (the download folder) count at once.
  // `documents` names the one folder whose files may be opened and deleted.
  explicit FileAccessPolicy(RootsProvider roots, FolderProvider documents = programDocuments);

  // The program's places: the documents folder and the download folder.
  static std::vector<std::filesystem::path> programRoots();
  static std::filesystem::path programDocuments();

  // A file the user chose in a file chooser of this run (the web host's file
  // chooser reports each one).
  void allowPickedFile(const std::filesystem::path& file);

  // Whether `realPath` (already resolved, as the kernel names an open file)
  // may be shown.
  bool allows(const std::filesystem::path& realPath) const;

  // The real path of the regular file `path` names when `use` may reach it;
  // none for anything else (relative paths, NUL bytes, folders, FIFOs,
  // devices, missing files, places outside). The file is never opened.
  std::optional<std::filesystem::path> fileFor(std::string_view path, FileUse use) const;

 private:
  RootsProvider roots_;
  FolderProvider documents_;
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> picked_;
};

// Whether `path` is `folder` itself or lies below it, comparing whole path
// components ("/a/bc" is not inside "/a/b").
bool isPathInside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace orvik
