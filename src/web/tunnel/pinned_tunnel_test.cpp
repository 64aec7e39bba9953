#include "web/tunnel/pinned_tunnel.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/dispatch/context_thread.h"
#include "platform/test_support/background_process.h"
#include "platform/test_support/local_web_server.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/temp_dir.h"
#include "platform/test_support/tls_get.h"
#include "web/certificate_pinning.h"
#include "web/testing/tarpit.h"
#include "web/tunnel/tunnel_request.h"
#include "web/web_uri_glue.h"

namespace orvik {
namespace {

using testing::LocalWebServer;
using testing::runMainLoopUntil;
using testing::TempDir;
using testing::TestCertificates;
using testing::TwoChains;


// A client of the tunnel on a thread of its own, as another process would
// be: it sends `pieces` (pausing between them), then reads until the tunnel
// closes or `readFor` has passed; with `tls`, after a "200" it shakes hands
// over the tunnel and, after another pause, sends `afterTls`. With `loop`
// false the calling thread waits for it without running its main loop, as a
// main thread busy with a long layout does.
struct Client {
  struct Result {
    std::string answer;
    bool closed = false;
    DerBytes shown;  // the certificate shown over the tunnel
    std::string afterTlsAnswer;
    double seconds = 0;
  };
  static Result talk(int port, std::vector<std::string> pieces, double pause = 0, double readFor = 5,
                     const std::string& afterTls = "", bool loop = true) {
    Result result;
    std::atomic<bool> done = false;
    std::thread thread([&] {
      const auto started = std::chrono::steady_clock::now();
      GSocketClient* connector = g_socket_client_new();
      g_socket_client_set_enable_proxy(connector, FALSE);
      g_socket_client_set_timeout(connector, static_cast<guint>(readFor) + 1);
      GSocketConnection* connection =
          g_socket_client_connect_to_host(connector, "127.0.0.1", static_cast<guint16>(port), nullptr, nullptr);
      g_object_unref(connector);
      if (connection) {
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
        GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
        for (std::size_t i = 0; i < pieces.size(); ++i) {
          if (i > 0 && pause > 0) std::this_thread::sleep_for(std::chrono::duration<double>(pause));
          if (!g_output_stream_write_all(out, pieces[i].data(), pieces[i].size(), nullptr, nullptr, nullptr)) break;
        }
        char byte = 0;
        // Byte by byte, so that nothing of a TLS stream after the head is taken.
        while (true) {
          GError* error = nullptr;
          const gssize got = g_input_stream_read(in, &byte, 1, nullptr, &error);
          // An end, or a reset (a refused client's unread bytes), but not a wait that timed out.
          result.closed = got == 0 || (got < 0 && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT));
          if (error) g_error_free(error);
          if (got <= 0) break;
          result.answer += byte;
          if (!afterTls.empty() && result.answer.size() >= 4 &&
              result.answer.compare(result.answer.size() - 4, 4, "\r\n\r\n") == 0) {
            break;
          }
        }
        if (!afterTls.empty() && result.answer.rfind("HTTP/1.1 200", 0) == 0) {
          GSocketConnectable* identity = g_network_address_new("127.0.0.1", 443);
          GIOStream* tls = g_tls_client_connection_new(G_IO_STREAM(connection), identity, nullptr);
          g_object_unref(identity);
          g_signal_connect(tls, "accept-certificate",
                           G_CALLBACK(+[](GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags) { return TRUE; }),
                           nullptr);
          if (g_tls_connection_handshake(G_TLS_CONNECTION(tls), nullptr, nullptr)) {
            const auto chain = chainOf(g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(tls)));
            if (!chain.empty()) result.shown = chain.front();
            if (pause > 0) std::this_thread::sleep_for(std::chrono::duration<double>(pause));
            g_output_stream_write_all(g_io_stream_get_output_stream(tls), afterTls.data(), afterTls.size(), nullptr,
                                      nullptr, nullptr);
            char buffer[4096];
            gssize got = 0;
            while ((got = g_input_stream_read(g_io_stream_get_input_stream(tls), buffer, sizeof buffer, nullptr,
                                              nullptr)) > 0) {
              result.afterTlsAnswer.append(buffer, static_cast<std::size_t>(got));
            }
          }
          g_object_unref(tls);
        }
        g_object_unref(connection);
      }
      result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      done = true;
    });
    if (loop) runMainLoopUntil([&] { return done.load(); }, readFor + 30);
    thread.join();
    return result;
  }
};

std::string secretOf(const PinnedTunnel& tunnel) {
  const std::string& uri = tunnel.proxyURI();
  const auto colon = uri.find(':', uri.find("//") + 2);
  return uri.substr(colon + 1, uri.find('@') - colon - 1);
}

std::string connectHead(const std::string& authority, const std::string& authorization) {
  return "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n" +
         (authorization.empty() ? "" : "Proxy-Authorization: " + authorization + "\r\n") + "\r\n";
}

std::string pinOfPem(const std::filesystem::path& pem) {
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(pem.c_str(), nullptr);
  if (!certificate) return {};
  const auto chain = chainOf(certificate);
  g_object_unref(certificate);
  return chain.empty() ? std::string() : publicKeyPinHash(chain.front()).value_or("");
}

