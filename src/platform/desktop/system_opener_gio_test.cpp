/*
 * Checks that revealing a file sends one ShowItems call with a percent-encoded URI. A fake file
 * manager takes the well-known name on a private session bus, and the opener reaches it over the
 * real D-Bus path. The fake has a connection of its own, but its method calls are dispatched on
 * the test thread, so nothing is recorded until the test runs the main loop.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/desktop/system_opener.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/private_session_bus.h"
#include "platform/test_support/scoped_environment.h"
#include "platform/test_support/subprocess.h"

namespace orvik::platform {
namespace {

using orvik::testing::PrivateSessionBus;
using orvik::testing::TestHome;

// GDBus checks incoming calls against this description, so the argument types have to match the
// opener's "(ass)": an array of URIs, then a startup id.
constexpr const char* kFileManagerXml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

// A file manager on the private bus that records what it is asked to show.
class FakeFileManager {
 public:
  explicit FakeFileManager(const std::string& address) {
    // A private connection rather than the shared session one. The message bus flag makes it say
    // Hello to the bus, without which it would have no unique name and could not request another.
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection_) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeFileManager::onCall, nullptr, nullptr, {}};
    // Registered before the name is requested, so that a caller who finds the name also finds the
    // object.
    g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  ~FakeFileManager() {
    if (connection_) g_object_unref(connection_);
  }

  bool ready() const { return connection_ != nullptr; }
  std::vector<std::vector<std::string>> calls;

 private:
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer self) {
    GVariantIter* uris = nullptr;
    const gchar* startupId = nullptr;
    // "as" allocates an iterator that has to be freed here, while "&s" borrows strings from the
    // parameters. The URIs are therefore copied into std::string.
    g_variant_get(parameters, "(as&s)", &uris, &startupId);
    std::vector<std::string> call;
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) call.emplace_back(uri);
    g_variant_iter_free(uris);
    static_cast<FakeFileManager*>(self)->calls.push_back(std::move(call));
    // A null value is the empty reply. Answering with success also keeps the opener from falling
    // back to launching the folder.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GDBusConnection* connection_ = nullptr;
};

TEST(GioSystemOpenerIntegration, RevealAsksTheFileManagerToShowTheFile) {
  TestHome home;
  PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  // GIO shares one session bus connection per process, so the opener reaches the fake only if that
  // connection belongs to this bus. When the helper returns true, the rest of the body is skipped
  // here.
  if (orvik::testing::ranInItsOwnProcess(!bus.isProcessSessionBus())) return;
  FakeFileManager fileManager(bus.address());
  ASSERT_TRUE(fileManager.ready());

  auto opener = makeGioSystemOpener();
  // The test does not create the file, as revealing just turns the path into a URI. The space in
  // the folder name is there to exercise the escaping.
  opener->revealFile(home.path() / "a folder" / "web_load_diagnostics.log");
  // The call and its answer travel through this thread's main context; the
  // test's time-out bounds the wait.
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return !fileManager.calls.empty(); }));

  ASSERT_EQ(fileManager.calls.size(), 1u);
  const std::string expected = "file://" + home.path().string() + "/a%20folder/web_load_diagnostics.log";
  EXPECT_EQ(fileManager.calls[0], std::vector<std::string>{expected});
}

}  // namespace
}  // namespace orvik::platform
