#include "platform/window_teardown.h"

#include <gtkmm/window.h>

#include <glibmm/main.h>

namespace orvik::platform {

void retireWindow(std::unique_ptr<Gtk::Window> window) {
  if (!window) return;
  // After the round trip every event the server sent the window so far is
  // queued for GDK, whose event source runs at a higher priority than the
  // idle below.
  if (window->get_realized()) gdk_display_sync(window->get_display()->gobj());
  Glib::signal_idle().connect_once([retired = std::shared_ptr<Gtk::Window>(std::move(window))] {},
                                   Glib::PRIORITY_LOW);
}

}  // namespace orvik::platform