class PinnedTunnelIntegration : public ::testing::Test {
 protected:
  void start(PinnedTunnel::Limits limits = {}) {
    std::string error;
    tunnel_ = PinnedTunnel::start(error, limits);
    ASSERT_TRUE(tunnel_) << error;
    auth_ = basicProxyAuthorization("orvik", secretOf(*tunnel_));
  }
  void pin(const TestCertificates& certificates, std::vector<std::pair<std::string, int>> endpoints = {}) {
    std::string error;
    auto trust = std::shared_ptr<const CertificateTrust>(CertificateTrust::make(false, certificates.caFile, error));
    ASSERT_TRUE(trust) << error;
    ASSERT_TRUE(tunnel_->setPolicy({"127.0.0.1", {pinOfPem(certificates.leafFile)}, trust, std::move(endpoints)}, error))
        << error;
    tunnel_->observeRefusals([this](const std::string& host) { refusals_.push_back(host); });
  }
  // The first of two chains pinned, both authorities trusted.
  void pin(const TwoChains& chains, std::vector<std::pair<std::string, int>> endpoints = {}) {
    TestCertificates both = chains.certificates;
    both.caFile = chains.anchors;
    pin(both, std::move(endpoints));
  }

  TempDir dir_;
  std::unique_ptr<PinnedTunnel> tunnel_;
  std::string auth_;
  std::vector<std::string> refusals_;
};

