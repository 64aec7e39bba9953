// The program's native call windows: a GTK window holding a call screen, in
// the screen's background colour for the theme. It never takes the focus from
// the main window where the window system allows, comes to the front without
// activating the program, and floats above other windows while elevated
// (WindowPlacement). The close button asks the controller first.
// AudioCallWindowGtk and VideoCallWindowGtk put their screens in it.
//
// Owner: the window's controller, through CallWindowSurface.
// THREAD-SAFETY: main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include <gtkmm/window.h>

#include "calls/screens/call_colors.h"
#include "calls/windows/call_window_surface.h"

namespace orvik {

namespace platform {
class WindowPlacement;
}  // namespace platform

// The X11 id of a window's surface; 0 elsewhere or before it has one.
std::uint64_t x11WindowNumber(const Gtk::Window& window);

class CallWindowGtk : public CallWindowSurface {
 public:
  ~CallWindowGtk() override;

  void setDarkMode(bool dark) override;
  void orderFront() override;
  void raiseAboveAppWindows() override;
  void setElevated(bool elevated) override;
  void close() override;
  std::uint64_t windowNumber() const override;

  Gtk::Window& window() { return *window_; }

 protected:
  struct Look {
    // The window's widget name, for styling and tests.
    const char* name;
    int width;
    int height;
  };

  CallWindowGtk(platform::WindowPlacement& placement, const CallWindowSetup& setup, CallWindowDelegate& delegate,
                const Look& look);
  // Puts the call screen in the window, never smaller than `width × height`.
  void setScreen(Gtk::Widget& screen, int width, int height);

  platform::WindowPlacement& placement_;

 private:
  CallWindowDelegate& delegate_;
  std::unique_ptr<Gtk::Window> window_ = std::make_unique<Gtk::Window>();
  bool closing_ = false;
  sigc::connection closeRequested_;
  sigc::connection activeChanged_;
};

}  // namespace orvik
