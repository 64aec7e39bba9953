// NativeVideoCallWindow: the controller of the native video call window, in
// which a video call is placed, rung, answered and carried on. It keeps the
// screen's model (VideoCallViewModel, kept for its whole life and rewritten
// for each call), binds the screen's controls to the manager's operations
// and shows and closes the picture-in-picture panel with the window; the
// window itself, the theme, the microphone gate and the closing rules are
// CallWindowController's. It never changes call state itself: the manager
// closes the window (close) when a call ends. An open while the window of an
// ended call is still up closes that window and goes on with the new call.
//
//   auto window = NativeVideoCallWindow::create({{calls, authorization, strings, &theme, floating, alerts},
//                                                identity, pip, VideoCallWindowGtk::factory(…)});
//   window->open(videoCallRequest(VideoCallEntry::outgoing, {"Bob", "4711", ""}, true, true));
//
// Owner: the composition root. THREAD-SAFETY: as CallWindowController.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "calls/screens/video_call_view_model.h"
#include "calls/windows/call_window_controller.h"
#include "calls/windows/video_call_window_surface.h"

namespace orvik {

class NativeVideoPiP;

// My own name and picture as the call manager knows them.
struct LocalCallIdentity {
  std::string displayName;
  std::optional<std::string> userNumber;
  std::string avatarURL;
};

struct VideoCallWindowRequest {
  std::string calleeName;
  std::string calleeOrvikID;
  std::string imageUrl;
  std::string localName;
  std::string localImageUrl;
  bool isConnected = false;
  bool isSubscribed = false;
  bool isDarkMode = true;
  // A call of mine becomes a video call, or an answered one connects: no
  // call is placed.
  bool isUpgrade = false;
  bool isOutgoing = true;
};

// The ways a window opens: the page places a call; a call rings here; a
// ringing call was answered ("Connecting...", the only way there without
// placing a call); an audio call of mine became a video call.
enum class VideoCallEntry { outgoing, incoming, accepted, upgrade };

struct VideoCallParty {
  std::string name;
  std::string orvikID;
  std::string imageUrl;
};

VideoCallWindowRequest videoCallRequest(VideoCallEntry entry, const VideoCallParty& callee, bool isSubscribed,
                                        bool isDarkMode);

class NativeVideoCallWindow final : public CallWindowController {
 public:
  static constexpr int kWidth = 860;
  static constexpr int kHeight = 640;
  static constexpr int kMinimumWidth = 780;
  static constexpr int kMinimumHeight = 620;
  static constexpr const char* kTitle = "Orvik – Video Call";
  static constexpr const char* kIncomingTitle = "Orvik – Incoming Video Call";

  struct Collaborators : CallWindowController::Collaborators {
    std::function<LocalCallIdentity()> localIdentity;
    // The picture-in-picture panel; null: none.
    std::function<NativeVideoPiP*()> pip;
    VideoCallWindowFactory makeWindow;
  };

  static std::shared_ptr<NativeVideoCallWindow> create(Collaborators collaborators);
  ~NativeVideoCallWindow() override;

  void open(const VideoCallWindowRequest& request);

  VideoCallViewModel& model() { return model_; }

  // A resize keeps the window at 780 × 620 at least.
  static std::pair<int, int> clampedSize(int width, int height);

 private:
  explicit NativeVideoCallWindow(Collaborators collaborators);
  ModelView modelView() const override;
  void writeDarkMode(bool dark) override;
  void writeMuted(bool muted) override;
  std::unique_ptr<CallWindowSurface> makeSurface(const CallWindowSetup& setup) override;
  void windowBuilt() override;
  void windowClosing() override;
  NativeVideoPiP* pip() const;
  VideoCallActions makeActions();

  std::function<LocalCallIdentity()> localIdentity_;
  std::function<NativeVideoPiP*()> pip_;
  VideoCallWindowFactory makeWindow_;
  VideoCallViewModel model_;
};

}  // namespace orvik
