// ICE restart, reconnection and mid-call offers: keeps a call alive when its
// ICE connection does not come up or breaks. Every negotiation step arms an
// attempt timer; when ICE fails or the timer runs out the caller restarts ICE
// on the same connection ("iceRestartOffer"), the callee asks it to
// ("iceRestartRequest"), and a mobile peer that cannot restart gets a plain
// re-offer after our call socket came back. A call that never connected is
// given up after two restarts or requests; one that had connected has the
// 45 s reconnect window (the manager's), in which every further failure, at
// most one per 2 s, tries again. An offer the current peer sends in the
// middle of the call (a renegotiation or its own ICE restart) is answered on
// the same connection, one at a time.
//
// IceRecovery owns the attempt timer, the restart and request counters, the
// in-flight flags, and the peers that said they can restart. It reads the
// call from its record, asks the call's life only to end it, and talks to
// the connection, the signalling, the windows and the timeline through
// their ports.
//
// Owner: NativeCallManager. THREAD-SAFETY: main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "calls/control/shared/call_life.h"
#include "calls/control/shared/call_ports.h"
#include "calls/control/shared/call_strings.h"
#include "calls/media/call_ice_manager.h"
#include "calls/media/peer_connection.h"
#include "calls/signaling/call_model.h"
#include "platform/base/lifetime_token.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/task_queue.h"

namespace orvik {

class CallTimeline;

class IceRecovery {
 public:
  // What ICE recovery reads of the call's record.
  struct Call {
    bool inCall = false;
    // The call state's name, for log lines.
    std::string stateName;
    bool isCallerRole = false;
    bool everConnected = false;
    std::optional<std::string> remoteUserNumber;
    std::optional<std::string> remoteDeviceUdid;
    // "<myUserNumber>_<myDeviceUdid>" when both are known.
    std::optional<std::string> fromAddress;
    std::string myDeviceUdid;
    // The caller has the callee's answer; the callee sent its own.
    bool answered = false;
    // The connection holds the peer's description.
    bool peerDescriptionSet = false;
    // An audio call (a session of type audio).
    bool audio = false;
    // The peer named its device source in its offer or answer.
    bool peerDeviceSourceKnown = false;
  };

  static constexpr double kFailureRepeatSeconds = 2.0;
  static constexpr double kPlainRestartCheckSeconds = 4.0;
  static constexpr double kPlainRestartAnswerSeconds = 10.0;

  struct Collaborators {
    CallLife& life;
    CallSignals& signals;
    CallConnection& connection;
    // Remote candidates wait for each new description and go in once it is
    // set.
    CallICEManager& ice;
    CallWindows& windows;
    CallStrings& strings;
    CallTimeline& timeline;
    platform::Clock& clock;
    CallLogLine log;
    // The candidates of this ICE generation go again, to every device of
    // the peer (the call's candidate exchange).
    std::function<void(const std::string& reason)> resendCandidatesByBroadcast;
    // A restart offers over our unanswered video upgrade offer, or rolls it
    // back for the peer's offer (media switching).
    std::function<void()> supersedeVideoUpgradeOffer;
  };

  explicit IceRecovery(Collaborators collaborators);
  ~IceRecovery();
  IceRecovery(const IceRecovery&) = delete;
  IceRecovery& operator=(const IceRecovery&) = delete;

  // (Re)arms the attempt timer: a failure when ICE is not up by its end.
  // Without `timeout`, the rule's time for our role and the peer.
  void armAttemptTimer(const std::string& reason, std::optional<double> timeout = std::nullopt);
  // ICE failed (or an attempt ran out): restart, ask for one, leave it to
  // the reconnect window, or give up.
  void handleIceFailure(const std::string& reason);
  // ICE is up: the attempt and its counters are over.
  void connected();
  // The call socket connected again during the call.
  void recoverAfterSocketReconnect();

