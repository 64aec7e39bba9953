/*
 * Runs the WebRTC side of a call, one connection at a time. Commands are checked to come from the
 * main queue and are posted to a serial peer queue, which builds, negotiates and tears down, so
 * they take effect in the order given. WebRTC's events come back through ConnectionEvents on its
 * own threads and go on to the timeline and the delegate. Builds and teardowns raise a shared
 * generation number, and callbacks carry the number of their connection, so events of a closed
 * call can be told apart. Descriptions and candidates need a built connection and are otherwise
 * logged and dropped.
 */
#include "calls/media/call_peer_connection.h"

#include <api/audio_codecs/audio_decoder_factory_template.h>
#include <api/audio_codecs/audio_encoder_factory_template.h>
#include <api/audio_codecs/g711/audio_decoder_g711.h>
#include <api/audio_codecs/g711/audio_encoder_g711.h>
#include <api/audio_codecs/g722/audio_decoder_g722.h>
#include <api/audio_codecs/g722/audio_encoder_g722.h>
#include <api/audio_codecs/opus/audio_decoder_opus.h>
#include <api/audio_codecs/opus/audio_encoder_opus.h>
#include <api/create_peerconnection_factory.h>
#include <api/field_trials.h>
#include <api/jsep.h>
#include <api/set_local_description_observer_interface.h>
#include <api/task_queue/default_task_queue_factory.h>
#include <api/video_codecs/builtin_video_decoder_factory.h>
#include <api/video_codecs/video_encoder_factory.h>
#include <pc/webrtc_sdp.h>
#include <rtc_base/thread.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "calls/media/call_audio_device.h"
#include "calls/media/call_audio_device_module.h"
#include "calls/media/call_peer_connection_impl.h"
#include "calls/media/call_peer_connection_internal.h"
#include "calls/media/call_video_codecs.h"
#include "calls/media/control_channel.h"
#include "calls/media/ice_diagnostics.h"
#include "calls/media/ice_timeline.h"
#include "calls/media/local_video_source.h"
#include "calls/media/opus_tuned_description.h"
#include "calls/media/peer_configuration.h"
#include "calls/media/peer_connection_events.h"
#include "calls/media/webrtc_observers.h"
#include "calls/signaling/ice_config.h"
#include "core/native_logger.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/dispatch/task_queue.h"

namespace orvik {
namespace {

constexpr const char* kAudioTrackId = "audio0";
constexpr const char* kDataChannelLabel = "control";
// The call's packets go out from the worker thread, which already wakes for
// every packet that comes in, instead of from two task queues of their own
// (the pacer's and the send controller's), each woken for every packet sent;
// and the pacer sends what its budget allows for the next 40 ms at once, so
// that a video frame's packets leave in one wake-up rather than several.
// Together some 250 thread switches a second fewer in a video call, 80 of
// them the bursts'.
constexpr const char* kCallFieldTrials = "WebRTC-SendPacketsOnWorkerThread/Enabled/WebRTC-BurstyPacer/burst:40ms/";

// The cast goes through int because the two enums are unrelated types. It holds only while
// IceConnectionState gives its values the same numbers as WebRTC's enum, so neither can be
// reordered alone.
IceConnectionState toState(webrtc::PeerConnectionInterface::IceConnectionState state) {
  return static_cast<IceConnectionState>(static_cast<int>(state));
}

std::string candidateLine(const cricket::Candidate& candidate) { return webrtc::SdpSerializeCandidate(candidate); }

// WebRTC's error type becomes a plain number and a text, so the delegate can be told of a failure
// without handling WebRTC types.
PeerConnectionError peerError(const webrtc::RTCError& error) {
  return {"RTCError", static_cast<int>(error.type()), error.message()};
}

}  // namespace

// Receives WebRTC's events for one connection and is tied to that connection's generation number.
// Each handler checks the number first, so an event that arrives after a teardown or a newer build
// is dropped before it touches the timeline, the stats or the delegate. WebRTC holds this object
// by raw pointer, so it has to live until the connection is closed.
struct ConnectionEvents : public webrtc::PeerConnectionObserver {
  using PC = webrtc::PeerConnectionInterface;
  ConnectionEvents(CallPeerConnection::Impl& impl, std::uint64_t connection) : impl(impl), connection(connection) {}
  bool current() const { return impl.isCurrent(connection); }

