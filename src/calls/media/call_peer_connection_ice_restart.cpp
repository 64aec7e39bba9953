// CallPeerConnection's ICE restart on the same connection: our restart offer,
// the answer to the peer's (which wins a collision), the answer to ours, and
// the remote candidates a restart retires.
#include <api/jsep.h>
#include <api/set_local_description_observer_interface.h>

#include <utility>

#include "calls/media/call_peer_connection.h"
#include "calls/media/call_peer_connection_impl.h"
#include "calls/media/opus_tuned_description.h"
#include "calls/media/peer_configuration.h"
#include "calls/media/peer_connection_events.h"
#include "calls/media/webrtc_observers.h"
#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/dispatch/task_queue.h"

namespace orvik {

bool CallPeerConnection::Impl::keepRemoteCandidate(const cricket::Candidate& candidate, const std::string& sdpMid) {
  if (!candidate.username().empty() && retiredRemoteUfrags.contains(candidate.username())) return false;
  cricket::Candidate kept = candidate;
  // Taking a candidate out again goes by its transport.
  kept.set_transport_name(sdpMid);
  remoteCandidates.push_back(std::move(kept));
  return true;
}

// A restart must not leave the peer's old candidates in WebRTC's list of
// remote candidates. The ports of the new gathering come up before the
// peer's restart description arrives and pair with every candidate in that
// list; when the peer's new candidate then sits at the address of an old one
// (a TURN server that restarted hands the same relay ports out again), it
// replaces such a pair inside a TURN port. That replacement leaves the port's
// permission entry marked for destruction while the new pair still uses it,
// and destroying the new pair later (at the latest when the call closes)
// fails a check in WebRTC's TURN port and aborts the program. Taking the old
// candidates out of the list keeps the new ports to the new candidates; the
// pairs the old ports already have carry on until the new path takes over.
// Candidates of the retired generation that arrive late are dropped.
void CallPeerConnection::Impl::retireRemoteCandidates(const std::optional<std::string>& peersUfrag) {
  if (!peerConnection) return;
  // An offer from the peer that keeps its credentials (a renegotiation
  // answered on this path) retires nothing.
  std::vector<cricket::Candidate> retired;
  std::erase_if(remoteCandidates, [&](const cricket::Candidate& candidate) {
    const bool retire = !peersUfrag || candidate.username() != *peersUfrag;
    if (retire) retired.push_back(candidate);
    return retire;
  });
  if (retired.empty()) return;
  for (const auto& candidate : retired) {
    if (!candidate.username().empty()) retiredRemoteUfrags.insert(candidate.username());
  }
  const bool removed = peerConnection->RemoveIceCandidates(retired);
  timeline.line(std::to_string(retired.size()) + " remote candidate(s) of the last attempt retired (removed=" +
                boolText(removed) + ")");
}

void CallPeerConnection::Impl::prepareForIceRestart(const std::string& reason,
                                                    const std::optional<std::string>& peersUfrag) {
  if (!peerConnection) return;
  const CandidateTally local = timeline.localTypes();
  const auto relayCount = local.find("relay");
  const bool noLocalRelay = relayCount == local.end() || relayCount->second == 0;
  const std::string summary = timeline.candidateSummary();
  auto config = peerConnection->GetConfiguration();
  const bool relay = config.type == webrtc::PeerConnectionInterface::kRelay;
  if (noLocalRelay && relay && hasRoutableIPv4()) {
    config.type = webrtc::PeerConnectionInterface::kNoHost;
    const bool applied = peerConnection->SetConfiguration(config).ok();
    if (applied) relayPolicy = false;
    nativeLog("[ICERestart] " + reason + ": no local relay candidate last attempt → policy relay→noHost (setConfiguration=" +
              boolText(applied) + ") | " + summary);
  } else {
    nativeLog("[ICERestart] " + reason + ": keeping policy=" + (relay ? "relay" : "noHost") + " | last attempt " + summary);
  }
  retireRemoteCandidates(peersUfrag);
  timeline.startAttempt();
  timeline.line("ICE restart (" + reason + ") — new credentials, gathering again");
}

namespace {

// What follows WebRTC's restart offer or answer: set (Opus-tuned), then handed
// on as JSON text, or nothing when either step failed.
CreateObserver::Done restartDescriptionCreated(rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc, bool offer,
                                               std::function<void(std::optional<std::string>)> complete) {
  const std::string kind = offer ? "restart offer" : "restart answer";
  return [pc, offer, kind, complete](std::unique_ptr<webrtc::SessionDescriptionInterface> description,
                                     webrtc::RTCError error) {
    if (!error.ok() || !description) {
      nativeLog("[ICERestart] " + kind + "() failed: " + (error.ok() ? std::string("nil sdp") : std::string(error.message())));
      return complete(std::nullopt);
    }
    applyTunedLocalDescription(pc, kind, std::move(description),
                               [offer, kind, complete](const std::string& sdp, webrtc::RTCError error) {
                                 if (!error.ok()) {
                                   nativeLog("[ICERestart] setLocalDescription(" + kind + ") failed: " +
                                             std::string(error.message()));
                                   return complete(std::nullopt);
                                 }
                                 nativeLog("[ICERestart] " + kind + " ready sdp_len=" + std::to_string(displayLength(sdp)));
                                 complete(describeSessionDescription(offer, sdp));
                               });
  };
}

}  // namespace

void CallPeerConnection::createIceRestartOffer(DescriptionCompletion completion) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  impl_->peerQueue.post([weak = weak_from_this(), completion = std::move(completion)] {
    auto self = weak.lock();
    auto nothing = [completion] { platform::mainQueue().post([completion] { completion(std::nullopt); }); };
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc = self ? self->impl_->peerConnection : nullptr;
    if (!pc) {
      nativeLog("[ICERestart] createIceRestartOffer — peerConnection is nil");
      return nothing();
    }
    const auto state = pc->signaling_state();
    if (state != webrtc::PeerConnectionInterface::kStable && state != webrtc::PeerConnectionInterface::kHaveLocalOffer) {
      nativeLog("[ICERestart] createIceRestartOffer — signalingState=" + std::to_string(state) + ", skipped");
      return nothing();
    }
    Impl& d = *self->impl_;
    d.prepareForIceRestart("caller");
    pc->RestartIce();
    webrtc::PeerConnectionInterface::RTCOfferAnswerOptions restart;
    restart.ice_restart = true;
    const std::uint64_t connection = d.generation;
    auto complete = [weak, connection, completion](std::optional<std::string> description) {
      if (auto self = weak.lock()) self->impl_->onMain(connection, [completion, description] { completion(description); });
    };
    auto created = restartDescriptionCreated(pc, /*offer=*/true, complete);
    pc->CreateOffer(rtc::make_ref_counted<CreateObserver>(std::move(created)).get(), restart);
  });
}

