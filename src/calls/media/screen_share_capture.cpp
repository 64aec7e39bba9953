/*
 * Lists what can be shared and runs one screen or window capture at a time over a ScreenSource. A
 * display share may first enumerate the windows to hide, then starts the stream, and can change
 * that exclusion while running, on request or when a timer sees a new window of our own. Answers
 * from the source are posted to the main queue, where all state lives. Each start takes a token,
 * and stopping raises it, so late answers to an older start are recognised and their stream is
 * stopped.
 */
#include "calls/media/screen_share_capture.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/dispatch/repeating_timer.h"
#include "platform/dispatch/task_queue.h"

namespace orvik {
namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

// Window numbers that are no X11 window id (none yet, or out of range) match
// no window.
std::set<std::uint32_t> windowIds(const std::vector<std::uint64_t>& numbers) {
  std::set<std::uint32_t> ids;
  for (auto number : numbers) {
    // The range is checked before the cast: 4294967301 would otherwise be cut to 5 and match an
    // unrelated window.
    if (number > 0 && number <= std::numeric_limits<std::uint32_t>::max()) ids.insert(static_cast<std::uint32_t>(number));
  }
  return ids;
}

// Drops the fraction and keeps the result within 2 to 16384, so 640.9 gives 640. NaN and infinity
// give 2, since casting them to int would be undefined.
int truncatedSize(double points) {
  if (!std::isfinite(points) || points < 2) return 2;
  return static_cast<int>(std::min(points, 16384.0));
}

}  // namespace

// A process id of 0 means unknown and must not match another unknown one. The application id is
// the second chance, and an empty one matches nothing for the same reason.
bool OwnApplicationIdentity::owns(const ShareableWindow& window) const {
  if (!window.owner) return false;
  if (processId != 0 && window.owner->processId == processId) return true;
  return !applicationId.empty() && window.owner->applicationId == applicationId;
}

std::vector<ShareableWindow> filterShareableWindows(const std::vector<ShareableWindow>& windows,
                                                    const std::vector<std::uint64_t>& leaveOut, bool allowOwnWindows,
                                                    const OwnApplicationIdentity& own) {
  const auto left = windowIds(leaveOut);
  std::vector<ShareableWindow> kept;
  for (const auto& window : windows) {
    if (!window.owner || window.layer != 0) continue;
    // leaveOut only narrows our own windows, and only when these are allowed at all. A window of
    // another program stays in the list even if its number is in leaveOut.
    if (own.owns(window) && (!allowOwnWindows || left.contains(window.id))) continue;
    // Both sides must exceed 100, so a window of exactly 100 by 400 is left out.
    if (!(window.width > 100 && window.height > 100)) continue;
    kept.push_back(window);
  }
  return kept;
}

// Owner "Files" with title "Docs" gives "Files — Docs". Without an owner name it is "Window —
// Docs", and without a title the label stands alone.
std::string screenShareWindowTitle(const ShareableWindow& window) {
  // An owner known only by its process (no WM_CLASS) has no name to show.
  std::string label = window.owner && !window.owner->name.empty() ? window.owner->name : "Window";
  if (!window.title.empty()) label += " — " + window.title;
  return label;
}

std::pair<int, int> windowCaptureSize(const ShareableWindow& window) {
  return {truncatedSize(window.width), truncatedSize(window.height)};
}

ScreenShareCapture::ScreenShareCapture(ScreenSource& source, OwnApplicationIdentity own, LogFunction log)
    : source_(source), own_(std::move(own)), log_(std::move(log)) {}

ScreenShareCapture::~ScreenShareCapture() {
  stopOwnWindowWatch();
  // Nobody may keep capturing the screen for an owner that is gone.
  if (stream_) stream_->stop({});
}

void ScreenShareCapture::log(const std::string& line) const {
  if (log_) {
    log_(line);
  } else {
    nativeLog(line);
  }
}

void ScreenShareCapture::onMain(std::function<void(ScreenShareCapture&)> work) {
  platform::mainQueue().post([weak = lifetime_.weak(this), work = std::move(work)] {
    if (auto* self = weak.get()) work(*self);
  });
}

