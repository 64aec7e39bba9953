// The certificate the pinned tunnel shows the web views for the service's
// host: made for this run with a fresh P-256 key that lives only in this
// process's memory (never written anywhere), self-signed, naming the host.
// The web views' session accepts it for that host alone; no other program
// holds its key, so a connection that shows it came through the tunnel.
//
//   GTlsCertificate* shown = makeTunnelCertificate("example.org", error);
//
// THREAD-SAFETY: pure; the result is an ordinary GTlsCertificate.
#pragma once

#include <string>

typedef struct _GTlsCertificate GTlsCertificate;

namespace orvik {

// A new certificate with its private key, for `host` (a name, or an IP
// literal without brackets); null, with `error` set, when it could not be
// made. The caller owns the reference.
GTlsCertificate* makeTunnelCertificate(const std::string& host, std::string& error);

}  // namespace orvik
