// A WindowPlacement for tests: records each request with the window's
// title, and does nothing else. The desktop's stacking order is what the
// test sets in `stack`; `numbers` gives windows their numbers, and
// notifyStacking plays the window manager's change notice.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <string>
#include <vector>

#include "platform/windows/window_placement.h"

namespace orvik::platform {

// Stands in for a real placement by turning requests into lines of text and answering queries from
// public fields the test fills in. The setters and movers go through record(), which appends to
// `requests` in call order, so a test can compare both wording and sequence. The queries only look
// things up and leave no line. Stacking observers are kept in a list that runs when the test calls
// notifyStacking(); changing `stack` alone tells them nothing.
class RecordingWindowPlacement final : public WindowPlacement {
 public:
  void setNeverFocused(GtkWindow* window) override { record("never focused", window); }
  // Besides recording, this really makes the window visible, so code that looks at GTK's visible
  // state afterwards sees a shown window.
  void orderFrontWithoutActivating(GtkWindow* window) override {
    record("order front", window);
    gtk_widget_set_visible(GTK_WIDGET(window), true);
  }
  void setKeepAbove(GtkWindow* window, bool above) override {
    record(above ? "keep above" : "normal level", window);
  }
  void setOnAllDesktops(GtkWindow* window, bool all) override {
    record(all ? "all desktops" : "one desktop", window);
  }
  void moveToWorkAreaTopRight(GtkWindow* window, int margin) override {
    record(("top right " + std::to_string(margin)).c_str(), window);
  }
  void centerInWorkArea(GtkWindow* window) override { record("centre", window); }
  void moveContentTo(GtkWindow* window, int x, int y) override {
    record(("content at " + std::to_string(x) + "," + std::to_string(y)).c_str(), window);
  }
  void moveContentToWhenShown(GtkWindow* window, int x, int y) override {
    record(("content at " + std::to_string(x) + "," + std::to_string(y) + " when shown").c_str(), window);
  }
  void setSizeLimits(GtkWindow* window, SizeLimits limits) override {
    // A limit of 640 by 520 with no aspect, on a window titled Call, is recorded as "limits
    // 640x520 aspect 0:0 Call".
    record(("limits " + std::to_string(limits.maxWidth) + "x" + std::to_string(limits.maxHeight) + " aspect " +
            std::to_string(limits.aspectWidth) + ":" + std::to_string(limits.aspectHeight))
               .c_str(),
           window);
  }
  std::optional<WindowFrame> workArea() override { return area; }
  std::optional<WindowFrame> frameOf(GtkWindow* window) override {
    const auto found = frames.find(window);
    if (found == frames.end()) return std::nullopt;
    return found->second;
  }
  std::uint64_t windowNumber(GtkWindow* window) override {
    const auto found = numbers.find(window);
    // A window the test gave no number answers 0, the interface's value for having none.
    return found == numbers.end() ? 0 : found->second;
  }
  std::optional<std::vector<StackedWindow>> onScreenWindows() override { return stack; }
  Subscription observeStacking(std::function<void(StackingChange)> changed) override {
    return stackingObservers_.add(std::move(changed));
  }
  void notifyStacking(StackingChange change) { stackingObservers_.notify(change); }

  std::vector<std::string> requests;
  std::map<GtkWindow*, std::uint64_t> numbers;
  // Unset means the display does not tell its windows; an empty vector means it tells and there
  // are none.
  std::optional<std::vector<StackedWindow>> stack;
  std::optional<WindowFrame> area;
  std::map<GtkWindow*, WindowFrame> frames;

 private:
  ObserverList<StackingChange> stackingObservers_;
  // The title is read at the time of the request, so a later rename leaves earlier lines as they
  // were. An untitled window still leaves the separating space: "centre ".
  void record(const char* what, GtkWindow* window) {
    const char* title = gtk_window_get_title(window);
    requests.push_back(std::string(what) + " " + (title ? title : ""));
  }
};

}  // namespace orvik::platform