// The completion runs on the main queue in a later turn, with either the filtered content or an
// error text that is never empty. It is not called when this object is gone by then.
void ScreenShareCapture::fetchShareableContent(const std::vector<std::uint64_t>& leaveOut, bool allowOwnWindows,
                                               ContentCompletion completion) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  source_.listContent(/*onScreenOnly=*/true, [weak = lifetime_.weak(this), leaveOut,
                                              allowOwnWindows, completion = std::move(completion)](
                                                 std::optional<ShareableContent> content, const std::string& error) {
    platform::mainQueue().post([weak, leaveOut, allowOwnWindows, completion, content = std::move(content), error] {
      auto* self = weak.get();
      if (!self) return;
      if (!content) return completion(std::nullopt, error.empty() ? "no shareable content" : error);
      ShareableContent offered = *content;
      offered.windows = filterShareableWindows(content->windows, leaveOut, allowOwnWindows, self->own_);
      completion(std::move(offered), "");
    });
  });
}

void ScreenShareCapture::startCapture(const ShareTarget& target, const std::vector<std::uint64_t>& excludeWindows,
                                      bool excludeAllOwnWindows, Completion completion) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (isCapturing_ || starting_) {
    // To change the target the caller stops first.
    if (completion) completion(std::string(kAlreadyCapturing));
    return;
  }
  // Set before any asynchronous step, so a second start is refused while the window list or the
  // stream is still on its way.
  starting_ = true;
  // Every later step compares its copy of this number with startToken_. A difference means the
  // share was stopped in the meantime.
  const std::uint64_t token = ++startToken_;
  ScreenSource::StreamConfig config{target, 0, 0, kTargetFPS, {}};

  if (const auto* window = std::get_if<ShareableWindow>(&target)) {
    // A single window needs no exclusion. With sharedDisplay_ empty, setExcludedWindows does
    // nothing during such a share.
    sharedDisplay_.reset();
    isSharingOwnWindow_ = window->owner && own_.processId != 0 && window->owner->processId == own_.processId;
    std::tie(config.width, config.height) = windowCaptureSize(*window);
    return startStream(std::move(config), token, /*watchAfterStart=*/false, std::move(completion));
  }

  const auto& display = std::get<ShareableDisplay>(target);
  sharedDisplay_ = display;
  isSharingOwnWindow_ = false;
  excludeWindowIDs_ = excludeWindows;
  excludeAllOwnWindows_ = excludeAllOwnWindows;
  config.width = std::max(2, display.width);
  config.height = std::max(2, display.height);
  // With nothing to exclude, the window list is not needed and the stream starts directly. The
  // applied set is cleared because later refreshes compare against it.
  if (excludeWindows.empty() && !excludeAllOwnWindows) {
    appliedExcludedIDs_.clear();
    return startStream(std::move(config), token, false, std::move(completion));
  }
  buildExclusion(excludeWindows, excludeAllOwnWindows,
                 [this, token, config, excludeAllOwnWindows, completion = std::move(completion)](Exclusion exclusion) mutable {
                   // starting_ is left alone here: the stop that raised the token has cleared it,
                   // and by now it may belong to a newer start.
                   if (token != startToken_) {
                     if (completion) completion(std::string(kStartCancelled));
                     return;
                   }
                   if (exclusion.error) {
                     log("[ScreenShare] window-exclude enumerate failed: " + *exclusion.error +
                         " — refusing to share the display with the call windows on it");
                     starting_ = false;
                     sharedDisplay_.reset();
                     if (completion) completion(std::string(kExclusionUnavailable));
                     return;
                   }
                   // Remembered as the set the stream starts with, so that a later refresh with
                   // the same ids can skip the filter update.
                   appliedExcludedIDs_ = exclusion.ids;
                   config.excludedWindows = exclusion.ids;
                   log("[ScreenShare] excluding " + std::to_string(exclusion.ids.size()) +
                       " window(s) — allOwn: " + boolText(excludeAllOwnWindows));
                   startStream(std::move(config), token, excludeAllOwnWindows, std::move(completion));
                 });
}

// Resolves the wanted numbers and, with excludeAll, our process's windows to ids in the current
// listing; a number not listed is not excluded. `done` runs on the main queue and only while this
// object lives, which is why the callers may capture `this` directly.
void ScreenShareCapture::buildExclusion(const std::vector<std::uint64_t>& numbers, bool excludeAll,
                                        std::function<void(Exclusion)> done) {
  // With every own window excluded, hidden ones count too: they may be shown
  // before the next check.
  source_.listContent(!excludeAll, [weak = lifetime_.weak(this), ids = windowIds(numbers),
                                    excludeAll, done = std::move(done)](std::optional<ShareableContent> content,
                                                                        const std::string& error) {
    platform::mainQueue().post([weak, ids, excludeAll, done, content = std::move(content), error] {
      auto* self = weak.get();
      if (!self) return;
      if (!content) return done(Exclusion{{}, error.empty() ? std::string("no window list") : error});
      Exclusion exclusion;
      const auto& own = self->own_;
      for (const auto& window : content->windows) {
        // Ownership is decided by process id alone here, and an unknown own id (0) matches no
        // window.
        const bool ours = excludeAll && window.owner && own.processId != 0 && window.owner->processId == own.processId;
        if (ids.contains(window.id) || ours) exclusion.ids.insert(window.id);
      }
      done(std::move(exclusion));
    });
  });
}

