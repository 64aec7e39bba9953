// CallPeerConnection's local and remote tracks: the video track of a
// mid-call upgrade and its undoing, the camera or screen on the video sender,
// the tracks' enable flags, and the caps on the senders that carry them.
#include <api/rtp_parameters.h>
#include <api/set_local_description_observer_interface.h>

#include <utility>

#include "calls/media/call_peer_connection.h"
#include "calls/media/call_peer_connection_impl.h"
#include "calls/media/local_video_source.h"
#include "calls/media/sender_caps.h"
#include "calls/media/webrtc_observers.h"
#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/dispatch/task_queue.h"

namespace orvik {
namespace {

// Track work for one call, done on the peer queue. The public calls that check for the main queue
// post a task holding only a weak reference, so a queued task does not keep the connection alive.
// Results and completions go back to the main queue. The tasks share localVideoTrack, videoSource
// and upgradeSender: adding a track fills them, a replacement moves localVideoTrack to whatever
// the video sender now carries, and cancelling an upgrade clears all three. Caps are looked up by
// track kind and id, so they are applied again after a replacement.
webrtc::Priority webrtcPriority(SenderPriority priority) {
  switch (priority) {
    case SenderPriority::veryLow: return webrtc::Priority::kVeryLow;
    case SenderPriority::low: return webrtc::Priority::kLow;
    case SenderPriority::medium: return webrtc::Priority::kMedium;
    case SenderPriority::high: return webrtc::Priority::kHigh;
  }
  // Reached only by a value outside the enumerators. With no default case, the compiler can warn
  // when a new priority is not mapped.
  return webrtc::Priority::kLow;
}

// The switch covers the four named preferences; a value outside them falls through to BALANCED.
webrtc::DegradationPreference webrtcDegradation(SenderDegradation degradation) {
  switch (degradation) {
    case SenderDegradation::disabled: return webrtc::DegradationPreference::DISABLED;
    case SenderDegradation::maintainFramerate: return webrtc::DegradationPreference::MAINTAIN_FRAMERATE;
    case SenderDegradation::maintainResolution: return webrtc::DegradationPreference::MAINTAIN_RESOLUTION;
    case SenderDegradation::balanced: return webrtc::DegradationPreference::BALANCED;
  }
  return webrtc::DegradationPreference::BALANCED;
}
}  // namespace

// The handle owns a reference to the source, so the source lives at least as long as a copy of the
// handle does.
VideoSourceHandle makeLocalVideoSource(bool isScreencast) {
  return std::make_shared<VideoSourceRef>(VideoSourceRef{rtc::make_ref_counted<LocalVideoSource>(isScreencast)});
}

// Gives null for an empty handle or one without a source. The pointer is borrowed: the caller must
// keep the handle, or another reference to the source, while using it. The cast is unchecked, so a
// handle around another source class must not be passed in.
LocalVideoSource* localVideoSource(const VideoSourceHandle& handle) {
  // Every source handed out by the media engine is one of ours.
  return handle && handle->source ? static_cast<LocalVideoSource*>(handle->source.get()) : nullptr;
}

// The completion is called without a null check, so it must not be empty. Failure is reported as
// two null handles.
void CallPeerConnection::addLocalVideoTrack(std::function<void(VideoTrackHandle, VideoSourceHandle)> completion) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  impl_->peerQueue.post([weak = weak_from_this(), completion = std::move(completion)] {
    auto self = weak.lock();
    if (!self || !self->impl_->factory || !self->impl_->peerConnection) {
      nativeLog("[PeerConn] addLocalVideoTrack — factory/pc nil, aborting upgrade");
      platform::mainQueue().post([completion] { completion(nullptr, nullptr); });
      return;
    }
    Impl& d = *self->impl_;
    // A repeated request gets the existing track and source, so no second sender is added and
    // upgradeSender stays as it was.
    if (d.localVideoTrack && d.videoSource) {
      nativeLog("[PeerConn] addLocalVideoTrack — already has video track, reusing it");
    } else {
      d.videoSource = rtc::make_ref_counted<LocalVideoSource>();
      d.localVideoTrack = d.factory->CreateVideoTrack(kVideoTrackId, d.videoSource.get());
      auto added = d.peerConnection->AddTrack(d.localVideoTrack, {kStreamId});
      // Kept so that cancelVideoUpgrade can remove exactly this sender; while it is null, that
      // method removes nothing.
      d.upgradeSender = added.ok() ? added.value() : nullptr;
      nativeLog("[PeerConn] ✅ Local video track added mid-call — renegotiation will follow");
    }
    auto track = std::make_shared<VideoTrackRef>(VideoTrackRef{d.localVideoTrack});
    auto source = std::make_shared<VideoSourceRef>(VideoSourceRef{d.videoSource});
    d.onMain(d.generation, [completion, track, source] { completion(track, source); });
  });
}

