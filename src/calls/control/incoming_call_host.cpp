// What the incoming part (IncomingCall) reaches of the call: the manager's
// state, its signalling, the page, the tones and timers, and clean-up.
#include "calls/control/native_call_manager.h"
#include "calls/control/call_strings.h"
#include "platform/capture_authorization.h"
#include "platform/page_call.h"
#include "platform/queue_checker.h"

namespace orvik {

std::string callStateName(const CallState& state);

class NativeCallManager::IncomingHost final : public IncomingCallHost {
 public:
  explicit IncomingHost(NativeCallManager& manager) : m_(manager) {}

  CallAttempt thisCall() const override { return m_.thisCall(); }
  bool isInCall() const override { return m_.isInCall(); }
  bool answerSent() const override { return m_.state_.call.localAnswerSent; }

  bool isMaskedOrWiped() const override { return m_.isMaskedOrWiped(); }
  bool hasCredentials() const override { return m_.hasCredentials(); }
  void fetchCredentials(const std::string& reason) override {
    if (m_.c_.fetchCredentials) m_.c_.fetchCredentials(reason);
  }
  void beginCallAttempt() override { m_.beginCallAttempt(""); }
  void noteIncomingFromPush(bool fromPush) override { m_.state_.call.incomingFromPush = fromPush; }
  bool incomingFromPush() const override { return m_.state_.call.incomingFromPush; }
  std::optional<platform::Clock::WallTime> lastCredentialsSetAt() const override {
    return m_.state_.kept.lastCredentialsSetAt;
  }
  void startSession(const std::string& from, CallSession session) override {
    m_.startSession(from, std::move(session));
  }
  void announceCallActive() override { m_.announceCallActive(); }
  const CallState& callState() const override { return m_.state_.call.callState; }
  std::shared_ptr<const CallSession> session() const override { return m_.state_.call.currentSession; }
  void setRemoteUser(const CallUser& user) override {
    if (const auto& session = m_.state_.call.currentSession) session->remoteUser = user;
  }
  std::optional<std::string> remoteUserNumber() const override { return m_.state_.call.remoteUserNumber; }
  void updateState(const CallState& state) override { m_.updateState(state); }
  bool remoteDescriptionSet() const override { return m_.peerHasRemoteDescription(); }
  bool connectionReady() const override { return m_.state_.call.peerConnIsReady; }
  std::optional<std::string> remoteDeviceUdid() const override { return m_.state_.call.remoteDeviceUdid; }
  bool localCameraOff() const override { return m_.state_.call.localCameraOff; }

  std::optional<std::string> myFromAddress() const override { return m_.myFromAddress(); }
  void emitCallFrame(const nlohmann::json& frame) override { m_.signaling().emitCall(frame); }
  bool sendToMyDevices(const std::string& action) override { return m_.signaling().sendToMyDevices(action); }
  void callPage(std::string script) override { platform::callPage(m_.webView_, std::move(script)); }
  bool callPage(std::string script, platform::PageScriptCompletion done) override {
    if (m_.webView_.expired()) return false;
    platform::callPage(m_.webView_, std::move(script), std::move(done));
    return true;
  }

  void log(const std::string& line) override { m_.log(line); }
  void attachDelegates() override { m_.attachDelegates(); }
  void connectCallSocket(const std::string& pushId) override { m_.startIncomingSocket(pushId); }
  void startRingTimer() override { m_.timers_.startRingTimer(); }
  void stopRinging() override {
    m_.c_.tones.stopTone();
    m_.timers_.stopRingTimer();
  }
  void recordDecline() override {
    if (const auto context = m_.makeCallLogContext()) {
      m_.callLogBridge_.sendStatus("missed", *context, "reject");
      m_.callLogBridge_.postRejectApi(*context);
      m_.callLogBridge_.logRejected(*context, "reject");
    }
  }
  void closeCallWindows() override { m_.closeCallWindows(); }
  void cleanup() override { m_.cleanup(); }
  void endCall() override { m_.endCall(); }
  void dismissRingHandledElsewhere() override { m_.dismissRingHandledElsewhere(); }
  void dismissCallUIIfIdleSoon() override { m_.dismissCallUIIfIdleSoon(); }
  void cleanupAfter(double seconds) override { m_.cleanupAfter(seconds); }

