#include "platform/test_support/gtk_started.h"
#include "platform/windows/window_teardown.h"

#include <gtest/gtest.h>

#include <gtkmm/headerbar.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>

namespace orvik::platform {
namespace {

void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

int toplevelCount() { return static_cast<int>(g_list_model_get_n_items(gtk_window_get_toplevels())); }

// A window realized and retired before the X server has answered its first
// resize. Destroyed at once instead, GTK later asks the freed window for its
// size and the process ends with SIGSEGV (every run here, within a few dozen
// windows).
TEST(WindowTeardownIntegration, AWindowRetiredRightAfterItWasRealizedGoesOnceGtkIsDoneWithIt) {
  ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display: run under xvfb-run";
  Gtk::init_gtkmm_internals();
  const int before = toplevelCount();
  for (int i = 0; i < 200; ++i) {
    auto window = std::make_unique<Gtk::Window>();
    window->set_default_size(960, 600);
    window->set_titlebar(*Gtk::make_managed<Gtk::HeaderBar>());
    gtk_widget_realize(GTK_WIDGET(window->gobj()));
    // Retired after zero to four passes of the main loop, so that its
    // configure events are at every stage of being handled.
    for (int pass = 0; pass < i % 5; ++pass) g_main_context_iteration(nullptr, FALSE);
    retireWindow(std::move(window));
    EXPECT_EQ(toplevelCount(), before + 1) << "a retired window waits for the main loop";
    drain();
    ASSERT_EQ(toplevelCount(), before) << "a retired window is gone once the main loop has run";
  }
  // A window that was shown, then hidden and retired, goes as well.
  auto shown = std::make_unique<Gtk::Window>();
  shown->present();
  drain();
  shown->hide();
  retireWindow(std::move(shown));
  drain();
  EXPECT_EQ(toplevelCount(), before);
}

}  // namespace
}  // namespace orvik::platform
