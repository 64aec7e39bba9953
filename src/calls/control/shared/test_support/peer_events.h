// What a fake peer connection (calls/media/test_support) tells its owner,
// recorded, and the SDP text inside a description it wrote.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "calls/media/peer_connection.h"

namespace orvik::testing {

// What a fake peer tells its owner.
struct PeerEvents final : CallPeerConnectionDelegate {
  // Keeps the error's text alone; tests compare descriptions.
  void peerConnectionDidFail(const PeerConnectionError& error) override { failures.push_back(error.description); }
  void peerConnectionDidGenerateCandidate(const LocalIceCandidate& candidate) override {
    candidates.push_back(candidate);
  }
  void peerConnectionDidChangeIceState(PeerConnectionState state) override { states.push_back(state); }
  // A missing description is kept as an empty string, so the list's size still equals the number
  // of callbacks.
  void peerConnectionDidCreateOffer(const std::optional<std::string>& d) override { offers.push_back(d.value_or("")); }
  void peerConnectionDidCreateAnswer(const std::optional<std::string>& d) override { answers.push_back(d.value_or("")); }
  void peerConnectionDidReceiveDataChannelMessage(const std::string& text) override { messages.push_back(text); }
  void peerConnectionDidOpenRemoteDataChannel() override {}
  void attachRemoteTrack(const RemoteMediaTrack&) override {}
  // Order holds within one list only: nothing here tells whether a candidate came before an offer
  // or a state change.
  std::vector<std::string> failures, offers, answers, messages;
  std::vector<LocalIceCandidate> candidates;
  std::vector<PeerConnectionState> states;
};

// Gives an empty string when the text is broken JSON, no object, or an object without "sdp". A
// member "sdp" that is not a string makes value() throw, so pass descriptions whose "sdp" is text.
inline std::string sdpMember(const std::string& descriptionJson) {
  const auto parsed = nlohmann::json::parse(descriptionJson, nullptr, false);
  return parsed.is_object() ? parsed.value("sdp", "") : "";
}

}  // namespace orvik::testing
