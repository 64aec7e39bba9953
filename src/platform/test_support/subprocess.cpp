/*
 * Runs work in another process and waits for it in three ways: an outside program through
 * GSubprocess, a function in a plain fork, and this test binary once more, filtered to the current
 * test. For the last, an environment variable carries the test's name into the new process, where
 * the helpers at the end read it to tell the two sides apart: the starting process launches and
 * checks, the started one goes on with the test body. Exit codes begin at -1 and change only after
 * a normal exit.
 */
#include "platform/test_support/subprocess.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace orvik::testing {
namespace {

constexpr const char* kOwnProcessVariable = "ORVIK_TEST_IN_OWN_PROCESS";

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input) {
  ProcessResult result;
  std::vector<const char*> args;
  for (const auto& arg : argv) args.push_back(arg.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  // Standard error is not piped, so the program's messages go where the test's own go and never
  // into output.
  GSubprocess* process = g_subprocess_newv(args.data(), static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &error);
  if (!process) {
    g_clear_error(&error);
    return result;
  }
  GBytes* stdinBytes = g_bytes_new(input.data(), input.size());
  GBytes* stdoutBytes = nullptr;
  // Feeds the input and drains the output together, so neither side can block on a full pipe.
  if (g_subprocess_communicate(process, stdinBytes, nullptr, &stdoutBytes, nullptr, &error)) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(stdoutBytes, &size));
    result.output.assign(data ? data : "", size);
    if (g_subprocess_get_if_exited(process)) result.exitCode = g_subprocess_get_exit_status(process);
  }
  g_clear_error(&error);
  if (stdoutBytes) g_bytes_unref(stdoutBytes);
  g_bytes_unref(stdinBytes);
  g_object_unref(process);
  return result;
}

ChildResult runInChild(const std::function<void()>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    ::dup2(pipeFds[1], STDERR_FILENO);
    body();
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  ChildResult result;
  char buffer[4096];
  // Read to the end before waitpid: a child that fills the pipe would otherwise never exit. The
  // end comes once every copy of the write end is closed, so a process that body leaves running
  // with this standard error prolongs the wait.
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) result.standardError.append(buffer, n);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) result.terminatingSignal = WTERMSIG(status);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

ProcessResult runCurrentTestInItsOwnProcess(const std::vector<std::pair<std::string, std::string>>& environment) {
  ProcessResult result;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!test) return result;
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  const std::string filter = "--gtest_filter=" + name;
  const char* argv[] = {"/proc/self/exe", filter.c_str(), nullptr};
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
  for (const auto& [variable, value] : environment) {
    g_subprocess_launcher_setenv(launcher, variable.c_str(), value.c_str(), TRUE);
  }
  // Set after the caller's variables, so none of them can replace it.
  g_subprocess_launcher_setenv(launcher, kOwnProcessVariable, name.c_str(), TRUE);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv, &error);
  g_object_unref(launcher);
  if (!process) {
    result.output = error ? error->message : "the test program could not be started";
    g_clear_error(&error);
    return result;
  }
  gchar* output = nullptr;
  // The output must be valid UTF-8: otherwise the call fails, output holds the error message and
  // exitCode stays -1, even if the test passed.
  if (g_subprocess_communicate_utf8(process, nullptr, nullptr, &output, nullptr, &error)) {
    result.output = output ? output : "";
    if (g_subprocess_get_if_exited(process)) result.exitCode = g_subprocess_get_exit_status(process);
  } else {
    result.output = error ? error->message : "";
  }
  g_free(output);
  g_clear_error(&error);
  g_object_unref(process);
  return result;
}

std::optional<std::string> testRunningInItsOwnProcess() {
  const char* name = std::getenv(kOwnProcessVariable);
  return name ? std::optional<std::string>(name) : std::nullopt;
}

bool ranInItsOwnProcess(bool mustRunAlone) {
  if (!mustRunAlone) return false;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : std::string();
  // Outside such a process the optional is empty and equals no name. Inside it, being alone has
  // already failed to help, so this reports a failure instead of starting the same test again.
  if (testRunningInItsOwnProcess() == name) {
    ADD_FAILURE() << "alone in a process of its own, the test still finds what another test took";
    return true;
  }
  return ranInAProcessOfItsOwn();
}

bool ranInAProcessOfItsOwn() {
  // Ends the recursion: the started process finds the variable and gets false, so its caller runs
  // the body; the starting one gets true once the child is done, even when the child failed.
  if (testRunningInItsOwnProcess()) return false;
  const ProcessResult child = runCurrentTestInItsOwnProcess();
  EXPECT_EQ(child.exitCode, 0) << child.output;
  return true;
}

bool hasProgram(const std::string& program) {
  gchar* found = g_find_program_in_path(program.c_str());
  const bool ok = found != nullptr;
  g_free(found);
  return ok;
}

}  // namespace orvik::testing