// Swaps the track on the existing video sender, which needs no new offer. A null track empties the
// sender but leaves it in place for a later call. The completion may be empty; otherwise it runs
// on the main queue whether or not a sender was found, so it does not signal success.
void CallPeerConnection::replaceLocalVideoTrack(VideoTrackHandle track, std::function<void()> completion) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  impl_->peerQueue.post([weak = weak_from_this(), track = std::move(track), completion = std::move(completion)] {
    auto done = [completion] {
      if (completion) platform::mainQueue().post(completion);
    };
    auto self = weak.lock();
    if (!self || !self->impl_->peerConnection) return done();
    Impl& d = *self->impl_;
    // The sender is found by what its transceiver carries, not by its current
    // track: a sender emptied by an earlier replacement must still be found
    // to put the camera or the screen back.
    rtc::scoped_refptr<webrtc::RtpSenderInterface> sender;
    for (const auto& transceiver : d.peerConnection->GetTransceivers()) {
      if (transceiver->media_type() == cricket::MEDIA_TYPE_VIDEO && !transceiver->stopped()) {
        sender = transceiver->sender();
        break;
      }
    }
    if (!sender) {
      nativeLog("[PeerConn] replaceLocalVideoTrack — no existing video sender found");
      return done();
    }
    rtc::scoped_refptr<webrtc::VideoTrackInterface> video = track ? track->track : nullptr;
    (void)sender->SetTrack(video.get());
    // Follows the sender, so setLocalVideoEnabled acts on the track now being sent.
    d.localVideoTrack = video;
    nativeLog("[PeerConn] replaceLocalVideoTrack OK — trackId=" + (video ? video->id() : std::string("nil")));
    // A camera and a screen track can have different caps because the lookup uses the track id.
    // After a null replacement the emptied sender is skipped there.
    self->applySenderCaps("video track replaced");
    done();
  });
}

// Creates a track without attaching it: localVideoTrack and the sender stay unchanged until
// replaceLocalVideoTrack is called with the result. The third handle is the track being sent now,
// or null. The completion must not be empty and gets three nulls on failure.
void CallPeerConnection::makeVideoTrack(
    const std::string& trackId,
    std::function<void(VideoTrackHandle, VideoSourceHandle, VideoTrackHandle)> completion) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  impl_->peerQueue.post([weak = weak_from_this(), trackId, completion = std::move(completion)] {
    auto self = weak.lock();
    if (!self || !self->impl_->factory || !self->impl_->peerConnection) {
      platform::mainQueue().post([completion] { completion(nullptr, nullptr, nullptr); });
      return;
    }
    Impl& d = *self->impl_;
    // The id prefix decides the kind of source: "screen-1" gives a screencast source, "camera"
    // does not. The match is case-sensitive, and applySenderCaps tests the same prefix for its log
    // line.
    auto source = rtc::make_ref_counted<LocalVideoSource>(trackId.starts_with("screen"));
    auto track = std::make_shared<VideoTrackRef>(VideoTrackRef{d.factory->CreateVideoTrack(trackId, source.get())});
    auto sourceHandle = std::make_shared<VideoSourceRef>(VideoSourceRef{source});
    // The track on the video sender, found as replaceLocalVideoTrack finds
    // the sender: none when the call has no video sender at all.
    rtc::scoped_refptr<webrtc::VideoTrackInterface> onSender;
    for (const auto& transceiver : d.peerConnection->GetTransceivers()) {
      if (transceiver->media_type() == cricket::MEDIA_TYPE_VIDEO && !transceiver->stopped()) {
        auto senderTrack = transceiver->sender()->track();
        // The sender returns the base track type; the video check on the transceiver is what makes
        // this downcast valid.
        if (senderTrack) onSender = rtc::scoped_refptr<webrtc::VideoTrackInterface>(
                             static_cast<webrtc::VideoTrackInterface*>(senderTrack.get()));
        // The search ends at the first live video transceiver even if its sender is empty, so the
        // current track is then null.
        break;
      }
    }
    VideoTrackHandle current = onSender ? std::make_shared<VideoTrackRef>(VideoTrackRef{onSender}) : nullptr;
    d.onMain(d.generation, [completion, track, sourceHandle, current] { completion(track, sourceHandle, current); });
  });
}

