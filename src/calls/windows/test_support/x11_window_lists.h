// The window lists the window manager keeps as properties on X11 windows
// (_NET_CLIENT_LIST, _NET_CLIENT_LIST_STACKING, _NET_WM_STATE, ...), read
// by the window tests to see what the desktop made of our windows.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/windows/window_stacking.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace orvik::testing {

// The 32-bit items of `property` on `window`; empty when it is not set.
inline std::vector<unsigned long> windowList(::Display* display, ::Window window, const char* property,
                                             ::Atom type) {
  ::Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1024, False, type, &actual,
                         &format, &count, &after, &data) == Success &&
      data && format == 32) {
    const auto* items = reinterpret_cast<unsigned long*>(data);
    values.assign(items, items + count);
  }
  if (data) XFree(data);
  return values;
}

// A rectangle read back from the X server, in root coordinates.
using ScreenRect = platform::WindowFrame;

// The window's content (inside the window manager's frame).
inline ScreenRect contentRect(::Display* display, ::Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  int x = 0, y = 0;
  ::Window child = None;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return {x, y, attributes.width, attributes.height};
}

// The window with the window manager's frame around it (_NET_FRAME_EXTENTS).
inline ScreenRect frameRect(::Display* display, ::Window window) {
  ScreenRect frame = contentRect(display, window);
  const auto extents = windowList(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (extents.size() == 4) {
    frame.x -= int(extents[0]);
    frame.y -= int(extents[2]);
    frame.width += int(extents[0] + extents[1]);
    frame.height += int(extents[2] + extents[3]);
  }
  return frame;
}

// The current desktop's work area as the window manager publishes it.
inline ScreenRect workArea(::Display* display) {
  const auto area = windowList(display, DefaultRootWindow(display), "_NET_WORKAREA", XA_CARDINAL);
  const auto desktop = windowList(display, DefaultRootWindow(display), "_NET_CURRENT_DESKTOP", XA_CARDINAL);
  const std::size_t at = (desktop.empty() ? 0 : desktop[0]) * 4;
  if (area.size() < at + 4) return {};
  return {int(area[at]), int(area[at + 1]), int(area[at + 2]), int(area[at + 3])};
}

}  // namespace orvik::testing
