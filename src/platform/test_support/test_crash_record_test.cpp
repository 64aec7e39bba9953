// The crash record every test executable carries (test_crash_record.cpp):
// this executable runs itself with one test that crashes on request.
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/test_support/subprocess.h"
#include "platform/test_support/temp_dir.h"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// Crashes as ORVIK_CRASH_SUBJECT says; passes in a normal run (a skip
// would fail a run with CI=true).
TEST(TestCrashRecordSubject, CrashesWhenAsked) {
  const char* how = std::getenv("ORVIK_CRASH_SUBJECT");
  if (!how) return;
  const std::string what = how;
  if (what == "bad pointer") *static_cast<volatile int*>(nullptr) = 1;
  if (what == "abort") std::abort();
  if (what == "call into no code on a thread") {
    // As a freed object's vtable gives: the unwinder cannot start there.
    std::thread([] {
      pthread_setname_np(pthread_self(), "orvik.faulty");
      void (*volatile dangling)() = reinterpret_cast<void (*)()>(0x10);
      dangling();
      std::abort();
    }).join();
  }
  if (what == "forked child") {
    // A child that crashes on purpose is its parent's business.
    const pid_t child = ::fork();
    if (child == 0) *static_cast<volatile int*>(nullptr) = 1;
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
  }
  if (what == "hang") {
    // The main thread waits past the hang time on a wait of its own, beside
    // a named thread that waits too.
    std::promise<void> release;
    std::thread waiting([done = release.get_future()] {
      pthread_setname_np(pthread_self(), "orvik.waiting");
      done.wait();
    });
    // The record's signal may end a wait early, as it may any wait in the
    // process: the hang goes on.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) ::poll(nullptr, 0, 100);
    release.set_value();
    waiting.join();
  }
  if (what == "death test") {
    // Re-runs this executable, which aborts as expected.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::abort(), "");
  }
}

struct SubjectRun {
  ChildResult child;
  std::vector<std::string> crashFiles;  // their contents
  std::vector<std::string> hangFiles;
};

SubjectRun runSubject(const std::string& how, const fs::path& crashDir, const char* hangSeconds = nullptr) {
  SubjectRun run;
  // A subject that crashes removes nothing it made: its temporary folder is
  // this test's.
  TempDir subjectTemp;
  run.child = runInChild([&] {
    ::setenv("TMPDIR", subjectTemp.path().c_str(), 1);
    ::setenv("ORVIK_CRASH_SUBJECT", how.c_str(), 1);
    ::setenv("ORVIK_CRASH_DIR", crashDir.c_str(), 1);
    if (hangSeconds) ::setenv("ORVIK_TEST_HANG_SECONDS", hangSeconds, 1);
    const char* argv[] = {"test", "--gtest_filter=TestCrashRecordSubject.CrashesWhenAsked", nullptr};
    ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    ::_exit(127);
  });
  for (const auto& entry : fs::directory_iterator(crashDir)) {
    const auto kind = entry.path().extension();
    EXPECT_TRUE(kind == ".crash" || kind == ".hang") << entry.path();
    (kind == ".hang" ? run.hangFiles : run.crashFiles).push_back(TempDir::readFile(entry.path()));
  }
  return run;
}

