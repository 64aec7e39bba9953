#include "platform/trust/tls_anchor_database.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "platform/test_support/local_web_server.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/temp_dir.h"
#include "platform/test_support/test_chain.h"

namespace orvik::platform {
namespace {

// A GET of `url` with a session of its own, on this thread's main loop (the
// local servers answer there): the body, or the error in `failure`.
std::optional<std::string> fetch(const std::string& url, std::string& failure, guint* status = nullptr) {
  SoupSession* session = soup_session_new();
  SoupMessage* message = soup_message_new(SOUP_METHOD_GET, url.c_str());
  struct Reply {
    bool done = false;
    GBytes* body = nullptr;
    GError* failure = nullptr;
  } reply;
  soup_session_send_and_read_async(
      session, message, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* reply = static_cast<Reply*>(data);
        reply->body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &reply->failure);
        reply->done = true;
      },
      &reply);
  std::optional<std::string> body;
  if (!testing::runMainLoopUntil([&] { return reply.done; })) {
    failure = "no answer";
  } else if (reply.body) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(reply.body, &size));
    body = std::string(data, size);
    g_bytes_unref(reply.body);
  } else {
    failure = reply.failure ? reply.failure->message : "failed";
  }
  if (status) *status = soup_message_get_status(message);
  g_clear_error(&reply.failure);
  g_object_unref(message);
  g_object_unref(session);
  return body;
}

class TlsAnchorDatabaseTest : public ::testing::Test {
 protected:
  GTlsCertificateFlags verify(GTlsDatabase* database, const char* host, const char* purpose) {
    GError* error = nullptr;
    GTlsCertificate* leaf = g_tls_certificate_new_from_file(certificates_.leafFile.c_str(), &error);
    EXPECT_TRUE(leaf) << (error ? error->message : "");
    g_clear_error(&error);
    if (!leaf) return G_TLS_CERTIFICATE_GENERIC_ERROR;
    GSocketConnectable* identity = g_network_address_new(host, 443);
    const GTlsCertificateFlags flags =
        g_tls_database_verify_chain(database, leaf, purpose, identity, nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr,
                                    &error);
    EXPECT_FALSE(error) << error->message;
    g_clear_error(&error);
    g_object_unref(identity);
    g_object_unref(leaf);
    return flags;
  }

  testing::TempDir folder_;
  testing::TestCertificates certificates_{folder_.path()};
};

// A chain is trusted only up to an anchor, for the name or address it was
// made for, and only to authenticate a server.
TEST_F(TlsAnchorDatabaseTest, TrustsAServerChainOnlyUpToAnAnchorForItsOwnNames) {
  ASSERT_TRUE(certificates_.ok);
  std::string error;
  GTlsDatabase* withCA = newTlsAnchorDatabase(certificates_.caFile.string(), error);
  ASSERT_TRUE(withCA) << error;
  GTlsDatabase* systemOnly = newTlsAnchorDatabase("", error);
  ASSERT_TRUE(systemOnly) << error;
  struct Case {
    const char* name;
    GTlsDatabase* database;
    const char* host;
    const char* purpose;
    GTlsCertificateFlags expected;
  };
  const Case cases[] = {
      {"its address", withCA, "127.0.0.1", G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, GTlsCertificateFlags(0)},
      {"its other name", withCA, testing::kForeignTestHost, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
       GTlsCertificateFlags(0)},
      {"another name", withCA, "other.example", G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
       G_TLS_CERTIFICATE_BAD_IDENTITY},
      {"another address", withCA, "127.0.0.2", G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
       G_TLS_CERTIFICATE_BAD_IDENTITY},
      {"a name that is a prefix of its own", withCA, "foreign.example.evil", G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
       G_TLS_CERTIFICATE_BAD_IDENTITY},
      {"no anchor for it", systemOnly, "127.0.0.1", G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
       G_TLS_CERTIFICATE_UNKNOWN_CA},
      {"a client's chain", withCA, "127.0.0.1", G_TLS_DATABASE_PURPOSE_AUTHENTICATE_CLIENT,
       G_TLS_CERTIFICATE_UNKNOWN_CA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify(c.database, c.host, c.purpose), c.expected);
  }
  g_object_unref(systemOnly);
  g_object_unref(withCA);
  EXPECT_FALSE(newTlsAnchorDatabase((folder_.path() / "missing.pem").string(), error));
}

// Installed, it is what a connection without a database of its own
// verifies with: the test CA's server is reached, which GIO's own database
// (the system's bundle alone) refuses.
TEST_F(TlsAnchorDatabaseTest, InstalledItVerifiesEveryConnectionWithoutADatabaseOfItsOwn) {
  ASSERT_TRUE(certificates_.ok);
  testing::LocalWebServer server(&certificates_);
  server.route("/", {200, "text/plain", "reached"});
  std::string error;
  ASSERT_TRUE(installTlsAnchorDatabase(certificates_.caFile.string(), error)) << error;
  std::string failure;
  guint status = 0;
  EXPECT_EQ(fetch(server.url("/"), failure, &status), "reached") << failure;
  EXPECT_EQ(status, SOUP_STATUS_OK);
}

