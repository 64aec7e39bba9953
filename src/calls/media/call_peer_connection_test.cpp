/*
 * Runs real WebRTC connections inside one process, over loopback or through a local relay, and
 * checks them from three sides: what the delegate heard, what the log says and what WebRTC itself
 * reports. The fixture makes a virtual queue the main queue, so completions and delegate events
 * arrive only while a test pumps or drains it, whereas the peer queue and WebRTC's threads run by
 * themselves. Tests of a whole call begin with connect, which copies the pair out of LoopbackCall;
 * the others build a single side. WebRTC objects are read through onPeerQueue, the one queue they
 * may be touched on. Log lines gather from several threads under a mutex and stay for the whole
 * test.
 */
#include "calls/media/call_peer_connection.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <api/stats/rtc_stats_collector_callback.h>
#include <api/stats/rtcstats_objects.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "calls/media/call_audio_device.h"
#include "calls/media/call_peer_connection_internal.h"
#include "calls/media/peer_configuration.h"
#include "calls/media/test_support/loopback_call.h"
#include "core/native_logger.h"
#include "platform/audio/fake_audio_hardware.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/test_support/subprocess.h"
#include "platform/test_support/temp_dir.h"
#include "platform/test_support/wait_for.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using orvik::testing::onPeerQueue;
using orvik::testing::RecordingPeerDelegate;

// Turns WebRTC's stats callback into a future that a test can wait for. It serves one request
// only: a promise can be fulfilled once and its future taken once, so each query makes a new
// waiter.
class StatsWaiter : public webrtc::RTCStatsCollectorCallback {
 public:
  void OnStatsDelivered(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) override {
    report_.set_value(report);
  }
  std::future<rtc::scoped_refptr<const webrtc::RTCStatsReport>> report() { return report_.get_future(); }

 private:
  std::promise<rtc::scoped_refptr<const webrtc::RTCStatsReport>> report_;
};

// Audio packets that reached `side` from the other one.
std::uint64_t audioPacketsReceived(CallPeerConnection& side) {
  auto waiter = rtc::make_ref_counted<StatsWaiter>();
  auto report = waiter->report();
  // GetStats only starts the collection and the report is delivered later. The wait for it happens
  // below on the test's thread, outside the peer queue, so that queue stays free meanwhile.
  onPeerQueue(side, [&] { webrtcConnection(side)->GetStats(waiter.get()); });
  std::uint64_t packets = 0;
  for (const auto* inbound : report.get()->GetStatsOfType<webrtc::RTCInboundRTPStreamStats>()) {
    // Stats members may be undefined, and reading the value of an undefined one is not allowed,
    // hence a check before each use. Video streams are left out.
    if (inbound->kind.is_defined() && *inbound->kind == "audio" && inbound->packets_received.is_defined()) {
      // Sums over the audio streams: two with 40 and 2 packets give 42. Before any audio stream is
      // reported the result is 0, which the polling tests take as "not yet".
      packets += *inbound->packets_received;
    }
  }
  return packets;
}

// SetRemoteDescription wants an observer; the test that uses this one judges by the effect on the
// next restart offer instead of by the result.
class IgnoreRemoteResult : public webrtc::SetRemoteDescriptionObserverInterface {
 public:
  void OnSetRemoteDescriptionComplete(webrtc::RTCError) override {}
};

// Needs a side that has a connection: webrtcConnection gives null before a build and after a
// close, and the pointer is used here without a check.
webrtc::PeerConnectionInterface::SignalingState signalingState(CallPeerConnection& side) {
  return onPeerQueue(side, [&] { return webrtcConnection(side)->signaling_state(); });
}

class CallPeerConnectionIntegration : public ::testing::Test {
 protected:
  // The sink may be called from the peer queue or a WebRTC thread while the test reads the lines,
  // so each access to them takes the mutex.
  void SetUp() override {
    NativeLogger::shared().setPrintFunction([this](const std::string& line) {
      std::lock_guard lock(linesMutex);
      lines.push_back(line);
    });
  }
  // The sink holds a pointer to this fixture, so it is replaced by an empty one before the
  // fixture's members are destroyed.
  void TearDown() override { NativeLogger::shared().setPrintFunction({}); }

  void connect(const std::vector<ICEServer>& servers, bool allowAllCandidates, bool again = false) {
    // The helper reports by text, and an empty text means success. Comparing with "" makes a
    // failing test print the reason.
    ASSERT_EQ(call.connect(servers, allowAllCandidates, again), "");
    // These are further references to the same objects. A test that wants the connections
    // destroyed has to drop them as well as those held by `call`.
    caller = call.caller;
    callee = call.callee;
    callerEvents = call.callerEvents;
    calleeEvents = call.calleeEvents;
    // The tuning is checked in the SDP text itself and, through the log, for the offer and the
    // answer separately.
    EXPECT_NE(call.offerSdp.find("a=ptime:60"), std::string::npos);
    EXPECT_TRUE(logged("[Media] offer: Opus tuned (24 kbps mono, FEC, DTX, 60 ms)"));
    EXPECT_TRUE(logged("[Media] answer: Opus tuned (24 kbps mono, FEC, DTX, 60 ms)"));
    // The callee's first candidates came before the answer and were held.
    EXPECT_GT(call.heldBeforeAnswer, 0u);
    EXPECT_TRUE(callerEvents->failures.empty() && calleeEvents->failures.empty());
  }
  // A relay-only call through a fresh coturn; null when it did not start.
  std::unique_ptr<orvik::testing::LocalTurnServer> connectThroughRelay() {
    auto turn = orvik::testing::LocalTurnServer::start();
    // With allowAllCandidates off, no host candidates are used and the two sides can meet only at
    // the relay.
    if (turn) connect(turn->iceServers(), /*allowAllCandidates=*/false);
    return turn;
  }

