#include "app/crash_backtrace_logger.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/program_end.h"
#include "platform/test_support/subprocess.h"
#include "platform/test_support/temp_dir.h"

namespace orvik {
namespace {

using testing::runInChild;

// The contents of the crash records in `folder`.
std::vector<std::string> crashRecords(const std::filesystem::path& folder) {
  std::vector<std::string> records;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".crash") records.push_back(testing::TempDir::readFile(entry.path()));
  }
  return records;
}

// Runs `crash` in a child with the logger installed and the test runner's
// folder for crash records set to `crashes`.
testing::ChildResult crashInChild(const testing::TempDir& crashes, const std::function<void()>& crash) {
  return runInChild([&] {
    ::setenv("ORVIK_CRASH_DIR", crashes.path().c_str(), 1);
    CrashBacktraceLogger::install();
    crash();
  });
}

// Recurses until the stack runs out (the limit is never reached in practice).
[[gnu::noinline]] int recurseDeeply(long depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth > (1L << 40)) return frame[0];
  return recurseDeeply(depth + 1) + frame[0];
}

TEST(CrashBacktraceLogger, FatalSignalsPrintTheBacktraceAndEndTheProcessAsBefore) {
  struct Case {
    const char* name;
    int signal;
    std::function<void()> crash;
  };
  const Case cases[] = {
      {"abort", SIGABRT, [] { std::abort(); }},
      {"bad pointer", SIGSEGV, [] { *static_cast<volatile int*>(nullptr) = 1; }},
      {"stack overflow", SIGSEGV, [] { (void)recurseDeeply(0); }},
      {"floating point", SIGFPE, [] { std::raise(SIGFPE); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The test runner's folder for crash records: the child's is this one.
    testing::TempDir crashes;
    const testing::ChildResult child = crashInChild(crashes, c.crash);
    EXPECT_EQ(child.terminatingSignal, c.signal);
    const std::string number = std::to_string(c.signal);
    const std::string banner = "\n💥💥💥 [CRASH] caught signal " + number + " — backtrace of crashing thread:\n";
    const std::string closing = "💥💥💥 [CRASH] end of backtrace (signal " + number + ")\n\n";
    EXPECT_EQ(child.standardError.rfind("✅ [CrashBacktraceLogger] installed\n", 0), 0u) << child.standardError;
    const auto bannerAt = child.standardError.find(banner);
    const auto closingAt = child.standardError.find(closing);
    ASSERT_NE(bannerAt, std::string::npos) << child.standardError;
    ASSERT_NE(closingAt, std::string::npos) << child.standardError;
    // At least the handler's own frame and the crashing code's stand between.
    const std::string frames = child.standardError.substr(bannerAt + banner.size(), closingAt - bannerAt - banner.size());
    EXPECT_GE(std::count(frames.begin(), frames.end(), '\n'), 2) << frames;
    // The runner's record holds the same lines.
    const auto records = crashRecords(crashes.path());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], child.standardError.substr(bannerAt)) << records[0];
  }
}

// Runs `body` on a new thread named `name` with a stack of `stackSize`
// bytes, and waits for it.
void runOnThread(const char* name, std::size_t stackSize, void (*body)()) {
  struct Start {
    const char* name;
    void (*body)();
  } start{name, body};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stackSize);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* raw) -> void* {
                  const auto* start = static_cast<const Start*>(raw);
                  pthread_setname_np(pthread_self(), start->name);
                  start->body();
                  return nullptr;
                },
                &start),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// A call through a pointer into no code, as a freed object's vtable gives.
[[gnu::noinline]] void callIntoNoCode() {
  void (*volatile dangling)() = reinterpret_cast<void (*)()>(0x10);
  dangling();
  std::abort();  // not a tail call: this function's return address stays on the stack
}

#if defined(__x86_64__)
// A fault with the stack pointer in no memory, as after a stack smash: the
// unwinder faults in turn when it reads the return address.
[[gnu::noinline]] void faultWithBrokenStack() { asm volatile("xor %%eax, %%eax\n mov $0x40, %%rsp\n mov (%%rax), %%eax" ::: "rax", "memory"); }
#endif

