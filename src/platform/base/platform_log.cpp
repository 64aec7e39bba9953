/*
 * Hands each message to the installed sink, or writes it to standard error when there is none.
 */
#include "platform/base/platform_log.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace orvik::platform {
namespace {

std::mutex gSinkMutex;
std::shared_ptr<const PlatformLogSink> gSink;

}  // namespace

void setPlatformLogSink(PlatformLogSink sink) {
  // An empty sink is stored as null, which brings standard error back.
  auto next = sink ? std::make_shared<const PlatformLogSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(gSinkMutex);
  gSink = std::move(next);
}

void platformLog(std::string_view message) {
  std::shared_ptr<const PlatformLogSink> sink;
  {
    // The lock covers only the copy, so a sink may itself log without deadlocking.
    std::lock_guard lock(gSinkMutex);
    sink = gSink;
  }
  if (sink) {
    (*sink)(std::string(message));
    return;
  }
  std::string line(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace orvik::platform
