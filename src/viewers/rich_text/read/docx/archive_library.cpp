// The word-processing reader's calls into the archive library, each handed
// on to the library opened on first use, so that a run that never opens
// such a document never loads it (nor the ACL and hashing libraries it pulls
// in). Without the library a reader cannot be made and a document fails to
// open as a damaged one does; the reader's callers already handle that.
#include "viewers/rich_text/read/docx/archive_library.h"

#include <archive.h>
#include <archive_entry.h>

#include "platform/process/lazy_library.h"

namespace {

orvik::platform::LazyLibrary& archiveLibrary() {
  static auto* library = new orvik::platform::LazyLibrary(ORVIK_ARCHIVE_SONAME);
  return *library;
}

}  // namespace

namespace orvik {

bool isArchiveLibraryLoaded() { return archiveLibrary().isOpen(); }

}  // namespace orvik

extern "C" {

struct archive* archive_read_new(void) {
  static const auto real = archiveLibrary().function<decltype(&archive_read_new)>("archive_read_new");
  return real ? real() : nullptr;
}

int archive_read_support_format_zip_seekable(struct archive* reader) {
  static const auto real =
      archiveLibrary().function<decltype(&archive_read_support_format_zip_seekable)>(
          "archive_read_support_format_zip_seekable");
  return real ? real(reader) : ARCHIVE_FATAL;
}

int archive_read_open_memory(struct archive* reader, const void* bytes, size_t size) {
  static const auto real = archiveLibrary().function<decltype(&archive_read_open_memory)>("archive_read_open_memory");
  return real ? real(reader, bytes, size) : ARCHIVE_FATAL;
}

int archive_read_next_header(struct archive* reader, struct archive_entry** entry) {
  static const auto real = archiveLibrary().function<decltype(&archive_read_next_header)>("archive_read_next_header");
  return real ? real(reader, entry) : ARCHIVE_FATAL;
}

la_ssize_t archive_read_data(struct archive* reader, void* buffer, size_t size) {
  static const auto real = archiveLibrary().function<decltype(&archive_read_data)>("archive_read_data");
  return real ? real(reader, buffer, size) : ARCHIVE_FATAL;
}

int archive_read_free(struct archive* reader) {
  static const auto real = archiveLibrary().function<decltype(&archive_read_free)>("archive_read_free");
  return real ? real(reader) : ARCHIVE_FATAL;
}

const char* archive_entry_pathname(struct archive_entry* entry) {
  static const auto real = archiveLibrary().function<decltype(&archive_entry_pathname)>("archive_entry_pathname");
  return real ? real(entry) : nullptr;
}

la_int64_t archive_entry_size(struct archive_entry* entry) {
  static const auto real = archiveLibrary().function<decltype(&archive_entry_size)>("archive_entry_size");
  return real ? real(entry) : 0;
}

int archive_entry_size_is_set(struct archive_entry* entry) {
  static const auto real = archiveLibrary().function<decltype(&archive_entry_size_is_set)>("archive_entry_size_is_set");
  return real ? real(entry) : 0;
}

}  // extern "C"
