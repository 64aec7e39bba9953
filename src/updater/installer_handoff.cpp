/*
 * Stages a downloaded update for a separate installer program, starts that program and follows it
 * to an outcome. Staging leaves an archive and a job file in the pending folder; the job file also
 * serves as the token of ownership, since whoever removes it decides what becomes of the archive.
 * After begin, the installer's notices, its exit and one running timeout drive a state that leaves
 * the three waiting states when an outcome is reached. Each outcome first cancels the timers and
 * the subscription, then tells the delegate.
 */
#include "updater/installer_handoff.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <fstream>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "core/file_security.h"
#include "platform/dispatch/task_queue.h"
#include "updater/pending_update_location.h"

namespace orvik {
namespace {

// For example, /opt/app becomes \/opt\/app, which a JSON reader turns back into the same path.
std::string escapeSolidus(const std::string& json) {
  std::string out;
  for (char c : json) {
    if (c == '/') out += "\\/";
    else out += c;
  }
  return out;
}

// The text goes to a sibling file that is then renamed over the target, so a reader of the target
// does not meet a half-written job.
bool writeAtomically(const std::filesystem::path& file, const std::string& text) {
  auto temporary = file;
  temporary += ".tmp";
  {
    // The inner scope closes the stream before the rename, and the explicit flush brings out write
    // errors that buffering would hide.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!(out << text) || !out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) std::filesystem::remove(temporary, error);
  return !error;
}

}  // namespace

std::string installJobText(const std::filesystem::path& archive, const std::filesystem::path& installPath,
                           const std::string& bundleIdentifier) {
  nlohmann::ordered_json job;
  // A path is bytes: one that is not UTF-8 (a folder named in Latin-1) goes
  // as readable text with the odd bytes replaced, and exactly, in base 64,
  // beside it.
  auto putPath = [&job](const std::string& key, const std::string& bytes) {
    job[key] = bytes;
    // Valid UTF-8 ends here with the plain key alone, so the Base64 key appears only when the
    // readable text is inexact.
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return;
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    job[key + "Base64"] = encoded;
    g_free(encoded);
  };
  putPath("dmgPath", archive.string());
  putPath("installPath", installPath.string());
  job["mainBundleID"] = bundleIdentifier.empty() ? kFallbackBundleIdentifier : bundleIdentifier;
  // Slashes escaped as the platform serialiser writes them; only string
  // contents hold a solidus, so escaping the whole text is exact.
  return escapeSolidus(job.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::variant<StagedUpdate, UpdateError> stageForInstaller(const std::filesystem::path& download,
                                                          const std::filesystem::path& pendingFolder,
                                                          const std::filesystem::path& installPath,
                                                          const std::string& bundleIdentifier) {
  std::error_code error;
  StagedUpdate staged{pendingFolder / kPendingArchiveName, pendingFolder / kPendingJobFileName};
  // A failure here is not checked at once: without the folder the copy below fails, and that error
  // is the one reported.
  std::filesystem::create_directories(pendingFolder, error);
  // Applied after creation, so a folder that already existed is narrowed to its owner too.
  chmod(pendingFolder.c_str(), 0700);
  std::filesystem::remove(staged.archive, error);
  std::filesystem::copy_file(download, staged.archive, std::filesystem::copy_options::overwrite_existing, error);
  if (error) {
    std::filesystem::remove(staged.archive, error);
    return UpdateError{UpdateError::Kind::mountFailed, {}};
  }
  // Only removed once the copy has succeeded; after a failed copy the download is still there.
  std::filesystem::remove(download, error);
  removexattr(staged.archive.c_str(), FileSecurity::quarantineAttribute);
  if (!writeAtomically(staged.jobFile, installJobText(staged.archive, installPath, bundleIdentifier))) {
    return UpdateError::installFailed("Could not write installer instructions");
  }
  return staged;
}

InstallerHandoff::InstallerHandoff(platform::TaskQueue& queue, InstallerSignalSource& signals,
                                   InstallerLauncher& launcher, InstallerHandoffDelegate& delegate)
    : queue_(queue), signals_(signals), launcher_(launcher), delegate_(delegate) {}

// The pending work items hold a bare pointer to this object, so they must be cancelled before it
// goes.
InstallerHandoff::~InstallerHandoff() {
  disarm();
  stopListening();
}

// Subscribes before launching, so that a notice from a fast installer finds a listener. The first
// candidate that exists is used, so their order is a preference.
void InstallerHandoff::begin(const StagedUpdate& staged, const std::vector<std::filesystem::path>& candidates) {
  disarm();
  staged_ = staged;
  // The launch count is deliberately left running: once launch has raised it, an exit from an
  // earlier run no longer matches.
  relaunches_ = 0;
  progressSeen_ = false;
  signals_.subscribe(*this);
  listening_ = true;
  program_.clear();
  for (const auto& candidate : candidates) {
    if (launcher_.exists(candidate)) {
      program_ = candidate;
      break;
    }
  }
  if (program_.empty()) {
    stopListening();
    std::error_code error;
    std::filesystem::remove(staged_.jobFile, error);
    std::filesystem::remove(staged_.archive, error);
    state_ = State::manualFallback;
    delegate_.showManualFallback(std::nullopt);
    return;
  }
  launch();
}

void InstallerHandoff::launch() {
  // Ties each exit to its launch: after a relaunch makes the count 2, a late exit of launch 1 is
  // ignored.
  auto launchNumber = ++launchCount_;
  std::weak_ptr<InstallerHandoff*> weak = self_;
  // The queue outlives us; once we are gone nothing is posted to it.
  auto exited = [weak, launchNumber, queue = &queue_](const InstallerExit& exit) {
    // Checked before the queue is touched, and again on the queue, because this object may go
    // between the two.
    if (weak.expired()) return;
    queue->post([weak, launchNumber, exit] {
      if (auto self = weak.lock()) (*self)->installerExited(launchNumber, exit);
    });
  };
  if (!launcher_.launch(program_, exited)) {
    fallBack();
    return;
  }
  state_ = State::waiting;
  arm(kInstallerFirstTimeout);
}

// Replaces the running timeout, so each new phase gets its full time from now.
void InstallerHandoff::arm(double seconds) {
  if (timeout_) timeout_->cancel();
  timeout_ = std::make_shared<platform::WorkItem>([this] { timedOut(); });
  queue_.postAfter(seconds, timeout_);
}

void InstallerHandoff::disarm() {
  if (timeout_) timeout_->cancel();
  timeout_.reset();
  if (exitGrace_) exitGrace_->cancel();
  exitGrace_.reset();
}

bool InstallerHandoff::isWaiting() const {
  return state_ == State::waiting || state_ == State::waitingForPassword || state_ == State::copying;
}

// An exit alone is not yet a failure: a finish notice arriving within the grace period cancels the
// item and decides the outcome. While one grace period runs, further exits are ignored.
void InstallerHandoff::installerExited(std::uint64_t launchNumber, const InstallerExit& exit) {
  if (launchNumber != launchCount_ || !isWaiting() || exitGrace_) return;
  std::string text = exit.crashed ? "The installer crashed (signal " + std::to_string(exit.code) + ")"
                                  : "The installer quit without finishing (exit status " +
                                        std::to_string(exit.code) + ")";
  exitGrace_ = std::make_shared<platform::WorkItem>([this, text] {
    exitGrace_.reset();
    if (isWaiting()) endWithFailure(text + ". Please try again.");
  });
  queue_.postAfter(kInstallerExitGrace, exitGrace_);
}

void InstallerHandoff::endWithFailure(const std::string& text) {
  disarm();
  stopListening();
  // A job the installer never took is withdrawn with its archive, so that no
  // later start of an installer acts on it; a taken one is the installer's.
  std::error_code error;
  // remove returns false for a file already gone, which is how a taken job is told from an untaken
  // one.
  if (std::filesystem::remove(staged_.jobFile, error) && !error) std::filesystem::remove(staged_.archive, error);
  // Set before the delegate is told, so a delegate that calls begin from its callback does not
  // have the new run's state overwritten.
  state_ = State::finished;
  delegate_.installFailed(UpdateError::installFailed(text));
}

void InstallerHandoff::timedOut() {
  // Dropped first, as this item is already running and a relaunch will arm a new one.
  timeout_.reset();
  if (state_ == State::waitingForPassword) {
    endWithFailure("The installer did not finish. Please try again.");
    return;
  }
  if (state_ != State::waiting && state_ != State::copying) return;
  std::error_code error;
  // Only an installer that gave no sign and left its job in place is started again; one that
  // reported progress is never launched twice for the same job.
  bool jobUntaken = !progressSeen_ && std::filesystem::exists(staged_.jobFile, error);
  if (jobUntaken && relaunches_ < kInstallerMaxRelaunches) {
    ++relaunches_;
    launch();
    return;
  }
  fallBack();
}

void InstallerHandoff::fallBack() {
  disarm();
  stopListening();
  // Whoever removes the job file owns the archive: when the installer got
  // there first, it is unpacking or deleting the archive, and the user is
  // sent to the download page instead.
  std::error_code error;
  bool archiveIsOurs = std::filesystem::remove(staged_.jobFile, error) && !error;
  state_ = State::manualFallback;
  if (archiveIsOurs && std::filesystem::exists(staged_.archive, error)) {
    delegate_.showManualFallback(staged_.archive);
  } else {
    delegate_.showManualFallback(std::nullopt);
  }
}

// Only the first usable notice counts, because it moves the state out of waiting; later ones
// change neither the state nor the timeout.
void InstallerHandoff::installerReportedProgress(std::optional<bool> needsAdmin) {
  // A notice without a usable value changes nothing.
  if (state_ != State::waiting || !needsAdmin) return;
  progressSeen_ = true;
  if (*needsAdmin) {
    // The password prompt may stay open for long; an installer silent far
    // beyond that is stuck.
    state_ = State::waitingForPassword;
    arm(kInstallerPasswordTimeout);
    return;
  }
  state_ = State::copying;
  arm(kInstallerCopyTimeout);
}

// A notice after an outcome is dropped, so the delegate does not hear a second one for the same
// run.
void InstallerHandoff::installerFinished(bool success, const std::optional<std::string>& error) {
  if (state_ != State::waiting && state_ != State::waitingForPassword && state_ != State::copying) return;
  disarm();
  stopListening();
  state_ = State::finished;
  if (success) {
    delegate_.installSucceeded();
  } else if (error && *error == "cancelled") {
    delegate_.installCancelled();
  } else {
    delegate_.installFailed(UpdateError::installFailed(error.value_or("Installation failed. Please try again.")));
  }
}

// May be called repeatedly, as when the destructor follows a finished run: the flag lets only the
// first call unsubscribe.
void InstallerHandoff::stopListening() {
  if (listening_) signals_.unsubscribe();
  listening_ = false;
}

}  // namespace orvik