void ScreenShareCapture::startStream(ScreenSource::StreamConfig config, std::uint64_t token, bool watchAfterStart,
                                     Completion completion) {
  const int width = config.width, height = config.height;
  const auto weak = lifetime_.weak(this);
  // Reports an end the system caused. The token and isCapturing_ checks drop reports about a share
  // that was already stopped, so our own stop does not count as a failure.
  auto stopped = [weak, token](const std::string& error) {
    platform::mainQueue().post([weak, token, error] {
      auto* self = weak.get();
      if (self && self->startToken_ == token && self->isCapturing_) self->streamStoppedBySystem(error, nullptr);
    });
  };
  source_.startStream(
      config, delegate_, std::move(stopped),
      [weak, token, watchAfterStart, width, height, completion = std::move(completion)](
          std::shared_ptr<ScreenStream> stream, const std::optional<std::string>& error) {
        platform::mainQueue().post([weak, token, watchAfterStart, width, height, completion, stream, error] {
          auto* self = weak.get();
          if (!self || self->startToken_ != token) {
            // The user stopped (or the owner went) while the stream started:
            // it must not keep capturing.
            if (stream) stream->stop({});
            if (completion) completion(std::string(kStartCancelled));
            return;
          }
          ScreenShareCapture& capture = *self;
          capture.starting_ = false;
          // A missing stream without an error text is a failure too and is reported as "no
          // stream".
          if (error || !stream) {
            const std::string text = error.value_or("no stream");
            capture.log("[ScreenShare] start failed: " + text);
            capture.sharedDisplay_.reset();
            capture.isSharingOwnWindow_ = false;
            capture.appliedExcludedIDs_.clear();
            if (completion) completion(text);
            return;
          }
          capture.stream_ = stream;
          capture.isCapturing_ = true;
          capture.log("[ScreenShare] Capture started — " + std::to_string(width) + "x" + std::to_string(height));
          // Started only now, after isCapturing_ is set, because checkOwnWindows does nothing
          // before that.
          if (watchAfterStart) capture.startOwnWindowWatch();
          if (completion) completion(std::nullopt);
        });
      });
}

void ScreenShareCapture::setExcludedWindows(const std::vector<std::uint64_t>& windows, bool excludeAllOwnWindows) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  // Applies to a running display share only. During a start the call is ignored, not stored.
  if (!isCapturing_ || !sharedDisplay_ || !stream_) return;
  // Stored before the in-flight check, so that a refresh that has to wait runs with the latest
  // wishes.
  excludeWindowIDs_ = windows;
  excludeAllOwnWindows_ = excludeAllOwnWindows;
  if (excludeAllOwnWindows) {
    startOwnWindowWatch();
  } else {
    stopOwnWindowWatch();
  }
  // One refresh runs at a time, which keeps filter updates from overtaking each other. Three calls
  // during a running refresh cause a single further one, with the arguments of the third.
  if (exclusionRefreshInFlight_) {
    exclusionRefreshPending_ = true;
    return;
  }
  exclusionRefreshInFlight_ = true;
  buildExclusion(windows, excludeAllOwnWindows, [this, stream = stream_, excludeAllOwnWindows](Exclusion exclusion) {
    if (exclusion.error) {
      // The running filter stays: better the last known exclusion than none.
      log("[ScreenShare] window-exclude enumerate failed: " + *exclusion.error + " — keeping the current filter");
      return finishExclusionRefresh();
    }
    // Skips the update when the set is unchanged, or when the share ended or was replaced during
    // the listing. Each way out passes through finishExclusionRefresh, or the in-flight flag would
    // block all later refreshes.
    if (exclusion.ids == appliedExcludedIDs_ || !isCapturing_ || stream_ != stream) return finishExclusionRefresh();
    stream->updateExclusions(exclusion.ids, [weak = lifetime_.weak(this), ids = exclusion.ids,
                                             excludeAllOwnWindows](const std::optional<std::string>& error) {
      platform::mainQueue().post([weak, ids, excludeAllOwnWindows, error] {
        auto* self = weak.get();
        if (!self) return;
        ScreenShareCapture& capture = *self;
        if (error) {
          capture.log("[ScreenShare] updateContentFilter failed: " + *error);
        } else {
          // Recorded only after the stream accepted the filter, so after an error the old set
          // stays the basis for comparison.
          capture.appliedExcludedIDs_ = ids;
          capture.log("[ScreenShare] filter updated — excluding " + std::to_string(ids.size()) +
                      " window(s), allOwn: " + boolText(excludeAllOwnWindows));
        }
        capture.finishExclusionRefresh();
      });
    });
  });
}

