/*
 * Runs a child program through GIO and gathers its standard output on a reader thread. The thread
 * appends to lines_ under mutex_ and signals changed_; waitForLine scans lines_ and sleeps on
 * changed_ between scans. When the output closes, ended_ is set under the same mutex, so a wait
 * need not run to its deadline. The destructor kills the program before joining the reader, which
 * may be blocked in a read until the pipe closes.
 */
#include "platform/test_support/background_process.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <csignal>

#include "platform/test_support/dies_with_test.h"

namespace orvik::testing {

std::unique_ptr<BackgroundProcess> BackgroundProcess::start(
    const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  for (const auto& [name, value] : env) g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
  // The process id is taken here, in the test process; inside the child, getpid would answer the
  // child's own.
  g_subprocess_launcher_set_child_setup(launcher, [](gpointer data) { dieWithTestProcessChildSetup(data); },
                                        GINT_TO_POINTER(::getpid()), nullptr);
  std::vector<const char*> args;
  for (const auto& arg : argv) args.push_back(arg.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  g_object_unref(launcher);
  if (!process) {
    g_clear_error(&error);
    return nullptr;
  }
  std::unique_ptr<BackgroundProcess> result(new BackgroundProcess(process));
  // The raw pointer stays valid because moving the unique_ptr does not move the object, and the
  // destructor joins this thread.
  result->reader_ = std::thread([raw = result.get()] { raw->readLines(); });
  return result;
}

BackgroundProcess::BackgroundProcess(GSubprocess* process) : process_(process) {}

BackgroundProcess::~BackgroundProcess() {
  kill();
  if (reader_.joinable()) reader_.join();
  g_object_unref(process_);
}

void BackgroundProcess::readLines() {
  GDataInputStream* input = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
  while (true) {
    gsize length = 0;
    char* line = g_data_input_stream_read_line_utf8(input, &length, nullptr, nullptr);
    if (!line) break;
    {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line, length);
    }
    g_free(line);
    changed_.notify_all();
  }
  g_object_unref(input);
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

// match is called with mutex_ held, so it must not call lines, lineCount or waitForLine on this
// object, which would lock it again.
std::optional<std::string> BackgroundProcess::waitForLine(const std::function<bool(const std::string&)>& match,
                                                          double timeoutSeconds, std::size_t from) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  std::unique_lock lock(mutex_);
  std::size_t next = from;
  while (true) {
    for (; next < lines_.size(); ++next) {
      if (match(lines_[next])) return lines_[next];
    }
    if (ended_) return std::nullopt;
    // A line may arrive just as the time runs out. Then next is below lines_.size() and the loop
    // scans once more before giving up.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && next == lines_.size()) return std::nullopt;
  }
}

std::vector<std::string> BackgroundProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::size_t BackgroundProcess::lineCount() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

int BackgroundProcess::pid() const {
  const char* id = killed_ ? nullptr : g_subprocess_get_identifier(process_);
  return id ? std::atoi(id) : 0;
}

void BackgroundProcess::sendSignal(int signal) {
  if (!killed_) g_subprocess_send_signal(process_, signal);
}

void BackgroundProcess::kill() {
  if (killed_) return;
  killed_ = true;
  g_subprocess_force_exit(process_);
  g_subprocess_wait(process_, nullptr, nullptr);
}

}  // namespace orvik::testing
