// GTK's inhibit against a stand-in session manager on a bus of the test's
// own: what reaches the session is what keeps the screen on or lets it lock.
#include "platform/desktop/display_sleep_inhibitor.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_support/gtk_started.h"
#include "platform/test_support/private_session_bus.h"
#include "platform/test_support/subprocess.h"

namespace orvik::platform {
namespace {

// GDBus checks incoming calls against these signatures before onMethodCall runs. The four "in"
// arguments of Inhibit must therefore stay in step with the "(&su&su)" unpacked there, and the one
// "out" argument with the "(u)" it returns.
constexpr const char* kSessionManagerXml = R"(<node>
  <interface name="org.gnome.SessionManager">
    <method name="Inhibit">
      <arg type="s" name="app_id" direction="in"/><arg type="u" name="toplevel_xid" direction="in"/>
      <arg type="s" name="reason" direction="in"/><arg type="u" name="flags" direction="in"/>
      <arg type="u" name="inhibit_cookie" direction="out"/>
    </method>
    <method name="Uninhibit"><arg type="u" name="inhibit_cookie" direction="in"/></method>
  </interface>
</node>)";

// Answers Inhibit with cookies 1, 2, … and keeps each request's flags and
// reason. Served from a thread of its own: GTK calls it synchronously from
// the test's thread.
class FakeSessionManager {
 public:
  struct Request {
    std::string reason;
    unsigned flags;
    bool operator==(const Request&) const = default;
  };

  // Blocks until serve() has settled on serving or failed, so a constructed manager either owns
  // its bus name already or reports through isServing() that it never will.
  explicit FakeSessionManager(std::string address) : address_(std::move(address)) {
    // Started in the body rather than the initializer list: thread_ is declared before mutex_,
    // changed_ and state_, which serve() uses and which must exist first.
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return state_ != State::starting; });
  }
  ~FakeSessionManager() {
    // Quitting is handed to the context the loop runs on. After a failed start loop_ is still null
    // and serve() returns by itself, so joining is enough.
    if (loop_) g_main_context_invoke(context_, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_);
    thread_.join();
  }

  // Needs no lock: state_ changes once, and the constructor has already waited for that change
  // under the mutex.
  bool isServing() const { return state_ == State::serving; }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  enum class State { starting, serving, failed };

  void serve() {
    context_ = g_main_context_new();
    // GDBus delivers method calls to the context that was the thread's default when the object was
    // registered. Pushing this one first makes onMethodCall run here, inside g_main_loop_run, and
    // not on the test's thread, which is blocked in GTK's synchronous call.
    g_main_context_push_thread_default(context_);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kSessionManagerXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeSessionManager::onMethodCall, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that sees the name owned
    // also finds the object behind it.
    const bool registered = connection && node &&
                            g_dbus_connection_register_object(connection, "/org/gnome/SessionManager",
                                                              node->interfaces[0], &vtable, this, nullptr,
                                                              nullptr) != 0;
    GVariant* owned = registered ? g_dbus_connection_call_sync(
                                       connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "RequestName",
                                       g_variant_new("(su)", "org.gnome.SessionManager", 4u /* do not queue */),
                                       G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr)
                                 : nullptr;
    // Stays 0 when registration or the RequestName call failed. With queueing refused, a name that
    // somebody else holds gives 3, so comparing with 1 covers these failures too.
    guint32 reply = 0;
    if (owned) {
      g_variant_get(owned, "(u)", &reply);
      g_variant_unref(owned);
    }
    const bool serving = reply == 1;  // primary owner
    // Created before the state is published under the mutex, so the destructor sees loop_ once the
    // constructor has returned.
    if (serving) loop_ = g_main_loop_new(context_, FALSE);
    {
      std::lock_guard lock(mutex_);
      state_ = serving ? State::serving : State::failed;
    }
    changed_.notify_all();
    if (serving) {
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
    }
    if (node) g_dbus_node_info_unref(node);
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  static void onMethodCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeSessionManager*>(data);
    if (g_strcmp0(method, "Inhibit") == 0) {
      const char* reason = nullptr;
      guint32 flags = 0;
      // The "&" borrows the string from `parameters` instead of copying it; the Request built
      // below makes the lasting copy. The null pointers skip the application id and the window id.
      g_variant_get(parameters, "(&su&su)", nullptr, nullptr, &reason, &flags);
      std::lock_guard lock(self->mutex_);
      self->requests_.push_back({reason, flags});
      // The cookie is the number of requests so far, counted after the push: the first caller gets
      // 1, the second 2. It is never 0, which the inhibitor's callers read as a failure.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", guint32(self->requests_.size())));
      return;
    }
    // Reached for Uninhibit, which has no result; a null value sends an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::string address_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::starting;
  std::vector<Request> requests_;
};

// A voice note holds off suspend and lets the screen lock; a call keeps the
// display on for idleness and nothing more.
TEST(GtkDisplaySleepInhibitor, AVoiceNoteAsksForSuspendOnlyAndACallForIdlenessOnly) {
  if (!orvik::testing::hasProgram("dbus-daemon")) GTEST_SKIP() << "needs dbus-daemon";
  orvik::testing::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  if (orvik::testing::ranInItsOwnProcess(!bus.isProcessSessionBus())) return;
  ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display: run under xvfb-run";
  // Must be serving before the application is registered below, since GTK looks for the session
  // manager while the application starts up.
  FakeSessionManager manager(bus.address());
  ASSERT_TRUE(manager.isServing());

  GtkApplication* application = gtk_application_new("com.orvik.desk.inhibitTest", G_APPLICATION_NON_UNIQUE);
  // The inhibitor looks the application up through g_application_get_default() on each call, and
  // answers 0 when there is none.
  g_application_set_default(G_APPLICATION(application));
  GError* error = nullptr;
  ASSERT_TRUE(g_application_register(G_APPLICATION(application), nullptr, &error)) << error->message;

  // An empty window function is allowed: inhibitFor then passes a null window to GTK.
  auto inhibitor = makeGtkDisplaySleepInhibitor({});
  const unsigned note = inhibitor->inhibitSuspend("voice note");
  const unsigned call = inhibitor->inhibit("call");
  EXPECT_NE(note, 0u);
  EXPECT_NE(call, 0u);
  using Request = FakeSessionManager::Request;
  // Compares whole flag values, not single bits. The note must arrive as 4 and the call as 8; a
  // call that also asked for suspend would arrive as 12 and fail here.
  EXPECT_EQ(manager.requests(), (std::vector<Request>{{"voice note", GTK_APPLICATION_INHIBIT_SUSPEND},
                                                      {"call", GTK_APPLICATION_INHIBIT_IDLE}}));
  // Released while the application is still the default, because uninhibit looks it up again and
  // does nothing without it.
  inhibitor->uninhibit(note);
  inhibitor->uninhibit(call);
  // The default holds no reference of its own, so it is cleared before the application is
  // released.
  g_application_set_default(nullptr);
  g_object_unref(application);
}

}  // namespace
}  // namespace orvik::platform
