#include "viewers/viewer_click_blocker_gtk.h"

#include <glibmm/main.h>

#include <memory>
#include <utility>

#include "platform/windows/program_focus_watch.h"

namespace orvik {
namespace {

constexpr const char* kCoverName = "orvik-viewer-click-blocker";

// The outermost overlay that holds `overlay` (itself when none does): the
// cover goes over everything laid over the page too, the title strip and
// the cards included.
Gtk::Overlay* outermost(Gtk::Overlay* overlay) {
  Gtk::Overlay* found = overlay;
  for (Gtk::Widget* widget = overlay; widget; widget = widget->get_parent()) {
    if (auto* holder = dynamic_cast<Gtk::Overlay*>(widget)) found = holder;
  }
  return found;
}

class GtkBlockerSurface final : public BlockerSurface {
 public:
  explicit GtkBlockerSurface(std::function<Gtk::Overlay*()> overlay) : overlay_(std::move(overlay)) {}
  ~GtkBlockerSurface() override { hide(); }

  void show(std::function<void()> onClick) override {
    hide();
    Gtk::Overlay* overlay = outermost(overlay_ ? overlay_() : nullptr);
    if (!overlay) return;
    cover_ = Gtk::make_managed<Gtk::Box>();
    cover_->set_name(kCoverName);
    cover_->set_hexpand(true);
    cover_->set_vexpand(true);
    cover_->set_can_target(true);
    auto click = Gtk::GestureClick::create();
    click->set_button(0);  // every button
    click->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    click->signal_pressed().connect([click = click.get(), onClick = std::move(onClick)](int, double, double) {
      click->set_state(Gtk::EventSequenceState::CLAIMED);
      // Not inside the press: the dismissal removes this very cover.
      Glib::signal_idle().connect_once(onClick);
    });
    cover_->add_controller(click);
    overlay->add_overlay(*cover_);
    overlay_widget_ = overlay;
  }

  void hide() override {
    if (cover_ && overlay_widget_) overlay_widget_->remove_overlay(*cover_);
    cover_ = nullptr;
    overlay_widget_ = nullptr;
  }

 private:
  std::function<Gtk::Overlay*()> overlay_;
  Gtk::Overlay* overlay_widget_ = nullptr;
  Gtk::Box* cover_ = nullptr;
};

// Focus moving between two windows of the program passes through a moment
// with neither active, so the check waits for the main loop to settle. Only
// focus changes count: a window that has just opened (the viewer itself) may
// not have the focus yet.
class FocusWatch {
 public:
  explicit FocusWatch(ViewerClickBlocker& blocker)
      : blocker_(blocker), watch_([this](bool) { schedule(); }, platform::ProgramFocusWatch::Reports::focusOnly) {}
  ~FocusWatch() { pending_.disconnect(); }
  FocusWatch(const FocusWatch&) = delete;
  FocusWatch& operator=(const FocusWatch&) = delete;

 private:
  void schedule() {
    pending_.disconnect();
    pending_ = Glib::signal_timeout().connect(
        [this] {
          if (blocker_.isCovering() && !platform::ProgramFocusWatch::anyWindowActive()) {
            blocker_.applicationDeactivated();
          }
          return false;
        },
        100);
  }

  ViewerClickBlocker& blocker_;
  platform::ProgramFocusWatch watch_;
  sigc::connection pending_;
};

}  // namespace

std::unique_ptr<BlockerSurface> makeGtkBlockerSurface(std::function<Gtk::Overlay*()> overlay) {
  return std::make_unique<GtkBlockerSurface>(std::move(overlay));
}

std::shared_ptr<void> watchApplicationFocus(ViewerClickBlocker& blocker) {
  return std::make_shared<FocusWatch>(blocker);
}

}  // namespace orvik
