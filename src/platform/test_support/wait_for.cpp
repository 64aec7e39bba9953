#include "platform/test_support/wait_for.h"

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <utility>

#include <unistd.h>

namespace orvik::testing {
namespace {

double loadPerCore() {
  double load = 0;
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (::getloadavg(&load, 1) != 1 || cores < 1) return 1.0;
  return load / static_cast<double>(cores);
}

}  // namespace

// A standard function's address is not to be taken: a lambda calls it.
WaitLimit::Readings WaitLimit::machine() {
  return {[] { return Clock::now(); }, &loadPerCore};
}

WaitLimit::WaitLimit(double seconds, Readings readings)
    : readings_(std::move(readings)), start_(readings_.now()), seconds_(seconds), deadline_(start_), nextLook_(start_) {}

bool WaitLimit::passed() {
  const auto now = readings_.now();
  // The load moves slowly: a look a second keeps a busy wait's polling cheap.
  if (now >= nextLook_) {
    const double stretch = std::clamp(readings_.loadPerCore(), 1.0, 4.0);
    deadline_ = start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds_ * stretch));
    nextLook_ = now + std::chrono::seconds(1);
  }
  return now >= deadline_;
}

bool waitFor(const std::function<bool()>& done, const std::function<void()>& meanwhile, double seconds) {
  WaitLimit limit(seconds);
  for (;;) {
    if (meanwhile) meanwhile();
    if (done()) return true;
    if (limit.passed()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace orvik::testing
