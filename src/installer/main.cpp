// orvik-installer: runs the one install job the application left for it,
// reports on the session bus and quits after its result. It opens no window;
// a refused signature is reported to the application, which shows it.
//
// Run through pkexec as `orvik-installer --install-as-administrator ARCHIVE
// INSTALL-FOLDER SHA256`, it installs that archive itself, checking its own
// copy, into the folder it was installed in and no other, and reports by its
// exit status and standard error only: its environment is pkexec's, not the
// user's.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <glib.h>

#include "installer/dbus_notifier.h"
#include "installer/install_sequence.h"
#include "installer/installer_paths.h"
#include "installer/update_package.h"

#ifndef ORVIK_UPDATE_PUBLIC_KEY_HEX
#define ORVIK_UPDATE_PUBLIC_KEY_HEX ""
#endif

namespace {

void onFileSizeLimit(int) {}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvik::installer;
  // A file-size limit its caller set (pkexec keeps resource limits) would
  // otherwise kill this program halfway through a write; caught, the write
  // fails, and the install fails and cleans up after itself. A handler, not
  // SIG_IGN, so that the programs it starts get the default back.
  struct sigaction fileSize {};
  fileSize.sa_handler = onFileSizeLimit;
  sigemptyset(&fileSize.sa_mask);
  sigaction(SIGXFSZ, &fileSize, nullptr);
  auto publicKey = bytesFromHex(ORVIK_UPDATE_PUBLIC_KEY_HEX);
  if (argc >= 2 && std::string(argv[1]) == kElevatedInstallFlag) {
    InstallerLog console{""};
    try {
      return runElevatedInstall(std::vector<std::string>(argv + 2, argv + argc), publicKey, console, ownFolder());
    } catch (const std::exception& error) {
      std::fprintf(stderr, "Installation failed: %s", error.what());
      return 1;
    }
  }
  auto folders = environmentFolders();
  InstallerLog log(installerLogPath(folders));
  log.write("🟢 [Installer] Helper launched, PID=" + std::to_string(getpid()));

  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  DbusNotifier notifier(bus, log);
  PkexecElevator elevator;
  ProcAppProcesses processes;
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  InstallContext context{log, notifier, elevator, processes, publicKey, pendingUpdateFolder(folders), {}, self};
  auto outcome = InstallOutcome::failed;
  try {
    outcome = runInstallJob(context);
  } catch (const std::exception& failure) {
    // The application waits for a result: it gets one whatever went wrong.
    log.write(std::string("❌ [Installer] Install job failed: ") + failure.what());
    notifier.sendResult(false, std::string("Installation failed: ") + failure.what());
  }
  if (bus) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  return outcome == InstallOutcome::installed ? 0 : 1;
}