TEST(TestCrashRecord, ACrashedTestLeavesItsNameAndBacktraceWhereTheRunLooks) {
  struct Case {
    const char* how;
    int signal;
    const char* named;
    const char* thread;  // the crashing thread's name
  };
  const std::string testProgram = fs::read_symlink("/proc/self/exe").string();
  // The subject runs as /proc/self/exe, which names its main thread.
  for (const Case& c : {Case{"bad pointer", SIGSEGV, "SIGSEGV (signal 11", "exe"},
                        Case{"abort", SIGABRT, "SIGABRT (signal 6", "exe"},
                        Case{"call into no code on a thread", SIGSEGV, "SIGSEGV (signal 11", "orvik.faulty"}}) {
    SCOPED_TRACE(c.how);
    TempDir crashes;
    const SubjectRun run = runSubject(c.how, crashes.path());
    EXPECT_EQ(run.child.terminatingSignal, c.signal) << run.child.standardError;
    ASSERT_EQ(run.crashFiles.size(), 1u) << run.child.standardError;
    const std::string& record = run.crashFiles[0];
    const std::string header = "[test crash] TestCrashRecordSubject.CrashesWhenAsked died of " + std::string(c.named);
    const auto start = record.find(header);
    const auto end = record.find("[test crash] end of backtrace\n");
    ASSERT_NE(start, std::string::npos) << record;
    ASSERT_NE(end, std::string::npos) << record;
    // The frames between: the handler's, the test's and GoogleTest's at
    // least, each with its address (scripts/test names them with addr2line).
    const std::string frames = record.substr(start, end - start);
    std::size_t addresses = 0;
    for (auto at = frames.find("[0x"); at != std::string::npos; at = frames.find("[0x", at + 1)) ++addresses;
    EXPECT_GE(addresses, 4u) << frames;
    // Before any frame, what needs no unwinding: the cause, the thread and
    // where its program counter stood.
    EXPECT_NE(frames.find("\n[test crash] " + std::string(c.named)), std::string::npos) << frames;
    EXPECT_NE(frames.find(" \"" + std::string(c.thread) + "\" of process "), std::string::npos) << frames;
    EXPECT_NE(frames.find("\n[test crash] program counter 0x"), std::string::npos) << frames;
    // A fault's program counter, or the return address into the test's code
    // that the stack scan finds, is in this program (an abort's is in libc).
    if (c.signal == SIGSEGV) {
      EXPECT_NE(frames.find("\n" + testProgram + "(+0x"), std::string::npos) << frames;
    }
    // The test's own frame is named (mangled) from the executable's symbol
    // table: test executables export no names.
    EXPECT_NE(frames.find("TestCrashRecordSubject_CrashesWhenAsked_Test8TestBodyEv"), std::string::npos) << frames;
    // The same report reaches the test's own output.
    EXPECT_NE(run.child.standardError.find(header), std::string::npos) << run.child.standardError;
  }
}

TEST(TestCrashRecord, ATestThatPassesOrWhoseChildrenDieOnPurposeLeavesNothing) {
  for (const char* how : {"nothing", "forked child", "death test"}) {
    SCOPED_TRACE(how);
    TempDir crashes;
    // A hang time the test stays within.
    const SubjectRun run = runSubject(how, crashes.path(), "30");
    EXPECT_EQ(run.child.terminatingSignal, 0);
    EXPECT_EQ(run.child.exitCode, 0) << run.child.standardError;
    EXPECT_TRUE(run.crashFiles.empty());
    EXPECT_TRUE(run.hangFiles.empty());
    EXPECT_EQ(run.child.standardError.find("[test crash]"), std::string::npos) << run.child.standardError;
    EXPECT_EQ(run.child.standardError.find("[test hang]"), std::string::npos) << run.child.standardError;
  }
}

// A test still running at the hang time leaves the stack of every thread,
// the main one first, and then goes on: a time-out then says which wait
// never ended.
TEST(TestCrashRecord, ATestPastItsHangTimeLeavesEveryThreadsStack) {
  TempDir crashes;
  const SubjectRun run = runSubject("hang", crashes.path(), "1");
  EXPECT_EQ(run.child.exitCode, 0) << run.child.standardError;
  EXPECT_TRUE(run.crashFiles.empty());
  ASSERT_EQ(run.hangFiles.size(), 1u) << run.child.standardError;
  const std::string& record = run.hangFiles[0];
  const auto start = record.find("[test hang] TestCrashRecordSubject.CrashesWhenAsked has run for 1 s");
  const auto end = record.find("[test hang] end of the stacks\n");
  ASSERT_NE(start, std::string::npos) << record;
  ASSERT_NE(end, std::string::npos) << record;
  const std::string stacks = record.substr(start, end - start);
  // The main thread first (the subject runs as /proc/self/exe), in the
  // test's own wait; then the waiting thread.
  const auto processAt = stacks.find("of process ");
  ASSERT_NE(processAt, std::string::npos) << stacks;
  const std::string process = std::to_string(std::stoi(stacks.substr(processAt + 11)));
  const auto main = stacks.find("[test hang] thread " + process + " \"exe\":\n");
  const auto waiting = stacks.find("\"orvik.waiting\":\n");
  ASSERT_NE(main, std::string::npos) << stacks;
  ASSERT_NE(waiting, std::string::npos) << stacks;
  EXPECT_LT(main, waiting);
  const std::string mainStack = stacks.substr(main, stacks.find("[test hang] thread", main + 1) - main);
  EXPECT_NE(mainStack.find("TestCrashRecordSubject_CrashesWhenAsked_Test8TestBodyEv"), std::string::npos) << mainStack;
  EXPECT_EQ(stacks.find("did not answer"), std::string::npos) << stacks;
  EXPECT_NE(run.child.standardError.find("[test hang] end of the stacks"), std::string::npos) << run.child.standardError;
}

}  // namespace
}  // namespace orvik::testing
