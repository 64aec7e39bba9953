/*
 * Follows the focus of GTK's toplevel windows and hands the combined answer to one callback. The
 * constructor subscribes to the toplevel list and runs the windows already in it through watch();
 * onToplevelsChanged does the same for later arrivals. Each report asks anyWindowActive() afresh,
 * so no stored flag can drift from GTK's state.
 */
#include "platform/windows/program_focus_watch.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

namespace orvik::platform {

// Held by pointer in watched_ because GLib registers the address of an initialised GWeakRef: the
// vector may grow and move its pointers, but the reference itself must stay put.
struct ProgramFocusWatch::Watched {
  GWeakRef window;
};

ProgramFocusWatch::ProgramFocusWatch(std::function<void(bool anyActive)> changed, Reports reports)
    : changed_(std::move(changed)), reports_(reports), toplevels_(gtk_window_get_toplevels()) {
  g_signal_connect(toplevels_, "items-changed", G_CALLBACK(onToplevelsChanged), this);
  for (unsigned i = 0; i < g_list_model_get_n_items(toplevels_); ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels_, i));
    watch(window);
    g_object_unref(window);
  }
}

// Windows can outlive the watch, so its handlers come off before `this` goes. g_weak_ref_get gives
// a strong reference, which keeps the window alive during the disconnect, or null if it is already
// gone.
ProgramFocusWatch::~ProgramFocusWatch() {
  g_signal_handlers_disconnect_by_data(toplevels_, this);
  for (auto& watched : watched_) {
    if (gpointer window = g_weak_ref_get(&watched->window)) {
      g_signal_handlers_disconnect_by_data(window, this);
      g_object_unref(window);
    }
    g_weak_ref_clear(&watched->window);
  }
}

bool ProgramFocusWatch::anyWindowActive() {
  // Through GTK's own objects only: the list tells of a window while its
  // gtkmm wrapper may still be being made.
  GListModel* toplevels = gtk_window_get_toplevels();
  for (unsigned i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
    const bool active = gtk_window_is_active(window);
    g_object_unref(window);
    if (active) return true;
  }
  return false;
}

void ProgramFocusWatch::onToplevelsChanged(GListModel* list, unsigned position, unsigned, unsigned added,
                                           void* data) {
  auto* self = static_cast<ProgramFocusWatch*>(data);
  // Position 2 with 3 added reads items 2, 3 and 4. Removed windows need nothing here: their dead
  // references are dropped by the next watch().
  for (unsigned i = position; i < position + added; ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(list, i));
    self->watch(window);
    g_object_unref(window);
  }
  // A window that went may have been the active one.
  if (self->reports_ == Reports::focusAndWindows) self->report();
}

void ProgramFocusWatch::onActiveChanged(GtkWindow*, void*, void* data) { static_cast<ProgramFocusWatch*>(data)->report(); }

void ProgramFocusWatch::watch(GtkWindow* window) {
  // The list reports a window again when it moves within it: one handler each.
  std::erase_if(watched_, [](const std::unique_ptr<Watched>& watched) {
    gpointer alive = g_weak_ref_get(&watched->window);
    if (alive) g_object_unref(alive);
    if (!alive) g_weak_ref_clear(&watched->window);
    return !alive;
  });
  for (auto& watched : watched_) {
    gpointer known = g_weak_ref_get(&watched->window);
    // The reference can be given back before the comparison, since only addresses are compared and
    // the caller holds `window`.
    if (known) g_object_unref(known);
    if (known == window) return;
  }
  auto watched = std::make_unique<Watched>();
  g_weak_ref_init(&watched->window, window);
  watched_.push_back(std::move(watched));
  g_signal_connect(window, "notify::is-active", G_CALLBACK(onActiveChanged), this);
}

void ProgramFocusWatch::report() {
  if (changed_) changed_(anyWindowActive());
}

}  // namespace orvik::platform
