/*
 * Folds window focus reports into single transitions and runs the stale reload from them. Losing
 * focus notes the time and arms a timer; the timer and the return to focus both end in
 * reloadIfStale, which leaves its outcome in alreadyReloadedWhileUnfocused_. The return therefore
 * reloads only when the timer did not, for instance because a call was active when it fired.
 */
#include "app/app_activation.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "core/native_logger.h"
#include "platform/settings/user_defaults.h"

namespace orvik {

AppActivation::AppActivation(Collaborators collaborators) : c_(std::move(collaborators)) {}

void AppActivation::windowActivityChanged(bool anyActive) {
  active_ = anyActive;
  // Each report restarts the wait, and the work compares the newest active_ with reported_ when it
  // fires. A loss and a gain within 0.15 seconds leave both true, so nothing is sent.
  if (pendingReport_) pendingReport_->cancel();
  pendingReport_ = std::make_shared<platform::WorkItem>([this, alive = lifetime_.weak(this)] {
    if (!alive || active_ == reported_) return;
    reported_ = active_;
    if (active_) {
      applicationDidBecomeActive();
    } else {
      applicationDidResignActive();
    }
  });
  c_.queue.postAfter(kActivityDebounceSeconds, pendingReport_);
}

double AppActivation::staleThresholdSeconds() const {
  const std::optional<double> stored = c_.defaults.optionalDouble(kStaleReloadSecondsKey);
  // A stored 0 or -5 counts as unset and gives 7200.
  return stored && *stored > 0 ? *stored : kDefaultStaleReloadSeconds;
}

std::string AppActivation::elapsedText(double seconds) {
  // Both forms truncate: 119.9 gives "119s" and 150 gives "2m".
  if (seconds < 120) return std::to_string(static_cast<long long>(seconds)) + "s";
  return std::to_string(static_cast<long long>(seconds / 60)) + "m";
}

void AppActivation::applicationDidResignActive() {
  lostFocusAt_ = c_.clock.now();
  platform::callPage(c_.page(), platform::pageFunctionCall("__orvikAppActiveChanged", {false}));
  // The flag can still be set from a reload done on the previous return, so it must be cleared
  // here or the next return would skip its check.
  alreadyReloadedWhileUnfocused_ = false;
  if (staleReloadTask_) staleReloadTask_->cancel();
  staleReloadTask_ = std::make_shared<platform::WorkItem>([this, alive = lifetime_.weak(this)] {
    if (alive) reloadIfStale("timer fired while unfocused");
  });
  c_.queue.postAfter(staleThresholdSeconds(), staleReloadTask_);
}

void AppActivation::applicationDidBecomeActive() {
  platform::callPage(c_.page(), platform::pageFunctionCall("__orvikAppActiveChanged", {true}));
  if (c_.clearBadge) c_.clearBadge();
  if (staleReloadTask_) staleReloadTask_->cancel();
  staleReloadTask_.reset();

  // A safety net for an activation that left no main window on screen; never
  // over a call, whose window is where the user is.
  if (!c_.isCallActive() && !c_.isMainWindowShown()) {
    nativeLog("[Reopen] became active with no visible main window — restoring (safety net)");
    c_.restoreMainWindow();
  }
  if (c_.checkNotificationBanner) c_.checkNotificationBanner();
  if (c_.becameActive) c_.becameActive();

  // Empty when no loss of focus was recorded, as on the first activation, so there is no absence
  // to measure.
  if (!lostFocusAt_) return;
  const double elapsed = std::chrono::duration<double>(c_.clock.now() - *lostFocusAt_).count();
  lostFocusAt_.reset();
  if (alreadyReloadedWhileUnfocused_) {
    alreadyReloadedWhileUnfocused_ = false;
    nativeLog("[StaleReload] already reloaded in the background — nothing to do");
    return;
  }
  const double threshold = staleThresholdSeconds();
  nativeLog("[StaleReload] regained focus after " + elapsedText(elapsed) + " (threshold " +
            std::to_string(static_cast<long long>(threshold)) + "s)");
  if (elapsed >= threshold) reloadIfStale("on refocus, background reload never ran");
}

void AppActivation::reloadIfStale(const std::string& reason) {
  if (c_.isCallActive()) {
    nativeLog("[StaleReload] " + reason + ", but a call is active — skipping reload");
    return;
  }
  if (c_.reloadPage()) {
    nativeLog("[StaleReload] " + reason + " — reloading the web app");
    alreadyReloadedWhileUnfocused_ = true;
    return;
  }
  nativeLog("[StaleReload] " + reason + ", but there is no web view to reload");
}

}  // namespace orvik
