#include "platform/trust/trust_anchors.h"

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/test_support/subprocess.h"
#include "platform/test_support/temp_dir.h"

namespace orvik::platform {
namespace {

const std::string kRoot = std::string(ORVIK_SOURCE_DIR) + "/tests/fixtures/pinning/test-only-root.pem";

// Every verifier of the process asks for the same anchors: one read serves
// them all, also when they ask at the same moment, and it happens on a
// thread of its own, not the caller's.
TEST(TrustAnchors, OneReadOnAThreadOfItsOwnServesEveryCallerOfTheSameFiles) {
  const int before = TrustAnchors::readsForTesting();
  std::vector<std::shared_ptr<const TrustAnchors>> seen(8);
  std::vector<std::thread> callers;
  for (auto& anchors : seen) {
    callers.emplace_back([&anchors] {
      std::string error;
      anchors = TrustAnchors::shared(true, kRoot, error);
      EXPECT_TRUE(anchors) << error;
    });
  }
  for (auto& caller : callers) caller.join();
  for (const auto& anchors : seen) {
    ASSERT_TRUE(anchors);
    EXPECT_EQ(anchors, seen.front()) << "each caller got anchors of its own";
  }
  ASSERT_NE(seen.front()->store(), nullptr);
  EXPECT_EQ(TrustAnchors::readsForTesting(), before + 1);
  for (const auto& caller : callers) EXPECT_NE(TrustAnchors::lastReaderForTesting(), caller.get_id());

  std::string error;
  auto again = TrustAnchors::shared(true, kRoot, error);
  EXPECT_EQ(again, seen.front());
  ASSERT_NE(again->store(), nullptr);
  EXPECT_NE(TrustAnchors::lastReaderForTesting(), std::this_thread::get_id());
  EXPECT_EQ(TrustAnchors::readsForTesting(), before + 1) << "read again for a later caller";

  // Other files are other anchors.
  auto other = TrustAnchors::shared(false, kRoot, error);
  ASSERT_TRUE(other) << error;
  EXPECT_NE(other, again);
  EXPECT_NE(other->store(), nullptr);
  EXPECT_EQ(TrustAnchors::readsForTesting(), before + 2);
}

// A configured anchor that cannot be read is reported to the caller at once,
// and no anchors are handed out without it.
TEST(TrustAnchors, AnExtraFileThatIsNotPEMCertificatesIsRefusedAtOnce) {
  testing::TempDir folder;
  const auto write = [&](const char* name, const std::string& text) {
    const auto file = folder.path() / name;
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
  };
  std::ifstream root(kRoot);
  const std::string pem((std::istreambuf_iterator<char>(root)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(pem.empty());
  for (const std::string& file : {(folder.path() / "missing.pem").string(), write("garbage.pem", "not a certificate\n"),
                                  write("cut.pem", pem.substr(0, pem.size() / 2)),
                                  write("binary.pem", std::string("\0\xff\x30\x82", 4))}) {
    SCOPED_TRACE(file);
    std::string error;
    EXPECT_FALSE(TrustAnchors::shared(false, file, error));
    EXPECT_NE(error.find(file), std::string::npos) << error;
  }
}

// A program that quits while its anchors are still being read (the user's
// Ctrl+Q at once after the start, a test that ends first) exits cleanly: the
// read on its thread of its own must not meet OpenSSL's own clean-up at exit.
TEST(TrustAnchors, AProcessThatExitsWhileTheAnchorsAreReadExitsCleanly) {
  if (testing::testRunningInItsOwnProcess()) {
    // Registered before the anchors' own, so it runs after it: by then no
    // read may still be going on, as OpenSSL's clean-up follows or came.
    std::atexit([] {
      if (TrustAnchors::finishedReadsForTesting() != TrustAnchors::readsForTesting()) std::_Exit(4);
    });
    std::string error;
    auto anchors = TrustAnchors::shared(true, kRoot, error);
    // Quits once the read has begun, as it reads the system's certificates.
    while (TrustAnchors::readsForTesting() == 0) std::this_thread::yield();
    std::exit(anchors ? 0 : 3);
  }
  for (int round = 0; round < 3; ++round) {
    const auto result = testing::runCurrentTestInItsOwnProcess();
    ASSERT_EQ(result.exitCode, 0) << "round " << round << ":\n" << result.output;
  }
}

}  // namespace
}  // namespace orvik::platform
