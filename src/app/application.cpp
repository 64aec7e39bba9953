#include "app/application.h"

#include <webkit/webkit.h>

#include <utility>

#include "calls/control/call_control.h"

#include "app/instance_bus.h"
#include "app/local_notification_manager.h"
#include "app/main_web_view.h"
#include "app/program_quit.h"
#include "app/push_notification_manager.h"
#include "core/native_logger.h"
#include "core/web_load_diagnostics.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/task_queue.h"
#include "platform/identity/app_info.h"
#include "platform/process/startup_timeline.h"
#include "platform/process/termination_signals.h"
#include "updater/update_service.h"
#include "web/web_view_host.h"

namespace orvik {

Glib::RefPtr<OrvikApplication> OrvikApplication::create() {
  return Glib::make_refptr_for_instance<OrvikApplication>(new OrvikApplication());
}

OrvikApplication::OrvikApplication()
    : Gtk::Application(platform::AppInfo::current().bundleIdentifier),
      defaults_(platform::UserDefaults::standardPath()),
      steps_(*this, [this] { return services_.get(); }),
      delegate_(steps_, defaults_, platform::AppInfo::current().shortVersion) {}

OrvikApplication::~OrvikApplication() {
  if (firstPresentTimeout_) firstPresentTimeout_->cancel();
}

int OrvikApplication::runProgram(char* programName) {
  // The program reads no arguments.
  char* argv[] = {programName, nullptr};
  delegate_.applicationWillFinishLaunching();
  switch (delegate_.applicationDidFinishLaunching()) {
    case LaunchOutcome::handedOff:
    case LaunchOutcome::refusedLocation:
      return 0;
    case LaunchOutcome::handedBack:
      // Registering finds the running instance; the start is handed to it
      // (it shows its main window) and this copy ends.
    case LaunchOutcome::running:
      break;
  }
  platform::startupMark("launch steps done");
  return run(1, argv);
}

Glib::RefPtr<Gio::Menu> OrvikApplication::makeMenu() {
  add_action("check-for-updates", [this] {
    platform::mainQueue().post([this] {
      if (services_) checkForUpdatesFromMenu(services_->updates());
    });
  });
  add_action("show-web-load-diagnostics", [this] {
    if (services_) services_->webLoadDiagnostics().revealInFinder();
  });
  add_action("quit", [this] { requestTermination("menu"); });
  set_accel_for_action("app.quit", "<Control>q");

  auto menu = Gio::Menu::create();
  auto application = Gio::Menu::create();
  application->append("Check for Updates…", "app.check-for-updates");
  menu->append_section(application);
  auto help = Gio::Menu::create();
  help->append("Show Web Load Diagnostics in File Manager", "app.show-web-load-diagnostics");
  menu->append_section(help);
  auto quit = Gio::Menu::create();
  quit->append("Quit", "app.quit");
  menu->append_section(quit);
  return menu;
}

void OrvikApplication::on_startup() {
  platform::startupMark("application registered on the bus");
  Gtk::Application::on_startup();
  // Ctrl+C in a terminal and a polite kill take the same quit path as the
  // menu, so a call in progress is hung up first; the process ends a few
  // seconds later in any case.
  platform::installTerminationSignals([this] { requestTermination("signal"); });
  AppServices::Options options;
  options.defaults = &defaults_;
  services_ = std::make_unique<AppServices>(std::move(options));
  platform::startupMark("services built");
  activation_ = std::make_unique<AppActivation>(AppActivation::Collaborators{
      platform::mainQueue(), platform::systemClock(), services_->defaults(),
      [this] { return services_->pushNotifications().page(); }, [this] { return services_->calls().isCallActive(); },
      [this] { services_->localNotifications().clearBadge(); }, [this] { services_->checkNotificationBanner(); },
      [this] {
        if (!mainWindow_ || !mainWindow_->get_visible()) return false;
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(mainWindow_->gobj()));
        return !(surface && GDK_IS_TOPLEVEL(surface) &&
                 (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED));
      },
      [this] { return restoreMainWindow(); },
      [this] {
        MainWebView* web = services_->mainWebView();
        if (!web) return false;
        // The service's page, never an empty one left in its place.
        (void)web->host().page()->reload();
        return true;
      },
      [this] { services_->applicationBecameActive(); }});
  watchActivity();
  mainWindow_ = std::make_unique<MainWindow>(
      makeMenu(), MainWindowServices{services_->defaults(), services_->calls(), services_->network(),
                                     services_->theme(), services_->titlebarLayout(), &services_->windowPlacement()});
  add_window(*mainWindow_);
  platform::startupMark("main window and cover built");
  // The web view is built and its load started before anything else the
  // main loop has to do.
  services_->installMainWebView(mainWindow_->home());
  platform::startupMark("main web view built");
}

