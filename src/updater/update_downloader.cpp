/*
 * Streams an update archive to disk on a worker queue, checks its size and SHA-256 there, and
 * reports the outcome on the main queue. A start on the main queue marks the state busy and hands
 * the worker a Job holding copies and shared handles, so the transfer needs nothing from the
 * downloader object itself. Results come back as tasks that run only while the downloader still
 * exists. They alone move the state on from downloading, either to installing with a staged file
 * or to an error text, sometimes with an alert.
 */
#include "updater/update_downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>

#include <glib.h>
#include <openssl/evp.h>

#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/task_queue.h"
#include "platform/process/program_end.h"
#include "platform/trust/crypto.h"
#include "updater/update_alerts.h"

namespace orvik {
namespace {

// The folder the downloader made for itself, with everything in it; one it
// cannot remove stays in the temporary folder, with nobody left to tell.
void removeFolder(const std::filesystem::path& folder) {
  // The error_code overload reports failure without throwing, which matters because the
  // downloader's destructor calls this and an exception leaving it would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

constexpr const char* kDownloadAdvice =
    "Switch to a trusted network (home WiFi or mobile data) and try again. No changes were made to your app.";
constexpr const char* kSecurityFailedText = "Security check failed — update blocked.";

// The parameter is unsigned char because std::tolower is undefined for negative values other than
// EOF.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Loops because write may take fewer bytes than it was given: each pass moves on by what was
// taken. A call interrupted by a signal is repeated; other errors end the loop with false.
bool writeAll(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

void removeQuietly(const std::filesystem::path& file) {
  std::error_code ignored;
  // The path is empty when no file was created, so callers can clean up without checking how far
  // the transfer got.
  if (!file.empty()) std::filesystem::remove(file, ignored);
}

// The file's digest, fed to OpenSSL in 1 MiB reads so memory use does not
// grow with the archive.
std::optional<std::string> hashFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> chunk(kUpdateHashChunkBytes);
  for (;;) {
    // The last, short read sets the stream's failure state but still delivers bytes, so they are
    // hashed before the state is tested. A file of 2 MiB + 17 bytes gives two full chunks and then
    // 17 bytes; one of exactly 1 MiB needs a second read that yields 0.
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::streamsize got = in.gcount();
    if (got > 0 && EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(got)) != 1) {
      return std::nullopt;
    }
    if (!in) break;
  }
  // Reaching the end of the file also leaves the loop, so bad() separates a real read error from a
  // normal finish; without it a partial digest could be returned.
  if (in.bad()) return std::nullopt;
  platform::crypto::Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) return std::nullopt;
  return platform::crypto::hexString(digest);
}

}  // namespace

UpdateSecurityAlertText downloadSecurityAlertText(UpdateTrustVerdict verdict, const std::string& host) {
  // Just this verdict gets the redirect text; any other falls through to the certificate text.
  if (verdict == UpdateTrustVerdict::unknownHost) {
    return {kUpdateBlockedTitle,
            "Orvik detected that your update request was redirected to an unknown server (" + host +
                "). This may indicate a Man-in-the-Middle attack — someone on your network may be trying to install "
                "malicious software.",
            kDownloadAdvice};
  }
  return {kUpdateBlockedTitle,
          "Orvik could not verify the identity of the update server (" + host +
              "). Its security certificate did not match the one Orvik expects — someone on your network may be "
              "trying to install malicious software.",
          kDownloadAdvice};
}

UpdateSecurityAlertText tamperedAlertText(const std::string& supportEmail) {
  return {"Update Blocked — File Tampered",
          "The downloaded update file does not match the expected checksum. The file may have been modified or "
          "corrupted during download — this could indicate a network attack.",
          "The downloaded file has been deleted. Try again on a trusted network. If this keeps happening, contact "
          "Orvik support at " +
              supportEmail + "."};
}

UpdateSecurityAlertText invalidSignatureAlertText(const std::string& supportEmail) {
  return {"Update Blocked — Invalid Signature", "This update was not signed by Orvik and has been blocked.",
          "This may indicate tampering or a corrupted download. Try again or contact " + supportEmail + "."};
}

std::optional<std::string> sha256OfFile(const std::filesystem::path& file) { return hashFile(file); }

ArchiveVerdict checkDownloadedArchive(const std::filesystem::path& file, const std::string& expectedSHA256) {
  ArchiveVerdict verdict;
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  // A size that cannot be read counts as 0, so a missing file is reported as tooSmall and not as
  // unreadable.
  verdict.size = error ? 0 : size;
  if (verdict.size < kMinimumUpdateArchiveBytes) {
    verdict.check = ArchiveCheck::tooSmall;
    return verdict;
  }
  const auto digest = sha256OfFile(file);
  if (!digest) {
    verdict.check = ArchiveCheck::unreadable;
    return verdict;
  }
  // The empty expectation is tested explicitly so that a missing checksum fails the archive. Both
  // digests are lowered, so a feed may write its hexadecimal digits in either case.
  if (expectedSHA256.empty() || lowered(*digest) != lowered(expectedSHA256)) verdict.check = ArchiveCheck::tampered;
  return verdict;
}

