/*
 * Makes throwaway certificates with the openssl tool and serves a test's routes on loopback with
 * libsoup. Both server constructors go through start(), which leaves port_ at 0 when the
 * certificate cannot be loaded or listening fails. Requests reach handle() while the main context
 * runs; it records each one before it looks up the route, so paths without a route are recorded
 * too. Answers that hang are paused and held until the destructor.
 */
#include "platform/test_support/local_web_server.h"

#include <algorithm>
#include <charconv>

#include <netinet/in.h>
#include <sys/socket.h>

#include <libsoup/soup.h>

#include "platform/test_support/subprocess.h"

namespace orvik::testing {

TestCertificates::TestCertificates(const std::filesystem::path& folder)
    : caFile(folder / "ca.pem"), leafFile(folder / "leaf.pem"), leafKeyFile(folder / "leaf.key") {
  const auto caKey = (folder / "ca.key").string();
  const auto request = (folder / "leaf.csr").string();
  const auto extensions = (folder / "leaf.ext").string();
  {
    FILE* file = std::fopen(extensions.c_str(), "w");
    if (!file) return;
    // Clients check the subject alternative names, so the address must stand here as an IP entry
    // and the foreign host as a DNS entry; the subject given in the request below would not do.
    const std::string text = std::string("basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n"
                                         "subjectAltName=IP:127.0.0.1,DNS:") +
                             kForeignTestHost + "\n";
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
  // The order counts: the authority's key and self-signed certificate come first, then the leaf's
  // key and request, and the last step signs that request with the authority's two files.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384", "-out", caKey},
      {"openssl", "req", "-x509", "-new", "-key", caKey, "-subj", "/CN=TEST-ONLY local CA", "-days", "2", "-addext",
       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-out",
       caFile.string()},
      {"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384", "-out", leafKeyFile.string()},
      {"openssl", "req", "-new", "-key", leafKeyFile.string(), "-subj", "/CN=127.0.0.1", "-out", request},
      {"openssl", "x509", "-req", "-in", request, "-CA", caFile.string(), "-CAkey", caKey, "-CAcreateserial", "-days",
       "2", "-extfile", extensions, "-out", leafFile.string()},
  };
  for (const auto& step : steps) {
    // The first step that fails ends the constructor with ok still false, so ok means that all
    // five commands exited with 0.
    if (runProcess(step).exitCode != 0) return;
  }
  ok = true;
}

namespace {
// Called from the member initializers because TestCertificates writes into its folder without
// creating it. The error can be ignored: in a folder that does not exist the extension file cannot
// be opened, and ok stays false.
std::filesystem::path madeFolder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}
}  // namespace

TwoChains::TwoChains(const std::filesystem::path& folder)
    : certificates(madeFolder(folder / "pinned")), rogue(madeFolder(folder / "other")), anchors(folder / "anchors.pem") {
  if (!ok()) return;
  FILE* file = std::fopen(anchors.c_str(), "w");
  if (!file) {
    // ok() is worked out from the two certificate sets, so a failure to write the anchors is
    // recorded in one of them.
    certificates.ok = false;
    return;
  }
  // PEM blocks may follow one another in a file, so copying both authorities end to end gives one
  // list of anchors.
  for (const auto* pem : {&certificates.caFile, &rogue.caFile}) {
    FILE* in = std::fopen(pem->c_str(), "r");
    char buffer[4096];
    std::size_t got = 0;
    while (in && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0) std::fwrite(buffer, 1, got, file);
    if (in) std::fclose(in);
  }
  // Buffered bytes may reach the disk only at fclose, so a failed write can first show here.
  if (std::fclose(file) != 0) certificates.ok = false;
}

LocalWebServer::LocalWebServer(const TestCertificates* certificates, int port) {
  if (certificates) start(&certificates->leafFile, &certificates->leafKeyFile, port);
  else start(nullptr, nullptr, port);
}

LocalWebServer::LocalWebServer(const std::filesystem::path& chainFile, const std::filesystem::path& keyFile) {
  start(&chainFile, &keyFile, 0);
}

