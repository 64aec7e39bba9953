#include "viewers/rich_text/read/docx/docx_zip.h"

#include <archive.h>
#include <archive_entry.h>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>


namespace orvik::richtext::docx {

namespace {

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

std::uint64_t readLittle(std::string_view bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + std::size_t(i)]);
  return value;
}

ReadStatus checkDirectory(std::string_view bytes, const Limits& limits) {
  if (bytes.size() < 22) return ReadStatus::malformed;
  // The most entries found at one of `starts` (past the bound, one more than
  // it), and where that directory starts.
  const auto count = [&](const std::vector<std::uint64_t>& starts) {
    std::pair<std::size_t, std::uint64_t> most{0, 0};
    for (const std::uint64_t start : starts) {
      std::size_t at = std::size_t(std::min<std::uint64_t>(start, bytes.size()));
      std::size_t entries = 0;
      while (at + 46 <= bytes.size() && bytes.substr(at, 4) == "PK\x01\x02") {
        if (++entries > limits.zipEntries) return std::make_pair(entries, start);
        at += 46 + readLittle(bytes, at + 28, 2) + readLittle(bytes, at + 30, 2) + readLittle(bytes, at + 32, 2);
      }
      if (entries > most.first) most = {entries, start};
    }
    return most;
  };
  const std::size_t lowest = bytes.size() > 22 + 65535 ? bytes.size() - 22 - 65535 : 0;
  std::vector<std::uint64_t> zip64, plain;
  for (std::size_t end = bytes.size() - 22 + 1; end-- > lowest;) {
    if (bytes.substr(end, 4) != "PK\x05\x06") continue;
    if (end >= 20 && bytes.substr(end - 20, 4) == "PK\x06\x07") {
      const std::uint64_t record = readLittle(bytes, end - 20 + 8, 8);
      if (bytes.size() >= 56 && record <= bytes.size() - 56 && bytes.substr(std::size_t(record), 4) == "PK\x06\x06") {
        const std::uint64_t size = readLittle(bytes, std::size_t(record) + 40, 8);
        zip64.push_back(readLittle(bytes, std::size_t(record) + 48, 8));
        if (size <= record) zip64.push_back(record - size);
      }
    }
    const std::uint64_t size = readLittle(bytes, end + 12, 4), offset = readLittle(bytes, end + 16, 4);
    const bool holds = readLittle(bytes, end + 4, 2) == 0 && readLittle(bytes, end + 6, 2) == 0 &&
                       readLittle(bytes, end + 8, 2) == readLittle(bytes, end + 10, 2) && offset + size <= end;
    if (holds) {
      plain.push_back(offset);
      plain.push_back(end - size);  // where it is when data was put before the zip
    }
    if (holds || !zip64.empty()) break;
  }
  if (zip64.empty() && plain.empty()) return ReadStatus::malformed;
  const auto wide = count(zip64), narrow = count(plain);
  if (wide.first > limits.zipEntries || narrow.first > limits.zipEntries) return ReadStatus::tooLarge;
  if (!zip64.empty() && !plain.empty() && wide != narrow) return ReadStatus::malformed;
  return ReadStatus::ok;
}

auto ZipReader::read(const std::function<std::optional<Bound>(const std::string&)>& wanted,
                  std::unordered_map<std::string, std::string>& parts) -> ReadStatus {
  std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
  archive_read_support_format_zip_seekable(reader.get());
  if (archive_read_open_memory(reader.get(), bytes_.data(), bytes_.size()) != ARCHIVE_OK) {
    return ReadStatus::malformed;
  }
  // However well it packs, an XML part may not inflate past this.
  const std::size_t xmlBound =
      std::min(limits_.entryBytes, limits_.zipRatio * std::max<std::size_t>(bytes_.size(), 1));
  archive_entry* entry = nullptr;
  for (std::size_t entries = 0;;) {
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) return ReadStatus::ok;
    if (next < ARCHIVE_WARN) return ReadStatus::malformed;
    // A zip of exactly the bound's entries is read; one more is not.
    if (++entries > limits_.zipEntries) return ReadStatus::tooLarge;
    const char* name = archive_entry_pathname(entry);
    if (!name) continue;
    const std::string entryName(name);
    const auto bound = wanted(entryName);
    if (!bound || parts.count(entryName)) continue;
    // A picture part inflates no further than an XML part may: a few
    // bytes of a packed run of zeros are no picture anyone sent.
    const std::size_t allowed = *bound == Bound::xml ? xmlBound : std::min(xmlBound, limits_.pictureBytes);
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > la_int64_t(allowed)) {
      if (*bound == Bound::xml) return ReadStatus::tooLarge;
      continue;  // a picture too large is shown by its placeholder
    }
    // The stated size is the sender's word: the bounds hold while inflating.
    std::string data;
    std::array<char, 64 * 1024> chunk;
    bool tooLarge = false;
    for (;;) {
      const la_ssize_t got = archive_read_data(reader.get(), chunk.data(), chunk.size());
      if (got == 0) break;
      if (got < 0) {
        if (*bound == Bound::xml) return ReadStatus::malformed;
        tooLarge = true;
        break;
      }
      if (std::size_t(got) > total_) return ReadStatus::tooLarge;
      total_ -= std::size_t(got);
      if (data.size() + std::size_t(got) > allowed) {
        if (*bound == Bound::xml) return ReadStatus::tooLarge;
        tooLarge = true;
        break;
      }
      data.append(chunk.data(), std::size_t(got));
    }
    if (!tooLarge) parts.emplace(entryName, std::move(data));
  }
}

}  // namespace orvik::richtext::docx
