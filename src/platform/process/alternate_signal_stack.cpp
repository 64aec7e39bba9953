#include "platform/process/alternate_signal_stack.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>

namespace orvik::platform {
namespace {

static_assert(sizeof(stack_t) <= 32, "AlternateSignalStack::previous_ holds a stack_t");

std::atomic<bool> coveringNewThreads{false};

std::size_t pageSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

// What a wrapped thread runs first.
struct Launch {
  void* (*start)(void*);
  void* argument;
};

void* startWithAlternateStack(void* raw) {
  const Launch launch = *static_cast<Launch*>(raw);
  delete static_cast<Launch*>(raw);
  // Thread-local, so that it is freed however the thread ends (a return,
  // pthread_exit, cancellation): glibc destroys thread-locals last.
  thread_local AlternateSignalStack stack;
  return launch.start(launch.argument);
}

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

AlternateSignalStack::AlternateSignalStack() {
  const std::size_t guard = pageSize();
  void* memory = ::mmap(nullptr, guard + kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return;
  // A handler that overflows this stack faults on the guard page rather
  // than writing over whatever lies below it.
  ::mprotect(memory, guard, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(memory) + guard;
  stack.ss_size = kSize;
  stack_t previous{};
  if (::sigaltstack(&stack, &previous) != 0) {
    ::munmap(memory, guard + kSize);
    return;
  }
  memory_ = memory;
  hadPrevious_ = (previous.ss_flags & SS_DISABLE) == 0;
  std::memcpy(previous_, &previous, sizeof previous);
}

AlternateSignalStack::~AlternateSignalStack() {
  if (!memory_) return;
  stack_t previous{};
  std::memcpy(&previous, previous_, sizeof previous);
  if (!hadPrevious_) {
    previous = stack_t{};
    previous.ss_flags = SS_DISABLE;
  }
  ::sigaltstack(&previous, nullptr);
  ::munmap(memory_, pageSize() + kSize);
}

void AlternateSignalStack::coverNewThreads() { coveringNewThreads = true; }

bool AlternateSignalStack::threadHasOne() {
  stack_t current{};
  return ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

}  // namespace orvik::platform

// Every thread the process starts passes here: the libraries' threads too,
// as this definition comes before the C library's. Until coverNewThreads()
// it only forwards.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  using orvik::platform::CreateThread;
  static const auto create = reinterpret_cast<CreateThread>(::dlsym(RTLD_NEXT, "pthread_create"));
  if (!orvik::platform::coveringNewThreads.load(std::memory_order_relaxed)) {
    return create(thread, attributes, start, argument);
  }
  auto* launch = new (std::nothrow) orvik::platform::Launch{start, argument};
  if (!launch) return create(thread, attributes, start, argument);
  const int result = create(thread, attributes, &orvik::platform::startWithAlternateStack, launch);
  if (result != 0) delete launch;
  return result;
}