void CallPeerConnection::answerIceRestartOffer(const SDPPayload& offer, std::function<void()> onRemoteApplied,
                                               DescriptionCompletion completion) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  impl_->peerQueue.post([weak = weak_from_this(), offer, onRemoteApplied = std::move(onRemoteApplied),
                         completion = std::move(completion)]() mutable {
    auto self = weak.lock();
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc = self ? self->impl_->peerConnection : nullptr;
    if (!pc) {
      nativeLog("[ICERestart] answerIceRestartOffer — peerConnection is nil");
      platform::mainQueue().post([completion] { completion(std::nullopt); });
      return;
    }
    if (pc->signaling_state() != webrtc::PeerConnectionInterface::kHaveLocalOffer) {
      return self->impl_->answerRestartOffer(offer, std::move(onRemoteApplied), std::move(completion));
    }
    // Collision: the peer's offer wins. The answer goes on from the
    // rollback's report, queued behind what was asked meanwhile, so the peer
    // queue never waits on WebRTC.
    nativeLog("[ICERestart] answerIceRestartOffer — rolling back our own pending offer (peer's offer wins)");
    const std::uint64_t connection = self->impl_->generation;
    auto rolledBack = [weak, connection, offer, onRemoteApplied = std::move(onRemoteApplied),
                       completion = std::move(completion)](webrtc::RTCError error) mutable {
      if (!error.ok()) nativeLog("[ICERestart] rollback failed: " + std::string(error.message()));
      auto self = weak.lock();
      if (!self) return;
      auto next = [weak, offer, onRemoteApplied = std::move(onRemoteApplied), completion]() mutable {
        if (auto self = weak.lock()) self->impl_->answerRestartOffer(offer, std::move(onRemoteApplied), completion);
      };
      self->impl_->peerQueue.post([weak, connection, next = std::move(next), completion]() mutable {
        auto self = weak.lock();
        if (self && self->impl_->isCurrent(connection)) return next();
        // The connection closed meanwhile: the owner still hears the end.
        platform::mainQueue().post([completion] { completion(std::nullopt); });
      });
    };
    pc->SetLocalDescription(webrtc::CreateSessionDescription(webrtc::SdpType::kRollback, ""),
                            rtc::make_ref_counted<SetLocalObserver>(std::move(rolledBack)));
  });
}