  // Frames of the peer.
  void peerAdvertisedRestart(const std::optional<std::string>& from);
  void restartOfferReceived(const SDPPayload& offer, std::optional<std::int64_t> attempt,
                            const std::optional<std::string>& from);
  void restartAnswerReceived(const SDPPayload& answer, std::optional<std::int64_t> attempt,
                             const std::optional<std::string>& from);
  void restartRequestReceived(const std::optional<std::string>& from);
  // An offer of the current peer while the call runs.
  void midCallOfferReceived(const SDPPayload& offer, const std::string& from);
  // The answer to our plain re-offer (while plainRestartInFlight()).
  void plainRestartAnswerReceived(const SDPPayload& answer);

  // What a call attempt's start forgets: the mid-call offer and plain
  // re-offer in progress and when the last failure and re-offer came.
  void resetNegotiation();
  // The call is over: the timer is cancelled, every value back to its start.
  void reset();

  bool peerCanRestart() const;
  bool plainRestartInFlight() const { return plainRestartInFlight_; }
  bool iceRestartInFlight() const { return iceRestartInFlight_; }
  bool midCallOfferInProgress() const { return midCallOfferInProgress_; }
  int iceRestartCount() const { return iceRestartCount_; }
  int iceRestartRequestsSent() const { return iceRestartRequestsSent_; }
  // An attempt timer is armed (it may have been cancelled by now).
  bool hasIceAttemptTimer() const { return static_cast<bool>(iceAttemptTimer_); }
  // "(<s>s into attempt)", or "" when no attempt timer was armed.
  std::string attemptElapsedText() const;

 private:
  bool isFromCurrentPeer(const std::optional<std::string>& from, const Call& call) const;
  void learnRemoteDeviceFromAddress(const std::optional<std::string>& from, const std::string& context);
  void resetIceRestartState();
  void attemptTimedOut(const std::string& reason, double timeout);
  void giveUp(const std::string& reason);
  // True when a restart offer is on its way.
  bool restartIceAsCaller(const std::string& reason);
  void restartOfferReady(int attempt, const std::optional<std::string>& offer, const std::string& to,
                         const std::string& from);
  Call currentCall() const;
  // ICE of the current connection is connected or completed.
  bool iceUp() const;
  // A step of the call's timeline, while it runs.
  void timelineStep(const std::string& text);
  // The call screens say "Connecting...".
  void showConnecting();
  // A new ICE generation: the re-send list empties and remote candidates
  // wait for the new description.
  void beginIceGeneration();
  // The connection's diagnostics for a stalled attempt; nothing without one.
  void diagnoseStalledConnection();
  // The call never connected and cannot recover: it ends.
  void endUnrecoverableCall();

  void restartAnswerReady(std::optional<std::int64_t> attempt, const std::optional<std::string>& answer,
                          const std::string& to, const std::string& from);
  void schedulePlainRestartCheck(const std::string& reason);
  void sendPlainRestartOffer(const std::string& reason);
  void plainRestartOfferReady(const std::optional<std::string>& offer);
  void midCallAnswerReady(const std::optional<std::string>& answer);
  // Runs `step` on the main queue after `seconds` while this call attempt
  // and this part last.
  void postForThisCall(double seconds, std::function<void(IceRecovery&)> step);

  Collaborators c_;
  std::shared_ptr<platform::WorkItem> iceAttemptTimer_;
  std::optional<platform::Clock::WallTime> iceAttemptStartedAt_;
  std::optional<platform::Clock::WallTime> lastIceRecoverAt_;
  std::optional<platform::Clock::WallTime> lastPeerMidCallOfferAt_;
  int iceRestartCount_ = 0;
  int iceRestartRequestsSent_ = 0;
  bool iceRestartInFlight_ = false;
  bool midCallOfferInProgress_ = false;
  bool plainRestartInFlight_ = false;
  std::set<std::string> iceRestartCapablePeers_;
  platform::LifetimeToken lifetime_;
};

}  // namespace orvik
