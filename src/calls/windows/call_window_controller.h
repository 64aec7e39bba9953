// CallWindowController: what the native audio and video call windows'
// controllers (NativeAudioCallWindow, NativeVideoCallWindow) share. It owns
// the shown window (a CallWindowSurface), follows the theme, gates an
// outgoing call on microphone access before it asks the call manager to
// place it, and keeps the closing rules:
// - The close button ends a call that rings, is placed, connects or is
//   connected (the manager closes the window later); with no such call there
//   is nothing to end and nobody else would close the window, so it closes.
// - A call the manager refuses to place (already in a call, blocked, no
//   credentials, …) closes the window that was opened for it.
// - A close the manager asked for before a new call's window was built does
//   not close that window.
// - The microphone answer comes back later: a window built meanwhile is only
//   brought forward, so there is never a second window nor a second call.
// Each subclass writes its own screen's model and binds its screen's
// controls; the controls both screens have come from commonActions().
//
// Owner: the composition root, through a subclass. THREAD-SAFETY: open and
// the window's events on the main queue; close, orderFront,
// raiseAboveAppWindows and setElevated from any thread (each posts its work
// to the main queue and holds the controller weakly).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "calls/screens/call_screen_actions.h"
#include "calls/signaling/call_model.h"
#include "calls/windows/call_window_surface.h"
#include "platform/base/observer_list.h"

namespace orvik {

class CallAlerts;
class CallControl;
class CallStrings;
class FloatingCallPanelControl;
class ThemeManager;
namespace platform {
class CaptureAuthorization;
}  // namespace platform

class CallWindowController : public CallWindowDelegate, public std::enable_shared_from_this<CallWindowController> {
 public:
  static constexpr const char* kIncomingCall = "Incoming call";
  static constexpr const char* kMicrophoneAlertTitle = "Microphone Access Needed";
  static constexpr const char* kMicrophoneAlertText =
      "Orvik needs a microphone to make calls. Please check that one is connected and switched on in your "
      "desktop's Sound settings.";

  using LogFunction = std::function<void(const std::string& line)>;

  struct Collaborators {
    CallControl& calls;
    platform::CaptureAuthorization& authorization;
    const CallStrings& strings;
    // Null: the window keeps the appearance each call opens it with.
    ThemeManager* theme;
    FloatingCallPanelControl& floatingPanel;
    CallAlerts& alerts;
    // Empty: nativeLog.
    LogFunction log{};
  };

  ~CallWindowController() override;
  CallWindowController(const CallWindowController&) = delete;
  CallWindowController& operator=(const CallWindowController&) = delete;

  // Closes the window without ending the call again.
  void close();
  // Shows the window in front without activating the program.
  void orderFront();
  void raiseAboveAppWindows();
  void setElevated(bool elevated);

  bool hasWindow() const { return window_ != nullptr; }
  bool isEnding() const { return isEnding_; }
  // 0 without a window.
  std::uint64_t windowNumber() const { return window_ ? window_->windowNumber() : 0; }

  // CallWindowDelegate.
  bool windowShouldClose() override;
  void windowWillClose() override;
  void windowDidBecomeKey() override;
  void windowDidResignKey() override;

 protected:
  // What differs between the windows, for the shared steps.
  struct Kind {
    // Opens every log line: "[<logName>] …".
    const char* logName;
    CallType callType;
    const char* title;
    const char* incomingTitle;
  };
  // What the shared steps read from the subclass's model.
  struct ModelView {
    bool isIncoming = false;
    bool isDarkMode = true;
    bool isMuted = false;
    bool isSpeakerOff = false;
  };
  CallWindowController(Collaborators collaborators, Kind kind);

  // Makes `window` follow the theme; called once it is owned by a shared_ptr.
  static void followTheme(const std::shared_ptr<CallWindowController>& window);
  // Starts an open: whatever an earlier open still waits for is dropped.
  void beginOpen();
  // Shows the window for the open just begun, its model written: a window
  // already shown is only brought forward; `callee` is the outgoing call to
  // place, after microphone access, once the window is built.
  void present(const std::optional<CallUser>& callee);
  // Closes the window now (the call is not ended).
  void closeNow();
  // close() without its log line.
  void postClose();
  void log(const std::string& line) const;
  // The controls both screens have, bound once for both.
  CallScreenActions commonActions();
  // Runs `step` on the main queue while the controller exists.
  void onMain(std::function<void(CallWindowController&)> step);
  template <typename Self>
  std::weak_ptr<Self> weakSelf() {
    return std::static_pointer_cast<Self>(shared_from_this());
  }
  static CallUser calleeOf(const std::string& name, const std::string& orvikID, const std::string& imageUrl,
                           bool isSubscribed);

  virtual ModelView modelView() const = 0;
  virtual void writeDarkMode(bool dark) = 0;
  virtual void writeMuted(bool muted) = 0;
  virtual std::unique_ptr<CallWindowSurface> makeSurface(const CallWindowSetup& setup) = 0;
  // After a window was built, and as it closes.
  virtual void windowBuilt() {}
  virtual void windowClosing() {}

  Collaborators c_;

 private:
  void applyTheme(bool dark);
  void buildWindow();
  void placeCall(const CallUser& callee);

  Kind kind_;
  platform::Subscription themeSubscription_;
  std::shared_ptr<CallWindowSurface> window_;
  bool isEnding_ = false;
  // Grows with each open: a microphone answer for an earlier open does
  // nothing.
  std::uint64_t openGeneration_ = 0;
  // Grows with each window built: a close asked for before a new call's
  // window was built leaves that window alone.
  std::uint64_t windowGeneration_ = 0;
};

}  // namespace orvik
