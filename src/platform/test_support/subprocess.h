// Runs an outside program for a test and collects what it printed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvik::testing {

struct ProcessResult {
  int exitCode = -1;  // -1 when the program could not be started or was killed
  std::string output;  // standard output
};

// Runs `argv` with `input` on its standard input and waits for it to exit.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input = {});

// What a forked child left: its standard error and how it ended.
struct ChildResult {
  std::string standardError;
  int terminatingSignal = 0;  // 0 when it exited
  int exitCode = -1;          // -1 when a signal ended it
};

// Runs `body` in a forked child whose standard error is collected and waits
// for it; the child exits with 0 when `body` returns.
ChildResult runInChild(const std::function<void()>& body);

// Runs the test that is running now once more, alone, in a fresh process of
// this test program with `environment` added, and waits for it; `output` is
// what it printed on both streams. For a test whose subject is process-wide
// and read once (GTK's start, WebKit's first context, the variables they
// read): in a process of its own it neither finds what earlier tests of the
// program left nor leaves its own to later ones, however the program is run.
ProcessResult runCurrentTestInItsOwnProcess(const std::vector<std::pair<std::string, std::string>>& environment = {});

// In a process runCurrentTestInItsOwnProcess() started: the test it runs
// ("Suite.Name"); otherwise nothing.
std::optional<std::string> testRunningInItsOwnProcess();

// For a test whose subject is process-wide and taken by whichever test of
// the process came first (GIO's session bus): where `mustRunAlone`, runs the
// test in a fresh process of its own and records the result here, and
// returns true (the caller then returns at once); otherwise returns false.
bool ranInItsOwnProcess(bool mustRunAlone);

// For a test whose subject can leave a process-wide helper broken for the
// tests after it: runs the test in a fresh process of its own unless it
// already runs in one, and returns true when it did (the caller then returns
// at once). Tests of persistent web sessions use it: one that comes and goes
// in a process whose shared session has refused a certificate can bring down
// WebKit's network process, which every session of the process shares,
// seconds later (a crash in its file monitoring), and the loads of whichever
// test runs then fail with WebKit's internal error.
bool ranInAProcessOfItsOwn();

// Whether `program` is found on PATH.
bool hasProgram(const std::string& program);

}  // namespace orvik::testing