TEST_F(PinnedTunnelIntegration, HostileClientsGetNothingThroughAndNothingHeld) {
  PinnedTunnel::Limits limits;
  limits.headSeconds = 1.0;
  ASSERT_NO_FATAL_FAILURE(start(limits));
  LocalWebServer target;  // plain: what an opened tunnel would reach
  target.route("/", {200, "text/plain", "reached"});
  const std::string to = "127.0.0.1:" + std::to_string(target.port());
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    double pause;
    std::string answerStart;
  };
  const std::vector<Case> cases = {
      {"no secret", {connectHead(to, "")}, 0, "HTTP/1.1 407"},
      {"wrong secret", {connectHead(to, basicProxyAuthorization("orvik", "guess"))}, 0, ""},
      {"another user", {connectHead(to, basicProxyAuthorization("root", secretOf(*tunnel_)))}, 0, ""},
      {"plain request", {"GET http://" + to + "/ HTTP/1.1\r\nProxy-Authorization: " + auth_ + "\r\n\r\n"}, 0, ""},
      {"page's own request", {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}, 0, ""},
      {"malformed line", {"CONNECT " + to + " HTTP/1.1 x\r\nProxy-Authorization: " + auth_ + "\r\n\r\n"}, 0, ""},
      {"TLS bytes", {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(600, 'x')}, 0, ""},
      {"huge head", {"CONNECT " + to + " HTTP/1.1\r\nX: " + std::string(64 * 1024, 'a')}, 0, ""},
      {"slowloris", {"CONNECT ", to, " HTTP/1.1\r\n", "X: y\r\n", "X: y\r\n", "X: y\r\n"}, 0.3, ""},
      {"the tunnel itself", {connectHead("127.0.0.1:" + std::to_string(tunnel_->port()), auth_)}, 0, ""},
      {"the tunnel as localhost", {connectHead("localhost:" + std::to_string(tunnel_->port()), auth_)}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Client::talk(tunnel_->port(), c.pieces, c.pause, 5.0);
    EXPECT_TRUE(result.closed) << "the tunnel kept the connection";
    EXPECT_EQ(result.answer.substr(0, c.answerStart.size()), c.answerStart) << result.answer;
    if (c.answerStart.empty()) {
      EXPECT_EQ(result.answer, "");
    }
    // Closed within the head's time, not left open.
    EXPECT_LT(result.seconds, 4.0);
  }
  ASSERT_TRUE(runMainLoopUntil([&] { return tunnel_->counts().open == 0; }, 5.0));
  EXPECT_TRUE(target.requests().empty()) << "a refused client reached the server";

  // The tunnel's own client is let through, and reaches the server untouched.
  // The client's request only once the tunnel has answered, as a client waits for it.
  const auto opened = Client::talk(tunnel_->port(),
                                   {connectHead(to, auth_), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"}, 0.5);
  EXPECT_EQ(opened.answer.rfind("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200", 0), 0u) << opened.answer;
  EXPECT_NE(opened.answer.find("reached"), std::string::npos);
}

// The pinned host: the tunnel shows its own certificate, and relays only
// once the server's chain is pinned; a server with another key gets no
// byte of the client's, and the refusal is told once.
TEST_F(PinnedTunnelIntegration, ThePinnedHostIsRelayedOnlyFromAPinnedChainOnAnyPort) {
  ASSERT_NO_FATAL_FAILURE(start());
  TwoChains chains(dir_.path());
  ASSERT_TRUE(chains.ok());
  const auto& [certificates, rogue] = std::tie(chains.certificates, chains.rogue);
  LocalWebServer pinnedServer(&certificates), rogueServer(&rogue);
  pinnedServer.route("/", {200, "text/plain", "pinned"});
  rogueServer.route("/", {200, "text/plain", "rogue"});
  ASSERT_NO_FATAL_FAILURE(pin(chains, {{"127.0.0.1", pinnedServer.port()}}));
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const auto tunnelChain = chainOf(tunnel_->certificate());
  ASSERT_EQ(tunnelChain.size(), 1u);

  const auto good = Client::talk(tunnel_->port(), {connectHead("127.0.0.1:" + std::to_string(pinnedServer.port()), auth_)},
                                 0, 10, request);
  EXPECT_EQ(good.answer, "HTTP/1.1 200 Connection established\r\n\r\n");
  EXPECT_EQ(good.shown, tunnelChain.front()) << "the client did not see the tunnel's certificate";
  EXPECT_NE(good.afterTlsAnswer.find("pinned"), std::string::npos) << good.afterTlsAnswer;
  EXPECT_TRUE(refusals_.empty());

  // Another port of the pinned host is pinned too; letter case and a final dot name the same host.
  for (const std::string host : {"127.0.0.1", "127.0.0.1."}) {
    SCOPED_TRACE(host);
    const auto bad = Client::talk(tunnel_->port(), {connectHead(host + ":" + std::to_string(rogueServer.port()), auth_)},
                                  0, 10, request);
    // WebKit's side may have had the tunnel's answer and handshake meanwhile:
    // nothing of the client's went on, nothing of the server's came back.
    EXPECT_EQ(bad.afterTlsAnswer, "") << "the tunnel relayed from a chain the pin refuses";
  }
  // Told on the main thread, after the tunnel's thread closed the connection.
  runMainLoopUntil([&] { return refusals_.size() >= 2; }, 10.0);
  EXPECT_EQ(refusals_, (std::vector<std::string>{"127.0.0.1", "127.0.0.1."}));
  // The rogue server saw a handshake and nothing of the client's.
  EXPECT_TRUE(rogueServer.requests().empty());
  EXPECT_TRUE(tunnel_->showed(tunnel_->certificate()));
}

// A door to a port of this machine that lets its one connection through
// only once opened: a server's side of a set-up held as long as a test likes.
class HeldDoor {
 public:
  explicit HeldDoor(int target) : target_(target) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(listener_, 4) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
    thread_ = std::thread([this] { pass(); });
  }
  ~HeldDoor() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  void open() { opened_ = true; }

 private:
  void pass() {
    const int near = accept(listener_, nullptr, nullptr);
    if (near < 0) return;
    while (!opened_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int far = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(target_));
    if (!stop_ && connect(far, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      pollfd ends[2] = {{near, POLLIN, 0}, {far, POLLIN, 0}};
      char buffer[4096];
      while (!stop_) {
        if (poll(ends, 2, 50) < 0) break;
        bool over = false;
        for (int i = 0; i < 2 && !over; ++i) {
          if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const ssize_t got = read(ends[i].fd, buffer, sizeof buffer);
          over = got <= 0 || write(ends[1 - i].fd, buffer, static_cast<std::size_t>(got)) != got;
        }
        if (over) break;
      }
    }
    close(far);
    close(near);
  }

  int target_ = 0;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> opened_ = false, stop_ = false;
  std::thread thread_;
};

std::string describe(const GError* error) {
  return error ? std::string(g_quark_to_string(error->domain)) + " " + std::to_string(error->code) + ": " +
                     error->message
               : "";
}

// WebKit hears of a refused chain as the server's failure, whatever it is
// doing when the refusal comes: the tunnel answered it and shook hands with
// it before the server's chain was seen, and it may still be writing its
// request. A reset would read to it as a network gone away, which it waits
// out instead of failing the load.
TEST_F(PinnedTunnelIntegration, AClientStillWritingWhenThePinRefusesReadsTheServersFailure) {
  ASSERT_NO_FATAL_FAILURE(start());
  TwoChains chains(dir_.path());
  ASSERT_TRUE(chains.ok());
  LocalWebServer rogueServer(&chains.rogue);
  HeldDoor door(rogueServer.port());
  ASSERT_NE(door.port(), 0);
  ASSERT_NO_FATAL_FAILURE(pin(chains));

  std::atomic<bool> wrote = false, refused = false, done = false;
  std::string answer, failure, writeFailure, readFailure;
  std::thread client([&] {
    GSocketClient* connector = g_socket_client_new();
    g_socket_client_set_enable_proxy(connector, FALSE);
    g_socket_client_set_timeout(connector, 20);
    GSocketConnection* connection =
        g_socket_client_connect_to_host(connector, "127.0.0.1", static_cast<guint16>(tunnel_->port()), nullptr,
                                        nullptr);
    g_object_unref(connector);
    const auto head = connectHead("127.0.0.1:" + std::to_string(door.port()), auth_);
    char byte = 0;
    if (connection &&
        g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), head.data(), head.size(),
                                  nullptr, nullptr, nullptr)) {
      while (answer.find("\r\n\r\n") == std::string::npos &&
             g_input_stream_read(g_io_stream_get_input_stream(G_IO_STREAM(connection)), &byte, 1, nullptr, nullptr) ==
                 1) {
        answer += byte;
      }
    }
    GIOStream* tls = nullptr;
    GError* error = nullptr;
    if (answer.rfind("HTTP/1.1 200", 0) == 0) {
      GSocketConnectable* identity = g_network_address_new("127.0.0.1", 443);
      tls = g_tls_client_connection_new(G_IO_STREAM(connection), identity, nullptr);
      g_object_unref(identity);
      g_signal_connect(tls, "accept-certificate",
                       G_CALLBACK(+[](GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags) { return TRUE; }),
                       nullptr);
      const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 65536\r\n\r\n";
      if (!g_tls_connection_handshake(G_TLS_CONNECTION(tls), nullptr, &error) ||
          !g_output_stream_write_all(g_io_stream_get_output_stream(tls), request.data(), request.size(), nullptr,
                                     nullptr, &error)) {
        failure = "no handshake and request before the refusal: " + describe(error);
      }
    }
    g_clear_error(&error);
    wrote = true;
    // The body goes on after the tunnel has ended its side of the set-up.
    for (int i = 0; i < 2000 && !refused; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (tls && failure.empty()) {
      const std::string body(65536, 'x');
      if (!g_output_stream_write_all(g_io_stream_get_output_stream(tls), body.data(), body.size(), nullptr, nullptr,
                                     &error)) {
        writeFailure = describe(error);
      }
      g_clear_error(&error);
      char buffer[256];
      if (g_input_stream_read(g_io_stream_get_input_stream(tls), buffer, sizeof buffer, nullptr, &error) >= 0) {
        readFailure = "(read without a failure)";
      } else {
        readFailure = describe(error);
      }
      g_clear_error(&error);
    }
    if (tls) g_object_unref(tls);
    if (connection) g_object_unref(connection);
    done = true;
  });
  runMainLoopUntil([&] { return wrote.load(); }, 30);
  door.open();
  EXPECT_TRUE(runMainLoopUntil([&] { return !refusals_.empty(); }, 20));
  refused = true;
  runMainLoopUntil([&] { return done.load(); }, 30);
  client.join();

  EXPECT_EQ(answer, "HTTP/1.1 200 Connection established\r\n\r\n");
  ASSERT_EQ(failure, "");
  EXPECT_EQ(writeFailure, "") << "the client met a reset while it wrote";
  EXPECT_EQ(readFailure.rfind(g_quark_to_string(G_TLS_ERROR), 0), 0u)
      << "the client read no TLS failure but: " << readFailure;
  EXPECT_TRUE(rogueServer.requests().empty());
}

// A relay stays open however long it is quiet, past the time its set-up
// may take: a page's event stream or WebSocket waits for news, and one
// ended under it loses what comes before it reconnects.
TEST_F(PinnedTunnelIntegration, AQuietRelayOutlastsTheSetUpsTime) {
  PinnedTunnel::Limits limits;
  limits.setupSeconds = 1.0;
  ASSERT_NO_FATAL_FAILURE(start(limits));
  TestCertificates certificates(dir_.path());
  ASSERT_TRUE(certificates.ok);
  // The other server speaks TLS, as every server the tunnel relays does:
  // its handshake is its first word, and the quiet comes after it.
  LocalWebServer pinnedServer(&certificates), otherServer(&certificates);
  pinnedServer.route("/", {200, "text/plain", "pinned"});
  otherServer.route("/", {200, "text/plain", "other"});
  ASSERT_NO_FATAL_FAILURE(pin(certificates, {{"127.0.0.1", pinnedServer.port()}}));
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  constexpr double kQuiet = 3.5;

  const auto other = Client::talk(tunnel_->port(), {connectHead("localhost:" + std::to_string(otherServer.port()), auth_)},
                                  kQuiet, 10, request);
  EXPECT_NE(other.afterTlsAnswer.find("other"), std::string::npos) << other.answer;
  const auto pinned = Client::talk(tunnel_->port(), {connectHead("127.0.0.1:" + std::to_string(pinnedServer.port()), auth_)},
                                   kQuiet, 10, request);
  EXPECT_NE(pinned.afterTlsAnswer.find("pinned"), std::string::npos) << pinned.afterTlsAnswer;
  EXPECT_TRUE(refusals_.empty());
}

// The relay is the tunnel's own thread's: a page's connection is set up,
// pinned and answered while the main thread runs nothing.
TEST_F(PinnedTunnelIntegration, AConnectionGoesThroughWhileTheMainLoopRunsNothing) {
  ASSERT_NO_FATAL_FAILURE(start());
  TestCertificates certificates(dir_.path());
  ASSERT_TRUE(certificates.ok);
  // The server too answers on a thread of its own.
  platform::ContextThread serverThread("test.server");
  std::unique_ptr<LocalWebServer> server;
  int port = 0;
  serverThread.call([&] {
    server = std::make_unique<LocalWebServer>(&certificates);
    server->route("/", {200, "text/plain", "pinned"});
    port = server->port();
  });
  ASSERT_NO_FATAL_FAILURE(pin(certificates, {{"127.0.0.1", port}}));
  const auto result =
      Client::talk(tunnel_->port(), {connectHead("127.0.0.1:" + std::to_string(port), auth_)}, 0, 10,
                   "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", /*loop=*/false);
  serverThread.call([&] { server.reset(); });
  EXPECT_EQ(result.answer, "HTTP/1.1 200 Connection established\r\n\r\n");
  EXPECT_NE(result.afterTlsAnswer.find("pinned"), std::string::npos) << result.afterTlsAnswer;
}

// A session the process made with the same server outside the pin (another
// part of the program, trusting other keys or the system's authorities
// alone) is no way past it: GIO resumes a kept TLS session without asking
// the connection's certificate database, so the server's certificate is
// judged on the connection itself. The server is one that hands out
// session tickets, as the service's do.
TEST_F(PinnedTunnelIntegration, ASessionMadeOutsideThePinWithTheSameServerOpensNothing) {
  ASSERT_NO_FATAL_FAILURE(start());
  TwoChains chains(dir_.path());
  ASSERT_TRUE(chains.ok());
  const auto& rogue = chains.rogue;
  const auto& anchors = chains.anchors;
  auto rogueServer = testing::BackgroundProcess::start(
      {"node", "-e",
       "const s = require('https').createServer({key: require('fs').readFileSync(process.argv[1]),"
       " cert: require('fs').readFileSync(process.argv[2])}, (q, r) => r.end('rogue ' + q.socket.isSessionReused()));"
       "s.listen(0, '127.0.0.1', () => console.log('port ' + s.address().port));",
       rogue.leafKeyFile.string(), rogue.leafFile.string()});
  ASSERT_TRUE(rogueServer);
  const auto ready = rogueServer->waitForLine([](const std::string& line) { return line.rfind("port ", 0) == 0; }, 30);
  ASSERT_TRUE(ready);
  const int port = std::stoi(ready->substr(5));
  ASSERT_NO_FATAL_FAILURE(pin(chains, {{"127.0.0.1", port}}));
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

  // Twice: the second resumes the first's session, as the tunnel's would.
  std::string answers;
  std::thread outside([&] {
    for (int round = 0; round < 2; ++round) answers += testing::tlsGet(port, anchors, "/");
  });
  outside.join();
  ASSERT_NE(answers.find("rogue true"), std::string::npos) << "no session was kept to resume: " << answers;

  const auto through =
      Client::talk(tunnel_->port(), {connectHead("127.0.0.1:" + std::to_string(port), auth_)}, 0, 10, request);
  EXPECT_EQ(through.afterTlsAnswer, "") << "the tunnel relayed from a chain the pin refuses";
  runMainLoopUntil([&] { return !refusals_.empty(); }, 10.0);
  EXPECT_EQ(refusals_, std::vector<std::string>{"127.0.0.1"});
}

// Ports of the pinned host that accept and never answer TLS: a few are
// held, each a bounded time, the rest are refused at once with an answer
// (a load WebKit held a place for gives it back), none waits, and a
// connection to the service's own origin is set up at once meanwhile.
TEST_F(PinnedTunnelIntegration, SilentPortsHoldABoundedShareTheRestAreRefusedAtOnceAndNeverTheServicesOwn) {
  PinnedTunnel::Limits limits;
  limits.setupSeconds = 2.0;
  limits.budgets.otherPerHost = 4;
  ASSERT_NO_FATAL_FAILURE(start(limits));
  const auto share = limits.budgets.otherPerHost;
  TestCertificates certificates(dir_.path());
  ASSERT_TRUE(certificates.ok);
  LocalWebServer service(&certificates);
  service.route("/", {200, "text/plain", "service"});
  ASSERT_NO_FATAL_FAILURE(pin(certificates, {{"127.0.0.1", service.port()}}));
  // Silent servers: they accept and never say a word.
  std::vector<GSocketService*> silent;
  std::vector<int> silentPorts;
  for (int i = 0; i < 6; ++i) {
    GSocketService* listener = g_socket_service_new();
    const guint16 port = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(listener), nullptr, nullptr);
    ASSERT_NE(port, 0);
    g_signal_connect(listener, "incoming", G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*,
                                                          gpointer) {
                       g_object_set_data_full(G_OBJECT(connection), "held", g_object_ref(connection), g_object_unref);
                       return TRUE;
                     }),
                     nullptr);
    silent.push_back(listener);
    silentPorts.push_back(port);
  }
  // Twelve connections to the silent ports, from clients that read what
  // they are told until the end.
  std::atomic<int> ended = 0;
  std::atomic<int> refused = 0;
  std::vector<std::thread> waiting;
  for (int i = 0; i < 12; ++i) {
    waiting.emplace_back([&, i] {
      GSocketClient* connector = g_socket_client_new();
      g_socket_client_set_enable_proxy(connector, FALSE);
      GSocketConnection* connection =
          g_socket_client_connect_to_host(connector, "127.0.0.1", static_cast<guint16>(tunnel_->port()), nullptr,
                                          nullptr);
      g_object_unref(connector);
      if (connection) {
        const std::string head = connectHead("127.0.0.1:" + std::to_string(silentPorts[i % 6]), auth_);
        g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), head.data(), head.size(),
                                  nullptr, nullptr, nullptr);
        std::string told;
        char byte;
        while (g_input_stream_read(g_io_stream_get_input_stream(G_IO_STREAM(connection)), &byte, 1, nullptr,
                                   nullptr) > 0) {
          if (told.size() < 64) told += byte;
        }
        if (told.starts_with("HTTP/1.1 503 ")) ++refused;
        g_object_unref(connection);
      }
      ++ended;
    });
  }
  // The ones past the host's share are answered and closed at once. (No
  // fatal assertion before the clients are joined.)
  EXPECT_TRUE(runMainLoopUntil([&] { return refused.load() == 12 - static_cast<int>(share); }, 10.0))
      << refused.load() << " refused";
  const auto held = tunnel_->counts();
  EXPECT_EQ(held.waiting, 0u) << "a connection of another host held a place waiting";
  EXPECT_LE(held.settingUp, share) << "more than the host's share set up at once";
  // The service's own origin meanwhile: set up and answered at once.
  const auto served = Client::talk(tunnel_->port(), {connectHead("127.0.0.1:" + std::to_string(service.port()), auth_)},
                                   0, 10, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(served.afterTlsAnswer.find("service"), std::string::npos);
  // Every silent one ends within the set-up time.
  EXPECT_TRUE(runMainLoopUntil([&] { return ended.load() == 12; }, 8.0));
  for (auto& thread : waiting) thread.join();
  EXPECT_EQ(refused.load(), 12 - static_cast<int>(share));
  EXPECT_TRUE(runMainLoopUntil([&] { return tunnel_->counts().open == 0; }, 5.0));
  for (auto* listener : silent) {
    g_socket_service_stop(listener);
    g_socket_listener_close(G_SOCKET_LISTENER(listener));
    g_object_unref(listener);
  }
}

