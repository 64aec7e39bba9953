/*
 * Wraps one GTK window, turns its close requests and focus changes into delegate calls and leaves
 * stacking to WindowPlacement. Closing by the user and close() from the controller both go through
 * `closing_`, so windowWillClose is reported at most once per window. Closing only hides the GTK
 * window; the destructor cuts the signal handlers and hands the object to retireWindow.
 */
#include "calls/windows/call_window_gtk.h"

#include <gdk/x11/gdkx.h>

#include "calls/screens/call_screen_css.h"
#include "platform/windows/window_placement.h"
#include "platform/windows/window_teardown.h"

namespace orvik {

std::uint64_t x11WindowNumber(const Gtk::Window& window) {
  // The const_cast only satisfies GTK's C signature. The surface is null until the window is
  // realized, and under Wayland it is not an X11 one; both give 0.
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(const_cast<GtkWindow*>(window.gobj())));
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return 0;
  return static_cast<std::uint64_t>(GDK_SURFACE_XID(surface));
}

CallWindowGtk::CallWindowGtk(platform::WindowPlacement& placement, const CallWindowSetup& setup,
                             CallWindowDelegate& delegate, const Look& look)
    : placement_(placement), delegate_(delegate) {
  window_->set_title(setup.title);
  window_->set_name(look.name);
  window_->set_default_size(look.width, look.height);
  window_->set_resizable(true);
  // With this set, GTK's default close handler hides the window instead of destroying it, so
  // `window_` keeps owning a live object.
  window_->set_hide_on_close(true);
  // Linux cannot keep a window out of other programs' screen captures:
  // `setup.capturable` has nothing to switch here.
  setDarkMode(setup.isDarkMode);

  // The trailing false connects this ahead of GTK's default handler, so returning true can still
  // keep the window open.
  closeRequested_ = window_->signal_close_request().connect(
      [this] {
        if (closing_) return false;
        if (!delegate_.windowShouldClose()) return true;
        closing_ = true;
        delegate_.windowWillClose();
        return false;  // hidden (hide-on-close)
      },
      false);
  activeChanged_ = window_->property_is_active().signal_changed().connect([this] {
    if (window_->is_active()) {
      delegate_.windowDidBecomeKey();
    } else {
      delegate_.windowDidResignKey();
    }
  });
  placement_.setNeverFocused(window_->gobj());
}

CallWindowGtk::~CallWindowGtk() {
  window_->set_visible(false);
  // The handlers capture `this`, while the GTK object may live on in retireWindow.
  closeRequested_.disconnect();
  activeChanged_.disconnect();
  // A window closed right after it was shown still has its first configure
  // events on their way.
  platform::retireWindow(std::move(window_));
}

void CallWindowGtk::setScreen(Gtk::Widget& screen, int width, int height) {
  screen.set_size_request(width, height);
  window_->set_child(screen);
}

void CallWindowGtk::setDarkMode(bool dark) {
  setWidgetCss(*window_, "window { background-color: " +
                            cssColor(dark ? callcolors::audioBackground : Rgba::of255(245, 245, 248)) + "; }");
}

void CallWindowGtk::orderFront() { placement_.orderFrontWithoutActivating(window_->gobj()); }

void CallWindowGtk::raiseAboveAppWindows() { placement_.orderFrontWithoutActivating(window_->gobj()); }

void CallWindowGtk::setElevated(bool elevated) { placement_.setKeepAbove(window_->gobj(), elevated); }

void CallWindowGtk::close() {
  if (closing_) return;
  // Set before the delegate is told, so a close() from inside windowWillClose returns at once.
  closing_ = true;
  window_->set_visible(false);
  delegate_.windowWillClose();
}

std::uint64_t CallWindowGtk::windowNumber() const { return x11WindowNumber(*window_); }

}  // namespace orvik
