// The zip a DOCX is, read within bounds: its central directory's entries
// counted before libarchive keeps a record of each, every entry inflated or
// skipped counted against one total, and each against its own bound.
// May include: the model and the read wing's own headers (read/, read/docx/).
// THREAD-SAFETY: one reader per read, on the reading thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "viewers/rich_text/read/read_limits.h"
#include "viewers/rich_text/read/read_status.h"

namespace orvik::richtext::docx {

std::uint64_t readLittle(std::string_view bytes, std::size_t at, int count);

// Counts the central directory's entries as libarchive will walk them (it
// keeps a record for each, whatever the end record says) before it does.
// The end record is found as libarchive finds it: the last one that holds
// together, or one after a zip64 locator. Where both a zip64 record and the
// 32-bit end record name a directory, libarchive may take either (it checks
// the zip64 one further than can be seen here): both are counted, and a file
// whose two records name different directories is refused, as no reader
// could tell which one the sender meant.
ReadStatus checkDirectory(std::string_view bytes, const Limits& limits);

// Reads the zip's entries that `wanted` picks, each within its bound, all of
// them within what is left of `total`.
class ZipReader {
 public:
  ZipReader(std::string_view bytes, const Limits& limits)
      : bytes_(bytes), limits_(limits), total_(limits.zipTotalBytes) {}

  enum class Bound { xml, picture };

  // Adds the entries to `parts`; the status of the first fault.
  ReadStatus read(const std::function<std::optional<Bound>(const std::string&)>& wanted,
                  std::unordered_map<std::string, std::string>& parts);

 private:
  std::string_view bytes_;
  const Limits& limits_;
  std::size_t total_;
};

}  // namespace orvik::richtext::docx