// Chains that verify up to an anchor, for the right name, but are no proof
// any more: a signature over MD5 or SHA-1 anywhere below the anchor, or an
// RSA key of 1024 bits, can be forged or broken. Each is insecure; the same
// chain made with SHA-256 and 2048-bit keys passes. Names match whole
// labels: a wildcard stands only for a whole left-most label. An
// intermediate whose name constraints permit names but no address range
// issues for no address: a certificate below it that holds one is refused,
// whatever the host (names of a kind the constraints leave out are as good
// as excluded).
struct ChainCase {
  const char* name;
  testing::KeyKind intermediateKey;
  testing::KeyKind leafKey;
  testing::Digest intermediateDigest;
  testing::Digest leafDigest;
  const char* certifiedName;  // besides 127.0.0.1
  const char* host;
  GTlsCertificateFlags expected;
  const char* nameConstraints = "";  // the intermediate's, none when empty
  bool certifiesAddress = true;      // whether 127.0.0.1 is certified
  friend void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.name; }
};
using testing::Digest;
using testing::KeyKind;
const ChainCase kStrengthCases[] = {
    {"sound", KeyKind::rsa2048, KeyKind::rsa2048, Digest::sha256, Digest::sha256, "foo.example.test", "127.0.0.1",
     GTlsCertificateFlags(0)},
    {"leafSignedWithMd5", KeyKind::rsa2048, KeyKind::rsa2048, Digest::sha256, Digest::md5, "foo.example.test",
     "127.0.0.1", G_TLS_CERTIFICATE_INSECURE},
    {"leafSignedWithSha1", KeyKind::rsa2048, KeyKind::rsa2048, Digest::sha256, Digest::sha1, "foo.example.test",
     "127.0.0.1", G_TLS_CERTIFICATE_INSECURE},
    {"intermediateSignedWithMd5", KeyKind::rsa2048, KeyKind::rsa2048, Digest::md5, Digest::sha256,
     "foo.example.test", "127.0.0.1", G_TLS_CERTIFICATE_INSECURE},
    {"intermediateSignedWithSha1", KeyKind::rsa2048, KeyKind::rsa2048, Digest::sha1, Digest::sha256,
     "foo.example.test", "127.0.0.1", G_TLS_CERTIFICATE_INSECURE},
    {"leafKeyRsa1024", KeyKind::rsa2048, KeyKind::rsa1024, Digest::sha256, Digest::sha256, "foo.example.test",
     "127.0.0.1", G_TLS_CERTIFICATE_INSECURE},
    {"intermediateKeyRsa1024", KeyKind::rsa1024, KeyKind::rsa2048, Digest::sha256, Digest::sha256,
     "foo.example.test", "127.0.0.1", G_TLS_CERTIFICATE_INSECURE},
};
const ChainCase kNameCases[] = {
    {"wholeLabelWildcard", KeyKind::p384, KeyKind::p256, Digest::sha256, Digest::sha256, "*.example.test",
     "foo.example.test", GTlsCertificateFlags(0)},
    {"partialWildcard", KeyKind::p384, KeyKind::p256, Digest::sha256, Digest::sha256, "f*.example.test",
     "foo.example.test", G_TLS_CERTIFICATE_BAD_IDENTITY},
    {"wildcardAfterPrefix", KeyKind::p384, KeyKind::p256, Digest::sha256, Digest::sha256, "*o.example.test",
     "foo.example.test", G_TLS_CERTIFICATE_BAD_IDENTITY},
};
const ChainCase kConstraintCases[] = {
    {"addressUnderNameOnlyConstraints", KeyKind::p384, KeyKind::p256, Digest::sha256, Digest::sha256,
     "foo.example.test", "127.0.0.1", G_TLS_CERTIFICATE_UNKNOWN_CA, "permitted;DNS:example.test"},
    {"nameOfACertificateWithAnAddressUnderNameOnlyConstraints", KeyKind::p384, KeyKind::p256, Digest::sha256,
     Digest::sha256, "foo.example.test", "foo.example.test", G_TLS_CERTIFICATE_UNKNOWN_CA,
     "permitted;DNS:example.test"},
    {"nameUnderNameOnlyConstraints", KeyKind::p384, KeyKind::p256, Digest::sha256, Digest::sha256, "foo.example.test",
     "foo.example.test", GTlsCertificateFlags(0), "permitted;DNS:example.test", false},
    {"addressInAPermittedRange", KeyKind::p384, KeyKind::p256, Digest::sha256, Digest::sha256, "foo.example.test",
     "127.0.0.1", GTlsCertificateFlags(0), "permitted;DNS:example.test,permitted;IP:127.0.0.0/255.0.0.0"},
    {"addressOutsideThePermittedRange", KeyKind::p384, KeyKind::p256, Digest::sha256, Digest::sha256,
     "foo.example.test", "127.0.0.1", G_TLS_CERTIFICATE_UNKNOWN_CA,
     "permitted;DNS:example.test,permitted;IP:10.0.0.0/255.0.0.0"},
    {"addressUnderExcludedNamesAlone", KeyKind::p384, KeyKind::p256, Digest::sha256, Digest::sha256,
     "foo.example.test", "127.0.0.1", GTlsCertificateFlags(0), "excluded;DNS:evil.test"},
};

