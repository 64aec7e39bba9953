/*
 * Opens URIs and starts desktop applications through GIO, and asks the file manager over the
 * session bus to select a file. The two launching calls report success as a bool. Revealing is
 * asynchronous: the request goes out with a copy of the folder's URI, and the callback opens that
 * folder if the answer is an error. The callback runs from the main context of the calling thread,
 * so that context has to be iterated for the fallback to happen.
 */
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <string>

#include "platform/base/platform_log.h"
#include "platform/desktop/system_opener.h"

namespace orvik::platform {
namespace {

bool launchDefault(const char* uri) {
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  if (error) g_error_free(error);
  return launched;
}

class GioSystemOpener final : public SystemOpener {
 public:
  bool openURL(const std::string& url) override { return launchDefault(url.c_str()); }

  bool openDesktopApplication(const std::vector<std::string>& desktopIds) override {
    for (const std::string& id : desktopIds) {
      // Null means that no usable desktop entry has this id, which is expected when going through
      // alternatives, so it is not logged.
      GDesktopAppInfo* application = g_desktop_app_info_new(id.c_str());
      if (!application) continue;
      GError* error = nullptr;
      const bool launched = g_app_info_launch(G_APP_INFO(application), nullptr, nullptr, &error);
      g_object_unref(application);
      if (launched) return true;
      platformLog("could not start " + id + ": " + (error ? error->message : "unknown error"));
      // Cleared after the message is built, since the text belongs to the error. The next id
      // starts with a fresh null error.
      g_clear_error(&error);
    }
    return false;
  }

  void revealFile(const std::filesystem::path& file) override {
    // The conversion needs an absolute path and gives null for a relative one. Either result may
    // be null, which g_free accepts.
    gchar* fileUri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    gchar* folderUri = g_filename_to_uri(file.parent_path().c_str(), nullptr, nullptr);
    if (!fileUri || !folderUri) {
      g_free(fileUri);
      g_free(folderUri);
      return;
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
      launchDefault(folderUri);
    } else {
      // The "^as" format reads a null-terminated array, hence the closing nullptr.
      const gchar* uris[] = {fileUri, nullptr};
      // The folder URI rides along as user data for the fallback.
      g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                             "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &GioSystemOpener::onShowItemsDone,
                             g_strdup(folderUri));
      // The pending call holds its own reference to the connection, so it outlives this one.
      g_object_unref(bus);
    }
    g_free(fileUri);
    g_free(folderUri);
  }

 private:
  // Owns folderUri, the duplicate made for the call, and frees it on success and on error alike.
  static void onShowItemsDone(GObject* source, GAsyncResult* result, gpointer folderUri) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) g_variant_unref(reply);
    if (error) {
      g_error_free(error);
      launchDefault(static_cast<const char*>(folderUri));
    }
    g_free(folderUri);
  }
};

}  // namespace

std::unique_ptr<SystemOpener> makeGioSystemOpener() { return std::make_unique<GioSystemOpener>(); }

}  // namespace orvik::platform
