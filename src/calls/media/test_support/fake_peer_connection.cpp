/*
 * Plays a peer connection in memory: commands are recorded, descriptions are small real SDP texts,
 * and two fakes on one network connect once their descriptions, credentials and candidates match.
 * Work and delegate events go through the main queue, tagged with the generation of the connection
 * that queued them, so a close or a new build silences what is still waiting. Local and remote
 * descriptions move the signalling state, and each step that could complete the conditions calls
 * tryConnect. A lost path stays lost until both sides have taken new credentials, which is what an
 * ICE restart gives them.
 */
#include "calls/media/test_support/fake_peer_connection.h"

#include <functional>
#include <sstream>
#include <utility>

#include "calls/media/call_peer_connection_internal.h"
#include "calls/media/peer_connection_events.h"
#include "calls/media/sdp_tuning.h"
#include "platform/dispatch/task_queue.h"

namespace orvik::testing {
namespace {

// WebRTC's error types for a description that cannot be read and for a step
// in the wrong signalling state.
constexpr int kInvalidParameter = 3;
constexpr int kInvalidState = 6;

// The text completes the wrong-state errors, for example "Failed to set remote answer sdp: Called
// in wrong state: stable", which tests compare literally.
const char* stateName(FakePeerConnection::SignalingState state) {
  switch (state) {
    case FakePeerConnection::SignalingState::stable: return "stable";
    case FakePeerConnection::SignalingState::haveLocalOffer: return "have-local-offer";
    case FakePeerConnection::SignalingState::haveRemoteOffer: return "have-remote-offer";
  }
  return "?";
}

// The value after `key` on the line that starts with it, or nothing.
std::optional<std::string> attribute(const std::string& sdp, const std::string& key) {
  std::istringstream lines(sdp);
  for (std::string line; std::getline(lines, line);) {
    // getline splits at LF and leaves the CR. Left in, it would become part of the peer name or
    // the credentials, and no comparison with them would match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with(key)) return line.substr(key.size());
  }
  return std::nullopt;
}

// The word after `key` in a candidate line, or "".
std::string candidateField(const std::string& line, const std::string& key) {
  // Scans word by word, so "... ufrag 4711_Au1 network-id 1" gives "4711_Au1" for the key "ufrag".
  // A key that is the last word also gives "".
  std::istringstream words(line);
  for (std::string word; words >> word;) {
    if (word == key) {
      std::string value;
      words >> value;
      return value;
    }
  }
  return {};
}

}  // namespace

std::shared_ptr<FakePeerConnection> FakePeerNetwork::makePeer(const std::string& name) {
  auto peer = std::make_shared<FakePeerConnection>(*this, name);
  // The network keeps only a weak reference, so the caller owns the peer. A second peer of the
  // same name takes the first one's place in lookups.
  peers_[name] = peer;
  return peer;
}

std::shared_ptr<FakePeerConnection> FakePeerNetwork::find(const std::string& name) const {
  const auto it = peers_.find(name);
  return it == peers_.end() ? nullptr : it->second.lock();
}

void FakePeerNetwork::cut() {
  // Set before the peers are told, so that no attempt to connect can succeed from here on. Peers
  // that have no path and are not connecting ignore the loss.
  cut_ = true;
  for (const auto& [name, weak] : peers_) {
    if (auto peer = weak.lock()) peer->pathLost();
  }
}

void FakePeerNetwork::restore() {
  // Cleared first, because tryConnect gives up while the network is cut. Pairs that became ready
  // during the cut connect now; those that lost a path still need a restart.
  cut_ = false;
  for (const auto& [name, weak] : peers_) {
    if (auto peer = weak.lock()) peer->tryConnect();
  }
}

FakePeerConnection::FakePeerConnection(FakePeerNetwork& network, std::string name)
    : network_(network), name_(std::move(name)) {}

void FakePeerConnection::later(std::function<void()> work, double delay) {
  // The task holds the peer weakly and remembers the generation at the time of queuing. It runs
  // only if the peer still exists and neither close nor a successful build has come in between;
  // otherwise the work is dropped without notice. Holding self during the call is what lets work
  // capture a raw this.
  auto task = [weak = weak_from_this(), generation = generation_, work = std::move(work)] {
    auto self = weak.lock();
    if (self && self->generation_ == generation) work();
  };
  if (delay > 0) {
    platform::mainQueue().postAfter(delay, std::move(task));
  } else {
    platform::mainQueue().post(std::move(task));
  }
}

void FakePeerConnection::tell(std::function<void(CallPeerConnectionDelegate&)> event, double delay) {
  later(
      [this, event = std::move(event)] {
        // The delegate is looked up on delivery, not when the event is queued, so one set in
        // between receives it and one that has gone is skipped.
        if (auto delegate = delegate_.lock()) event(*delegate);
      },
      delay);
}

void FakePeerConnection::fail(int code, const std::string& description) {
  tell([error = PeerConnectionError{"RTCError", code, description}](CallPeerConnectionDelegate& d) {
    d.peerConnectionDidFail(error);
  });
}

void FakePeerConnection::setDelegate(std::weak_ptr<CallPeerConnectionDelegate> delegate) {
  delegate_ = std::move(delegate);
}

void FakePeerConnection::build(const PeerConnectionSetup& setup, std::function<void(BuildResult)> completion) {
  commands.push_back("build");
  BuildResult result = BuildResult::refusedOpenConnection;
  if (!built_) {
    // Drops work queued while the connection was closed. Texts already in pendingTexts_ are kept
    // and go out once the new connection's channel opens.
    ++generation_;
    built_ = true;
    setup_ = setup;
    signaling_ = SignalingState::stable;
    localUfrag_.clear();
    stableLocalUfrag_.clear();
    remote_.reset();
    remoteCandidateSeen_ = needsRestart_ = videoAdded_ = false;
    connecting_ = connected_ = false;
    // The caller owns the data channel from the start; the other side gets its own in
    // becomeConnected.
    hasChannel_ = setup.isCaller;
    senderTrack = setup.isVideo ? std::make_shared<VideoTrackRef>() : nullptr;
    channelOpen_ = remoteChannelReported_ = false;
    // Fresh tracks are enabled.
    localAudioEnabled = localVideoEnabled = remoteAudioEnabled = true;
    asideCameraEnabled.reset();
    result = BuildResult::built;
  }
  if (!completion) return;
  if (holdCompletions) return heldCompletions.push_back([completion, result] { completion(result); });
  // Posted directly and not through later, so the result arrives even if the connection is closed
  // first.
  platform::mainQueue().post([completion, result] { completion(result); });
}

void FakePeerConnection::releaseCompletions() {
  // The list is emptied before anything runs. A completion that issues another held command adds
  // to the new list and waits for the next release.
  for (auto& completion : std::exchange(heldCompletions, {})) completion();
}

void FakePeerConnection::close() {
  commands.push_back("close");
  if (!built_) return;
  // The other side notices only when its checks go unanswered.
  if (auto peer = remote_ ? network_.find(remote_->peer) : nullptr; peer && (connected_ || connecting_)) {
    if (peer->remote_ && peer->remote_->peer == name_) peer->pathLost();
  }
  ++generation_;
  built_ = false;
  setup_.reset();
  signaling_ = SignalingState::stable;
  remote_.reset();
  connecting_ = connected_ = false;
  hasChannel_ = channelOpen_ = false;
  pendingTexts_.clear();
}

std::string FakePeerConnection::writeDescription(bool offer) {
  // An answer mirrors the offer: it carries video or a channel when the remote description does,
  // even if this side added neither.
  const bool video = (setup_ && setup_->isVideo) || videoAdded_ || (!offer && remote_ && remote_->video);
  const bool channel = hasChannel_ || (!offer && remote_ && remote_->channel);
  std::string sdp = "v=0\r\no=- " + std::to_string(std::hash<std::string>{}(name_) % 1000000) + " " +
                    std::to_string(ufragCounter_) + " IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  sdp += "a=x-fake-peer:" + name_ + "\r\n";
  sdp += "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n";
  sdp += "a=ice-ufrag:" + localUfrag_ + "\r\na=ice-pwd:" + localUfrag_ + "-password-of-24\r\n";
  sdp += std::string("a=setup:") + (offer ? "actpass" : "active") + "\r\na=mid:0\r\na=sendrecv\r\n";
  sdp += "a=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10;useinbandfec=1\r\n";
  if (video) sdp += "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\na=sendrecv\r\na=rtpmap:96 VP8/90000\r\n";
  if (channel) sdp += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:2\r\na=sctp-port:5000\r\n";
  // Local descriptions are tuned for Opus before they are set, as the
  // engine's are.
  return tuneOpus(sdp);
}

std::optional<FakePeerConnection::Description> FakePeerConnection::readDescription(const std::string& sdp) const {
  auto peer = attribute(sdp, "a=x-fake-peer:");
  auto ufrag = attribute(sdp, "a=ice-ufrag:");
  // Both the peer's name and its credentials are needed to match two sides later, so a text
  // lacking either is no description. The media searches include the newline before "m=" so that
  // they match only at the start of a line.
  if (!peer || !ufrag || peer->empty() || ufrag->empty()) return std::nullopt;
  return Description{*peer, *ufrag, sdp.find("\nm=video ") != std::string::npos,
                     sdp.find("\nm=application ") != std::string::npos};
}

std::optional<std::string> FakePeerConnection::setLocalDescription(bool offer, bool restart) {
  // Keeps the credentials to return to if this offer is rolled back. A second offer on top of a
  // pending one must not overwrite them, hence the check for the stable state.
  if (offer && signaling_ == SignalingState::stable) stableLocalUfrag_ = localUfrag_;
  // New credentials come with the first description and with each restart; other renegotiations
  // keep the old ones. The counter survives a rebuild, so names do not repeat: "4711_Au1", then
  // "4711_Au2" after a restart.
  if (localUfrag_.empty() || restart) {
    localUfrag_ = name_ + "u" + std::to_string(++ufragCounter_);
    needsRestart_ = false;
  }
  const std::string sdp = writeDescription(offer);
  signaling_ = offer ? SignalingState::haveLocalOffer : SignalingState::stable;
  // One relay candidate per gathering, of this description's generation.
  const int number = ++candidateCounter_;
  // The ufrag in this line is what addICECandidate on the other side compares with its remote
  // description, so it must be the one just written into the SDP. The first candidate of a peer
  // whose counter starts at 0 has number 1 and port 50001.
  const std::string candidate = "candidate:" + std::to_string(number) + " 1 udp 41885439 10.66.0." +
                                std::to_string(std::hash<std::string>{}(name_) % 200 + 1) + " " +
                                std::to_string(50000 + number) +
                                " typ relay raddr 0.0.0.0 rport 0 generation 0 ufrag " + localUfrag_ + " network-id 1";
  tell([candidate](CallPeerConnectionDelegate& d) { d.peerConnectionDidGenerateCandidate({"0", 0, candidate}); },
       network_.gatherDelay);
  tryConnect();
  return describeSessionDescription(offer, sdp);
}

// Returns nothing on success and the error text on failure, so a true result means refusal. An
// offer needs the stable state and an answer needs our own pending offer; a refused description
// changes nothing.
std::optional<std::string> FakePeerConnection::applyRemote(const SDPPayload& payload, bool offer) {
  const auto description = readDescription(payload.sdp);
  if (!description) return "SDP parse error: not a description of a fake peer";
  if (offer && signaling_ != SignalingState::stable) {
    return "Failed to set remote offer sdp: Called in wrong state: " + std::string(stateName(signaling_));
  }
  if (!offer && signaling_ != SignalingState::haveLocalOffer) {
    return "Failed to set remote answer sdp: Called in wrong state: " + std::string(stateName(signaling_));
  }
  // A candidate counts only for the credentials it came with. When a restart moves the remote side
  // from "4711_Au1" to "4711_Au2", a new candidate has to arrive before the path can come up.
  if (!remote_ || remote_->ufrag != description->ufrag) remoteCandidateSeen_ = false;
  // Read before remote_ is overwritten. Tracks are announced with the first remote description
  // after a build; later ones announce none.
  const bool first = !remote_;
  remote_ = *description;
  signaling_ = offer ? SignalingState::haveRemoteOffer : SignalingState::stable;
  if (first) {
    tell([](CallPeerConnectionDelegate& d) { d.attachRemoteTrack({"audio", "audio0", true, nullptr}); });
    if (description->video) {
      tell([](CallPeerConnectionDelegate& d) { d.attachRemoteTrack({"video", "video0", true, nullptr}); });
    }
  }
  tryConnect();
  return std::nullopt;
}

void FakePeerConnection::createOffer() {
  commands.push_back("createOffer");
  later([this] {
    if (!built_) return;
    if (signaling_ == SignalingState::haveRemoteOffer) {
      return fail(kInvalidState, "CreateOffer called in wrong state: have-remote-offer");
    }
    // The local description is set while the capture is built, so its candidate event is queued
    // ahead of this one and follows it only through gatherDelay.
    tell([json = setLocalDescription(true, false)](CallPeerConnectionDelegate& d) { d.peerConnectionDidCreateOffer(json); });
  }, network_.offerDelay);
}

void FakePeerConnection::createAnswer() {
  commands.push_back("createAnswer");
  later([this] {
    if (!built_) return;
    // The state is checked when the task runs, so a caller may issue setRemoteDescription and
    // createAnswer back to back without waiting for the completion.
    if (signaling_ != SignalingState::haveRemoteOffer) {
      return fail(kInvalidState, "CreateAnswer called in wrong state: " + std::string(stateName(signaling_)));
    }
    tell(
        [json = setLocalDescription(false, false)](CallPeerConnectionDelegate& d) { d.peerConnectionDidCreateAnswer(json); });
  });
}

void FakePeerConnection::setRemoteDescription(const SDPPayload& payload, std::function<void()> completion) {
  commands.push_back("setRemoteDescription");
  // While completions are held, the description is applied at once and a refusal is not reported;
  // the completion is kept either way. Without holding, a refusal reaches the delegate and the
  // completion is never called.
  if (holdCompletions && completion) {
    if (built_) static_cast<void>(applyRemote(payload, payload.type == "offer"));
    return heldCompletions.push_back(std::move(completion));
  }
  later([this, payload, completion = std::move(completion)] {
    if (!built_) return;
    if (auto error = applyRemote(payload, payload.type == "offer")) {
      return fail(error->starts_with("SDP parse error") ? kInvalidParameter : kInvalidState, *error);
    }
    // Queued after the track events from applyRemote, so the delegate hears of the remote tracks
    // first.
    if (completion) later(completion);
  });
}

void FakePeerConnection::addICECandidate(const std::string& candidate, const std::optional<std::string>&, std::int32_t) {
  commands.push_back("addICECandidate");
  later([this, candidate] {
    // Without a remote description, or of an earlier generation: refused,
    // and only logged, as the engine does.
    if (!built_ || !remote_ || candidateField(candidate, "ufrag") != remote_->ufrag) return;
    // A refused candidate is not stored and has to be given again, which is why the user of this
    // class buffers early ones until the remote description is set.
    remoteCandidateSeen_ = true;
    tryConnect();
  });
}

void FakePeerConnection::addLocalVideoTrack(std::function<void(VideoTrackHandle, VideoSourceHandle)> completion) {
  commands.push_back("addLocalVideoTrack");
  if (!built_) return platform::mainQueue().post([completion] { completion(nullptr, nullptr); });
  // From now on descriptions carry a video section, which still needs a new offer to reach the
  // other side.
  videoAdded_ = true;
  if (!senderTrack) senderTrack = std::make_shared<VideoTrackRef>();
  if (holdCompletions) {
    return heldCompletions.push_back(
        [completion, track = senderTrack] { completion(track, std::make_shared<VideoSourceRef>()); });
  }
  platform::mainQueue().post([completion, track = senderTrack] {
    completion(track, std::make_shared<VideoSourceRef>());
  });
}

void FakePeerConnection::replaceLocalVideoTrack(VideoTrackHandle track, std::function<void()> completion) {
  commands.push_back("replaceLocalVideoTrack");
  if (built_ && ((setup_ && setup_->isVideo) || videoAdded_)) senderTrack = std::move(track);
  if (!completion) return;
  if (holdCompletions) return heldCompletions.push_back(std::move(completion));
  platform::mainQueue().post(completion);
}

void FakePeerConnection::makeVideoTrack(
    const std::string& trackId,
    std::function<void(VideoTrackHandle, VideoSourceHandle, VideoTrackHandle)> completion) {
  commands.push_back("makeVideoTrack " + trackId);
  if (!built_) return platform::mainQueue().post([completion] { completion(nullptr, nullptr, nullptr); });
  auto track = std::make_shared<VideoTrackRef>();
  // Keyed by address and never erased here, so a later track at a reused address overwrites the
  // earlier id. The new track is not put on the sender; replaceLocalVideoTrack does that.
  madeTrackIds[track.get()] = trackId;
  later([completion, track, current = senderTrack] { completion(track, std::make_shared<VideoSourceRef>(), current); });
}

void FakePeerConnection::cancelVideoUpgrade(std::function<void()> completion) {
  commands.push_back("cancelVideoUpgrade");
  // Undoes an offer that has no answer yet. The old credentials must return with the state, since
  // they are the ones the other side holds and isReadyFor compares.
  if (signaling_ == SignalingState::haveLocalOffer) {
    signaling_ = SignalingState::stable;
    localUfrag_ = stableLocalUfrag_;
  }
  // Video that the connection was built with stays; only video added afterwards is taken away.
  if (videoAdded_ && !(setup_ && setup_->isVideo)) {
    videoAdded_ = false;
    senderTrack = nullptr;
  }
  if (completion) platform::mainQueue().post(completion);
}

void FakePeerConnection::createIceRestartOffer(DescriptionCompletion completion) {
  commands.push_back("createIceRestartOffer");
  later([this, completion] {
    // A pending offer of our own may be replaced by the restart offer, but a remote offer awaiting
    // its answer may not. The completion then gets nothing, and no failure is reported.
    if (!built_ || (signaling_ != SignalingState::stable && signaling_ != SignalingState::haveLocalOffer)) {
      return platform::mainQueue().post([completion] { completion(std::nullopt); });
    }
    later([completion, json = setLocalDescription(true, true)] { completion(json); });
  });
}

void FakePeerConnection::answerIceRestartOffer(const SDPPayload& offer, std::function<void()> onRemoteApplied,
                                               DescriptionCompletion completion) {
  commands.push_back("answerIceRestartOffer");
  later([this, offer, onRemoteApplied = std::move(onRemoteApplied), completion] {
    auto nothing = [completion] { platform::mainQueue().post([completion] { completion(std::nullopt); }); };
    if (!built_) return nothing();
    if (signaling_ == SignalingState::haveLocalOffer) {
      // The peer's offer wins: ours is rolled back.
      signaling_ = SignalingState::stable;
      localUfrag_ = stableLocalUfrag_;
    }
    // After the rollback the only state left to refuse is a remote offer already waiting.
    // applyRemote gives an error text on failure, so its true result leads to nothing().
    if (signaling_ != SignalingState::stable || applyRemote(offer, true)) return nothing();
    if (onRemoteApplied) later(onRemoteApplied);
    // The answer takes new credentials too. That clears needsRestart_ on this side, without which
    // the pair could not connect again.
    later([completion, json = setLocalDescription(false, true)] { completion(json); });
  });
}

void FakePeerConnection::applyIceRestartAnswer(const SDPPayload& answer, std::function<void(bool)> completion) {
  commands.push_back("applyIceRestartAnswer");
  later([this, answer, completion] {
    if (!built_ || signaling_ != SignalingState::haveLocalOffer) {
      return platform::mainQueue().post([completion] { completion(false); });
    }
    later([completion, applied = !applyRemote(answer, false)] { completion(applied); });
  });
}

void FakePeerConnection::sendDataChannelMessage(const std::string& text) {
  commands.push_back("sendDataChannelMessage");
  if (!isValidUtf8(text)) return;
  // Queued at once, as the engine queues it ahead of a build that follows.
  pendingTexts_.push_back(text);
  // With the path down the flush leaves the text in pendingTexts_, and becomeConnected sends it
  // later.
  later([this] { flushChannel(); });
}

void FakePeerConnection::setLocalAudioEnabled(bool enabled) {
  commands.push_back(std::string("setLocalAudioEnabled ") + (enabled ? "true" : "false"));
  localAudioEnabled = enabled;
}

void FakePeerConnection::setLocalVideoEnabled(bool enabled, VideoTrackHandle cameraTrack) {
  commands.push_back(std::string("setLocalVideoEnabled ") + (enabled ? "true" : "false") +
                     (cameraTrack ? " +camera" : ""));
  localVideoEnabled = enabled;
  // Stays unset unless a camera track is passed, so a test can tell "not touched" from "disabled".
  if (cameraTrack) asideCameraEnabled = enabled;
}

void FakePeerConnection::setRemoteAudioEnabled(bool enabled) {
  commands.push_back(std::string("setRemoteAudioEnabled ") + (enabled ? "true" : "false"));
  remoteAudioEnabled = enabled;
}

void FakePeerConnection::checkStillConnecting() { commands.push_back("checkStillConnecting"); }
void FakePeerConnection::logDiagnostics() { commands.push_back("logDiagnostics"); }

IceConnectionState FakePeerConnection::lastIceState() const {
  if (connected_) return IceConnectionState::connected;
  return built_ ? IceConnectionState::checking : IceConnectionState::newState;
}

// True when this side has finished signalling, has credentials newer than the last loss, and holds
// the peer's current ones with a matching candidate. If the peer is already at "4711_Au2" and this
// side still knows "4711_Au1", it is not ready.
bool FakePeerConnection::isReadyFor(const FakePeerConnection& peer) const {
  return built_ && signaling_ == SignalingState::stable && !localUfrag_.empty() && !needsRestart_ && remote_ &&
         remote_->peer == peer.name_ && remote_->ufrag == peer.localUfrag_ && remoteCandidateSeen_;
}

void FakePeerConnection::tryConnect() {
  if (!built_ || connected_ || connecting_ || network_.isCut() || !remote_) return;
  auto peer = network_.find(remote_->peer);
  // Both directions must hold, so whichever side completes its conditions last starts the
  // connection for both.
  if (!peer || peer->connected_ || peer->connecting_ || !isReadyFor(*peer) || !peer->isReadyFor(*this)) return;
  for (FakePeerConnection* side : {this, peer.get()}) {
    side->connecting_ = true;
    side->tell([](CallPeerConnectionDelegate& d) { d.peerConnectionDidChangeIceState(PeerConnectionState::connecting); });
    // The raw pointer is valid because later runs the work only while it holds that side alive.
    side->later([side] { side->becomeConnected(); }, network_.connectDelay);
  }
}

void FakePeerConnection::becomeConnected() {
  // A loss during connectDelay clears the flag, and this pending step then does nothing.
  if (!connecting_) return;
  connecting_ = false;
  // Outdates reports still waiting from an earlier loss: one that holds 1 finds 2 here and stays
  // silent, even if the path drops again.
  ++losses_;
  connected_ = true;
  tell([](CallPeerConnectionDelegate& d) { d.peerConnectionDidChangeIceState(PeerConnectionState::connected); });
  if (!hasChannel_ && remote_ && remote_->channel) {
    // The callee adopts the caller's channel once the path is up.
    hasChannel_ = true;
    tell([](CallPeerConnectionDelegate& d) { d.peerConnectionDidOpenRemoteDataChannel(); });
  }
  if (hasChannel_) channelOpen_ = true;
  flushChannel();
}

void FakePeerConnection::pathLost() {
  if (!connected_ && !connecting_) return;
  connected_ = connecting_ = false;
  // Keeps isReadyFor false until setLocalDescription creates new credentials, so restoring the
  // network is not enough to reconnect.
  needsRestart_ = true;
  // Each report holds only while this loss lasts: a path found again in
  // the meantime is not reported lost afterwards.
  const std::uint64_t loss = ++losses_;
  auto reportIfStillLost = [this, loss](PeerConnectionState state) {
    later(
        [this, loss, state] {
          if (losses_ != loss || connected_) return;
          if (auto delegate = delegate_.lock()) delegate->peerConnectionDidChangeIceState(state);
        },
        state == PeerConnectionState::disconnected ? network_.disconnectDelay
                                                   : network_.disconnectDelay + network_.failDelay);
  };
  reportIfStillLost(PeerConnectionState::disconnected);
  reportIfStillLost(PeerConnectionState::failed);
}

void FakePeerConnection::flushChannel() {
  // channelOpen_ stays set when the path is lost, so connected_ is checked as well. Returning
  // early leaves the texts queued in their order.
  if (!channelOpen_ || !connected_ || !remote_) return;
  auto peer = network_.find(remote_->peer);
  if (!peer) return;
  for (const auto& text : std::exchange(pendingTexts_, {})) {
    sentTexts.push_back(text);
    peer->deliver(text);
  }
}

void FakePeerConnection::deliver(const std::string& text) {
  // Queued on the receiving side, so a receiver that closes first never reports the text.
  tell([text](CallPeerConnectionDelegate& d) { d.peerConnectionDidReceiveDataChannelMessage(text); });
}

}  // namespace orvik::testing
