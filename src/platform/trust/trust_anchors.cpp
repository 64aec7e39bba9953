#include "platform/trust/trust_anchors.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace orvik::platform {
namespace {

std::atomic<int> reads{0};
std::atomic<int> finishedReads{0};
std::mutex readerMutex;
std::thread::id lastReader;

struct Key {
  bool useSystemStore;
  std::string extraCAFile;
  auto operator<=>(const Key&) const = default;
};

// Null when no store could be made, or the extra file went away after it
// was checked: then nothing verifies, rather than anchors that silently
// lack it.
X509_STORE* read(const Key& key) {
  {
    std::lock_guard lock(readerMutex);
    lastReader = std::this_thread::get_id();
  }
  ++reads;
  struct Finished {
    ~Finished() { ++finishedReads; }
  } finished;
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  if (key.useSystemStore) X509_STORE_set_default_paths(store);
  if (!key.extraCAFile.empty() && X509_STORE_load_file(store, key.extraCAFile.c_str()) != 1) {
    X509_STORE_free(store);
    store = nullptr;
  }
  ERR_clear_error();
  return store;
}

// The extra file alone: a few certificates, read where the caller is.
bool extraFileReads(const std::string& file) {
  X509_STORE* scratch = X509_STORE_new();
  const bool ok = scratch && X509_STORE_load_file(scratch, file.c_str()) == 1;
  X509_STORE_free(scratch);
  ERR_clear_error();
  return ok;
}

// Whether `ca`'s name constraints permit some names but no address range.
bool permitsNamesButNoAddress(X509* ca) {
  auto* constraints = static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(ca, NID_name_constraints, nullptr, nullptr));
  if (!constraints) return false;
  const int count = sk_GENERAL_SUBTREE_num(constraints->permittedSubtrees);
  bool addresses = false;
  for (int i = 0; i < count; ++i) {
    const GENERAL_SUBTREE* subtree = sk_GENERAL_SUBTREE_value(constraints->permittedSubtrees, i);
    if (subtree && subtree->base && subtree->base->type == GEN_IPADD) addresses = true;
  }
  NAME_CONSTRAINTS_free(constraints);
  return count > 0 && !addresses;
}

bool holdsAddress(X509* certificate) {
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  if (!names) return false;
  bool found = false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    if (sk_GENERAL_NAME_value(names, i)->type == GEN_IPADD) found = true;
  }
  GENERAL_NAMES_free(names);
  return found;
}

}  // namespace

std::mutex cacheMutex;
// Kept for the life of the process: the anchors are asked for again by
// every call window.
auto* const cache = new std::map<Key, std::shared_ptr<const TrustAnchors>>();

struct TrustAnchors::Pass {
  std::shared_future<X509_STORE*> store;
};

TrustAnchors::TrustAnchors(Pass pass) : store_(std::move(pass.store)) {}

TrustAnchors::~TrustAnchors() {
  if (X509_STORE* store = store_.get()) X509_STORE_free(store);
}

X509_STORE* TrustAnchors::store() const { return store_.get(); }

int TrustAnchors::readsForTesting() { return reads.load(); }

int TrustAnchors::finishedReadsForTesting() { return finishedReads.load(); }

void TrustAnchors::waitForReadsAtExit() {
  std::lock_guard lock(cacheMutex);
  for (const auto& [key, anchors] : *cache) anchors->store_.wait();
}

std::thread::id TrustAnchors::lastReaderForTesting() {
  std::lock_guard lock(readerMutex);
  return lastReader;
}

std::shared_ptr<const TrustAnchors> TrustAnchors::shared(bool useSystemStore, const std::string& extraCAFile,
                                                         std::string& error) {
  if (!extraCAFile.empty() && !extraFileReads(extraCAFile)) {
    error = extraCAFile + ": cannot be read as PEM certificates";
    return nullptr;
  }
  // A program quit at once after its start exits while a read is still
  // on its thread, and OpenSSL's own exit handler frees what the read is
  // using: the process waits for its reads first. OpenSSL's handler is
  // registered before ours, so that ours runs before it.
  static const bool waitsAtExit = [] {
    OPENSSL_init_crypto(0, nullptr);
    return std::atexit(&TrustAnchors::waitForReadsAtExit) == 0;
  }();
  (void)waitsAtExit;
  Key key{useSystemStore, extraCAFile};
  std::lock_guard lock(cacheMutex);
  auto& anchors = (*cache)[key];
  if (!anchors) {
    anchors = std::shared_ptr<const TrustAnchors>(
        new TrustAnchors(Pass{std::async(std::launch::async, [key] { return read(key); }).share()}));
  }
  return anchors;
}

bool setServerChainCheck(X509_VERIFY_PARAM* parameters, const std::string& host) {
  if (!parameters || host.empty()) return false;
  X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
  // Without a level OpenSSL checks no digest or key size at all.
  X509_VERIFY_PARAM_set_auth_level(parameters, 2);
  if (X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) == 1) return true;
  X509_VERIFY_PARAM_set_hostflags(parameters,
                                  X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), host.size()) == 1;
}

bool verifyServerChain(X509_STORE_CTX* context) {
  if (!context || X509_verify_cert(context) != 1) return false;
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
  const int length = sk_X509_num(chain);
  for (int ca = 1; ca < length; ++ca) {
    if (!permitsNamesButNoAddress(sk_X509_value(chain, ca))) continue;
    for (int below = 0; below < ca; ++below) {
      X509* certificate = sk_X509_value(chain, below);
      if (!holdsAddress(certificate)) continue;
      X509_STORE_CTX_set_error_depth(context, below);
      X509_STORE_CTX_set_current_cert(context, certificate);
      X509_STORE_CTX_set_error(context, X509_V_ERR_PERMITTED_VIOLATION);
      return false;
    }
  }
  return true;
}

}  // namespace orvik::platform
