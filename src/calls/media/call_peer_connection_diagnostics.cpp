// CallPeerConnection's diagnostics: the statistics asked of WebRTC and read
// into the ICE timeline, the "still not connected" check and the one-line
// state snapshot.
#include <api/stats/rtc_stats_collector_callback.h>
#include <api/stats/rtc_stats_report.h>

#include <utility>

#include "calls/media/call_peer_connection.h"
#include "calls/media/call_peer_connection_impl.h"
#include "calls/media/ice_diagnostics.h"
#include "calls/media/peer_connection_events.h"
#include "calls/media/webrtc_stats.h"
#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/dispatch/task_queue.h"

namespace orvik {

// The request can come from a WebRTC callback, while requestIceStats reads the connection and so
// has to run on the peer queue. The label is captured by value because the caller's string may be
// gone when the task runs.
void CallPeerConnection::Impl::requestStatsFromEvent(std::uint64_t connection, const std::string& label) {
  onPeerQueue(connection, [this, label] { owner.requestIceStats(label); });
}

void CallPeerConnection::logDiagnostics() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  // The weak pointer keeps a queued snapshot from prolonging the object's life.
  impl_->peerQueue.post([weak = weak_from_this()] {
    auto self = weak.lock();
    // A null here covers both an owner that is gone and an owner without a connection, and both
    // log the same line.
    auto pc = self ? self->impl_->peerConnection : nullptr;
    if (!pc) {
      nativeLog("[PeerConn] DIAG — peerConnection is nil");
      return;
    }
    Impl& d = *self->impl_;
    // The last two states are printed as raw enum numbers: signalingState=0 is stable, 1 is a
    // pending local offer.
    nativeLog("[PeerConn] DIAG — ice=" + iceConnectionStateName(pc->ice_connection_state()) +
              " conn=" + peerConnectionStateName(static_cast<int>(pc->peer_connection_state())) +
              " gather=" + iceGatheringStateName(pc->ice_gathering_state()) +
              " localCandidatesSent=" + std::to_string(d.timeline.localCandidatesSent()) +
              " hasRemoteDesc=" + boolText(d.hasRemoteDescription) +
              " dataChannelState=" + std::to_string(d.control.stateNumber()) +
              " signalingState=" + std::to_string(pc->signaling_state()));
  });
}

namespace {

// Carries the label and the bookkeeping as they stood at the request over to the report, which
// arrives later, so the reading does not mix in candidates or states recorded in between.
class StatsCallback : public webrtc::RTCStatsCollectorCallback {
 public:
  StatsCallback(std::weak_ptr<CallPeerConnection> owner, std::string label, IceStatsSnapshot snapshot)
      : owner_(std::move(owner)), label_(std::move(label)), snapshot_(std::move(snapshot)) {}

  // Runs on a WebRTC thread, so it touches nothing of the owner but the timeline, which may be
  // written from any thread.
  void OnStatsDelivered(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) override {
    auto owner = owner_.lock();
    if (!owner || !report) return;
    const IceStatsReading reading = readIceStats(label_, snapshot_, readStatsReport(*report));
    owner->iceTimeline(reading.statsLine);
    if (reading.diagnosis) owner->iceTimeline(*reading.diagnosis);
  }

 private:
  std::weak_ptr<CallPeerConnection> owner_;
  std::string label_;
  IceStatsSnapshot snapshot_;
};

}  // namespace

// The local reference keeps the connection alive through the call. Without a connection nothing is
// asked and no line is written.
void CallPeerConnection::requestIceStats(const std::string& label) {
  Impl& d = *impl_;
  auto connection = d.peerConnection;
  if (!connection) return;
  // Read from the live configuration, since an ICE restart can switch the policy from relay to
  // noHost in mid-call. Any type other than kRelay is reported as noHost.
  const bool relay = connection->GetConfiguration().type == webrtc::PeerConnectionInterface::kRelay;
  IceStatsSnapshot snapshot = d.timeline.snapshot(relay ? "relay" : "noHost",
                                                  d.hasRemoteDescription || connection->remote_description() != nullptr);
  connection->GetStats(rtc::make_ref_counted<StatsCallback>(weak_from_this(), label, std::move(snapshot)).get());
}

void CallPeerConnection::checkStillConnecting() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  impl_->peerQueue.post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    // This line is written even when no connection exists; only the statistics request after it
    // then does nothing.
    self->iceTimeline("⏱ still not connected — ICE state=" + self->impl_->timeline.iceStateName());
    // The label also reaches readIceStats, so rewording it can change whether a diagnosis follows.
    self->requestIceStats("still not connected");
  });
}

void CallPeerConnection::iceTimeline(const std::string& text) const { impl_->timeline.line(text); }
IceConnectionState CallPeerConnection::lastIceState() const { return impl_->timeline.lastIceState(); }
std::vector<std::string> CallPeerConnection::iceGatherErrors() const { return impl_->timeline.gatherErrors(); }

}  // namespace orvik
