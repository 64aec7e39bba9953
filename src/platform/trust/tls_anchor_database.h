// The process's default TLS certificate database: every GIO TLS connection
// of the program that has no database of its own (libsoup sessions among
// them) verifies its peer against the shared TrustAnchors. Without it, GIO's
// TLS backend parses the system's CA bundle once more, with GnuTLS, the first
// time any connection is made (even one that then gets a database of its
// own, as the updater's do), and keeps it for the run.
//
//   platform::installTlsAnchorDatabase(service.extraCAFile);  // at start-up, before any connection
//
// The database authenticates servers only: a chain is trusted when it
// verifies, at the current time, up to an anchor, for the server's name or
// address, under the program's one server check (setServerChainCheck: no
// MD5 or SHA-1 signatures, no short keys, wildcards for whole labels only);
// a chain too weak for it is reported insecure. THREAD-SAFETY: install once, on the main thread, before any TLS
// connection; verification runs on whatever thread GIO runs it.
#pragma once

#include <string>

typedef struct _GTlsDatabase GTlsDatabase;
typedef struct _GTlsDatabaseClass GTlsDatabaseClass;
typedef struct _GSocketConnectable GSocketConnectable;

namespace orvik::platform {

// A new database over the anchors (the system's bundle and `extraCAFile`
// when not empty); null, with `error` set, when the extra file cannot be
// read. The caller owns the reference.
GTlsDatabase* newTlsAnchorDatabase(const std::string& extraCAFile, std::string& error);

// Makes such a database the TLS backend's default. False, with `error`
// set, when it could not be made (the backend's own default stays).
bool installTlsAnchorDatabase(const std::string& extraCAFile, std::string& error);

// For the program's databases, which only verify chains:
// the host name or address a connection's peer must prove (empty when the
// identity names none),
std::string tlsIdentityHost(GSocketConnectable* identity);
// and lookups that find nothing, as a database without certificates of its
// own to hand out answers them.
void setNoCertificateLookups(GTlsDatabaseClass* database);

}  // namespace orvik::platform
