// The program: one GTK application with the id "com.orvik.desk", unique on
// the session bus. It runs the launch sequence (app_delegate.h), then the one
// main loop; it owns the main window and the menu commands. A second launch
// hands its start to the running instance, which brings its main window
// forward.
//
// THREAD-SAFETY: main queue only.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include "app/app_activation.h"
#include "app/app_delegate.h"
#include "app/app_services.h"
#include "app/launch_steps.h"
#include "app/main_window.h"
#include "platform/dispatch/task_queue.h"
#include "platform/settings/user_defaults.h"
#include "platform/windows/program_focus_watch.h"

namespace orvik {

class OrvikApplication : public Gtk::Application {
 public:
  // How long the main window's first showing waits for the page's first
  // load to be asked.
  static constexpr double kFirstPresentWaitSeconds = 0.3;

  static Glib::RefPtr<OrvikApplication> create();
  ~OrvikApplication() override;

  // The launch sequence, then the main loop; the exit status.
  int runProgram(char* programName);

  // The normal quit path (ProgramQuit): a call in progress is hung up first
  // and the program quits shortly after. `way` names the path for the log.
  void requestTermination(const std::string& way);
  // Brings the main window forward; false when there is none.
  bool restoreMainWindow();
  MainWindow* mainWindow() { return mainWindow_.get(); }
  // The composition root; none before start-up.
  AppServices* services() { return services_.get(); }

 protected:
  OrvikApplication();
  void on_startup() override;
  void on_activate() override;
  bool dbus_register_vfunc(const Glib::RefPtr<Gio::DBus::Connection>& connection,
                           const Glib::ustring& objectPath) override;
  void dbus_unregister_vfunc(const Glib::RefPtr<Gio::DBus::Connection>& connection,
                             const Glib::ustring& objectPath) override;

 private:
  Glib::RefPtr<Gio::Menu> makeMenu();
  // Follows the focus of every window the program opens.
  void watchActivity();
  // The main window's first showing, once: when the page's first load has
  // been asked, or after kFirstPresentWaitSeconds.
  void presentFirstWindow();
  // Development builds: the start-up timeline marks the main window's first frames.
  void markFirstFrames();

  // The program's settings: the launch sequence reads them before the
  // composition root exists, and the root is handed the same store.
  platform::UserDefaults defaults_;
  ProgramLaunchSteps steps_;
  AppDelegate delegate_;
  // Outlives the main window, whose web view its wiring serves.
  std::unique_ptr<AppServices> services_;
  std::unique_ptr<MainWindow> mainWindow_;
  std::unique_ptr<AppActivation> activation_;
  // Reports to `activation_`, so goes before it.
  std::unique_ptr<platform::ProgramFocusWatch> focusWatch_;
  bool activatedOnce_ = false;
  bool firstPresented_ = false;
  std::shared_ptr<platform::WorkItem> firstPresentTimeout_;
  unsigned instanceRegistration_ = 0;
};

}  // namespace orvik