  void OnSignalingChange(PC::SignalingState state) override {
    if (!current()) return;
    const std::string name = signalingStateName(state);
    nativeLog("[PeerConn] Signaling state → " + name);
    impl.timeline.line("SDP signaling state → " + name);
  }
  void OnAddStream(rtc::scoped_refptr<webrtc::MediaStreamInterface> stream) override {
    if (!current()) return;
    nativeLog("[PeerConn] Stream added: " + stream->id() + " audio=" + std::to_string(stream->GetAudioTracks().size()) +
              " video=" + std::to_string(stream->GetVideoTracks().size()));
  }
  // Only logged: no offer is started from here. Negotiation begins when the owner calls
  // createOffer or createAnswer.
  void OnRenegotiationNeeded() override {
    if (current()) nativeLog("[PeerConn] shouldNegotiate fired");
  }
  void OnIceConnectionChange(PC::IceConnectionState state) override {
    if (current()) impl.iceConnectionChanged(connection, state);
  }
  void OnConnectionChange(PC::PeerConnectionState state) override {
    if (current()) impl.connectionChanged(connection, state);
  }
  void OnIceGatheringChange(PC::IceGatheringState state) override {
    if (current()) impl.gatheringChanged(state);
  }
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override {
    if (current() && candidate) impl.candidateGathered(connection, *candidate);
  }
  void OnIceCandidatesRemoved(const std::vector<cricket::Candidate>& candidates) override {
    if (current()) nativeLog("[PeerConn] " + std::to_string(candidates.size()) + " ICE candidate(s) removed");
  }
  void OnIceSelectedCandidatePairChanged(const cricket::CandidatePairChangeEvent& event) override {
    if (current()) impl.selectedPairChanged(event);
  }
  void OnIceCandidateError(const std::string& address, int, const std::string& url, int errorCode,
                           const std::string& errorText) override {
    if (current()) impl.gatheringFailed(address, url, errorCode, errorText);
  }
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) override {
    if (current()) impl.remoteChannelArrived(connection, std::move(channel));
  }
  // With Unified Plan, WebRTC reports a new remote track both here and through OnTrack, so
  // remoteTrackArrived can run twice for the same track. Whatever handles it has to accept a track
  // id it already knows.
  void OnAddTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver,
                  const std::vector<rtc::scoped_refptr<webrtc::MediaStreamInterface>>&) override {
    if (!current()) return;
    if (auto track = receiver->track()) {
      impl.remoteTrackArrived(connection, track, "didAddReceiver");
    } else {
      nativeLog("[PeerConn] didAdd rtpReceiver — track is nil");
    }
  }
  void OnTrack(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) override {
    if (!current()) return;
    // A transceiver has no mid until it is tied to a media section, hence the empty default. It is
    // used only in the log.
    const std::string mid = transceiver->mid().value_or("");
    if (auto track = transceiver->receiver()->track()) {
      impl.remoteTrackArrived(connection, track, "didStartReceivingOnTransceiver mid=" + mid);
    } else {
      nativeLog("[PeerConn] didStartReceivingOnTransceiver — receiver track is nil (mid=" + mid + ")");
    }
  }

  CallPeerConnection::Impl& impl;
  const std::uint64_t connection;
};

// Creates and starts the three threads that every connection of this object shares. They outlive a
// single call: teardown drops the connection and the factory, while the threads run until
// CallPeerConnection is destroyed.
CallPeerConnection::Impl::Impl(CallPeerConnection& owner, CallPeerConnectionOptions options,
                               std::shared_ptr<TestHooks> hooks)
    : owner(owner), options(std::move(options)), hooks(std::move(hooks)) {
  // The network thread needs a socket server so that it can wait on sockets. The other two only
  // run posted work.
  network = rtc::Thread::CreateWithSocketServer();
  worker = rtc::Thread::Create();
  signaling = rtc::Thread::Create();
  // Names are set before Start because rtc::Thread takes a new name only while it is not running.
  network->SetName("orvik.call.net", nullptr);
  worker->SetName("orvik.call.work", nullptr);
  signaling->SetName("orvik.call.sig", nullptr);
  network->Start();
  worker->Start();
  signaling->Start();
}

// Defined here because ConnectionEvents is a complete type in this file, which deleting it through
// its owning pointer requires. It does no closing itself: ~CallPeerConnection has torn down and
// stopped the threads by the time this runs.
CallPeerConnection::Impl::~Impl() = default;

// Closes the current connection and drops what belonged to it, on the peer queue. It also runs
// when nothing is open, for instance in the destructor after a close(), and then mainly moves the
// generation on. If a call was built as generation 5, its teardown makes it 6 and the next build
// 7, so nothing stamped 5 matches again.
void CallPeerConnection::Impl::teardown() {
  // From here on every event of the closing connection is stale: our own
  // close must not reach the call manager as a failure of the next call.
  ++generation;
  control.close();
  remoteCandidates.clear();
  retiredRemoteUfrags.clear();
  if (peerConnection) {
    peerConnection->Close();
    peerConnection = nullptr;
  }
  // Comes after Close and the release above, because an open connection calls its observer through
  // a raw pointer.
  connectionEvents.reset();
  localAudioTrack = nullptr;
  localVideoTrack = nullptr;
  upgradeSender = nullptr;
  remoteVideoTrack = nullptr;
  remoteAudioTrack = nullptr;
  videoSource = nullptr;
  // Released after the connection and tracks made from it. The next build creates a new factory,
  // with a fresh audio device if one is configured.
  factory = nullptr;
  // Cleared so the next call does not appear to have its remote description already.
  hasRemoteDescription = false;
  timeline.connectionClosed();
}

