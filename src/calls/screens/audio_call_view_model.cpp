/*
 * Edits run on a copy of the state, which replaces the held one only when the two differ.
 */
#include "calls/screens/audio_call_view_model.h"

#include "calls/control/shared/call_strings.h"

namespace orvik {

AudioCallViewModel::AudioCallViewModel(const CallStrings& strings) {
  state_.timerText = strings.string(CallStrings::kCalling, CallStrings::kCallingDefault);
}

void AudioCallViewModel::update(const std::function<void(AudioCallViewState&)>& change) {
  AudioCallViewState next = state_;
  change(next);
  if (next == state_) return;
  state_ = std::move(next);
  // Notified after the assignment, so state() already gives observers the new values.
  observers_.notify();
}

}  // namespace orvik
