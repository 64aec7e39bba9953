/*
 * Builds the audio call window by giving the shared call window its name and size and then setting
 * an AudioCallView as its screen.
 */
#include "calls/windows/audio_call_window_gtk.h"

namespace orvik {

AudioCallWindowGtk::AudioCallWindowGtk(const Context& context, const CallWindowSetup& setup,
                                       AudioCallViewModel& model, AudioCallActions actions,
                                       CallWindowDelegate& delegate)
    : CallWindowGtk(context.placement, setup, delegate,
                    {"audio-call-window", NativeAudioCallWindow::kWidth, NativeAudioCallWindow::kHeight}) {
  // The widget is managed, so its parent container owns it and view_ only points to it.
  view_ = Gtk::make_managed<AudioCallView>(model, context.strings, std::move(actions), context.view);
  setScreen(*view_, NativeAudioCallWindow::kMinimumSide, NativeAudioCallWindow::kMinimumSide);
}

AudioCallWindowFactory AudioCallWindowGtk::factory(Context context) {
  // The context is copied, but its placement and strings are references and must outlive the
  // factory.
  return [context](const CallWindowSetup& setup, AudioCallViewModel& model, AudioCallActions actions,
                   CallWindowDelegate& delegate) -> std::unique_ptr<CallWindowSurface> {
    return std::make_unique<AudioCallWindowGtk>(context, setup, model, std::move(actions), delegate);
  };
}

}  // namespace orvik
