/*
 * Runs two peer connections against each other in one process, and a local coturn relay for them
 * to connect through. The connect step builds both sides, carries offer, answer and candidates
 * between them as plain values, and waits for both to report connected. What each side says
 * arrives in its recording delegate on the main queue, so each wait here keeps running that queue
 * while it polls a condition. Work that must touch a connection's insides goes through its peer
 * queue instead. Closing comes last and waits for outstanding references before the object is
 * dropped.
 */
#include "calls/media/test_support/loopback_call.h"

#include <api/stats/rtcstats_objects.h>
#include <modules/audio_device/include/test_audio_device.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <future>
#include <random>
#include <thread>

#include "platform/test_support/background_process.h"
#include "platform/test_support/subprocess.h"
#include "platform/test_support/temp_dir.h"
#include "platform/test_support/wait_for.h"

namespace orvik::testing {
namespace {

// Hands back two things: the connection as the result and its recorder through `events`, which
// replaces whatever recorder that pointer held before.
std::shared_ptr<CallPeerConnection> makeSide(bool allowAllCandidates, std::shared_ptr<RecordingPeerDelegate>& events) {
  auto connection = CallPeerConnection::create({}, loopbackHooks(allowAllCandidates));
  events = std::make_shared<RecordingPeerDelegate>();
  connection->setDelegate(events);
  return connection;
}

// A loopback address of a relay's own, 127.a.b.c. coturn binds its listening
// sockets with SO_REUSEPORT, and the kernel lets a second coturn of the same
// user bind the same address and port beside the first without an error,
// then shares the clients out between the two by a hash of their addresses.
// A port found free stays free only until coturn binds it, and relays of
// other tests running beside this one pick theirs the same way: on one
// address, a relay of theirs could take this one's port, and a client whose
// allocations went to it reached a relay that knows other credentials, or
// one that a test's stop() never touches. Nothing else binds on an address
// of the relay's own.
std::string ownLoopbackAddress() {
  std::random_device random;
  std::uniform_int_distribution<int> part(1, 254);
  return "127." + std::to_string(part(random)) + "." + std::to_string(part(random)) + "." +
         std::to_string(part(random));
}

// A UDP port on `address` that nothing listens on right now.
// 0 when no port could be had.
int freeUdpPort(const std::string& address) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  // The zeroed port asks the kernel to pick a free one at bind; getsockname then overwrites
  // `bound` with the choice.
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  socklen_t length = sizeof bound;
  const bool ok = ::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) == 1 &&
                  ::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0;
  ::close(fd);
  // The port is stored in network byte order: the bytes 0x9C 0x40 become 40000.
  return ok ? ntohs(bound.sin_port) : 0;
}

}  // namespace

// What outlives a stop of the relay: address, port, relay range and secret stay here, so a later
// launch comes up where clients already look for it.
struct LocalTurnServer::State {
  TempDir runtime;
  std::string address = ownLoopbackAddress();
  int port = 0;
  int minRelayPort = LocalTurnServer::kFirstRelayPort;
  int maxRelayPort = LocalTurnServer::kLastRelayPort;
  std::string authSecret;
  // Declared last, so it is destroyed before `runtime`, the folder that holds the relay's pid file
  // and database.
  std::unique_ptr<BackgroundProcess> process;

  // Starts turnserver from the current fields and returns true only once it has printed its line
  // about general servers, for which it waits up to 10 seconds. Both the clients and the relayed
  // peers are on loopback, hence the flag that allows loopback peers.
  bool launch() {
    std::vector<std::string> argv{
        "turnserver", "-n", "--listening-ip=" + address, "--relay-ip=" + address,
        "--listening-port=" + std::to_string(port), "--lt-cred-mech", "--realm=orvik.test",
        "--allow-loopback-peers", "--no-tls", "--no-dtls", "--no-cli", "--log-file=stdout",
        "--min-port=" + std::to_string(minRelayPort), "--max-port=" + std::to_string(maxRelayPort), "--pidfile=" + (runtime.path() / "turn.pid").string(),
        "--userdb=" + (runtime.path() / "turn.db").string()};
    // An empty secret selects the one fixed user. Its name and password must match those that
    // iceServers() returns for the same case.
    if (authSecret.empty()) {
      argv.push_back("--user=orvik:secret");
    } else {
      argv.push_back("--use-auth-secret");
      argv.push_back("--static-auth-secret=" + authSecret);
    }
    process = BackgroundProcess::start(argv);
    return process && process->waitForLine(
                          [](const std::string& line) { return line.find("Total General servers") != std::string::npos; },
                          10.0);
  }
};

