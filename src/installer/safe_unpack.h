// Unpacks an update archive (plain tar: no compression, no other format) into
// a private folder, by descriptor. The archive is read twice: a first pass looks at every
// header without writing anything and refuses the whole archive at the first
// entry that could write outside the folder, create something an
// application folder never holds, or take more room than the archive can
// justify; only then does a second pass, making the same checks, write.
//
// Refused: an absolute path, a ".." component, an entry whose folder is a
// link, the same path twice, a device node, FIFO or socket, a set-user-ID,
// set-group-ID or sticky bit, any hard link (the release tool never writes
// one, and two names of one file share one mode), and a symbolic link whose target, followed through the other
// links of the archive as the kernel would follow them, leaves the folder.
// Sizes count as declared by the headers (a sparse file by its full length)
// and as written. What was written before a refusal stays in the folder; the
// caller deletes the folder.
//
// THREAD-SAFETY: blocks on file I/O; no shared state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

struct archive;

namespace orvik::installer {

struct TarReaderCloser {
  void operator()(archive* reader) const;
};
using TarReader = std::unique_ptr<archive, TarReaderCloser>;
// A libarchive reader of `archiveFd` from its start, for plain tar alone;
// null when it cannot be opened. The caller keeps the descriptor open.
TarReader openTarReader(int archiveFd);

enum class UnpackStatus {
  ok,
  unreadable,      // not an archive, truncated, or not openable
  absolutePath,
  parentReference,
  linkOutside,
  specialFile,
  privilegeBits,
  writeFailed,
  tooLarge,        // a file or the whole above its limit
  tooManyEntries,
  duplicateEntry,  // a path given twice, or below something that is no folder
  hardLink,
};

struct UnpackResult {
  UnpackStatus status = UnpackStatus::ok;
  std::string entry;  // the refused entry's name, for the log
};

struct UnpackLimits {
  std::uint64_t maxTotalBytes = 0;
  std::uint64_t maxFileBytes = 0;
  std::uint64_t maxEntries = 0;
};
inline constexpr std::uint64_t kMaxUnpackedBytes = 4ull << 30;
inline constexpr std::uint64_t kMaxUnpackedFileBytes = 1ull << 30;
inline constexpr std::uint64_t kMaxArchiveEntries = 100000;
// A release archive is an uncompressed tar, so its contents are never larger
// than the file; a sparse entry may declare more. Anything well beyond that
// is a bomb, whatever the fixed ceilings allow.
UnpackLimits limitsForArchive(std::uint64_t archiveBytes);

// Writes below the folder `rootFd` only, never through a link, and never
// over anything already there.
[[nodiscard]] UnpackResult unpackArchiveAt(int archiveFd, int rootFd, const UnpackLimits& limits);
// By path, for files only this process can change; the limits from the
// archive's size on disk when not given.
[[nodiscard]] UnpackResult unpackArchive(const std::filesystem::path& archive, const std::filesystem::path& root);
[[nodiscard]] UnpackResult unpackArchive(const std::filesystem::path& archive, const std::filesystem::path& root,
                                         const UnpackLimits& limits);
// The first pass alone: every check, nothing written.
[[nodiscard]] UnpackResult scanArchive(int archiveFd, const UnpackLimits& limits);
const char* describe(UnpackStatus status);

// Whether the archive holds a regular file at the normal path `name`; reads
// headers only.
[[nodiscard]] bool archiveHoldsFile(int archiveFd, const std::string& name);

// A path inside an archive, after a leading "./" is dropped: refused when it
// is absolute or has a ".." component. Exposed for the tests' table.
[[nodiscard]] UnpackStatus checkEntryPath(const std::string& name);
// The path with "./", "." components, doubled and trailing separators taken
// out: the place the entry really lands.
std::string normalEntryPath(const std::string& name);

// Whether every link of `links` (normal relative path → target) resolves
// inside the tree they are in, each followed through the others; a chain
// longer than the kernel follows counts as leaving.
[[nodiscard]] bool linksStayInside(const std::map<std::string, std::string>& links);

}  // namespace orvik::installer
