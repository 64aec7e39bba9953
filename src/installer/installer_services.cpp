/*
 * Does the installer's work with the system around it: log lines, child programs and the
 * application's running copies. Child programs whose result matters go through runCommand, which
 * blocks until the child ends; runShell and PkexecElevator only put their own words in front of
 * the arguments. The pids that running finds in /proc are in the form waitForExit polls.
 */
#include "installer/installer_services.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

#include <glib.h>

namespace orvik::installer {

std::string InstallerLog::line(const std::string& message, std::int64_t unixSeconds) {
  std::time_t time = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return "[" + std::string(stamp) + "] " + message + "\n";
}

void InstallerLog::write(const std::string& message) {
  std::printf("%s\n", message.c_str());
  std::fflush(stdout);
  if (file_.empty()) return;  // the elevated run: its caller logs what it prints
  // The error code keeps a failed folder creation from throwing; the stream below then fails to
  // open and the line is only printed.
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  std::ofstream out(file_, std::ios::binary | std::ios::app);
  if (out) out << line(message, g_get_real_time() / G_USEC_PER_SEC);
}

std::string trimmedUtf8(const std::string& bytes) {
  if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return "";
  const char* blanks = " \t\r\n\v\f";
  auto first = bytes.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  // For "  two words \n" first is 2 and the last non-blank is 10, so 10 - 2 + 1 = 9 bytes are
  // kept.
  return bytes.substr(first, bytes.find_last_not_of(blanks) - first + 1);
}

CommandResult runCommand(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // GLib needs the closing null. The other pointers borrow from `argv`, which outlives the
  // blocking call.
  args.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint waitStatus = 0;
  CommandResult result;
  // g_spawn_sync reads both pipes together, so a child filling one of them
  // never blocks on the other.
  if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &waitStatus,
                    nullptr)) {
    return result;
  }
  result.started = true;
  result.out = trimmedUtf8(out ? out : "");
  result.err = trimmedUtf8(err ? err : "");
  g_free(out);
  g_free(err);
  // A child killed by a signal keeps -1 but has `started` set, which tells it from one that never
  // ran.
  if (WIFEXITED(waitStatus)) result.exitStatus = WEXITSTATUS(waitStatus);
  return result;
}

CommandResult runShell(const std::string& commandLine) {
  return runCommand({"/bin/sh", "-c", commandLine});
}

CommandResult PkexecElevator::runAsAdministrator(const std::vector<std::string>& argv) {
  std::vector<std::string> command{"pkexec"};
  command.insert(command.end(), argv.begin(), argv.end());
  return runCommand(command);
}

std::vector<pid_t> ProcAppProcesses::running(const std::filesystem::path& program) {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const auto name = entry.path().filename().string();
    // Skips names such as "self", which would list a process twice, and keeps std::stol to digits.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The link can't be read for a process that has just ended or that this user may not inspect;
    // such entries are skipped. The comparison is by path text, so `program` must be the resolved
    // absolute path.
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (!error && exe == program) pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

void ProcAppProcesses::waitForExit(const std::vector<pid_t>& pids) {
  // Signal 0 delivers nothing and only asks whether the pid exists; EPERM means it does, under
  // another user. There is no time limit. Zero and negative pids are skipped because kill would
  // take them as process groups.
  for (pid_t pid : pids) {
    while (pid > 0 && (kill(pid, 0) == 0 || errno == EPERM)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool ProcAppProcesses::launch(const std::filesystem::path& program) {
  gchar* argv[] = {const_cast<gchar*>(program.c_str()), nullptr};
  // A session of its own: the new copy outlives the installer.
  auto ownSession = [](gpointer) { setsid(); };
  return g_spawn_async(nullptr, argv, nullptr, G_SPAWN_STDIN_FROM_DEV_NULL, ownSession, nullptr, nullptr, nullptr);
}

}  // namespace orvik::installer
