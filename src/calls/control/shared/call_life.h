// CallLife: what the call manager's parts (the incoming call, ICE recovery,
// media switching, the call's limits, the in-call controls, the peer's
// messages, the web application's settings) ask of the one call they belong
// to, and nothing else. The call's record, the attempt its delayed steps belong
// to, and the steps of its life that only the call's owner may take: a new
// attempt, a session, a state change, the answer sent, its end (ours or the
// other side's) and its clean-up.
//
// Everything else a part does goes straight to the ports it was built with
// (call_ports.h): the signalling, the connection, the windows, the tones,
// capture, the clock and the log. A part reads and writes the record's
// per-call fields itself; the owner resets them at every clean-up.
//
// Implemented by NativeCallManager; faked in the parts' tests
// (test_support/fake_call_life.h). THREAD-SAFETY: main queue only.
#pragma once

#include <string>

#include "calls/control/shared/call_attempt.h"
#include "calls/control/shared/native_call_state.h"
#include "calls/signaling/call_model.h"

namespace orvik {

class CallLife : public CallAttemptHost {
 public:
  // The call's record: what one call owns and what survives its clean-up.
  virtual NativeCallState& record() = 0;
  virtual const NativeCallState& record() const = 0;

  // A new call attempt: earlier calls' delayed steps and timers no longer
  // reach it, and a call still shown is cleaned up.
  virtual void beginAttempt() = 0;
  // The call with `from` rings here as `session`, every per-call value of
  // the signalling back to its start.
  virtual void startSession(const std::string& from, CallSession session) = 0;
  // The call's events (signalling, connection, timers) come to the call.
  virtual void attachDelegates() = 0;
  // The page and the display hear of a call in progress.
  virtual void announceCallActive() = 0;
  virtual void updateState(const CallState& state) = 0;
  // The connection holds the peer's description: our applied offer from
  // the caller, or the callee's answer to ours.
  virtual bool hasRemoteDescription() const = 0;
  // Our answer to the caller went out (the record says so): the answer's
  // watchdog, the ICE attempt and the candidates' re-sends start, and the
  // candidates held for it go.
  virtual void answerWentOut() = 0;

  // The user (or a rule on the user's behalf) ends the call: the peer hears
  // it, the windows show the ending, clean-up follows.
  virtual void endCall() = 0;
  // The other side ended the call (its hang-up, or it is gone): the call
  // ends here without a word to the peer. `force` when that end is certain:
  // an open reconnect window does not hold it back.
  virtual void handleRemoteEnd(bool force) = 0;
  virtual void closeCallWindows() = 0;
  // Soon, even if nothing else keeps the call: the call's windows go unless
  // a call is in progress.
  virtual void dismissCallUIIfIdleSoon() = 0;
  // Tears the call down to idle; safe to run twice.
  virtual void cleanup() = 0;
  // Clean-up after `seconds`, unless a later call began by then.
  virtual void cleanupAfter(double seconds) = 0;
};

}  // namespace orvik