  // One side on its own, heard by `events`.
  std::shared_ptr<CallPeerConnection> standalone(const std::shared_ptr<RecordingPeerDelegate>& events,
                                                 bool allowAllCandidates = true) {
    auto connection = CallPeerConnection::create({}, orvik::testing::loopbackHooks(allowAllCandidates));
    // The connection keeps its delegate as a weak pointer, so the test must hold `events` itself
    // for as long as it wants to hear anything.
    connection->setDelegate(events);
    return connection;
  }

  // Runs main-queue work until `done` holds or the limit passes, and tells which. Without pumping,
  // a completion posted to the main queue would wait for ever.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return call.pumpUntil(done, limit);
  }

  // Gathers every ICE line, not the stats alone, as the text of a failed expectation. It takes the
  // mutex, so it must not be called with the mutex held.
  std::string statsLines() {
    std::lock_guard lock(linesMutex);
    std::string out;
    for (const auto& line : lines) {
      if (line.find("[ICE]") != std::string::npos) out += line + "\n";
    }
    return out;
  }

  // Matches part of a line. The lines are never cleared within a test, so one from an earlier
  // connection of the same test counts too; an expectation that something was not logged covers
  // everything since SetUp.
  bool logged(const std::string& text) {
    std::lock_guard lock(linesMutex);
    return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.find(text) != std::string::npos; });
  }

  // Right after ICE connects the nomination may still be under way, so each
  // side asks again until its stats line names the selected pair.
  void expectSelectedPairInStats() {
    for (auto* side : {caller.get(), callee.get()}) {
      const std::string role = side == caller.get() ? "[ICE] caller" : "[ICE] callee";
      // All three marks must stand on one line: the role, the label given with the request and a
      // selected pair. A line of the right role without a pair means asking again.
      auto selectedLines = [&] {
        std::lock_guard lock(linesMutex);
        return std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
          return line.find(role) != std::string::npos && line.find("stats (connected)") != std::string::npos &&
                 line.find("| selected: ") != std::string::npos;
        });
      };
      bool found = false;
      // At most 50 rounds of 200 ms, so about 10 seconds for each side; the loop ends with the
      // first line that names a pair.
      for (int attempt = 0; attempt < 50 && !found; ++attempt) {
        // The request returns before the stats exist, and their line is logged later. That is why
        // each round pumps for a while before it counts again.
        onPeerQueue(*side, [&] { side->requestIceStats("connected"); });
        pumpUntil([&] { return selectedLines() > 0; }, 200ms);
        found = selectedLines() > 0;
      }
      EXPECT_TRUE(found) << statsLines();
    }
  }

  // The order of these members matters, as they are destroyed from the last to the first: the
  // connections go before the loopback call, that before the main queue is handed back, and the
  // virtual queue itself goes last.
  platform::VirtualQueue main;
  platform::ScopedMainQueue scopedMain{main};
  orvik::testing::LoopbackCall call{main};
  std::mutex linesMutex;
  std::vector<std::string> lines;
  std::shared_ptr<CallPeerConnection> caller, callee;
  std::shared_ptr<RecordingPeerDelegate> callerEvents, calleeEvents;
};

// Checks the sender caps twice, in the log and in WebRTC's own parameters, because the log line
// alone would not prove that WebRTC took them.
TEST_F(CallPeerConnectionIntegration, TwoPeersConnectOnLoopbackAndShowTheSelectedPair) {
  connect({}, /*allowAllCandidates=*/true);
  expectSelectedPairInStats();
  onPeerQueue(*caller, [&] { caller->applySenderCaps("test"); });
  EXPECT_TRUE(logged("[Media] sender caps applied (test) — audio 24 kbps high-priority, video camera 1.5 Mbps low-priority"));
  EXPECT_FALSE(logged("sender caps did not take"));
  // What the senders now hold, read back from WebRTC.
  onPeerQueue(*caller, [&] {
    for (const auto& sender : webrtcConnection(*caller)->GetSenders()) {
      // A sender without a track has no kind to tell audio from video by, so it is passed over.
      if (!sender->track()) continue;
      const auto parameters = sender->GetParameters();
      ASSERT_FALSE(parameters.encodings.empty());
      const auto& encoding = parameters.encodings.front();
      if (sender->track()->kind() == "audio") {
        // The log speaks of 24 kbps and 1.5 Mbps; WebRTC holds bits per second, so 24000 here and
        // 1500000 for the camera below.
        EXPECT_EQ(encoding.max_bitrate_bps, 24000);
        EXPECT_EQ(encoding.network_priority, webrtc::Priority::kHigh);
        EXPECT_EQ(encoding.bitrate_priority, 4.0);
      } else {
        EXPECT_EQ(encoding.max_bitrate_bps, 1500000);
        // The camera has no frame rate cap. The screen share does, 15 fps, as the log line in the
        // track replacement test shows.
        EXPECT_FALSE(encoding.max_framerate.has_value());
        EXPECT_EQ(encoding.network_priority, webrtc::Priority::kLow);
        EXPECT_EQ(parameters.degradation_preference, webrtc::DegradationPreference::MAINTAIN_FRAMERATE);
      }
    }
  });

  // The call ends; the next call builds afresh in the same objects.
  caller->close();
  callee->close();
  // The peer queue is serial, so this check runs after any work that close has put there.
  onPeerQueue(*caller, [&] { EXPECT_FALSE(caller->hasPeerConnection()); });
  onPeerQueue(*callee, [&] { EXPECT_FALSE(callee->hasPeerConnection()); });
  connect({}, /*allowAllCandidates=*/true, /*again=*/true);
}

