// SystemLog for tests: keeps every record in order.
// THREAD-SAFETY: any thread.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "platform/desktop/system_log.h"

namespace orvik::platform {

// Stores its own string for each message, because the string_view passed to write need not outlive
// the call.
class CapturingSystemLog final : public SystemLog {
 public:
  struct Record {
    SystemLogLevel level;
    std::string message;
    bool operator==(const Record&) const = default;
  };

  void write(SystemLogLevel level, std::string_view message) override {
    std::lock_guard lock(mutex_);
    records_.push_back({level, std::string(message)});
  }

  // Hands out a copy made under the lock, so a test can inspect it while other threads keep
  // writing.
  std::vector<Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace orvik::platform
