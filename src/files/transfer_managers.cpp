/*
 * Writes files that arrive in chunks, each under a transfer id. ChunkedFileWriter maps the id to
 * an open descriptor: start adds the entry, append writes through it, and finish takes it out,
 * closes it and returns either the path or a failure. A failed write is remembered in the entry,
 * so it still decides the outcome at finish. The document, image and video managers choose the
 * file name and leave the rest to their own writer. The table has no lock, so the calls that
 * change it must come on the main queue.
 */
#include "files/transfer_managers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_security.h"
#include "files/documents_folder.h"
#include "platform/base/file_io.h"
#include "platform/dispatch/queue_checker.h"

namespace orvik {
namespace fs = std::filesystem;
namespace {

// Far more copies of one name than anyone keeps; beyond it the start fails
// rather than searching for ever.
constexpr int kMaxCopyNumber = 10000;

// O_EXCL makes the check and the creation one step, so an existing file is never opened, nor is a
// symbolic link at that name followed. On failure errno is left for the caller, which tells a
// taken name (EEXIST) from other errors.
int openNew(const fs::path& file) {
  int fd;
  do {
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

const char* describe(TransferStatus status) {
  switch (status) {
    case TransferStatus::ok: return "ok";
    case TransferStatus::invalidTransferId: return "invalid transfer id";
    case TransferStatus::unknownTransfer: return "unknown transfer";
    case TransferStatus::cannotCreateFile: return "cannot create file";
    case TransferStatus::writeFailed: return "write failed";
    case TransferStatus::closeFailed: return "close failed";
  }
  return "unknown";
}

ChunkedFileWriter::ChunkedFileWriter(FolderProvider folder) : folder_(std::move(folder)) {}

ChunkedFileWriter::~ChunkedFileWriter() {
  for (auto& [id, transfer] : transfers_) {
    if (transfer.fd >= 0) ::close(transfer.fd);
  }
}

TransferStatus ChunkedFileWriter::start(std::string_view transferId, const std::string& fileName) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (!isAcceptableTransferId(transferId)) return TransferStatus::invalidTransferId;
  const fs::path folder = folder_();

  // A start for an open id starts that transfer over: its handle is closed
  // and, when the name is the same, its own file is emptied and reused.
  if (auto open = transfers_.find(transferId); open != transfers_.end()) {
    // The entry leaves the table before the file is reopened, so a failed open can't leave a
    // closed descriptor behind under this id.
    Transfer previous = std::move(open->second);
    transfers_.erase(open);
    if (previous.fd >= 0) ::close(previous.fd);
    // Compares the name asked for, not the one on disk: if "a.pdf" was stored as "a 2.pdf", a
    // restart with "a.pdf" empties and reuses "a 2.pdf".
    if (previous.requestedName == fileName) {
      const int fd = ::open(previous.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) return TransferStatus::cannotCreateFile;
      transfers_.emplace(std::string(transferId), Transfer{previous.file, fileName, fd, false});
      return TransferStatus::ok;
    }
  }

  // The plain name is tried first, then numbers from 2: with "a.pdf" and "a 2.pdf" taken, the
  // third round creates "a 3.pdf".
  for (int k = 1; k <= kMaxCopyNumber; ++k) {
    const fs::path candidate = folder / (k == 1 ? fileName : numberedCopyName(fileName, k));
    const int fd = openNew(candidate);
    if (fd >= 0) {
      transfers_.emplace(std::string(transferId), Transfer{candidate, fileName, fd, false});
      return TransferStatus::ok;
    }
    // Any other error, such as a missing folder, would most likely recur for each number, so the
    // search stops.
    if (errno != EEXIST) return TransferStatus::cannotCreateFile;
  }
  return TransferStatus::cannotCreateFile;
}

TransferStatus ChunkedFileWriter::append(std::string_view transferId, std::string_view bytes) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto open = transfers_.find(transferId);
  if (open == transfers_.end()) return TransferStatus::unknownTransfer;
  Transfer& transfer = open->second;
  // Once a chunk is lost, writing later ones would leave a gap in the file.
  if (transfer.failed) return TransferStatus::writeFailed;
  if (!platform::writeAll(transfer.fd, bytes)) {
    transfer.failed = true;
    return TransferStatus::writeFailed;
  }
  return TransferStatus::ok;
}

void ChunkedFileWriter::fail(std::string_view transferId) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (auto open = transfers_.find(transferId); open != transfers_.end()) open->second.failed = true;
}

TransferFinish ChunkedFileWriter::finish(std::string_view transferId) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto open = transfers_.find(transferId);
  if (open == transfers_.end()) return {TransferStatus::unknownTransfer, {}};
  Transfer transfer = std::move(open->second);
  // Removed whatever the outcome, so the id is free again and a second finish reports
  // unknownTransfer.
  transfers_.erase(open);

  // The result matters because some file systems report a delayed write error only at close.
  const bool closed = ::close(transfer.fd) == 0;
  if (transfer.failed || !closed) {
    // Never hand the page a file with bytes missing.
    std::error_code ec;
    fs::remove(transfer.file, ec);
    return {transfer.failed ? TransferStatus::writeFailed : TransferStatus::closeFailed, {}};
  }
  return {TransferStatus::ok, transfer.file};
}

bool ChunkedFileWriter::isOpen(std::string_view transferId) const { return transfers_.contains(transferId); }

DocTransferManager::DocTransferManager(ChunkedFileWriter::FolderProvider folder) : writer_(std::move(folder)) {}

TransferStatus DocTransferManager::start(std::string_view transferId, std::string_view fileName) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  return writer_.start(transferId, FileSecurity::sanitizedFileName(fileName));
}

TransferFinish DocTransferManager::finish(std::string_view transferId) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  TransferFinish result = writer_.finish(transferId);
  // Only a successful result carries a path to mark.
  if (result.status == TransferStatus::ok) FileSecurity::markQuarantined(result.file);
  return result;
}

ImgTransferManager::ImgTransferManager(ChunkedFileWriter::FolderProvider folder) : writer_(std::move(folder)) {}

TransferStatus ImgTransferManager::start(std::string_view transferId, const std::optional<std::string>& fileName) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (fileName) return writer_.start(transferId, FileSecurity::sanitizedFileName(*fileName));
  // Here the id becomes the file name, so it must pass the stricter rule; with a name given it is
  // only a key, which the writer checks itself.
  if (!isValidTransferId(transferId)) return TransferStatus::invalidTransferId;
  return writer_.start(transferId, std::string(transferId) + ".jpg");
}

VideoTransferManager::VideoTransferManager(ChunkedFileWriter::FolderProvider folder) : writer_(std::move(folder)) {}

std::string VideoTransferManager::fileExtension(std::string_view mimeType) {
  std::string lower(mimeType);
  // Lowers ASCII letters only, independent of the locale, so "Video/WebM" gives "webm".
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "video/quicktime") return "mov";
  if (lower == "video/x-msvideo") return "avi";
  if (lower == "video/webm") return "webm";
  if (lower == "video/x-matroska") return "mkv";
  return "mp4";
}

TransferStatus VideoTransferManager::start(std::string_view transferId, std::string_view mimeType,
                                           std::int64_t /*totalSize*/) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  // Checked before the id is built into a file name.
  if (!isValidTransferId(transferId)) return TransferStatus::invalidTransferId;
  return writer_.start(transferId, std::string(transferId) + "." + fileExtension(mimeType));
}

}  // namespace orvik
