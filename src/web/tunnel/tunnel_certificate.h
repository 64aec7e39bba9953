// The certificate the pinned tunnel shows the web views for the service's
// host: made for this run with a fresh P-256 key that lives only in this
// process's memory (never written anywhere), self-signed, naming the host.
// One per host for the whole process: WebKit's network process outlives a
// session and is shared by the next one, and there a host keeps the first
// certificate it was allowed with, so a second session of the same process
// with a certificate of its own would be refused every connection.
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

// The process's certificate for `host` (letter case as given: the caller
// names hosts one way), made on the first call and the same one after.
// THREAD-SAFETY: any thread.
GTlsCertificate* runTunnelCertificate(const std::string& host, std::string& error);

}  // namespace orvik
