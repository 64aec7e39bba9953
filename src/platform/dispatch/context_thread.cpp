#include "platform/dispatch/context_thread.h"

#include <pthread.h>

#include <future>

#include <glib.h>

#include "platform/dispatch/glib_main_queue.h"

namespace orvik::platform {

ContextThread::ContextThread(std::string name)
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  std::promise<void> ready;
  thread_ = std::thread([this, &ready] {
    g_main_context_push_thread_default(context_);
    // Made here, so that the queue knows this thread as its own.
    queue_ = std::make_unique<GlibMainQueue>(context_);
    ready.set_value();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  // Linux limits thread names to 15 characters; keep the distinctive tail.
  const std::string shortName = name.size() > 15 ? name.substr(name.size() - 15) : name;
  pthread_setname_np(thread_.native_handle(), shortName.c_str());
  ready.get_future().wait();
}

ContextThread::~ContextThread() {
  // From inside the loop: a quit before the loop runs would be forgotten.
  queue_->post([loop = loop_] { g_main_loop_quit(loop); });
  thread_.join();
  queue_.reset();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

TaskQueue& ContextThread::queue() { return *queue_; }

void ContextThread::call(const Task& task) {
  std::promise<void> done;
  queue_->post([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace orvik::platform
