/*
 * Connects the hand-off to the system: it turns the installer's D-Bus signals into observer calls
 * and starts the installer as a watched child process. A signal is unpacked in the bus callback
 * and its plain values are posted to the task queue, where the observer is called. The
 * subscription and the posted work hold only weak references to the shared delivery record, so
 * ending the subscription cuts off both. An exit comes back through a GLib child watch, which
 * needs a running main loop.
 */
#include "updater/installer_signals_dbus.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include "platform/dispatch/task_queue.h"

namespace orvik {
namespace {

constexpr const char* kObjectPath = "/com/orvik/desk/Installer";
constexpr const char* kInterface = "com.orvik.desk.Installer";

}  // namespace

// Shared with the bus callback; cleared when the subscription ends, so a
// signal already queued is dropped.
struct DbusInstallerSignals::Delivery {
  InstallerSignalObserver* observer = nullptr;
  platform::TaskQueue* queue = nullptr;
};

DbusInstallerSignals::DbusInstallerSignals(platform::TaskQueue& queue, GDBusConnection* bus) : queue_(queue) {
  if (bus) bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
}

// The order matters: unsubscribing still needs the connection, so the reference is given up last.
DbusInstallerSignals::~DbusInstallerSignals() {
  unsubscribe();
  if (bus_) g_object_unref(bus_);
}

void DbusInstallerSignals::subscribe(InstallerSignalObserver& observer) {
  unsubscribe();
  if (!bus_) bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus_) return;  // no session bus: the deadlines will end the wait
  delivery_ = std::make_shared<Delivery>(Delivery{&observer, &queue_});
  // GLib carries only a raw pointer, so the weak reference lives on the heap and belongs to the
  // subscription, whose destroy function at the end of the call deletes it.
  auto* holder = new std::weak_ptr<Delivery>(delivery_);
  auto onSignal = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                     GVariant* parameters, gpointer data) {
    auto weak = *static_cast<std::weak_ptr<Delivery>*>(data);
    auto delivery = weak.lock();
    if (!delivery || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(a{sv})"))) return;
    GVariant* info = g_variant_get_child_value(parameters, 0);
    std::optional<bool> needsAdmin, success;
    std::optional<std::string> error;
    // The lookup gives null for a missing key and for a value of another type, so in both cases
    // the optional stays empty.
    if (GVariant* v = g_variant_lookup_value(info, "needsAdmin", G_VARIANT_TYPE_BOOLEAN)) {
      needsAdmin = g_variant_get_boolean(v);
      g_variant_unref(v);
    }
    if (GVariant* v = g_variant_lookup_value(info, "success", G_VARIANT_TYPE_BOOLEAN)) {
      success = g_variant_get_boolean(v);
      g_variant_unref(v);
    }
    if (GVariant* v = g_variant_lookup_value(info, "error", G_VARIANT_TYPE_STRING)) {
      error = g_variant_get_string(v, nullptr);
      g_variant_unref(v);
    }
    g_variant_unref(info);
    bool progress = g_strcmp0(name, "installProgress") == 0;
    // The observer is checked again when the work runs, as the subscription may have ended since
    // the post. A result without a success value counts as a failure.
    delivery->queue->post([weak, progress, needsAdmin, success, error] {
      auto live = weak.lock();
      if (!live || !live->observer) return;
      if (progress) live->observer->installerReportedProgress(needsAdmin);
      else live->observer->installerFinished(success.value_or(false), error);
    });
  };
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, nullptr, kInterface, nullptr, kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, holder,
      [](gpointer data) { delete static_cast<std::weak_ptr<Delivery>*>(data); });
}

void DbusInstallerSignals::unsubscribe() {
  if (delivery_) delivery_->observer = nullptr;
  delivery_.reset();
  if (bus_ && subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  subscription_ = 0;
}

bool SpawnInstallerLauncher::exists(const std::filesystem::path& program) {
  // The executable test is also true for a directory that can be searched, hence the second test.
  return g_file_test(program.c_str(), G_FILE_TEST_IS_EXECUTABLE) &&
         !g_file_test(program.c_str(), G_FILE_TEST_IS_DIR);
}

bool SpawnInstallerLauncher::launch(const std::filesystem::path& program,
                                    std::function<void(const InstallerExit&)> exited) {
  gchar* argv[] = {const_cast<gchar*>(program.c_str()), nullptr};
  // Our own child, so that its end is seen; its own session keeps it alive
  // when we quit for the relaunch.
  auto ownSession = [](gpointer) { setsid(); };
  GPid pid = 0;
  // The do-not-reap flag is required by the child watch below; otherwise GLib would reap the child
  // itself and its exit status would be lost.
  if (!g_spawn_async(nullptr, argv, nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_DO_NOT_REAP_CHILD), ownSession,
                     nullptr, &pid, nullptr)) {
    return false;
  }
  using Exited = std::function<void(const InstallerExit&)>;
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid child, gint status, gpointer data) {
        InstallerExit exit;
        // Signal 11 becomes {true, 11} and exit status 1 becomes {false, 1}; -1 stands for an end
        // that was neither.
        if (WIFSIGNALED(status)) exit = {true, WTERMSIG(status)};
        else exit = {false, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
        g_spawn_close_pid(child);
        auto& callback = *static_cast<Exited*>(data);
        if (callback) callback(exit);
      },
      new Exited(std::move(exited)), [](gpointer data) { delete static_cast<Exited*>(data); });
  return true;
}

}  // namespace orvik
