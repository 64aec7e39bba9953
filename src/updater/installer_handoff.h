// The hand-off of a verified update archive to orvik-installer, and the wait
// for its two notices.
//
// `stageForInstaller` (a worker: it copies the archive) moves the archive
// into the pending-update folder, clears our quarantine mark from it and
// writes the job file atomically. `InstallerHandoff::begin` (main queue)
// then listens for the installer's signals, finds the installer program
// (beside the installed copy, then beside the running one), starts it in a
// session of its own and waits:
//
//   launched ──90 s──▶ job file still there, < 2 relaunches ─▶ launched again
//        │                 otherwise ─▶ manual fallback
//        ├─ progress needsAdmin=false ─▶ 15 s for the copy ─▶ manual fallback
//        ├─ progress needsAdmin=true  ─▶ 2 h: a password prompt may stay
//        │                               open for long, not for ever ─▶ failed
//        ├─ the installer exits or crashes, no result 2 s later ─▶ failed
//        └─ result ─▶ succeeded / cancelled (silent) / failed
//
// The installer's exit is watched: one that dies, whatever it had said,
// ends the wait with a failure the card shows, and the update can be tried
// again. The grace after an exit lets its last signal arrive: the bus may
// deliver it after we learn of the exit.
//
// The archive belongs to the updater only while the job file is unread.
// Once the installer has taken the job, a fallback never offers the staged
// archive (the installer is unpacking or deleting it) but the download page.
// A notice after the fallback or after a result is ignored.
//
// THREAD-SAFETY: `InstallerHandoff` lives on the main queue; its signal
// source delivers there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "updater/update_error.h"

namespace orvik {

namespace platform {
class TaskQueue;
class WorkItem;
}  // namespace platform

inline constexpr double kInstallerFirstTimeout = 90.0;
inline constexpr double kInstallerCopyTimeout = 15.0;
inline constexpr int kInstallerMaxRelaunches = 2;
inline constexpr double kInstallerExitGrace = 2.0;
inline constexpr double kInstallerPasswordTimeout = 2 * 3600.0;

// How the installer process ended.
struct InstallerExit {
  bool crashed = false;  // ended by a signal
  int code = 0;          // its exit status, or the signal's number
};

struct StagedUpdate {
  std::filesystem::path archive;
  std::filesystem::path jobFile;
};

// The job file's text: one JSON object with dmgPath, installPath and
// mainBundleID (escaped solidus and all, as the installer accepts). A path
// that is not valid UTF-8 also goes exactly as dmgPathBase64 or
// installPathBase64, which the installer reads first. Never throws.
std::string installJobText(const std::filesystem::path& archive, const std::filesystem::path& installPath,
                           const std::string& bundleIdentifier);

// Copies `download` into `pendingFolder` (made private when missing),
// deletes the download, clears the quarantine mark and writes the job file
// through a temporary file and a rename. The download stays where it is
// when the copy fails; the staged archive stays when the job cannot be
// written.
std::variant<StagedUpdate, UpdateError> stageForInstaller(const std::filesystem::path& download,
                                                          const std::filesystem::path& pendingFolder,
                                                          const std::filesystem::path& installPath,
                                                          const std::string& bundleIdentifier);

// The installer's D-Bus signals, delivered on the main queue.
class InstallerSignalObserver {
 public:
  virtual ~InstallerSignalObserver() = default;
  // `needsAdmin` is empty when the notice lacked it or had another type.
  virtual void installerReportedProgress(std::optional<bool> needsAdmin) = 0;
  virtual void installerFinished(bool success, const std::optional<std::string>& error) = 0;
};
class InstallerSignalSource {
 public:
  virtual ~InstallerSignalSource() = default;
  virtual void subscribe(InstallerSignalObserver& observer) = 0;
  // Nothing is delivered after it returns.
  virtual void unsubscribe() = 0;
};

class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  virtual bool exists(const std::filesystem::path& program) = 0;
  // Starts `program` in a session of its own, so that it outlives us.
  // `exited` runs once, on the main queue, when it ends while we still run.
  virtual bool launch(const std::filesystem::path& program, std::function<void(const InstallerExit&)> exited) = 0;
};

class InstallerHandoffDelegate {
 public:
  virtual ~InstallerHandoffDelegate() = default;
  virtual void installSucceeded() = 0;
  virtual void installCancelled() = 0;
  virtual void installFailed(const UpdateError& error) = 0;
  // `stagedArchive` empty: offer the download page instead.
  virtual void showManualFallback(const std::optional<std::filesystem::path>& stagedArchive) = 0;
};

class InstallerHandoff : public InstallerSignalObserver {
 public:
  enum class State { idle, waiting, waitingForPassword, copying, finished, manualFallback };

  InstallerHandoff(platform::TaskQueue& queue, InstallerSignalSource& signals, InstallerLauncher& launcher,
                   InstallerHandoffDelegate& delegate);
  ~InstallerHandoff() override;

  // `installerCandidates`: where the installer program may be, in order.
  void begin(const StagedUpdate& staged, const std::vector<std::filesystem::path>& installerCandidates);

  State state() const { return state_; }
  int relaunches() const { return relaunches_; }

  void installerReportedProgress(std::optional<bool> needsAdmin) override;
  void installerFinished(bool success, const std::optional<std::string>& error) override;

 private:
  void launch();
  void arm(double seconds);
  void disarm();
  void timedOut();
  bool isWaiting() const;
  void installerExited(std::uint64_t launch, const InstallerExit& exit);
  void endWithFailure(const std::string& text);
  void fallBack();
  void stopListening();

  platform::TaskQueue& queue_;
  InstallerSignalSource& signals_;
  InstallerLauncher& launcher_;
  InstallerHandoffDelegate& delegate_;
  State state_ = State::idle;
  StagedUpdate staged_;
  std::filesystem::path program_;
  int relaunches_ = 0;
  bool listening_ = false;
  bool progressSeen_ = false;
  std::shared_ptr<platform::WorkItem> timeout_;
  std::shared_ptr<platform::WorkItem> exitGrace_;
  std::uint64_t launchCount_ = 0;  // an exit of an earlier launch is stale
  std::shared_ptr<InstallerHandoff*> self_ = std::make_shared<InstallerHandoff*>(this);
};

}  // namespace orvik