TEST(CrashBacktraceLogger, AFaultOnAnyThreadIsRecordedWithItsThreadSignalAndProgramCounter) {
  struct Case {
    const char* name;
    void (*crash)();
    const char* cause;            // the signal line's start
    const char* address;          // the fault address
    const char* missingBacktrace;  // the line in place of the backtrace, or nullptr
    const char* namedFunction;     // a function of this program named in the record
  };
  const Case cases[] = {
      // Before, the handler's backtrace faulted: a record of one line. The
      // caller is named from the return address found on the stack.
      {"dangling function pointer", &callIntoNoCode, "💥 SIGSEGV (signal 11, SEGV_MAPERR", "at address 0x10\n",
       "💥 no backtrace: the program counter is in no code\n", "] _ZN5orvik12_GLOBAL__N_114callIntoNoCodeEv+0x"},
      // Before, no stack was left for the handler: no record at all. (The
      // compiler may name its copy with a suffix.)
      {"stack overflow", [] { (void)recurseDeeply(0); }, "💥 SIGSEGV (signal 11, SEGV_", "at address 0x", nullptr,
       "] _ZN5orvik12_GLOBAL__N_113recurseDeeplyEl"},
#if defined(__x86_64__)
      // Named on the program counter's line.
      {"broken stack", &faultWithBrokenStack, "💥 SIGSEGV (signal 11, SEGV_MAPERR", "at address 0x0\n",
       "💥 the unwinder faulted\n", "] _ZN5orvik12_GLOBAL__N_120faultWithBrokenStackEv+0x"},
#endif
  };
  const std::string testProgram = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir crashes;
    static void (*crash)();
    crash = c.crash;
    const testing::ChildResult child = runInChild([&] {
      ::setenv("ORVIK_CRASH_DIR", crashes.path().c_str(), 1);
      CrashBacktraceLogger::install();
      // A thread's smallest usual stack, for a library thread.
      runOnThread("orvik.faulty", 256 * 1024, [] { crash(); });
    });
    EXPECT_EQ(child.terminatingSignal, SIGSEGV);
    const auto records = crashRecords(crashes.path());
    ASSERT_EQ(records.size(), 1u) << child.standardError;
    const std::string& record = records[0];
    EXPECT_EQ(record.rfind("\n💥💥💥 [CRASH] caught signal 11 — backtrace of crashing thread:\n", 0), 0u) << record;
    EXPECT_NE(record.find(c.cause), std::string::npos) << record;
    EXPECT_NE(record.find(c.address), std::string::npos) << record;
    EXPECT_NE(record.find(" \"orvik.faulty\" of process "), std::string::npos) << record;
    // The faulting function, or its caller found on the stack, is in this
    // program, as a line scripts/test symbolises.
    EXPECT_NE(record.find("\n" + testProgram + "(+0x"), std::string::npos) << record;
    if (c.missingBacktrace) {
      EXPECT_NE(record.find(c.missingBacktrace), std::string::npos) << record;
    }
    EXPECT_NE(record.find(c.namedFunction), std::string::npos) << record;
    EXPECT_NE(record.find("💥💥💥 [CRASH] end of backtrace (signal 11)\n\n"), std::string::npos) << record;
  }
}

// The one crash record in `crashes`, checked to be whole, of a child that
// died of SIGSEGV; empty when there is none.
std::string wholeSegvRecord(const testing::ChildResult& child, const testing::TempDir& crashes) {
  EXPECT_EQ(child.terminatingSignal, SIGSEGV);
  const auto records = crashRecords(crashes.path());
  EXPECT_EQ(records.size(), 1u);
  if (records.size() != 1) return {};
  const std::string& record = records[0];
  EXPECT_EQ(record.rfind("\n💥💥💥 [CRASH] caught signal 11 — backtrace of crashing thread:\n💥 SIGSEGV", 0), 0u) << record;
  EXPECT_NE(record.find("💥💥💥 [CRASH] end of backtrace (signal 11)\n\n"), std::string::npos) << record;
  return record;
}

