#include "calls/screens/overlay_clicks.h"

#include <gtkmm/gestureclick.h>

#include <utility>

namespace orvik {

void takeOverlayClicks(Gtk::Widget& overlay, std::function<void(double x, double y)> released) {
  auto click = Gtk::GestureClick::create();
  // Claimed on the release, after the controls inside (which handle the
  // press and release first) had their chance; claiming cancels the same
  // click in the views underneath before they see its release.
  click->signal_released().connect(
      [gesture = click.get(), released = std::move(released)](int, double x, double y) {
        gesture->set_state(Gtk::EventSequenceState::CLAIMED);
        if (released) released(x, y);
      });
  overlay.add_controller(click);
}

}  // namespace orvik
