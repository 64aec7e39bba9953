#include "platform/x11/x11_error_routing.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include <X11/Xlib.h>

namespace orvik::platform {
namespace {

int mainThreadErrors = 0;
int trapErrors = 0;
int onMainThreadsHandler(Display*, XErrorEvent*) { return ++mainThreadErrors, 0; }
int onGdkLikeTrap(Display*, XErrorEvent*) { return 0; }
int onCaptureTrap(Display*, XErrorEvent*) { return ++trapErrors, 0; }

// Runs each step on one thread of its own, in turn with the caller.
class StepThread {
 public:
  void run(const std::function<void()>& step) {
    std::unique_lock lock(mutex_);
    step_ = &step;
    wake_.notify_all();
    wake_.wait(lock, [&] { return step_ == nullptr; });
  }
  ~StepThread() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return done_ || step_; });
      if (!step_) return;
      (*step_)();
      step_ = nullptr;
      wake_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  const std::function<void()>* step_ = nullptr;
  bool done_ = false;
  std::thread thread_{[this] { loop(); }};
};

void failingRequest(Display* display) {
  XWindowAttributes attributes;
  XGetWindowAttributes(display, static_cast<Window>(0x7fffffe), &attributes);
  XSync(display, False);
}

// GDK (main thread) and a capturer (its own thread) each put an error
// handler in around their traps and restore the one they found. Interleaved,
// the main thread's restore used to bring back the capturer's trap handler
// after its trap had ended, where WebRTC's ends the program at the next error.
TEST(XErrorRoutingIntegration, EachThreadRestoresOnlyItsOwnHandlerWhateverTheOrder) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display (run under xvfb-run)";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "the X display cannot be opened";
  mainThreadErrors = trapErrors = 0;
  const XErrorHandler before = XSetErrorHandler(onMainThreadsHandler);
  StepThread capture;
  XErrorHandler foundByTrap = nullptr;
  XErrorHandler foundByGdk = nullptr;
  capture.run([&] { foundByTrap = XSetErrorHandler(onCaptureTrap); });
  foundByGdk = XSetErrorHandler(onGdkLikeTrap);
  capture.run([&] { XSetErrorHandler(foundByTrap); });
  XSetErrorHandler(foundByGdk);

  // An error outside any trap, on either thread, reaches the main thread's
  // handler, never the ended trap's.
  failingRequest(display);
  capture.run([&] { failingRequest(display); });
  EXPECT_EQ(trapErrors, 0);
  EXPECT_EQ(mainThreadErrors, 2);

  // Inside a trap, the trap's thread hears its own error.
  capture.run([&] {
    const XErrorHandler found = XSetErrorHandler(onCaptureTrap);
    failingRequest(display);
    XSetErrorHandler(found);
  });
  EXPECT_EQ(trapErrors, 1);
  EXPECT_EQ(mainThreadErrors, 2);
  XSetErrorHandler(before);
  XCloseDisplay(display);
}

// A connection the program opened for itself expects its errors (a window
// gone between two requests): they reach nobody, while errors on the other
// connections still reach the process's handler.
TEST(XErrorRoutingIntegration, ErrorsOnTheProgramsOwnConnectionsReachNobody) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display (run under xvfb-run)";
  Display* own = XOpenDisplay(nullptr);
  Display* other = XOpenDisplay(nullptr);
  ASSERT_TRUE(own && other) << "the X display cannot be opened";
  adoptXDisplay(own);
  mainThreadErrors = 0;
  const XErrorHandler before = XSetErrorHandler(onMainThreadsHandler);
  failingRequest(own);
  EXPECT_EQ(mainThreadErrors, 0);
  failingRequest(other);
  EXPECT_EQ(mainThreadErrors, 1);
  releaseXDisplay(own);
  failingRequest(own);
  EXPECT_EQ(mainThreadErrors, 2) << "a released connection is no longer the program's own";
  XSetErrorHandler(before);
  XCloseDisplay(own);
  XCloseDisplay(other);
}

}  // namespace
}  // namespace orvik::platform
