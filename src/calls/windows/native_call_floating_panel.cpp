#include "calls/windows/native_call_floating_panel.h"

#include "calls/control/call_control.h"
#include "calls/control/shared/call_strings.h"
#include "core/native_logger.h"
#include "core/theme_manager.h"
#include "platform/dispatch/repeating_timer.h"
#include "platform/dispatch/task_queue.h"

namespace orvik {

namespace {
const char* flag(bool value) { return value ? "true" : "false"; }
}  // namespace

// Observers are added after construction because they need a weak pointer, which exists once a
// shared_ptr owns the panel.
std::shared_ptr<NativeCallFloatingPanel> NativeCallFloatingPanel::create(Collaborators collaborators) {
  auto panel = std::shared_ptr<NativeCallFloatingPanel>(new NativeCallFloatingPanel(std::move(collaborators)));
  const std::weak_ptr<NativeCallFloatingPanel> weak = panel;
  if (panel->c_.theme) {
    panel->themeSubscription_ = panel->c_.theme->addObserver([weak](bool dark) {
      if (auto self = weak.lock()) self->applyTheme(dark);
    });
  }
  panel->hostEvents_ = panel->c_.host.observe([weak](const FloatingPanelEvent& event) {
    if (auto self = weak.lock()) self->onEvent(event);
  });
  return panel;
}

NativeCallFloatingPanel::NativeCallFloatingPanel(Collaborators collaborators)
    : c_(std::move(collaborators)), model_(c_.strings) {}

NativeCallFloatingPanel::~NativeCallFloatingPanel() { stopFrontWatch(); }

void NativeCallFloatingPanel::log(const std::string& line) const {
  if (c_.log) {
    c_.log(line);
  } else {
    nativeLog(line);
  }
}

// Runs step later on the queue, even when already on it. A delay of zero or less posts it without
// a wait, and the step is dropped if the object is gone by then.
void NativeCallFloatingPanel::onMain(std::function<void(NativeCallFloatingPanel&)> step, double delay) {
  auto task = [weak = weak_from_this(), step = std::move(step)] {
    if (auto self = weak.lock()) step(*self);
  };
  if (delay > 0) {
    c_.queue.postAfter(delay, std::move(task));
  } else {
    c_.queue.post(std::move(task));
  }
}

// ---- The call's life ----

void NativeCallFloatingPanel::callDidStart(const std::string& calleeName, const std::string& imageUrl, bool isAudio,
                                           bool awaitingAccept) {
  // Starting a call shows nothing yet; it resets the model and begins to listen for clicks.
  isCallActive_ = true;
  const std::string calling = c_.strings.string(CallStrings::kCalling, CallStrings::kCallingDefault);
  // The theme decides when there is one; otherwise the model keeps the value it had.
  const bool dark = c_.theme ? c_.theme->isDarkMode() : model_.state().isDarkMode;
  model_.update([&](FloatingCallPanelState& s) {
    s.calleeName = calleeName;
    s.imageUrl = imageUrl;
    s.isAudio = isAudio;
    s.awaitingAccept = awaitingAccept;
    s.timerText = calling;
    s.isMuted = false;
    s.isCameraOff = false;
    s.isConnected = false;
    s.isDarkMode = dark;
  });
  // A second start without an end in between keeps the present monitor, so a click is not handled
  // twice.
  if (!clickMonitor_) {
    clickMonitor_ = c_.host.monitorClicks([weak = weak_from_this()](const FloatingPanelClick& click) {
      if (auto self = weak.lock()) self->onClick(click);
    });
  }
}

void NativeCallFloatingPanel::callDidEnd() {
  // Off the queue the whole method is posted again, so the log line and the teardown happen once,
  // on the queue.
  if (!c_.queue.isCurrent()) {
    onMain([](NativeCallFloatingPanel& self) { self.callDidEnd(); });
    return;
  }
  log(kCallDidEndLog);
  isCallActive_ = false;
  clickMonitor_.reset();
  stopFrontWatch();
  // The member is emptied before close runs, so anything that close calls back finds no panel.
  if (auto panel = std::move(panel_)) panel->close();
  c_.host.hideVideoPictureInPicture();
}

// Changes the model alone. A panel held back by this flag appears with the next event that leads
// to showIfNeeded.
void NativeCallFloatingPanel::setAwaitingAccept(bool awaiting) {
  model_.update([awaiting](FloatingCallPanelState& s) { s.awaitingAccept = awaiting; });
}

// Holds back later shows but hides nothing already up. The flag is also cleared when the
// application becomes active.
void NativeCallFloatingPanel::setSuppressAutoShow(bool suppressed) { suppressAutoShow_ = suppressed; }

// ---- Windows ----

std::optional<FloatingPanelWindow> NativeCallFloatingPanel::callWindow() {
  // Gives the window whether or not it is visible, the video window first; callers check
  // visibility themselves. currentCallWindow passes over hidden and minimised ones.
  if (auto video = c_.host.videoCallWindow()) return video;
  return c_.host.audioCallWindow();
}

std::optional<FloatingPanelWindow> NativeCallFloatingPanel::currentCallWindow() {
  for (auto window : {c_.host.videoCallWindow(), c_.host.audioCallWindow()}) {
    if (window && window->isVisible && !window->isMiniaturized) return window;
  }
  return std::nullopt;
}

std::optional<FloatingPanelWindow> NativeCallFloatingPanel::firstMainWindow() {
  for (const FloatingPanelWindow& window : c_.host.mainWindows()) {
    if (window.isVisible && !window.isMiniaturized) return window;
  }
  return std::nullopt;
}

bool NativeCallFloatingPanel::anyMainWindowFullScreen() {
  for (const FloatingPanelWindow& window : c_.host.mainWindows()) {
    if (window.isVisible && window.isFullScreen) return true;
  }
  return false;
}

// Measures how much of the call window the given window overlaps, by frames alone and not by
// stacking order. A 600 by 500 call window overlapped on 150000 of its 300000 units gives 0.5,
// which is compared with kCoveredShare. With no call window on screen the answer is false, which
// makes a click on the main window show the panel.
bool NativeCallFloatingPanel::callWindowMostlyUncovered(const FloatingPanelWindow& window) {
  const auto call = currentCallWindow();
  if (!call || !call->isVisibleOnScreen) return false;
  const double area = call->frame.area();
  // An empty frame would mean a division by zero below.
  if (area <= 0) return false;
  return platform::intersection(call->frame, window.frame).area() / area < kCoveredShare;
}

// ---- Showing and hiding ----

void NativeCallFloatingPanel::showIfNeeded() {
  const FloatingCallPanelState& s = model_.state();
  // Logged before the checks, so that a call that shows nothing still leaves its reason.
  log(std::string("[FloatingPanel] showIfNeeded() called — isCallActive=") + flag(isCallActive_) +
      " awaitingAccept=" + flag(s.awaitingAccept) + " isAudio=" + flag(s.isAudio) +
      " suppressAutoShow=" + flag(suppressAutoShow_) + " hasPanel=" + flag(panel_ != nullptr));
  if (!isCallActive_ || s.awaitingAccept || suppressAutoShow_) return;
  // Over a full-screen main window nothing is shown, and what was up is taken down.
  if (anyMainWindowFullScreen()) {
    hide();
    return;
  }
  startFrontWatch();
  if (s.isAudio) {
    onMain([](NativeCallFloatingPanel& self) { self.showPanelNow(); });
  } else {
    c_.host.showVideoPictureInPicture();
  }
}

void NativeCallFloatingPanel::showPanelNow() {
  const FloatingCallPanelState& s = model_.state();
  // Checked again because this runs from the queue: the call may have ended or changed since
  // showIfNeeded posted it.
  if (!isCallActive_ || !s.isAudio || s.awaitingAccept) return;
  if (panel_) {
    panel_->orderFront();
  } else {
    buildPanel();
  }
}

// The front watch stops at once, the panel leaves the screen from the queue. It is ordered out and
// not destroyed, so the next show brings the same one forward.
void NativeCallFloatingPanel::hide() {
  log(std::string("[FloatingPanel] hide() called — hasPanel=") + flag(panel_ != nullptr));
  stopFrontWatch();
  onMain([](NativeCallFloatingPanel& self) {
    if (self.panel_) self.panel_->orderOut();
    self.c_.host.hideVideoPictureInPicture();
  });
}

void NativeCallFloatingPanel::buildPanel() {
  FloatingPanelSpec windowSpec;
  windowSpec.width = kWidth;
  windowSpec.height = kHeight;
  windowSpec.margin = kMargin;
  windowSpec.isDarkMode = model_.state().isDarkMode;
  // Read once, while building; a panel that is merely brought forward again keeps the value it was
  // built with.
  windowSpec.capturable = c_.calls.isScreenshotAccessAllowed();
  const std::weak_ptr<NativeCallFloatingPanel> weak = weak_from_this();
  FloatingPanelActions actions;
  // The actions hold the object weakly, because the panel it owns keeps them.
  actions.onReturnToCall = [weak] {
    auto self = weak.lock();
    if (!self) return;
    if (self->panel_) self->panel_->orderOut();
    self->returnToCall();
  };
  actions.onMute = [weak] {
    auto self = weak.lock();
    if (!self) return;
    // The new value is taken from the model, written back, then sent on: from false, one press
    // stores true and calls setMuted(true).
    const bool muted = !self->model_.state().isMuted;
    self->model_.update([muted](FloatingCallPanelState& s) { s.isMuted = muted; });
    self->c_.calls.setMuted(muted);
  };
  actions.onCamera = [weak] {
    auto self = weak.lock();
    if (!self) return;
    const bool off = !self->model_.state().isCameraOff;
    self->model_.update([off](FloatingCallPanelState& s) { s.isCameraOff = off; });
    if (self->c_.setCameraOff) self->c_.setCameraOff(off);
  };
  actions.onEnd = [weak] {
    // The panel stays up here; callDidEnd closes it when the call is over.
    if (auto self = weak.lock()) self->c_.calls.endCall();
  };
  // Without a factory, or if it returns nothing, panel_ stays empty and the next show tries again.
  panel_ = c_.makePanel ? c_.makePanel(windowSpec, model_, std::move(actions)) : nullptr;
  if (panel_) panel_->orderFront();
}

void NativeCallFloatingPanel::applyTheme(bool dark) {
  // Written even with no panel, since buildPanel takes its colours from the model.
  model_.update([dark](FloatingCallPanelState& s) { s.isDarkMode = dark; });
  if (panel_) panel_->setDarkMode(dark);
}

// ---- The front watch ----

bool NativeCallFloatingPanel::isFrontWatchRunning() const { return frontWatch_ && frontWatch_->isRunning(); }

void NativeCallFloatingPanel::startFrontWatch() {
  // A running watch is left alone, so repeated shows do not put off its next tick; a stopped one
  // is replaced by a new timer.
  if (isFrontWatchRunning()) return;
  frontWatch_ = std::make_unique<platform::RepeatingTimer>(c_.queue, kFrontWatchInterval,
                                                           [weak = weak_from_this()] {
                                                             if (auto self = weak.lock()) self->frontWatchTick();
                                                           });
  frontWatch_->start();
}

void NativeCallFloatingPanel::stopFrontWatch() {
  // Stops the timer but keeps the object, because frontWatchTick calls this from within the
  // timer's own callback.
  if (frontWatch_) frontWatch_->stop();
}

// Only ever hides: the panel goes once the call window is in front of the
// main window again, or no longer shares any of the screen with it.
void NativeCallFloatingPanel::frontWatchTick() {
  if (!isCallActive_) {
    stopFrontWatch();
    return;
  }
  if (anyMainWindowFullScreen()) {
    hide();
    return;
  }
  // While the program is inactive its activation and occlusion events decide.
  if (!c_.host.isApplicationActive()) return;
  const auto call = callWindow();
  if (!call || !call->isVisible) return;
  const auto main = firstMainWindow();
  const auto stack = c_.host.onScreenWindows();
  // Without a stacking list, or with the call window missing from it, nothing can be judged, so
  // the panel stays until a later tick.
  if (!stack) return;
  const auto callIndex = platform::stackIndex(*stack, call->number);
  if (!callIndex) return;
  const auto mainIndex = main ? platform::stackIndex(*stack, main->number) : std::nullopt;
  // A lower index is nearer the front: call 1 and main 3 hide the panel, call 4 and main 2 go on
  // to the overlap test. A main window that is absent from the list counts as behind.
  if (!mainIndex || *callIndex < *mainIndex) {
    hide();
    return;
  }
  // main has a value here, as mainIndex could not exist without it.
  if (!platform::intersects(call->frame, main->frame)) hide();
}

// ---- Events ----

void NativeCallFloatingPanel::onClick(const FloatingPanelClick& click) {
  if (!isCallActive_) return;
  switch (click.role) {
    case FloatingPanelWindowRole::audioCallWindow:
    case FloatingPanelWindowRole::videoCallWindow:
      hide();
      return;
    case FloatingPanelWindowRole::otherCallWindow:
    case FloatingPanelWindowRole::notMain:
      return;
    case FloatingPanelWindowRole::mainWindow:
      // A main window that covers enough of the call window brings the panel up; one that leaves
      // it mostly in view takes the panel down.
      if (!callWindowMostlyUncovered(click.window)) {
        showIfNeeded();
      } else {
        log(kNoOverlapLog);
        hide();
      }
      return;
  }
}

void NativeCallFloatingPanel::onEvent(const FloatingPanelEvent& event) {
  using Kind = FloatingPanelEvent::Kind;
  switch (event.kind) {
    case Kind::applicationDidResignActive: {
      const auto call = currentCallWindow();
      // With no call window in sight there is nothing to wait for. showIfNeeded itself turns away
      // the case without a call.
      if (!call || !call->isVisibleOnScreen) {
        showIfNeeded();
        return;
      }
      onMain(
          [](NativeCallFloatingPanel& self) {
            // By now the user may have come back or the call may have ended, and then the panel
            // would be out of place.
            if (!self.isCallActive_ || self.c_.host.isApplicationActive()) return;
            const auto again = self.currentCallWindow();
            if (again && again->isVisibleOnScreen) {
              self.log(kCallWindowStillVisibleLog);
            } else {
              self.showIfNeeded();
            }
          },
          kResignRecheckDelay);
      return;
    }
    case Kind::windowDidChangeOcclusion: {
      // While the application is active the front watch and the clicks decide instead.
      if (!isCallActive_ || c_.host.isApplicationActive()) return;
      std::optional<FloatingPanelWindow> window;
      if (event.role == FloatingPanelWindowRole::videoCallWindow) window = c_.host.videoCallWindow();
      if (event.role == FloatingPanelWindowRole::audioCallWindow) window = c_.host.audioCallWindow();
      // Events from other windows leave window empty and end here too.
      if (!window || !window->isVisible) return;
      const auto current = currentCallWindow();
      if (current && current->isVisibleOnScreen) {
        log(kVisibleAgainLog);
        hide();
      } else {
        showIfNeeded();
      }
      return;
    }
    case Kind::applicationDidBecomeActive:
      suppressAutoShow_ = false;
      return;
    case Kind::windowDidMiniaturize:
      if (event.role == FloatingPanelWindowRole::mainWindow) showIfNeeded();
      return;
    case Kind::activeDesktopDidChange:
      // Acts just on a switch that returnToCall is waiting for; other changes of desktop must not
      // pull the call windows forward.
      if (!returnRaisePending_) return;
      returnRaisePending_ = false;
      c_.host.raiseCallWindows();
      onMain([](NativeCallFloatingPanel& self) { self.c_.host.raiseCallWindows(); }, kDesktopRaiseAgainDelay);
      return;
  }
}

// ---- Return to the call ----

void NativeCallFloatingPanel::returnToCall() {
  c_.host.raiseCallWindows();
  // A call window on another desktop is raised once the switch there comes,
  // and again a moment later, when the desktop has settled.
  returnRaisePending_ = true;
  c_.host.activateApplication();
  onMain(
      [](NativeCallFloatingPanel& self) {
        // Covers the case where no switch came: the windows are raised once more and the mark is
        // cleared, so a much later change of desktop does not raise them. If the switch did come,
        // its event has cleared the mark and this does nothing.
        if (!self.returnRaisePending_) return;
        self.returnRaisePending_ = false;
        self.c_.host.raiseCallWindows();
      },
      kReturnRaiseDelay);
}

}  // namespace orvik