// Undoes addLocalVideoTrack in two steps: roll back a pending local offer, then remove the sender.
// A sender that was there before the upgrade is not touched, since only upgradeSender is removed.
void CallPeerConnection::cancelVideoUpgrade(std::function<void()> completion) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  impl_->peerQueue.post([weak = weak_from_this(), completion = std::move(completion)] {
    auto done = [completion] {
      if (completion) platform::mainQueue().post(completion);
    };
    auto self = weak.lock();
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc = self ? self->impl_->peerConnection : nullptr;
    if (!pc) return done();
    // The sender goes once the rollback has been applied (or was not
    // needed), on the peer queue again, so the peer queue never waits on
    // WebRTC.
    auto removeSender = [weak, done, connection = self->impl_->generation.load()] {
      auto self = weak.lock();
      // The generation was read before the rollback began. If the connection has changed since,
      // its senders are left alone and only the completion runs.
      if (!self || !self->impl_->isCurrent(connection)) return done();
      Impl& d = *self->impl_;
      if (d.upgradeSender) {
        auto removed = d.peerConnection->RemoveTrackOrError(d.upgradeSender);
        if (!removed.ok()) nativeLog("[PeerConn] cancelVideoUpgrade — RemoveTrack failed: " + std::string(removed.message()));
        // Removing the track leaves its transceiver in the connection, so the one owning this
        // sender is stopped as well. This must happen before upgradeSender is cleared, because the
        // match is made against it.
        for (const auto& transceiver : d.peerConnection->GetTransceivers()) {
          if (transceiver->sender() == d.upgradeSender) (void)transceiver->StopStandard();
        }
        // With these cleared, the reuse test in addLocalVideoTrack fails and the next upgrade
        // builds a new source, track and sender.
        d.upgradeSender = nullptr;
        d.localVideoTrack = nullptr;
        d.videoSource = nullptr;
        nativeLog("[PeerConn] cancelVideoUpgrade — upgrade video sender removed");
      }
      done();
    };
    // Only an unanswered local offer needs a rollback. In the stable state, for example before the
    // offer is made or after it is answered, removal is queued directly.
    if (pc->signaling_state() != webrtc::PeerConnectionInterface::kHaveLocalOffer) {
      return self->impl_->peerQueue.post(removeSender);
    }
    nativeLog("[PeerConn] cancelVideoUpgrade — rolling back the unanswered upgrade offer");
    // A failed rollback is logged and the removal is still queued.
    auto rolledBack = [weak, removeSender](webrtc::RTCError error) {
      if (!error.ok()) nativeLog("[PeerConn] cancelVideoUpgrade — rollback failed: " + std::string(error.message()));
      if (auto self = weak.lock()) self->impl_->peerQueue.post(removeSender);
    };
    pc->SetLocalDescription(webrtc::CreateSessionDescription(webrtc::SdpType::kRollback, ""),
                            rtc::make_ref_counted<SetLocalObserver>(std::move(rolledBack)));
  });
}

