// CallManagerOperations over the call manager: what the page's call messages
// reach of NativeCallManager.
//
// Owner: the composition root, beside the manager it wraps.
// THREAD-SAFETY: main queue only.
#pragma once

#include <string>

#include "calls/control/call_message_operations.h"

namespace orvik {

class NativeCallManager;

// Holds only a reference, so the manager has to outlive this object. Being a pure forwarder, it
// can be built at any time in the manager's life and several of them would behave the same.
class NativeCallManagerOperations final : public CallManagerOperations {
 public:
  explicit NativeCallManagerOperations(NativeCallManager& manager) : manager_(manager) {}

  bool isInCall() const override;
  bool isMaskedOrWiped() const override;
  bool hasCredentials() const override;
  // True only while the manager's state is ringing and its incoming part also recognises this user
  // number and push id; either one failing gives false.
  bool isRingingIncoming(const std::string& userNumber, const std::string& pushId) const override;
  // The same match of number and push id, whatever state the call is in.
  bool isCallHere(const std::string& userNumber, const std::string& pushId) const override;
  void setCallLimitExempt(bool exempt, const std::vector<std::string>& numbers) override;
  void handleServerCallFinished() override;
  void setScreenshotAccessAllowed(bool allowed) override;
  void setLocalIsSubscribed(bool subscribed) override;
  void sendBusyToNewCaller(const std::string& userNumber) override;
  // Takes the announcement apart into single arguments and marks it as not coming from a push.
  void prepareSignalingForIncoming(const IncomingCallAnnouncement& call) override;
  void callerIdentityResolved(const std::string& userNumber, const std::string& name,
                              const std::optional<std::string>& imageUrl, bool isSubscribed) override;
  void handleSendToMyDevices(const std::optional<std::string>& action,
                             const std::optional<std::string>& pushId) override;
  void handleMissedCallMessage(const std::string& caller, const std::string& pushId) override;
  void handleIncomingCall(const std::string& caller, bool isAudio, const std::string& pushId,
                          bool isDarkMode) override;
  void acceptIncomingFromPanel(const std::string& userNumber, const std::string& name, bool isAudio,
                               const std::string& pushId, bool isDarkMode) override;
  void rejectCall() override;
  void endCall() override;
  // Not const, unlike the questions at the top, so it cannot be called through a const reference.
  int dailyVideoUsedSeconds() override;

 private:
  // Not owned, and never rebound after construction.
  NativeCallManager& manager_;
};

}  // namespace orvik
