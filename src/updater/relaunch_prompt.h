// The "Update Installed" prompt: a modal card over the main window whose one
// button, "Quit & Relaunch", quits the program so that the installer can open
// the new version. It has no other way out: closing the window is refused.
//
//   prompt.show(mainWindow, theme.isDarkMode(), [&quit] { quit.request("relaunch"); });
//
// One prompt at a time per RelaunchPrompt: showing another replaces the one
// on screen, and the prompt on screen goes with its owner.
// Owner: the composition root (app/app_services.h).
// THREAD-SAFETY: main thread only.
#pragma once

#include <functional>
#include <memory>

namespace Gtk {
class Button;
class Window;
}  // namespace Gtk

namespace orvik {

class RelaunchPrompt {
 public:
  static constexpr const char* kTitle = "Update Installed";
  static constexpr const char* kMessage =
      "Orvik has been updated to the latest version. Quit now and the new version will open automatically.";
  static constexpr const char* kQuitLabel = "Quit & Relaunch";

  RelaunchPrompt();
  ~RelaunchPrompt();
  RelaunchPrompt(const RelaunchPrompt&) = delete;
  RelaunchPrompt& operator=(const RelaunchPrompt&) = delete;

  // Shows the prompt, modal for `parent` when given; returns at once (GTK has
  // no nested modal loop), the quit action runs `onQuit` later.
  void show(Gtk::Window* parent, bool isDarkMode, std::function<void()> onQuit);
  // The prompt on screen, and its button; null when none.
  Gtk::Window* current() const;
  Gtk::Button* quitButton() const;

 private:
  std::unique_ptr<Gtk::Window> window_;
  Gtk::Button* quit_ = nullptr;
};

}  // namespace orvik