// Records the new state in the log and the timeline, asks for stats when the path comes up or
// breaks, and then passes the state to the delegate if it is one that is forwarded.
void CallPeerConnection::Impl::iceConnectionChanged(std::uint64_t connection,
                                                    webrtc::PeerConnectionInterface::IceConnectionState state) {
  const IceConnectionState ours = toState(state);
  const std::string name = iceConnectionStateName(state);
  nativeLog("[PeerConn] ICE connection → " + name);
  timeline.iceStateChanged(ours, name);
  const std::string sent = std::to_string(timeline.localCandidatesSent());
  switch (ours) {
    case IceConnectionState::newState: nativeLog("[PeerConn] ICE new"); break;
    case IceConnectionState::checking:
      nativeLog("[PeerConn] ICE checking — localCandidatesSent=" + sent + " (waiting for connectivity)");
      break;
    // Both states share this branch, so a connection that moves from connected on to completed
    // asks for stats and schedules the sender caps twice.
    case IceConnectionState::connected:
    case IceConnectionState::completed:
      nativeLog("[PeerConn] ✅ ICE connected — localCandidatesSent=" + sent + " | " + timeline.candidateSummary());
      requestStatsFromEvent(connection, "connected");
      owner.scheduleSenderCaps("ICE connected");
      break;
    case IceConnectionState::failed:
      nativeLog("[PeerConn] ❌ ICE FAILED — localCandidatesSent=" + sent + " | " + timeline.candidateSummary());
      requestStatsFromEvent(connection, "failed");
      break;
    case IceConnectionState::disconnected:
      nativeLog("[PeerConn] ⚠️ ICE disconnected — localCandidatesSent=" + sent);
      timeline.line(
          "⚠️ disconnected — the path stopped answering consent checks (network change / Wi-Fi drop / other side "
          "gone); WebRTC retries for a while before 'failed'");
      requestStatsFromEvent(connection, "disconnected");
      break;
    case IceConnectionState::closed: nativeLog("[PeerConn] ICE closed"); break;
  }
  // An empty result means that the state is not passed on and stays in the log and the timeline.
  if (auto forwarded = forwardedIceState(ours)) {
    tellDelegate(connection, [state = *forwarded](CallPeerConnectionDelegate& d) { d.peerConnectionDidChangeIceState(state); });
  }
}

void CallPeerConnection::Impl::connectionChanged(std::uint64_t connection,
                                                 webrtc::PeerConnectionInterface::PeerConnectionState state) {
  const std::string name = peerConnectionStateName(static_cast<int>(state));
  nativeLog("[PeerConn] Connection state → " + name);
  timeline.connectionChanged(name);
  // The delegate hears overall connection states through the same method as the forwarded ICE
  // states. It therefore gets one stream from two sources and has to cope with a state it has just
  // been told.
  tellDelegate(connection, [ours = static_cast<PeerConnectionState>(static_cast<int>(state))](CallPeerConnectionDelegate& d) {
    d.peerConnectionDidChangeIceState(ours);
  });
}

void CallPeerConnection::Impl::gatheringChanged(webrtc::PeerConnectionInterface::IceGatheringState state) {
  const std::string name = iceGatheringStateName(state);
  const bool complete = state == webrtc::PeerConnectionInterface::kIceGatheringComplete;
  nativeLog("[PeerConn] ICE gathering → " + name +
            (complete ? " — all local candidates sent, total=" + std::to_string(timeline.localCandidatesSent()) : ""));
  timeline.gatheringChanged(name);
  // The warning looks at which kinds of candidate were found and which errors occurred. That can
  // only be judged once gathering is complete, since before then a missing kind may still arrive.
  if (!complete) return;
  if (auto warning = gatheringCompleteWarning(timeline.localTypes(), relayPolicy, timeline.gatherErrors())) {
    timeline.line(*warning);
  }
}

// Turns a gathered candidate into text, counts it in the timeline and passes it to the delegate,
// whose part it is to get it to the other side.
void CallPeerConnection::Impl::candidateGathered(std::uint64_t connection, const webrtc::IceCandidateInterface& candidate) {
  LocalIceCandidate local{candidate.sdp_mid(), candidate.sdp_mline_index(), {}};
  candidate.ToString(&local.candidate);
  const auto count = timeline.localCandidate(local.candidate);
  // Logged before the tellDelegate call below, which moves `local` away. Only the first 80
  // characters are shown.
  nativeLog("[PeerConn] Local ICE candidate #" + std::to_string(count) +
            " sdpMid=" + (local.sdpMid.empty() ? std::string("-") : local.sdpMid) +
            " candidate_preview=" + leadingCharacters(local.candidate, 80));
  tellDelegate(connection, [local = std::move(local)](CallPeerConnectionDelegate& d) {
    d.peerConnectionDidGenerateCandidate(local);
  });
}

// Both ends are written out as candidate lines first, so the helpers that read type and transport
// from a candidate's text can be used on them.
void CallPeerConnection::Impl::selectedPairChanged(const cricket::CandidatePairChangeEvent& event) {
  const std::string local = candidateLine(event.selected_candidate_pair.local_candidate());
  const std::string remote = candidateLine(event.selected_candidate_pair.remote_candidate());
  timeline.line("selected pair → local " + candidateType(local) + "/" + candidateTransport(local) + " ⇄ remote " +
                    candidateType(remote) + "/" + candidateTransport(remote) + " | reason: " + event.reason +
                    " | last data " + std::to_string(static_cast<std::int32_t>(event.last_data_received_ms)) +
                    "ms ago");
}

void CallPeerConnection::Impl::gatheringFailed(const std::string& address, const std::string& url, int errorCode,
                                               const std::string& errorText) {
  timeline.gatheringError(gatherErrorEntry(url, errorCode, errorText, address), turnErrorHint(errorCode));
}

