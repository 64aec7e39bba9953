// A file whose bytes come late: a named pipe that nobody writes until the
// test releases it. Whoever reads it blocks until then, so a reader on the
// main thread shows as a call that did not return while the pipe was held.
// A safety net releases it after `holdSeconds` whatever happens, so a test of
// code that reads on the wrong thread fails instead of hanging. The bytes
// should fit a pipe's buffer (64 KiB): a reader that stops early must not
// leave the writer stuck.
//
//   LatePipe pipe(dir / "slow.png", pngBytes);
//   viewer.open(pipe.path());            // must not read it here
//   EXPECT_FALSE(pipe.wasForced());
//   pipe.release();                      // now the reader gets the bytes
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace orvik::testing {

class LatePipe {
 public:
  LatePipe(std::filesystem::path path, std::string bytes, double holdSeconds = 10.0);
  ~LatePipe();
  LatePipe(const LatePipe&) = delete;
  LatePipe& operator=(const LatePipe&) = delete;

  bool isReady() const { return ready_; }
  const std::filesystem::path& path() const { return path_; }
  // Lets the bytes go to the reader.
  void release();
  // Whether the safety net released the pipe before the test did.
  bool wasForced();

 private:
  std::filesystem::path path_;
  bool ready_ = false;
  std::mutex mutex_;
  std::condition_variable go_;
  bool released_ = false;
  bool forced_ = false;
  std::thread writer_;
};

}  // namespace orvik::testing
