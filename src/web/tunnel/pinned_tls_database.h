// A GIO certificate database that trusts a server's chain only when the pin
// test passes: it verifies against the trust anchors for the server's name
// or address, and a certificate of the verified chain carries a pinned key.
// Set on a TLS client connection before its handshake, it makes that
// handshake fail (G_TLS_ERROR_BAD_CERTIFICATE) on any other chain.
//
//   GTlsDatabase* pinned = newPinnedTlsDatabase(trust, service.webPins);
//   g_tls_connection_set_database(connection, pinned);
//
// THREAD-SAFETY: verification runs on whatever thread GIO handshakes on;
// what it reads is fixed when the database is made.
#pragma once

#include <memory>
#include <string>
#include <vector>

typedef struct _GTlsDatabase GTlsDatabase;

namespace orvik {

class CertificateTrust;

// Null `trust`: every chain is refused. The caller owns the reference.
GTlsDatabase* newPinnedTlsDatabase(std::shared_ptr<const CertificateTrust> trust, std::vector<std::string> pins);

}  // namespace orvik
