// A CallSignalingDelegate for tests: records each call as a short text, in
// order ("connect", "disconnect", "ice 2 relay", "failAuth", "recordId 1001").
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "calls/signaling/call_signaling_service.h"

namespace orvik::testing {

// Every override passes one line of text through record, so a test can compare a whole run of
// events with a list of strings. Session descriptions and server lists don't go into the text but
// into the last… fields, which are set before the event is recorded so that onEvent already sees
// them.
class RecordingSignalingDelegate : public CallSignalingDelegate {
 public:
  void signalingDidConnect() override { record("connect"); }
  void signalingDidDisconnect() override { record("disconnect"); }
  void signalingDidReceiveIceServers(const std::vector<ICEServer>& servers, const std::string& policy) override {
    lastServers = servers;
    record("ice " + std::to_string(servers.size()) + " " + policy);
  }
  void signalingDidFailAuth() override { record("failAuth"); }
  void signalingDidReceiveCallRecordId(std::int64_t recordId) override {
    record("recordId " + std::to_string(recordId));
  }
  // Missing optionals are written as "nil": an audio offer from bob with nothing else gives "offer
  // bob audio udid=nil name=nil picture=nil".
  void signalingDidReceiveOffer(const std::string& from, const SDPPayload& offer, bool isAudio,
                                const std::optional<std::string>& deviceUdid, const std::optional<std::string>& callerName,
                                const std::optional<std::string>& callerPicture) override {
    lastPayload = offer;
    record("offer " + from + " " + (isAudio ? "audio" : "video") + " udid=" + deviceUdid.value_or("nil") +
           " name=" + callerName.value_or("nil") + " picture=" + callerPicture.value_or("nil"));
  }
  // The last argument is left out of the text, so a test can't check it here.
  void signalingDidReceiveAnswer(const SDPPayload& answer, const std::optional<std::string>& deviceUdid,
                                 const std::optional<std::string>&) override {
    lastPayload = answer;
    record("answer udid=" + deviceUdid.value_or("nil"));
  }
  void signalingDidReceiveCandidate(const std::string& candidate, const std::optional<std::string>& sdpMid,
                                    std::int32_t sdpMLineIndex, const std::optional<std::string>& deviceUdid) override {
    record("candidate " + candidate + " mid=" + sdpMid.value_or("nil") + " idx=" + std::to_string(sdpMLineIndex) +
           " udid=" + deviceUdid.value_or("nil"));
  }
  void signalingDidReceiveOfferReceived(const std::optional<std::string>& from) override {
    record("offerReceived " + from.value_or("nil"));
  }
  void signalingDidReceiveUserBusy(const std::optional<std::string>& from) override { record("userBusy " + from.value_or("nil")); }
  void signalingDidReceiveEndCall(const std::optional<std::string>& from) override { record("endCall " + from.value_or("nil")); }
  void signalingDidReceiveRestartCapability(const std::optional<std::string>& from) override {
    record("restartCapability " + from.value_or("nil"));
  }
  // Attempt comes before sender: attempt 2 from bob gives "restartOffer 2 bob", and with both
  // missing "restartOffer nil nil".
  void signalingDidReceiveRestartOffer(const SDPPayload& offer, std::optional<std::int64_t> attempt,
                                       const std::optional<std::string>& from) override {
    lastPayload = offer;
    record("restartOffer " + (attempt ? std::to_string(*attempt) : std::string("nil")) + " " + from.value_or("nil"));
  }
  void signalingDidReceiveRestartAnswer(const SDPPayload& answer, std::optional<std::int64_t> attempt,
                                        const std::optional<std::string>& from) override {
    lastPayload = answer;
    record("restartAnswer " + (attempt ? std::to_string(*attempt) : std::string("nil")) + " " + from.value_or("nil"));
  }
  void signalingDidReceiveRestartRequest(const std::optional<std::string>& from) override {
    record("restartRequest " + from.value_or("nil"));
  }
  void signalingDidReceiveVideoUpgradeAnswer(const SDPPayload& answer, const std::optional<std::string>& deviceUdid) override {
    lastPayload = answer;
    record("videoUpgradeAnswer udid=" + deviceUdid.value_or("nil"));
  }
  // The recorded text is "noPendingCall", which differs from the method's name; tests must look
  // for that text.
  void signalingDidReceivePendingCall() override { record("noPendingCall"); }
  // Unlike the other optionals, a missing pushId adds nothing to the text instead of "nil".
  void handleSendToMyDevices(const std::string& action, const std::optional<std::string>& pushId) override {
    record("myDevices " + action + (pushId ? " pushId=" + *pushId : ""));
  }

  // Counts whole-text matches, so events with arguments need their full text; each comparison adds
  // 0 or 1.
  std::size_t count(const std::string& event) const {
    std::size_t n = 0;
    for (const auto& e : events) n += e == event;
    return n;
  }
  // Searching backwards from position 0 can match only at the start of the text. The prefix
  // "offer" also counts "offerReceived bob"; "offer " with the space does not.
  std::size_t countPrefix(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& e : events) n += e.rfind(prefix, 0) == 0;
    return n;
  }

  std::vector<std::string> events;
  std::vector<ICEServer> lastServers;
  // One slot for offers, answers, restarts and video upgrade answers alike: the newest replaces
  // the one before, so read it before the next such event.
  std::optional<SDPPayload> lastPayload;
  // Called after each event is recorded.
  std::function<void()> onEvent;

 private:
  // The event is stored before the callback runs, so the callback finds it at the back of events.
  void record(std::string event) {
    events.push_back(std::move(event));
    if (onEvent) onEvent();
  }
};

}  // namespace orvik::testing