class TlsAnchorDatabaseChainTest : public ::testing::TestWithParam<ChainCase> {
 protected:
  void SetUp() override {
    const ChainCase& c = GetParam();
    testing::TestChain::Options options;
    options.root = KeyKind::rsa2048;
    options.intermediate = c.intermediateKey;
    options.leaf = c.leafKey;
    options.intermediateDigest = c.intermediateDigest;
    options.leafDigest = c.leafDigest;
    options.names = {c.certifiedName};
    if (c.certifiesAddress) options.names.insert(options.names.begin(), "127.0.0.1");
    options.intermediateNameConstraints = c.nameConstraints;
    // RSA keys take long to make: each case's chain serves both tests.
    static std::map<std::string, std::unique_ptr<testing::TestChain>> made;
    auto& chain = made[c.name];
    if (!chain) chain = std::make_unique<testing::TestChain>(options);
    chain->writePem(folder_.path());
  }
  std::filesystem::path file(const char* name) const { return folder_.path() / name; }
  testing::TempDir folder_;
};

TEST_P(TlsAnchorDatabaseChainTest, TrustsOnlySoundChainsForWholeNames) {
  const ChainCase& c = GetParam();
  std::string error;
  GTlsDatabase* database = newTlsAnchorDatabase(file("root.pem").string(), error);
  ASSERT_TRUE(database) << error;
  GError* failure = nullptr;
  // The server's certificate with its intermediate as issuer, as a
  // connection hands it over.
  GTlsCertificate* chain =
      g_tls_certificate_new_from_files(file("chain.pem").c_str(), file("leaf.key").c_str(), &failure);
  ASSERT_TRUE(chain) << failure->message;
  ASSERT_TRUE(g_tls_certificate_get_issuer(chain));
  GSocketConnectable* identity = g_network_address_new(c.host, 443);
  EXPECT_EQ(g_tls_database_verify_chain(database, chain, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity,
                                        nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &failure),
            c.expected);
  EXPECT_FALSE(failure);
  g_clear_error(&failure);
  g_object_unref(identity);
  g_object_unref(chain);
  g_object_unref(database);
}

INSTANTIATE_TEST_SUITE_P(Strength, TlsAnchorDatabaseChainTest, ::testing::ValuesIn(kStrengthCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Names, TlsAnchorDatabaseChainTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(NameConstraints, TlsAnchorDatabaseChainTest, ::testing::ValuesIn(kConstraintCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Through libsoup against a server on loopback that presents the chain: the
// installed database is what turns the weak ones away.
class TlsAnchorDatabaseServerTest : public TlsAnchorDatabaseChainTest {};

TEST_P(TlsAnchorDatabaseServerTest, InstalledItRefusesAServerWithAWeakChain) {
  const ChainCase& c = GetParam();
  testing::LocalWebServer server(file("chain.pem"), file("leaf.key"));
  ASSERT_NE(server.port(), 0);
  server.route("/", {200, "text/plain", "reached"});
  std::string error;
  ASSERT_TRUE(installTlsAnchorDatabase(file("root.pem").string(), error)) << error;
  std::string failure;
  const auto body = fetch(server.url("/"), failure);
  if (c.expected == GTlsCertificateFlags(0)) {
    EXPECT_EQ(body, "reached") << failure;
  } else {
    EXPECT_FALSE(body) << "connected to a server whose chain is " << c.name;
    EXPECT_FALSE(server.received("/"));
  }
}

INSTANTIATE_TEST_SUITE_P(Strength, TlsAnchorDatabaseServerTest, ::testing::ValuesIn(kStrengthCases),
                         [](const auto& info) { return std::string(info.param.name); });
// Reached by its address: only a chain whose constraints permit addresses.
INSTANTIATE_TEST_SUITE_P(NameConstraints, TlsAnchorDatabaseServerTest,
                         ::testing::Values(kConstraintCases[0], kConstraintCases[3]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik::platform
