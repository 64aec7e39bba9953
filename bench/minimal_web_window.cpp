// The yardstick of the start-up benchmark (startup_bench.mjs): the least a
// program needs to show a page in WebKitGTK, one window with one web view of
// the main window's default size, nothing else.
//   bench_minimal_web_window [--renderer-choice] URL [SERVER_CERTIFICATE_PEM]
// With --renderer-choice it first makes the renderer choices the program
// makes on this machine, through the same calls (platform/windows/renderer_choice.h):
// without a graphics device GTK's OpenGL and the EGL drivers kept out of the
// process until the web context exists, GTK's cairo renderer where OpenGL
// would be a software rasteriser, and web pages drawn without acceleration
// wherever the program draws them so. Without it, it is the bare window
// that leaves every choice to GTK and WebKit.
// The certificate, when given, is accepted for the URL's host (the local
// service's throwaway chain). Ends on SIGTERM or SIGINT.
// With ORVIK_STARTUP_TIMELINE naming a file it marks its steps there as the
// program does (src/platform/process/startup_timeline.h), for the bench to set them
// beside the program's.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/windows/renderer_choice.h"

namespace {

void mark(const char* step) {
  static const int file = [] {
    const char* path = std::getenv("ORVIK_STARTUP_TIMELINE");
    return path && *path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600) : -1;
  }();
  if (file < 0) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::string line =
      std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec) + " " + step + "\n";
  [[maybe_unused]] const ssize_t written = ::write(file, line.data(), line.size());
}

void markFrames(GtkWidget* window) {
  GdkFrameClock* clock = gdk_surface_get_frame_clock(gtk_native_get_surface(GTK_NATIVE(window)));
  g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) {
                     static int frames = 0;
                     if (++frames <= 3) mark(("window frame " + std::to_string(frames) + " drawn").c_str());
                   }),
                   nullptr);
}

void markLoad(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  static bool finished = false;
  if (finished) return;
  mark(event == WEBKIT_LOAD_STARTED     ? "page load started"
       : event == WEBKIT_LOAD_COMMITTED ? "page load committed"
       : event == WEBKIT_LOAD_FINISHED  ? "page load finished"
                                        : "page load redirected");
  finished = event == WEBKIT_LOAD_FINISHED;
}

gboolean quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  const bool rendererChoice = argc > 1 && std::string_view(argv[1]) == "--renderer-choice";
  if (rendererChoice) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--renderer-choice] URL [SERVER_CERTIFICATE_PEM]\n", argv[0]);
    return 2;
  }
  mark("main entered (libraries loaded and relocated)");
  if (rendererChoice) orvik::platform::keepSoftwareOpenGlOutOfThisProcess();
  gtk_init();
  mark("GTK initialised (display opened)");
  if (rendererChoice) orvik::platform::chooseRendererForMachine();
  // As the program's web session does: WebKit checks the display's OpenGL as
  // the context is made, and the web processes started after it find their
  // drivers again.
  WebKitWebContext* context = rendererChoice ? webkit_web_context_new() : nullptr;
  if (rendererChoice) orvik::platform::giveOpenGlBackToChildProcesses();
  if (argc > 2) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(argv[2], &error);
    GUri* uri = g_uri_parse(argv[1], G_URI_FLAGS_NONE, nullptr);
    if (!certificate || !uri) {
      std::fprintf(stderr, "cannot read %s or %s\n", argv[2], argv[1]);
      return 2;
    }
    webkit_network_session_allow_tls_certificate_for_host(webkit_network_session_get_default(), certificate,
                                                          g_uri_get_host(uri));
    g_object_unref(certificate);
    g_uri_unref(uri);
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 824);
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  GtkWidget* view = context ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr))
                            : webkit_web_view_new();
  if (rendererChoice && orvik::platform::webContentDrawnInSoftware()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_window_set_child(GTK_WINDOW(window), view);
  g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* realized, gpointer) { markFrames(realized); }),
                   nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(markLoad), nullptr);
  gtk_window_present(GTK_WINDOW(window));
  mark("main window presented");
  mark("first page load: asking WebKit");
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  mark("first page load asked");
  g_unix_signal_add(SIGTERM, quit, loop);
  g_unix_signal_add(SIGINT, quit, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  if (context) g_object_unref(context);
  return 0;
}
