// The window tests' display is ready when start() returns: windows mapped at
// once, before anything else has happened on the display, are managed like
// any later ones, another program's as well as ours. Fresh displays, one
// after another, because the moment right after openbox names itself is the
// one that used to lose a window.
#include "calls/windows/test_support/openbox_display.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "calls/screens/test_support/widget_tree.h"
#include "calls/windows/test_support/x11_window_lists.h"
#include "platform/test_support/temp_dir.h"
#include "platform/windows/window_teardown.h"

namespace orvik {
namespace {

TEST(OpenboxDisplayIntegration, WindowsMappedAsSoonAsTheDisplayIsUpAreManaged) {
  ASSERT_TRUE(testing::startGtk());
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testing::TempDir home;
    std::string error;
    auto display = testing::OpenboxDisplay::start({.home = home.path()}, error);
    ASSERT_TRUE(display) << error;

    // Another program's window, on a connection of its own.
    ::Display* other = XOpenDisplay(display->name().c_str());
    ASSERT_NE(other, nullptr);
    const ::Window foreign = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 300, 200, 0, 0, 0);
    XMapWindow(other, foreign);
    XFlush(other);
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 300, 200);
    gtk_window_present(window);

    EXPECT_TRUE(testing::iterateUntil([&] {
      const auto clients = testing::windowList(other, DefaultRootWindow(other), "_NET_CLIENT_LIST", XA_WINDOW);
      return std::find(clients.begin(), clients.end(), foreign) != clients.end();
    }, 30.0)) << "the other program's window on " << display->name();
    EXPECT_TRUE(testing::iterateUntil([&] { return display->managed(window); }, 30.0))
        << "the GTK window on " << display->name();

    XCloseDisplay(other);
    platform::retireWindow(window);
    testing::iterateUntil([] { return false; }, 0.05);
  }
}

}  // namespace
}  // namespace orvik
