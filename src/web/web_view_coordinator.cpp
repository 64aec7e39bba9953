/*
 * Takes the load events of the main web view and turns them into state changes, diagnostics and
 * delayed follow-up work. Most handlers write their diagnostics and stop the running time-out at
 * once, then post the visible state change as a step for a later turn of the queue. A finished
 * load also starts two timers, one for credentials and one for the update check. Posted and
 * delayed work holds a weak reference to the coordinator, so it does nothing once the coordinator
 * is gone.
 */
#include "web/web_view_coordinator.h"

#include "core/load_diagnostics.h"
#include "core/update_banner.h"
#include "platform/dispatch/queue_checker.h"
#include "web/credential_fetcher.h"
#include "web/navigation/top_document_guard.h"
#include "web/web_view_state.h"

namespace orvik {

platform::ObserverList<>& webViewDidFinishLoadingObservers() {
  static platform::ObserverList<> observers;
  return observers;
}

WebViewCoordinator::WebViewCoordinator(platform::TaskQueue& queue, platform::Clock& clock,
                                       std::shared_ptr<WebViewState> state, LoadDiagnostics& diagnostics, Hooks hooks)
    : queue_(queue),
      clock_(clock),
      state_(std::move(state)),
      diagnostics_(diagnostics),
      hooks_(std::move(hooks)) {}

WebViewCoordinator::~WebViewCoordinator() {
  // The queue may still hold these items, so they are cancelled here and not merely released.
  if (credentialFetch_) credentialFetch_->cancel();
  for (auto& [id, check] : updateChecks_) check->cancel();
}

void WebViewCoordinator::setUpdateBanner(UpdateBanner* updates) {
  ORVIK_ASSERT_ON_QUEUE(queue_);
  updates_ = updates;
  // Waiting checks are dropped only for null. When one banner replaces another they stay and use
  // the new one, because an item reads updates_ when it runs.
  if (updates) return;
  for (auto& [id, check] : updateChecks_) check->cancel();
  updateChecks_.clear();
}

void WebViewCoordinator::scheduleBackgroundUpdateCheck() {
  // The id lets the item find and erase its own entry, as it cannot hold a pointer to itself while
  // it is being made.
  const auto id = nextUpdateCheck_++;
  auto check = std::make_shared<platform::WorkItem>([weak = lifetime_.weak(this), id] {
    auto* self = weak.get();
    if (!self) return;
    self->updateChecks_.erase(id);
    if (self->updates_) self->updates_->checkForUpdates(/*silent=*/true);
  });
  // Each finished load keeps its own check: loads that finish at 0 s and 1 s are checked at 2.5 s
  // and 3.5 s. The credential fetch differs, as a later finish replaces the one waiting.
  updateChecks_.emplace(id, check);
  queue_.postAfter(kBackgroundUpdateCheckDelaySeconds, check);
}

void WebViewCoordinator::postStep(std::function<void(WebViewCoordinator&)> step) {
  queue_.post([weak = lifetime_.weak(this), step = std::move(step)] {
    if (auto* self = weak.get()) step(*self);
  });
}

void WebViewCoordinator::handleDidStartLoading(const std::optional<std::string>& uri) {
  ORVIK_ASSERT_ON_QUEUE(queue_);
  diagnostics_.loadStarted(uri);
  // Done at once and not in the step below, so that a cancelled step still in the queue finds a
  // changed generation and leaves the new load alone.
  state_->invalidateRenderChecks();
  if (credentials_) credentials_->resetForNewLoad();
  postStep([](WebViewCoordinator& self) {
    auto& state = *self.state_;
    state.setLoading(true);
    state.setLoadingProgress(0.1);
    state.setErrorMessage(std::nullopt);
    // The banner waits for the new page to report a signed-in user.
    if (self.updates_) {
      self.updates_->setUserLoggedIn(false);
      self.updates_->setShowUpdateDialog(false);
    }
    state.startLoadingTimeout(WebViewState::kLoadingTimeoutSeconds);
  });
}

void WebViewCoordinator::handleDidCommitNavigation() {
  ORVIK_ASSERT_ON_QUEUE(queue_);
  postStep([](WebViewCoordinator& self) { self.state_->setLoadingProgress(0.5); });
}

void WebViewCoordinator::handleDidFinishLoading(const std::optional<std::string>& uri) {
  ORVIK_ASSERT_ON_QUEUE(queue_);
  diagnostics_.loadFinished(uri);
  // Disarmed before the step is posted, so the time-out cannot fire while the step waits in the
  // queue.
  state_->cancelLoadingTimeout();
  postStep([uri](WebViewCoordinator& self) {
    auto& state = *self.state_;
    state.setLoading(false);
    state.setLoadingProgress(1.0);
    state.setOffline(false);
    state.setErrorMessage(std::nullopt);
    state.scheduleRenderCheck(WebViewState::kRenderCheckIntervalSeconds, WebViewState::kRenderCheckMaxChecks);
    // An empty page is no address to load again.
    if (uri && !isBlankAddress(*uri)) state.setLoadedURL(uri);
    // Observers are told after the state was written, so they find the load finished and the error
    // cleared.
    webViewDidFinishLoadingObservers().notify();
    self.scheduleBackgroundUpdateCheck();
    if (self.hooks_.focusWebView) self.hooks_.focusWebView();
  });
  if (hooks_.pageReadyForLogs) hooks_.pageReadyForLogs();
  // One fetch waits at a time: with finishes at 0 s and 1 s, the first is cancelled and the second
  // runs at 2.5 s.
  if (credentialFetch_) credentialFetch_->cancel();
  credentialFetch_ = std::make_shared<platform::WorkItem>([weak = lifetime_.weak(this)] {
    if (auto* self = weak.get()) self->fetchCredentialsAfterLoad();
  });
  queue_.postAfter(kCredentialFetchDelaySeconds, credentialFetch_);
}

void WebViewCoordinator::fetchCredentialsAfterLoad() {
  // The fetcher is read when the delay is over, so one cleared in the meantime is skipped.
  if (credentials_) credentials_->fetchAfterLoad();
}

void WebViewCoordinator::handleCancelledNavigation(const std::optional<std::string>& uri) {
  diagnostics_.record("navigation cancelled (-999) url=" + diagnostics_.redactedURLString(uri), false);
  // A load is also cancelled when the next one replaces it; by the time this
  // step runs that load has started and owns the time-out and the series.
  const auto generation = state_->renderCheckGeneration();
  postStep([generation](WebViewCoordinator& self) {
    auto& state = *self.state_;
    // Returning here keeps the newer load's loading flag and time-out as they are.
    if (state.renderCheckGeneration() != generation) return;
    state.cancelLoadingTimeout();
    state.setLoading(false);
    state.scheduleRenderCheck(WebViewState::kRenderCheckIntervalSeconds, WebViewState::kRenderCheckMaxChecks);
  });
}

void WebViewCoordinator::handleNavigationFailure(const std::optional<std::string>& uri, const LoadError& error) {
  ORVIK_ASSERT_ON_QUEUE(queue_);
  // A cancelled load is no failure to the user: it takes its own path and sets no error message.
  if (classifyLoadError(error) == LoadErrorKind::cancelled) {
    handleCancelledNavigation(uri);
    return;
  }
  diagnostics_.loadFailed("didFail", error, {});
  state_->cancelLoadingTimeout();
  // The message is copied into the step, since the error is a reference that may be gone when the
  // step runs.
  postStep([message = error.message](WebViewCoordinator& self) {
    self.state_->setLoading(false);
    self.state_->setErrorMessage(message);
  });
}

void WebViewCoordinator::handleProvisionalNavigationFailure(const std::optional<std::string>& uri,
                                                            const LoadError& error) {
  ORVIK_ASSERT_ON_QUEUE(queue_);
  const auto kind = classifyLoadError(error);
  if (kind == LoadErrorKind::cancelled) {
    handleCancelledNavigation(uri);
    return;
  }
  diagnostics_.loadFailed("didFailProvisionalNavigation", error, {});
  state_->cancelLoadingTimeout();
  postStep([kind, message = error.message](WebViewCoordinator& self) {
    auto& state = *self.state_;
    state.setLoading(false);
    // An error of this kind says nothing about the connection, so the offline flag keeps its
    // value.
    if (kind == LoadErrorKind::other) {
      state.setErrorMessage(message);
      return;
    }
    // The remaining kinds settle the flag both ways: an offline error sets it and shows no
    // message, while another network error clears it and shows one.
    const bool offline = kind == LoadErrorKind::offline;
    state.setOffline(offline);
    if (!offline) state.setErrorMessage(message);
  });
}

void WebViewCoordinator::handleContentProcessTermination(const std::optional<std::string>& uri) {
  ORVIK_ASSERT_ON_QUEUE(queue_);
  if (hooks_.cancelFileChooser) hooks_.cancelFileChooser();
  const auto now = clock_.monotonicNow();
  // Times are added at the back from a monotonic clock, so the oldest is in front and the loop can
  // stop at the first one still inside the window. A death exactly 60 s old is dropped.
  while (!contentProcessTerminations_.empty() &&
         std::chrono::duration<double>(now - contentProcessTerminations_.front()).count() >= kCrashWindowSeconds) {
    contentProcessTerminations_.pop_front();
  }
  contentProcessTerminations_.push_back(now);
  const auto crashes = contentProcessTerminations_.size();
  diagnostics_.loadFailed("webContentProcessTerminated", std::nullopt,
                          "url=" + diagnostics_.redactedURLString(uri) + " crashesInLast60s=" + std::to_string(crashes));
  // From here on the state is changed directly, without postStep.
  state_->cancelLoadingTimeout();
  state_->invalidateRenderChecks();
  // The count includes this death. With deaths at 0, 10, 20 and 30 s the first three reload and
  // the fourth stops with the message; one at 75 s finds those at 20 and 30 s left, counts 3 and
  // reloads again.
  if (crashes <= kMaxReloadsInCrashWindow) {
    state_->reload();
    return;
  }
  state_->setLoading(false);
  state_->setErrorMessage(kWebProcessStoppedMessage);
}

void WebViewCoordinator::handlePinningRefused(const std::string& host) {
  ORVIK_ASSERT_ON_QUEUE(queue_);
  // Only the record is written here; the loading state changes when the failure of the load itself
  // is reported.
  diagnostics_.loadFailed("certificatePinning", std::nullopt, "host=" + host);
}

}  // namespace orvik
