// The program's audio call window: a CallWindowGtk of 620 × 570 (never below
// 560 × 560) holding the AudioCallView.
//
//   AudioCallWindowFactory factory = AudioCallWindowGtk::factory({placement, strings, …});
//
// Owner: NativeAudioCallWindow, through CallWindowSurface.
// THREAD-SAFETY: main thread only.
#pragma once

#include "calls/screens/audio_call_view.h"
#include "calls/windows/call_window_gtk.h"
#include "calls/windows/native_audio_call_window.h"

namespace orvik {

class CallStrings;

class AudioCallWindowGtk final : public CallWindowGtk {
 public:
  struct Context {
    platform::WindowPlacement& placement;
    const CallStrings& strings;
    AudioCallViewOptions view;
  };

  AudioCallWindowGtk(const Context& context, const CallWindowSetup& setup, AudioCallViewModel& model,
                     AudioCallActions actions, CallWindowDelegate& delegate);

  static AudioCallWindowFactory factory(Context context);

  AudioCallView& view() { return *view_; }

 private:
  AudioCallView* view_;
};

}  // namespace orvik
