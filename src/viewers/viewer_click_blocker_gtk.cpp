#include "viewers/viewer_click_blocker_gtk.h"

#include <gtk/gtk.h>
#include <glibmm/main.h>

#include <memory>
#include <utility>
#include <vector>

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

// Watches every toplevel's "is-active"; focus moving between two windows of
// the program passes through a moment with neither active, so the check
// waits for the main loop to settle. Through GTK's own objects only: the
// list tells of a window while its gtkmm wrapper is still being made, and a
// wrapper made here would be a second one for the same window.
class FocusWatch {
 public:
  explicit FocusWatch(ViewerClickBlocker& blocker) : blocker_(blocker), toplevels_(gtk_window_get_toplevels()) {
    changed_ = g_signal_connect_swapped(toplevels_, "items-changed", G_CALLBACK(+[](FocusWatch* self) {
                                          self->watchAll();
                                        }),
                                        this);
    watchAll();
  }
  ~FocusWatch() {
    g_signal_handler_disconnect(toplevels_, changed_);
    unwatchAll();
    pending_.disconnect();
  }
  FocusWatch(const FocusWatch&) = delete;
  FocusWatch& operator=(const FocusWatch&) = delete;

 private:
  struct Watched {
    GWeakRef window;
    gulong handler = 0;
  };

  void unwatchAll() {
    for (auto& watched : watched_) {
      if (GObject* window = static_cast<GObject*>(g_weak_ref_get(&watched->window))) {
        g_signal_handler_disconnect(window, watched->handler);
        g_object_unref(window);
      }
      g_weak_ref_clear(&watched->window);
    }
    watched_.clear();
  }
  void watchAll() {
    unwatchAll();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels_); ++i) {
      auto* window = static_cast<GObject*>(g_list_model_get_item(toplevels_, i));
      auto watched = std::make_unique<Watched>();
      g_weak_ref_init(&watched->window, window);
      watched->handler = g_signal_connect_swapped(window, "notify::is-active",
                                                  G_CALLBACK(+[](FocusWatch* self) { self->schedule(); }), this);
      watched_.push_back(std::move(watched));
      g_object_unref(window);
    }
  }
  void schedule() {
    pending_.disconnect();
    pending_ = Glib::signal_timeout().connect(
        [this] {
          if (!blocker_.isCovering()) return false;
          for (guint i = 0; i < g_list_model_get_n_items(toplevels_); ++i) {
            auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels_, i));
            const bool active = gtk_window_is_active(window);
            g_object_unref(window);
            if (active) return false;
          }
          blocker_.applicationDeactivated();
          return false;
        },
        100);
  }

  ViewerClickBlocker& blocker_;
  GListModel* toplevels_;
  gulong changed_ = 0;
  std::vector<std::unique_ptr<Watched>> watched_;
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
