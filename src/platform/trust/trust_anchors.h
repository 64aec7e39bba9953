// The certificate anchors chains are verified against: the system's CA
// bundle and, in builds that may be pointed at another service, an extra
// PEM file. The main web view, the call windows and the updater each verify
// against them; the bundle (well over a hundred certificates) is parsed once
// for the whole process, on a thread of its own started by the first
// caller, so start-up does not wait for it and the first verification only
// waits for what is left of it.
//
//   std::string error;
//   auto anchors = TrustAnchors::shared(true, extraCAFile, error);  // null: error says why
//   X509_STORE_CTX_init(context, anchors->store(), leaf, untrusted);  // waits for the read
//
// THREAD-SAFETY: any function from any thread. OpenSSL locks a store, so one
// store serves verifications on many threads at once.
#pragma once

#include <openssl/types.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

namespace orvik::platform {

class TrustAnchors {
 public:
  // The anchors for these files, shared with every caller that names the
  // same ones. An extra file that cannot be read as PEM certificates is
  // reported at once (null, with `error` set), as is a store that cannot be
  // made; the system's bundle, which the system owns, never fails the call.
  static std::shared_ptr<const TrustAnchors> shared(bool useSystemStore, const std::string& extraCAFile,
                                                    std::string& error);

  ~TrustAnchors();
  TrustAnchors(const TrustAnchors&) = delete;
  TrustAnchors& operator=(const TrustAnchors&) = delete;

  // The store, once read; waits for the read. Null when it could not be
  // made (no memory, or the extra file went away since it was checked):
  // then nothing verifies.
  X509_STORE* store() const;

  // How many stores this process has begun to read (one per set of files)
  // and how many of those reads have ended, and the thread that read the
  // last one.
  static int readsForTesting();
  static int finishedReadsForTesting();
  static std::thread::id lastReaderForTesting();

  struct Pass;

 private:
  explicit TrustAnchors(Pass);
  static void waitForReadsAtExit();
  std::shared_future<X509_STORE*> store_;
};

// The one check every server chain of the program gets, set on the
// parameters of a verification before it runs: the server purpose; security
// level 2, so that a chain signed with MD5 or SHA-1, or holding an RSA, DSA
// or DH key under 2048 bits or an elliptic curve under 224 bits, fails as
// too weak (X509_V_ERR_CA_MD_TOO_WEAK, X509_V_ERR_EE_KEY_TOO_SMALL,
// X509_V_ERR_CA_KEY_TOO_SMALL); and `host`, an address literal against the
// certificate's IP entries, a name against its DNS entries alone (never the
// subject's common name), where a wildcard stands only for a whole left-most
// label ("*.example.test", never "f*.example.test"). False when `host`
// cannot be set: then the chain must be refused.
[[nodiscard]] bool setServerChainCheck(X509_VERIFY_PARAM* parameters, const std::string& host);

// Verifies a chain set up with `setServerChainCheck` (X509_verify_cert), and
// refuses besides what OpenSSL lets through: a certificate holding an IP
// address below a CA whose name constraints permit names of other kinds
// (DNS names, say) but no address range. OpenSSL applies a constraint only
// to names of its own kind, so such a CA could still certify any address;
// here permitted names without an address range exclude every address, as a
// CA constrained to its own domains is meant to. On that refusal the
// context's error is X509_V_ERR_PERMITTED_VIOLATION.
[[nodiscard]] bool verifyServerChain(X509_STORE_CTX* context);

}  // namespace orvik::platform
