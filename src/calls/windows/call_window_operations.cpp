/*
 * Passes the requests of the page's call messages on to the window, panel or opener that is joined
 * at that moment. The pre-call window and the incoming-call panel are looked up anew for each
 * request, so they may come and go during the program's run. A request to open something that is
 * absent ends in notYet, while updates and closings for an absent window do nothing. The web call
 * window and the alerts are held by reference and must outlive this object.
 */
#include "calls/windows/call_window_operations.h"

#include "calls/control/shared/call_ports.h"
#include "calls/windows/incoming_call_panel.h"
#include "calls/windows/native_call_window.h"
#include "calls/windows/native_pre_call_window.h"
#include "core/native_logger.h"

namespace orvik {

AppCallWindowOperations::AppCallWindowOperations(NativeCallWindow& callWindow, CallAlerts& alerts, LogFunction log)
    : callWindow_(callWindow), alerts_(alerts), log_(std::move(log)) {}

// Only reports; the caller returns afterwards. For example, "IncomingCallPanel.show" becomes
// "[WebView] IncomingCallPanel.show asked for — not available in this build yet".
void AppCallWindowOperations::notYet(const std::string& operation) const {
  const std::string line = "[WebView] " + operation + " asked for — not available in this build yet";
  if (log_) {
    log_(line);
  } else {
    nativeLog(line);
  }
}

void AppCallWindowOperations::showIncomingCallPanel(const IncomingCallAnnouncement& call,
                                                    std::function<void()> accept, std::function<void()> decline) {
  // An unset lookup and a lookup that returns null end in the same branch; calling an empty
  // std::function would throw.
  auto* panel = incomingPanel_ ? incomingPanel_() : nullptr;
  if (!panel) {
    notYet("IncomingCallPanel.show");
    return;
  }
  // Filled by position, so the order must follow the fields of IncomingCallRequest; flags that
  // change places would still compile.
  IncomingCallRequest request{call.callerName, call.userNumber,   call.imageUrl,       call.isAudio,
                              call.callerIsSubscribed, call.isDarkMode, call.identityGuessed};
  // The third callback, for the panel's closing, stays empty because this request brings none.
  panel->show(request, {std::move(accept), std::move(decline), {}});
}

void AppCallWindowOperations::dismissIncomingCallPanel() {
  if (auto* panel = incomingPanel_ ? incomingPanel_() : nullptr) panel->dismiss();
}

void AppCallWindowOperations::showPreCallWindow(const std::string& calleeName, const std::string& userNumber,
                                                const std::string& imageUrl, bool isAudio) {
  auto* window = preCallWindow();
  if (!window) {
    notYet("NativePreCallWindow.show");
    return;
  }
  window->show(calleeName, userNumber, imageUrl, isAudio);
}

void AppCallWindowOperations::updatePreCallStatus(const std::string& status) {
  if (auto* window = preCallWindow()) window->updateStatus(status);
}

void AppCallWindowOperations::closePreCallWindow() {
  if (auto* window = preCallWindow()) window->close();
}

void AppCallWindowOperations::markPreCallEnded() {
  if (auto* window = preCallWindow()) window->markCallEnded();
}

bool AppCallWindowOperations::isPreCallWindowActive() {
  auto* window = preCallWindow();
  // No window counts as not active, so callers need no check of their own.
  return window && window->isActive();
}

void AppCallWindowOperations::bringPreCallWindowToFront() {
  if (auto* window = preCallWindow()) window->bringToFront();
}

void AppCallWindowOperations::closeCallWindow() { callWindow_.closeWindow(); }
void AppCallWindowOperations::bringCallWindowToFront() { callWindow_.bringToFront(); }
void AppCallWindowOperations::evaluateInCallWindow(const std::string& script) {
  callWindow_.evaluateInCallWindow(script);
}

void AppCallWindowOperations::openOutgoingAudioCall(const OutgoingCallRequest& request) {
  if (!openAudioCall_) {
    notYet("NativeAudioCallWindow.open");
    return;
  }
  openAudioCall_(request);
}

void AppCallWindowOperations::openOutgoingVideoCall(const OutgoingCallRequest& request) {
  if (!openVideoCall_) {
    notYet("NativeVideoCallWindow.open");
    return;
  }
  openVideoCall_(request);
}

void AppCallWindowOperations::showDailyVideoLimitAlert() {
  alerts_.showCallAlert("Daily video limit reached",
                        "Free accounts can make up to 30 minutes of video calls per day. You can make audio calls, "
                        "or try again tomorrow.");
}

}  // namespace orvik
