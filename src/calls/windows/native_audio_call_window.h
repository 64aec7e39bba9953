// NativeAudioCallWindow: the controller of the native audio call window, in
// which an audio call is placed, rung, answered and carried on. It keeps the
// screen's model (AudioCallViewModel, kept for its whole life and rewritten
// for each call) and binds the screen's buttons to the manager's operations;
// the window itself, the theme, the microphone gate and the closing rules
// are CallWindowController's. Closing the window by hand hangs the call up;
// the manager closes it (close) when a call ends or turns into a video call
// (closeForUpgrade).
//
//   auto window = NativeAudioCallWindow::create({{calls, authorization, strings, &theme, floating, alerts},
//                                                AudioCallWindowGtk::factory(placement)});
//   window->open({"Bob", "4711", "", false, true, /*connecting*/ false, /*outgoing*/ true});
//
// Owner: the composition root. THREAD-SAFETY: as CallWindowController.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "calls/screens/audio_call_actions.h"
#include "calls/screens/audio_call_view_model.h"
#include "calls/windows/call_window_controller.h"

namespace orvik {

// Builds and shows a window for `model` with the screen's `actions`.
using AudioCallWindowFactory = std::function<std::unique_ptr<CallWindowSurface>(
    const CallWindowSetup& setup, AudioCallViewModel& model, AudioCallActions actions, CallWindowDelegate& delegate)>;

// What the page or the call manager opens the window for.
struct AudioCallWindowRequest {
  std::string calleeName;
  std::string calleeOrvikID;
  std::string imageUrl;
  bool isSubscribed = false;
  bool isDarkMode = true;
  // An incoming call just accepted: shown as connecting.
  bool connecting = false;
  bool outgoing = false;
};

class NativeAudioCallWindow final : public CallWindowController {
 public:
  static constexpr int kWidth = 620;
  static constexpr int kHeight = 570;
  static constexpr int kMinimumSide = 560;
  static constexpr const char* kTitle = "Orvik – Audio Call";
  static constexpr const char* kIncomingTitle = "Orvik – Incoming Audio Call";

  struct Collaborators : CallWindowController::Collaborators {
    AudioCallWindowFactory makeWindow;
  };

  static std::shared_ptr<NativeAudioCallWindow> create(Collaborators collaborators);
  ~NativeAudioCallWindow() override;

  // Writes the model for the call and shows the window; a window already
  // shown is brought forward and no call is placed. An outgoing call is
  // placed only with microphone access, after the window is built.
  void open(const AudioCallWindowRequest& request);
  // close() without the log line: the call goes on in the video window.
  void closeForUpgrade() { postClose(); }

  AudioCallViewModel& model() { return model_; }

  // A resize keeps each side at kMinimumSide at least.
  static std::pair<int, int> clampedSize(int width, int height);

 private:
  explicit NativeAudioCallWindow(Collaborators collaborators);
  ModelView modelView() const override;
  void writeDarkMode(bool dark) override;
  void writeMuted(bool muted) override;
  std::unique_ptr<CallWindowSurface> makeSurface(const CallWindowSetup& setup) override;
  AudioCallActions makeActions();

  AudioCallWindowFactory makeWindow_;
  // Outlives the window, whose screen observes it.
  AudioCallViewModel model_;
};

}  // namespace orvik
