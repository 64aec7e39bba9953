// What the web application tells a running call about the signed-in
// account: special calling access, the server's call-finished notice and
// screenshot access. (The subscription flag goes to the call's limits
// directly; credentials and the decoy and wipe-out flags are the manager's.)
//
// The server's notice ends a connected call at once when its media is down
// already; while media still flows the record keeps the notice's time, and
// the connection's drop within kServerCallFinishedGraceSeconds ends the call
// (endAsOtherSideGone) instead of opening the reconnect window.
//
//   WebAppCallSettings settings({life, connection, media, limits, defaults,
//                                timeline, clock, log});
//   settings.handleServerCallFinished();
//
// May include: the call's shared layer (shared/), its neighbours in in_call/
// and the layers below (cmake/IncludeLayers.cmake).
// Owner: NativeCallManager. THREAD-SAFETY: main queue only, except
// setCallLimitExempt and handleServerCallFinished, which move there
// themselves.
#pragma once

#include <string>
#include <vector>

#include "calls/control/shared/call_life.h"
#include "calls/control/shared/call_ports.h"
#include "core/call_timeline.h"
#include "platform/base/lifetime_token.h"
#include "platform/dispatch/clock.h"

namespace orvik {

class CallLimits;
class MediaSwitching;
namespace platform {
class UserDefaults;
}  // namespace platform

class WebAppCallSettings {
 public:
  static constexpr const char* kScreenshotAccessKey = "orvik.security.screenshotAccessAllowed";

  struct Collaborators {
    CallLife& life;
    CallConnection& connection;
    // A share under way follows screenshot access at once.
    MediaSwitching& media;
    CallLimits& limits;
    // Screenshot access is kept there across calls and runs.
    platform::UserDefaults& defaults;
    CallTimeline& timeline;
    platform::Clock& clock;
    CallLogLine log;
  };

  explicit WebAppCallSettings(Collaborators collaborators);
  WebAppCallSettings(const WebAppCallSettings&) = delete;
  WebAppCallSettings& operator=(const WebAppCallSettings&) = delete;

  // Any thread.
  void setCallLimitExempt(bool exempt, const std::vector<std::string>& numbers);
  // Any thread.
  void handleServerCallFinished();
  // The server said the call finished and our connection is down too: the
  // other side is gone, and the call ends as if it had hung up.
  void endAsOtherSideGone();
  void setScreenshotAccessAllowed(bool allowed);

 private:
  Collaborators c_;
  platform::LifetimeToken lifetime_;
};

}  // namespace orvik
