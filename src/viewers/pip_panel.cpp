/*
 * Builds a frameless window around a picture the caller supplies, lays two buttons over it and
 * shows it. A press on the picture hands the drag to the window system, which moves the window
 * from then on. The caller owns the returned window and lets it go through releasePiPPanel.
 */
#include "viewers/pip_panel.h"

#include <gdk/gdk.h>
#include <glibmm/main.h>
#include <gtkmm/overlay.h>

#include <cmath>

#include "platform/windows/window_placement.h"
#include "platform/windows/window_teardown.h"
#include "viewers/viewer_window_chrome.h"

namespace orvik {

void beginWindowMove(Gtk::Window& window, Gtk::GestureClick& gesture, double x, double y) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.gobj()));
  GdkDevice* device = gtk_gesture_get_device(GTK_GESTURE(gesture.gobj()));
  // A window that is not realized has no surface, and the press is then ignored.
  if (!surface || !GDK_IS_TOPLEVEL(surface) || !device) return;
  double surfaceX = x, surfaceY = y;
  // The press comes in the coordinates of the gesture's widget, here the picture, and is turned
  // into the window's.
  gtk_widget_translate_coordinates(gesture.get_widget()->gobj(), GTK_WIDGET(window.gobj()), x, y, &surfaceX,
                                   &surfaceY);
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), device, int(gesture.get_current_button()), surfaceX, surfaceY,
                          gesture.get_current_event_time());
}

std::unique_ptr<Gtk::Window> buildPiPPanel(const PiPPanelShape& shape, platform::WindowPlacement* placement,
                                           Gtk::Picture& picture, PiPPanelActions actions) {
  auto window = std::make_unique<Gtk::Window>();
  window->set_name(shape.name);
  window->set_title("Picture in Picture");
  window->set_decorated(false);
  window->set_default_size(int(std::lround(shape.size.width)), int(std::lround(shape.size.height)));
  applyViewerLook(*window, true);

  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  overlay->add_css_class("orvik-pip-content");
  overlay->set_overflow(Gtk::Overflow::HIDDEN);
  overlay->set_size_request(int(shape.minimum.width), int(shape.minimum.height));
  // Otherwise the image's own size would be the least the picture takes, and the panel could not
  // shrink to its minimum.
  picture.set_can_shrink(true);
  picture.set_keep_aspect_ratio(true);
  picture.set_hexpand(true);
  picture.set_vexpand(true);
  overlay->set_child(picture);
  // The picture lives inside the window, so the window outlives the press.
  auto drag = Gtk::GestureClick::create();
  // The handler holds the gesture by raw pointer: a RefPtr kept in the gesture's own signal would
  // make it own itself and never be freed.
  drag->signal_pressed().connect([shown = window.get(), gesture = drag.get()](int, double x, double y) {
    beginWindowMove(*shown, *gesture, x, y);
  });
  picture.add_controller(drag);

  auto* closeButton = makeRoundPanelButton("xmark", std::move(actions.close));
  closeButton->set_name("orvik-pip-close");
  closeButton->set_margin_start(8);
  closeButton->set_margin_top(8);
  overlay->add_overlay(*closeButton);
  auto* expandButton = makeRoundPanelButton("arrow.up.left.and.arrow.down.right", std::move(actions.expand));
  expandButton->set_name("orvik-pip-expand");
  expandButton->set_halign(Gtk::Align::END);
  expandButton->set_margin_end(8);
  expandButton->set_margin_top(8);
  overlay->add_overlay(*expandButton);
  window->set_child(*overlay);
  // Connected ahead of GTK's default handler (the last argument); returning false lets that
  // handler go on with the close once `closed` has run.
  window->signal_close_request().connect(
      [closed = std::move(actions.closed)] {
        if (closed) closed();
        return false;
      },
      false);

  if (placement) {
    GtkWindow* gtkWindow = window->gobj();
    // Focus, stacking, corner and aspect are all set before the last call brings the window up.
    placement->setNeverFocused(gtkWindow);
    placement->setKeepAbove(gtkWindow, true);
    placement->setOnAllDesktops(gtkWindow, true);
    placement->moveToWorkAreaTopRight(gtkWindow, int(viewers::kPiPMargin));
    const viewers::Aspect aspect = viewers::panelAspect(shape.size);
    placement->setSizeLimits(gtkWindow, {.aspectWidth = aspect.width, .aspectHeight = aspect.height});
    placement->orderFrontWithoutActivating(gtkWindow);
  } else {
    window->present();
  }
  return window;
}

void releasePiPPanel(std::unique_ptr<Gtk::Window> window) {
  if (!window) return;
  platform::retireWindow(std::move(window));
}

}  // namespace orvik
