#include "platform/process/program_end.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/test_support/subprocess.h"
#include "platform/test_support/temp_dir.h"

namespace orvik::platform {
namespace {

void say(const char* text) { (void)::write(STDERR_FILENO, text, std::strlen(text)); }

// As when the program quits right after a call: WebRTC's network thread
// still draws random numbers from OpenSSL while the main thread ends the
// process. OpenSSL's exit handler, had it run, would free the lock that
// thread takes; the child then died of SIGSEGV in most tries.
TEST(EndProgram, EndsWithItsStatusWhileAThreadStillUsesOpenSsl) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    SCOPED_TRACE(attempt);
    const testing::ChildResult child = testing::runInChild([] {
      static std::atomic<bool> drawing{false};
      std::thread([] {
        unsigned char bytes[16];
        for (;;) {
          RAND_bytes(bytes, sizeof bytes);
          drawing = true;
        }
      }).detach();
      while (!drawing) std::this_thread::yield();
      endProgram(3);
    });
    EXPECT_EQ(child.terminatingSignal, 0) << child.standardError;
    EXPECT_EQ(child.exitCode, 3);
  }
}

TEST(EndProgram, WritesWhatStandardIoStillHolds) {
  testing::TempDir folder;
  const std::string file = (folder.path() / "held.txt").string();
  const testing::ChildResult child = testing::runInChild([&] {
    std::FILE* held = std::fopen(file.c_str(), "w");
    std::fputs("the last line, still in the buffer", held);
    endProgram(0);
  });
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(testing::TempDir::readFile(file), "the last line, still in the buffer");
}

// The steps of what lives at the end run first, in the order they were
// registered; one whose owner has gone does not.
TEST(EndProgram, RunsTheStepsOfWhatStillLivesInTheirOrderFirst) {
  const testing::ChildResult child = testing::runInChild([] {
    static ProgramEndStep first{[] { say("first "); }};
    { ProgramEndStep gone{[] { say("gone "); }}; }
    static ProgramEndStep second{[] { say("second "); }};
    endProgram(4);
  });
  EXPECT_EQ(child.exitCode, 4);
  EXPECT_EQ(child.standardError, "first second ");
}

}  // namespace
}  // namespace orvik::platform
