// The viewers' picture-in-picture panel as a window: a small borderless panel
// 20 pixels inside the top-right corner of the work area, kept above other
// windows on every desktop, never taking the focus, moved by dragging the
// picture, resized only in the picture's shape, with a close button (top
// left) and an expand button (top right) over the picture. The image and the
// video panel (NativeImagePiPWindow, NativeVideoPiPWindow) differ only in
// what the picture shows and in what closing and expanding do.
// Widget names: `name` (window), "orvik-pip-close", "orvik-pip-expand".
//
// THREAD-SAFETY: main thread only.
#pragma once

#include <functional>
#include <memory>

#include <gtkmm/gestureclick.h>
#include <gtkmm/picture.h>
#include <gtkmm/window.h>

#include "viewers/viewer_rules.h"

namespace orvik {

namespace platform {
class WindowPlacement;
}  // namespace platform

struct PiPPanelShape {
  const char* name;
  viewers::Size size;
  viewers::Size minimum;
};

struct PiPPanelActions {
  std::function<void()> close;
  std::function<void()> expand;
  // The window system closes the panel.
  std::function<void()> closed;
};

// Builds the panel around `picture` (made managed by the caller) and shows it
// without activating the program; without a placement the window manager
// decides where it goes.
std::unique_ptr<Gtk::Window> buildPiPPanel(const PiPPanelShape& shape, platform::WindowPlacement* placement,
                                           Gtk::Picture& picture, PiPPanelActions actions);

// Hides the panel and lets it go once GTK is done with a close it may be
// inside of.
void releasePiPPanel(std::unique_ptr<Gtk::Window> window);

// Starts moving `window` with the pointer from a press at (x, y) of `gesture`.
void beginWindowMove(Gtk::Window& window, Gtk::GestureClick& gesture, double x, double y);

}  // namespace orvik