// Wraps a remote track for the delegate and keeps a reference to it. Only a video track fills
// `remote.video`; for audio it stays null, and a track of another kind is passed on without being
// stored.
void CallPeerConnection::Impl::remoteTrackArrived(std::uint64_t connection,
                                                  rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
                                                  const std::string& source) {
  RemoteMediaTrack remote{track->kind(), track->id(), track->enabled(), nullptr};
  nativeLog("[PeerConn] Remote track received (" + source + "): kind=" + remote.kind + " id=" + remote.trackId +
            " enabled=" + boolText(remote.enabled));
  rtc::scoped_refptr<webrtc::VideoTrackInterface> video;
  rtc::scoped_refptr<webrtc::AudioTrackInterface> audio;
  if (remote.kind == webrtc::MediaStreamTrackInterface::kVideoKind) {
    // The downcast relies on the kind checked just above: WebRTC gives the kind "video" only to
    // video tracks and "audio" only to audio tracks.
    video = rtc::scoped_refptr<webrtc::VideoTrackInterface>(static_cast<webrtc::VideoTrackInterface*>(track.get()));
    remote.video = std::make_shared<VideoTrackRef>(VideoTrackRef{video});
  } else if (remote.kind == webrtc::MediaStreamTrackInterface::kAudioKind) {
    audio = rtc::scoped_refptr<webrtc::AudioTrackInterface>(static_cast<webrtc::AudioTrackInterface*>(track.get()));
  }
  // The two fields are set on the peer queue because teardown clears them there. The work carries
  // the connection's number, as the call may have been closed between the event and its turn.
  onPeerQueue(connection, [this, video, audio] {
    if (video) remoteVideoTrack = video;
    if (audio) remoteAudioTrack = audio;
  });
  tellDelegate(connection, [remote = std::move(remote)](CallPeerConnectionDelegate& d) { d.attachRemoteTrack(remote); });
}

void CallPeerConnection::Impl::remoteChannelArrived(std::uint64_t connection,
                                                    rtc::scoped_refptr<webrtc::DataChannelInterface> channel) {
  nativeLog("[PeerConn] ✅ Remote DataChannel arrived: '" + channel->label() + "' — ICE must be connected");
  // Observed from this moment: the channel opens right after this event, and
  // that opening (which flushes the texts waiting for it) must not be missed
  // while the adoption waits for the peer queue.
  auto watch = std::make_shared<std::unique_ptr<ControlChannel::Watch>>(watchChannel(connection, std::move(channel)));
  // The shared_ptr around the unique_ptr keeps this lambda copyable, as a std::function needs;
  // capturing the unique_ptr itself would not. The watch is moved out, so the work can run only
  // once.
  onPeerQueue(connection, [this, connection, watch] {
    control.adopt(std::move(*watch));
    // Told only after the adoption, so a message the delegate sends in reply finds the channel in
    // place.
    tellDelegate(connection, [](CallPeerConnectionDelegate& d) { d.peerConnectionDidOpenRemoteDataChannel(); });
  });
}

// Wraps a channel so that its opening and its messages are reported for this connection only. The
// caller's own channel and the one a callee receives both go through here. An opening moves to the
// peer queue, since the texts waiting in `control` are handled there; a message goes straight to
// the delegate.
std::unique_ptr<ControlChannel::Watch> CallPeerConnection::Impl::watchChannel(
    std::uint64_t connection, rtc::scoped_refptr<webrtc::DataChannelInterface> channel) {
  ControlChannel::Reports reports;
  reports.opened = [this, connection] {
    if (isCurrent(connection)) onPeerQueue(connection, [this] { control.flush(); });
  };
  reports.message = [this, connection](const std::string& text) {
    if (!isCurrent(connection)) return;
    tellDelegate(connection, [text](CallPeerConnectionDelegate& d) { d.peerConnectionDidReceiveDataChannelMessage(text); });
  };
  return std::make_unique<ControlChannel::Watch>(std::move(channel), std::move(reports));
}

// Objects are made through here so that a shared_ptr owns them: the commands use weak_from_this,
// which gives a usable pointer only for an object owned that way.
std::shared_ptr<CallPeerConnection> CallPeerConnection::create(CallPeerConnectionOptions options,
                                                              std::shared_ptr<TestHooks> hooks) {
  // Callbacks on the peer queue and on WebRTC's threads hold the object for a
  // moment; when the owner lets go meanwhile, the last reference drops there,
  // where the destructor cannot stop the very thread it runs on. It is then
  // destroyed on the main queue instead.
  return std::shared_ptr<CallPeerConnection>(new CallPeerConnection(std::move(options), std::move(hooks)), [](CallPeerConnection* object) {
    const Impl& d = *object->impl_;
    if (d.peerQueue.isCurrent() || d.signaling->IsCurrent() || d.worker->IsCurrent() || d.network->IsCurrent()) {
      // The task does nothing but own the object. When the main queue lets go of the task, this
      // second shared_ptr, which has the ordinary deleter, deletes the object there.
      platform::mainQueue().post([owned = std::shared_ptr<CallPeerConnection>(object)] {});
    } else {
      delete object;
    }
  });
}

CallPeerConnection::CallPeerConnection(CallPeerConnectionOptions options, std::shared_ptr<TestHooks> hooks)
    : impl_(std::make_unique<Impl>(*this, std::move(options), std::move(hooks))) {}

// Tears down on the peer queue, waits for that, and only then stops the threads. Commands still
// queued from earlier find their weak pointer expired and do no work on this object.
CallPeerConnection::~CallPeerConnection() {
  // Already on the peer queue, posting and then flushing would wait for the very task that is
  // running, so the teardown is called directly.
  if (impl_->peerQueue.isCurrent()) {
    impl_->teardown();
  } else {
    // A raw pointer is enough, as the flush below does not return until this work is done. A weak
    // pointer would be of no use: it has already expired when the destructor runs.
    impl_->peerQueue.post([impl = impl_.get()] { impl->teardown(); });
    impl_->peerQueue.flush();
  }
  // Stopped only after the teardown, because closing a connection runs work on these threads.
  // Signaling goes first since it calls into the worker and network threads, and the network
  // thread goes last.
  impl_->signaling->Stop();
  impl_->worker->Stop();
  impl_->network->Stop();
}

