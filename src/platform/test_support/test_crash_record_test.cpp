// The crash record every test executable carries (test_crash_record.cpp):
// this executable runs itself with one test that crashes on request.
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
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
  if (what == "death test") {
    // Re-runs this executable, which aborts as expected.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::abort(), "");
  }
}

struct SubjectRun {
  ChildResult child;
  std::vector<std::string> crashFiles;  // their contents
};

SubjectRun runSubject(const std::string& how, const fs::path& crashDir) {
  SubjectRun run;
  run.child = runInChild([&] {
    ::setenv("ORVIK_CRASH_SUBJECT", how.c_str(), 1);
    ::setenv("ORVIK_CRASH_DIR", crashDir.c_str(), 1);
    const char* argv[] = {"test", "--gtest_filter=TestCrashRecordSubject.CrashesWhenAsked", nullptr};
    ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    ::_exit(127);
  });
  for (const auto& entry : fs::directory_iterator(crashDir)) {
    EXPECT_EQ(entry.path().extension(), ".crash");
    run.crashFiles.push_back(TempDir::readFile(entry.path()));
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
    const SubjectRun run = runSubject(how, crashes.path());
    EXPECT_EQ(run.child.terminatingSignal, 0);
    EXPECT_EQ(run.child.exitCode, 0) << run.child.standardError;
    EXPECT_TRUE(run.crashFiles.empty());
    EXPECT_EQ(run.child.standardError.find("[test crash]"), std::string::npos) << run.child.standardError;
  }
}

}  // namespace
}  // namespace orvik::testing
