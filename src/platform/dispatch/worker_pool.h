// A named queue with a few threads of its own: tasks start in post order
// (delayed tasks in due order) and up to `width` of them run at once, so one
// task that blocks for long (a stuck video decode) holds one thread, not the
// tasks behind it. Used for blocking work that may run side by side, such as
// thumbnails ("com.orvik.thumbnails").
// THREAD-SAFETY: post/postAfter from any thread. Tasks may run concurrently:
// they share nothing unless they lock it.
// Threads start only as work arrives: a post starts one when no started thread
// is free for it and fewer than `width` exist, so a pool nobody posts to costs
// no thread. A thread left without work for `idleSeconds` ends; the next post
// that needs one starts a new one.
// Destroying the pool runs the tasks already due, drops delayed ones that are
// not, and joins the threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/task_queue.h"

namespace orvik::platform {

class WorkerPool final : public TaskQueue {
 public:
  // Long enough that a burst of work keeps its threads, short enough that
  // start-up work leaves no thread behind once it is done.
  static constexpr double kIdleSeconds = 5.0;

  // `width` at least 1.
  WorkerPool(std::string name, int width, double idleSeconds = kIdleSeconds);
  ~WorkerPool() override;

  void post(Task task) override;
  void postAfter(double seconds, Task task) override;
  // True on any of the pool's threads.
  bool isCurrent() const override;

  using TaskQueue::post;
  using TaskQueue::postAfter;

  const std::string& name() const { return name_; }
  int width() const { return width_; }

 private:
  using Due = std::chrono::steady_clock::time_point;
  void run();
  // With mutex_ held: starts a thread if the queued tasks outnumber the free
  // threads and the pool is not full, so each queued task has a free thread
  // waiting for it or the pool is at its width.
  void startThreadIfNeeded();
  // With mutex_ held, on a thread that found no work for idleTimeout_: hands
  // the thread over to be joined and stops counting it; false if the thread
  // is not the pool's.
  bool endThisThread();

  const std::string name_;
  const int width_;
  const std::chrono::steady_clock::duration idleTimeout_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::pair<Due, std::uint64_t>, Task> tasks_;
  std::uint64_t nextSequence_ = 0;
  bool stopping_ = false;
  // Started threads not running a task.
  std::size_t idle_ = 0;
  // Changes under mutex_ until stopping_; isCurrent() does not read them.
  std::vector<std::thread> threads_;
  // Threads that ended for want of work, joined by the next post or the
  // destructor (a thread cannot join itself).
  std::vector<std::thread> ended_;
};

}  // namespace orvik::platform
