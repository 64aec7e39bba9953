/*
 * Fills the audio screen's model for a call and supplies the window and button actions that the
 * base controller asks for. open writes the model first and then calls present, so a window built
 * there starts from the new call's values. Button actions run the other way, from the screen
 * through a weak pointer to the call manager or back into the model.
 */
#include "calls/windows/native_audio_call_window.h"

#include <algorithm>

#include "calls/control/call_control.h"
#include "calls/control/shared/call_strings.h"

namespace orvik {

// The theme is followed from here and not from the constructor, because no shared_ptr owns the
// object until construction is over.
std::shared_ptr<NativeAudioCallWindow> NativeAudioCallWindow::create(Collaborators collaborators) {
  auto window = std::shared_ptr<NativeAudioCallWindow>(new NativeAudioCallWindow(std::move(collaborators)));
  followTheme(window);
  return window;
}

// The base takes its share of c before makeWindow is moved out, and model_ reads strings from the
// base's c_, which is ready by then.
NativeAudioCallWindow::NativeAudioCallWindow(Collaborators c)
    : CallWindowController(c, {"AudioCallWindow", CallType::audio, kTitle, kIncomingTitle}),
      makeWindow_(std::move(c.makeWindow)),
      model_(c_.strings) {}

NativeAudioCallWindow::~NativeAudioCallWindow() = default;

std::pair<int, int> NativeAudioCallWindow::clampedSize(int width, int height) {
  return {std::max(width, kMinimumSide), std::max(height, kMinimumSide)};
}

CallWindowController::ModelView NativeAudioCallWindow::modelView() const {
  const AudioCallViewState& s = model_.state();
  return {s.isIncoming, s.isDarkMode, s.isMuted, s.isSpeakerOff};
}

void NativeAudioCallWindow::writeDarkMode(bool dark) {
  model_.update([dark](AudioCallViewState& s) { s.isDarkMode = dark; });
}

void NativeAudioCallWindow::writeMuted(bool muted) {
  model_.update([muted](AudioCallViewState& s) { s.isMuted = muted; });
}

void NativeAudioCallWindow::open(const AudioCallWindowRequest& request) {
  beginOpen();
  // connecting is tested first, so it wins if outgoing is set too.
  const std::string status =
      request.connecting ? c_.strings.string(CallStrings::kConnecting, CallStrings::kConnectingDefault)
      : request.outgoing ? c_.strings.string(CallStrings::kCalling, CallStrings::kCallingDefault)
                         : std::string(kIncomingCall);
  model_.update([&](AudioCallViewState& s) {
    s.calleeName = request.calleeName;
    s.calleeOrvikID = request.calleeOrvikID;
    s.imageUrl = request.imageUrl;
    s.isSubscribed = request.isSubscribed;
    s.isDarkMode = request.isDarkMode;
    s.isConnected = false;
    s.isMuted = false;
    s.isSpeakerOff = false;
    s.remoteMuted = false;
    s.canRequestVideoUpgrade = false;
    s.isIncoming = !request.connecting && !request.outgoing;
    s.timerText = status;
  });
  std::optional<CallUser> callee;
  // Without a callee no call is placed: an accepted call (connecting) and a ringing one both leave
  // it empty.
  if (request.outgoing && !request.connecting) {
    callee = calleeOf(request.calleeName, request.calleeOrvikID, request.imageUrl, request.isSubscribed);
  }
  present(callee);
}

std::unique_ptr<CallWindowSurface> NativeAudioCallWindow::makeSurface(const CallWindowSetup& setup) {
  return makeWindow_(setup, model_, makeActions(), *this);
}

AudioCallActions NativeAudioCallWindow::makeActions() {
  // The screen keeps these actions, so a strong pointer in them would keep the controller alive.
  const std::weak_ptr<NativeAudioCallWindow> weak = weakSelf<NativeAudioCallWindow>();
  AudioCallActions actions;
  static_cast<CallScreenActions&>(actions) = commonActions();
  actions.onRequestVideoUpgrade = [weak] {
    auto self = weak.lock();
    // The state is read at the press, since the actions are made before the call connects.
    if (self && self->c_.calls.callState().kind() == CallState::Kind::connected) self->c_.calls.requestVideoUpgrade();
  };
  actions.onAcceptVideoUpgrade = [weak] {
    if (auto self = weak.lock()) self->c_.calls.acceptVideoUpgrade();
  };
  actions.onDeclineVideoUpgrade = [weak] {
    if (auto self = weak.lock()) self->c_.calls.declineVideoUpgrade();
  };
  actions.onCancelVideoUpgrade = [] {};
  actions.onCloseLimitBanner = [weak] {
    if (auto self = weak.lock()) {
      self->model_.update([](AudioCallViewState& s) {
        s.limitWarning.reset();
        s.callLimitCanExtend = false;
      });
    }
  };
  return actions;
}

}  // namespace orvik
