/*
 * A writer thread waits until release() or the end of the hold time, then opens the named pipe and
 * writes the bytes. The destructor releases that thread, gives it a reader if it has none, and
 * joins it.
 */
#include "platform/test_support/late_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace orvik::testing {

LatePipe::LatePipe(std::filesystem::path path, std::string bytes, double holdSeconds) : path_(std::move(path)) {
  ready_ = ::mkfifo(path_.c_str(), 0600) == 0;
  if (!ready_) return;
  writer_ = std::thread([this, bytes = std::move(bytes), holdSeconds] {
    {
      std::unique_lock lock(mutex_);
      if (!go_.wait_for(lock, std::chrono::duration<double>(holdSeconds), [this] { return released_; })) {
        forced_ = true;
      }
    }
    // Blocks until a reader opens the pipe.
    const int fd = ::open(path_.c_str(), O_WRONLY);
    if (fd < 0) return;
    std::size_t written = 0;
    // A write may take only part of the bytes, so it goes on from the count so far.
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n <= 0) break;
      written += std::size_t(n);
    }
    ::close(fd);
  });
}

LatePipe::~LatePipe() {
  if (!writer_.joinable()) return;
  release();
  // A writer still waiting for a reader is let go by one that reads nothing.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
  // The read end stays open until the join: closed sooner, the writer could write to a pipe
  // without a reader and raise SIGPIPE.
  writer_.join();
  if (fd >= 0) ::close(fd);
}

void LatePipe::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  go_.notify_all();
}

bool LatePipe::wasForced() {
  std::lock_guard lock(mutex_);
  return forced_;
}

}  // namespace orvik::testing