// Everything a transfer uses: the worker never touches the downloader, which
// may be gone before a transfer stuck in a name lookup ends.
struct UpdateDownloader::Job {
  std::string url;
  std::string expectedSHA256;
  std::filesystem::path folder;
  std::string supportEmail;
  std::shared_ptr<UpdateHttpClient> client;
  platform::TaskQueue* queue;
  std::weak_ptr<UpdateDownloader*> alive;
  std::shared_ptr<UpdateWorkerGate> gate;

  // Two guards cover two moments. The worker reaches the queue through the gate, which the
  // destructor closes, and the weak pointer is locked when the task runs, so a task queued before
  // destruction does nothing afterwards.
  void post(std::function<void(UpdateDownloader&)> task) const {
    gate->pass([&] {
      queue->post([alive = alive, task = std::move(task)] {
        if (auto self = alive.lock()) task(**self);
      });
    });
  }
};

// The client is built from d_.connection, not from the parameter, which has been moved from by
// then; this relies on d_ being declared before client_.
UpdateDownloader::UpdateDownloader(Dependencies dependencies)
    : d_(std::move(dependencies)),
      client_(std::make_shared<UpdateHttpClient>(d_.connection)),
      worker_(std::make_unique<platform::SerialQueue>("com.orvik.updateDownloader")) {}

UpdateDownloader::~UpdateDownloader() {
  // The gate is closed and self_ dropped before the transfer is cancelled, so whatever the worker
  // does on its way out cannot call back into a half-destroyed object.
  gate_->close();
  self_.reset();
  client_->cancel();
  (void)worker_.release();
  // True only for a folder made by folder(); one supplied by the owner is left alone.
  if (removeMadeFolderAtEnd_) {
    removeMadeFolderAtEnd_.reset();
    removeFolder(d_.folder);
  }
}

// The first call stores the new folder in d_.folder, so later downloads reuse it. When it cannot
// be made the path stays empty, which runJob turns into a failed download, and the next start
// tries again.
std::filesystem::path UpdateDownloader::folder() {
  if (d_.folder.empty()) {
    // Readable by this user only: nobody else can swap the archive between
    // its check and its installation.
    if (char* made = g_dir_make_tmp("orvik-update-XXXXXX", nullptr)) {
      d_.folder = made;
      g_free(made);
      removeMadeFolderAtEnd_ =
          std::make_unique<platform::ProgramEndStep>([folder = d_.folder] { removeFolder(folder); });
    }
  }
  return d_.folder;
}

void UpdateDownloader::post(std::function<void(UpdateDownloader&)> task) {
  d_.queue.post([alive = std::weak_ptr<UpdateDownloader*>(self_), task = std::move(task)] {
    if (auto self = alive.lock()) task(**self);
  });
}

void UpdateDownloader::downloadAndInstall(const std::string& url, const std::string& expectedSHA256) {
  // Both flags change on the main queue alone, so this test is enough to keep a second transfer
  // from starting.
  if (state_.isDownloading || state_.isInstalling) return;
  // Parsed only to validate: an address that does not parse returns before any state changes, so
  // the last error stays and observers hear nothing.
  GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return;
  g_uri_unref(parsed);
  state_.isDownloading = true;
  state_.downloadProgress = 0.0;
  state_.errorMessage.reset();
  staged_.reset();
  changed.notify();
  Job job{url, expectedSHA256, folder(), d_.supportEmail, client_, &d_.queue, self_, gate_};
  worker_->post([job = std::move(job)] { runJob(job); });
}

