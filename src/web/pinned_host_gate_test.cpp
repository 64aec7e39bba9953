#include "web/pinned_host_gate.h"

#include <memory>
#include <optional>

#include <glib.h>
#include <gtest/gtest.h>

#include "core/service_config.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/test_support/local_web_server.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/temp_dir.h"
#include "web/certificate_pinning.h"

namespace orvik {
namespace {

using testing::LocalWebServer;
using testing::runMainLoopUntil;
using testing::TempDir;
using testing::TestCertificates;

ServiceConfig pinnedLoopback() {
  ServiceConfig service = ServiceConfig::defaults();
  service.pinnedWebHost = "127.0.0.1";
  return service;
}

// Handshakes that answer when the test says.
struct RecordedHandshakes {
  struct Call {
    std::string host;
    int port;
    PinnedHostGate::HandshakeDone done;
  };
  std::vector<Call> calls;
  PinnedHostGate::Handshake handshake() {
    return [this](const std::string& host, int port, PinnedHostGate::HandshakeDone done) {
      calls.push_back({host, port, std::move(done)});
    };
  }
  void answer(std::size_t index, bool pinned) { calls.at(index).done({pinned, pinned ? "" : "bad chain"}); }
};

TEST(PinnedHostGate, OnlyHttpsDocumentsOfThePinnedHostWait) {
  const ServiceConfig service = pinnedLoopback();
  RecordedHandshakes handshakes;
  auto gate = PinnedHostGate::make(service, handshakes.handshake());
  const struct {
    const char* uri;
    bool waits;
    int port;
  } cases[] = {
      {"https://127.0.0.1:8443/", true, 8443},
      {"https://127.0.0.1/app?x=1", true, 443},
      {"HTTPS://127.0.0.1/", true, 443},
      {"http://127.0.0.1:8443/", false, 0},  // another origin, never a trusted one
      {"https://127.0.0.2/", false, 0},
      {"https://localhost/", false, 0},
      {"https://127.0.0.1.evil.test/", false, 0},
      {"about:blank", false, 0},
      {"orvikfile:///x", false, 0},
      {"not an address", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gate->mustWait(c.uri), c.waits) << c.uri;
    const auto before = handshakes.calls.size();
    gate->loadStarted(c.uri);
    bool answered = false;
    bool pinned = false;
    gate->whenPinned(c.uri, [&](bool ok) {
      answered = true;
      pinned = ok;
    });
    // An unguarded address is let through at once; a guarded one waits for
    // the handshake its load started, with its host on its port.
    EXPECT_EQ(answered, !c.waits) << c.uri;
    if (answered) {
      EXPECT_TRUE(pinned) << c.uri;
      EXPECT_EQ(handshakes.calls.size(), before) << c.uri;
    } else {
      ASSERT_EQ(handshakes.calls.size(), before + 1) << c.uri;
      EXPECT_EQ(handshakes.calls.back().host, "127.0.0.1");
      EXPECT_EQ(handshakes.calls.back().port, c.port) << c.uri;
    }
  }

  // No pinned host configured: nothing waits.
  ServiceConfig unpinned = service;
  unpinned.pinnedWebHost.clear();
  auto open = PinnedHostGate::make(unpinned, handshakes.handshake());
  EXPECT_FALSE(open->mustWait("https://127.0.0.1/"));
}

// An address no check reads whole may still reach the pinned host (a browser
// reads a bad escape as written): its document waits like the host's, and is
// refused, from the main loop, without a handshake that would say nothing
// of the host it goes to.
TEST(PinnedHostGate, ADocumentAtAnAddressNoCheckReadsIsRefused) {
  const ServiceConfig service = pinnedLoopback();
  RecordedHandshakes handshakes;
  auto gate = PinnedHostGate::make(service, handshakes.handshake());
  for (const char* uri : {"https://127.0.0.1:8443/%zz", "https://127.0.0.1/%00", "https://127.0.0.1/%FF",
                          "https://127.0.0.1/#%zz", "https://127.0.0.1./", "https://2130706433/",
                          "https://evil.test/?%zz"}) {
    SCOPED_TRACE(uri);
    EXPECT_TRUE(gate->mustWait(uri));
    gate->loadStarted(uri);
    auto answer = std::make_shared<std::optional<bool>>();
    gate->whenPinned(uri, [answer](bool pinned) { *answer = pinned; });
    EXPECT_FALSE(answer->has_value());
    ASSERT_TRUE(runMainLoopUntil([&] { return answer->has_value(); }));
    EXPECT_FALSE(**answer);
  }
  EXPECT_TRUE(handshakes.calls.empty());
}

// Answers of one document's wait, in order.
struct Answers {
  std::vector<bool> seen;
  std::function<void(bool)> next() {
    return [this](bool ok) { seen.push_back(ok); };
  }
};

TEST(PinnedHostGate, EveryDocumentWaitsForAHandshakeMadeForItsLoad) {
  const ServiceConfig service = pinnedLoopback();
  RecordedHandshakes handshakes;
  platform::VirtualClock clock;
  auto gate = PinnedHostGate::make(service, handshakes.handshake(), {}, clock);
  const std::string page = "https://127.0.0.1:8443/";
  const std::string frame = page + "frame";

  // The page's load starts its handshake (told twice: at its navigation
  // action and as it starts); its response waits for it.
  gate->loadStarted(page);
  gate->loadStarted(page);
  ASSERT_EQ(handshakes.calls.size(), 1u);
  Answers first;
  gate->whenPinned(page, first.next());
  EXPECT_TRUE(first.seen.empty());
  handshakes.answer(0, true);
  EXPECT_EQ(first.seen, (std::vector<bool>{true}));

  // A pass is not kept: the next document (a frame, once the network shows
  // another chain) waits for a handshake of its own, and is refused by it.
  EXPECT_TRUE(gate->mustWait(frame));
  gate->loadStarted(frame);
  ASSERT_EQ(handshakes.calls.size(), 2u);
  Answers second;
  gate->whenPinned(frame, second.next());
  EXPECT_TRUE(second.seen.empty());
  handshakes.answer(1, false);
  EXPECT_EQ(second.seen, (std::vector<bool>{false}));

  // A response whose load told nothing (a reload) shakes hands itself.
  Answers reload;
  gate->whenPinned(page, reload.next());
  ASSERT_EQ(handshakes.calls.size(), 3u);
  handshakes.answer(2, true);
  EXPECT_EQ(reload.seen, (std::vector<bool>{true}));

  // Each handshake answers one document: two frames of one address whose
  // loads began together take one handshake and start another.
  gate->loadStarted(frame);
  Answers twins;
  gate->whenPinned(frame, twins.next());
  gate->whenPinned(frame, twins.next());
  ASSERT_EQ(handshakes.calls.size(), 5u);
  handshakes.answer(3, true);
  EXPECT_EQ(twins.seen, (std::vector<bool>{true}));
  handshakes.answer(4, false);
  EXPECT_EQ(twins.seen, (std::vector<bool>{true, false}));

  // A handshake whose load never reached its response counts for a later
  // document only while it is recent.
  gate->loadStarted(page);
  ASSERT_EQ(handshakes.calls.size(), 6u);
  handshakes.answer(5, true);
  clock.advance(16.0);
  Answers late;
  gate->whenPinned(page, late.next());
  ASSERT_EQ(handshakes.calls.size(), 7u);
  EXPECT_TRUE(late.seen.empty());
  handshakes.answer(6, false);
  EXPECT_EQ(late.seen, (std::vector<bool>{false}));
  EXPECT_EQ(gate->handshakesStarted(), 7);
}

TEST(PinnedHostGate, HandshakesAndTheirOutcomesAreKeptApartByPort) {
  const ServiceConfig service = pinnedLoopback();
  RecordedHandshakes handshakes;
  auto gate = PinnedHostGate::make(service, handshakes.handshake());
  const std::string silent = "https://127.0.0.1:9443/", real = "https://127.0.0.1:8443/app";

  // A load on another port does not stand in for the page's: the page's
  // response shakes hands on its own port, and the other port's failure
  // does not refuse it.
  gate->loadStarted(silent);
  Answers page;
  gate->whenPinned(real, page.next());
  ASSERT_EQ(handshakes.calls.size(), 2u);
  EXPECT_EQ(handshakes.calls[0].port, 9443);
  EXPECT_EQ(handshakes.calls[1].port, 8443);
  handshakes.answer(0, false);
  EXPECT_TRUE(page.seen.empty());
  handshakes.answer(1, true);
  EXPECT_EQ(page.seen, (std::vector<bool>{true}));

  // Nor does another port's pass let a document through.
  auto fresh = PinnedHostGate::make(service, handshakes.handshake());
  fresh->loadStarted(real);
  handshakes.answer(2, true);
  Answers other;
  fresh->whenPinned(silent, other.next());
  ASSERT_EQ(handshakes.calls.size(), 4u);
  EXPECT_EQ(handshakes.calls[3].port, 9443);
  EXPECT_TRUE(other.seen.empty());
  handshakes.answer(3, false);
  EXPECT_EQ(other.seen, (std::vector<bool>{false}));
}

TEST(PinnedHostGate, DocumentsStillWaitingWhenTheGateGoesAreRefused) {
  const ServiceConfig service = pinnedLoopback();
  RecordedHandshakes handshakes;
  auto gate = PinnedHostGate::make(service, handshakes.handshake());
  std::vector<bool> answers;
  gate->whenPinned("https://127.0.0.1/", [&](bool ok) { answers.push_back(ok); });
  gate.reset();
  EXPECT_EQ(answers, (std::vector<bool>{false}));
  // A handshake that answers afterwards reaches nothing.
  handshakes.answer(0, true);
  EXPECT_EQ(answers, (std::vector<bool>{false}));
}

// Clearings that answer when the test says.
struct RecordedClearings {
  struct Call {
    WorkerDataScope scope;
    std::function<void(std::optional<std::string>)> done;
  };
  std::vector<Call> calls;
  WorkerDataClearing clearing() {
    return [this](WorkerDataScope scope, std::function<void(std::optional<std::string>)> done) {
      calls.push_back({scope, std::move(done)});
    };
  }
  void answer(std::size_t index, std::optional<std::string> error = std::nullopt) { calls.at(index).done(error); }
};

TEST(PinnedHostGate, StoredWorkersAreClearedAtStartAndAfterEveryFailedPinBeforeTheHostsNextDocument) {
  const ServiceConfig service = pinnedLoopback();
  RecordedHandshakes handshakes;
  RecordedClearings clearings;
  auto gate = PinnedHostGate::make(service, handshakes.handshake(), clearings.clearing());
  const std::string page = "https://127.0.0.1:8443/", frame = page + "frame";

  // At start: workers and the cache storage, and the first load waits.
  int started = 0;
  gate->clearStoredData([&] { ++started; });
  gate->loadStarted(page);
  handshakes.answer(0, true);
  Answers first;
  gate->whenPinned(page, first.next());
  ASSERT_EQ(clearings.calls.size(), 1u);
  EXPECT_EQ(clearings.calls[0].scope, WorkerDataScope::workers);
  EXPECT_EQ(started, 0);
  EXPECT_TRUE(first.seen.empty());
  clearings.answer(0);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(first.seen, (std::vector<bool>{true}));

  // A failed handshake clears the HTTP cache too, and a document that
  // passed meanwhile waits until that is done; a failure told while the
  // clearing runs (the commit-time test's) makes one more after it.
  Answers refused, passed;
  gate->loadStarted(frame);
  gate->loadStarted(page);
  gate->whenPinned(frame, refused.next());
  gate->whenPinned(page, passed.next());
  handshakes.answer(1, false);
  EXPECT_EQ(refused.seen, (std::vector<bool>{false}));
  ASSERT_EQ(clearings.calls.size(), 2u);
  EXPECT_EQ(clearings.calls[1].scope, WorkerDataScope::workersAndHttpCache);
  handshakes.answer(2, true);
  gate->pinRefused(page);
  gate->pinRefused("https://127.0.0.2/");  // not the pinned host's
  EXPECT_TRUE(passed.seen.empty());
  clearings.answer(1);
  ASSERT_EQ(clearings.calls.size(), 3u);
  EXPECT_EQ(clearings.calls[2].scope, WorkerDataScope::workersAndHttpCache);
  EXPECT_TRUE(passed.seen.empty());
  // A clearing WebKit could not do is logged and does not hold the page for good.
  clearings.answer(2, std::string("no answer"));
  EXPECT_EQ(passed.seen, (std::vector<bool>{true}));
  EXPECT_EQ(clearings.calls.size(), 3u);

  // Without a clearing (the call windows' own gate in tests) nothing waits for one.
  auto bare = PinnedHostGate::make(service, handshakes.handshake());
  int bareStarted = 0;
  bare->clearStoredData([&] { ++bareStarted; });
  EXPECT_EQ(bareStarted, 1);
}

std::string leafPin(const TestCertificates& certificates) {
  const auto text = TempDir::readFile(certificates.leafFile);
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  const auto from = text.find(begin) + begin.size();
  const auto body = text.substr(from, text.find(end) - from);
  gsize length = 0;
  guchar* der = g_base64_decode(body.c_str(), &length);
  auto pin = publicKeyPinHash(DerBytes(der, der + length));
  g_free(der);
  return pin.value_or("");
}

// The program's own handshake against a real TLS server.
TEST(PinnedHostGateIntegration, TheHandshakePassesOnlyAVerifiedChainWithAPinnedKey) {
  TempDir dir;
  TestCertificates certificates(dir.path());
  ASSERT_TRUE(certificates.ok);
  TempDir otherDir;
  TestCertificates other(otherDir.path());
  ASSERT_TRUE(other.ok);
  LocalWebServer server(&certificates);
  LocalWebServer plain;  // no TLS at all
  int closedPort = 0;
  {
    LocalWebServer gone(&certificates);
    closedPort = gone.port();
  }
  const std::string goodPin = leafPin(certificates);
  const struct {
    const char* name;
    std::string anchors;  // extra CA; empty: the system's store alone
    std::string pin;
    std::string uri;
    bool pinned;
  } cases[] = {
      {"verified and pinned", certificates.caFile.string(), goodPin, server.url("/"), true},
      {"verified, no key pinned", certificates.caFile.string(), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
       server.url("/"), false},
      {"pinned, but of a CA nobody trusts", "", goodPin, server.url("/"), false},
      {"pinned, but verified by another CA", other.caFile.string(), goodPin, server.url("/"), false},
      {"a server that never answers the handshake (it speaks plain HTTP)", certificates.caFile.string(), goodPin,
       "https://127.0.0.1:" + std::to_string(plain.port()) + "/", false},
      {"nobody listening", certificates.caFile.string(), goodPin,
       "https://127.0.0.1:" + std::to_string(closedPort) + "/", false},
  };
  for (const auto& c : cases) {
    ServiceConfig service = pinnedLoopback();
    service.webPins = {c.pin};
    std::string error;
    std::shared_ptr<CertificateTrust> trust = CertificateTrust::make(true, c.anchors, error);
    ASSERT_TRUE(trust) << error;
    auto gate = PinnedHostGate::make(service, trust);
    gate->loadStarted(c.uri);
    std::optional<bool> answer;
    gate->whenPinned(c.uri, [&](bool ok) { answer = ok; });
    ASSERT_TRUE(runMainLoopUntil([&] { return answer.has_value(); })) << c.name;
    EXPECT_EQ(*answer, c.pinned) << c.name;
    EXPECT_EQ(gate->handshakesStarted(), 1) << c.name;
    // A pass is kept for no later document.
    EXPECT_TRUE(gate->mustWait(c.uri)) << c.name;
  }
  // The handshake alone: no request reached the server.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace orvik
