// A native call window (audio or video) as its controller drives it, so that
// the controller runs in tests without a display: a surface is one shown
// window; the controller is its delegate. CallWindowGtk is the program's.
//
// THREAD-SAFETY: main queue only.
#pragma once

#include <cstdint>
#include <string>

namespace orvik {

// What the window tells its controller.
class CallWindowDelegate {
 public:
  virtual ~CallWindowDelegate() = default;
  // The user asks to close the window (close button or shortcut); false
  // keeps it open.
  virtual bool windowShouldClose() = 0;
  // The window is closing, whoever closed it; the surface is dropped after.
  virtual void windowWillClose() = 0;
  virtual void windowDidBecomeKey() = 0;
  virtual void windowDidResignKey() = 0;
};

struct CallWindowSetup {
  std::string title;
  bool isDarkMode = true;
  // Whether screen captures may show the window (the call manager's
  // screenshot-access flag, read once when the window is built).
  bool capturable = false;
};

class CallWindowSurface {
 public:
  virtual ~CallWindowSurface() = default;
  // Background and appearance.
  virtual void setDarkMode(bool dark) = 0;
  // Shows the window in front of the others without activating the program.
  virtual void orderFront() = 0;
  // Onto the current desktop, in front, and above the program's other
  // windows.
  virtual void raiseAboveAppWindows() = 0;
  // Floats above other windows while true.
  virtual void setElevated(bool elevated) = 0;
  // Closes the window now; the delegate's windowWillClose runs inside.
  virtual void close() = 0;
  // The window system's number of the window (X11: its id); 0 when unknown.
  virtual std::uint64_t windowNumber() const { return 0; }
};

}  // namespace orvik
