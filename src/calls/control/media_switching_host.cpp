// The manager's side of media switching (MediaSwitchingHost): what the
// screen share and the video upgrade read of the running call, and what they
// have the call do.
#include "calls/control/native_call_manager.h"

namespace orvik {

// How media switching reaches the call.
class NativeCallManager::MediaHost final : public MediaSwitchingHost {
 public:
  explicit MediaHost(NativeCallManager& manager) : manager_(manager) {}
  CallAttempt thisCall() const override { return manager_.thisCall(); }
  Call currentCall() const override;
  // May be null when the call has no connection, so users have to test it, as sendToPeer does.
  PeerConnection* peerConnection() override { return manager_.peerConn(); }
  void log(const std::string& line) override { manager_.log(line); }
  void sendToPeer(const std::string& message) override;
  void showCallAlert(const std::string& title, const std::string& message) override;
  std::vector<std::uint64_t> ownCallWindowNumbers() override { return manager_.ownCallWindowNumbers(); }
  bool isScreenshotAccessAllowed() const override { return manager_.state_.kept.isScreenshotAccessAllowed; }
  std::optional<std::string> myFromAddress() const override { return manager_.myFromAddress(); }
  void emitCallFrame(const nlohmann::json& frame) override;
  void upgradeAnswerApplied() override;
  void markSessionVideo() override;

 private:
  // Not owned: this host must not outlive the manager it was made for.
  NativeCallManager& manager_;
};

std::unique_ptr<MediaSwitchingHost> NativeCallManager::makeMediaHost() { return std::make_unique<MediaHost>(*this); }

// Copies the values at the moment of the call, so ask again after a wait instead of keeping the
// result. Without a session the type stays unset, which is how media switching can tell "no
// session" from an audio call.
MediaSwitchingHost::Call NativeCallManager::MediaHost::currentCall() const {
  const auto& call = manager_.state_.call;
  Call current;
  current.kind = call.callState.kind();
  if (call.currentSession) current.type = call.currentSession->type;
  current.cameraOff = call.localCameraOff;
  current.remoteUserNumber = call.remoteUserNumber;
  current.remoteDeviceUdid = call.remoteDeviceUdid;
  return current;
}

void NativeCallManager::MediaHost::sendToPeer(const std::string& message) {
  // Without a connection the message is dropped silently; it is not kept for later.
  if (manager_.peerConn()) manager_.peerConn()->sendDataChannelMessage(message);
}

void NativeCallManager::MediaHost::showCallAlert(const std::string& title, const std::string& message) {
  manager_.showCallAlert(title, message);
}

void NativeCallManager::MediaHost::emitCallFrame(const nlohmann::json& frame) { manager_.signaling().emitCall(frame); }

// The ICE side has to be told here that the remote description is in place, because media
// switching applies the upgrade's answer itself.
void NativeCallManager::MediaHost::upgradeAnswerApplied() { manager_.iceManager_.remoteDescriptionWasSet(); }

void NativeCallManager::MediaHost::markSessionVideo() {
  // Changes the shared session in place, so everyone holding it sees the video type. Without a
  // session nothing happens.
  if (auto& session = manager_.state_.call.currentSession) session->type = CallType::video;
}

}  // namespace orvik
