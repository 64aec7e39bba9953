#include "platform/process/startup_timeline.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace orvik::platform {
namespace {

#ifdef ORVIK_SERVICE_OVERRIDE
// The file's descriptor, or -1: opened once, on the first mark, and kept.
int timelineFile() {
  static const int file = [] {
    const char* path = std::getenv("ORVIK_STARTUP_TIMELINE");
    if (!path || !*path) return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  }();
  return file;
}
#else
int timelineFile() { return -1; }
#endif

}  // namespace

bool startupTimelineEnabled() { return timelineFile() >= 0; }

void startupMark(std::string_view step) {
  const int file = timelineFile();
  if (file < 0) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::string line = std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  line += ' ';
  // One mark, one line, whatever the step's text holds.
  for (char c : step) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  // O_APPEND: one write of the whole line, never interleaved with another.
  [[maybe_unused]] const ssize_t written = ::write(file, line.data(), line.size());
}

}  // namespace orvik::platform
