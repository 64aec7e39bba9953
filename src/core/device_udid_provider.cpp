/*
 * Answers requests for the identifier on the main queue while the lookup runs on a worker queue.
 * Each request starts a race between a time-out on the main queue and the worker's result, which
 * is posted back there; whichever runs first answers and the other does nothing. The queued work
 * shares state through shared pointers, so it can finish after the provider is destroyed, but both
 * queues must still exist.
 */
#include "core/device_udid_provider.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "core/device_identity_manager.h"
#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/dispatch/serial_queue.h"

namespace orvik {

struct KeyringDeviceUdidProvider::Request {
  Done done;
  bool answered = false;  // main queue only
  std::shared_ptr<platform::WorkItem> timeout;
};

KeyringDeviceUdidProvider::KeyringDeviceUdidProvider(Lookup lookup, platform::TaskQueue& main,
                                                     platform::TaskQueue& worker, double timeoutSeconds,
                                                     std::function<void(const std::string&)> log)
    : lookup_(std::move(lookup)),
      main_(main),
      worker_(worker),
      timeoutSeconds_(timeoutSeconds),
      log_(std::move(log)) {
  if (!log_) log_ = [](const std::string& line) { nativeLog(line); };
}

void KeyringDeviceUdidProvider::requestDeviceUdid(Done done) {
  ORVIK_ASSERT_ON_QUEUE(main_);
  auto request = std::make_shared<Request>();
  request->done = std::move(done);
  auto known = known_;
  auto log = log_;
  const double seconds = timeoutSeconds_;
  // Nothing below holds `this`: the answer may come after the provider is gone.
  request->timeout = std::make_shared<platform::WorkItem>([request, known, log, seconds] {
    if (request->answered) return;
    request->answered = true;
    std::string udid;
    {
      std::lock_guard lock(known->mutex);
      udid = known->udid;
    }
    char limit[32];
    // "%g" drops needless zeros: 3.0 is logged as "3".
    std::snprintf(limit, sizeof limit, "%g", seconds);
    log("[udid] keyring did not answer within " + std::string(limit) + " s — going on with " +
        (udid.empty() ? std::string("EMPTY") : "…" + udid.substr(udid.size() > 12 ? udid.size() - 12 : 0)));
    // Moved out first, so that what the caller captured is released once the answer has run.
    auto done = std::move(request->done);
    done(udid);
  });
  main_.postAfter(timeoutSeconds_, request->timeout);

  platform::TaskQueue& main = main_;
  // The worker is serial: a prefetch posted before this request has read by now.
  worker_.post([lookup = lookup_, &main, request, known, prefetched = prefetched_] {
    std::optional<std::string> early;
    if (prefetched) {
      std::lock_guard lock(prefetched->mutex);
      // `taken` is set only once the result is ready, so exactly one request gets it.
      if (prefetched->ready && !std::exchange(prefetched->taken, true)) early = prefetched->udid;
    }
    // A prefetched empty string counts as a result too and is not looked up again.
    const std::string udid = early ? *early : lookup();
    // An empty result leaves the last known identifier in place. This runs before the answer is
    // posted, so a late result is remembered as well.
    if (!udid.empty()) {
      std::lock_guard lock(known->mutex);
      known->udid = udid;
    }
    main.post([request, udid] {
      if (request->answered) return;
      request->answered = true;
      request->timeout->cancel();
      auto done = std::move(request->done);
      done(udid);
    });
  });
}

void KeyringDeviceUdidProvider::prefetch() {
  ORVIK_ASSERT_ON_QUEUE(main_);
  // The pointer is never reset, so later calls do nothing.
  if (prefetched_) return;
  prefetched_ = std::make_shared<Prefetched>();
  worker_.post([lookup = lookup_, prefetched = prefetched_] {
    std::string udid = lookup();
    std::lock_guard lock(prefetched->mutex);
    prefetched->udid = std::move(udid);
    prefetched->ready = true;
  });
}

}  // namespace orvik
