// The web views' way to the network for https: a CONNECT proxy of the
// program's own on 127.0.0.1, set as the network session's https proxy,
// so that every connection of every view (documents, frames, sub-resources,
// fetches, WebSockets, workers) passes through it.
//
// For the service's pinned host, on any port (cookies are the host's,
// whatever the port), the tunnel ends WebKit's TLS with a certificate made
// for the run (web/tunnel/tunnel_certificate.h) that the session accepts for that
// host alone, opens its own TLS to the server and relays the bytes only once
// that server's chain passed the pin test (the trust anchors, then a pinned
// key: web/tunnel/pinned_tls_database.h). A chain the test refuses is reported to
// the observers (the views record "certificatePinning") and the
// connection is closed with nothing of that server's in it, so WebKit fails
// that load as it fails any broken connection. WebKit's handshake with the
// tunnel is made while the server's is, not after it (a new connection
// then costs little more than a direct one); what WebKit sends meanwhile
// waits in the tunnel, and goes nowhere when the chain is refused. Nothing of a refused server ever reaches a
// view, its HTTP cache or a worker. Every other host is tunnelled as it is:
// WebKit sees and judges that server's own certificate.
//
// Only this program's web views may use it: a CONNECT must carry the
// credentials in the proxy address the session was given (a random secret
// of the run; libsoup sends them after one 407 answer). Connections to the
// servers honour the desktop's proxy settings (GIO's default resolver).
//
// What it holds is bounded by budgets (web/tunnel/tunnel_admission.h):
// clients that have not shown the secret have a few places of their own
// and a second for their head; of the ones that did, destinations other
// than the service's origins have a share, capped per host, that leaves
// the service room in WebKit's own connection pool, and the rest is the
// service's. Another host's connection past its share is answered 503 at
// once, so that WebKit gives its place back; a relay of another host whose
// server said too little within the set-up time, or in any later window,
// ends. A client of another local user is refused
// before a byte of it is read (web/tunnel/loopback_peer_owner.h).
//
//   auto tunnel = PinnedTunnel::start(error);
//   tunnel->setPolicy({service.pinnedWebHost, service.webPins, trust, endpoints}, error);
//   settings: https → tunnel->proxyURI(); webkit_network_session_allow_tls_certificate_for_host(
//       session, tunnel->certificate(), host);
//
// Owner: WebSession. THREAD-SAFETY: its methods are for the main thread,
// where the observers are told too. The connections are handled on a thread
// of the tunnel's own ("com.orvik.pinnedTunnel"), so that a main loop busy
// with a long layout, or stopped in a debugger, never holds a page's
// network; GIO makes the TLS handshakes on its worker threads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "web/tunnel/tunnel_admission.h"

typedef struct _GProxyResolver GProxyResolver;
typedef struct _GTlsCertificate GTlsCertificate;

namespace orvik {
namespace platform {
class ContextThread;
}

class CertificateTrust;

class PinnedTunnel {
 public:
  struct Policy {
    // The host whose connections are pinned: compared without letter case
    // and a final dot, since both name the same server.
    std::string pinnedHost;
    std::vector<std::string> pins;
    // Null: every chain of the pinned host is refused.
    std::shared_ptr<const CertificateTrust> trust;
    // The service's own origins' hosts and ports: set up within their own budget.
    std::vector<std::pair<std::string, int>> serviceEndpoints;
  };

  struct Limits {
    TunnelAdmission::Budgets budgets;
    // How long a client has to send its request head.
    double headSeconds = 1.0;
    // How long a connection may take from its request to the relay (the
    // server's connection and handshake, and WebKit's with the tunnel),
    // waiting for its turn included; and how long the server of another
    // host has to send its first flight once relayed.
    double setupSeconds = 10.0;
    // After that, each window in which the server of another host must
    // keep sending (some hundred bytes), or its relay ends.
    double steadySeconds = 30.0;
  };

  // Listens on a free loopback port; null, with `error` set, when it cannot.
  static std::unique_ptr<PinnedTunnel> start(std::string& error, Limits limits);
  static std::unique_ptr<PinnedTunnel> start(std::string& error) { return start(error, Limits{}); }
  ~PinnedTunnel();
  PinnedTunnel(const PinnedTunnel&) = delete;
  PinnedTunnel& operator=(const PinnedTunnel&) = delete;

  // The policy for connections that ask from now on; makes the certificate
  // shown for its host when there is none yet. False, with `error` set,
  // when it cannot be made (the pinned host's connections are then refused).
  bool setPolicy(Policy policy, std::string& error);

  // "http://user:secret@127.0.0.1:port", for the session's proxy settings.
  const std::string& proxyURI() const;
  int port() const;
  // The certificate shown for the policy's pinned host; null without one.
  GTlsCertificate* certificate() const;
  // Whether `certificate` is one this tunnel showed a view (for any host it
  // pinned in this run): such a connection passed the pin test.
  bool showed(GTlsCertificate* certificate) const;

  // Where connections to the servers go: through `resolver`'s proxies
  // (null: the desktop's settings). Tests.
  void setOnwardProxyResolver(GProxyResolver* resolver);

  // Ends every connection to `host` and `port` that is not relaying yet
  // (waiting for its server, or in its handshake), of no origin of the
  // service's: the program refused the navigation it carried, and no load
  // of the page waits for that server any longer. WebKit's load on it fails
  // as on a broken connection.
  void endConnectionsTo(const std::string& host, int port);

  // Told the host of each connection whose server showed a chain the pin
  // test refused, once per connection, on the main thread.
  int observeRefusals(std::function<void(const std::string& host)> observer);
  void stopObservingRefusals(int id);

  struct Counts {
    std::size_t open = 0;       // client connections, in any state
    std::size_t heads = 0;      // not past their head yet
    std::size_t waiting = 0;    // requests waiting for their turn to be set up
    std::size_t settingUp = 0;  // being set up now
    std::size_t relaying = 0;
  };
  Counts counts() const;

  struct Core;

 private:
  PinnedTunnel(std::shared_ptr<Core> core, std::unique_ptr<platform::ContextThread> thread);
  std::shared_ptr<Core> core_;
  std::unique_ptr<platform::ContextThread> thread_;
};

}  // namespace orvik
