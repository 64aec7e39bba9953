// The caller's side of the fake network, as far as the callee's tests need
// it: a delegate that keeps the offer a FakePeerConnection writes, so the
// callee's fake connection has a real offer to apply.
#pragma once

#include <optional>
#include <string>

#include "calls/media/peer_connection.h"

namespace orvik::testing {

class OfferWriter final : public CallPeerConnectionDelegate {
 public:
  void peerConnectionDidFail(const PeerConnectionError&) override {}
  void peerConnectionDidGenerateCandidate(const LocalIceCandidate&) override {}
  void peerConnectionDidChangeIceState(PeerConnectionState) override {}
  void peerConnectionDidCreateOffer(const std::optional<std::string>& description) override { offer = description; }
  void peerConnectionDidCreateAnswer(const std::optional<std::string>&) override {}
  void peerConnectionDidReceiveDataChannelMessage(const std::string&) override {}
  void peerConnectionDidOpenRemoteDataChannel() override {}
  void attachRemoteTrack(const RemoteMediaTrack&) override {}
  std::optional<std::string> offer;
};

}  // namespace orvik::testing