void CallPeerConnection::setDelegate(std::weak_ptr<CallPeerConnectionDelegate> delegate) {
  // Commands come from the owner's queue only: their order is the order of the peer queue's work.
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  impl_->delegate = std::move(delegate);
}

platform::SerialQueue& CallPeerConnection::peerQueue() { return impl_->peerQueue; }

// Builds on the peer queue and reports the result on the main queue. The completion, if there is
// one, runs in every case: an object that has gone away by then counts as `failed`.
void CallPeerConnection::build(const PeerConnectionSetup& setup, std::function<void(BuildResult)> completion) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  impl_->peerQueue.post([weak = weak_from_this(), setup, completion = std::move(completion)] {
    auto self = weak.lock();
    const BuildResult result = self ? self->buildPeerConnection(setup.iceServers, setup.serverPolicy, setup.isVideo,
                                                                setup.isCaller)
                                    : BuildResult::failed;
    if (completion) platform::mainQueue().post([completion, result] { completion(result); });
  });
}

// Makes the factory, the connection, the local tracks and, for a caller, the data channel. It must
// run on the peer queue. A connection that is already open is kept and only gets the new ICE
// servers, so close() has to come before the build of the next call.
BuildResult CallPeerConnection::buildPeerConnection(const std::vector<ICEServer>& iceServers,
                                                    const std::string& serverPolicy, bool isVideo, bool isCaller) {
  Impl& d = *impl_;
  if (d.peerConnection) {
    nativeLog("[PeerConn] buildPeerConnection refused — the current call's connection is still open; keeping it");
    // Fresh ICE servers mid-call carry renewed relay credentials: the
    // connection takes them now, so the next ICE restart gathers with them
    // instead of the ones the relay has since let expire. The policy and
    // the rest of the configuration stay as the call has them.
    auto config = d.peerConnection->GetConfiguration();
    // Emptied first so the new servers replace the old ones; otherwise the expired entries would
    // stay in front of them.
    config.servers.clear();
    for (const ICEServer& server : iceServers) {
      webrtc::PeerConnectionInterface::IceServer entry;
      entry.urls = server.urls;
      entry.username = server.username;
      entry.password = server.credential;
      config.servers.push_back(entry);
    }
    const auto applied = d.peerConnection->SetConfiguration(config);
    nativeLog("[PeerConn] ICE servers renewed on the open connection (setConfiguration=" + std::string(boolText(applied.ok())) +
              ") | " + describeICEServers(iceServers) + (applied.ok() ? "" : std::string(" | ") + applied.message()));
    // The generation has not been raised on this path, so the open call's events still count as
    // current. The delegate is not told; the caller learns of it from the result.
    return BuildResult::refusedOpenConnection;
  }
  d.hasRemoteDescription = false;
  d.timeline.startCall(isCaller);
  const bool hasTurn = hasTurnServer(iceServers);
  nativeLog("[PeerConn] buildPeerConnection isVideo=" + std::string(boolText(isVideo)) +
            " iceServers=" + std::to_string(iceServers.size()) + " policy=" + serverPolicy +
            " hasTurn=" + boolText(hasTurn) + " | " + describeICEServers(iceServers));

  // Left null unless a test hook or the options supply a device, and a null device makes WebRTC
  // use its own audio. The test hook takes precedence over the options.
  rtc::scoped_refptr<webrtc::AudioDeviceModule> audioDevice;
  if (d.hooks && d.hooks->audioDevice) {
    audioDevice = d.hooks->audioDevice(*d.taskQueueFactory);
  } else if (d.options.customAudioDeviceEnabled && d.options.customAudioDeviceEnabled() && d.options.makeAudioDevice) {
    // A fresh device for each call.
    audioDevice = makeCallAudioDeviceModule(d.options.makeAudioDevice());
  } else {
    nativeLog("[AudioDevice] custom call audio device OFF — WebRTC built-in audio");
  }
  // Opus has to be named: the library's built-in audio factories leave it
  // out, and calls would silently fall back to a narrow-band codec. Video
  // takes the built-in formats, VP8 set for a call's CPU (call_video_codecs.h).
  d.factory = webrtc::CreatePeerConnectionFactory(
      d.network.get(), d.worker.get(), d.signaling.get(), audioDevice,
      webrtc::CreateAudioEncoderFactory<webrtc::AudioEncoderOpus, webrtc::AudioEncoderG722, webrtc::AudioEncoderG711>(),
      webrtc::CreateAudioDecoderFactory<webrtc::AudioDecoderOpus, webrtc::AudioDecoderG722, webrtc::AudioDecoderG711>(),
      makeCallVideoEncoderFactory(), webrtc::CreateBuiltinVideoDecoderFactory(), nullptr, nullptr, nullptr,
      webrtc::FieldTrials::CreateNoGlobal(kCallFieldTrials));
  // Raised before the observer and the connection exist, so even an event sent during creation
  // carries the new number, and so does a failure reported below.
  const std::uint64_t connection = ++d.generation;
  // Used by both failing steps. The delegate is told and the caller gets `failed`.
  // `peerConnection` is still null then, so a later build is not refused as if a call were open,
  // and it replaces the factory and observer left here.
  auto fail = [&] {
    d.tellDelegate(connection, [](CallPeerConnectionDelegate& delegate) {
      delegate.peerConnectionDidFail({"CallPeerConnection", -1, "Failed to create RTCPeerConnection"});
    });
    return BuildResult::failed;
  };
  if (!d.factory) return fail();
  // WebRTC leaves loopback networks out by default. Clearing the mask lets a test connect two ends
  // on one machine.
  if (d.hooks && d.hooks->allowLoopback) {
    webrtc::PeerConnectionFactoryInterface::Options options;
    options.network_ignore_mask = 0;
    d.factory->SetOptions(options);
  }

  const bool routableIPv4 = hasRoutableIPv4();
  const PeerConfigurationPlan plan = planPeerConfiguration(iceServers, routableIPv4);
  webrtc::PeerConnectionInterface::RTCConfiguration config;
  config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
  for (const ICEServer& server : iceServers) {
    webrtc::PeerConnectionInterface::IceServer entry;
    entry.urls = server.urls;
    entry.username = server.username;
    entry.password = server.credential;
    config.servers.push_back(entry);
  }
  if (plan.policy == IcePolicy::relay) {
    config.type = webrtc::PeerConnectionInterface::kRelay;
  } else {
    // Without a TURN server a relay-only connection would have no candidates at all. This type
    // still allows the addresses seen by a STUN server but leaves out host candidates, so the
    // machine's local addresses are not offered.
    config.type = webrtc::PeerConnectionInterface::kNoHost;
    nativeLog("[PeerConn] ⚠️ no TURN server in ICE config — using noHost instead of relay");
  }
  // Placed after the plan so that the test setting wins over either choice above.
  if (d.hooks && d.hooks->allowAllCandidates) config.type = webrtc::PeerConnectionInterface::kAll;
  // Lets WebRTC go on gathering when networks come and go during the call, instead of only once at
  // the start.
  config.continual_gathering_policy = webrtc::PeerConnectionInterface::GATHER_CONTINUALLY;
  config.disable_link_local_networks = true;
  // IPv6 is dropped only when the machine has a routable IPv4 address. On an IPv6-only network, a
  // limit of zero would leave nothing to gather from.
  if (plan.ipv6Off) {
    config.max_ipv6_networks = 0;
    d.timeline.line("network: routable IPv4=yes → IPv6 gathering off");
  } else {
    d.timeline.line("network: routable IPv4=NO (IPv6-only/NAT64?) → IPv6 kept");
  }
  d.timeline.line(std::string("peer connection created — role=") + (isCaller ? "caller (sends offer)" : "callee (answers)") +
              " video=" + boolText(isVideo) +
              " policy=" + policyDescription(config.type == webrtc::PeerConnectionInterface::kRelay ? IcePolicy::relay
                                                                                                  : IcePolicy::noHost) +
              " servers=" + std::to_string(iceServers.size()) + " hasTurn=" + boolText(hasTurn));

  // Read from the final configuration rather than from the plan, so the warning after gathering
  // judges the policy in use even when a test has changed it.
  d.relayPolicy = config.type == webrtc::PeerConnectionInterface::kRelay;
  // Has to exist before the connection, which receives it as a raw pointer and may report events
  // while it is still being created.
  d.connectionEvents = std::make_unique<ConnectionEvents>(d, connection);
  auto created =
      d.factory->CreatePeerConnectionOrError(config, webrtc::PeerConnectionDependencies(d.connectionEvents.get()));
  // On failure the observer stays owned by `connectionEvents` until the next build or teardown
  // replaces it.
  if (!created.ok()) return fail();
  d.peerConnection = created.MoveValue();

  auto audioSource = d.factory->CreateAudioSource(cricket::AudioOptions());
  // The tracks are added before any offer or answer is created, so the first description already
  // covers them.
  d.localAudioTrack = d.factory->CreateAudioTrack(kAudioTrackId, audioSource.get());
  (void)d.peerConnection->AddTrack(d.localAudioTrack, {kStreamId});
  // An audio call gets neither a video source nor a video track, and hasLocalVideoTrack stays
  // false for it.
  if (isVideo) {
    d.videoSource = rtc::make_ref_counted<LocalVideoSource>();
    d.localVideoTrack = d.factory->CreateVideoTrack(kVideoTrackId, d.videoSource.get());
    (void)d.peerConnection->AddTrack(d.localVideoTrack, {kStreamId});
  }
  // Only the caller creates the channel, and before its first offer, so the offer has a section
  // for it. The callee gets the same channel through OnDataChannel; if both sides created one,
  // there would be two.
  if (isCaller) {
    webrtc::DataChannelInit init;
    init.ordered = true;
    auto channel = d.peerConnection->CreateDataChannelOrError(kDataChannelLabel, &init);
    // A channel that cannot be created does not fail the build: the call is still reported as
    // built, without a channel from this side.
    if (channel.ok()) {
      d.control.adopt(d.watchChannel(connection, channel.MoveValue()));
      nativeLog("[PeerConn] Data channel created label=control (caller)");
    }
  } else {
    nativeLog("[PeerConn] Callee — skipping local DC creation; will receive via didOpen");
  }
  return BuildResult::built;
}

