// Destroys windows only once GTK has handled what the X server sent them.
//
// GTK 4.8 leaves a window's "compute-size" handler connected to its surface
// when it unrealizes the window, and on X11 a configure event the server sent
// before it destroyed the surface can still reach that surface afterwards:
// GTK then asks the freed window for its size and the process ends with
// SIGSEGV. (Disconnecting the handler is no way out: GDK then goes on with a
// destroyed sync counter and ends the process on the X error.) It happens to
// a window destroyed right after it was realized, like the document viewer's
// spare window, and to any window whose last configure event is in flight
// when it goes. A retired window waits for one round trip to the X server and
// for the main loop to hand GTK the events that came back, and is destroyed
// after them. Every window the program closes goes this way: a window closed
// right after it was shown (a call window closed while its first frames are
// laid out) has its configure events in flight as well.
//
// The retired window is hidden and emptied at once (its child is destroyed
// now; its title bar, which GTK will not take off a realized window, stays);
// only the empty window waits, so a retired window's content never outlives
// the object it shows: a title bar must hold nothing that refers to its
// owner. Signal handlers the owner connected to the window itself must be
// disconnected before.
//
//   platform::retireWindow(std::move(window));   // destroyed at low-priority idle
//
// THREAD-SAFETY: main thread.
#pragma once

#include <memory>

typedef struct _GtkWindow GtkWindow;

namespace Gtk {
class Window;
}

namespace orvik::platform {

void retireWindow(std::unique_ptr<Gtk::Window> window);
// A window made with GTK's C API: destroyed (gtk_window_destroy) once GTK
// is done with it, as above.
void retireWindow(GtkWindow* window);

}  // namespace orvik::platform
