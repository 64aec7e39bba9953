#include "platform/dispatch/worker_pool.h"

#include <pthread.h>

#include <algorithm>

#include <system_error>

namespace orvik::platform {
namespace {

// The pool whose thread this is, set once when the thread starts: isCurrent()
// reads only its own thread's value, never the pool's growing thread list.
thread_local const WorkerPool* tCurrentPool = nullptr;

}  // namespace

WorkerPool::WorkerPool(std::string name, int width, double idleSeconds)
    : name_(std::move(name)),
      width_(std::max(width, 1)),
      idleTimeout_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(std::max(idleSeconds, 0.0)))) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // stopping_ froze both lists: no thread starts or ends for want of work now.
  for (auto& thread : threads_) thread.join();
  for (auto& thread : ended_) thread.join();
}

void WorkerPool::post(Task task) { postAfter(0, std::move(task)); }

void WorkerPool::postAfter(double seconds, Task task) {
  auto due = std::chrono::steady_clock::now();
  if (seconds > 0) {
    due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  }
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // Immediate tasks share one due instant so that post order alone decides.
    if (seconds <= 0) due = Due::min();
    tasks_.emplace(std::make_pair(due, nextSequence_++), std::move(task));
    startThreadIfNeeded();
    ended.swap(ended_);
  }
  // Every thread may be waiting for a later due time than this one.
  wake_.notify_all();
  // Outside the lock: an ended thread may still be releasing it.
  for (auto& thread : ended) thread.join();
}

bool WorkerPool::isCurrent() const { return tCurrentPool == this; }

void WorkerPool::startThreadIfNeeded() {
  if (tasks_.size() <= idle_ || threads_.size() >= static_cast<std::size_t>(width_)) return;
  try {
    threads_.emplace_back([this] { run(); });
  } catch (const std::system_error&) {
    // Out of threads: the task stays queued for a thread that frees up or a
    // later post's new thread; no exception may reach a caller in a C callback.
    return;
  }
  ++idle_;
  // Linux limits thread names to 15 characters; keep the distinctive tail.
  const std::string shortName = name_.size() > 15 ? name_.substr(name_.size() - 15) : name_;
  pthread_setname_np(threads_.back().native_handle(), shortName.c_str());
}

bool WorkerPool::endThisThread() {
  const auto self = std::find_if(threads_.begin(), threads_.end(),
                                 [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
  // Always found: a thread is listed before it can take the lock.
  if (self == threads_.end()) return false;
  --idle_;
  ended_.push_back(std::move(*self));
  threads_.erase(self);
  return true;
}

void WorkerPool::run() {
  tCurrentPool = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (tasks_.empty()) {
      if (stopping_) return;
      if (wake_.wait_for(lock, idleTimeout_) == std::cv_status::timeout && tasks_.empty() && !stopping_ &&
          endThisThread()) {
        return;
      }
      continue;
    }
    auto first = tasks_.begin();
    const auto now = std::chrono::steady_clock::now();
    if (first->first.first > now) {
      if (stopping_) return;
      wake_.wait_until(lock, first->first.first);
      continue;
    }
    Task task = std::move(first->second);
    tasks_.erase(first);
    --idle_;
    lock.unlock();
    if (task) task();
    task = nullptr;
    lock.lock();
    ++idle_;
  }
}

}  // namespace orvik::platform