// Queued behind the commands given before it, so those run first. The object can be used for
// another build afterwards, and since both are posted in order, a build called right after close()
// finds the old connection gone.
void CallPeerConnection::close() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  impl_->peerQueue.post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->impl_->teardown();
  });
}

namespace {

using LocalDone = std::function<void(const std::string& sdp, webrtc::RTCError error)>;

}  // namespace

void CallPeerConnection::createOffer() { createLocalDescription(/*offer=*/true); }
void CallPeerConnection::createAnswer() { createLocalDescription(/*offer=*/false); }

// Creates an offer or an answer, sets it as the local description and then gives it to the
// delegate. These steps finish later, so each callback holds the object weakly and carries the
// connection's number. An error from WebRTC in either step reaches the delegate as a failure; a
// missing connection is only logged.
void CallPeerConnection::createLocalDescription(bool offer) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const std::string kind = offer ? "offer" : "answer";
  nativeLog(std::string("[PeerConn] ") + (offer ? "createOffer" : "createAnswer") + " START");
  impl_->peerQueue.post([weak = weak_from_this(), offer, kind] {
    auto self = weak.lock();
    // A counted reference of its own: the later steps can still use the connection object if a
    // teardown drops the stored one meanwhile.
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc = self ? self->impl_->peerConnection : nullptr;
    if (!pc) {
      nativeLog(std::string("[PeerConn] ") + (offer ? "createOffer" : "createAnswer") + " — peerConnection is nil!");
      return;
    }
    // Read on the peer queue, where builds and teardowns change it, so the number belongs to the
    // connection taken just above.
    const std::uint64_t connection = self->impl_->generation;
    auto fail = [weak, connection](const webrtc::RTCError& error) {
      if (auto self = weak.lock()) {
        self->impl_->tellDelegate(connection, [failure = peerError(error)](CallPeerConnectionDelegate& d) {
          d.peerConnectionDidFail(failure);
        });
      }
    };
    auto created = [weak, pc, offer, kind, connection, fail](std::unique_ptr<webrtc::SessionDescriptionInterface> description,
                                                              webrtc::RTCError error) {
      if (!weak.lock()) return;
      if (!error.ok()) {
        nativeLog("[PeerConn] " + kind + "() failed: " + error.message());
        fail(error);
        return;
      }
      if (!description) {
        nativeLog("[PeerConn] " + kind + "() — sdp is nil");
        return;
      }
      std::string sdp;
      description->ToString(&sdp);
      const std::string created = "[PeerConn] " + kind + " created type=" +
                                  std::to_string(static_cast<int>(description->GetType())) +
                                  " sdp_len=" + std::to_string(displayLength(sdp));
      if (offer) {
        nativeLog(created + " — setting local description");
      } else {
        nativeLog(created);
        std::string preview = sdp;
        // Puts the whole preview on one log line: "a\r\nb" becomes "a↵b". The search may go on
        // from the same position because the arrow contains no line break.
        for (std::size_t at = preview.find("\r\n"); at != std::string::npos; at = preview.find("\r\n", at)) {
          preview.replace(at, 2, "↵");
        }
        nativeLog("[PeerConn] answer SDP preview: " + leadingCharacters(preview, 300));
      }
      // The delegate gets the description only once it has been set locally, so nothing is sent
      // that WebRTC then refuses. The text sent is the one handed to this callback, not the one
      // created above.
      applyTunedLocalDescription(pc, kind, std::move(description),
                                 [weak, offer, kind, connection, fail](const std::string& sdp, webrtc::RTCError error) {
                                   if (!error.ok()) {
                                     nativeLog("[PeerConn] setLocalDescription(" + kind + ") failed: " + error.message());
                                     fail(error);
                                     return;
                                   }
                                   nativeLog("[PeerConn] setLocalDescription(" + kind + ") OK — sending " + kind +
                                             " to remote");
                                   auto self = weak.lock();
                                   if (!self) return;
                                   self->scheduleSenderCaps(kind + " set");
                                   self->impl_->tellDelegate(connection, [offer, json = describeSessionDescription(offer, sdp)](
                                                                             CallPeerConnectionDelegate& d) {
                                     offer ? d.peerConnectionDidCreateOffer(json) : d.peerConnectionDidCreateAnswer(json);
                                   });
                                 });
    };
    // WebRTC takes a raw pointer here and adds a reference of its own. This local reference keeps
    // the observer alive until the call below has done so.
    auto observer = rtc::make_ref_counted<CreateObserver>(std::move(created));
    const webrtc::PeerConnectionInterface::RTCOfferAnswerOptions noConstraints;
    offer ? pc->CreateOffer(observer.get(), noConstraints) : pc->CreateAnswer(observer.get(), noConstraints);
  });
}