  void showMainWindow() override { m_.showMainAppWindow(); }
  void showAlert(const std::string& title, const std::string& message) override {
    m_.showCallAlert(title, message);
  }
  void recordAccept() override {
    if (const auto context = m_.makeCallLogContext()) m_.callLogBridge_.sendStatus("accepted", *context, "accept");
  }
  void requestMicrophone(std::function<void(bool granted)> answer) override {
    if (m_.c_.captureAuthorization) {
      m_.c_.captureAuthorization->request(platform::CaptureDevice::microphone, std::move(answer));
    } else {
      answer(true);
    }
  }
  void startWithCameraOff() override { m_.startWithCameraOff(); }
  void handCameraTrackToCapture(bool video, std::function<void(bool video)> then) override {
    m_.handCameraTrackToCapture(video, [then = std::move(then)](NativeCallManager&, bool video) { then(video); });
  }
  void setRemoteDescription(const SDPPayload& offer, std::function<void()> applied) override {
    m_.peerConnection().setRemoteDescription(offer, std::move(applied));
  }
  void createAnswer() override {
    m_.iceManager_.remoteDescriptionWasSet();
    m_.peerConnection().createAnswer();
  }

  bool remoteAnswerReceived() const override { return m_.state_.call.remoteAnswerReceived; }
  void showConnectingStatus() override {
    m_.publishCallDuration(m_.strings().string(CallStrings::kConnecting, CallStrings::kConnectingDefault));
  }
  void handOverMidCallOffer(const SDPPayload& offer, const std::string& from) override {
    m_.handleMidCallOffer(offer, from);
  }
  void noteRemoteDeviceSource(const std::optional<std::string>& source, const std::string& via) override {
    m_.noteRemoteDeviceSource(source, via);
  }
  void setRemoteDeviceUdid(const std::string& udid) override { m_.state_.call.remoteDeviceUdid = udid; }
  void setRemoteUserNumber(const std::string& userNumber) override { m_.state_.call.remoteUserNumber = userNumber; }
  void sendAnswer(const std::string& toUser, const std::string& toDevice, const std::string& from,
                  const std::string& sdp) override {
    auto& call = m_.state_.call;
    call.localAnswerSent = true;
    m_.signaling().sendAnswer(toUser, toDevice, from, sdp);
    if (call.iceWatchdogTimer) call.iceWatchdogTimer->cancel();
    call.iceWatchdogTimer = std::make_shared<platform::WorkItem>([weak = m_.weak_from_this()] {
      if (auto self = weak.lock()) self->answerWatchdogFired();
    });
    platform::mainQueue().postAfter(kAnswerWatchdogSeconds, call.iceWatchdogTimer);
    m_.armIceAttemptTimer("answer sent");
    m_.scheduleCandidateResend();
    if (!call.pendingLocalCandidates.empty()) m_.flushPendingLocalCandidates();
  }

 private:
  NativeCallManager& m_;
};

bool NativeCallManager::peerHasRemoteDescription() const {
  const auto& call = state_.call;
  const bool outgoing = call.currentSession && call.currentSession->direction == CallDirection::outgoing;
  return incoming_.offerApplied() || (outgoing && call.remoteAnswerReceived);
}

void NativeCallManager::answerWatchdogFired() {
  const auto& call = state_.call;
  if (call.callState.kind() != CallState::Kind::connecting) return;
  if (peerConn()) peerConn()->logDiagnostics();
  log("[NativeCallMgr] ⚠️ ICE WATCHDOG: still connecting 20s after answer sent — callState=" +
      callStateName(call.callState) + " remoteDeviceUdid=" + call.remoteDeviceUdid.value_or("nil"));
}

std::unique_ptr<IncomingCallHost> NativeCallManager::makeIncomingHost() {
  return std::make_unique<IncomingHost>(*this);
}

}  // namespace orvik
