// What the audio and the video call window controllers' tests stand on: a
// recording call manager, a recording floating panel and window surface
// that write one shared log, an authorisation whose answers the test gives,
// the theme, and virtual time.
//
//   class AudioWindowTest : public ::testing::Test, protected testing::CallWindowBench {};
//   window = NativeAudioCallWindow::create(
//       {collaborators(), [this](const CallWindowSetup& s, AudioCallViewModel&, AudioCallActions,
//                                CallWindowDelegate& d) { return build(s, d); }});
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "calls/control/shared/call_strings.h"
#include "calls/control/test_support/recording_call_control.h"
#include "calls/windows/call_window_controller.h"
#include "calls/windows/floating_call_panel_control.h"
#include "calls/windows/test_support/call_alert_titles.h"
#include "core/theme_manager.h"
#include "platform/capture/capture_authorization.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/settings/user_defaults.h"
#include "platform/test_support/temp_dir.h"

namespace orvik::testing {

using Lines = std::vector<std::string>;

// Holds each request until the test answers it; the answer arrives on the
// main queue, as the system's does.
class PendingAuthorization final : public platform::CaptureAuthorization {
 public:
  platform::CaptureAuthorizationStatus status(platform::CaptureDevice) const override { return microphone; }
  void request(platform::CaptureDevice, std::function<void(bool)> done) override {
    pending.push_back(std::move(done));
  }
  // Answers the oldest request.
  void answer(bool granted) {
    auto done = std::move(pending.front());
    pending.erase(pending.begin());
    platform::mainQueue().post([done, granted] { done(granted); });
  }
  platform::CaptureAuthorizationStatus microphone = platform::CaptureAuthorizationStatus::authorized;
  std::vector<std::function<void(bool)>> pending;
};

class RecordingFloatingPanel final : public FloatingCallPanelControl {
 public:
  explicit RecordingFloatingPanel(Lines& log) : log_(log) {}
  void hide() override { log_.push_back("panel hide"); }
  void showIfNeeded() override { log_.push_back("panel showIfNeeded"); }
  void setSuppressAutoShow(bool on) override { log_.push_back(std::string("panel suppress ") + (on ? "on" : "off")); }

 private:
  Lines& log_;
};

// A window as the user and the window system would treat it.
class RecordingCallWindow final : public CallWindowSurface {
 public:
  RecordingCallWindow(Lines& log, CallWindowDelegate& delegate, std::uint64_t number)
      : log_(log), delegate_(delegate), number_(number) {}
  ~RecordingCallWindow() override { log_.push_back("window destroyed"); }
  void setDarkMode(bool dark) override { log_.push_back(std::string("window dark ") + (dark ? "true" : "false")); }
  void orderFront() override { log_.push_back("window front"); }
  void raiseAboveAppWindows() override { log_.push_back("window raise"); }
  void setElevated(bool up) override { log_.push_back(std::string("window elevated ") + (up ? "true" : "false")); }
  void close() override {
    log_.push_back("window close");
    delegate_.windowWillClose();
  }
  std::uint64_t windowNumber() const override { return number_; }
  // The user clicks the window's close button.
  bool userCloses() {
    if (!delegate_.windowShouldClose()) return false;
    close();
    return true;
  }

 private:
  Lines& log_;
  CallWindowDelegate& delegate_;
  std::uint64_t number_;
};

struct CallWindowBench {
  CallWindowController::Collaborators collaborators() {
    return {calls, authorization, strings, &theme, panel, alerts, [this](const std::string& line) {
              logged.push_back(line);
            }};
  }
  // The window a controller builds: logs how it was asked for.
  std::unique_ptr<CallWindowSurface> build(const CallWindowSetup& setup, CallWindowDelegate& delegate) {
    log.push_back("window built \"" + setup.title + "\" dark=" + (setup.isDarkMode ? "true" : "false") +
                  " capturable=" + (setup.capturable ? "true" : "false"));
    auto built = std::make_unique<RecordingCallWindow>(log, delegate, ++windowsBuilt);
    surface = built.get();
    return built;
  }
  bool wasLogged(const std::string& line) const {
    return std::find(logged.begin(), logged.end(), line) != logged.end();
  }
  // The manager places the call it is asked for.
  void managerPlacesCalls() {
    calls.onMakeCall = [this] { calls.state = CallState(CallState::Kind::calling); };
  }

  // Before the queue: windows still queued for release write here as they go.
  Lines log;
  // The controller's log lines.
  Lines logged;
  platform::VirtualQueue queue;
  platform::ScopedMainQueue main{queue};
  TempDir dir;
  platform::UserDefaults defaults{dir / "defaults.json"};
  ThemeManager theme{defaults};
  CallStrings strings{[](const std::string&) {}};
  RecordingCallControl calls;
  PendingAuthorization authorization;
  RecordingFloatingPanel panel{log};
  CallAlertTitles alerts;
  RecordingCallWindow* surface = nullptr;
  std::uint64_t windowsBuilt = 0;
};

}  // namespace orvik::testing
