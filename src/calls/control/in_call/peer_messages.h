// What the peer tells us on the call's "control" data channel, without the
// signalling server: its hang-up, its microphone, camera and screen share,
// its special calling access and its extensions of a limited call. Also the
// callee's "accepted" when the caller's channel arrives, and the hand-over
// of a remote video track to the video screen.
//
// Every effect of a text is a main-queue step of its own, in the order the
// text asks for them; a step finds the part gone or not on its own.
//
//   PeerMessages messages({life, connection, windows, media, limits, controls,
//                          clock, log});
//   messages.received(R"({"type":"AudioToggled","data":false})");
//
// May include: the call's shared layer (shared/), its neighbours in in_call/
// and the layers below (cmake/IncludeLayers.cmake).
// Owner: NativeCallManager. THREAD-SAFETY: main queue only.
#pragma once

#include <string>

#include "calls/control/shared/call_life.h"
#include "calls/control/shared/call_ports.h"
#include "calls/media/peer_connection.h"
#include "platform/base/lifetime_token.h"
#include "platform/dispatch/clock.h"

namespace orvik {

class CallLimits;
class InCallControls;
class MediaSwitching;

class PeerMessages {
 public:
  // Both sides started sharing within this of our start: the caller keeps
  // its share.
  static constexpr double kScreenShareConflictSeconds = 1.5;

  struct Collaborators {
    CallLife& life;
    CallConnection& connection;
    CallWindows& windows;
    MediaSwitching& media;
    CallLimits& limits;
    // A share given up for the peer's turns the camera back on as its
    // button would.
    InCallControls& controls;
    platform::Clock& clock;
    CallLogLine log;
  };

  explicit PeerMessages(Collaborators collaborators);
  PeerMessages(const PeerMessages&) = delete;
  PeerMessages& operator=(const PeerMessages&) = delete;

  // One text of the peer's, as the connection received it. What is not ours
  // is dropped without a line (the connection has logged the raw text).
  void received(const std::string& text);
  // The caller's channel reached us: the callee says "accepted".
  void remoteChannelOpened();
  // Audio plays through the call's audio device by itself; video goes to the
  // video screen.
  void remoteTrackArrived(const RemoteMediaTrack& track);

 private:
  // The peer started sharing while we share: within 1.5 s of our start the
  // caller keeps its share, otherwise the later share wins.
  void resolveScreenShareConflict();

  Collaborators c_;
  platform::LifetimeToken lifetime_;
};

}  // namespace orvik
