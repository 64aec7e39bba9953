#include "platform/x11/x11_error_routing.h"

#include <atomic>
#include <mutex>
#include <unordered_set>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

namespace orvik::platform {
namespace {

using ErrorSetter = XErrorHandler (*)(XErrorHandler);
thread_local XErrorHandler threadHandler = nullptr;  // none: the process's

std::mutex ownDisplaysMutex;
std::unordered_set<Display*>& ownDisplays() {
  static auto* displays = new std::unordered_set<Display*>;
  return *displays;
}

struct ErrorRouting {
  ErrorSetter xlibSetter = nullptr;
  XErrorHandler xlibDefault = nullptr;
  std::atomic<XErrorHandler> processHandler{nullptr};
};

int routeXError(Display* display, XErrorEvent* event);

ErrorRouting& errorRouting() {
  static ErrorRouting* routing = [] {
    auto* made = new ErrorRouting;
    made->xlibSetter = reinterpret_cast<ErrorSetter>(dlsym(RTLD_NEXT, "XSetErrorHandler"));
    if (made->xlibSetter) {
      const XErrorHandler before = made->xlibSetter(nullptr);
      made->xlibDefault = made->xlibSetter(routeXError);
      made->processHandler = before ? before : made->xlibDefault;
    }
    return made;
  }();
  return *routing;
}

// What a thread that set no handler of its own gets back from
// XSetErrorHandler, and what clears its own when handed back.
int processXErrorHandler(Display* display, XErrorEvent* event) {
  const XErrorHandler handler = errorRouting().processHandler.load();
  return handler && handler != processXErrorHandler ? handler(display, event) : 0;
}

int routeXError(Display* display, XErrorEvent* event) {
  // A handler that was handed the router itself (by a caller that reached
  // Xlib's own setter) would route back here without end.
  thread_local int depth = 0;
  if (depth > 0) return 0;
  struct Depth {
    Depth() { ++depth; }
    ~Depth() { --depth; }
  } inRouter;
  if (const XErrorHandler own = threadHandler) return own(display, event);
  {
    std::lock_guard lock(ownDisplaysMutex);
    if (ownDisplays().contains(display)) return 0;
  }
  return processXErrorHandler(display, event);
}

bool onMainThread() { return ::gettid() == ::getpid(); }

}  // namespace

void adoptXDisplay(_XDisplay* display) {
  errorRouting();
  std::lock_guard lock(ownDisplaysMutex);
  ownDisplays().insert(display);
}

void releaseXDisplay(_XDisplay* display) {
  std::lock_guard lock(ownDisplaysMutex);
  ownDisplays().erase(display);
}

}  // namespace orvik::platform

// Every caller of Xlib's XSetErrorHandler in the process (GDK, WebRTC, ours)
// reaches this one: see the header.
extern "C" XErrorHandler XSetErrorHandler(XErrorHandler handler) {
  using namespace orvik::platform;
  ErrorRouting& routing = errorRouting();
  if (!routing.xlibSetter) return nullptr;
  // The router handed back stands for what it routes to.
  const bool none = handler == processXErrorHandler || handler == routeXError;
  if (onMainThread()) {
    if (none) return routing.processHandler.load();
    return routing.processHandler.exchange(handler ? handler : routing.xlibDefault);
  }
  const XErrorHandler previous = threadHandler ? threadHandler : processXErrorHandler;
  threadHandler = none ? nullptr : handler;
  return previous;
}
