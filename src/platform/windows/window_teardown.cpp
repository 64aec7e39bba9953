#include "platform/windows/window_teardown.h"

#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <glibmm/main.h>

namespace orvik::platform {
namespace {

// Hides and empties the window, then calls `destroy` once GTK has handled
// what the X server sent the window until now.
template <typename Destroy>
void retire(GtkWindow* window, Destroy destroy) {
  gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
  // Only the (nearly) empty window waits: its content goes now, with its owner, so
  // that nothing in it (a tick callback, a model it observes, a paintable of
  // a feed) outlives what it shows. (The title bar stays: GTK refuses to
  // change it on a realized window.)
  gtk_window_set_child(window, nullptr);
  // After the round trip every event the server sent the window so far is
  // queued for GDK, whose event source runs at a higher priority than the
  // idle below.
  if (gtk_widget_get_realized(GTK_WIDGET(window))) gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(window)));
  Glib::signal_idle().connect_once(std::move(destroy), Glib::PRIORITY_LOW);
}

}  // namespace

void retireWindow(std::unique_ptr<Gtk::Window> window) {
  if (!window) return;
  GtkWindow* gobj = window->gobj();
  retire(gobj, [retired = std::shared_ptr<Gtk::Window>(std::move(window))] {});
}

void retireWindow(GtkWindow* window) {
  if (!window) return;
  g_object_ref(window);
  retire(window, [window] {
    gtk_window_destroy(window);
    g_object_unref(window);
  });
}

}  // namespace orvik::platform
