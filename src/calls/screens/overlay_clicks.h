// The clicks of an overlay that lies over the video call screen: a click on
// the overlay (its backdrop, or its card away from the buttons) belongs to
// the overlay alone, so the screen underneath never counts it as a click on
// the video (which would show or hide the call controls).
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm/widget.h>

#include <functional>

namespace orvik {

// Gives `overlay` every click that lands on it and that no control inside it
// took; `released` (optional) runs with the point of each, in the overlay's
// coordinates.
void takeOverlayClicks(Gtk::Widget& overlay, std::function<void(double x, double y)> released = {});

}  // namespace orvik
