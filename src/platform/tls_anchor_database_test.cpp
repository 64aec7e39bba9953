/*
 * Tests the anchor database from two sides: by handing it a certificate directly, and by a libsoup
 * request to a local HTTPS server that has only the installed default to rely on. The fixture
 * makes a new folder and test certificates for each test. Installing changes the default of the
 * whole process, while the databases of the first test are used by that test alone.
 */
#include "platform/tls_anchor_database.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <gtest/gtest.h>

#include "platform/test_support/local_web_server.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/temp_dir.h"

namespace orvik::platform {
namespace {

class TlsAnchorDatabaseTest : public ::testing::Test {
 protected:
  // Loads the leaf certificate from its file and returns the flags `database` gives it for `host`;
  // 0 means trusted. The port is there because a network address needs one.
  GTlsCertificateFlags verify(GTlsDatabase* database, const char* host, const char* purpose) {
    GError* error = nullptr;
    GTlsCertificate* leaf = g_tls_certificate_new_from_file(certificates_.leafFile.c_str(), &error);
    // An ASSERT would not compile in a function that returns a value, so the failure is recorded
    // here and the return below leaves by hand, with a flag no case expects.
    EXPECT_TRUE(leaf) << (error ? error->message : "");
    g_clear_error(&error);
    if (!leaf) return G_TLS_CERTIFICATE_GENERIC_ERROR;
    GSocketConnectable* identity = g_network_address_new(host, 443);
    const GTlsCertificateFlags flags =
        g_tls_database_verify_chain(database, leaf, purpose, identity, nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr,
                                    &error);
    // A refused chain shows in the flags, not as an error, so an error here means the check itself
    // went wrong. The message is read only when the expectation fails, so a null `error` is not
    // dereferenced.
    EXPECT_FALSE(error) << error->message;
    g_clear_error(&error);
    g_object_unref(identity);
    g_object_unref(leaf);
    return flags;
  }

  // Must stay above `certificates_`, whose initializer takes this folder's path: members are made
  // in the order they are declared and destroyed in reverse.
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
  // An empty path adds no extra file, so the test CA is unknown to this database.
  GTlsDatabase* systemOnly = newTlsAnchorDatabase("", error);
  ASSERT_TRUE(systemOnly) << error;
  struct Case {
    const char* name;
    GTlsDatabase* database;
    const char* host;
    const char* purpose;
    GTlsCertificateFlags expected;
  };
  // Flags are compared whole: a case that expects BAD_IDENTITY also fails if UNKNOWN_CA is set
  // beside it. The last case differs from the first only in its purpose, so the purpose alone must
  // turn the same chain away.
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
  // An extra file that cannot be read gives no database at all, not one with the system's anchors
  // alone.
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
  SoupSession* session = soup_session_new();
  SoupMessage* message = soup_message_new(SOUP_METHOD_GET, server.url("/").c_str());
  // The server answers on this thread's main loop.
  struct Reply {
    // Set by the callback whatever the outcome, so that the wait below ends on a failed request as
    // well as on an answered one.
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
  // A blocking send would hang here, as the server needs this same loop to answer.
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return reply.done; }));
  GError* failure = reply.failure;
  GBytes* body = reply.body;
  // Not an ASSERT, so that the releases at the end still run when there is no body.
  EXPECT_TRUE(body) << (failure ? failure->message : "");
  if (body) {
    // An error page has a body too, so the status is checked apart from it.
    EXPECT_EQ(soup_message_get_status(message), SOUP_STATUS_OK);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    EXPECT_EQ(std::string(data, size), "reached");
    g_bytes_unref(body);
  }
  g_clear_error(&failure);
  g_object_unref(message);
  g_object_unref(session);
}

}  // namespace
}  // namespace orvik::platform