// Walks one object through build, refused rebuild, close and build again. No offer is made, so
// only the shape of each build is under test.
TEST_F(CallPeerConnectionIntegration, BuildShapesTracksChannelAndRefusesToReplaceAnOpenConnection) {
  auto events = std::make_shared<RecordingPeerDelegate>();
  auto connection = standalone(events);
  const std::vector<ICEServer> stunOnly = {{{"stun:127.0.0.1:9"}, "", ""}};
  // The last two arguments are video and caller. False, true builds an audio caller, with a data
  // channel and no camera track; true, false further down builds a video callee, with a camera
  // track and no channel yet.
  EXPECT_EQ(onPeerQueue(*connection, [&] { return connection->buildPeerConnection(stunOnly, "all", false, true); }),
            BuildResult::built);
  onPeerQueue(*connection, [&] {
    EXPECT_TRUE(connection->hasDataChannel());
    EXPECT_TRUE(connection->hasLocalAudioTrack());
    EXPECT_FALSE(connection->hasLocalVideoTrack());
  });
  // A credential refresh mid-call must not tear the live connection away.
  EXPECT_EQ(onPeerQueue(*connection, [&] { return connection->buildPeerConnection(stunOnly, "all", true, false); }),
            BuildResult::refusedOpenConnection);
  // The refused build asked for a callee, which starts without a channel. That the channel is
  // still there shows the first connection was left as it was.
  onPeerQueue(*connection, [&] { EXPECT_TRUE(connection->hasDataChannel()); });

  connection->close();
  onPeerQueue(*connection, [&] {
    EXPECT_FALSE(connection->hasPeerConnection());
    // The ICE state goes back to new at close, so the next call does not start from the last state
    // of this one.
    EXPECT_EQ(connection->lastIceState(), IceConnectionState::newState);
  });
  EXPECT_EQ(onPeerQueue(*connection, [&] { return connection->buildPeerConnection(stunOnly, "all", true, false); }),
            BuildResult::built);
  onPeerQueue(*connection, [&] {
    EXPECT_FALSE(connection->hasDataChannel());  // the callee adopts the caller's channel
    EXPECT_TRUE(connection->hasLocalVideoTrack());
  });
  // Only the start of the time offset is matched, since the digits after the point differ from run
  // to run.
  EXPECT_TRUE(logged("[ICE] callee +0."));
  orvik::testing::closeAndRelease(connection);
}

TEST_F(CallPeerConnectionIntegration, TheCallsAudioDeviceIsTheOneTheOwnerHandsIn) {
  platform::FakeAudioHardware hardware;
  // The option below captures this by reference, so changing it between builds is seen by the next
  // build without a new connection object.
  bool custom = true;
  std::vector<std::shared_ptr<CallAudioDevice>> made;
  CallPeerConnectionOptions options;
  options.customAudioDeviceEnabled = [&] { return custom; };
  // Each device made stays in the vector. The count then tells how often a build asked, and the
  // first device, still alive, cannot share its address with the second, which the comparison
  // below relies on.
  options.makeAudioDevice = [&] { return made.emplace_back(std::make_shared<CallAudioDevice>(hardware)); };
  // The hooks are set by hand with audioDevice left empty: a device given there would be used
  // instead of the one the options make.
  auto hooks = std::make_shared<CallPeerConnection::TestHooks>();
  hooks->allowLoopback = true;
  auto connection = CallPeerConnection::create(options, hooks);
  auto events = std::make_shared<RecordingPeerDelegate>();
  connection->setDelegate(events);

  // Asked at each build: a fresh device per call while the owner says so.
  for (int call = 0; call < 2; ++call) {
    std::optional<BuildResult> built;
    // This form of build answers through a callback, so the test pumps until the result is there.
    // The optional tells "no answer yet" from a result.
    connection->build({{}, "all", false, true}, [&](BuildResult result) { built = result; });
    ASSERT_TRUE(pumpUntil([&] { return built.has_value(); }));
    EXPECT_EQ(*built, BuildResult::built);
    connection->close();
  }
  EXPECT_EQ(made.size(), 2u);
  EXPECT_NE(made[0], made[1]);
  EXPECT_FALSE(logged("custom call audio device OFF"));

  custom = false;
  std::optional<BuildResult> built;
  connection->build({{}, "all", false, true}, [&](BuildResult result) { built = result; });
  ASSERT_TRUE(pumpUntil([&] { return built.has_value(); }));
  // Still two: with the option off, the third build did not ask for a device.
  EXPECT_EQ(made.size(), 2u);
  EXPECT_TRUE(logged("[AudioDevice] custom call audio device OFF — WebRTC built-in audio"));
  orvik::testing::closeAndRelease(connection);
}

TEST_F(CallPeerConnectionIntegration, RelayOnlyThroughALocalTurnServer) {
  // A missing program skips the test, while a relay that is installed but does not start fails it.
  if (!orvik::testing::hasProgram("turnserver")) GTEST_SKIP() << "coturn is not installed";
  auto turn = connectThroughRelay();
  ASSERT_TRUE(turn) << "turnserver did not start";
  expectSelectedPairInStats();
  EXPECT_TRUE(logged("policy=relay (TURN only)"));
  EXPECT_TRUE(logged("via TURN/udp"));
}


