/*
 * Passes call operations on to the one call manager it refers to and keeps no state of its own.
 * Questions about the call itself, and its ending, go straight to the manager; what concerns an
 * announced or ringing call goes to the manager's incoming-call part, and the daily video figure
 * comes from its call limits. Each method is one synchronous forward, so results and side effects
 * are those of the manager at that moment. The only additions made here are the ringing check and
 * a few fixed arguments.
 */
#include "calls/control/native_call_manager_operations.h"

#include "calls/control/in_call/call_limits.h"
#include "calls/control/incoming/incoming_call.h"
#include "calls/control/native_call_manager.h"

namespace orvik {

bool NativeCallManagerOperations::isInCall() const { return manager_.isInCall(); }
bool NativeCallManagerOperations::isMaskedOrWiped() const { return manager_.isMaskedOrWiped(); }
bool NativeCallManagerOperations::hasCredentials() const { return manager_.hasCredentials(); }

bool NativeCallManagerOperations::isRingingIncoming(const std::string& userNumber, const std::string& pushId) const {
  // Only a call that still rings has a panel to show again.
  return manager_.callState().kind() == CallState::Kind::ringing &&
         manager_.incomingCall().isRingingCallAnnouncement(userNumber, pushId);
}

// Asks what isRingingIncoming asks but leaves out the call state, so the answer here does not hang
// on the call still being in the ringing state.
bool NativeCallManagerOperations::isCallHere(const std::string& userNumber, const std::string& pushId) const {
  return manager_.incomingCall().isRingingCallAnnouncement(userNumber, pushId);
}

void NativeCallManagerOperations::setCallLimitExempt(bool exempt, const std::vector<std::string>& numbers) {
  manager_.setCallLimitExempt(exempt, numbers);
}

void NativeCallManagerOperations::handleServerCallFinished() { manager_.handleServerCallFinished(); }

void NativeCallManagerOperations::setScreenshotAccessAllowed(bool allowed) {
  // Stored there too: call windows built from now on read it.
  manager_.setScreenshotAccessAllowed(allowed);
}

void NativeCallManagerOperations::setLocalIsSubscribed(bool subscribed) { manager_.setLocalIsSubscribed(subscribed); }

void NativeCallManagerOperations::sendBusyToNewCaller(const std::string& userNumber) {
  manager_.incomingCall().sendBusyToNewCaller(userNumber);
}

void NativeCallManagerOperations::prepareSignalingForIncoming(const IncomingCallAnnouncement& call) {
  // Goes by position with several bools side by side, so two of them swapped would still compile;
  // keep the order in step with the incoming part.
  manager_.incomingCall().prepareSignalingForIncoming(
      call.userNumber, call.callerName, call.isAudio, call.pushId, call.imageUrl,
      /*fromPush=*/false, call.callerIsSubscribed, call.isDarkMode, call.identityGuessed);
}

void NativeCallManagerOperations::callerIdentityResolved(const std::string& userNumber, const std::string& name,
                                                         const std::optional<std::string>& imageUrl,
                                                         bool isSubscribed) {
  manager_.incomingCall().callerIdentityResolved(userNumber, name, imageUrl, isSubscribed);
}

void NativeCallManagerOperations::handleSendToMyDevices(const std::optional<std::string>& action,
                                                        const std::optional<std::string>& pushId) {
  // Both optionals go on as they came, so an absent action or push id stays distinct from an empty
  // one.
  manager_.incomingCall().otherDeviceActed(action, pushId);
}

void NativeCallManagerOperations::handleMissedCallMessage(const std::string& caller, const std::string& pushId) {
  manager_.incomingCall().handleMissedCallMessage(caller, pushId);
}

void NativeCallManagerOperations::handleIncomingCall(const std::string& caller, bool isAudio,
                                                     const std::string& pushId, bool isDarkMode) {
  // This operation carries no value for the second argument, so it is passed as absent rather than
  // as an empty string.
  manager_.incomingCall().handleIncomingCall(caller, std::nullopt, isAudio, pushId, isDarkMode);
}

void NativeCallManagerOperations::acceptIncomingFromPanel(const std::string& userNumber, const std::string& name,
                                                          bool isAudio, const std::string& pushId, bool isDarkMode) {
  manager_.incomingCall().acceptFromPanel(userNumber, name, isAudio, pushId, isDarkMode);
}

// Refusing goes through the incoming part's decline, whereas endCall below goes to the manager
// itself; the two are not interchangeable.
void NativeCallManagerOperations::rejectCall() { manager_.incomingCall().decline(); }

void NativeCallManagerOperations::endCall() { manager_.endCall(); }

int NativeCallManagerOperations::dailyVideoUsedSeconds() { return manager_.callLimits().dailyVideoUsedSeconds(); }

}  // namespace orvik
