// The manager's side of media switching (MediaSwitchingHost): what the
// screen share and the video upgrade read of the running call, and what they
// have the call do.
#include "calls/control/native_call_manager.h"

namespace orvik {

MediaSwitchingHost::Call NativeCallManager::MediaHost::currentCall() const {
  const auto& call = manager_.state_.call;
  Call current;
  current.kind = call.callState.kind();
  if (call.currentSession) current.type = call.currentSession->type;
  current.cameraOff = call.localCameraOff;
  current.remoteUserNumber = call.remoteUserNumber;
  current.remoteDeviceUdid = call.remoteDeviceUdid;
  current.generation = manager_.state_.kept.callGeneration;
  return current;
}

void NativeCallManager::MediaHost::sendToPeer(const std::string& message) {
  if (manager_.peerConn_) manager_.peerConn_->sendDataChannelMessage(message);
}

void NativeCallManager::MediaHost::showCallAlert(const std::string& title, const std::string& message) {
  manager_.showCallAlert(title, message);
}

void NativeCallManager::MediaHost::emitCallFrame(const nlohmann::json& frame) { manager_.signaling().emitCall(frame); }

void NativeCallManager::MediaHost::upgradeAnswerApplied() { manager_.iceManager_.remoteDescriptionWasSet(); }

void NativeCallManager::MediaHost::markSessionVideo() {
  if (auto& session = manager_.state_.call.currentSession) session->type = CallType::video;
}

}  // namespace orvik
