// Incoming calls on virtual time against the recording fakes: the intake and
// its guards (decoy, recently ended at 179/180 s, busy, the ringing call
// announced again), the parked call and its replay (45/46 s, early Accept),
// offers and their acknowledgement, ghost rings, the single apply point in
// every arrival order, permission denial, declining, and my other devices.
#include <gtest/gtest.h>

#include <algorithm>

#include "calls/control/test_support/manager_harness.h"
#include "calls/control/test_support/offer_writer.h"

namespace orvik::testing {
namespace {

using Kind = CallState::Kind;
using Strings = std::vector<std::string>;
using nlohmann::json;

// Fixture for the incoming side: it inherits one manager with its fakes, and the helpers play the
// caller and the call server and read back what was sent. Tests that loop over rows or orders
// build a ManagerHarness of their own in each pass, because generations, recorded push ids and
// sockets would otherwise carry over; the helpers here see only the fixture's own harness, not
// those.
class IncomingCallTest : public ::testing::Test, public ManagerHarness {
 protected:
  // Announces an audio call. Without credentials the manager parks it and opens no socket, so
  // tests that need a connection sign in first.
  void ring(const std::string& pushId = "PUSH-1", const std::string& from = "4712", bool fromPush = false,
            bool identityGuessed = false) {
    manager->incomingCall().prepareSignalingForIncoming(from, std::optional<std::string>("Bob"), true, pushId,
                                                        "https://b/bob.png", fromPush, false, true, identityGuessed);
  }
  // Rings, and the call server takes the socket.
  void ringConnected(const std::string& pushId = "PUSH-1") {
    ring(pushId);
    // The socket to accept is opened by the announcement itself, so this has to follow ring().
    acceptSocket();
  }

  // A real offer of the caller's device `address` (written once per test).
  std::string offerText(const std::string& address = "4712_phoneB") {
    // The address counts on the first call only. Later calls return the same text whatever they
    // pass, which lets a test deliver one offer twice.
    if (!callerPeer_) {
      callerPeer_ = network.makePeer(address);
      callerPeer_->setDelegate(writer_);
      callerPeer_->build({{}, "all", false, true}, [this](BuildResult result) {
        if (result == BuildResult::built) callerPeer_->createOffer();
      });
      // The build result and the offer must have arrived before the text is read. Otherwise the
      // fallback is an empty string, on which json::parse in deliverOffer() throws.
      queue.runUntilIdle();
    }
    return writer_->offer.value_or("");
  }
  // `from` is a user number and a device joined by an underscore: "4712_phoneB" is user 4712 on
  // device phoneB. It is also the address of the fake caller unless `sdp` brings a text of its
  // own. A socket must already exist.
  void deliverOffer(const std::string& from = "4712_phoneB", std::optional<std::string> sdp = std::nullopt) {
    const std::string text = sdp ? *sdp : offerText(from);
    hub.last()->receive(socketio::encodeEvent(
        "call", json::array({{{"type", "offer"}, {"from", from}, {"to", "4711"}, {"isAudio", true},
                              {"sdp", json::parse(text)}}}),
        std::nullopt));
    queue.runUntilIdle();
  }
  // The call server's word that no call is waiting: the list in the reply is empty. For a ringing
  // call this starts the ghost-ring grace.
  void deliverNoPendingCall() {
    hub.last()->receive(socketio::encodeEvent("getPendingCall", json::array({{{"data", json::array()}}}), std::nullopt));
    queue.runUntilIdle();
  }
  // Every event of `name` sent on every connection, as its first argument.
  std::vector<json> sentEvents(const std::string& name) const {
    // Goes through the connections in the order they were opened, so what was sent before a
    // reconnect is included.
    std::vector<json> events;
    for (const auto& connection : hub.connections) {
      for (const auto& text : connection->sentPackets()) {
        const auto engine = socketio::decodeEnginePacket(text);
        // A packet passes two layers, the engine frame and the socket packet inside it. Whatever
        // fails to decode at either one is skipped.
        const auto packet = engine ? socketio::decodeSocketPacket(engine->payload) : std::nullopt;
        if (packet && packet->type == socketio::SocketPacketType::event && packet->data[0] == name) {
          // The event's name is element 0, its argument element 1. An event without an argument is
          // kept as null, so counting events still works.
          events.push_back(packet->data.size() > 1 ? packet->data[1] : json());
        }
      }
    }
    return events;
  }
  Strings myDeviceActions() const {
    Strings actions;
    // An argument without a type shows up as "?" instead of vanishing, so a malformed notice
    // breaks the comparison. A null argument would make value() throw.
    for (const auto& event : sentEvents("sendToMyDevices")) actions.push_back(event.value("type", "?"));
    return actions;
  }
  std::size_t commandCount(const std::string& name) const {
    return static_cast<std::size_t>(std::count(peer->commands.begin(), peer->commands.end(), name));
  }
  // Compares whole lines, not parts. When the wording of a port line changes, the checks that a
  // line is absent must change too, since they would go on passing.
  bool portsHave(const std::string& line, std::size_t from = 0) const {
    return std::find(ports.begin() + static_cast<std::ptrdiff_t>(from), ports.end(), line) != ports.end();
  }
  // Borrowed from the manager's state, so read it afresh after each step instead of keeping it.
  // Tests assert that it is not null before the first use.
  const CallSession* session() const { return manager->state().call.currentSession.get(); }

