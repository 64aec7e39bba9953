#include <gtest/gtest.h>

#include <gio/gio.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/desktop/secret_store.h"
#include "platform/test_support/private_session_bus.h"
#include "platform/test_support/scoped_environment.h"
#include "platform/test_support/subprocess.h"

namespace orvik::platform {
namespace {

using orvik::testing::PrivateSessionBus;
using orvik::testing::runProcess;
using orvik::testing::TestHome;

constexpr const char* kService = "com.orvik.test.secrets";
constexpr const char* kAccount = "device-udid-v2";

// Locks the login keyring of the Secret Service on the session bus, as on a
// desktop whose keyring was never unlocked.
bool lockLoginKeyring() {
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!connection) return false;
  const char* paths[] = {"/org/freedesktop/secrets/collection/login", nullptr};
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
      g_variant_new("(^ao)", paths), G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(connection);
  if (error) g_error_free(error);
  if (reply) g_variant_unref(reply);
  return reply != nullptr;
}

// A real Secret Service: gnome-keyring on a private bus, its keyring in a
// temporary home.
class SecretStoreIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    // The session bus is GIO's, the whole process's: the first test's.
    if (!bus.isProcessSessionBus()) {
      elsewhere_ = true;
      return;
    }
    if (!bus.startUnlockedKeyring()) GTEST_SKIP() << "gnome-keyring-daemon is not available";
  }

  TestHome home;
  PrivateSessionBus bus;
  std::unique_ptr<SecretStore> store = makeLibsecretSecretStore();
  bool elsewhere_ = false;  // runs in a process of its own
};

TEST_F(SecretStoreIntegration, AddsOnceAndNeverReplaces) {
  if (orvik::testing::ranInItsOwnProcess(elsewhere_)) return;
  SecretReadResult missing = store->read(kService, kAccount);
  EXPECT_EQ(missing.status, SecretStatus::itemNotFound);
  EXPECT_FALSE(missing.data);

  EXPECT_EQ(store->add(kService, kAccount, "first"), SecretStatus::success);
  EXPECT_EQ(store->add(kService, kAccount, "second"), SecretStatus::duplicateItem);

  SecretReadResult stored = store->read(kService, kAccount);
  EXPECT_EQ(stored.status, SecretStatus::success);
  EXPECT_EQ(stored.data, "first");
  // Another account of the same service is another item.
  EXPECT_EQ(store->read(kService, "other").status, SecretStatus::itemNotFound);
}

TEST_F(SecretStoreIntegration, ItemsAreFoundByServiceAndAccountFromOtherProcesses) {
  if (orvik::testing::ranInItsOwnProcess(elsewhere_)) return;
  ASSERT_EQ(store->add(kService, kAccount, "shared value"), SecretStatus::success);
  auto lookup = runProcess({"secret-tool", "lookup", "service", kService, "account", kAccount});
  if (lookup.exitCode == -1) GTEST_SKIP() << "secret-tool is not available";
  EXPECT_EQ(lookup.output, "shared value");

  ASSERT_EQ(runProcess({"secret-tool", "store", "--label=x", "service", kService, "account", "other"}, "theirs").exitCode, 0);
  EXPECT_EQ(store->read(kService, "other").data, "theirs");
}

TEST_F(SecretStoreIntegration, BytesComeBackUnchangedEvenWhenNotText) {
  if (orvik::testing::ranInItsOwnProcess(elsewhere_)) return;
  const std::string bytes("\xff\x00\xfe", 3);
  ASSERT_EQ(store->add(kService, kAccount, bytes), SecretStatus::success);
  EXPECT_EQ(store->read(kService, kAccount).data, bytes);
}

// Nobody answers a prompt in these tests: a call that needed one would hang
// until ctest gives up, so finishing at all shows the prompt was refused.
TEST_F(SecretStoreIntegration, ALockedKeyringNeverPromptsAndTellsALockedItemFromAMissingOne) {
  if (orvik::testing::ranInItsOwnProcess(elsewhere_)) return;
  ASSERT_EQ(store->add(kService, kAccount, "first"), SecretStatus::success);
  ASSERT_TRUE(lockLoginKeyring());
  auto fresh = makeLibsecretSecretStore();
  SecretReadResult locked = fresh->read(kService, kAccount);
  EXPECT_EQ(locked.status, SecretStatus::interactionNotAllowed);
  EXPECT_FALSE(locked.data);
  EXPECT_EQ(fresh->read(kService, "other").status, SecretStatus::itemNotFound);
  // Storing into the locked keyring would need its password.
  EXPECT_EQ(fresh->add(kService, "other", "second"), SecretStatus::interactionNotAllowed);
  EXPECT_EQ(fresh->add(kService, kAccount, "second"), SecretStatus::interactionNotAllowed);
}

