// Declining: on the ringing call's panel or window, or on the panel of a
// call still parked for credentials.
#include "calls/control/incoming/incoming_call.h"
#include "core/call_timeline.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/page/page_call.h"

namespace orvik {

void IncomingCall::decline() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto kind = state();
  // A call still parked for credentials has its panel up too: declined
  // there, it must not ring once they come.
  if (deferredIncoming_ && kind == CallState::Kind::idle) {
    log("[IncomingFlow] parked call " + deferredIncoming_->pushId + " declined on its panel — dropped");
    deferredIncoming_.reset();
    return;
  }
  if (kind != CallState::Kind::ringing) return;
  c_.timeline.step("DECLINE tapped by me");
  c_.timeline.noteEndReason("declined by me");
  c_.history.declined();
  stopRinging();
  // The caller sees a decline as busy.
  if (const auto remote = callRecord().remoteUserNumber) sendUserBusy(*remote);
  c_.signals.sendToMyDevices("rejectCall");
  post([](IncomingCall& self) { self.c_.page.callPage(platform::pageFunctionCall("__orvikBroadcastReject")); });
  c_.life.updateState(CallState::Kind::rejected);
  post([](IncomingCall& self) { self.c_.life.closeCallWindows(); });
  c_.life.cleanupAfter(kRejectCleanupSeconds);
}

}  // namespace orvik