void CallPeerConnection::Impl::answerRestartOffer(const SDPPayload& offer, std::function<void()> onRemoteApplied,
                                                  DescriptionCompletion completion) {
  auto nothing = [completion] { platform::mainQueue().post([completion] { completion(std::nullopt); }); };
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc = peerConnection;
  if (!pc) {
    nativeLog("[ICERestart] answerIceRestartOffer — peerConnection is nil");
    return nothing();
  }
  const auto state = pc->signaling_state();
  if (state != webrtc::PeerConnectionInterface::kStable) {
    nativeLog("[ICERestart] answerIceRestartOffer — signalingState=" + std::to_string(state) + ", skipped");
    return nothing();
  }
  prepareForIceRestart("callee", iceUfragOf(offer.sdp));
  const std::uint64_t connection = generation;
  std::weak_ptr<CallPeerConnection> weak = owner.weak_from_this();
  auto complete = [weak, connection, completion](std::optional<std::string> description) {
    if (auto self = weak.lock()) self->impl_->onMain(connection, [completion, description] { completion(description); });
  };
  auto answered = restartDescriptionCreated(pc, /*offer=*/false, complete);
  auto applied = [weak, pc, connection, onRemoteApplied, complete, answered](webrtc::RTCError error) {
    if (!error.ok()) {
      nativeLog("[ICERestart] setRemoteDescription(restart offer) failed: " + std::string(error.message()));
      return complete(std::nullopt);
    }
    if (auto self = weak.lock(); self && onRemoteApplied) self->impl_->onMain(connection, onRemoteApplied);
    pc->CreateAnswer(rtc::make_ref_counted<CreateObserver>(answered).get(),
                     webrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
  };
  std::string parseError;
  auto description = parseDescription(webrtc::SdpType::kOffer, offer.sdp, parseError);
  if (!description) return applied(webrtc::RTCError(webrtc::RTCErrorType::INVALID_PARAMETER, parseError));
  pc->SetRemoteDescription(std::move(description), rtc::make_ref_counted<SetRemoteObserver>(std::move(applied)));
}

void CallPeerConnection::applyIceRestartAnswer(const SDPPayload& answer, std::function<void(bool)> completion) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  impl_->peerQueue.post([weak = weak_from_this(), answer, completion = std::move(completion)] {
    auto self = weak.lock();
    auto refused = [completion] { platform::mainQueue().post([completion] { completion(false); }); };
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc = self ? self->impl_->peerConnection : nullptr;
    if (!pc) return refused();
    const auto state = pc->signaling_state();
    if (state != webrtc::PeerConnectionInterface::kHaveLocalOffer) {
      nativeLog("[ICERestart] applyIceRestartAnswer — signalingState=" + std::to_string(state) +
                ", no restart offer pending");
      return refused();
    }
    const std::uint64_t connection = self->impl_->generation;
    auto applied = [weak, connection, completion](webrtc::RTCError error) {
      if (!error.ok()) nativeLog("[ICERestart] setRemoteDescription(restart answer) failed: " + std::string(error.message()));
      if (auto self = weak.lock()) self->impl_->onMain(connection, [completion, ok = error.ok()] { completion(ok); });
    };
    std::string parseError;
    auto description = parseDescription(webrtc::SdpType::kAnswer, answer.sdp, parseError);
    if (!description) return applied(webrtc::RTCError(webrtc::RTCErrorType::INVALID_PARAMETER, parseError));
    pc->SetRemoteDescription(std::move(description), rtc::make_ref_counted<SetRemoteObserver>(std::move(applied)));
  });
}

}  // namespace orvik
