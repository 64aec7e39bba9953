// The call screens' microphone, speaker and camera buttons, and the duration
// timer's tick. Each button changes the local media at once, tells the peer
// where it needs to know (microphone and camera, never the speaker) and
// mirrors the value into the screen models on the main queue. A choice made
// before the connection exists waits in the call's record for its build
// (applyLocalTrackFlags). The tick shows the call's time and goes on to the
// call's limits.
//
//   InCallControls controls({life, connection, windows, capture, media, limits});
//   controls.setMuted(true);
//   controls.durationTicked(61.0);  // "01:01"
//
// May include: the call's shared layer (shared/), its neighbours in in_call/
// and the layers below (cmake/IncludeLayers.cmake).
// Owner: NativeCallManager. THREAD-SAFETY: main queue only.
#pragma once

#include "calls/control/shared/call_life.h"
#include "calls/control/shared/call_ports.h"
#include "platform/base/lifetime_token.h"

namespace orvik {

class CallLimits;
class MediaSwitching;

class InCallControls {
 public:
  struct Collaborators {
    CallLife& life;
    CallConnection& connection;
    CallWindows& windows;
    CallCapture& capture;
    // The camera button flips the shared screen while a share runs.
    MediaSwitching& media;
    // Each tick is checked against the call's limits.
    CallLimits& limits;
  };

  explicit InCallControls(Collaborators collaborators);
  InCallControls(const InCallControls&) = delete;
  InCallControls& operator=(const InCallControls&) = delete;

  void setMuted(bool muted);
  // The peer's voice is silenced here only: nothing is sent.
  void setSpeakerEnabled(bool enabled);
  void setCameraOff(bool off);
  // A mute or camera-off chosen before the connection was built reaches its
  // tracks.
  void applyLocalTrackFlags();
  // One tick of the duration timer, `elapsedSeconds` into the call: the
  // screens show its time (while this call lasts), then the limits decide.
  void durationTicked(double elapsedSeconds);

 private:
  Collaborators c_;
  platform::LifetimeToken lifetime_;
};

}  // namespace orvik
