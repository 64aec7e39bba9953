/*
 * Carries a call window from opening to closing for a subclass that supplies the model and the
 * surface. An open runs beginOpen, then the subclass writes its model, then present; that order
 * matters because buildWindow reads the model once. With a callee and no window yet, present waits
 * for microphone access and goes on in placeCall, while without a callee it builds the window at
 * once. Closing meets in windowWillClose, which drops the surface, and isEnding_ tells a close
 * under way from a user's press of the close button.
 */
#include "calls/windows/call_window_controller.h"

#include "calls/control/call_control.h"
#include "calls/control/shared/call_ports.h"
#include "calls/windows/floating_call_panel_control.h"
#include "core/native_logger.h"
#include "core/theme_manager.h"
#include "platform/capture/capture_authorization.h"
#include "platform/dispatch/task_queue.h"

namespace orvik {

// Collaborators holds references and a raw theme pointer, so those objects must outlive the
// controller.
CallWindowController::CallWindowController(Collaborators collaborators, Kind kind)
    : c_(std::move(collaborators)), kind_(kind) {}

CallWindowController::~CallWindowController() = default;

void CallWindowController::followTheme(const std::shared_ptr<CallWindowController>& window) {
  ThemeManager* theme = window->c_.theme;
  if (!theme) return;
  window->applyTheme(theme->isDarkMode());
  // The subscription lives in the controller, so a strong capture here would keep the controller
  // alive through its own member.
  window->themeSubscription_ =
      theme->addObserver([weak = std::weak_ptr<CallWindowController>(window)](bool dark) {
        if (auto self = weak.lock()) self->applyTheme(dark);
      });
}

void CallWindowController::log(const std::string& line) const {
  if (c_.log) {
    c_.log(line);
  } else {
    nativeLog(line);
  }
}

void CallWindowController::onMain(std::function<void(CallWindowController&)> step) {
  // Posts even when already on the main queue, so the step runs after the caller returns. Before a
  // shared_ptr owns the controller, weak_from_this() is empty and the step is silently dropped.
  platform::mainQueue().post([weak = weak_from_this(), step = std::move(step)] {
    if (auto self = weak.lock()) step(*self);
  });
}

void CallWindowController::applyTheme(bool dark) {
  // The model is written even with no window shown, since the next buildWindow takes its
  // appearance from there.
  writeDarkMode(dark);
  if (window_) window_->setDarkMode(dark);
}

CallUser CallWindowController::calleeOf(const std::string& name, const std::string& orvikID,
                                        const std::string& imageUrl, bool isSubscribed) {
  CallUser callee;
  callee.OrvikID = orvikID;
  callee.name = name;
  if (!imageUrl.empty()) callee.avatarURL = imageUrl;
  callee.userNumber = orvikID;
  callee.isSubscribed = isSubscribed;
  return callee;
}

void CallWindowController::beginOpen() {
  // closeNow sets this flag even without a window, and then no windowWillClose resets it. Left
  // true, the next window's close button would close it without ending its call.
  isEnding_ = false;
  ++openGeneration_;
}

void CallWindowController::present(const std::optional<CallUser>& callee) {
  if (window_) {
    window_->orderFront();
    c_.floatingPanel.hide();
    return;
  }
  if (!callee) {
    buildWindow();
    c_.floatingPanel.hide();
    return;
  }
  // A later open takes the window over while access is being asked for.
  auto current = [weak = weak_from_this(), generation = openGeneration_]() {
    // If open 1 is waiting and open 2 begins, the generation is 2 and the answer for 1 gets null.
    // Otherwise the returned shared_ptr keeps the controller alive while the answer is handled.
    auto self = weak.lock();
    return self && self->openGeneration_ == generation ? self : nullptr;
  };
  platform::whenAuthorized(
      c_.authorization, platform::CaptureDevice::microphone,
      [current, callee = *callee] {
        if (auto self = current()) self->placeCall(callee);
      },
      [current] {
        auto self = current();
        if (!self) return;
        self->log(std::string("[") + self->kind_.logName + "] mic permission denied — outgoing call not started");
        self->c_.alerts.showCallAlert(kMicrophoneAlertTitle, kMicrophoneAlertText);
      });
}

void CallWindowController::placeCall(const CallUser& callee) {
  if (window_) {
    // A window came up while access was being asked for: one call only.
    window_->orderFront();
    c_.floatingPanel.hide();
    return;
  }
  buildWindow();
  c_.floatingPanel.hide();
  // Read before makeCall, because afterwards isInCall() is true both for a call just placed and
  // for one that was already running.
  const bool otherCallRunning = c_.calls.callState().isInCall();
  c_.calls.makeCall(callee, kind_.callType);
  // The manager ignores a second call and refuses one it cannot place; the
  // window opened for it would otherwise stay on "Calling..." for ever.
  if (otherCallRunning || !c_.calls.callState().isInCall()) {
    log(std::string("[") + kind_.logName + "] makeCall refused — closing the window opened for it");
    closeNow();
  }
}

void CallWindowController::buildWindow() {
  const ModelView model = modelView();
  CallWindowSetup setup;
  setup.title = model.isIncoming ? kind_.incomingTitle : kind_.title;
  setup.isDarkMode = model.isDarkMode;
  setup.capturable = c_.calls.isScreenshotAccessAllowed();
  // Shared rather than unique, so that closeNow and windowWillClose can hold the surface beyond
  // the moment window_ is emptied.
  window_ = std::shared_ptr<CallWindowSurface>(makeSurface(setup));
  if (!window_) return;
  ++windowGeneration_;
  window_->orderFront();
  windowBuilt();
}

CallScreenActions CallWindowController::commonActions() {
  const std::weak_ptr<CallWindowController> weak = weak_from_this();
  auto calls = [weak](auto operation) {
    return [weak, operation] {
      if (auto self = weak.lock()) operation(self->c_.calls);
    };
  };
  CallScreenActions actions;
  actions.onAccept = calls([](CallControl& c) { c.acceptCall(); });
  actions.onReject = calls([](CallControl& c) { c.rejectCall(); });
  actions.onMuteToggle = [weak] {
    auto self = weak.lock();
    if (!self) return;
    // Here the new state goes into the model first and then to the manager: isMuted false writes
    // true and passes true.
    const bool muted = !self->modelView().isMuted;
    self->writeMuted(muted);
    self->c_.calls.setMuted(muted);
  };
  // A speaker that is off is turned on and one that is on is turned off;
  // the manager writes the new state back into the model.
  actions.onSpeakerToggle = [weak] {
    if (auto self = weak.lock()) self->c_.calls.setSpeakerEnabled(self->modelView().isSpeakerOff);
  };
  actions.onEndCall = [weak] {
    auto self = weak.lock();
    if (!self) return;
    // Taken before endCall(), which may itself change the state.
    const bool wasActive = self->c_.calls.callState().isInCall();
    self->c_.calls.endCall();
    // Nothing to end: nobody else would close the window.
    if (!wasActive) self->close();
  };
  actions.extendCall = calls([](CallControl& c) { c.extendCall(true); });
  actions.orderFront = [weak] {
    if (auto self = weak.lock()) self->orderFront();
  };
  actions.setElevated = [weak](bool elevated) {
    if (auto self = weak.lock()) self->setElevated(elevated);
  };
  actions.setFloatingPanelSuppressed = [weak](bool suppressed) {
    if (auto self = weak.lock()) self->c_.floatingPanel.setSuppressAutoShow(suppressed);
  };
  return actions;
}

void CallWindowController::close() {
  log(std::string("[") + kind_.logName + "] close() called — hasWindow=" + (window_ ? "true" : "false"));
  postClose();
}

void CallWindowController::postClose() {
  // The generation is captured when the close is asked for, not when it runs: asked at 3, with
  // window 4 built before the step runs, it does nothing.
  onMain([generation = windowGeneration_](CallWindowController& self) {
    // A new call's window was built since: that window stays.
    if (self.windowGeneration_ != generation) return;
    self.closeNow();
  });
}

void CallWindowController::closeNow() {
  // Set before close() so that windowShouldClose lets the window go and windowDidResignKey does
  // not bring up the floating panel.
  isEnding_ = true;
  // The local copy keeps the surface alive through its own close(), during which windowWillClose
  // may empty window_.
  if (auto window = window_) window->close();
}

void CallWindowController::orderFront() {
  onMain([](CallWindowController& self) {
    if (self.window_) self.window_->orderFront();
  });
}

void CallWindowController::raiseAboveAppWindows() {
  onMain([](CallWindowController& self) {
    if (self.window_) self.window_->raiseAboveAppWindows();
  });
}

void CallWindowController::setElevated(bool elevated) {
  onMain([elevated](CallWindowController& self) {
    if (self.window_) self.window_->setElevated(elevated);
  });
}

bool CallWindowController::windowShouldClose() {
  // Checked before the call state: closing the window of a refused second call must not end the
  // call that is still running.
  if (isEnding_) return true;
  // Without a call in progress there is nothing to end and nobody else
  // would ever close the window: it closes now.
  if (!c_.calls.callState().isInCall()) return true;
  c_.calls.endCall();
  return false;
}

void CallWindowController::windowWillClose() {
  isEnding_ = false;
  // The surface is still running its close: it goes once that returns.
  if (auto window = std::move(window_)) platform::mainQueue().post([window] {});
  windowClosing();
  c_.floatingPanel.hide();
}

void CallWindowController::windowDidBecomeKey() { c_.floatingPanel.hide(); }

void CallWindowController::windowDidResignKey() {
  if (!isEnding_) c_.floatingPanel.showIfNeeded();
}

}  // namespace orvik
