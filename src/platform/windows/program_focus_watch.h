// Whether the user works in the program: true while any of its windows is the
// active one. Every toplevel GTK knows of counts (the main window, the call
// windows, the viewers, the floating panel), not only the windows registered
// with the GTK application, so focus moving to a call window is no loss.
// The one place that asks this: the application's activity, the floating
// call panel and the viewers' click blocker all read it here.
//
//   platform::ProgramFocusWatch watch([&](bool anyActive) { activation.windowActivityChanged(anyActive); });
//   if (!platform::ProgramFocusWatch::anyWindowActive()) …
//
// `changed` runs each time a window gains or loses the focus and, unless
// told focusOnly, each time a window opens or goes; it is never run from the
// constructor. Between two
// windows of the program there is a moment with neither active: the owner
// folds the reports (AppActivation debounces them).
//
// Owner: whoever follows the focus. THREAD-SAFETY: main thread only (GTK).
#pragma once

#include <functional>
#include <memory>
#include <vector>

typedef struct _GListModel GListModel;
typedef struct _GtkWindow GtkWindow;

namespace orvik::platform {

class ProgramFocusWatch {
 public:
  enum class Reports { focusAndWindows, focusOnly };
  explicit ProgramFocusWatch(std::function<void(bool anyActive)> changed,
                             Reports reports = Reports::focusAndWindows);
  ~ProgramFocusWatch();
  ProgramFocusWatch(const ProgramFocusWatch&) = delete;
  ProgramFocusWatch& operator=(const ProgramFocusWatch&) = delete;

  // Whether any window of the process holds the focus now.
  static bool anyWindowActive();

 private:
  static void onToplevelsChanged(GListModel* list, unsigned position, unsigned removed, unsigned added, void* data);
  static void onActiveChanged(GtkWindow* window, void* property, void* data);
  void watch(GtkWindow* window);
  void report();

  struct Watched;

  std::function<void(bool)> changed_;
  Reports reports_;
  GListModel* toplevels_ = nullptr;
  // Weak references to the windows whose "is-active" this watch follows.
  std::vector<std::unique_ptr<Watched>> watched_;
};

}  // namespace orvik::platform
