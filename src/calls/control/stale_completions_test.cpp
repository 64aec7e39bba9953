// Completions that outlive their call: each answer the manager waits for (the
// ICE servers, the connection's build, the camera hand-off, capture, the
// microphone permission, the device list, applying the offer or the answer)
// arrives after the call was torn down, and the next incoming call must still
// be answered as if nothing had come.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "calls/control/test_support/manager_harness.h"
#include "calls/control/test_support/offer_writer.h"

namespace orvik::testing {
namespace {

using Kind = CallState::Kind;
using nlohmann::json;

// Runs one table of late completions against a fake-backed call manager. Each case gets a fresh
// harness, brings a first call to its waiting point, tears it down, lets the completion in and
// drains the queue. The manager must then be idle with nothing started, and a second call on the
// same harness must ring, be accepted and send its answer. The fakes are shared by both calls, so
// a hold set for the first must be lifted before the second.
struct StaleHarness : ManagerHarness {
  // Builds a separate fake peer at this address and returns the offer its delegate wrote. With no
  // offer the result is empty, and the JSON parse in deliverOffer then throws.
  std::string offerOf(const std::string& address) {
    auto writer = std::make_shared<OfferWriter>();
    auto caller = network.makePeer(address);
    caller->setDelegate(writer);
    caller->build({{}, "all", false, true}, [caller](BuildResult result) {
      if (result == BuildResult::built) caller->createOffer();
    });
    queue.runUntilIdle();
    callers.push_back(caller);
    return writer->offer.value_or("");
  }
  // Leaves the call ringing with its socket accepted, but with neither ICE servers nor an offer,
  // so each case chooses what comes next.
  void ring(const std::string& pushId, bool isAudio = true) {
    manager->incomingCall().prepareSignalingForIncoming("4712", std::optional<std::string>("Bob"), isAudio, pushId, "",
                                                        false, false, true, false);
    acceptSocket();
  }
  // Unlike sendIceServers, this does not run the queue, so a frame received just before it can
  // still be pending when this one comes in.
  void receiveIceServersFrame() {
    hub.last()->receive(socketio::encodeEvent(
        "getToken",
        json::array({{{"token", {{"iceServers", {{{"urls", "stun:127.0.0.1:3478"}}}}, {"iceTransportPolicy", "all"}}}}}),
        std::nullopt));
  }
  // The sender is also the address of the peer that writes the offer. That peer is built, and the
  // queue drained, before the frame is received.
  void deliverOffer(const std::string& from) {
    hub.last()->receive(socketio::encodeEvent(
        "call",
        json::array({{{"type", "offer"}, {"from", from}, {"to", "4711"}, {"isAudio", true},
                      {"sdp", json::parse(offerOf(from))}}}),
        std::nullopt));
    queue.runUntilIdle();
  }
  void deliverAnswer() {
    hub.last()->receive(socketio::encodeEvent(
        "call",
        json::array({{{"type", "answer"}, {"from", "4712_B"}, {"to", "4711_deskA"},
                      {"sdp", {{"type", "answer"}, {"sdp", "v=0"}}}}}),
        std::nullopt));
    queue.runUntilIdle();
  }
  // Keeps the calling peers alive until the harness goes.
  std::vector<std::shared_ptr<FakePeerConnection>> callers;
};

struct StaleCompletion {
  const char* name;
  // Brings a call to where it waits for the completion.
  std::function<void(StaleHarness&)> start;
  // The completion arrives (the call is gone by then).
  std::function<void(StaleHarness&)> arrive;
  // The call tears itself down; otherwise the test does.
  bool endsItself = false;
};

TEST(StaleCompletions, EveryCompletionOfATornDownCallLeavesTheNextCallAnswerable) {
  const auto releasePeer = [](StaleHarness& h) {
    // The hold is lifted first because the next call uses this same peer, and its own build and
    // descriptions must complete.
    h.peer->holdCompletions = false;
    h.peer->releaseCompletions();
  };
  const std::vector<StaleCompletion> cases = {
      {"ICE servers of a pushed call found gone",
       [](StaleHarness& h) { h.ring("PUSH-1"); },
       // The socket read them before the call went; the manager hears of them
       // in a later turn, as the signalling service hands events on.
       [](StaleHarness& h) {
         h.manager->signalingDidReceiveIceServers({ICEServer{{"stun:127.0.0.1:3478"}, "", ""}},
                                                  "all");
       }},
      {"build of the connection",
       [](StaleHarness& h) {
         h.ring("PUSH-1");
         // Set before the ICE servers arrive, since they are what starts the build.
         h.peer->holdCompletions = true;
         h.sendIceServers();
       },
       releasePeer},
      {"camera hand-off of an accepted video call",
       [](StaleHarness& h) {
         h.ring("PUSH-1", false);
         h.sendIceServers();
         // Set only after the build has completed, so what is held is a step that follows
         // accepting.
         h.peer->holdCompletions = true;
         h.manager->incomingCall().accept();
         h.queue.runUntilIdle();
       },
       releasePeer},
      {"capture of an accepted call",
       [](StaleHarness& h) {
         h.ring("PUSH-1");
         h.sendIceServers();
         h.capture.holdCapture = true;
         h.manager->incomingCall().accept();
         h.queue.runUntilIdle();
       },
       [](StaleHarness& h) {
         h.capture.holdCapture = false;
         h.capture.finishCapture();
       }},
      {"microphone permission",
       [](StaleHarness& h) {
         h.ring("PUSH-1");
         h.sendIceServers();
         h.authorization.holdAnswers = true;
         h.manager->incomingCall().accept();
       },
       [](StaleHarness& h) {
         h.authorization.holdAnswers = false;
         h.authorization.answerAll();
       }},
      {"the caller's offer being applied",
       [](StaleHarness& h) {
         h.ring("PUSH-1");
         h.sendIceServers();
         h.peer->holdCompletions = true;
         h.manager->incomingCall().accept();
         h.queue.runUntilIdle();
         // The offer is written by the caller's own peer, so the hold on the manager's peer does
         // not stop it from being made.
         h.deliverOffer("4712_phoneA");
       },
       releasePeer},
      {"the callee's device list",
       [](StaleHarness& h) {
         h.placeCall();
         h.sendIceServers();
       },
       [](StaleHarness&) {}},
      {"the callee's answer being applied",
       [](StaleHarness& h) {
         h.placeCall();
         h.sendIceServers();
         h.peer->holdCompletions = true;
         h.deliverAnswer();
       },
       releasePeer},
      {"the caller cancels just before the ICE servers",
       [](StaleHarness& h) {
         h.ring("PUSH-1");
         // Received without draining the queue, as deliver would do, so the cancel and the ICE
         // servers come in back to back.
         h.hub.last()->receive(socketio::encodeEvent(
             "call", json::array({{{"type", "endCall"}, {"from", "4712_phoneA"}, {"to", "4711"}}}), std::nullopt));
         h.receiveIceServersFrame();
       },
       [](StaleHarness&) {}, true},
  };
  for (const auto& c : cases) {
    StaleHarness h;
    h.signIn();
    c.start(h);
    // The call goes before its completion comes.
    if (!c.endsItself) h.manager->cleanup();
    // Taken after the teardown, so a capture the first call rightly started is not counted against
    // it.
    const auto afterCleanup = h.portsMark();
    c.arrive(h);
    h.queue.runUntilIdle();
    EXPECT_EQ(h.manager->callState(), CallState(Kind::idle)) << c.name;
    EXPECT_FALSE(h.manager->state().call.peerConnIsReady) << c.name;
    EXPECT_FALSE(h.manager->incomingCall().offerApplied()) << c.name;
    for (const auto& line : h.portsSince(afterCleanup)) {
      EXPECT_FALSE(line.starts_with("start capture") || line.starts_with("attach video")) << c.name << ": " << line;
    }

    const auto mark = h.portsMark();
    // This call has its own push id and its offer comes from phoneB, so an answer addressed to
    // phoneB cannot belong to the first call.
    h.ring("PUSH-2");
    h.sendIceServers();
    h.manager->incomingCall().accept();
    h.queue.runUntilIdle();
    h.deliverOffer("4712_phoneB");
    const auto frames = h.callFrames();
    // Entries read type, to, from: one answer to 4712_phoneB from 4711_deskA. A count of 0 means
    // the call went unanswered, 2 that it was answered twice.
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "answer 4712_phoneB 4711_deskA"), 1) << c.name;
    EXPECT_TRUE(h.manager->state().call.localAnswerSent) << c.name;
    // Searches the log of the whole case, the first call and its teardown included.
    EXPECT_FALSE(h.logged("peerConnection is nil")) << c.name;
    const auto since = h.portsSince(mark);
    EXPECT_EQ(std::count(since.begin(), since.end(), "attach video (empty)"), 0) << c.name;
    // Goes one second past the accept watchdog, which must not end an answered call. No candidates
    // were exchanged, so the state expected is connecting, not connected.
    h.queue.advance(IncomingCall::kAcceptWatchdogSeconds + 1);
    EXPECT_EQ(h.manager->callState(), CallState(Kind::connecting)) << c.name;
  }
}

}  // namespace
}  // namespace orvik::testing
