/*
 * Turns a request for a video call into model fields, a callee to ring where a call must be
 * placed, and a window from an injected factory. open fills the model before present, so the
 * screen starts with the new call's values. The overrides give the base class access to this
 * model, and the picture-in-picture panel is told when the window is built and when it closes.
 */
#include "calls/windows/native_video_call_window.h"

#include <algorithm>

#include "calls/control/call_control.h"
#include "calls/windows/native_video_pip.h"

namespace orvik {

// The two flags are independent: accepted gives isUpgrade without isConnected, upgrade gives both,
// and incoming leaves all three flags false. The local name and picture stay empty, so open takes
// them from localIdentity_.
VideoCallWindowRequest videoCallRequest(VideoCallEntry entry, const VideoCallParty& callee, bool isSubscribed,
                                        bool isDarkMode) {
  VideoCallWindowRequest request;
  request.calleeName = callee.name;
  request.calleeOrvikID = callee.orvikID;
  request.imageUrl = callee.imageUrl;
  request.isSubscribed = isSubscribed;
  request.isDarkMode = isDarkMode;
  request.isConnected = entry == VideoCallEntry::upgrade;
  request.isUpgrade = entry == VideoCallEntry::accepted || entry == VideoCallEntry::upgrade;
  request.isOutgoing = entry == VideoCallEntry::outgoing;
  return request;
}

std::shared_ptr<NativeVideoCallWindow> NativeVideoCallWindow::create(Collaborators collaborators) {
  auto window = std::shared_ptr<NativeVideoCallWindow>(new NativeVideoCallWindow(std::move(collaborators)));
  // Needs the finished shared pointer, which does not exist yet inside the constructor.
  followTheme(window);
  return window;
}

// The base copies from c before the members move their parts out of it, since a base is
// initialised first. model_ therefore reads the strings from the base's c_, not from c.
NativeVideoCallWindow::NativeVideoCallWindow(Collaborators c)
    : CallWindowController(c, {"VideoCallWindow", CallType::video, kTitle, kIncomingTitle}),
      localIdentity_(std::move(c.localIdentity)),
      pip_(std::move(c.pip)),
      makeWindow_(std::move(c.makeWindow)),
      model_(c_.strings) {}

NativeVideoCallWindow::~NativeVideoCallWindow() = default;

NativeVideoPiP* NativeVideoCallWindow::pip() const { return pip_ ? pip_() : nullptr; }

// Each side is raised on its own: 1000 × 500 becomes 1000 × 620.
std::pair<int, int> NativeVideoCallWindow::clampedSize(int width, int height) {
  return {std::max(width, kMinimumWidth), std::max(height, kMinimumHeight)};
}

CallWindowController::ModelView NativeVideoCallWindow::modelView() const {
  return {model_->isIncoming, model_->isDarkMode, model_->isMuted, model_->isSpeakerOff};
}

void NativeVideoCallWindow::writeDarkMode(bool dark) { model_.set(&VideoCallFields::isDarkMode, dark); }

void NativeVideoCallWindow::writeMuted(bool muted) { model_.set(&VideoCallFields::isMuted, muted); }

void NativeVideoCallWindow::open(const VideoCallWindowRequest& request) {
  // The window of a call that has ended (or that the manager is closing) is
  // not the new call's.
  const bool staleWindow = hasWindow() && (model_->callEnded || isEnding());
  // staleWindow has to be worked out before this point, because opening clears the ending state
  // and applyOpening resets callEnded.
  beginOpen();

  VideoCallOpening opening;
  opening.calleeName = request.calleeName;
  opening.calleeOrvikID = request.calleeOrvikID;
  opening.imageUrl = request.imageUrl;
  const LocalCallIdentity me = localIdentity_ ? localIdentity_() : LocalCallIdentity{};
  opening.localName = !request.localName.empty() ? request.localName
                      : !me.displayName.empty()  ? me.displayName
                                                 : me.userNumber.value_or("?");
  opening.localImageUrl = !request.localImageUrl.empty() ? request.localImageUrl : me.avatarURL;
  opening.isConnected = request.isConnected;
  opening.isSubscribed = request.isSubscribed;
  opening.isDarkMode = request.isDarkMode;
  opening.isUpgrade = request.isUpgrade;
  opening.isOutgoing = request.isOutgoing;
  model_.applyOpening(opening);

  if (staleWindow) {
    log("[VideoCallWindow] open() — closing the ended call's window first");
    closeNow();
    // The close just made belonged to the old call, so the open starts afresh before present.
    beginOpen();
  }
  std::optional<CallUser> callee;
  // Both flags count: isOutgoing is true by default, so a request that sets only isUpgrade must
  // still place no call.
  if (request.isOutgoing && !request.isUpgrade) {
    callee = calleeOf(request.calleeName, request.calleeOrvikID, request.imageUrl, request.isSubscribed);
  }
  present(callee);
}

std::unique_ptr<CallWindowSurface> NativeVideoCallWindow::makeSurface(const CallWindowSetup& setup) {
  return makeWindow_(setup, model_, makeActions(), *this);
}

void NativeVideoCallWindow::windowBuilt() {
  if (auto* panel = pip()) panel->markActive();
}

void NativeVideoCallWindow::windowClosing() {
  if (auto* panel = pip()) panel->close();
}

VideoCallActions NativeVideoCallWindow::makeActions() {
  const std::weak_ptr<NativeVideoCallWindow> weak = weakSelf<NativeVideoCallWindow>();
  VideoCallActions actions;
  // Assigns only the base part of actions; the video controls are filled in below.
  static_cast<CallScreenActions&>(actions) = commonActions();
  actions.onCameraToggle = [weak] {
    auto self = weak.lock();
    if (!self) return;
    // The new value comes from the model and is written there before the manager is told, so a
    // second press reverses the first.
    const bool off = !self->model_->isCameraOff;
    self->model_.set(&VideoCallFields::isCameraOff, off);
    self->c_.calls.setCameraOff(off);
  };
  actions.onScreenShareToggle = [weak] {
    if (auto self = weak.lock()) self->c_.calls.toggleScreenShare();
  };
  actions.startScreenShare = [weak](const ShareTarget& target) {
    if (auto self = weak.lock()) self->c_.calls.startScreenShare(target);
  };
  actions.requestScreenShareOptions = [weak](bool afterPrimer) {
    if (auto self = weak.lock()) self->c_.calls.requestScreenShareOptions(afterPrimer);
  };
  return actions;
}

}  // namespace orvik
