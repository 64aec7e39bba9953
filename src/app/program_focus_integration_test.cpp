// The program's activation on an X display of the test's own with a window
// manager (openbox): focus passing from the main window to another window of
// the program (a call window, a viewer), which the GTK application does not
// list, keeps the program active; focus going to another program's window
// makes it inactive, and coming back to the other window makes it active.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app_activation.h"
#include "calls/windows/test_support/openbox_display.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/task_queue.h"
#include "platform/page/page_call.h"
#include "platform/page/recording_page_script_sink.h"
#include "platform/settings/user_defaults.h"
#include "platform/test_support/gtk_started.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/temp_dir.h"
#include "platform/windows/program_focus_watch.h"
#include "platform/windows/window_placement.h"
#include "platform/windows/window_teardown.h"

#include <gtk/gtk.h>

// After the test framework and GTK: Xlib's macros clash with them.
#include <X11/Xlib.h>

namespace orvik {
namespace {

constexpr int kPanel = 30;  // an edge openbox keeps free once it runs

class ProgramFocusIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    const orvik::testing::OpenboxDisplay::Options screen{.home = dir_.path(), .marginTop = kPanel};
    const auto why = orvik::testing::OpenboxDisplay::unavailable(screen);
    ASSERT_FALSE(why) << *why;
    setenv("GSK_RENDERER", "cairo", 1);
    ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display to start GTK on: run under xvfb-run";
    std::string error;
    openbox_ = orvik::testing::OpenboxDisplay::start(screen, error);
    ASSERT_TRUE(openbox_) << error;
    // openbox names itself on the root before it is ready to manage windows;
    // the work area without its margin comes once it is.
    ASSERT_TRUE(waitFor([] {
      const auto area = platform::makeWindowPlacement()->workArea();
      return area && area->y == kPanel;
    }));
  }

  void TearDown() override {
    watch_.reset();
    for (GtkWindow* window : windows_) platform::retireWindow(window);
    if (foreign_) {
      XDestroyWindow(foreign_, foreignWindow_);
      XCloseDisplay(foreign_);
    }
    // GTK lets go of a destroyed window later; the display goes after.
    waitFor([] { return g_list_model_get_n_items(gtk_window_get_toplevels()) == 0; });
    openbox_.reset();
  }

  // A window of the program, shown and given the focus by the window manager.
  GtkWindow* openWindow(const char* title) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    windows_.push_back(window);
    gtk_window_set_title(window, title);
    gtk_window_set_default_size(window, 400, 300);
    gtk_window_present(window);
    EXPECT_TRUE(waitFor([&] { return openbox_->managed(window); })) << title << " managed";
    EXPECT_TRUE(waitFor([&] { return gtk_window_is_active(window); })) << title << " active";
    return window;
  }
  // Another program's window over the screen: an X client of its own.
  void openForeignWindow() {
    foreign_ = XOpenDisplay(openbox_->name().c_str());
    ASSERT_NE(foreign_, nullptr);
    foreignWindow_ = XCreateSimpleWindow(foreign_, DefaultRootWindow(foreign_), 0, 0, 800, 600, 0, 0, 0x303030);
    XStoreName(foreign_, foreignWindow_, "another program");
    XMapRaised(foreign_, foreignWindow_);
    XFlush(foreign_);
  }
  // Everything the debounce holds back has been told, and whatever focus
  // change came before this call has settled into a report.
  void passDebounce() {
    bool passed = false;
    auto marker = std::make_shared<platform::WorkItem>([&] { passed = true; });
    platform::mainQueue().postAfter(AppActivation::kActivityDebounceSeconds, marker);
    ASSERT_TRUE(waitFor([&] { return passed; }));
  }
  std::vector<std::string> told() const { return page_->scripts; }
  static std::string notice(bool active) { return platform::pageFunctionCall("__orvikAppActiveChanged", {active}); }

  static bool waitFor(const std::function<bool()>& done) { return orvik::testing::runMainLoopUntil(done, 20.0); }

  orvik::testing::TempDir dir_;
  std::unique_ptr<orvik::testing::OpenboxDisplay> openbox_;
  platform::UserDefaults defaults_{dir_ / "defaults.json"};
  std::shared_ptr<platform::RecordingPageScriptSink> page_ = std::make_shared<platform::RecordingPageScriptSink>();
  int becameActive_ = 0;
  AppActivation activation_{{platform::mainQueue(), platform::systemClock(), defaults_, [this] { return page_; },
                             [] { return false; }, [] {}, [] {}, [] { return true; }, [] { return true; },
                             [] { return true; }, [this] { ++becameActive_; }}};
  std::unique_ptr<platform::ProgramFocusWatch> watch_;
  std::vector<GtkWindow*> windows_;
  Display* foreign_ = nullptr;
  Window foreignWindow_ = 0;
};

TEST_F(ProgramFocusIntegration, TheProgramStaysActiveWhileAnyOfItsWindowsHoldsTheFocus) {
  watch_ = std::make_unique<platform::ProgramFocusWatch>(
      [this](bool anyActive) { activation_.windowActivityChanged(anyActive); });
  GtkWindow* main = openWindow("main");
  ASSERT_TRUE(waitFor([&] { return becameActive_ == 1; }));
  EXPECT_TRUE(platform::ProgramFocusWatch::anyWindowActive());

  // A window opened after the watch started (a call window) takes the focus.
  GtkWindow* call = openWindow("call");
  ASSERT_FALSE(gtk_window_is_active(main));
  passDebounce();
  EXPECT_EQ(told(), std::vector<std::string>{notice(true)}) << "focus moved within the program";
  EXPECT_TRUE(platform::ProgramFocusWatch::anyWindowActive());

  openForeignWindow();
  ASSERT_TRUE(waitFor([&] { return told().size() == 2; }));
  EXPECT_EQ(told().back(), notice(false));
  EXPECT_FALSE(platform::ProgramFocusWatch::anyWindowActive());

  // Back to the call window: the program is active again.
  gtk_window_present(call);
  ASSERT_TRUE(waitFor([&] { return told().size() == 3; }));
  EXPECT_EQ(told().back(), notice(true));
  EXPECT_EQ(becameActive_, 2);
  EXPECT_TRUE(gtk_window_is_active(call));
}

}  // namespace
}  // namespace orvik
