// NativeCallState: the call manager's own fields, those its parts do not
// own: what survives a clean-up and what one call owns. Read by tests and
// diagnostics through NativeCallManager::state(); written only by the
// manager.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "calls/signaling/call_model.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/task_queue.h"

namespace orvik {

// The state's name in log lines ("ringing", "connected", …).
std::string callStateName(const CallState& state);

// A local candidate held back until the answer arrives.
struct HeldLocalCandidate {
  std::string sdpMid;
  int sdpMLineIndex = 0;
  std::string candidate;
  friend bool operator==(const HeldLocalCandidate&, const HeldLocalCandidate&) = default;
};

// The manager's fields: what survives cleanup() (`kept`) and what a call
// owns (`call`, every value back to its default at cleanup()).
struct NativeCallState {
  using WallTime = platform::Clock::WallTime;
  using Timer = std::shared_ptr<platform::WorkItem>;

  struct Kept {
    // Grows by one whenever a call attempt starts; never reset.
    std::int64_t callGeneration = 0;
    bool otherDeviceBusy = false;
    // The page's call credentials.
    std::optional<std::string> myUserNumber;
    std::optional<std::string> myDeviceUdid;
    std::optional<std::string> myAuthToken;
    std::optional<WallTime> lastCredentialsSetAt;
    std::string myDisplayName;
    std::string myAvatarURL;
    // The page's security flags, persisted in the user defaults.
    bool isMasked = false;
    bool isWiped = false;
    bool isScreenshotAccessAllowed = false;
    std::optional<WallTime> outgoingRingStartedAt;
    // Complete only with all three: a token the server rejected is dropped
    // while the user's identity stays.
    bool hasCredentials() const { return myUserNumber && myDeviceUdid && myAuthToken; }
    // "<myUserNumber>_<myDeviceUdid>" when both are known.
    std::optional<std::string> fromAddress() const {
      if (!myUserNumber || !myDeviceUdid) return std::nullopt;
      return *myUserNumber + "_" + *myDeviceUdid;
    }
    friend bool operator==(const Kept&, const Kept&) = default;
  };

  struct PerCall {
    // Identity and state.
    std::shared_ptr<CallSession> currentSession;
    CallState callState;
    std::optional<std::int64_t> currentCallId;
    std::optional<std::string> remoteUserNumber;
    std::optional<std::string> remoteDeviceUdid;
    std::optional<nlohmann::json> outgoingAddRecord;
    bool incomingFromPush = false;
    bool reauthAttempted = false;
    bool awaitingReauth = false;
    // Display sleep: the inhibition held for the call (0: none).
    unsigned powerAssertionID = 0;
    bool powerAssertionActive = false;
    // Local media.
    bool localMuted = false;
    bool localCameraOff = false;
    // Answering side (the rest is IncomingCall's): the connection is built
    // (either side), and our answer went out.
    bool peerConnIsReady = false;
    bool localAnswerSent = false;
    // Outgoing negotiation.
    std::optional<std::string> pendingOfferSDP;
    bool deviceFetchDone = false;
    std::set<std::string> ringingDeviceUdids;
    std::set<std::string> ignoredAnswerUdids;
    bool remoteAnswerReceived = false;
    // Candidates.
    std::vector<HeldLocalCandidate> pendingLocalCandidates;
    std::vector<HeldLocalCandidate> localCandidatesThisGeneration;
    int remoteCandidatesReceived = 0;
    Timer candidateResendTimer;
    int candidateResendsDone = 0;
    // Reconnection; the restarts' own state is IceRecovery's.
    Timer iceDisconnectTimer;
    Timer iceWatchdogTimer;
    std::optional<WallTime> serverCallFinishedAt;
    int callSocketConnects = 0;
    std::optional<std::string> remoteDeviceSource;

    friend bool operator==(const PerCall&, const PerCall&) = default;
  };

  Kept kept;
  PerCall call;
};

}  // namespace orvik