void OrvikApplication::on_activate() {
  if (!activatedOnce_) {
    activatedOnce_ = true;
    if (!mainWindow_) return;
    // The page's first load waits for the content filter and the device
    // identifier, whose answers come through the main loop, and the window's
    // first frame would be drawn before them: the window is shown once the
    // load is asked, so that WebKit starts its web process first. The
    // answers are asked at start-up and are usually in by now; a load that
    // waits longer (a slow keyring) does not keep the window hidden.
    MainWebView* web = services_->mainWebView();
    if (!web) {
      presentFirstWindow();
      return;
    }
    firstPresentTimeout_ = std::make_shared<platform::WorkItem>([this] { presentFirstWindow(); });
    platform::mainQueue().postAfter(kFirstPresentWaitSeconds, firstPresentTimeout_);
    web->host().whenInitialLoadAsked([this] { presentFirstWindow(); });
    return;
  }
  if (!steps_.observesShowMainWindowRequests()) return;
  nativeLog("[Reopen] showMainWindowNotification received from a second launch attempt");
  restoreMainWindow();
}

void OrvikApplication::presentFirstWindow() {
  if (std::exchange(firstPresented_, true)) return;
  if (firstPresentTimeout_) firstPresentTimeout_->cancel();
  if (platform::startupTimelineEnabled()) markFirstFrames();
  mainWindow_->present();
  platform::startupMark("main window presented");
  services_->startUpdateChecks();
  services_->keepViewerWindowsReady();
}

void OrvikApplication::markFirstFrames() {
  // The window's first frames: when GTK starts each (layout, then drawing)
  // and when it has drawn it.
  mainWindow_->signal_realize().connect([this] {
    GdkFrameClock* clock = gdk_surface_get_frame_clock(gtk_native_get_surface(GTK_NATIVE(mainWindow_->gobj())));
    if (!clock) return;
    struct Frames {
      int seen = 0;
      gulong before = 0;
      gulong after = 0;
    };
    auto* frames = new Frames();
    frames->before = g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                                        auto* counted = static_cast<Frames*>(data);
                                        platform::startupMark("window frame " + std::to_string(counted->seen + 1) +
                                                              " begins");
                                      }),
                                      frames);
    frames->after = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* self, gpointer data) {
                                       auto* counted = static_cast<Frames*>(data);
                                       platform::startupMark("window frame " + std::to_string(++counted->seen) +
                                                             " drawn");
                                       if (counted->seen < 3) return;
                                       g_signal_handler_disconnect(self, counted->before);
                                       g_signal_handler_disconnect(self, counted->after);
                                       delete counted;
                                     }),
                                     frames);
  });
}

void OrvikApplication::watchActivity() {
  // Call windows, viewers and panels are not registered with the GTK
  // application, yet the user working in one of them is working in the
  // program.
  focusWatch_ = std::make_unique<platform::ProgramFocusWatch>([this](bool anyActive) {
    if (activation_) activation_->windowActivityChanged(anyActive);
  });
}

bool OrvikApplication::restoreMainWindow() {
  if (!mainWindow_) {
    nativeLog("[Reopen] no main window found to bring forward");
    return false;
  }
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(mainWindow_->gobj()));
  const bool minimized = surface && GDK_IS_TOPLEVEL(surface) &&
                         (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
  auto flag = [](bool value) { return value ? std::string("true") : std::string("false"); };
  nativeLog("[Reopen] showing registered main window — MainWindow visible=" + flag(mainWindow_->get_visible()) +
            " mini=" + flag(minimized) + " fullScreen=" + flag(mainWindow_->is_fullscreen()) +
            " windows=" + std::to_string(get_windows().size()));
  mainWindow_->restore();
  return true;
}

void OrvikApplication::requestTermination(const std::string& way) {
  if (!services_) {
    quit();
    return;
  }
  services_->programQuit().request(way);
}

bool OrvikApplication::dbus_register_vfunc(const Glib::RefPtr<Gio::DBus::Connection>& connection,
                                           const Glib::ustring& objectPath) {
  if (!Gtk::Application::dbus_register_vfunc(connection, objectPath)) return false;
  instanceRegistration_ = exportInstanceObject(connection->gobj(), objectPath, platform::AppInfo::current().shortVersion,
                                               [this] { platform::mainQueue().post([this] { requestTermination("newer copy"); }); });
  return true;
}

void OrvikApplication::dbus_unregister_vfunc(const Glib::RefPtr<Gio::DBus::Connection>& connection,
                                             const Glib::ustring& objectPath) {
  unexportInstanceObject(connection->gobj(), instanceRegistration_);
  instanceRegistration_ = 0;
  Gtk::Application::dbus_unregister_vfunc(connection, objectPath);
}

}  // namespace orvik
