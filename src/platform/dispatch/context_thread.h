// A named thread that runs a GLib main context of its own, for I/O that must
// go on while the main loop is busy or stopped (a web view's connections
// waiting behind a long layout). GIO's asynchronous calls started from its
// tasks complete on it, and its queue's delayed tasks fire there.
//
//   ContextThread io("com.orvik.pinnedTunnel");
//   io.queue().post([] { g_socket_service_start(service); });   // accepts on `io`
//   io.call([&] { count = links.size(); });                      // waits for it
//
// THREAD-SAFETY: queue() from any thread; call() from any thread but its own
// (it waits for the thread). Destroying it stops the loop between two
// dispatches, drops the tasks not run yet, and joins the thread; what the
// tasks started and has not finished is left undone, so an owner with
// operations in flight cancels them and lets them finish (call() in a
// loop) first.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform/dispatch/task_queue.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace orvik::platform {

class GlibMainQueue;

class ContextThread {
 public:
  explicit ContextThread(std::string name);
  ~ContextThread();
  ContextThread(const ContextThread&) = delete;
  ContextThread& operator=(const ContextThread&) = delete;

  TaskQueue& queue();
  // Runs `task` on the thread and returns once it has run.
  void call(const Task& task);

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::unique_ptr<GlibMainQueue> queue_;
  std::thread thread_;
};

}  // namespace orvik::platform