LocalTurnServer::LocalTurnServer(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here and not in the header, because unique_ptr needs the complete State to delete it.
LocalTurnServer::~LocalTurnServer() = default;

std::unique_ptr<LocalTurnServer> LocalTurnServer::start(int minRelayPort, int maxRelayPort,
                                                       const std::string& authSecret) {
  if (!hasProgram("turnserver")) return nullptr;
  auto state = std::make_unique<State>();
  state->port = freeUdpPort(state->address);
  if (state->port == 0) return nullptr;
  state->minRelayPort = minRelayPort;
  state->maxRelayPort = maxRelayPort;
  state->authSecret = authSecret;
  // On failure `state` goes out of scope and takes the process and the temporary folder with it.
  if (!state->launch()) return nullptr;
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<LocalTurnServer>(new LocalTurnServer(std::move(state)));
}

// May be called twice or before a restart: without a process it does nothing. Only the process
// goes, the rest of State is kept.
void LocalTurnServer::stop() {
  if (state_->process) state_->process->kill();
  state_->process.reset();
}

bool LocalTurnServer::restart(int onlyRelayPort, const std::string& authSecret) {
  stop();
  // Zero and the empty text mean "keep what was set". A single port stays in force afterwards:
  // after restart(61005) both bounds are 61005, and a plain restart() relays from 61005 again.
  if (onlyRelayPort != 0) state_->minRelayPort = state_->maxRelayPort = onlyRelayPort;
  if (!authSecret.empty()) state_->authSecret = authSecret;
  return state_->launch();
}

int LocalTurnServer::pid() const { return state_->process ? state_->process->pid() : 0; }

std::vector<ICEServer> LocalTurnServer::iceServers() const {
  const std::string url = "turn:" + state_->address + ":" + std::to_string(state_->port) + "?transport=udp";
  if (state_->authSecret.empty()) return {{{url}, "orvik", "secret"}};
  // The user name starts with its expiry in Unix seconds, an hour ahead: at 1700000000 it is
  // "1700003600:orvik". The password is computed over this exact text, so the two must be returned
  // together.
  const std::string user = std::to_string(std::time(nullptr) + 3600) + ":orvik";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), state_->authSecret.data(), static_cast<int>(state_->authSecret.size()),
       reinterpret_cast<const unsigned char*>(user.data()), user.size(), digest, &length);
  // Base64 turns each started group of 3 bytes into 4 characters: a SHA-1 digest of 20 bytes gives
  // 4 * ((20 + 2) / 3) = 28.
  std::string password(4 * ((length + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(password.data()), digest, static_cast<int>(length));
  return {{{url}, user, password}};
}

// Looks at the latest state only, so a side that connected and then dropped counts as not
// connected; saw() is the one that searches the whole history.
bool RecordingPeerDelegate::isConnected() const {
  return !states.empty() && states.back() == PeerConnectionState::connected;
}

bool RecordingPeerDelegate::saw(PeerConnectionState state) const {
  return std::find(states.begin(), states.end(), state) != states.end();
}

// Assigning a fresh object empties the candidates and sets `forwarded` to 0 in one step. The two
// must change together, as `forwarded` is an index into that list.
void RecordingPeerDelegate::clear() { *this = RecordingPeerDelegate(); }

std::string sdpOf(const std::string& descriptionJson) {
  // With exceptions turned off, bad JSON, the empty text included, gives a discarded value that is
  // no object. The checks then run in order, because operator[] on a const object needs the key to
  // exist.
  const auto json = nlohmann::json::parse(descriptionJson, nullptr, false);
  return json.is_object() && json.contains("sdp") && json["sdp"].is_string() ? json["sdp"].get<std::string>()
                                                                              : std::string();
}

std::shared_ptr<CallPeerConnection::TestHooks> loopbackHooks(bool allowAllCandidates) {
  auto hooks = std::make_shared<CallPeerConnection::TestHooks>();
  // WebRTC leaves loopback interfaces out by default, and here they are the intended path.
  hooks->allowLoopback = true;
  hooks->allowAllCandidates = allowAllCandidates;
  // A factory rather than a device, since the device needs a task queue factory that is only
  // passed in when the hook is called. Capturer and renderer both run at 48000 Hz, and neither
  // needs sound hardware.
  hooks->audioDevice = [](webrtc::TaskQueueFactory& taskQueues) {
    return rtc::scoped_refptr<webrtc::AudioDeviceModule>(webrtc::TestAudioDeviceModule::Create(
        &taskQueues, webrtc::TestAudioDeviceModule::CreatePulsedNoiseCapturer(1000, 48000),
        webrtc::TestAudioDeviceModule::CreateDiscardRenderer(48000)));
  };
  return hooks;
}

namespace {

// Turns the one stats callback into a future. A promise can be set and its future taken only once,
// so each request needs a new waiter.
class StatsWaiter : public webrtc::RTCStatsCollectorCallback {
 public:
  void OnStatsDelivered(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) override {
    report_.set_value(report);
  }
  std::future<rtc::scoped_refptr<const webrtc::RTCStatsReport>> report() { return report_.get_future(); }

 private:
  std::promise<rtc::scoped_refptr<const webrtc::RTCStatsReport>> report_;
};

}  // namespace

// Asks for the statistics on the peer queue but waits for the report outside it, so the queue
// stays free while WebRTC collects. The wait has no time limit.
std::uint64_t audioPacketsReceived(CallPeerConnection& side) {
  auto waiter = rtc::make_ref_counted<StatsWaiter>();
  auto report = waiter->report();
  const bool asked = onPeerQueue(side, [&] {
    auto* connection = webrtcConnection(side);
    if (connection) connection->GetStats(waiter.get());
    return connection != nullptr;
  });
  if (!asked) return 0;
  std::uint64_t packets = 0;
  for (const auto* inbound : report.get()->GetStatsOfType<webrtc::RTCInboundRTPStreamStats>()) {
    // Statistics members may be unset, so each is tested before it is read. Several inbound audio
    // streams are added up.
    if (inbound->kind.is_defined() && *inbound->kind == "audio" && inbound->packets_received.is_defined()) {
      packets += *inbound->packets_received;
    }
  }
  return packets;
}

// Leaves `connection` null. A null one is accepted, so a call that never got as far as building
// its sides can be destroyed too.
void closeAndRelease(std::shared_ptr<CallPeerConnection>& connection) {
  if (!connection) return;
  connection->close();
  // Empty work, used as a barrier: it returns after the peer queue has come to it, behind what was
  // queued earlier.
  onPeerQueue(*connection, [] {});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A count of 1 means that only the caller's reference is left. Other threads change the count,
  // so it is polled, and after 10 seconds the reference is dropped regardless.
  while (connection.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  connection.reset();
}

LoopbackCall::~LoopbackCall() {
  closeAndRelease(caller);
  closeAndRelease(callee);
}

void LoopbackCall::forwardCandidates() {
  auto forward = [](RecordingPeerDelegate& from, CallICEManager& to) {
    // `forwarded` persists between calls, so each candidate is handed over once: with 3 recorded
    // and `forwarded` at 1, this call passes on indexes 1 and 2.
    for (; from.forwarded < from.candidates.size(); ++from.forwarded) {
      const LocalIceCandidate& candidate = from.candidates[from.forwarded];
      to.addRemoteCandidate(candidate.candidate, candidate.sdpMid, candidate.sdpMLineIndex);
    }
  };
  // The buffers are named after the side that receives: what the caller gathered goes into the
  // callee's buffer, and the other way round.
  forward(*callerEvents, calleeCandidates);
  forward(*calleeEvents, callerCandidates);
}

bool LoopbackCall::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // WaitLimit takes seconds as a double, so 250 ms becomes 0.25.
  WaitLimit deadline(std::chrono::duration<double>(limit).count());
  while (!deadline.passed()) {
    // The queue runs before the check, so `done` sees what the callbacks just recorded. `done`
    // runs on this thread once per pass and may do work of its own, as waitConnected's does.
    main_.runUntilIdle();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

std::string LoopbackCall::connect(const std::vector<ICEServer>& servers, bool allowAllCandidates, bool again) {
  if (!again) {
    caller = makeSide(allowAllCandidates, callerEvents);
    callee = makeSide(allowAllCandidates, calleeEvents);
  } else {
    callerEvents->clear();
    calleeEvents->clear();
  }
  for (auto [side, buffer] : {std::pair{caller.get(), &callerCandidates}, std::pair{callee.get(), &calleeCandidates}}) {
    buffer->reset();
    // The buffer gets a plain pointer on purpose. A shared_ptr kept in it would hold the use count
    // above 1, and closeAndRelease would wait out its full 10 seconds.
    buffer->onApplyCandidate = [side](const std::string& candidate, const std::optional<std::string>& mid,
                                      std::int32_t index) { side->addICECandidate(candidate, mid, index); };
  }
  // buildPeerConnection runs on each side's own peer queue. The last argument is true for the
  // caller and false for the callee, which is built only if the caller's build succeeded.
  if (onPeerQueue(*caller, [&] { return caller->buildPeerConnection(servers, "all", isVideo, true); }) != BuildResult::built ||
      onPeerQueue(*callee, [&] { return callee->buildPeerConnection(calleeServers.value_or(servers), "all", isVideo, false); }) !=
          BuildResult::built) {
    return "build failed";
  }
  offerRequestedAt = std::chrono::steady_clock::now();
  caller->createOffer();
  if (!pumpUntil([&] { return !callerEvents->offers.empty() || !callerEvents->failures.empty(); }) ||
      callerEvents->offers.front().empty()) {
    return "no offer";
  }
  offerSdp = sdpOf(callerEvents->offers.front());
  bool offerApplied = false;
  // The answer is requested without waiting for the offer to be applied; the wait below covers
  // both. The callee's buffer is told of the remote description only in the callback, once it is
  // in place.
  callee->setRemoteDescription({"offer", offerSdp, std::nullopt}, [&] {
    offerApplied = true;
    calleeCandidates.remoteDescriptionWasSet();
  });
  callee->createAnswer();
  if (!pumpUntil([&] { return offerApplied && !calleeEvents->answers.empty(); }) || calleeEvents->answers.front().empty()) {
    return "no answer";
  }
  // The callee gathers as soon as its answer is set; its first candidates
  // reach the caller before the answer does.
  if (!pumpUntil([&] { return !calleeEvents->candidates.empty(); })) return "callee gathered nothing";
  // Must come before the answer is applied: the caller has no remote description yet, so its
  // buffer has to hold these candidates, and the next line counts them.
  forwardCandidates();
  heldBeforeAnswer = callerCandidates.pendingCandidates().size();
  bool answerApplied = false;
  caller->setRemoteDescription({"answer", sdpOf(calleeEvents->answers.front()), std::nullopt}, [&] {
    answerApplied = true;
    callerCandidates.remoteDescriptionWasSet();
  });
  if (!pumpUntil([&] { return answerApplied || !callerEvents->failures.empty(); }) || !answerApplied) {
    return "answer not applied";
  }
  return waitConnected() ? std::string() : "ICE did not connect";
}

bool LoopbackCall::waitConnected(std::chrono::milliseconds limit) {
  return pumpUntil(
      [&] {
        // Gathering goes on while the sides connect, so new candidates are passed on in every
        // pass.
        forwardCandidates();
        return callerEvents->isConnected() && calleeEvents->isConnected();
      },
      limit);
}

// Returns once the answer is applied and forwards no candidates itself. Those gathered for the
// restart wait in the recorders until waitConnected() or forwardCandidates() is called.
std::string LoopbackCall::restartIce() {
  // The outer optional tells whether the callback has run, the inner one whether it brought a
  // description. That keeps "still waiting" apart from "failed".
  std::optional<std::optional<std::string>> offer, answer;
  std::optional<bool> applied;
  caller->createIceRestartOffer([&](const std::optional<std::string>& description) { offer = description; });
  if (!pumpUntil([&] { return offer.has_value(); }) || !*offer) return "no restart offer";
  calleeCandidates.beginRenegotiation();
  callee->answerIceRestartOffer(
      {"offer", sdpOf(**offer), std::nullopt}, [&] { calleeCandidates.remoteDescriptionWasSet(); },
      [&](const std::optional<std::string>& description) { answer = description; });
  if (!pumpUntil([&] { return answer.has_value(); }) || !*answer) return "no restart answer";
  // Set before the answer is applied, so that the caller's buffer is in renegotiation until the
  // callback reports the new description.
  callerCandidates.beginRenegotiation();
  caller->applyIceRestartAnswer({"answer", sdpOf(**answer), std::nullopt}, [&](bool ok) {
    applied = ok;
    callerCandidates.remoteDescriptionWasSet();
  });
  if (!pumpUntil([&] { return applied.has_value(); }) || !*applied) return "restart answer not applied";
  return std::string();
}

}  // namespace orvik::testing
