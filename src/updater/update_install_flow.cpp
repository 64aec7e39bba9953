/*
 * Carries a downloaded archive through staging to the installer and reports the end of it back to
 * the downloader. handOff runs on the main queue, posts the copying to the worker, and the worker
 * posts the outcome back to the main queue, where the hand-off begins or the failure is shown. The
 * hand-off later calls one of the four delegate methods, each of which ends the downloader's
 * installing state.
 */
#include "updater/update_install_flow.h"

#include <exception>

#include "core/native_logger.h"
#include "platform/dispatch/task_queue.h"
#include "updater/pending_update_location.h"
#include "updater/update_downloader.h"

namespace orvik {

UpdateInstallFlow::UpdateInstallFlow(Dependencies dependencies)
    : d_(std::move(dependencies)), handoff_(d_.queue, d_.signals, d_.launcher, *this) {
  d_.downloader.setHandOff([this](const std::filesystem::path& archive) { handOff(archive); });
}

UpdateInstallFlow::~UpdateInstallFlow() {
  // The callback captures this, and the downloader outlives the flow.
  d_.downloader.setHandOff(nullptr);
}

void UpdateInstallFlow::handOff(const std::filesystem::path& archive) {
  auto installPath = realInstallPath(d_.installFolder);
  // self_ dies with the flow, so a task that arrives later finds nothing to lock and drops its
  // result.
  std::weak_ptr<UpdateInstallFlow*> weak = self_;
  d_.worker.post([weak, archive, installPath, pending = d_.pendingFolder, id = d_.bundleIdentifier,
                  queue = &d_.queue] {
    // Set in advance, so that an exception leaves this failure in place.
    std::variant<StagedUpdate, UpdateError> staged = UpdateError::installFailed("Could not write installer instructions");
    // An exception would end the program from a worker thread with nothing
    // said: it becomes the failure the card shows, and a log line.
    try {
      staged = stageForInstaller(archive, pending, installPath, id);
    } catch (const std::exception& error) {
      nativeLog(std::string("❌ [Updater] Staging the update failed: ") + error.what());
    }
    queue->post([weak, staged = std::move(staged), installPath] {
      auto self = weak.lock();
      if (!self) return;
      UpdateInstallFlow& flow = **self;
      if (auto* error = std::get_if<UpdateError>(&staged)) {
        flow.d_.downloader.reportFailure(*error);
        return;
      }
      // Candidates in order of preference: the installer in the install folder, then the one
      // beside the running program.
      flow.handoff_.begin(std::get<StagedUpdate>(staged),
                          {installPath / kInstallerProgramName, flow.d_.runningFolder / kInstallerProgramName});
    });
  });
}

void UpdateInstallFlow::installSucceeded() {
  d_.downloader.finishInstalling();
  if (d_.installed) d_.installed();
}

void UpdateInstallFlow::installCancelled() {
  d_.downloader.finishInstalling();
}

void UpdateInstallFlow::installFailed(const UpdateError& error) {
  // The installer's word for an archive whose signature it refused.
  if (error.kind == UpdateError::Kind::installFailed && error.detail == "Invalid signature") {
    // Unlike reportFailure, this also raises a blocking alert.
    d_.downloader.reportInvalidSignature(error);
    return;
  }
  d_.downloader.reportFailure(error);
}

void UpdateInstallFlow::showManualFallback(const std::optional<std::filesystem::path>& stagedArchive) {
  d_.downloader.finishInstalling();
  if (d_.manualFallback) d_.manualFallback(stagedArchive);
}

}  // namespace orvik