TEST(SecretStoreWithoutKeyringIntegration, AServiceWithNoKeyringYetRefusesTheStoreInsteadOfAskingForAPassword) {
  TestHome home;
  PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  if (orvik::testing::ranInItsOwnProcess(!bus.isProcessSessionBus())) return;
  // The daemon as a first login starts it without a password: no keyring yet.
  if (runProcess({"gnome-keyring-daemon", "--daemonize", "--components=secrets"}).exitCode != 0 ||
      !bus.waitForName("org.freedesktop.secrets")) {
    GTEST_SKIP() << "gnome-keyring-daemon is not available";
  }
  auto store = makeLibsecretSecretStore();
  EXPECT_EQ(store->read(kService, kAccount).status, SecretStatus::itemNotFound);
  EXPECT_EQ(store->add(kService, kAccount, "x"), SecretStatus::interactionNotAllowed);
}

// A Secret Service that is there but fails: it owns the service's name on
// the bus and answers every call with an error reply of its own, on a thread
// of its own (libsecret's calls block the test's thread while they wait).
class FailingSecretService {
 public:
  explicit FailingSecretService(std::string address) : address_(std::move(address)) {
    thread_ = std::thread([this] { run(); });
    while (!ready_.load()) std::this_thread::yield();
  }
  ~FailingSecretService() {
    g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }
  bool owned() const { return owned_.load(); }
  int calls() const { return calls_.load(); }

 private:
  void run() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection) {
      // Every call to any object, whatever its interface, gets the error.
      g_dbus_connection_add_filter(
          connection,
          +[](GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer self) -> GDBusMessage* {
            if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
              return message;
            }
            if (std::string(g_dbus_message_get_interface(message) ? g_dbus_message_get_interface(message) : "")
                    .rfind("org.freedesktop.DBus", 0) == 0 &&
                g_strcmp0(g_dbus_message_get_sender(message), "org.freedesktop.DBus") == 0) {
              return message;
            }
            ++static_cast<FailingSecretService*>(self)->calls_;
            GDBusMessage* reply =
                g_dbus_message_new_method_error_literal(message, "org.example.Keyring.Error.Busy", "try later");
            g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
            g_object_unref(reply);
            g_object_unref(message);
            return nullptr;
          },
          this, nullptr);
      GVariant* answer = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
          nullptr, nullptr);
      if (answer) {
        guint32 result = 0;
        g_variant_get(answer, "(u)", &result);
        owned_ = result == 1;
        g_variant_unref(answer);
      }
    }
    ready_ = true;
    g_main_loop_run(loop_);
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::string address_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> ready_{false};
  std::atomic<bool> owned_{false};
  std::atomic<int> calls_{0};
};

TEST(SecretStoreWithFailingServiceIntegration, AnErrorReplyIsATransientFailureNotAMissingService) {
  TestHome home;
  PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  if (orvik::testing::ranInItsOwnProcess(!bus.isProcessSessionBus())) return;
  FailingSecretService service(bus.address());
  ASSERT_TRUE(service.owned());
  auto store = makeLibsecretSecretStore();
  const SecretReadResult read = store->read(kService, kAccount);
  EXPECT_EQ(read.status, SecretStatus::transientFailure);
  EXPECT_FALSE(read.data);
  EXPECT_EQ(store->add(kService, kAccount, "x"), SecretStatus::transientFailure);
  EXPECT_GT(service.calls(), 0);
}

TEST(SecretStoreWithoutServiceIntegration, ReportsNotAvailable) {
  TestHome home;
  PrivateSessionBus bus;  // nothing provides a Secret Service on it
  ASSERT_FALSE(bus.address().empty());
  if (orvik::testing::ranInItsOwnProcess(!bus.isProcessSessionBus())) return;
  auto store = makeLibsecretSecretStore();
  EXPECT_EQ(store->read(kService, kAccount).status, SecretStatus::notAvailable);
  EXPECT_EQ(store->add(kService, kAccount, "x"), SecretStatus::notAvailable);
}

}  // namespace
}  // namespace orvik::platform