// A loopback TCP socket to `port`; connected in the background when `wait`
// is false. -1 when none could be made.
int loopbackSocket(int port, bool wait = true) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Clients that keep `count` connections to the tunnel open without a
// word, each reopened as soon as the tunnel closes it, as another program
// of the machine can.
class Squatters {
 public:
  Squatters(int port, std::size_t count) : port_(port), count_(count) {
    thread_ = std::thread([this] { run(); });
  }
  ~Squatters() {
    stop_ = true;
    thread_.join();
  }
  std::size_t reopened() const { return reopened_; }

 private:
  void run() {
    std::vector<pollfd> open;
    while (!stop_) {
      while (open.size() < count_) {
        const int fd = loopbackSocket(port_, false);
        if (fd < 0) break;
        open.push_back({fd, POLLIN, 0});
      }
      poll(open.data(), open.size(), 20);
      for (auto& entry : open) {
        if (entry.revents & (POLLIN | POLLHUP | POLLERR)) {
          ::close(entry.fd);
          entry.fd = -1;
          ++reopened_;
        }
      }
      std::erase_if(open, [](const pollfd& entry) { return entry.fd < 0; });
    }
    for (auto& entry : open) ::close(entry.fd);
  }

  int port_;
  std::size_t count_;
  std::atomic<bool> stop_ = false;
  std::atomic<std::size_t> reopened_ = 0;
  std::thread thread_;
};

