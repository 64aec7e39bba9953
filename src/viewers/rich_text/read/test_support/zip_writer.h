// The viewer tests' and benchmarks' way to make a zip as a word processor
// saves one: named entries, deflated unless asked to be stored. Whoever
// includes it links libarchive.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <utility>
#include <vector>

namespace orvik::testing {

inline std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries, bool stored = false) {
  std::string out;
  archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  if (stored) archive_write_set_options(writer, "zip:compression=store");
  archive_write_open(
      writer, &out, nullptr,
      [](archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
        return la_ssize_t(length);
      },
      nullptr);
  for (const auto& [name, content] : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, la_int64_t(content.size()));
    archive_write_header(writer, entry);
    archive_write_data(writer, content.data(), content.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

}  // namespace orvik::testing