// Sets the other side's offer or answer. The completion runs on the main queue and only after
// success: an error goes to the delegate instead, and without a connection neither is called.
void CallPeerConnection::setRemoteDescription(const SDPPayload& payload, std::function<void()> completion) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  nativeLog("[PeerConn] setRemoteDescription type=" + payload.type + " sdp_len=" + std::to_string(displayLength(payload.sdp)));
  impl_->peerQueue.post([weak = weak_from_this(), payload, completion = std::move(completion)] {
    auto self = weak.lock();
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc = self ? self->impl_->peerConnection : nullptr;
    if (!pc) {
      nativeLog("[PeerConn] setRemoteDescription — peerConnection is nil!");
      return;
    }
    const std::uint64_t connection = self->impl_->generation;
    auto done = [weak, connection, completion](webrtc::RTCError error) {
      auto self = weak.lock();
      if (!error.ok()) {
        nativeLog("[PeerConn] setRemoteDescription FAILED: " + std::string(error.message()));
        if (self) {
          self->impl_->tellDelegate(connection, [failure = peerError(error)](CallPeerConnectionDelegate& d) {
            d.peerConnectionDidFail(failure);
          });
        }
        return;
      }
      nativeLog("[PeerConn] setRemoteDescription OK");
      if (!self) {
        // With the object gone there is no connection number left to check, so the completion is
        // posted directly.
        if (completion) platform::mainQueue().post(completion);
        return;
      }
      // The call may have been closed while WebRTC was at work. Without the check, a late success
      // would mark the next call as having a remote description.
      if (self->impl_->isCurrent(connection)) self->impl_->hasRemoteDescription = true;
      if (completion) self->impl_->onMain(connection, completion);
    };
    // Every type other than "offer" is treated as an answer, so the text is then parsed as an
    // answer too.
    const webrtc::SdpType type = payload.type == "offer" ? webrtc::SdpType::kOffer : webrtc::SdpType::kAnswer;
    std::string parseError;
    auto description = parseDescription(type, payload.sdp, parseError);
    if (!description) {
      // A text that cannot be parsed takes the same path as an error from WebRTC, so the delegate
      // hears of both in the same way.
      done(webrtc::RTCError(webrtc::RTCErrorType::INVALID_PARAMETER, parseError));
      return;
    }
    pc->SetRemoteDescription(std::move(description), rtc::make_ref_counted<SetRemoteObserver>(std::move(done)));
  });
}