// Room for a few thousand descriptors: every held connection costs the
// test's process up to four (the client's, the tunnel's two, the server's).
void allowManyDescriptors() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  setrlimit(RLIMIT_NOFILE, &limit);
}

// A foreign frame's loads (through WebKit, with the secret) to ports that
// take a connection and never speak TLS, or drip a byte now and then,
// spread over many hosts: hundreds of relays held open. The service's own
// connections still go through, each promptly, while they are held.
TEST_F(PinnedTunnelIntegration, TheServicesConnectionsGoThroughWhileAFrameHoldsHundredsOfRelays) {
  allowManyDescriptors();
  ASSERT_NO_FATAL_FAILURE(start());
  TestCertificates certificates(dir_.path());
  ASSERT_TRUE(certificates.ok);
  LocalWebServer service(&certificates);
  service.route("/", {200, "text/plain", "service"});
  ASSERT_NO_FATAL_FAILURE(pin(certificates, {{"127.0.0.1", service.port()}}));
  Tarpit silent(0), dripping(0.5);
  std::vector<int> held;
  for (int i = 0; i < 400; ++i) {
    // Twenty hosts of the loopback network, each a host of its own to the tunnel.
    const std::string host = "127.0.0." + std::to_string(2 + i % 20);
    const int port = i % 2 ? dripping.port() : silent.port();
    const int fd = loopbackSocket(tunnel_->port());
    ASSERT_GE(fd, 0);
    const std::string head = connectHead(host + ":" + std::to_string(port), auth_);
    ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    held.push_back(fd);
  }
  // Every one of them asked, and those admitted relay.
  ASSERT_TRUE(runMainLoopUntil([&] {
    const auto counts = tunnel_->counts();
    return counts.heads == 0 && counts.waiting == 0 && counts.settingUp == 0 && counts.relaying > 0;
  }, 10.0));
  const auto crowd = tunnel_->counts();
  EXPECT_LE(crowd.relaying, PinnedTunnel::Limits{}.budgets.otherConnections);
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto served =
        Client::talk(tunnel_->port(), {connectHead("127.0.0.1:" + std::to_string(service.port()), auth_)}, 0, 10, request);
    EXPECT_NE(served.afterTlsAnswer.find("service"), std::string::npos) << served.answer;
    EXPECT_LT(served.seconds, 3.0);
  }
  for (int fd : held) ::close(fd);
  EXPECT_TRUE(runMainLoopUntil([&] { return tunnel_->counts().open == 0; }, 10.0));
}

