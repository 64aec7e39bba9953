/*
 * Runs the call server as a child node process and talks to it only through command-line arguments
 * and the lines it prints. Starting checks what the server needs, builds the arguments, launches
 * the process and then holds the caller until a report names the port, so a returned object
 * already has its port and URL. The waiting methods share one path: each output line is parsed as
 * JSON and offered to a matcher, and a start index lets a caller pass over older lines.
 */
#include "calls/signaling/test_support/call_server.h"

#include <cstdlib>
#include <string_view>

#include "platform/test_support/main_loop.h"
#include "platform/test_support/subprocess.h"

namespace orvik::testing {
namespace {

const std::filesystem::path kServiceDir = std::filesystem::path(ORVIK_SOURCE_DIR) / "tools" / "devservice";

}  // namespace

std::unique_ptr<CallServer> CallServer::start(const CallServerOptions& options, std::string& error) {
  // The server needs node and the npm packages scripts/deps installs, which
  // a unit run does not have: only integration suites may start it.
  if (const char* label = std::getenv("ORVIK_TEST_LABEL"); label && std::string_view(label) == "unit") {
    error = "a test labelled unit starts the call server: its suite's name must end in Integration";
    return nullptr;
  }
  if (!hasProgram("node")) {
    error = "node is not installed (scripts/deps installs it)";
    return nullptr;
  }
  if (!std::filesystem::exists(kServiceDir / "node_modules" / "socket.io")) {
    error = "tools/devservice has no node_modules (scripts/deps runs npm ci there)";
    return nullptr;
  }
  std::vector<std::string> argv = {"node", (kServiceDir / "call_server.js").string(),
                                   "--port", std::to_string(options.port),
                                   "--ping-interval", std::to_string(options.pingIntervalMs),
                                   "--ping-timeout", std::to_string(options.pingTimeoutMs)};
  // The certificate path alone switches TLS on, so a caller that sets it must set the key path
  // too.
  if (!options.certFile.empty()) {
    argv.insert(argv.end(), {"--tls-cert", options.certFile.string(), "--tls-key", options.keyFile.string()});
  }
  if (!options.iceServersJson.empty()) argv.insert(argv.end(), {"--ice-servers", options.iceServersJson});
  auto server = std::unique_ptr<CallServer>(new CallServer());
  server->process_ = BackgroundProcess::start(argv);
  if (!server->process_) {
    error = "could not start node";
    return nullptr;
  }
  // With port 0 the real port is known only from this report, so nothing can connect before it
  // arrives. An early return below drops the object and the process handle with it.
  const auto first = server->waitForReport([](const nlohmann::json& report) { return report.contains("listening"); },
                                           30.0);
  if (!first) {
    error = "the call server did not start listening";
    return nullptr;
  }
  // The same report must hold "url" beside "listening": both are read from a const object, where a
  // missing key is not checked.
  server->port_ = (*first)["listening"].get<int>();
  server->url_ = (*first)["url"].get<std::string>();
  return server;
}

// The address stands in subjectAltName because clients match an IP host against that entry. The
// key is written without a passphrase, so node can load it unattended.
bool CallServer::makeThrowawayCertificate(const std::filesystem::path& certFile, const std::filesystem::path& keyFile) {
  const auto result = runProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                  "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                                  "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", keyFile.string(), "-out",
                                  certFile.string()});
  return result.exitCode == 0 && std::filesystem::exists(certFile);
}

std::optional<nlohmann::json> CallServer::waitForReport(const std::function<bool(const nlohmann::json&)>& match,
                                                        double timeoutSeconds, std::size_t from) {
  nlohmann::json found;
  const auto line = process_->waitForLine(
      [&](const std::string& text) {
        // With exceptions off, a line that is not JSON parses to a discarded value, which is no
        // object and is passed over. The matcher therefore sees objects only.
        auto report = nlohmann::json::parse(text, nullptr, false);
        if (!report.is_object() || !match(report)) return false;
        found = std::move(report);
        return true;
      },
      timeoutSeconds, from);
  if (!line) return std::nullopt;
  return found;
}

std::optional<nlohmann::json> CallServer::runMainLoopUntilFrame(const std::string& fromUser, const std::string& type,
                                                                std::size_t from, double timeoutSeconds) {
  std::optional<nlohmann::json> frame;
  // The check for "frame" has to precede the indexing, since a const JSON object must not be
  // indexed by a missing key.
  const auto match = [&](const nlohmann::json& r) {
    return r.value("event", "") == "call" && r.value("from", "") == fromUser && r.contains("frame") &&
           r["frame"].value("type", "") == type;
  };
  // Each try blocks the main loop for about 10 ms at most and scans again from the same index, so
  // a frame reported between two tries is still found. After a timeout the last try has left the
  // result empty.
  runMainLoopUntil([&] { return (frame = waitForReport(match, 0.01, from)).has_value(); }, timeoutSeconds);
  return frame;
}

}  // namespace orvik::testing
