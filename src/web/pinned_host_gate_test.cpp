#include "web/pinned_host_gate.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "core/service_config.h"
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
  } cases[] = {
      {"https://127.0.0.1:8443/", true},
      {"https://127.0.0.1/app?x=1", true},
      {"HTTPS://127.0.0.1/", true},
      {"http://127.0.0.1:8443/", false},   // another origin, never a trusted one
      {"https://127.0.0.2/", false},
      {"https://localhost/", false},
      {"https://127.0.0.1.evil.test/", false},
      {"about:blank", false},
      {"orvikfile:///x", false},
      {"not an address", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gate->mustWait(c.uri), c.waits) << c.uri;
    gate->loadStarted(c.uri);
    bool answered = false;
    bool pinned = false;
    gate->whenPinned(c.uri, [&](bool ok) {
      answered = true;
      pinned = ok;
    });
    // An unguarded address is let through at once; a guarded one waits.
    EXPECT_EQ(answered, !c.waits) << c.uri;
    if (answered) {
      EXPECT_TRUE(pinned) << c.uri;
    }
  }
  // One handshake with the host however often it is asked for, on the port
  // of the first load.
  ASSERT_EQ(handshakes.calls.size(), 1u);
  EXPECT_EQ(handshakes.calls[0].host, "127.0.0.1");
  EXPECT_EQ(handshakes.calls[0].port, 8443);
  auto other = PinnedHostGate::make(service, handshakes.handshake());
  other->loadStarted("https://127.0.0.1/");
  ASSERT_EQ(handshakes.calls.size(), 2u);
  EXPECT_EQ(handshakes.calls[1].port, 443);

  // No pinned host configured: nothing waits.
  ServiceConfig unpinned = service;
  unpinned.pinnedWebHost.clear();
  auto open = PinnedHostGate::make(unpinned, handshakes.handshake());
  EXPECT_FALSE(open->mustWait("https://127.0.0.1/"));
}

TEST(PinnedHostGate, APassIsRememberedForTheRunAndAFailureIsNot) {
  const ServiceConfig service = pinnedLoopback();
  RecordedHandshakes handshakes;
  auto gate = PinnedHostGate::make(service, handshakes.handshake());
  const std::string page = "https://127.0.0.1:8443/";

  // The load starts the handshake; the response waits for it.
  gate->loadStarted(page);
  std::vector<bool> answers;
  gate->whenPinned(page, [&](bool ok) { answers.push_back(ok); });
  gate->whenPinned(page + "frame", [&](bool ok) { answers.push_back(ok); });
  ASSERT_EQ(handshakes.calls.size(), 1u);
  EXPECT_TRUE(answers.empty());
  handshakes.answer(0, false);
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));
  EXPECT_TRUE(gate->mustWait(page));

  // A failure is not remembered: the next document shakes hands again.
  answers.clear();
  gate->whenPinned(page, [&](bool ok) { answers.push_back(ok); });
  ASSERT_EQ(handshakes.calls.size(), 2u);
  handshakes.answer(1, true);
  EXPECT_EQ(answers, (std::vector<bool>{true}));

  // A pass is: no more handshakes, answered at once.
  EXPECT_FALSE(gate->mustWait(page + "other"));
  gate->loadStarted(page);
  answers.clear();
  gate->whenPinned(page, [&](bool ok) { answers.push_back(ok); });
  EXPECT_EQ(answers, (std::vector<bool>{true}));
  EXPECT_EQ(handshakes.calls.size(), 2u);
  // The host passed: its other ports are other origins, trusted with nothing.
  EXPECT_FALSE(gate->mustWait("https://127.0.0.1:9443/"));

  // A document the commit-time test refused takes the pass away.
  gate->forget(page);
  EXPECT_TRUE(gate->mustWait(page));
  gate->loadStarted(page);
  EXPECT_EQ(handshakes.calls.size(), 3u);
  EXPECT_EQ(gate->handshakesStarted(), 3);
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
    EXPECT_EQ(gate->mustWait(c.uri), !c.pinned) << c.name;
  }
  // The handshake alone: no request reached the server.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace orvik