  std::shared_ptr<OfferWriter> writer_ = std::make_shared<OfferWriter>();
  // Empty until offerText() first needs it; that emptiness is what makes the offer be written
  // once.
  std::shared_ptr<FakePeerConnection> callerPeer_;
};

TEST_F(IncomingCallTest, AnAnnouncementRingsAndConnectsTheCallSocketEarly) {
  signIn();
  ring();
  // State, session and socket are checked before the queue runs: they must be in place when the
  // announcement returns.
  EXPECT_EQ(manager->callState(), CallState(Kind::ringing));
  EXPECT_EQ(manager->callGeneration(), 1);
  ASSERT_TRUE(session());
  EXPECT_EQ(session()->sessionId, "PUSH-1");
  EXPECT_EQ(session()->direction, CallDirection::incoming);
  EXPECT_EQ(session()->remoteUser.name, "Bob");
  EXPECT_EQ(session()->remoteUser.userNumber, "4712");
  EXPECT_EQ(session()->remoteUser.avatarURL, "https://b/bob.png");
  ASSERT_TRUE(hub.last());
  // The push id travels as the push token in the socket's address, so the connection is tied to
  // this call before anyone accepts.
  EXPECT_NE(hub.last()->url.find("userNumber=4711&deviceUdid=deskA&pushToken=PUSH-1&isFreeUser=false"),
            std::string::npos)
      << hub.last()->url;
  queue.runUntilIdle();
  // The whole list is compared, so the order counts and one extra effect fails the test.
  EXPECT_EQ(ports, (Strings{"inhibit Orvik Call In Progress", "tone ringtone",
                            "floating start Bob avatar=https://b/bob.png audio ringing=true"}));
  EXPECT_TRUE(logged("INCOMING 4712"));
  EXPECT_TRUE(logged("via incoming panel / web · audio"));
}

TEST_F(IncomingCallTest, AGuessedIdentityShowsUnknownCallerWithoutANumber) {
  signIn();
  // The last argument marks the identity as guessed. Number, name and picture are passed in all
  // the same, to show that none of them reaches the session.
  manager->incomingCall().prepareSignalingForIncoming("4712", std::optional<std::string>("Unknown"), true, "PUSH-1",
                                                      "https://b/bob.png", true, true, true, true);
  ASSERT_TRUE(session());
  EXPECT_EQ(session()->remoteUser.name, "Unknown Caller");
  EXPECT_EQ(session()->remoteUser.userNumber, "");
  EXPECT_FALSE(session()->remoteUser.avatarURL);
  EXPECT_FALSE(session()->remoteUser.isSubscribed);
  queue.runUntilIdle();
  EXPECT_TRUE(portsHave("floating start Unknown Caller avatar= audio ringing=true"));
  EXPECT_TRUE(logged("caller identity GUESSED (fixed when the offer arrives)"));
}

TEST_F(IncomingCallTest, DecoyAndWipeOutModesLetNothingRing) {
  signIn();
  manager->setSecurityState(true, false);
  ring();
  // The second way in, for a page that asks for the call window, must be stopped as well.
  // Generation 0 afterwards shows that neither path even started an attempt.
  manager->incomingCall().handleIncomingCall("4712", "Bob", true, "PUSH-1", true);
  EXPECT_EQ(manager->callState(), CallState(Kind::idle));
  EXPECT_EQ(manager->callGeneration(), 0);
  EXPECT_FALSE(hub.last());
}

TEST_F(IncomingCallTest, ACallEndedHereIsIgnoredFor180Seconds) {
  struct Row {
    double after;
    bool rings;
  };
  for (const Row row : {Row{179.0, false}, Row{180.0, true}}) {
    ManagerHarness h;
    h.signIn();
    h.manager->incomingCall().prepareSignalingForIncoming("4712", std::nullopt, true, "PUSH-1", "", false, false, true,
                                                          false);
    h.manager->hangUpCurrentCall();  // declines: clean-up 1.5 s later records the push id
    h.queue.advance(IncomingCall::kRejectCleanupSeconds);
    ASSERT_EQ(h.manager->callState(), CallState(Kind::idle));
    // The 180 seconds run from the clean-up, not from the decline. Counted from the decline, the
    // first row would already stand at 1.5 + 179 = 180.5 s and ring. The limit itself is outside
    // the window: at exactly 180 s the call rings.
    h.queue.advance(row.after);
    const auto mark = h.portsMark();
    // Read here instead of assumed, because cleaning up a call moves the generation on as well.
    const auto generation = h.manager->callGeneration();
    h.manager->incomingCall().prepareSignalingForIncoming("4712", std::nullopt, true, "PUSH-1", "", false, false, true,
                                                          false);
    h.queue.runUntilIdle();
    EXPECT_EQ(h.manager->callState(), CallState(row.rings ? Kind::ringing : Kind::idle)) << row.after;
    EXPECT_EQ(h.manager->callGeneration(), generation + (row.rings ? 1 : 0)) << row.after;
    if (!row.rings) {
      // The stale panel of the ended call goes.
      EXPECT_EQ(h.portsSince(mark), (Strings{"dismiss panel", "close audio", "close video", "floating end"}));
    }
  }
}

// A call to someone else is being placed when 4799 rings. All three paths answer 4799 with a
// single userBusy; they differ in whether my other devices hear of it, which is the second column.
TEST_F(IncomingCallTest, ABusyDeviceAnswersANewCallerBusyAndOnlySomePathsTellMyDevices) {
  struct Row {
    const char* path;
    Strings myDevices;
  };
  for (const Row& row : {Row{"prepare", {}}, Row{"handleIncomingCall", {"rejectCall"}},
                         Row{"sendBusyToNewCaller", {"rejectCall"}}}) {
    ManagerHarness h;
    h.signIn();
    h.placeCall();
    const std::string path = row.path;
    if (path == "prepare") {
      h.manager->incomingCall().prepareSignalingForIncoming("4799", std::nullopt, true, "PUSH-9", "", false, false,
                                                            true, false);
    } else if (path == "handleIncomingCall") {
      h.manager->incomingCall().handleIncomingCall("4799", std::nullopt, true, "PUSH-9", true);
    } else {
      h.manager->incomingCall().sendBusyToNewCaller("4799");
    }
    h.queue.runUntilIdle();
    EXPECT_EQ(h.callFrames(), Strings{"userBusy 4799 4711_deskA"}) << row.path;
    Strings actions;
    // myDeviceActions() reads the fixture's hub, not h's, so the raw packets are searched here.
    // Each notice found is entered as "rejectCall" by its event name alone, without reading its
    // type.
    for (const auto& connection : h.hub.connections) {
      for (const auto& text : connection->sentPackets()) {
        if (text.find("sendToMyDevices") != std::string::npos) actions.push_back("rejectCall");
      }
    }
    EXPECT_EQ(actions, row.myDevices) << row.path;
    // The call being placed goes on untouched: still calling, and no new attempt counted.
    EXPECT_EQ(h.manager->callState(), CallState(Kind::calling)) << row.path;
    EXPECT_EQ(h.manager->callGeneration(), 1) << row.path;
  }
}

TEST_F(IncomingCallTest, TheRingingCallAnnouncedAgainSendsNothing) {
  signIn();
  ringConnected();
  queue.runUntilIdle();
  const auto mark = portsMark();
  ring();                                                            // the page's panel after the push
  manager->incomingCall().handleIncomingCall("4712", "Bob", true, "PUSH-1", true);  // the page asks for the window
  // Without a push id the call is recognised by the caller's number.
  manager->incomingCall().handleIncomingCall("4712", "Bob", true, "", true);        // the same caller while it rings
  manager->incomingCall().sendBusyToNewCaller("4712");
  queue.runUntilIdle();
  // A userBusy here would turn away the very caller whose call is ringing, and a rejectCall would
  // stop the ring on my other devices.
  EXPECT_EQ(callFrames(), Strings{});
  EXPECT_EQ(myDeviceActions(), Strings{});
  EXPECT_EQ(manager->callState(), CallState(Kind::ringing));
  EXPECT_EQ(manager->callGeneration(), 1);
  // One line for each handleIncomingCall: asking again opens the call window but starts no second
  // ring, tone or floating window.
  EXPECT_EQ(portsSince(mark), (Strings{"open audio Bob 4712 image= dark incoming",
                                       "open audio Bob 4712 image= dark incoming"}));
}

TEST_F(IncomingCallTest, AnAnnouncementOfTheAnsweredCallDoesNotEndIt) {
  signIn();
  ringConnected();
  sendIceServers();
  manager->incomingCall().accept();
  queue.runUntilIdle();
  ASSERT_EQ(manager->callState(), CallState(Kind::connecting));
  // The frames are compared with this copy, so only what the late push adds can fail the test.
  const auto before = callFrames();
  ring();  // a late push of the call being answered
  queue.runUntilIdle();
  EXPECT_EQ(callFrames(), before);
  EXPECT_EQ(manager->callState(), CallState(Kind::connecting));
}

TEST_F(IncomingCallTest, AnEndedCallStillShownIsCleanedUpBeforeTheNextRings) {
  signIn();
  placeCall();
  manager->endCall();
  ASSERT_EQ(manager->callState(), CallState(Kind::ended));
  // Time has not moved since endCall(), so the delayed clean-up has not run and the ended call is
  // still in place. The new call has to clear it first. The placed call was generation 1, and the
  // two steps here bring it to 3.
  ring();
  EXPECT_EQ(manager->callState(), CallState(Kind::ringing));
  // The new attempt and the clean-up of the ended call each start one.
  EXPECT_EQ(manager->callGeneration(), 3);
  EXPECT_EQ(session()->sessionId, "PUSH-1");
}

TEST_F(IncomingCallTest, FreshCredentialsAfterARejectedTokenReconnectTheRingingCall) {
  signIn();
  ringConnected();
  hub.last()->receive(socketio::encodeEvent("invalid_token", json::array({{{"message", "token rejected"}}}),
                                            std::nullopt));
  queue.runUntilIdle();
  // A rejected token does not end the ring: the call stays and waits for new credentials.
  ASSERT_TRUE(manager->state().call.awaitingReauth);
  ASSERT_EQ(manager->callState(), CallState(Kind::ringing));
  const auto connections = hub.connections.size();
  manager->setCredentials({"4711", "deskA", "tok-fresh-0123456789", "Ann", ""});
  queue.runUntilIdle();
  EXPECT_FALSE(manager->state().call.awaitingReauth);
  // Exactly one new connection. It carries the fresh token and still the push token of the call
  // that rings, so the server can match it to the same call.
  ASSERT_EQ(hub.connections.size(), connections + 1);
  EXPECT_NE(hub.last()->url.find("token=tok-fresh-0123456789&userNumber=4711&deviceUdid=deskA&pushToken=PUSH-1"),
            std::string::npos)
      << hub.last()->url;
  EXPECT_EQ(manager->callState(), CallState(Kind::ringing));
}

// The times count from the first announcement. With credentials at 45 s the parked call is
// replayed, the limit included; at 46 s it is dropped.
TEST_F(IncomingCallTest, WithoutCredentialsTheCallIsParkedAndReplayedUpTo45Seconds) {
  struct Row {
    double credentialsAfter;
    bool rings;
  };
  for (const Row row : {Row{45.0, true}, Row{46.0, false}}) {
    ManagerHarness h;
    h.manager->incomingCall().prepareSignalingForIncoming("4712", std::optional<std::string>("Bob"), true, "PUSH-1", "",
                                                          false, false, true, false);
    // Parking asks for credentials, and nothing else happens yet: no ring and no socket.
    EXPECT_EQ(h.fetches, Strings{"incoming-call"});
    EXPECT_EQ(h.manager->callState(), CallState(Kind::idle));
    EXPECT_FALSE(h.hub.last());
    // The same call again 5 s later keeps the first record's time.
    h.queue.advance(5.0);
    h.manager->incomingCall().prepareSignalingForIncoming("4712", std::optional<std::string>("Bob"), true, "PUSH-1", "",
                                                          false, false, true, false);
    ASSERT_TRUE(h.manager->incomingCall().deferredIncoming());
    // Five seconds have already passed, so this lands at 45 or 46 s after the first record. Had
    // the repeat renewed the time, the 46 s row would be only 41 s old and would ring.
    h.queue.advance(row.credentialsAfter - 5.0);
    h.signIn();
    h.queue.runUntilIdle();
    // The record goes in both rows, replayed or too old, so it cannot ring at a later sign-in.
    EXPECT_FALSE(h.manager->incomingCall().deferredIncoming()) << row.credentialsAfter;
    EXPECT_EQ(h.manager->callState(), CallState(row.rings ? Kind::ringing : Kind::idle)) << row.credentialsAfter;
    EXPECT_EQ(h.hub.last() != nullptr, row.rings) << row.credentialsAfter;
  }
}

TEST_F(IncomingCallTest, AnotherCallReplacesTheParkedOne) {
  ring("PUSH-1", "4712");
  queue.advance(3.0);
  // There is room for one parked call. A different push id replaces the record, number included,
  // and PUSH-1 does not ring when credentials land.
  ring("PUSH-2", "4713");
  ASSERT_TRUE(manager->incomingCall().deferredIncoming());
  EXPECT_EQ(manager->incomingCall().deferredIncoming()->pushId, "PUSH-2");
  signIn();
  queue.runUntilIdle();
  ASSERT_TRUE(session());
  EXPECT_EQ(session()->sessionId, "PUSH-2");
  EXPECT_EQ(manager->state().call.remoteUserNumber, "4713");
}

TEST_F(IncomingCallTest, AnEarlyAcceptRingsAndAcceptsInOneGoWhenCredentialsLand) {
  ring();
  manager->incomingCall().acceptFromPanel("4712", "Bob", true, "PUSH-1", true);
  EXPECT_EQ(fetches, (Strings{"incoming-call", "accept-incoming"}));
  ASSERT_TRUE(manager->incomingCall().deferredIncoming());
  // The accept marks the record that is already parked instead of making a second one, so the
  // replay both rings and accepts.
  EXPECT_TRUE(manager->incomingCall().deferredIncoming()->acceptWhenReady);
  queue.advance(10.0);
  signIn();
  queue.runUntilIdle();
  // Still ringing: the accept is remembered, but it needs a peer connection, and that needs the
  // socket and the ICE servers that come below.
  EXPECT_EQ(manager->callState(), CallState(Kind::ringing));
  EXPECT_TRUE(manager->incomingCall().autoAcceptPending());
  // The watchdog already runs while the accept waits, so an accept that never gets its connection
  // cannot hang for ever.
  EXPECT_TRUE(manager->incomingCall().acceptWatchdogArmed());
  acceptSocket();
  sendIceServers();
  // The peer connection is ready: the accept runs.
  EXPECT_EQ(manager->callState(), CallState(Kind::connecting));
  EXPECT_EQ(myDeviceActions(), Strings{"acceptCall"});
}

// An Accept parked before credentials and replayed after decoy mode came on
// answers nothing: no socket, no window, nothing rings.
TEST_F(IncomingCallTest, DecoyModeLetsNoParkedOrFallbackAcceptThrough) {
  ring();
  manager->incomingCall().acceptFromPanel("4712", "Bob", true, "PUSH-1", true);
  ASSERT_TRUE(manager->incomingCall().deferredIncoming());
  // Switched on between the parking and the sign-in, so it is the replay that meets the guard, not
  // the announcement.
  manager->setSecurityState(true, false);
  signIn();
  queue.runUntilIdle();
  // Now with credentials and for a call never announced: this takes the fallback path, which needs
  // the guard just as much.
  manager->incomingCall().acceptFromPanel("4712", "Bob", false, "PUSH-2", true);
  queue.runUntilIdle();
  EXPECT_EQ(manager->callState(), CallState(Kind::idle));
  EXPECT_FALSE(hub.last());
  for (const auto& line : ports) EXPECT_FALSE(line.starts_with("open ")) << line;
  EXPECT_TRUE(logged("[IncomingFlow] Accept ignored — decoy/wipeout active"));
}

// No announcement came before this accept, so there is no call to answer yet. The accept makes the
// attempt itself, opens the socket and stays pending until the connection is ready.
TEST_F(IncomingCallTest, TheFallbackAcceptStartsACallAttemptOfItsOwn) {
  signIn();
  manager->incomingCall().acceptFromPanel("4712", "Bob", false, "PUSH-1", true);
  EXPECT_EQ(manager->callGeneration(), 1);
  EXPECT_EQ(manager->callState(), CallState(Kind::ringing));
  EXPECT_TRUE(manager->incomingCall().autoAcceptPending());
  ASSERT_TRUE(hub.last());
  queue.runUntilIdle();
  EXPECT_TRUE(portsHave("open video Bob 4712 image= dark connecting"));
  // The user has already accepted, so the windows open as connecting and the floating one does not
  // ring.
  EXPECT_TRUE(portsHave("floating start Bob avatar= video ringing=false"));
  EXPECT_FALSE(portsHave("inhibit Orvik Call In Progress"));
  // 20 s without an answer: the accept watchdog ends the call.
  queue.advance(IncomingCall::kAcceptWatchdogSeconds);
  EXPECT_EQ(manager->callState(), CallState(Kind::ended));
  EXPECT_TRUE(logged("ACCEPT WATCHDOG: answer still not sent 20s after accept (accepted on panel before the call "
                     "socket existed)"));
}

TEST_F(IncomingCallTest, TheRingingCallersOfferIsStoredAndAcknowledged) {
  signIn();
  ringConnected();
  deliverOffer();
  const auto& call = manager->state().call;
  const auto& stored = manager->incomingCall().pendingRemoteOffer();
  ASSERT_TRUE(stored);
  // The full address is kept with the offer, because the answer goes back to that one device. The
  // device part also goes into the call state.
  EXPECT_EQ(stored->from, "4712_phoneB");
  EXPECT_EQ(call.remoteDeviceUdid, "phoneB");
  const auto frames = sentEvents("call");
  ASSERT_EQ(frames.size(), 1u);
  // Sender and receiver are swapped against the offer, and my own address now names this device.
  // The comparison is exact, so a field added to the acknowledgement has to be added here.
  EXPECT_EQ(frames[0], (json{{"type", "offerReceived"}, {"to", "4712_phoneB"}, {"from", "4711_deskA"},
                             {"isAudio", true}, {"iceRestartV1", true}}));
  // Delivered again by the pending-call record: dropped.
  deliverOffer();
  EXPECT_EQ(sentEvents("call").size(), 1u);
  EXPECT_TRUE(logged("ignoring duplicate"));
}

TEST_F(IncomingCallTest, AStrangersOfferNeverTakesOverACallerThePageNamed) {
  signIn();
  ringConnected();
  // This caller was named by the announcement and not guessed, so an offer may not replace him.
  // Compare the next test, where a guessed caller is corrected.
  deliverOffer("4799_evil");
  EXPECT_FALSE(manager->incomingCall().pendingRemoteOffer());
  EXPECT_EQ(manager->state().call.remoteUserNumber, "4712");
  EXPECT_EQ(session()->remoteUser.userNumber, "4712");
  // Neither an acknowledgement nor a userBusy goes out to the other caller.
  EXPECT_EQ(callFrames(), Strings{});
  EXPECT_TRUE(logged("Offer from 4799 while busy with 4712 — ignoring it, sending nothing"));
}

TEST_F(IncomingCallTest, TheOfferCorrectsAGuessedCallerAndAsksThePageSafely) {
  signIn();
  manager->incomingCall().prepareSignalingForIncoming("4700", std::nullopt, true, "PUSH-1", "", false, false, true,
                                                      true);
  acceptSocket();
  // A number holding a double quote and a closing bracket. Pasted into a script as it stands, it
  // would end the string literal early and leave the rest to run as code.
  const std::string hostile = "47\");alert(1);//";
  // Only the event's sender carries the odd number. The offer itself is written under an ordinary
  // address, so the test depends on nothing but how the sender is handled.
  deliverOffer(hostile + "_phoneB", offerText("4712_phoneB"));
  EXPECT_EQ(manager->state().call.remoteUserNumber, hostile);
  EXPECT_EQ(session()->remoteUser.userNumber, hostile);
  // A live offer brings no name, so the number stands in for it until the page answers.
  EXPECT_EQ(session()->remoteUser.name, hostile);
  // The quote inside the number must arrive escaped with a backslash, so that the whole number
  // stays one string argument.
  const std::string expected = "if (typeof window.__orvikResolveCallerIdentity === 'function') "
                               "window.__orvikResolveCallerIdentity(\"47\\\");alert(1);//\");";
  EXPECT_EQ(std::count(page->scripts.begin(), page->scripts.end(), expected), 1) << ::testing::PrintToString(page->scripts);
  // Looks for the unescaped form in every script, not just in the one that asks for the identity.
  for (const auto& script : page->scripts) EXPECT_EQ(script.find("(\"47\");"), std::string::npos) << script;
  // Ringing: the panel and the audio screen show the offer's caller; the
  // panel waits for the page's name (no name came with a live offer).
  EXPECT_TRUE(portsHave("panel identity " + hostile + " " + hostile + " image="));
  EXPECT_TRUE(portsHave("audio screen identity " + hostile + " " + hostile + " image="));
  EXPECT_FALSE(portsHave("panel revealed"));

  // The page's answer is the final word.
  const auto mark = portsMark();
  manager->incomingCall().callerIdentityResolved(hostile, "Eve", std::optional<std::string>("https://e/eve.png"), true);
  queue.runUntilIdle();
  EXPECT_EQ(session()->remoteUser.name, "Eve");
  EXPECT_EQ(portsSince(mark), (Strings{"panel identity Eve " + hostile + " image=https://e/eve.png gold",
                                       "audio screen identity Eve " + hostile + " image=https://e/eve.png gold",
                                       "panel revealed"}));
}

// The server says that no call is pending 9 s into the ring. A ring from a push goes at once, one
// from the page after 5 s, and one whose credentials were just renewed after 9 s.
TEST_F(IncomingCallTest, AGhostRingIsDismissedAfterItsGrace) {
  struct Row {
    const char* name;
    bool fromPush;
    bool freshCredentials;  // handed over again 6 s before the server's word
    double grace;
  };
  for (const Row& row : {Row{"push ring", true, false, 0.0}, Row{"page ring", false, false, 5.0},
                         Row{"page ring right after credentials", false, true, 9.0}}) {
    ManagerHarness h;
    h.signIn();
    h.manager->incomingCall().prepareSignalingForIncoming("4712", std::nullopt, true, "PUSH-1", "", row.fromPush, false,
                                                          true, false);
    h.acceptSocket();
    h.queue.advance(3.0);
    if (row.freshCredentials) h.signIn();
    h.queue.advance(6.0);
    h.hub.last()->receive(
        socketio::encodeEvent("getPendingCall", json::array({{{"data", json::array()}}}), std::nullopt));
    h.queue.runUntilIdle();
    if (row.grace > 0) {
      // Checks both sides of the limit: for a grace of 5 s the ring is still there at 4.9 s and
      // gone at 5.0 s.
      h.queue.advance(row.grace - 0.1);
      EXPECT_EQ(h.manager->callState(), CallState(Kind::ringing)) << row.name;
      h.queue.advance(0.1);
    }
    // Idle, not ended or rejected: a ghost ring leaves without a closing screen, and the caller is
    // sent nothing.
    EXPECT_EQ(h.manager->callState(), CallState(Kind::idle)) << row.name;
    EXPECT_EQ(h.callFrames(), Strings{}) << row.name;
  }
}

TEST_F(IncomingCallTest, AnOfferWithinTheGraceKeepsTheRing) {
  signIn();
  ringConnected();
  deliverNoPendingCall();
  queue.advance(2.0);
  deliverOffer();
  // The page ring has 5 s of grace and the offer came after 2 s. Ten more seconds take the clock
  // well past the limit, and the log line shows that the dismissal came due and was called off.
  queue.advance(10.0);
  EXPECT_EQ(manager->callState(), CallState(Kind::ringing));
  EXPECT_TRUE(logged("Ghost-ring dismiss skipped"));
}

// The three things an answer needs, in every order, after the user accepted
// (on the call window, or on the panel before the peer connection was
// ready): the offer is applied once, one answer and one accept broadcast go
// out.
TEST_F(IncomingCallTest, EveryArrivalOrderAppliesTheOfferOnceWithOneAcceptBroadcast) {
  enum Event { peerReady, captureReadyForAnswer, offerStored };
  std::vector<Event> order = {peerReady, captureReadyForAnswer, offerStored};
  // next_permutation() reaches all 3! = 6 orders only from the ascending one. After the last it
  // returns false and leaves the list ascending again, so the second outer pass also starts right,
  // which makes 12 runs.
  std::sort(order.begin(), order.end());
  for (const bool onPanel : {false, true}) {
    do {
      std::string name = onPanel ? "panel:" : "window:";
      for (auto event : order) name += event == peerReady ? " peer" : event == captureReadyForAnswer ? " capture" : " offer";
      ManagerHarness h;
      h.signIn();
      // Keeps the capture from finishing by itself, so that its readiness becomes an event the
      // test can place in the order.
      h.capture.holdCapture = true;
      h.manager->incomingCall().prepareSignalingForIncoming("4712", std::optional<std::string>("Bob"), true, "PUSH-1",
                                                            "", false, false, true, false);
      h.acceptSocket();
      if (onPanel) {
        h.manager->incomingCall().acceptFromPanel("4712", "Bob", true, "PUSH-1", true);
      } else {
        h.manager->incomingCall().accept();
      }
      h.queue.runUntilIdle();

      // The caller's offer, written by a fake peer of the same network.
      auto writer = std::make_shared<OfferWriter>();
      auto caller = h.network.makePeer("4712_phoneB");
      caller->setDelegate(writer);
      caller->build({{}, "all", false, true}, [&](BuildResult r) {
        if (r == BuildResult::built) caller->createOffer();
      });
      // The build callback refers to the local `caller`, so it has to run before this pass ends.
      h.queue.runUntilIdle();
      ASSERT_TRUE(writer->offer) << name;

      for (auto event : order) {
        switch (event) {
          case peerReady: h.sendIceServers(); break;
          case captureReadyForAnswer:
            // The hold is lifted before finishing. A panel accept waits for the peer connection,
            // so the capture may not have started yet; one that starts later must then finish
            // unaided.
            h.capture.holdCapture = false;
            h.capture.finishCapture();
            break;
          case offerStored:
            h.hub.last()->receive(socketio::encodeEvent(
                "call", json::array({{{"type", "offer"}, {"from", "4712_phoneB"}, {"to", "4711"}, {"isAudio", true},
                                      {"sdp", json::parse(*writer->offer)}}}),
                std::nullopt));
            break;
        }
        // Each event takes full effect before the next arrives. Without this the three would pile
        // up in the queue and the order would test little.
        h.queue.runUntilIdle();
      }
      const auto count = [&](const std::string& command) {
        return std::count(h.peer->commands.begin(), h.peer->commands.end(), command);
      };
      // Each arrival may be the one that completes the set, so applying the offer is open to
      // doubling. A second remote description or answer would show up in these counts.
      EXPECT_EQ(count("setRemoteDescription"), 1) << name;
      EXPECT_EQ(count("createAnswer"), 1) << name;
      const auto frames = h.callFrames();
      EXPECT_EQ(std::count(frames.begin(), frames.end(), "answer 4712_phoneB 4711_deskA"), 1) << name;
      int broadcasts = 0;
      for (const auto& connection : h.hub.connections) {
        for (const auto& text : connection->sentPackets()) {
          if (text.find("\"sendToMyDevices\"") != std::string::npos) ++broadcasts;
        }
      }
      EXPECT_EQ(broadcasts, 1) << name;
      EXPECT_EQ(h.manager->callState(), CallState(Kind::connecting)) << name;
      EXPECT_TRUE(h.manager->state().call.localAnswerSent) << name;
      EXPECT_FALSE(h.manager->incomingCall().acceptWatchdogArmed()) << name;
      // Nothing ends the call while ICE gets going.
      h.queue.advance(IncomingCall::kAcceptWatchdogSeconds + 1);
      EXPECT_NE(h.manager->callState(), CallState(Kind::ended)) << name;
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

TEST_F(IncomingCallTest, ADeniedMicrophoneEndsTheCallWithItsReason) {
  signIn();
  ringConnected();
  sendIceServers();
  authorization.answers[platform::CaptureDevice::microphone] = false;
  // Leaves the permission question open, so the state between the question and its answer can be
  // checked.
  authorization.holdAnswers = true;
  manager->incomingCall().accept();
  EXPECT_EQ(manager->callState(), CallState(Kind::connecting));
  // The system answers later, on a thread of its own.
  authorization.answerAll();
  // Still connecting: the answer is passed on through the queue and not handled on the thread it
  // came on, so nothing changes until the queue runs.
  EXPECT_EQ(manager->callState(), CallState(Kind::connecting));
  queue.runUntilIdle();
  EXPECT_EQ(manager->callState(), CallState(Kind::ended));
  // An audio call asks for the microphone only, and once.
  EXPECT_EQ(authorization.asked, std::vector<platform::CaptureDevice>{platform::CaptureDevice::microphone});
  EXPECT_TRUE(alerts.shown.empty());
  // The END line with its reason is written by the delayed clean-up, not at the moment the call
  // ends.
  queue.advance(5.0);
  EXPECT_TRUE(logged("■ END — microphone permission denied"));
}

TEST_F(IncomingCallTest, APermissionAnswerForAnEarlierCallTouchesNothing) {
  signIn();
  ringConnected();
  sendIceServers();
  authorization.holdAnswers = true;
  manager->incomingCall().accept();
  // Ends the call while its permission question is still open, so the answer outlives the call it
  // was asked for.
  manager->endCall();
  queue.advance(5.0);
  ring("PUSH-2");
  // The answer is a yes, but for the first call. Acting on it would start the microphone and the
  // accept of PUSH-2, which the user has not answered.
  authorization.answerAll();
  queue.runUntilIdle();
  EXPECT_EQ(manager->callState(), CallState(Kind::ringing));
  EXPECT_FALSE(manager->incomingCall().acceptWatchdogArmed());
  EXPECT_FALSE(portsHave("start capture audio"));
}

TEST_F(IncomingCallTest, AcceptWithoutAMicrophoneEndsTheCallWithAnAlert) {
  signIn();
  ringConnected();
  capture.microphone = false;
  manager->incomingCall().accept();
  // Ended before the queue runs: a missing device is noticed within accept() itself. Unlike a
  // denied permission, it is explained to the user with an alert.
  EXPECT_EQ(manager->callState(), CallState(Kind::ended));
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].first, "No Microphone Found");
}

TEST_F(IncomingCallTest, AcceptOnAStalePanelOfACallEndedHereIsIgnored) {
  signIn();
  ring();
  manager->incomingCall().decline();
  // The push id is recorded by this clean-up. The accept 10 s later falls well within the 180 s
  // and counts as one for a call that is over.
  queue.advance(IncomingCall::kRejectCleanupSeconds);
  const auto connections = hub.connections.size();
  queue.advance(10.0);
  const auto mark = portsMark();
  manager->incomingCall().acceptFromPanel("4712", "Bob", true, "PUSH-1", true);
  queue.runUntilIdle();
  EXPECT_EQ(manager->callState(), CallState(Kind::idle));
  EXPECT_EQ(hub.connections.size(), connections);
  // The same four lines as for a repeated announcement of an ended call: the stale windows are
  // cleared away and no socket is opened.
  EXPECT_EQ(portsSince(mark), (Strings{"dismiss panel", "close audio", "close video", "floating end"}));
}

TEST_F(IncomingCallTest, AVideoCallAnsweredWithoutACameraGoesOnWithTheCameraOff) {
  signIn();
  manager->incomingCall().prepareSignalingForIncoming("4712", std::optional<std::string>("Bob"), false, "PUSH-1", "",
                                                      false, false, false, false);
  acceptSocket();
  sendIceServers();
  // The camera goes missing only after the connection is ready, so the accept below runs straight
  // through and has to deal with it.
  capture.camera = false;
  const auto mark = portsMark();
  manager->incomingCall().acceptFromPanel("4712", "Bob", false, "PUSH-1", false);
  queue.runUntilIdle();
  EXPECT_EQ(manager->callState(), CallState(Kind::connecting));
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0], (std::pair<std::string, std::string>{
                                 "No Camera Found", "No camera is connected. The call will continue with audio only."}));
  const auto since = portsSince(mark);
  // Only the presence of these lines is checked, not their order. Capture still starts as a video
  // capture, with the camera marked off in the windows.
  for (const char* line : {"open video Bob 4712 image= light connecting", "capture camera off",
                           "camera off in windows", "start capture video", "clear incoming",
                           "floating awaitingAccept false"}) {
    EXPECT_NE(std::find(since.begin(), since.end(), line), since.end()) << line;
  }
  // The call keeps its video type although the camera is off.
  EXPECT_EQ(session()->type, CallType::video);
}

// The camera's frames go into the source the connection made for the call,
// so the camera starts only once the connection is built, however early the
// call window's Accept came.
TEST_F(IncomingCallTest, AVideoCallAcceptedBeforeItsConnectionExistsStartsTheCameraIntoTheConnectionsSource) {
  signIn();
  manager->incomingCall().prepareSignalingForIncoming("4712", std::optional<std::string>("Bob"), false, "PUSH-1", "",
                                                      false, false, false, false);
  acceptSocket();
  const auto mark = portsMark();
  manager->incomingCall().accept();
  queue.runUntilIdle();
  EXPECT_EQ(manager->callState(), CallState(Kind::connecting));
  auto since = portsSince(mark);
  // Accepted, but without ICE servers there is no connection yet, and so no source for the frames
  // to go into.
  EXPECT_EQ(std::count(since.begin(), since.end(), "start capture video"), 0) << ::testing::PrintToString(since);

  sendIceServers();
  since = portsSince(mark);
  const auto attach = std::find_if(since.begin(), since.end(), [](const std::string& l) { return l.starts_with("attach video"); });
  const auto start = std::find(since.begin(), since.end(), "start capture video");
  ASSERT_NE(attach, since.end()) << ::testing::PrintToString(since);
  ASSERT_NE(start, since.end()) << ::testing::PrintToString(since);
  // Both iterators point into the same copy of the lines, so comparing them compares the order:
  // the source is attached first, then the camera starts.
  EXPECT_LT(attach, start);
  // Both the accept and the finished connection could start the capture; it must happen once.
  EXPECT_EQ(std::count(since.begin(), since.end(), "start capture video"), 1);
}

TEST_F(IncomingCallTest, WithoutACallSocketTheAcceptGoesThroughThePage) {
  signIn();
  ringConnected();
  // The call goes on ringing without its socket, so the accept notice to my other devices cannot
  // take its usual way.
  signaling->disconnect();
  manager->incomingCall().acceptFromPanel("4712", "Bob", true, "PUSH-1", true);
  queue.runUntilIdle();
  // The script tests for the page's function first and returns whether it found it, so a page
  // without the function gives false instead of an error.
  const std::string script = "(function(){ if (window.__orvikBroadcastAccept) { "
                             "window.__orvikBroadcastAccept({ nativeUnavailable: true }); return true; } "
                             "return false; })();";
  EXPECT_EQ(std::count(page->scripts.begin(), page->scripts.end(), script), 1)
      << ::testing::PrintToString(page->scripts);
  // A second accept (the call window's) sends no second broadcast.
  manager->incomingCall().accept();
  queue.runUntilIdle();
  EXPECT_EQ(std::count(page->scripts.begin(), page->scripts.end(), script), 1);
}

TEST_F(IncomingCallTest, DecliningAnswersBusyTellsMyDevicesAndThePageThenCleansUp) {
  signIn();
  ringConnected();
  deliverOffer();
  const auto mark = portsMark();
  manager->incomingCall().decline();
  EXPECT_EQ(manager->callState(), CallState(Kind::rejected));
  queue.runUntilIdle();
  // The first frame acknowledges the offer delivered above, the second is the decline. It goes to
  // the user number 4712, not to the one device that sent the offer.
  EXPECT_EQ(callFrames(), (Strings{"offerReceived 4712_phoneB 4711_deskA", "userBusy 4712 4711_deskA"}));
  EXPECT_EQ(myDeviceActions(), Strings{"rejectCall"});
  EXPECT_NE(std::find(page->scripts.begin(), page->scripts.end(),
                      "if (typeof window.__orvikBroadcastReject === 'function') window.__orvikBroadcastReject();"),
            page->scripts.end());
  EXPECT_EQ(portsSince(mark), (Strings{"stop tone", "timer Call rejected", "connected false", "close audio",
                                       "close video", "dismiss panel"}));
  // The session outlives the decline, so the windows can still show "Call rejected" until the
  // clean-up.
  EXPECT_TRUE(session());
  queue.advance(1.4);
  EXPECT_EQ(manager->callState(), CallState(Kind::rejected));
  // Together 1.5 s, the clean-up delay: rejected until then, idle from then on, with the push id
  // recorded as ended.
  queue.advance(0.1);
  EXPECT_EQ(manager->callState(), CallState(Kind::idle));
  EXPECT_TRUE(manager->incomingCall().wasRecentlyEnded("PUSH-1"));
  EXPECT_TRUE(logged("■ END — declined by me"));
}

// What my other devices did: an accept or decline concerns only the call
// that rings here; an end also ends the call this device places or has
// answered, since one user has one call at a time.
TEST_F(IncomingCallTest, MyOtherDevicesStopTheRingAndTheirEndEndsMyCall) {
  enum class Here { ringing, answered, placing };
  enum class After { unchanged, dismissed, ended };
  struct Row {
    const char* name;
    Here here;
    std::optional<std::string> action;
    // Without a push id the notice counts for whatever call is here; with one it counts only for
    // that call.
    std::optional<std::string> pushId;
    After after;
    // Null in the rows where nothing changes. Their branch below does not read it, and a new row
    // with another outcome needs a text, because it is joined to a string.
    const char* reason;
  };
  // Action names are matched exactly, so "AcceptCall" counts as unknown. PUSH-1 is the call here,
  // PUSH-9 some other one.
  const std::vector<Row> rows = {
      {"accepted elsewhere", Here::ringing, "acceptCall", std::nullopt, After::dismissed,
       "answered on another of my devices"},
      {"declined elsewhere", Here::ringing, "rejectCall", std::nullopt, After::dismissed,
       "declined on another of my devices"},
      {"ended elsewhere", Here::ringing, "endCall", std::nullopt, After::dismissed, "ended on another of my devices"},
      {"accepted elsewhere, this call", Here::ringing, "acceptCall", "PUSH-1", After::dismissed,
       "answered on another of my devices"},
      {"accepted elsewhere, another call", Here::ringing, "acceptCall", "PUSH-9", After::unchanged, nullptr},
      {"unknown action", Here::ringing, "AcceptCall", std::nullopt, After::unchanged, nullptr},
      {"no action", Here::ringing, std::nullopt, std::nullopt, After::unchanged, nullptr},
      {"an accept elsewhere during my answered call", Here::answered, "acceptCall", std::nullopt, After::unchanged,
       nullptr},
      {"a decline elsewhere while I place a call", Here::placing, "rejectCall", std::nullopt, After::unchanged, nullptr},
      {"an end elsewhere during my answered call", Here::answered, "endCall", std::nullopt, After::ended,
       "ended on another of my devices"},
      {"an end elsewhere of my answered call", Here::answered, "endCall", "PUSH-1", After::ended,
       "ended on another of my devices"},
      {"an end elsewhere of another call", Here::answered, "endCall", "PUSH-9", After::unchanged, nullptr},
      {"an end elsewhere while I place a call", Here::placing, "endCall", std::nullopt, After::ended,
       "ended on another of my devices"},
  };
  for (const auto& row : rows) {
    ManagerHarness h;
    h.signIn();
    if (row.here == Here::placing) {
      h.placeCall();
    } else {
      h.manager->incomingCall().prepareSignalingForIncoming("4712", std::nullopt, true, "PUSH-1", "", false, false,
                                                            true, false);
      h.acceptSocket();
    }
    if (row.here == Here::answered) {
      h.sendIceServers();
      h.manager->incomingCall().accept();
      h.queue.runUntilIdle();
    }
    // Taken after the setup, so the checks measure only what the notice changes.
    const auto before = h.manager->callState();
    const auto framesBefore = h.callFrames().size();
    h.manager->incomingCall().otherDeviceActed(row.action, row.pushId);
    h.queue.runUntilIdle();
    switch (row.after) {
      case After::dismissed:
        EXPECT_EQ(h.manager->callState(), CallState(Kind::idle)) << row.name;
        EXPECT_TRUE(h.logged(std::string("■ END — ") + row.reason)) << row.name;
        // The caller hears nothing from this device: a userBusy or endCall from here would disturb
        // the call that another of my devices has just taken.
        EXPECT_EQ(h.callFrames(), Strings{}) << row.name;
        break;
      case After::ended: {
        EXPECT_EQ(h.manager->callState(), CallState(Kind::ended)) << row.name;
        EXPECT_TRUE(h.logged("[NativeCallMgr] endCall — callState=")) << row.name;
        // The peer is told, as for any hang-up here.
        const auto frames = h.callFrames();
        // Searches only the frames sent after the notice. rfind() at position 0 tests for a
        // prefix, which leaves the rest of the address open.
        EXPECT_TRUE(std::any_of(frames.begin() + static_cast<std::ptrdiff_t>(framesBefore), frames.end(),
                                [](const std::string& f) { return f.rfind("endCall 4712", 0) == 0; }))
            << row.name;
        // Until the clean-up only the endCall line is logged; the END line with the reason follows
        // here.
        h.queue.advance(NativeCallManager::kCleanupAfterEndSeconds);
        EXPECT_TRUE(h.logged(std::string("■ END — ") + row.reason)) << row.name;
        break;
      }
      case After::unchanged:
        EXPECT_EQ(h.manager->callState(), before) << row.name;
        EXPECT_FALSE(h.logged("■ END")) << row.name;
        EXPECT_EQ(h.callFrames().size(), framesBefore) << row.name;
        break;
    }
  }
}

TEST_F(IncomingCallTest, TheSocketsNoticeFromMyOtherDeviceStopsTheRing) {
  signIn();
  ringConnected();
  // The same notice as the "declined elsewhere" row above, but sent through the socket, so the way
  // from the event to otherDeviceActed() is covered as well. It carries no push id and so applies
  // to the call that rings.
  hub.last()->receive(socketio::encodeEvent("sendToMyDevices", json::array({{{"type", "rejectCall"}}}), std::nullopt));
  queue.runUntilIdle();
  EXPECT_EQ(manager->callState(), CallState(Kind::idle));
  EXPECT_TRUE(logged("■ END — declined on another of my devices"));
}

}  // namespace
}  // namespace orvik::testing