void LocalWebServer::start(const std::filesystem::path* chainFile, const std::filesystem::path* keyFile, int port) {
  GError* error = nullptr;
  GTlsCertificate* certificate = nullptr;
  if (chainFile) {
    certificate = g_tls_certificate_new_from_files(chainFile->c_str(), keyFile->c_str(), &error);
    if (!certificate) {
      g_printerr("LocalWebServer: %s\n", error->message);
      g_error_free(error);
      return;
    }
    https_ = true;
  }
  server_ = certificate ? SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "tls-certificate", certificate, nullptr))
                        : SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr));
  // The server holds its own reference to the certificate, so the local one can go.
  if (certificate) g_object_unref(certificate);
  // A null path makes handle() answer for every path. It is static, so the object travels along as
  // its data pointer.
  soup_server_add_handler(server_, nullptr, &LocalWebServer::handle, this, nullptr);
  const auto options = static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY |
                                                            (https_ ? SOUP_SERVER_LISTEN_HTTPS : 0));
  // Port 0 lets the system pick a free port; the number actually in use is read back from the
  // server's URI below.
  if (!soup_server_listen_local(server_, static_cast<guint>(port), options, &error)) {
    g_printerr("LocalWebServer: %s\n", error->message);
    g_error_free(error);
    return;
  }
  GSList* uris = soup_server_get_uris(server_);
  if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

LocalWebServer::~LocalWebServer() {
  // Gives back the references that handle() took for the answers it left hanging.
  for (auto* message : hanging_) g_object_unref(message);
  if (server_) {
    // A peer that opened a connection and never finished its TLS hello (a
    // view's speculative connection, a web process that stopped) holds the
    // handshake's read, and closing that connection waits for the read with
    // no end. Cutting the server's side first ends every such read now.
    for (const int descriptor : servedConnections()) shutdown(descriptor, SHUT_RDWR);
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
}

// Finds the server's accepted sockets by going through this process's open descriptors and
// comparing local ports. A client socket in the same process is left out, since the server's port
// is its remote port and its local one differs.
std::vector<int> LocalWebServer::servedConnections() const {
  std::vector<int> found;
  // An unbound IPv4 socket reports port 0, so without this check a server that never listened
  // would claim sockets that are not its own.
  if (port_ == 0) return found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string name = entry.path().filename().string();
    int descriptor = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), descriptor).ec != std::errc{}) continue;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Descriptors that are not sockets, such as the one reading this very folder, fail getsockname
    // and are passed over.
    if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET ||
        ntohs(address.sin_port) != port_) {
      continue;
    }
    int listening = 1;
    socklen_t size = sizeof listening;
    // The listening socket has the same local port as the accepted ones; only SO_ACCEPTCONN tells
    // them apart.
    if (getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening == 0) {
      found.push_back(descriptor);
    }
  }
  return found;
}

std::string LocalWebServer::url(const std::string& path, const std::string& host) const {
  return std::string(https_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_) + path;
}

bool LocalWebServer::received(const std::string& path) const {
  return std::any_of(requests_.begin(), requests_.end(), [&](const std::string& request) {
    return request.substr(request.find(' ') + 1) == path;
  });
}

void LocalWebServer::handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, void* data) {
  auto* self = static_cast<LocalWebServer*>(data);
  GUri* uri = soup_server_message_get_uri(message);
  self->requests_.push_back(std::string(g_uri_get_host(uri) ? g_uri_get_host(uri) : "") + " " + path);
  const auto found = self->routes_.find(path);
  if (found == self->routes_.end()) {
    soup_server_message_set_status(message, 404, nullptr);
    return;
  }
  const auto& response = found->second;
  if (response.hang) {
    soup_server_message_pause(message);
    // The extra reference keeps the paused message valid until the destructor releases it.
    self->hanging_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
    return;
  }
  soup_server_message_set_status(message, response.status, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  // Nothing is kept, unless the route says how long.
  const bool ownCaching = std::any_of(response.headers.begin(), response.headers.end(), [](const auto& header) {
    // Header names do not depend on case, so a route's "cache-control" also replaces the default.
    return g_ascii_strcasecmp(header.first.c_str(), "Cache-Control") == 0;
  });
  if (!ownCaching) soup_message_headers_append(headers, "Cache-Control", "no-store");
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The body is copied because libsoup sends it after this returns, when route() may already have
  // replaced the stored response.
  soup_server_message_set_response(message, response.contentType.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                   response.body.size());
}

}  // namespace orvik::testing
