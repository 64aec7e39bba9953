#include "platform/process/process_memory.h"

#include <malloc.h>

#include <atomic>

#include "platform/dispatch/serial_queue.h"

namespace orvik::platform {

void returnFreedMemoryInBackground() {
  // Never destroyed: a trim may still run as the program ends.
  static auto* worker = new SerialQueue("com.orvik.memoryReturn");
  static std::atomic<bool> due{false};
  if (due.exchange(true)) return;
  worker->post([] {
    due = false;
    malloc_trim(0);
  });
}

}  // namespace orvik::platform
