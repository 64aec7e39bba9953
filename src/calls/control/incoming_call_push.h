// An incoming call a notification announces, and what such a call needs of
// the call engine and its incoming-call panel. The notification side lives
// with the program's notifications; the call side with the call windows.
//
// THREAD-SAFETY: main queue only.
#pragma once

#include <functional>
#include <string>

namespace orvik {

// An incoming call as a notification announces it.
struct IncomingCallPush {
  std::string callerNumber;
  std::string displayName;
  std::string pushId;
  bool isAudio = true;
  friend bool operator==(const IncomingCallPush&, const IncomingCallPush&) = default;
};

// What an announced call needs of the call engine and its panel.
class IncomingCallPushTarget {
 public:
  virtual ~IncomingCallPushTarget() = default;
  // The decoy or wipe-out mode is active.
  virtual bool isMaskedOrWiped() const = 0;
  // Ringing, calling, connecting or connected.
  virtual bool isInCall() const = 0;
  // Whether `call` is the call this device rings or is in.
  virtual bool isCallHere(const IncomingCallPush& call) const = 0;
  // Whether `call` is the call ringing here now, announced once more.
  virtual bool isRingingCall(const IncomingCallPush& call) const = 0;
  virtual void sendBusyToNewCaller(const std::string& callerNumber) = 0;
  virtual void prepareSignalingForIncoming(const IncomingCallPush& call) = 0;
  // `decline` also when nobody answered in time; `closed` once the panel
  // went, whichever way.
  virtual void showIncomingCallPanel(const IncomingCallPush& call, std::function<void()> accept,
                                     std::function<void()> decline, std::function<void()> closed) = 0;
  virtual void acceptIncomingFromPanel(const IncomingCallPush& call) = 0;
  virtual void rejectCall() = 0;
};

}  // namespace orvik