// The program refused the top-level load a connection carries: the tunnel
// ends the connections to that host and port still waiting for their
// server, at once rather than at the end of the set-up time, and leaves
// those to any other port alone.
TEST_F(PinnedTunnelIntegration, EndingTheConnectionsToARefusedAddressEndsOnlyThoseStillWaitingForItsServer) {
  PinnedTunnel::Limits limits;
  limits.setupSeconds = 60.0;
  ASSERT_NO_FATAL_FAILURE(start(limits));
  TestCertificates certificates(dir_.path());
  ASSERT_TRUE(certificates.ok);
  LocalWebServer service(&certificates);
  ASSERT_NO_FATAL_FAILURE(pin(certificates, {{"127.0.0.1", service.port()}}));
  // Two ports of the pinned host whose servers never answer its handshake.
  Tarpit refused(0), other(0);
  const auto open = [&](int port) {
    const int fd = loopbackSocket(tunnel_->port());
    const std::string head = connectHead("127.0.0.1:" + std::to_string(port), auth_);
    EXPECT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
  };
  // Whether the tunnel closed `fd`; what it sent before is read and dropped.
  const auto ended = [](int fd) {
    char buffer[4096];
    for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) != 0;) {
      if (got < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    }
    return true;
  };
  const int refusedFd = open(refused.port());
  const int otherFd = open(other.port());
  ASSERT_TRUE(runMainLoopUntil([&] { return tunnel_->counts().settingUp == 2; }, 10.0));
  tunnel_->endConnectionsTo("127.0.0.1", refused.port());
  EXPECT_TRUE(runMainLoopUntil([&] { return ended(refusedFd); }, 10.0)) << "the refused address's connection was kept";
  EXPECT_FALSE(ended(otherFd));
  EXPECT_EQ(tunnel_->counts().settingUp, 1u);
  ::close(refusedFd);
  ::close(otherFd);
  EXPECT_TRUE(runMainLoopUntil([&] { return tunnel_->counts().open == 0; }, 10.0));
}