// Disabling the track sends silence while the sender stays in place, so muting needs no
// renegotiation.
void CallPeerConnection::setLocalAudioEnabled(bool enabled) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  impl_->peerQueue.post([weak = weak_from_this(), enabled] {
    auto self = weak.lock();
    if (self && self->impl_->localAudioTrack) self->impl_->localAudioTrack->set_enabled(enabled);
  });
}

// After a replacement localVideoTrack may be the screen, so the camera track is passed separately
// and gets the same flag. Either may be null, and setting the same track twice does no harm.
void CallPeerConnection::setLocalVideoEnabled(bool enabled, VideoTrackHandle cameraTrack) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  impl_->peerQueue.post([weak = weak_from_this(), enabled, cameraTrack = std::move(cameraTrack)] {
    auto self = weak.lock();
    if (!self) return;
    if (self->impl_->localVideoTrack) self->impl_->localVideoTrack->set_enabled(enabled);
    if (cameraTrack && cameraTrack->track) cameraTrack->track->set_enabled(enabled);
  });
}

// Mutes playback on this side only; the other party keeps sending.
void CallPeerConnection::setRemoteAudioEnabled(bool enabled) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  impl_->peerQueue.post([weak = weak_from_this(), enabled] {
    auto self = weak.lock();
    if (self && self->impl_->remoteAudioTrack) self->impl_->remoteAudioTrack->set_enabled(enabled);
  });
}

// Must run on the peer queue, where the callers here already are; use scheduleSenderCaps from
// elsewhere.
void CallPeerConnection::applySenderCaps(const std::string& reason) {
  Impl& d = *impl_;
  if (!d.peerConnection) return;
  for (const auto& sender : d.peerConnection->GetSenders()) {
    auto track = sender->track();
    if (!track) continue;
    // Read anew for each sender: WebRTC accepts SetParameters only with parameters from the latest
    // GetParameters call.
    webrtc::RtpParameters parameters = sender->GetParameters();
    if (parameters.encodings.empty()) continue;
    const std::optional<SenderCaps> caps = senderCaps(track->kind(), track->id());
    if (!caps) continue;
    auto& encoding = parameters.encodings.front();
    encoding.max_bitrate_bps = caps->maxBitrateBps;
    // Three cases: flag off keeps the current frame rate limit, flag on with a value sets it, and
    // flag on without a value clears it, so a limit from an earlier track does not linger.
    if (caps->setsMaxFramerate) {
      encoding.max_framerate = caps->maxFramerate ? absl::optional<double>(*caps->maxFramerate) : absl::nullopt;
    }
    encoding.network_priority = webrtcPriority(caps->networkPriority);
    encoding.bitrate_priority = caps->bitratePriority;
    if (caps->degradation) {
      parameters.degradation_preference = webrtcDegradation(*caps->degradation);
    }
    // Senders come audio first: touching the video sender right after makes
    // the encoder pick up the lowered audio cap at once instead of at the
    // next bandwidth update.
    const webrtc::RTCError result = sender->SetParameters(parameters);
    // Read the caps back: WebRTC may refuse parameters without failing loudly.
    const webrtc::RtpParameters applied = sender->GetParameters();
    // An accepted call whose bitrate reads back differently is reported too. The emptiness test
    // must come before front().
    if (!result.ok() || applied.encodings.empty() ||
        applied.encodings.front().max_bitrate_bps != encoding.max_bitrate_bps) {
      nativeLog("[Media] ⚠️ sender caps did not take on the " + track->kind() + " sender (" + reason + "): " +
                (result.ok() ? std::string("read back differs") : std::string(result.message())));
    }
  }
  nativeLog(senderCapsLogLine(reason, d.localVideoTrack && d.localVideoTrack->id().starts_with("screen")));
}

void CallPeerConnection::scheduleSenderCaps(const std::string& reason) {
  impl_->peerQueue.post([weak = weak_from_this(), reason] {
    if (auto self = weak.lock()) self->applySenderCaps(reason);
  });
}

}  // namespace orvik
