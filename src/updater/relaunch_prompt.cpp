/*
 * Builds the prompt as an undecorated GTK window and keeps it until its button is clicked, another
 * prompt replaces it or the owner goes. show() assembles the new window completely before it
 * retires the old one and presents the new. A click retires the window first and then runs the
 * caller's quit action. window_ owns the window, while quit_ merely points at a button inside it,
 * so the two have to change together.
 */
#include "updater/relaunch_prompt.h"

#include <memory>

#include <gtkmm.h>

#include "platform/windows/window_teardown.h"

namespace orvik {
namespace {

// Colours hang on the second class, "dark" or "light", which show() adds next to "relaunch-card";
// a card with neither would have no background of its own.
constexpr const char* kPromptStyle = R"(
.relaunch-card { border-radius: 22px; padding: 32px 30px; }
.relaunch-card.dark { background: linear-gradient(to bottom, rgb(41, 28, 71), rgb(18, 13, 36));
  border: 1px solid rgba(255, 255, 255, 0.14); }
.relaunch-card.light { background: linear-gradient(to bottom, rgb(247, 244, 255), white);
  border: 1px solid rgba(0, 0, 0, 0.08); }
.relaunch-badge { background: rgb(52, 199, 89); color: white; border-radius: 50%; min-width: 60px;
  min-height: 60px; font-size: 26px; font-weight: bold;
  box-shadow: 0 0 0 4px rgba(153, 122, 255, 0.5), 0 0 0 12px rgba(153, 122, 255, 0.18); }
.relaunch-title { font-size: 19px; font-weight: bold; }
.relaunch-message { font-size: 13px; }
.relaunch-card.dark .relaunch-title { color: white; }
.relaunch-card.dark .relaunch-message { color: rgba(255, 255, 255, 0.6); }
.relaunch-card.light .relaunch-title { color: rgb(26, 9, 55); }
.relaunch-card.light .relaunch-message { color: rgba(26, 9, 55, 0.6); }
.relaunch-quit { background: rgb(79, 70, 229); color: white; border-radius: 999px; padding: 7px 16px;
  font-size: 12.5px; font-weight: 600; border: none; box-shadow: none; }
.relaunch-quit:active { background: rgba(79, 70, 229, 0.75); }
)";

// The flag is set only once a display exists, so a call without one leaves the next call free to
// try again. Later calls do not stack further providers on the display.
void installStyleOnce() {
  static bool installed = false;
  auto display = Gdk::Display::get_default();
  if (installed || !display) return;
  installed = true;
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(kPromptStyle);
  Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

RelaunchPrompt::RelaunchPrompt() = default;
RelaunchPrompt::~RelaunchPrompt() { platform::retireWindow(std::move(window_)); }

void RelaunchPrompt::show(Gtk::Window* parent, bool isDarkMode, std::function<void()> onQuit) {
  installStyleOnce();
  auto window = std::make_unique<Gtk::Window>();
  window->set_decorated(false);
  window->set_resizable(false);
  window->set_modal(true);
  // The width is fixed at 340 and -1 leaves the height to the content.
  window->set_default_size(340, -1);
  if (parent) window->set_transient_for(*parent);
  // Only the button ends the prompt.
  window->signal_close_request().connect([] { return true; }, false);

  auto* stack = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 20);
  stack->add_css_class("relaunch-card");
  stack->add_css_class(isDarkMode ? "dark" : "light");
  stack->set_size_request(340, -1);
  auto* badge = Gtk::make_managed<Gtk::Label>("✓");
  badge->add_css_class("relaunch-badge");
  badge->set_halign(Gtk::Align::CENTER);
  // The badge's outer shadow ring spreads 12px and takes no space in the layout, so 12 of these 18
  // pixels, and the 12 below, keep it clear of its neighbours.
  badge->set_margin_top(6 + 12);
  badge->set_margin_bottom(12);
  stack->append(*badge);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
  auto* title = Gtk::make_managed<Gtk::Label>(kTitle);
  title->add_css_class("relaunch-title");
  auto* message = Gtk::make_managed<Gtk::Label>(kMessage);
  message->add_css_class("relaunch-message");
  message->set_wrap(true);
  // Caps the natural width at about 36 characters; with wrapping alone the label could still ask
  // for a much longer line.
  message->set_max_width_chars(36);
  message->set_justify(Gtk::Justification::CENTER);
  message->set_margin_start(4);
  message->set_margin_end(4);
  texts->append(*title);
  texts->append(*message);
  stack->append(*texts);
  auto* quit = Gtk::make_managed<Gtk::Button>();
  auto* label = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  label->set_halign(Gtk::Align::CENTER);
  // By name from the icon theme: gtkmm's Gtk::Image(std::string) would read
  // a file of that name and show the missing-image icon.
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("view-refresh-symbolic");
  label->append(*icon);
  label->append(*Gtk::make_managed<Gtk::Label>(kQuitLabel));
  quit->set_child(*label);
  quit->add_css_class("relaunch-quit");
  quit->set_hexpand(true);
  quit->set_margin_top(2);
  // Kept for comparison only and never dereferenced, since the window may have been replaced by
  // the time of a click.
  Gtk::Window* shown = window.get();
  // The button lives in the window this prompt owns, so `this` outlives every click.
  quit->signal_clicked().connect([this, shown, onQuit = std::move(onQuit)] {
    // Only the prompt still on screen is taken down; a replaced one is gone already.
    if (window_.get() == shown) {
      // Cleared along with the window, so quitButton() cannot return a button whose window is
      // being taken down.
      quit_ = nullptr;
      // Gone once GTK is done with this click, and with what the X server
      // still sends the window.
      platform::retireWindow(std::move(window_));
    }
    // Outside the check above, so the action runs even for a click on a replaced prompt. On a
    // normal click current() is already null by now.
    if (onQuit) onQuit();
  });
  stack->append(*quit);
  window->set_child(*stack);

  // Moving the old window out leaves window_ null, so the assignment below does not destroy a
  // window on the spot. On the first show there is none and a null pointer is passed.
  platform::retireWindow(std::move(window_));
  window_ = std::move(window);
  quit_ = quit;
  window_->present();
}

Gtk::Window* RelaunchPrompt::current() const { return window_.get(); }
Gtk::Button* RelaunchPrompt::quitButton() const { return quit_; }

}  // namespace orvik
