// The state behind CallPeerConnection and what its member files share:
// call_peer_connection.cpp (build, negotiation, WebRTC's events, teardown),
// call_peer_connection_tracks.cpp, call_peer_connection_ice_restart.cpp and
// call_peer_connection_diagnostics.cpp. No one else includes it. Threading as
// in call_peer_connection.h: the WebRTC objects are touched on the peer queue,
// the bookkeeping marked atomic from WebRTC's threads too.
#pragma once

#include <api/jsep.h>
#include <api/peer_connection_interface.h>
#include <api/task_queue/default_task_queue_factory.h>
#include <rtc_base/thread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "calls/media/call_peer_connection.h"
#include "calls/media/call_peer_connection_internal.h"
#include "calls/media/control_channel.h"
#include "calls/media/ice_timeline.h"
#include "calls/media/local_video_source.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/task_queue.h"

namespace orvik {

// The ids of the call's local video track and of the stream its tracks join.
inline constexpr const char* kVideoTrackId = "video0";
inline constexpr const char* kStreamId = "stream0";

inline const char* boolText(bool value) { return value ? "true" : "false"; }

// A remote description from the peer's text; parse errors come back as the
// error WebRTC would have given.
inline std::unique_ptr<webrtc::SessionDescriptionInterface> parseDescription(webrtc::SdpType type, const std::string& sdp,
                                                                      std::string& error) {
  webrtc::SdpParseError parseError;
  auto description = webrtc::CreateSessionDescription(type, sdp, &parseError);
  if (!description) error = "SDP parse error: " + parseError.description + " (" + parseError.line + ")";
  return description;
}

// One per connection: its events carry the connection's generation, so the
// events of a closed or replaced connection are told apart and dropped.
struct ConnectionEvents;

struct CallPeerConnection::Impl {
  // Defined beside ConnectionEvents, which they own.
  Impl(CallPeerConnection& owner, CallPeerConnectionOptions options, std::shared_ptr<TestHooks> hooks);
  ~Impl();

  // Every WebRTC object is released on the peer queue while WebRTC's threads
  // still run; releasing them afterwards would block for ever.
  void teardown();

  bool isCurrent(std::uint64_t connection) const { return generation.load() == connection; }

  // Runs `work` on the main queue while the object lives and `connection` is
  // still the current one.
  template <typename Work>
  void onMain(std::uint64_t connection, Work work) {
    platform::mainQueue().post([weak = owner.weak_from_this(), connection, work = std::move(work)]() mutable {
      auto self = weak.lock();
      if (self && self->impl_->isCurrent(connection)) work();
    });
  }

  template <typename Call>
  void tellDelegate(std::uint64_t connection, Call call) {
    onMain(connection, [this, call = std::move(call)] {
      if (auto d = delegate.lock()) call(*d);
    });
  }

  // Runs `work` on the peer queue while `connection` is still the current one.
  template <typename Work>
  void onPeerQueue(std::uint64_t connection, Work work) {
    peerQueue.post([weak = owner.weak_from_this(), connection, work = std::move(work)]() mutable {
      auto self = weak.lock();
      if (self && self->impl_->isCurrent(connection)) work();
    });
  }

  // Peer queue. The data channel and its queue live here only.
  // Watches `channel` of `connection`: opening flushes the queue, messages
  // go to the delegate.
  std::unique_ptr<ControlChannel::Watch> watchChannel(std::uint64_t connection,
                                                      rtc::scoped_refptr<webrtc::DataChannelInterface> channel);

  // `peersUfrag`: the ICE user fragment of the peer's restart offer being
  // answered; nothing for a restart offer of our own.
  void prepareForIceRestart(const std::string& reason, const std::optional<std::string>& peersUfrag = std::nullopt);
  // Peer queue. Notes `candidate` as handed to WebRTC; false when it belongs
  // to an ICE generation that a restart retired.
  bool keepRemoteCandidate(const cricket::Candidate& candidate, const std::string& sdpMid);
  // Peer queue, at the start of a restart: takes the remote candidates
  // handed in so far out of WebRTC's list, all of them, or those of other
  // fragments than `peersUfrag` when the peer's next one is known.
  void retireRemoteCandidates(const std::optional<std::string>& peersUfrag);
  // Peer queue: the restart answer once no offer of ours is pending.
  void answerRestartOffer(const SDPPayload& offer, std::function<void()> onRemoteApplied,
                          DescriptionCompletion completion);

  // WebRTC's signalling thread, for the current connection.
  void iceConnectionChanged(std::uint64_t connection, webrtc::PeerConnectionInterface::IceConnectionState state);
  void connectionChanged(std::uint64_t connection, webrtc::PeerConnectionInterface::PeerConnectionState state);
  void gatheringChanged(webrtc::PeerConnectionInterface::IceGatheringState state);
  void candidateGathered(std::uint64_t connection, const webrtc::IceCandidateInterface& candidate);
  void selectedPairChanged(const cricket::CandidatePairChangeEvent& event);
  void gatheringFailed(const std::string& address, const std::string& url, int errorCode, const std::string& errorText);
  void remoteChannelArrived(std::uint64_t connection, rtc::scoped_refptr<webrtc::DataChannelInterface> channel);
  void remoteTrackArrived(std::uint64_t connection, rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
                          const std::string& source);
  void requestStatsFromEvent(std::uint64_t connection, const std::string& label);

  CallPeerConnection& owner;
  const CallPeerConnectionOptions options;
  std::shared_ptr<TestHooks> hooks;
  std::weak_ptr<CallPeerConnectionDelegate> delegate;
  platform::SerialQueue peerQueue{"orvik.call.peer"};
  std::unique_ptr<rtc::Thread> network;
  std::unique_ptr<rtc::Thread> worker;
  std::unique_ptr<rtc::Thread> signaling;
  std::unique_ptr<webrtc::TaskQueueFactory> taskQueueFactory = webrtc::CreateDefaultTaskQueueFactory();

  // Moves on at every build and every close.
  std::atomic<std::uint64_t> generation{0};
  // The observer of the current connection. Once Close() has returned,
  // WebRTC no longer uses it, so the teardown lets it go: a long-running
  // program keeps no observer per past call.
  std::unique_ptr<ConnectionEvents> connectionEvents;

  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> peerConnection;
  rtc::scoped_refptr<webrtc::AudioTrackInterface> localAudioTrack;
  rtc::scoped_refptr<webrtc::VideoTrackInterface> localVideoTrack;
  rtc::scoped_refptr<webrtc::VideoTrackInterface> remoteVideoTrack;
  rtc::scoped_refptr<webrtc::AudioTrackInterface> remoteAudioTrack;
  rtc::scoped_refptr<LocalVideoSource> videoSource;
  // The video sender a mid-call upgrade added, until it is answered or undone.
  rtc::scoped_refptr<webrtc::RtpSenderInterface> upgradeSender;
  ControlChannel control;
  // The remote candidates handed to the current connection since its last
  // restart, and the ICE user fragments of those a restart retired; peer
  // queue.
  std::vector<cricket::Candidate> remoteCandidates;
  std::set<std::string> retiredRemoteUfrags;
  std::atomic<bool> hasRemoteDescription{false};
  // The configured transport policy, for the end-of-gathering warning.
  std::atomic<bool> relayPolicy{false};
  IceTimeline timeline{platform::systemClock()};
};

}  // namespace orvik