// Hands a candidate from the other side to WebRTC. One that is malformed, belongs to an earlier
// ICE generation or is refused by WebRTC is logged and dropped without telling the delegate,
// because a call can still connect through its other candidates.
void CallPeerConnection::addICECandidate(const std::string& candidate, const std::optional<std::string>& sdpMid,
                                         std::int32_t sdpMLineIndex) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  impl_->peerQueue.post([weak = weak_from_this(), candidate, sdpMid, sdpMLineIndex] {
    auto self = weak.lock();
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc = self ? self->impl_->peerConnection : nullptr;
    if (!pc) {
      nativeLog("[PeerConn] addICECandidate — peerConnection nil, dropped");
      return;
    }
    // Recorded before any check, so the timeline also shows candidates that are dropped further
    // down.
    self->impl_->timeline.remoteCandidate(candidate);
    const std::string preview = leadingCharacters(candidate, 60);
    webrtc::SdpParseError parseError;
    // A missing mid becomes an empty string, and WebRTC then finds the media section by its index
    // instead.
    std::unique_ptr<webrtc::IceCandidateInterface> parsed(
        webrtc::CreateIceCandidate(sdpMid.value_or(""), sdpMLineIndex, candidate, &parseError));
    if (!parsed) {
      nativeLog("[PeerConn] addICECandidate failed: " + parseError.description + " — candidate=" + preview);
      return;
    }
    if (!self->impl_->keepRemoteCandidate(parsed->candidate(), sdpMid.value_or(""))) {
      nativeLog("[PeerConn] addICECandidate — candidate of an earlier ICE generation, dropped: " + preview);
      return;
    }
    // The callback captures only copied values and not the object, so it can run after the object
    // is gone.
    pc->AddIceCandidate(std::move(parsed), [preview, mid = sdpMid.value_or("nil"), sdpMLineIndex](webrtc::RTCError error) {
      if (error.ok()) {
        nativeLog("[PeerConn] addICECandidate OK — sdpMid=" + mid + " idx=" + std::to_string(sdpMLineIndex));
      } else {
        nativeLog("[PeerConn] addICECandidate failed: " + std::string(error.message()) + " — candidate=" + preview);
      }
    });
  });
}

// A text sent before the channel opens waits in `control` and is flushed by the opening report set
// up in watchChannel.
void CallPeerConnection::sendDataChannelMessage(const std::string& text) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  impl_->peerQueue.post([weak = weak_from_this(), text] {
    if (auto self = weak.lock()) self->impl_->control.sendOrQueue(text);
  });
}

// This and the getters below read directly what the peer queue writes. The effect of a command
// shows only once that queue has run it, so flush peerQueue() before relying on an answer.
bool CallPeerConnection::hasPeerConnection() const { return impl_->peerConnection != nullptr; }
bool CallPeerConnection::hasConnectionObserver() const { return impl_->connectionEvents != nullptr; }
bool CallPeerConnection::hasDataChannel() const { return impl_->control.hasChannel(); }
bool CallPeerConnection::hasLocalAudioTrack() const { return impl_->localAudioTrack != nullptr; }
// Needs the source as well as the track, since frames from the camera enter the track through the
// source.
bool CallPeerConnection::hasLocalVideoTrack() const { return impl_->localVideoTrack != nullptr && impl_->videoSource; }
bool CallPeerConnection::hasRemoteDescription() const { return impl_->hasRemoteDescription; }
std::size_t CallPeerConnection::pendingDataChannelMessageCount() const { return impl_->control.pendingCount(); }

// Lends the pointer without adding a reference. It is null before a build and after a teardown,
// and a caller must not keep it past the close of the call.
webrtc::PeerConnectionInterface* webrtcConnection(CallPeerConnection& connection) {
  return connection.impl_->peerConnection.get();
}

webrtc::PeerConnectionFactoryInterface* webrtcFactory(CallPeerConnection& connection) {
  return connection.impl_->factory.get();
}

}  // namespace orvik