// Runs on the worker. The response callback decides whether to open a file, the body callback
// fills it, and the code after the transfer turns the outcome into tasks for the main queue. Each
// failure found once a file has been written deletes it before reporting.
void UpdateDownloader::runJob(const Job& job) {
  std::filesystem::path file;
  int fd = -1;
  int status = 0;
  bool writeFailed = false;
  std::optional<std::uint64_t> total;
  std::uint64_t written = 0;
  double lastPosted = -1.0;
  const auto result = job.client->get(
      job.url,
      [&](const UpdateHttpClient::Response& response) {
        status = response.status;
        // Declined before a file is opened, so the body of an error page never reaches the disk.
        if (status != 200) return false;
        if (job.folder.empty()) {
          writeFailed = true;
          return false;
        }
        char* uuid = g_uuid_string_random();
        file = job.folder / ("OrvikUpdate_" + std::string(uuid) + ".tar");
        g_free(uuid);
        // O_EXCL makes the open fail if the name already exists, even as a symbolic link, and mode
        // 0600 keeps the archive private to this user.
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
          writeFailed = true;
          // Forgets the name, so the cleanup below cannot delete a file that this transfer did not
          // create.
          file.clear();
          return false;
        }
        total = response.contentLength;
        return true;
      },
      [&](const char* bytes, std::size_t length) {
        if (!writeAll(fd, bytes, length)) {
          writeFailed = true;
          return false;
        }
        written += length;
        // Without an announced length no progress is posted and the value stays at 0.
        if (total && *total > 0) {
          const double progress = std::min(1.0, static_cast<double>(written) / static_cast<double>(*total));
          // Limits the updates to steps of half a percent: with 1,000,000 bytes announced, at
          // least 5,000 more must arrive. Starting from -1 lets the first chunk through, and the
          // second test makes sure 1.0 is posted even after a smaller step.
          if (progress - lastPosted >= 0.005 || progress >= 1.0) {
            lastPosted = progress;
            job.post([progress](UpdateDownloader& self) { self.setProgress(progress); });
          }
        }
        return true;
      });
  // A delayed write error may surface only at close, so it has to count as a failed write before
  // the file is checked.
  if (fd >= 0 && ::close(fd) != 0) writeFailed = true;

  using Outcome = UpdateHttpClient::Outcome;
  // The destructor is what cancels, so only the partial file is dealt with and nothing is
  // reported.
  if (result.outcome == Outcome::cancelled) {
    removeQuietly(file);
    return;
  }
  if (result.outcome == Outcome::refused) {
    const auto refusal = result.refusal.value_or(UpdateTrustEvent{"", UpdateTrustVerdict::untrusted});
    // Posted ahead of the failure below: showSecurityAlert sets the security text, then
    // reportFailure replaces it, so the card ends on the download error while the alert explains
    // the refusal.
    job.post([text = downloadSecurityAlertText(refusal.verdict, refusal.host)](UpdateDownloader& self) {
      self.showSecurityAlert(text);
    });
    // The refused transfer ends with an error, reported like any other.
    job.post([](UpdateDownloader& self) { self.reportFailure(UpdateError::downloadFailed()); });
    return;
  }
  if (result.outcome != Outcome::completed || writeFailed) {
    removeQuietly(file);
    job.post([](UpdateDownloader& self) { self.reportFailure(UpdateError::downloadFailed()); });
    return;
  }
  const ArchiveVerdict verdict = checkDownloadedArchive(file, job.expectedSHA256);
  switch (verdict.check) {
    case ArchiveCheck::accepted:
      job.post([file](UpdateDownloader& self) { self.verified(file); });
      return;
    case ArchiveCheck::tooSmall:
      removeQuietly(file);
      // Whole kibibytes, rounded down: 511,999 bytes are shown as 499 KB.
      job.post([kb = verdict.size / 1024](UpdateDownloader& self) {
        self.reportFailure(UpdateError::installFailed("Download failed: received invalid file (" + std::to_string(kb) +
                                                      " KB). Please check your connection and try again."));
      });
      return;
    case ArchiveCheck::unreadable:
      removeQuietly(file);
      job.post([](UpdateDownloader& self) {
        self.reportFailure(UpdateError::installFailed("Could not verify file integrity."));
      });
      return;
    case ArchiveCheck::tampered:
      removeQuietly(file);
      // No reportFailure follows here, unlike after a refusal, so the card keeps the security
      // text.
      job.post([text = tamperedAlertText(job.supportEmail)](UpdateDownloader& self) { self.showSecurityAlert(text); });
      return;
  }
}

void UpdateDownloader::setProgress(double progress) {
  // Drops progress that arrives when no download is under way, so it cannot alter a settled state.
  if (!state_.isDownloading) return;
  state_.downloadProgress = progress;
  changed.notify();
}

// The state and the staged path are set before observers and the hand-off run, so both see a
// consistent picture. Installing then lasts, and blocks new starts, until finishInstalling or one
// of the failure reports.
void UpdateDownloader::verified(const std::filesystem::path& file) {
  state_.isDownloading = false;
  state_.isInstalling = true;
  staged_ = file;
  changed.notify();
  if (handOff_) handOff_(file);
}

void UpdateDownloader::finishInstalling() {
  state_.isInstalling = false;
  changed.notify();
}

void UpdateDownloader::reportFailure(const UpdateError& error) {
  // Clears both flags because a failure can come from the transfer or from the installer, and
  // either flag left set would block the next start.
  state_.isDownloading = false;
  state_.isInstalling = false;
  state_.errorMessage = error.errorDescription();
  changed.notify();
}

void UpdateDownloader::reportInvalidSignature(const UpdateError& error) {
  // Settles the state and tells observers first, so the card already shows the error when the
  // alert opens.
  reportFailure(error);
  auto text = invalidSignatureAlertText(d_.supportEmail);
  d_.alerts.showCritical("⚠️ " + text.title, text.reason + "\n\n" + text.advice, nullptr);
}

void UpdateDownloader::showSecurityAlert(const UpdateSecurityAlertText& text) {
  state_.isDownloading = false;
  state_.isInstalling = false;
  state_.errorMessage = kSecurityFailedText;
  changed.notify();
  d_.alerts.showCritical("⚠️ " + text.title, text.reason + "\n\n" + text.advice, nullptr);
}

}  // namespace orvik