// A thread left running at exit that faults while the main thread ends the
// process, by exit() or by endProgram as the program does: the record is
// whole, and the process ends with the fault.
TEST(CrashBacktraceLogger, TheEndOfTheProcessWaitsForTheRecordOfAThreadThatFaultsMeanwhile) {
  static std::string crashFolder;
  static std::atomic<bool> exiting{false};
  // Lets the thread fault and waits until its record has begun.
  static const auto faultAndWaitForTheRecord = [] {
    exiting = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto records = crashRecords(crashFolder);
      if (!records.empty() && !records[0].empty()) return;
      std::this_thread::yield();
    }
  };
  static const auto startLeftoverThread = [] {
    std::thread([] {
      pthread_setname_np(pthread_self(), "orvik.leftover");
      while (!exiting) std::this_thread::yield();
      callIntoNoCode();
    }).detach();
  };
  struct Row {
    const char* name;
    std::function<void()> end;
  };
  const Row rows[] = {
      {"exit",
       [] {
         CrashBacktraceLogger::install();
         startLeftoverThread();
         // Runs before the logger's own handler (the last registered runs first).
         std::atexit([] { faultAndWaitForTheRecord(); });
         std::exit(0);
       }},
      {"endProgram",
       [] {
         // Runs before the logger's own step (the first registered runs first).
         static platform::ProgramEndStep first{faultAndWaitForTheRecord};
         CrashBacktraceLogger::install();
         startLeftoverThread();
         platform::endProgram(0);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempDir crashes;
    crashFolder = crashes.path();
    const testing::ChildResult child = runInChild([&] {
      ::setenv("ORVIK_CRASH_DIR", crashFolder.c_str(), 1);
      row.end();
    });
    const std::string record = wholeSegvRecord(child, crashes);
    EXPECT_NE(record.find(" \"orvik.leftover\" of process "), std::string::npos) << record;
  }
}

// Ends in a call that does not return: its return address lies past its end,
// where the next function may begin.
[[gnu::noinline, noreturn]] void abortInANamedFunction() { std::abort(); }

// Faults at its first instruction: the program counter is no return address.
[[gnu::noinline]] void faultInANamedFunction() {
  *static_cast<volatile int*>(nullptr) = 1;
  asm volatile("");
}

// Where the loader put this program.
std::uintptr_t loadBase() {
  std::uintptr_t base = 0;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        *static_cast<std::uintptr_t*>(data) = info->dlpi_addr;
        return 1;  // the program comes first
      },
      &base);
  return base;
}

// The test program, like the program, exports no names to the loader: only
// its symbol table can name its frames.
TEST(CrashBacktraceLogger, TheProgramsOwnFramesAreNamedFromItsSymbolTable) {
  struct Case {
    const char* name;
    void (*crash)();
    const char* mangledName;
    int signal;
  };
  const Case cases[] = {
      {"fault", &faultInANamedFunction, "_ZN5orvik12_GLOBAL__N_121faultInANamedFunctionEv", SIGSEGV},
      {"abort", &abortInANamedFunction, "_ZN5orvik12_GLOBAL__N_121abortInANamedFunctionEv", SIGABRT},
  };
  const std::string testProgram = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::dlsym(RTLD_DEFAULT, c.mangledName), nullptr) << "the test program exports its names";
    testing::TempDir crashes;
    const testing::ChildResult child = crashInChild(crashes, c.crash);
    EXPECT_EQ(child.terminatingSignal, c.signal);
    const auto records = crashRecords(crashes.path());
    ASSERT_EQ(records.size(), 1u) << child.standardError;
    const std::string& record = records[0];
    // The backtrace's frames: after the program counter's own line.
    const std::string pcLine = "the program counter is in:\n";
    const auto pcLineAt = record.find(pcLine);
    ASSERT_NE(pcLineAt, std::string::npos) << record;
    const std::string frames = record.substr(record.find('\n', pcLineAt + pcLine.size()));
    // "<program>(+0x<offset>) [0x<address>] <name>+0x<offset in it>", a line
    // scripts/test symbolises, whose offsets agree with the function's place.
    const std::regex line("\n" + std::regex_replace(testProgram, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                          R"(\(\+0x([0-9a-f]+)\) \[0x[0-9a-f]+\] )" + c.mangledName + R"(\+0x([0-9a-f]+)\n)");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(frames, found, line)) << record;
    const std::uintptr_t offset = std::stoull(found[1], nullptr, 16);
    const std::uintptr_t inFunction = std::stoull(found[2], nullptr, 16);
    EXPECT_EQ(offset - inFunction, reinterpret_cast<std::uintptr_t>(c.crash) - loadBase()) << record;
  }
}

// As at the end of a test, when the program's reader has gone.
TEST(CrashBacktraceLogger, TheRecordIsWholeWhenStandardErrorHasNoReader) {
  testing::TempDir crashes;
  const testing::ChildResult child = crashInChild(crashes, [] {
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(2);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[0]);
    *static_cast<volatile int*>(nullptr) = 1;
  });
  (void)wholeSegvRecord(child, crashes);
}

TEST(CrashBacktraceLogger, OtherSignalsKeepTheirDefaultAndPrintNothing) {
  testing::TempDir crashes;
  const testing::ChildResult child = crashInChild(crashes, [] { std::raise(SIGTERM); });
  EXPECT_EQ(child.terminatingSignal, SIGTERM);
  EXPECT_EQ(child.standardError, "✅ [CrashBacktraceLogger] installed\n");
  EXPECT_TRUE(crashRecords(crashes.path()).empty());
}

}  // namespace
}  // namespace orvik
