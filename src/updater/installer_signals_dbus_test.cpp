/*
 * Exercises the installer's real edges: a session bus the tests emit signals on, and shell scripts
 * launched in the installer's place. The first test follows signals from the bus through the
 * subscription to a Recorder. The child watch tests launch a script and check how its end is
 * reported, first straight from the launcher, then through InstallerHandoff to its delegate.
 * Signals and child exits come in through GLib's default main context, so spinUntil has to turn it
 * before a test can see them. The last test mixes real processes with a virtual queue, so its long
 * timeouts cost no real time.
 */
#include "updater/installer_signals_dbus.h"

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/dispatch/task_queue.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/test_support/temp_dir.h"
#include "updater/installer_handoff.h"

namespace orvik {
namespace {

// Each callback becomes one string, so a single vector comparison checks content, count and order
// together. "progress ?" stands for a progress report whose needsAdmin has no value.
struct Recorder : InstallerSignalObserver {
  std::vector<std::string> seen;
  void installerReportedProgress(std::optional<bool> needsAdmin) override {
    seen.push_back(needsAdmin ? (*needsAdmin ? "progress admin" : "progress") : "progress ?");
  }
  void installerFinished(bool success, const std::optional<std::string>& error) override {
    seen.push_back(std::string(success ? "success" : "failure") + (error ? " " + *error : ""));
  }
};

// The variant starts out floating and the tuple takes it over, as the emit call does the tuple, so
// nothing is unreferenced here.
void emit(GDBusConnection* bus, const char* name, const char* info) {
  GVariant* userInfo = g_variant_new_parsed(info);
  g_dbus_connection_emit_signal(bus, nullptr, "/com/orvik/desk/Installer", "com.orvik.desk.Installer", name,
                                g_variant_new_tuple(&userInfo, 1), nullptr);
  // Emitting only queues the message; the flush blocks until it has been written to the bus.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

// Runs the default main context until `done` or `seconds`.
template <typename Done>
void spinUntil(Done done, double seconds = 5) {
  // The monotonic clock counts microseconds, so 0.3 seconds adds 300000. The iteration below does
  // not block: a blocking one could sleep past the deadline when no event comes.
  auto deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
}

TEST(InstallerSignalsDbusIntegration, ReadsBothSignalsFromTheSessionBusAndNothingAfterUnsubscribing) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  auto& queue = platform::mainQueue();
  DbusInstallerSignals signals(queue);
  Recorder recorder;
  // Subscribing comes before the first emit, because the bus keeps no signals for late
  // subscribers.
  signals.subscribe(recorder);
  emit(bus, "installProgress", "{'needsAdmin': <false>}");
  // A string where a boolean belongs: the progress must still be reported, but with needsAdmin
  // empty rather than guessed.
  emit(bus, "installProgress", "{'needsAdmin': <'yes'>}");
  emit(bus, "updateResult", "{'success': <false>, 'error': <'Invalid signature'>}");
  emit(bus, "updateResult", "{'success': <true>}");
  spinUntil([&] { return recorder.seen.size() >= 4; });
  EXPECT_EQ(recorder.seen,
            (std::vector<std::string>{"progress", "progress ?", "failure Invalid signature", "success"}));
  signals.unsubscribe();
  emit(bus, "updateResult", "{'success': <true>}");
  // An absence gives no condition to wait for, so the loop runs its full 0.3 seconds and the count
  // must still be 4.
  spinUntil([] { return false; }, 0.3);
  EXPECT_EQ(recorder.seen.size(), 4u);
  g_object_unref(bus);
}

// Installer stand-ins run by the program's own launcher: how each ended
// reaches the caller.
TEST(InstallerChildWatchIntegration, TheLauncherReportsHowTheInstallerEnded) {
  // Removed however the test ends: an assertion returns early.
  testing::TempDir made;
  const std::filesystem::path& temp = made.path();
  // `code` is the exit status when `crashed` is false and the signal number when it is true. In
  // the scripts $$ is the shell's own pid, so the launched process itself dies of the signal.
  struct Case {
    const char* script;
    bool crashed;
    int code;
  } cases[] = {
      {"exit 3", false, 3},
      {"exit 0", false, 0},
      {"kill -SEGV $$", true, SIGSEGV},
      {"kill -KILL $$", true, SIGKILL},
  };
  SpawnInstallerLauncher launcher;
  for (const auto& c : cases) {
    auto program = temp / "orvik-installer";
    // The temporary stream closes at the end of this statement, so the script is complete on disk,
    // and no longer open for writing, before it is launched.
    std::ofstream(program) << "#!/bin/sh\n" << c.script << "\n";
    chmod(program.c_str(), 0755);
    std::optional<InstallerExit> seen;
    ASSERT_TRUE(launcher.launch(program, [&](const InstallerExit& exit) { seen = exit; })) << c.script;
    spinUntil([&] { return seen.has_value(); });
    ASSERT_TRUE(seen) << c.script;
    EXPECT_EQ(seen->crashed, c.crashed) << c.script;
    EXPECT_EQ(seen->code, c.code) << c.script;
  }
}

struct Delegate : InstallerHandoffDelegate {
  std::vector<std::string> events;
  void installSucceeded() override { events.push_back("succeeded"); }
  void installCancelled() override { events.push_back("cancelled"); }
  void installFailed(const UpdateError& error) override { events.push_back(error.errorDescription()); }
  void showManualFallback(const std::optional<std::filesystem::path>&) override { events.push_back("fallback"); }
};

// Sends nothing by itself: it only exposes the observer, so a case ends by the child's exit or a
// timeout unless the test calls the observer directly.
struct SilentSignals : InstallerSignalSource {
  InstallerSignalObserver* observer = nullptr;
  void subscribe(InstallerSignalObserver& o) override { observer = &o; }
  void unsubscribe() override { observer = nullptr; }
};

// The whole wait with a real installer stand-in: one that takes the job and
// dies shows the failure seconds later; one that takes the job, asks for the
// password and then hangs ends as a failure once far more time has passed
// than an install takes (virtual time).
TEST(InstallerChildWatchIntegration, AnInstallerThatDiesOrHangsEndsTheWaitWithAFailure) {
  // Removed however the test ends: an assertion returns early.
  testing::TempDir made;
  const std::filesystem::path& temp = made.path();
  struct Case {
    const char* script;  // $1: the job file
    bool hangs;
    const char* expected;
  } cases[] = {
      {"rm \"$JOB\"; kill -SEGV $$", false, "Install failed: The installer crashed (signal 11). Please try again."},
      {"rm \"$JOB\"; exit 1", false,
       "Install failed: The installer quit without finishing (exit status 1). Please try again."},
      // The pid file appears whole (a rename), or the test could read it
      // empty, leave the sleeper running and keep ctest waiting on its output.
      {"rm \"$JOB\"; echo $$ > \"$JOB.pid.new\"; mv \"$JOB.pid.new\" \"$JOB.pid\"; exec sleep 100000", true,
       "Install failed: The installer did not finish. Please try again."},
  };
  for (const auto& c : cases) {
    // A fresh queue for each case keeps one case's leftover timers out of the next. The hand-off
    // is declared after everything it is given, so it is destroyed first.
    platform::VirtualQueue queue;
    platform::ScopedMainQueue main{queue};
    SilentSignals signals;
    SpawnInstallerLauncher launcher;
    Delegate delegate;
    InstallerHandoff handoff(queue, signals, launcher, delegate);
    StagedUpdate staged{temp / "orvik_pending.tar", temp / "orvik_pending.json"};
    std::ofstream(staged.archive) << "archive";
    std::ofstream(staged.jobFile) << "{}";
    auto program = temp / "orvik-installer";
    // JOB is set ahead of the case's own commands, so `rm "$JOB"` in the script removes the very
    // job file staged above.
    std::ofstream(program) << "#!/bin/sh\nJOB=" << staged.jobFile.string() << "\n" << c.script << "\n";
    chmod(program.c_str(), 0755);
    handoff.begin(staged, {program});
    ASSERT_NE(signals.observer, nullptr);
    if (c.hangs) {
      // The script runs in real time while the queue's clock stands still, so wait for proof that
      // it is up before moving the clock.
      spinUntil([&] { return std::filesystem::exists(staged.jobFile.string() + ".pid"); });
      signals.observer->installerReportedProgress(true);
      queue.advance(kInstallerPasswordTimeout);
    } else {
      // Ends once the hand-off is waiting with at least two items queued. Advancing earlier would
      // spend the virtual time before a timer set by the exit is there to use it.
      spinUntil([&] {
        queue.runUntilIdle();
        return handoff.state() == InstallerHandoff::State::waiting && queue.pendingCount() > 1;
      });
      queue.advance(kInstallerExitGrace);
    }
    // The whole list is compared, so a second report for the same failure would fail the test too.
    EXPECT_EQ(delegate.events, (std::vector<std::string>{c.expected})) << c.script;
    if (c.hangs) {
      std::ifstream pidFile(staged.jobFile.string() + ".pid");
      pid_t pid = 0;
      pidFile >> pid;
      // A pid of 0 would make the kill below hit the test's own process group. Because the script
      // uses exec, the pid it wrote is that of the sleep itself.
      ASSERT_GT(pid, 0) << "the hanging installer's pid";
      kill(pid, SIGKILL);
      // A pid file left behind would end the wait of a later hanging case at once.
      std::filesystem::remove(staged.jobFile.string() + ".pid");
    }
  }
}

}  // namespace
}  // namespace orvik
