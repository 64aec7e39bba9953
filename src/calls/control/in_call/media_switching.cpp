// What the screen share and the video upgrade share: their construction and
// the reset at the call's end. The
// share lives in screen_share_control.cpp, the upgrade in video_upgrade.cpp.
#include "calls/control/in_call/media_switching.h"

#include "platform/dispatch/queue_checker.h"

namespace orvik {

MediaSwitching::MediaSwitching(Collaborators collaborators) : c_(std::move(collaborators)) {}

MediaSwitching::Call MediaSwitching::currentCall() const {
  const auto& call = c_.life.record().call;
  Call current;
  current.kind = call.callState.kind();
  if (call.currentSession) current.type = call.currentSession->type;
  current.cameraOff = call.localCameraOff;
  current.remoteUserNumber = call.remoteUserNumber;
  current.remoteDeviceUdid = call.remoteDeviceUdid;
  return current;
}

MediaSwitching::~MediaSwitching() {
  if (call_.videoUpgradeAnswerTimer) call_.videoUpgradeAnswerTimer->cancel();
}

void MediaSwitching::reset() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  // A capture still starting is stopped too: nothing may keep sending the
  // screen after the call.
  if (call_.screenShareStarting && !call_.isScreenSharing) c_.screenShare.stopCapture();
  if (call_.isScreenSharing) c_.screenShare.stopCapture();
  if (call_.videoUpgradeAnswerTimer) call_.videoUpgradeAnswerTimer->cancel();
  call_ = State{};
}

}  // namespace orvik