TEST_F(CallPeerConnectionIntegration, AudioFromTheTestSourceReachesTheOtherSideAndRemoteTracksAreAttached) {
  connect({}, /*allowAllCandidates=*/true);
  for (auto* side : {callee.get(), caller.get()}) {
    bool arrived = false;
    // Each round fetches a new report. The value is kept inside the predicate, so that `arrived`
    // holds the last answer also when the time runs out.
    pumpUntil([&] { return (arrived = audioPacketsReceived(*side) > 0); });
    EXPECT_TRUE(arrived);
  }
  for (const auto& events : {callerEvents, calleeEvents}) {
    auto kinds = [&](const std::string& kind) {
      return std::count_if(events->remoteTracks.begin(), events->remoteTracks.end(),
                           [&](const auto& track) { return track.kind == kind; });
    };
    // Once through the receiver and once through the transceiver.
    EXPECT_EQ(kinds("audio"), 2);
    EXPECT_EQ(kinds("video"), 2);
    // The video handle must be there for video tracks and only for those; an audio track that
    // carried one would fail here.
    for (const auto& track : events->remoteTracks) EXPECT_EQ(track.hasVideoHandle, track.kind == "video");
  }
}

TEST_F(CallPeerConnectionIntegration, ControlTextsQueueUntilTheChannelOpensAndArriveInOrder) {
  connect({}, /*allowAllCandidates=*/true);
  // The callee adopts the caller's channel once SCTP is up over the new path.
  ASSERT_TRUE(pumpUntil([&] { return calleeEvents->remoteChannelsOpened == 1; }));
  EXPECT_EQ(callerEvents->remoteChannelsOpened, 0);  // the caller made the channel

  // The next call: texts given while neither side has a channel wait for it.
  caller->close();
  callee->close();
  for (const char* text : {"one", "two", "three"}) caller->sendDataChannelMessage(text);
  callee->sendDataChannelMessage("accepted");
  // The sends went to the serial peer queue before this read, so all three are counted even though
  // no connection exists at this point.
  EXPECT_EQ(onPeerQueue(*caller, [&] { return caller->pendingDataChannelMessageCount(); }), 3u);
  connect({}, /*allowAllCandidates=*/true, /*again=*/true);
  ASSERT_TRUE(pumpUntil([&] { return calleeEvents->messages.size() >= 3 && !callerEvents->messages.empty(); }));
  EXPECT_EQ(calleeEvents->messages, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(callerEvents->messages, std::vector<std::string>{"accepted"});

  // Open now: each text is its own message, in the order given.
  std::vector<std::string> sent;
  // Ten messages sent back to back: had any been joined, split or reordered on the way, the
  // comparison of the whole list would fail.
  for (int i = 0; i < 10; ++i) {
    sent.push_back("{\"type\":\"AudioToggled\",\"data\":{\"n\":" + std::to_string(i) + "}}");
    caller->sendDataChannelMessage(sent.back());
  }
  // Text outside ASCII: six characters that take eleven bytes in UTF-8, so a mix-up of characters
  // and bytes would cut it short.
  sent.push_back("grüß 📞");
  caller->sendDataChannelMessage(sent.back());
  // The recorder still has the three texts that waited for the channel, so they go in front: 3 +
  // 10 + 1 gives 14 expected messages.
  sent.insert(sent.begin(), {"one", "two", "three"});
  ASSERT_TRUE(pumpUntil([&] { return calleeEvents->messages.size() >= sent.size(); }));
  EXPECT_EQ(calleeEvents->messages, sent);
}

TEST_F(CallPeerConnectionIntegration, ASecondRemoteChannelIsAdoptedAndBytesThatAreNotUtf8ArriveAsEmptyText) {
  connect({}, /*allowAllCandidates=*/true);
  // The channel is made on WebRTC directly, past the caller's own sending code, so that the test
  // can choose the raw bytes.
  rtc::scoped_refptr<webrtc::DataChannelInterface> second = onPeerQueue(*caller, [&] {
    webrtc::DataChannelInit init;
    return webrtcConnection(*caller)->CreateDataChannelOrError("control", &init).MoveValue();
  });
  // The call's own channel is the first one counted, so two means that this one was adopted as
  // well. Sending waits until the sender's end is open.
  ASSERT_TRUE(pumpUntil([&] { return second->state() == webrtc::DataChannelInterface::kOpen && calleeEvents->remoteChannelsOpened == 2; }));
  onPeerQueue(*caller, [&] {
    // The bytes FF and FE never occur in UTF-8. The message is still delivered, as an empty text,
    // and so it counts towards the two awaited below.
    second->Send(webrtc::DataBuffer(rtc::CopyOnWriteBuffer("\xff\xfe", 2), /*binary=*/true));
    // Also sent as binary: valid UTF-8 becomes the same text whichever kind of message carried it.
    // It shows too that the channel goes on after the undecodable one.
    second->Send(webrtc::DataBuffer(rtc::CopyOnWriteBuffer("endCall", 7), /*binary=*/true));
  });
  ASSERT_TRUE(pumpUntil([&] { return calleeEvents->messages.size() >= 2; }));
  EXPECT_EQ(calleeEvents->messages, (std::vector<std::string>{"", "endCall"}));
  onPeerQueue(*caller, [&] {
    second->Close();
    // The last reference held here is dropped on the peer queue while WebRTC's threads still run,
    // the rule that the teardown keeps for its own objects.
    second = nullptr;
  });
}

TEST_F(CallPeerConnectionIntegration, EventsOfAClosedConnectionNeverReachTheNextCall) {
  connect({}, /*allowAllCandidates=*/true);
  // Gathering again leaves candidate events on their way to the main queue,
  // which does not run until the quick redial below is built.
  caller->createIceRestartOffer([](const std::optional<std::string>&) {});
  // The restart's completion and at least one new candidate are waiting.
  for (int i = 0; i < 2000 && main.pendingCount() < 2; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_GE(main.pendingCount(), 2u);
  // Forgets what the first call recorded, so that whatever turns up afterwards must have come
  // late.
  callerEvents->clear();
  caller->close();
  // Built on the peer queue without pumping, so the old events are still waiting when the new
  // connection becomes the current one.
  ASSERT_EQ(onPeerQueue(*caller, [&] { return caller->buildPeerConnection({}, "all", false, true); }), BuildResult::built);
  // Now the waiting events run. Each carries the generation of the connection it came from; the
  // close and the build have both moved the counter on, so the numbers differ and the work is
  // dropped.
  main.runUntilIdle();
  // Neither the old gathering nor our own close (closed is told as failed)
  // reached the call manager of the new call.
  EXPECT_TRUE(callerEvents->candidates.empty());
  EXPECT_TRUE(callerEvents->states.empty());
  EXPECT_TRUE(callerEvents->failures.empty());
  EXPECT_TRUE(callerEvents->offers.empty());
  EXPECT_EQ(caller->lastIceState(), IceConnectionState::newState);

  // The closed connection's observer went with it; the new one has its own.
  EXPECT_TRUE(onPeerQueue(*caller, [&] { return caller->hasConnectionObserver(); }));
  caller->close();
  EXPECT_FALSE(onPeerQueue(*caller, [&] { return caller->hasConnectionObserver(); }));
  ASSERT_EQ(onPeerQueue(*caller, [&] { return caller->buildPeerConnection({}, "all", false, true); }), BuildResult::built);
  main.runUntilIdle();

  // The new connection is heard.
  caller->createOffer();
  ASSERT_TRUE(pumpUntil([&] { return !callerEvents->offers.empty() && !callerEvents->candidates.empty(); }));
  // The rebuild asked for no video, so its offer has no video section.
  EXPECT_EQ(orvik::testing::sdpOf(callerEvents->offers.front()).find("m=video"), std::string::npos);
}

TEST_F(CallPeerConnectionIntegration, TheVideoSenderIsFoundAgainAfterItWasEmptied) {
  connect({}, /*allowAllCandidates=*/true);
  VideoTrackHandle camera;
  VideoSourceHandle source;
  caller->addLocalVideoTrack([&](VideoTrackHandle track, VideoSourceHandle videoSource) {
    camera = track;
    source = videoSource;
  });
  ASSERT_TRUE(pumpUntil([&] { return camera != nullptr; }));
  EXPECT_EQ(camera->track->id(), "video0");
  // A video call already has its camera track: nothing new is added.
  EXPECT_EQ(onPeerQueue(*caller, [&] { return webrtcConnection(*caller)->GetTransceivers().size(); }), 2u);

  // Looks the sender up by media type, since an emptied sender has no track to ask. "none" means
  // that the sender is there without a track, "no sender" that it is gone.
  auto senderTrack = [&] {
    return onPeerQueue(*caller, [&] {
      for (const auto& sender : webrtcConnection(*caller)->GetSenders()) {
        if (sender->media_type() == cricket::MEDIA_TYPE_VIDEO) return sender->track() ? sender->track()->id() : "none";
      }
      return std::string("no sender");
    });
  };
  // The replacement is done on another queue. Waiting for its completion makes the read of the
  // sender that follows see the new state.
  auto replace = [&](VideoTrackHandle track) {
    bool done = false;
    caller->replaceLocalVideoTrack(std::move(track), [&] { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
  };
  // A null track empties the sender but leaves it in place, so later replacements can use it again
  // without a new transceiver.
  replace(nullptr);
  EXPECT_EQ(senderTrack(), "none");
  // This track takes its pictures from the camera's source; it differs by its id, which the sender
  // must show afterwards. WebRTC's factory is used on the peer queue, like the connection.
  auto screen = std::make_shared<VideoTrackRef>(VideoTrackRef{onPeerQueue(*caller, [&] {
    return webrtcFactory(*caller)->CreateVideoTrack("screen0", source->source.get());
  })});
  replace(screen);
  EXPECT_EQ(senderTrack(), "screen0");
  EXPECT_TRUE(logged("[Media] sender caps applied (video track replaced) — audio 24 kbps high-priority, video screen "
                     "2.5 Mbps/15fps low-priority"));
  replace(camera);
  EXPECT_EQ(senderTrack(), "video0");
  screen.reset();
  camera.reset();
  source.reset();
}

// Covers both ends of adding a camera: without a connection the callback still comes, with null
// handles, and after an audio build a track is made and shows up in the next offer.
TEST_F(CallPeerConnectionIntegration, AnAudioCallGetsACameraTrackMidCallAndNoConnectionMeansNoTrack) {
  auto events = std::make_shared<RecordingPeerDelegate>();
  auto connection = standalone(events);

  // Before the build: no track, and a remote description is never applied.
  bool answered = false, applied = false;
  connection->addLocalVideoTrack([&](VideoTrackHandle track, VideoSourceHandle source) {
    answered = true;
    EXPECT_FALSE(track || source);
  });
  connection->setRemoteDescription({"offer", "v=0", std::nullopt}, [&] { applied = true; });
  // An empty job that waits its turn: once it has run, the peer queue is through the two calls
  // above, so a wrongly applied description would have been seen.
  onPeerQueue(*connection, [] {});
  ASSERT_TRUE(pumpUntil([&] { return answered; }));
  EXPECT_FALSE(applied);

  ASSERT_EQ(onPeerQueue(*connection, [&] { return connection->buildPeerConnection({}, "all", false, true); }),
            BuildResult::built);
  VideoTrackHandle camera;
  connection->addLocalVideoTrack([&](VideoTrackHandle track, VideoSourceHandle) { camera = track; });
  ASSERT_TRUE(pumpUntil([&] { return camera != nullptr; }));
  EXPECT_EQ(camera->track->id(), "video0");
  onPeerQueue(*connection, [&] { EXPECT_TRUE(connection->hasLocalVideoTrack()); });
  connection->createOffer();
  ASSERT_TRUE(pumpUntil([&] { return !events->offers.empty(); }));
  EXPECT_NE(orvik::testing::sdpOf(events->offers.front()).find("m=video"), std::string::npos);
  // The handle keeps a WebRTC track alive, so it is let go before the connection and its threads
  // are.
  camera.reset();
  orvik::testing::closeAndRelease(connection);
}

TEST_F(CallPeerConnectionIntegration, ACutRelayIsRecoveredByIceRestartOnTheSameConnection) {
  if (!orvik::testing::hasProgram("turnserver")) GTEST_SKIP() << "coturn is not installed";
  auto turn = connectThroughRelay();
  ASSERT_TRUE(turn) << "turnserver did not start";
  // Kept only to be compared later: the same pointer after the recovery shows that the connection
  // was restarted, not rebuilt.
  auto* callerConnection = onPeerQueue(*caller, [&] { return webrtcConnection(*caller); });

  turn->stop();
  // Nobody tells the peers that the relay is gone; ICE notices by missing answers, which takes a
  // while, hence 60 seconds in place of the usual 20.
  ASSERT_TRUE(pumpUntil(
      [&] {
        return callerEvents->saw(PeerConnectionState::disconnected) && calleeEvents->saw(PeerConnectionState::disconnected);
      },
      60s))
      << statsLines();
  ASSERT_TRUE(turn->restart());
  ASSERT_EQ(call.restartIce(), "");
  ASSERT_TRUE(call.waitConnected(60s)) << statsLines();
  EXPECT_EQ(onPeerQueue(*caller, [&] { return webrtcConnection(*caller); }), callerConnection);
  EXPECT_TRUE(logged("ICE restart (caller) — new credentials, gathering again"));
  EXPECT_TRUE(logged("ICE restart (callee) — new credentials, gathering again"));
  EXPECT_TRUE(logged("[Media] restart offer: Opus tuned"));

  // The call goes on over the new path.
  callee->sendDataChannelMessage("still here");
  ASSERT_TRUE(pumpUntil([&] { return !callerEvents->messages.empty(); }));
  EXPECT_EQ(callerEvents->messages.back(), "still here");
  // The counter runs on through the restart, so packets from before the cut would satisfy a check
  // against zero. Only growth from here on proves that the new path carries audio.
  const auto before = audioPacketsReceived(*callee);
  EXPECT_TRUE(pumpUntil([&] { return audioPacketsReceived(*callee) > before; }));
}

// A relay that hands out short-lived credentials: after a restart only the
// renewed ones are good (the old secret's fail at the relay, 401, as expired
// ones do). The renewed servers reach the running connections as a call's
// fresh ICE configuration does, and the ICE restart that follows uses them.
TEST_F(CallPeerConnectionIntegration, RenewedRelayCredentialsCarryTheIceRestartOfARunningCall) {
  if (!orvik::testing::hasProgram("turnserver")) GTEST_SKIP() << "coturn is not installed";
  auto turn = orvik::testing::LocalTurnServer::start(orvik::testing::LocalTurnServer::kFirstRelayPort,
                                                     orvik::testing::LocalTurnServer::kLastRelayPort, "first-secret");
  ASSERT_TRUE(turn) << "turnserver did not start";
  connect(turn->iceServers(), /*allowAllCandidates=*/false);
  auto* callerConnection = onPeerQueue(*caller, [&] { return webrtcConnection(*caller); });

  turn->stop();
  ASSERT_TRUE(pumpUntil(
      [&] {
        return callerEvents->saw(PeerConnectionState::disconnected) && calleeEvents->saw(PeerConnectionState::disconnected);
      },
      60s))
      << statsLines();
  ASSERT_TRUE(turn->restart(0, "renewed-secret"));
  // Read again after the restart, because the credentials depend on the relay's secret; the list
  // used to connect belongs to the old one.
  const auto renewed = turn->iceServers();
  // Both sides need the new servers, as each one has its own allocation at the relay.
  for (auto* side : {caller.get(), callee.get()}) {
    std::optional<BuildResult> built;
    // On an open connection the build is refused as a build, yet it hands the new servers to
    // WebRTC, as the checks below read back.
    side->build({renewed, "relay", false, side == caller.get()}, [&](BuildResult result) { built = result; });
    ASSERT_TRUE(pumpUntil([&] { return built.has_value(); }));
    // The call's connection stays; only its ICE servers change.
    EXPECT_EQ(*built, BuildResult::refusedOpenConnection);
    onPeerQueue(*side, [&] {
      const auto servers = webrtcConnection(*side)->GetConfiguration().servers;
      // Exactly one server: the new list takes the place of the old one and is not added to it.
      ASSERT_EQ(servers.size(), 1u);
      EXPECT_EQ(servers[0].username, renewed[0].username);
      EXPECT_EQ(servers[0].password, renewed[0].credential);
    });
  }
  ASSERT_EQ(call.restartIce(), "");
  ASSERT_TRUE(call.waitConnected(60s)) << statsLines();
  EXPECT_EQ(onPeerQueue(*caller, [&] { return webrtcConnection(*caller); }), callerConnection);
  callee->sendDataChannelMessage("still here");
  ASSERT_TRUE(pumpUntil([&] { return !callerEvents->messages.empty(); }));
  EXPECT_EQ(callerEvents->messages.back(), "still here");
}

// The relay a test started ends with the test process, also when that is
// killed outright (a crash, a time-out) and no destructor runs.
TEST(LocalTurnServerIntegration, TheRelayEndsWithATestProcessKilledWhileItRuns) {
  if (!orvik::testing::hasProgram("turnserver")) GTEST_SKIP() << "coturn is not installed";
  // Orphans come to this process, which can then see them end.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // Killed outright, the stand-in removes none of the relay's folder: it is
  // made in a temporary folder of this test's.
  orvik::testing::TempDir standInTemp;
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // Text still buffered at the fork would exist in both processes and could be printed twice.
  std::fflush(nullptr);
  const pid_t test = ::fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    ::close(pipeFds[0]);
    ::setenv("TMPDIR", standInTemp.path().c_str(), 1);
    auto turn = orvik::testing::LocalTurnServer::start();
    // A failed start is reported as 0, so the parent always gets a number to read and fails on the
    // check below instead of waiting.
    const int pid = turn ? turn->pid() : 0;
    [[maybe_unused]] const auto written = ::write(pipeFds[1], &pid, sizeof pid);
    while (true) ::pause();
  }
  ::close(pipeFds[1]);
  int relay = 0;
  const auto got = ::read(pipeFds[0], &relay, sizeof relay);
  ::close(pipeFds[0]);
  ::kill(test, SIGKILL);
  ::waitpid(test, nullptr, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof relay));
  ASSERT_GT(relay, 0) << "turnserver did not start";

  int status = 0;
  // With WNOHANG, waitpid returns 0 while the relay runs and its pid once it has ended. It works
  // on this grandchild because the orphan has been handed to this process.
  const bool ended = orvik::testing::waitFor([&] { return ::waitpid(relay, &status, WNOHANG) == relay; });
  // A relay that did not end is killed and reaped here, before the failure is reported, so it does
  // not stay behind on its ports.
  if (!ended) {
    ::kill(relay, SIGKILL);
    ::waitpid(relay, nullptr, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_TRUE(ended) << "the relay outlived its test process";
  // The relay must have ended by SIGKILL; one that had exited by itself, for example over a bad
  // option, does not pass.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// The relay port of one of `events`' relay candidates on the bundled
// transport, or 0.
int relayPortOf(const RecordingPeerDelegate& events) {
  for (const auto& candidate : events.candidates) {
    // Skips candidates of other media sections and those that are not relayed; the first one that
    // fits decides.
    if (candidate.sdpMid != "0" || candidate.candidate.find(" typ relay") == std::string::npos) continue;
    std::istringstream words(candidate.candidate);
    std::string word;
    // The port is the sixth word of a candidate line, after foundation, component, transport,
    // priority and address. The empty loop reads six words and leaves the last in `word`.
    for (int field = 0; field < 6 && (words >> word); ++field) {
    }
    return std::stoi(word);
  }
  return 0;
}

// Each side behind its own relay; the relays restart with only the port one
// of their earlier allocations had, so the peer's new relay candidate sits at
// the address of its old one. WebRTC aborted in its TURN port when such a
// call closed (a check on the port's permission entries) while the old
// candidates were still in its list when the new ports came up.
TEST_F(CallPeerConnectionIntegration, RelaysThatHandOutTheSameAddressesAfterARestartDoNotAbortTheEngine) {
  if (!orvik::testing::hasProgram("turnserver")) GTEST_SKIP() << "coturn is not installed";
  using orvik::testing::LocalTurnServer;
  // Splits the port range so that the two relays never share a port. A range of 100 to 109 would
  // give 104: the first relay gets 100 to 104, the second 105 to 109.
  constexpr int kMiddle = (LocalTurnServer::kFirstRelayPort + LocalTurnServer::kLastRelayPort) / 2;
  auto callerRelay = LocalTurnServer::start(LocalTurnServer::kFirstRelayPort, kMiddle);
  auto calleeRelay = LocalTurnServer::start(kMiddle + 1, LocalTurnServer::kLastRelayPort);
  ASSERT_TRUE(callerRelay && calleeRelay) << "turnserver did not start";
  // Has to be set before connect, which is given the caller's servers only.
  call.calleeServers = calleeRelay->iceServers();
  connect(callerRelay->iceServers(), /*allowAllCandidates=*/false);
  // Read before the restart, while the recorded candidates are those of the first attempt.
  const int callerPort = relayPortOf(*callerEvents), calleePort = relayPortOf(*calleeEvents);
  ASSERT_NE(callerPort, 0);
  ASSERT_NE(calleePort, 0);

  callerRelay->stop();
  calleeRelay->stop();
  ASSERT_TRUE(pumpUntil(
      [&] {
        return callerEvents->saw(PeerConnectionState::disconnected) && calleeEvents->saw(PeerConnectionState::disconnected);
      },
      60s))
      << statsLines();
  // Each relay may now hand out one port only, the one its side had before, so the new relay
  // candidates come up at the old addresses.
  ASSERT_TRUE(callerRelay->restart(callerPort) && calleeRelay->restart(calleePort));
  ASSERT_EQ(call.restartIce(), "");
  ASSERT_TRUE(call.waitConnected(60s)) << statsLines();
  // The old remote candidates were found and WebRTC confirmed their removal, which is the step
  // that keeps old and new from meeting at one address.
  EXPECT_TRUE(logged("remote candidate(s) of the last attempt retired (removed=true)"));

  callee->sendDataChannelMessage("still here");
  ASSERT_TRUE(pumpUntil([&] { return !callerEvents->messages.empty(); }));
  // Closing destroys every connection of the call: this is where the check
  // failed.
  caller.reset();
  callee.reset();
  orvik::testing::closeAndRelease(call.caller);
  orvik::testing::closeAndRelease(call.callee);
}

TEST_F(CallPeerConnectionIntegration, SimultaneousRestartOffersRollTheCalleeBackAndBothConverge) {
  connect({}, /*allowAllCandidates=*/true);
  // The outer optional tells whether the callback has come, the inner one whether it brought a
  // description. A single optional could not tell a skipped offer from a missing callback.
  std::optional<std::optional<std::string>> callerOffer, calleeOffer, answer;
  caller->createIceRestartOffer([&](const std::optional<std::string>& offer) { callerOffer = offer; });
  callee->createIceRestartOffer([&](const std::optional<std::string>& offer) { calleeOffer = offer; });
  ASSERT_TRUE(pumpUntil([&] { return callerOffer && calleeOffer; }));
  ASSERT_TRUE(*callerOffer && *calleeOffer);
  // Makes sure that the offers really cross: the callee still has its own offer open when the
  // caller's is given to it.
  EXPECT_EQ(signalingState(*callee), webrtc::PeerConnectionInterface::kHaveLocalOffer);

  // The caller's offer wins at the callee, whose own offer is abandoned.
  bool remoteApplied = false;
  // The callee's candidate holder is told that a renegotiation begins before the offer goes in,
  // and that the remote description stands once it has been applied.
  call.calleeCandidates.beginRenegotiation();
  callee->answerIceRestartOffer(
      {"answer", orvik::testing::sdpOf(**callerOffer), std::nullopt},
      [&] {
        remoteApplied = true;
        call.calleeCandidates.remoteDescriptionWasSet();
      },
      [&](const std::optional<std::string>& description) { answer = description; });
  ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
  ASSERT_TRUE(*answer);
  EXPECT_TRUE(remoteApplied);
  // The completion gives the description as JSON text with type and SDP, so the type is read from
  // it.
  EXPECT_EQ(nlohmann::json::parse(**answer)["type"], "answer");

  std::optional<bool> applied;
  caller->applyIceRestartAnswer({"offer", orvik::testing::sdpOf(**answer), std::nullopt}, [&](bool ok) { applied = ok; });
  ASSERT_TRUE(pumpUntil([&] { return applied.has_value(); }));
  EXPECT_TRUE(*applied);
  EXPECT_EQ(signalingState(*caller), webrtc::PeerConnectionInterface::kStable);
  EXPECT_EQ(signalingState(*callee), webrtc::PeerConnectionInterface::kStable);
  ASSERT_TRUE(call.waitConnected());

  // An answer with no offer of ours pending changes nothing.
  applied.reset();
  // The same answer once more: the caller is stable by now, so there is no offer it could belong
  // to and the result is false.
  caller->applyIceRestartAnswer({"answer", orvik::testing::sdpOf(**answer), std::nullopt}, [&](bool ok) { applied = ok; });
  ASSERT_TRUE(pumpUntil([&] { return applied.has_value(); }));
  EXPECT_FALSE(*applied);
  // A restart offer in the middle of someone else's offer is skipped.
  std::optional<std::optional<std::string>> skipped;
  // Puts the callee into the state of having a remote offer, past its own code. Its abandoned
  // offer from above serves as that remote offer. The call is not waited for, as the restart
  // request queues up behind it.
  onPeerQueue(*callee, [&] {
    webrtcConnection(*callee)->SetRemoteDescription(
        webrtc::CreateSessionDescription(webrtc::SdpType::kOffer, orvik::testing::sdpOf(**calleeOffer)),
        rtc::make_ref_counted<IgnoreRemoteResult>());
  });
  callee->createIceRestartOffer([&](const std::optional<std::string>& offer) { skipped = offer; });
  ASSERT_TRUE(pumpUntil([&] { return skipped.has_value(); }));
  // The callback does come, but without a description: skipping is reported, not passed over in
  // silence.
  EXPECT_FALSE(*skipped);
}

TEST_F(CallPeerConnectionIntegration, ARelayOnlyAttemptWithoutRelayCandidatesRetriesWithoutHostCandidates) {
  auto events = std::make_shared<RecordingPeerDelegate>();
  auto connection = standalone(events, /*allowAllCandidates=*/false);
  // Nothing listens there: the attempt ends without a relay candidate.
  const std::vector<ICEServer> deadTurn = {{{"turn:127.0.0.1:9?transport=udp"}, "orvik", "secret"}};
  ASSERT_EQ(onPeerQueue(*connection, [&] { return connection->buildPeerConnection(deadTurn, "relay", false, true); }),
            BuildResult::built);
  // Reads the policy from WebRTC's configuration, so the test sees what is in force and not what
  // was asked for.
  auto policy = [&] { return onPeerQueue(*connection, [&] { return webrtcConnection(*connection)->GetConfiguration().type; }); };
  EXPECT_EQ(policy(), webrtc::PeerConnectionInterface::kRelay);
  // What to expect depends on the machine: dropping the relay-only rule makes sense only with a
  // routable IPv4 address, and without one the policy stays. Even when it is loosened, host
  // candidates stay out.
  const auto expected = hasRoutableIPv4() ? webrtc::PeerConnectionInterface::kNoHost : webrtc::PeerConnectionInterface::kRelay;
  // The first round makes the switch, where there is one; the second shows that another restart
  // neither undoes it nor goes further.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::optional<std::optional<std::string>> offer;
    connection->createIceRestartOffer([&](const std::optional<std::string>& description) { offer = description; });
    ASSERT_TRUE(pumpUntil([&] { return offer.has_value(); }));
    // Changing the policy does not cost the restart its offer; each attempt still brings one.
    EXPECT_TRUE(*offer);
    // The switch goes one way only.
    EXPECT_EQ(policy(), expected) << attempt;
  }
  EXPECT_TRUE(logged("[ICE] caller +"));
  EXPECT_TRUE(logged("ICE restart (caller) — new credentials, gathering again"));
  orvik::testing::closeAndRelease(connection);
}

}  // namespace
}  // namespace orvik