// A relay of another host whose server sends a byte now and then holds a
// place of WebKit's pool as long as it goes on: it ends within a window,
// while one whose server keeps sending stays, window after window.
TEST_F(PinnedTunnelIntegration, ARelayOfAnotherHostThatOnlyDripsEndsAndOneThatKeepsSendingStays) {
  PinnedTunnel::Limits limits;
  limits.setupSeconds = 1.0;
  limits.steadySeconds = 1.0;
  ASSERT_NO_FATAL_FAILURE(start(limits));
  Tarpit dripping(0.1), sending(0.05, 1024);
  struct Watched {
    int fd = -1;
    std::size_t bytes = 0;
    bool ended = false;
  };
  const auto open = [&](const std::string& authority) {
    Watched watched{loopbackSocket(tunnel_->port())};
    const std::string head = connectHead(authority, auth_);
    EXPECT_EQ(send(watched.fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    fcntl(watched.fd, F_SETFL, O_NONBLOCK);
    return watched;
  };
  Watched drip = open("127.0.0.2:" + std::to_string(dripping.port()));
  Watched talk = open("127.0.0.3:" + std::to_string(sending.port()));
  const auto readAll = [](Watched& w) {
    char buffer[4096];
    for (ssize_t got; !w.ended && (got = recv(w.fd, buffer, sizeof buffer, 0)) != 0;) {
      if (got < 0) {
        w.ended = errno != EAGAIN && errno != EWOULDBLOCK;
        return;
      }
      w.bytes += static_cast<std::size_t>(got);
    }
    w.ended = true;
  };
  ASSERT_TRUE(runMainLoopUntil([&] {
    readAll(drip);
    readAll(talk);
    return drip.ended;
  }, 30.0)) << "the dripping relay was kept; it brought " << drip.bytes << " bytes";
  EXPECT_FALSE(talk.ended);
  // Three more windows: the one that keeps sending is kept through each.
  const std::size_t before = talk.bytes;
  ASSERT_TRUE(runMainLoopUntil([&] {
    readAll(talk);
    return talk.ended || talk.bytes > before + 3 * 20 * 1024;
  }, 30.0));
  EXPECT_FALSE(talk.ended) << "the relay of a server that kept sending was ended after " << talk.bytes << " bytes";
  ::close(drip.fd);
  ::close(talk.fd);
  EXPECT_TRUE(runMainLoopUntil([&] { return tunnel_->counts().open == 0; }, 10.0));
}

// Another program keeps 300 connections open without the secret, each
// reopened as soon as it is closed: the program's own new connections
// still go through, each promptly.
TEST_F(PinnedTunnelIntegration, TheProgramsConnectionsGoThroughWhileOthersHoldConnectionsWithoutTheSecret) {
  allowManyDescriptors();
  ASSERT_NO_FATAL_FAILURE(start());
  TestCertificates certificates(dir_.path());
  ASSERT_TRUE(certificates.ok);
  LocalWebServer service(&certificates);
  service.route("/", {200, "text/plain", "service"});
  ASSERT_NO_FATAL_FAILURE(pin(certificates, {{"127.0.0.1", service.port()}}));
  Squatters squatters(tunnel_->port(), 300);
  ASSERT_TRUE(runMainLoopUntil([&] { return tunnel_->counts().heads >= PinnedTunnel::Limits{}.budgets.heads; }, 10.0));
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  for (int round = 0; round < 14; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto served =
        Client::talk(tunnel_->port(), {connectHead("127.0.0.1:" + std::to_string(service.port()), auth_)}, 0, 10, request);
    EXPECT_NE(served.afterTlsAnswer.find("service"), std::string::npos) << served.answer;
    EXPECT_LT(served.seconds, 3.0);
  }
  EXPECT_LE(tunnel_->counts().heads, PinnedTunnel::Limits{}.budgets.heads);
}

// A relay of another host whose server takes the connection and never says
// a word, or drips a byte now and then, ends once the set-up time has
// passed (one that keeps sending stays: ARelayOfAnotherHostThatOnlyDripsEnds...).
TEST_F(PinnedTunnelIntegration, ARelayWhoseServerNeverSpeaksOrOnlyDripsEndsAfterTheSetUpTime) {
  PinnedTunnel::Limits limits;
  limits.setupSeconds = 1.0;
  ASSERT_NO_FATAL_FAILURE(start(limits));
  Tarpit silent(0), dripping(0.2);
  const auto quiet = Client::talk(tunnel_->port(), {connectHead("localhost:" + std::to_string(silent.port()), auth_)}, 0, 6);
  EXPECT_EQ(quiet.answer, "HTTP/1.1 200 Connection established\r\n\r\n");
  EXPECT_TRUE(quiet.closed) << "the relay of a server that never spoke was kept";
  EXPECT_LT(quiet.seconds, 4.0);
  // The dripping server's relay (five bytes a second), read for three times
  // the set-up time on a plain socket: what it brought in its first second
  // holds no place.
  const int fd = loopbackSocket(tunnel_->port());
  ASSERT_GE(fd, 0);
  const std::string head = connectHead("localhost:" + std::to_string(dripping.port()), auth_);
  ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::string heard;
  bool closed = false;
  std::atomic<bool> done = false;
  std::thread reader([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!closed && std::chrono::steady_clock::now() < until) {
      pollfd readable{fd, POLLIN, 0};
      if (poll(&readable, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) closed = true;
      if (got > 0) heard.append(buffer, static_cast<std::size_t>(got));
    }
    done = true;
  });
  runMainLoopUntil([&] { return done.load(); }, 10.0);
  reader.join();
  ::close(fd);
  EXPECT_TRUE(closed) << "the relay of a server that only drips was kept";
  EXPECT_EQ(heard.rfind("HTTP/1.1 200 Connection established\r\n\r\nxx", 0), 0u) << heard;
}

// A client of another local user (loopback is every user's) is closed
// before a byte of it is read, the secret or not: here with the secret,
// which only a leak would give it.
TEST_F(PinnedTunnelIntegration, AClientOfAnotherUserIsRefusedAtOnce) {
  ASSERT_EQ(geteuid(), 0u) << "this test takes another uid for its client: run it as root";
  ASSERT_NO_FATAL_FAILURE(start());
  LocalWebServer target;
  target.route("/", {200, "text/plain", "reached"});
  const std::string head = connectHead("localhost:" + std::to_string(target.port()), auth_);
  constexpr uid_t kNobody = 65534;
  // The child only makes system calls: the parent's other threads are not in it.
  int answer[2];
  ASSERT_EQ(pipe(answer), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(answer[0]);
    if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) _exit(3);
    const int fd = loopbackSocket(tunnel_->port());
    if (fd < 0) _exit(4);
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    char buffer[256];
    ssize_t got = 0;
    while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) write(answer[1], buffer, static_cast<std::size_t>(got));
    _exit(0);
  }
  ::close(answer[1]);
  std::string heard;
  std::atomic<bool> done = false;
  std::thread reader([&] {
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(answer[0], buffer, sizeof buffer)) > 0) heard.append(buffer, static_cast<std::size_t>(got));
    done = true;
  });
  runMainLoopUntil([&] { return done.load(); }, 10.0);
  reader.join();
  ::close(answer[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(heard, "") << "the tunnel answered another user's client";
  EXPECT_TRUE(target.requests().empty());
  // The same request of this user's goes through.
  const auto own = Client::talk(tunnel_->port(), {head, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"}, 0.5);
  EXPECT_NE(own.answer.find("reached"), std::string::npos) << own.answer;
}

}  // namespace
}  // namespace orvik
