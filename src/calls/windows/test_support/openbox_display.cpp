#include "calls/windows/test_support/openbox_display.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include <gdk/x11/gdkx.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include "calls/windows/test_support/x11_window_lists.h"
#include "platform/test_support/background_process.h"
#include "platform/test_support/subprocess.h"

namespace orvik::testing {
namespace {

// Runs the main context until `done` or the time runs out; the time is a
// safety net against a hung start, not a measure.
bool iterate(const std::function<bool()>& done, double seconds) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
  while (!done() && g_get_monotonic_time() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
  return done();
}

// A connection of the harness's own to the test's X server, apart from GDK's.
class XcbLink {
 public:
  explicit XcbLink(const std::string& name) : connection_(xcb_connect(name.c_str(), nullptr)) {}
  ~XcbLink() { xcb_disconnect(connection_); }
  XcbLink(const XcbLink&) = delete;
  XcbLink& operator=(const XcbLink&) = delete;

  bool ok() const { return xcb_connection_has_error(connection_) == 0; }
  xcb_connection_t* get() const { return connection_; }
  xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }

  xcb_atom_t atom(const char* name) const {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
  }

  // The windows a WINDOW-typed property lists; empty when it is unset or the
  // window is gone.
  std::vector<xcb_window_t> windows(xcb_window_t window, xcb_atom_t property) const {
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, XCB_ATOM_WINDOW, 0, 1024), nullptr);
    std::vector<xcb_window_t> result;
    if (reply && reply->format == 32) {
      const auto* items = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
      result.assign(items, items + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return result;
  }

 private:
  xcb_connection_t* connection_;
};

// openbox names itself on the root while it is still starting up, and what
// it reads from the server in that time waits in its Xlib queue until some
// later event wakes its loop: a window mapped in that moment can stay
// unmanaged for good. So the display is ready only once openbox has managed
// a window of the harness's own, nudged by root property changes until it
// has (each one wakes the loop, which then drains the queue); the test's
// windows come after, into a running loop.
bool waitUntilManaging(const std::string& name, double seconds, std::string& error) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
  auto waitFor = [deadline](const std::function<bool()>& done, const std::function<void()>& meanwhile = {}) {
    while (!done()) {
      if (g_get_monotonic_time() >= deadline) return false;
      if (meanwhile) meanwhile();
      g_usleep(20000);
    }
    return true;
  };
  XcbLink x(name);
  if (!x.ok()) {
    error = "the harness could not connect to " + name;
    return false;
  }
  const xcb_window_t root = x.root();
  const xcb_atom_t check = x.atom("_NET_SUPPORTING_WM_CHECK");
  const xcb_atom_t clients = x.atom("_NET_CLIENT_LIST");
  const xcb_atom_t nudge = x.atom("_ORVIK_TEST_NUDGE");
  // The check window names itself too while it lives: a stale root property
  // left by a window manager that has gone points to nothing.
  const bool named = waitFor([&] {
    const auto named = x.windows(root, check);
    return !named.empty() && x.windows(named.front(), check) == named;
  });
  if (!named) {
    error = "openbox did not name itself on the root window";
    return false;
  }
  auto listed = [&](xcb_window_t window) {
    const auto list = x.windows(root, clients);
    return std::find(list.begin(), list.end(), window) != list.end();
  };
  const xcb_window_t probe = xcb_generate_id(x.get());
  xcb_create_window(x.get(), XCB_COPY_FROM_PARENT, probe, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_map_window(x.get(), probe);
  xcb_flush(x.get());
  std::uint32_t count = 0;
  const bool managed = waitFor([&] { return listed(probe); },
                               [&] {
                                 ++count;
                                 xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, root, nudge, XCB_ATOM_CARDINAL,
                                                     32, 1, &count);
                                 xcb_flush(x.get());
                               });
  xcb_destroy_window(x.get(), probe);
  xcb_delete_property(x.get(), root, nudge);
  xcb_flush(x.get());
  if (!managed) {
    error = "openbox did not manage a window of the harness's own";
    return false;
  }
  // The test starts with no window of the harness's in openbox's lists.
  if (!waitFor([&] { return !listed(probe); })) {
    error = "openbox did not let go of the harness's window";
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> OpenboxDisplay::unavailable(const Options& options) {
  std::vector<const char*> programs{"Xvfb", "openbox"};
  if (options.compositor) programs.push_back("xcompmgr");
  for (const char* program : programs) {
    if (!hasProgram(program)) return std::string(program) + " is not installed (scripts/deps)";
  }
  return std::nullopt;
}

std::unique_ptr<OpenboxDisplay> OpenboxDisplay::start(const Options& options, std::string& error) {
  auto made = std::unique_ptr<OpenboxDisplay>(new OpenboxDisplay());
  const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  made->server_ = BackgroundProcess::start({"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
  const auto number = made->server_ ? made->server_->waitForLine([](const std::string& l) { return !l.empty(); }, 30.0)
                                    : std::nullopt;
  if (!number) {
    error = "Xvfb did not start";
    return nullptr;
  }
  made->name_ = ":" + *number;
  const std::vector<std::pair<std::string, std::string>> env{{"DISPLAY", made->name_},
                                                             {"HOME", options.home.string()}};
  std::vector<std::string> command{"openbox", "--sm-disable"};
  if (options.marginLeft > 0 || options.marginTop > 0) {
    const std::filesystem::path config = options.home / "openbox-rc.xml";
    std::ofstream(config) << "<?xml version=\"1.0\"?><openbox_config xmlns=\"http://openbox.org/3.4/rc\"><margins><top>"
                          << options.marginTop << "</top><left>" << options.marginLeft
                          << "</left><right>0</right><bottom>0</bottom></margins></openbox_config>\n";
    command.insert(command.end(), {"--config-file", config.string()});
  }
  made->windowManager_ = BackgroundProcess::start(command, env);
  if (!made->windowManager_) {
    error = "openbox did not start";
    return nullptr;
  }
  if (options.compositor) {
    made->compositor_ = BackgroundProcess::start({"xcompmgr"}, env);
    if (!made->compositor_) {
      error = "xcompmgr did not start";
      return nullptr;
    }
  }
  if (!waitUntilManaging(made->name_, 30.0, error)) return nullptr;
  // GTK keeps the display it started on, which can never be closed; the
  // test's display is opened beside it and closed before its server goes.
  // Opened only now: GDK remembers for a while that a display had no window
  // manager when it first looked.
  GdkDisplayManager* manager = gdk_display_manager_get();
  made->previous_ = gdk_display_manager_get_default_display(manager);
  if (made->previous_) g_object_ref(made->previous_);
  made->display_ = gdk_display_open(made->name_.c_str());
  if (!made->display_ || !GDK_IS_X11_DISPLAY(made->display_)) {
    error = "GDK did not open " + made->name_ + " as an X11 display";
    return nullptr;
  }
  gdk_display_manager_set_default_display(manager, made->display_);
  if (options.exportDisplay) {
    if (const char* old = std::getenv("DISPLAY")) made->previousDisplayVariable_ = old;
    setenv("DISPLAY", made->name_.c_str(), 1);
    made->exported_ = true;
  }
  if (options.compositor &&
      !iterate([display = made->display_] { return gdk_display_is_composited(display) != FALSE; }, 20.0)) {
    error = "xcompmgr did not start compositing";
    return nullptr;
  }
  return made;
}

OpenboxDisplay::~OpenboxDisplay() {
  if (exported_) {
    if (previousDisplayVariable_) {
      setenv("DISPLAY", previousDisplayVariable_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  if (display_) {
    if (previous_) gdk_display_manager_set_default_display(gdk_display_manager_get(), previous_);
    // A GL context of this display left current on the thread outlives the
    // display: the next test's renderer replaces it, and letting it go then
    // talks to a server that is gone, which ends the whole process (GDK's X
    // I/O error handler exits). It goes now, while its server still runs.
    if (GdkGLContext* current = gdk_gl_context_get_current();
        current && gdk_draw_context_get_display(GDK_DRAW_CONTEXT(current)) == display_) {
      gdk_gl_context_clear_current();
    }
    gdk_display_close(display_);
  }
  if (previous_) g_object_unref(previous_);
  if (compositor_) compositor_->kill();
  if (windowManager_) windowManager_->kill();
  if (server_) server_->kill();
}

_XDisplay* OpenboxDisplay::x() const { return GDK_DISPLAY_XDISPLAY(display_); }

unsigned long OpenboxDisplay::xid(GtkWindow* window) const {
  return GDK_SURFACE_XID(gtk_native_get_surface(GTK_NATIVE(window)));
}

bool OpenboxDisplay::managed(GtkWindow* window) const {
  if (!gtk_widget_get_mapped(GTK_WIDGET(window))) return false;
  const auto clients = windowList(x(), DefaultRootWindow(x()), "_NET_CLIENT_LIST", XA_WINDOW);
  return std::find(clients.begin(), clients.end(), xid(window)) != clients.end();
}

bool OpenboxDisplay::isAbove(GtkWindow* upper, GtkWindow* lower) const {
  const auto order = windowList(x(), DefaultRootWindow(x()), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  const auto u = std::find(order.begin(), order.end(), xid(upper));
  const auto l = std::find(order.begin(), order.end(), xid(lower));
  return u != order.end() && l != order.end() && u > l;
}

bool OpenboxDisplay::hasState(GtkWindow* window, const char* state) const {
  const auto states = windowList(x(), xid(window), "_NET_WM_STATE", XA_ATOM);
  return std::find(states.begin(), states.end(), XInternAtom(x(), state, False)) != states.end();
}

}  // namespace orvik::testing
