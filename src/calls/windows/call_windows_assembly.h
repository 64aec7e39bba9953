// The call's windows and everything that reaches them, built in one place:
// the web call window, the pre-call window, the audio and video call windows
// with the video picture-in-picture panel, the floating return-to-call panel
// and the incoming-call panel, plus the three ports through which the rest of
// the program drives them. An incoming call reaches the one incoming-call
// panel by each road here: the call manager's offer (port()), the page's
// messages (windowOperations()) and a clicked notification (pushCalls()).
//
// Built in two steps because the call manager and its windows need each
// other: the port first, handed to the manager; then, once the manager
// exists, the windows around it.
//
//   CallWindowsAssembly windows({mainQueue(), strings, authorization, ...});
//   auto manager = NativeCallManager::create({..., windows.port(), ...});
//   windows.build(manager);
//
// Owner: the composition root. THREAD-SAFETY: main queue only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/page/page_call.h"

typedef struct _GtkWindow GtkWindow;

namespace orvik {

class AppCallWindowOperations;
class AudioOutputRouting;
class CallAlerts;
class CallAudioRouter;
class CallControl;
class CallImageLoader;
class CallManagerOperations;
class CallStrings;
class CallWindowOperations;
class CallWindows;
class CameraSource;
class FloatingPanelHost;
class IncomingCallPanel;
class IncomingCallPushTarget;
class IncomingCameraPreview;
class NativeAudioCallWindow;
class NativeCallFloatingPanel;
class NativeCallManager;
class NativeCallWindow;
class NativePreCallWindow;
class NativeVideoCallWindow;
class NativeVideoPiP;
class PreCallCamera;
class ScreenShareThumbnailer;
class ShellCallWindows;
class ThemeManager;
struct ServiceConfig;
namespace platform {
class CaptureAuthorization;
class TaskQueue;
class UserDefaults;
class WindowPlacement;
}  // namespace platform

class CallWindowsAssembly {
 public:
  struct Dependencies {
    platform::TaskQueue& queue;
    // One table for the call manager and every call window.
    CallStrings& strings;
    platform::CaptureAuthorization& captureAuthorization;
    platform::UserDefaults& defaults;
    platform::WindowPlacement& placement;
    // Null: each window keeps the appearance its call opens it with.
    ThemeManager* theme;
    CallAlerts& alerts;
    // The default avatar and the subscriber badge come from the service.
    const ServiceConfig& service;
    std::filesystem::path logoFile;
    // The window that holds the main web view while one does; else null.
    std::function<GtkWindow*()> mainWindow;
    // Where call audio is heard; loaded when the output picker first lists devices.
    std::function<CallAudioRouter&()> audioRouter;
  };

  explicit CallWindowsAssembly(Dependencies dependencies);
  ~CallWindowsAssembly();
  CallWindowsAssembly(const CallWindowsAssembly&) = delete;
  CallWindowsAssembly& operator=(const CallWindowsAssembly&) = delete;

  // What the call manager tells the windows; valid from construction, and
  // reaches each window once build() made it.
  CallWindows& port();
  // Builds every window around `manager`, which it keeps until the windows
  // are gone; once.
  void build(std::shared_ptr<NativeCallManager> manager);

  // After build():
  // The shell's and the windows' view of the call manager.
  CallControl& calls() { return *calls_; }
  // What the page's call messages reach.
  CallManagerOperations& managerOperations();
  CallWindowOperations& windowOperations();
  // What a clicked call notification reaches.
  IncomingCallPushTarget& pushCalls() { return *pushCalls_; }
  NativeCallWindow& callWindow() { return *callWindow_; }
  NativeAudioCallWindow& audioCallWindow() { return *audioCallWindow_; }
  // The main web view's page, for the windows that call into it.
  void setMainPage(std::weak_ptr<platform::PageScriptSink> page);

 private:
  void buildCallWindows();
  void buildIncomingAndPreCall();

  Dependencies d_;
  std::unique_ptr<ShellCallWindows> port_;
  // Declared before the windows: they go first, then the manager they call.
  std::shared_ptr<NativeCallManager> manager_;
  std::unique_ptr<CallControl> calls_;
  std::unique_ptr<NativeCallWindow> callWindow_;
  std::unique_ptr<CallManagerOperations> managerOperations_;
  std::unique_ptr<AppCallWindowOperations> windowOperations_;
  // The windows' pictures; it outlives every window that loads through it.
  std::unique_ptr<CallImageLoader> images_;
  std::unique_ptr<FloatingPanelHost> floatingPanelHost_;
  std::shared_ptr<NativeCallFloatingPanel> floatingPanel_;
  std::unique_ptr<AudioOutputRouting> outputRouting_;
  std::shared_ptr<NativeAudioCallWindow> audioCallWindow_;
  std::unique_ptr<ScreenShareThumbnailer> shareThumbnails_;
  std::shared_ptr<NativeVideoCallWindow> videoCallWindow_;
  std::shared_ptr<NativeVideoPiP> videoPiP_;
  // The camera outlives the panel and the window that start previews on it.
  std::unique_ptr<CameraSource> cameras_;
  std::unique_ptr<PreCallCamera> preCallCamera_;
  std::unique_ptr<IncomingCameraPreview> incomingCameraPreview_;
  std::shared_ptr<IncomingCallPanel> incomingCallPanel_;
  std::shared_ptr<NativePreCallWindow> preCallWindow_;
  std::unique_ptr<IncomingCallPushTarget> pushCalls_;
};

}  // namespace orvik