void ScreenShareCapture::finishExclusionRefresh() {
  // Must be cleared before the repeat below, which would otherwise only mark itself as pending
  // again.
  exclusionRefreshInFlight_ = false;
  if (exclusionRefreshPending_) {
    exclusionRefreshPending_ = false;
    setExcludedWindows(excludeWindowIDs_, excludeAllOwnWindows_);
  }
}

void ScreenShareCapture::startOwnWindowWatch() {
  // A running watch is kept along with its last checked set, since checkOwnWindows itself comes
  // through here by way of setExcludedWindows.
  if (ownWindowTimer_) return;
  lastCheckedVisibleIDs_.clear();
  ownWindowTimer_ = std::make_unique<platform::RepeatingTimer>(
      platform::mainQueue(), kOwnWindowWatchSeconds, [weak = lifetime_.weak(this)] {
        if (auto* self = weak.get()) self->checkOwnWindows();
      });
  ownWindowTimer_->start();
}

void ScreenShareCapture::stopOwnWindowWatch() {
  if (!ownWindowTimer_) return;
  ownWindowTimer_->stop();
  ownWindowTimer_.reset();
}

void ScreenShareCapture::checkOwnWindows() {
  if (!isCapturing_ || !excludeAllOwnWindows_) return;
  const auto visible = source_.ownVisibleWindows();
  const bool allExcluded = std::all_of(visible.begin(), visible.end(),
                                       [&](std::uint32_t id) { return appliedExcludedIDs_.contains(id); });
  // A refresh is needed only when a visible own window is not yet excluded. The second test keeps
  // the same set from causing a new listing on every tick: with 7 excluded and 7 and 9 visible,
  // one refresh is asked for until the visible set changes.
  if (allExcluded || visible == lastCheckedVisibleIDs_) return;
  lastCheckedVisibleIDs_ = visible;
  setExcludedWindows(excludeWindowIDs_, true);
}

// Stops a running share, or cancels one still starting, and can be called when there is neither.
// The completion then runs at once, inside this call; with a stream it runs later on the main
// queue.
void ScreenShareCapture::stopCapture(std::function<void()> completion) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  isCapturing_ = false;
  isSharingOwnWindow_ = false;
  starting_ = false;
  // Makes a start in progress stale: its stream is stopped on arrival and its completion gets
  // kStartCancelled.
  ++startToken_;
  stopOwnWindowWatch();
  sharedDisplay_.reset();
  appliedExcludedIDs_.clear();
  // A waiting refresh belongs to the share that ends here. The in-flight flag stays set, because
  // the running refresh clears it when it finishes.
  exclusionRefreshPending_ = false;
  if (!stream_) {
    if (completion) completion();
    return;
  }
  // Taken out of the member first, so a new share can start while the old stream is still winding
  // down.
  auto stream = std::move(stream_);
  stream_.reset();
  stream->stop([weak = lifetime_.weak(this), completion = std::move(completion)](
                   const std::optional<std::string>& error) {
    platform::mainQueue().post([weak, completion, error] {
      // Only the logging needs this object; the caller's completion runs even when it is gone.
      if (auto* self = weak.get()) {
        if (error) self->log("[ScreenShare] stopCapture error: " + *error);
        self->log("[ScreenShare] Capture stopped");
      }
      if (completion) completion();
    });
  });
}

void ScreenShareCapture::streamStoppedBySystem(const std::string& error, const std::shared_ptr<ScreenStream>&) {
  log("[ScreenShare] stream stopped with error: " + error);
  isCapturing_ = false;
  stream_.reset();
  // Invalidates the token of the ended stream, so a second report from it is ignored.
  ++startToken_;
  stopOwnWindowWatch();
  // Called last, when the capture flag, the stream and the timer are already cleared, so the
  // handler sees a share that has ended.
  if (streamDidStop_) streamDidStop_();
}

}  // namespace orvik
