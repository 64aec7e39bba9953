/*
 * Turns GTK signals and stacking notices into the events and clicks a floating panel listens for,
 * and answers its questions about windows on demand. Each toplevel gets its handlers in watch();
 * they lead to windowPressed, windowBecameActive, windowStateChanged and activityMayHaveChanged,
 * which weigh the signal against remembered values before notifying events_ or clicks_. The
 * windows with a role are looked up afresh through the callbacks in windows_, so no role is
 * stored. Handlers carry a plain `this`, so the destructor disconnects them from the windows that
 * are still alive.
 */
#include "calls/windows/floating_panel_host_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "platform/dispatch/task_queue.h"
#include "platform/windows/program_focus_watch.h"
#include "platform/windows/window_placement.h"

namespace orvik {

namespace {

// The first key sits on a window and marks it as having handlers; the second sits on a window's
// surface and keeps the last minimised state seen there.
constexpr const char* kWatchedKey = "orvik-floating-panel-watched";
constexpr const char* kMinimisedKey = "orvik-floating-panel-minimised";
// A press and the activation it causes are one click.
constexpr double kOneClick = 0.3;

// The state belongs to the surface, which a window has only while realised; without one the window
// counts as not minimised.
bool isMinimised(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface && GDK_IS_TOPLEVEL(surface) &&
         (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
}

}  // namespace

// The weak reference lets a window be destroyed while its entry stays in watched_. GLib needs a
// GWeakRef to stay at one address, so entries are held by pointer and do not move when the vector
// grows.
struct FloatingPanelHostGtk::Watched {
  GWeakRef window;
  GtkEventController* presses = nullptr;
  GdkSurface* surface = nullptr;  // while realised
};

FloatingPanelHostGtk::FloatingPanelHostGtk(platform::TaskQueue& queue, platform::WindowPlacement& placement,
                                           Windows windows)
    : queue_(queue), placement_(placement), windows_(std::move(windows)) {
  // Without a display there are no windows to watch.
  if (!gtk_is_initialized()) return;
  // Must come before the activity is read, because isApplicationActive() answers false until
  // toplevels_ is set. The read that follows records the starting value without sending an event,
  // so later changes are measured against it.
  watchToplevels();
  reportedActive_ = isApplicationActive();
  stacking_ = placement_.observeStacking([this](platform::StackingChange change) { stackingChanged(change); });
}

// The delayed resign report captures `this`, so it is cancelled first. toplevels_ is null when GTK
// was not initialised.
FloatingPanelHostGtk::~FloatingPanelHostGtk() {
  if (pendingResign_) pendingResign_->cancel();
  if (toplevels_) g_signal_handlers_disconnect_by_data(toplevels_, this);
  for (auto& watched : watched_) {
    // g_weak_ref_get returns a strong reference, or null for a window that is gone, so the window
    // cannot vanish during the cleanup and has to be unreferenced after it.
    if (auto* window = static_cast<GtkWindow*>(g_weak_ref_get(&watched->window))) {
      g_signal_handlers_disconnect_by_data(window, this);
      if (watched->presses) gtk_widget_remove_controller(GTK_WIDGET(window), watched->presses);
      if (watched->surface) g_signal_handlers_disconnect_by_data(watched->surface, this);
      // Clearing the mark lets a later host watch this window; watch() skips windows that still
      // carry it.
      g_object_set_data(G_OBJECT(window), kWatchedKey, nullptr);
      g_object_unref(window);
    }
    g_weak_ref_clear(&watched->window);
  }
}

// ---- What the panel reads ----

std::optional<std::vector<platform::StackedWindow>> FloatingPanelHostGtk::onScreenWindows() {
  return placement_.onScreenWindows();
}

// The caller passes the stack in, so that several windows can be judged against one reading of it.
FloatingPanelWindow FloatingPanelHostGtk::snapshot(GtkWindow* window,
                                                   const std::optional<std::vector<platform::StackedWindow>>& stack) {
  FloatingPanelWindow facts;
  facts.number = placement_.windowNumber(window);
  facts.isVisible = gtk_widget_get_visible(GTK_WIDGET(window));
  facts.isMiniaturized = isMinimised(window);
  facts.isFullScreen = gtk_window_is_fullscreen(window);
  // The widget's own size at position 0,0 is the fallback; the frame from the stack replaces it
  // when the window is found there.
  facts.frame = {0, 0, gtk_widget_get_width(GTK_WIDGET(window)), gtk_widget_get_height(GTK_WIDGET(window))};
  if (stack) {
    if (const auto index = platform::stackIndex(*stack, facts.number)) facts.frame = (*stack)[*index].frame;
    // Number 0 is treated as no window in the stack, so such a window never counts as visible on
    // screen here, even while it is mapped.
    facts.isVisibleOnScreen = facts.number != 0 && platform::isUncovered(*stack, facts.number);
  } else {
    // The display does not say what covers what: a shown window counts as seen.
    facts.isVisibleOnScreen = gtk_widget_get_mapped(GTK_WIDGET(window)) && !facts.isMiniaturized;
  }
  return facts;
}

std::optional<FloatingPanelWindow> FloatingPanelHostGtk::audioCallWindow() {
  GtkWindow* window = windows_.audioCallWindow ? windows_.audioCallWindow() : nullptr;
  if (!window) return std::nullopt;
  return snapshot(window, onScreenWindows());
}

std::optional<FloatingPanelWindow> FloatingPanelHostGtk::videoCallWindow() {
  GtkWindow* window = windows_.videoCallWindow ? windows_.videoCallWindow() : nullptr;
  if (!window) return std::nullopt;
  return snapshot(window, onScreenWindows());
}

std::vector<FloatingPanelWindow> FloatingPanelHostGtk::mainWindows() {
  std::vector<FloatingPanelWindow> facts;
  if (!windows_.mainWindows) return facts;
  // Read once before the loop, so all main windows are compared with the same stacking order.
  const auto stack = onScreenWindows();
  for (GtkWindow* window : windows_.mainWindows()) facts.push_back(snapshot(window, stack));
  return facts;
}

bool FloatingPanelHostGtk::isApplicationActive() {
  // Without a display no window is active.
  return toplevels_ && platform::ProgramFocusWatch::anyWindowActive();
}

// The first match wins: a window that is both a call window and listed among the main windows gets
// the call role. A callback that is not set is passed over, and a window nobody claims is notMain.
FloatingPanelWindowRole FloatingPanelHostGtk::roleOf(GtkWindow* window) {
  if (windows_.audioCallWindow && windows_.audioCallWindow() == window) return FloatingPanelWindowRole::audioCallWindow;
  if (windows_.videoCallWindow && windows_.videoCallWindow() == window) return FloatingPanelWindowRole::videoCallWindow;
  if (windows_.isOtherCallWindow && windows_.isOtherCallWindow(window)) return FloatingPanelWindowRole::otherCallWindow;
  if (windows_.mainWindows) {
    const auto mains = windows_.mainWindows();
    if (std::find(mains.begin(), mains.end(), window) != mains.end()) return FloatingPanelWindowRole::mainWindow;
  }
  return FloatingPanelWindowRole::notMain;
}

// ---- What the panel asks for ----

void FloatingPanelHostGtk::raiseCallWindows() {
  if (windows_.raiseCallWindows) windows_.raiseCallWindows();
}

void FloatingPanelHostGtk::showVideoPictureInPicture() {
  if (windows_.showVideoPictureInPicture) windows_.showVideoPictureInPicture();
}

void FloatingPanelHostGtk::hideVideoPictureInPicture() {
  if (windows_.hideVideoPictureInPicture) windows_.hideVideoPictureInPicture();
}

platform::Subscription FloatingPanelHostGtk::observe(std::function<void(const FloatingPanelEvent&)> event) {
  return events_.add(std::move(event));
}

platform::Subscription FloatingPanelHostGtk::monitorClicks(std::function<void(const FloatingPanelClick&)> click) {
  return clicks_.add(std::move(click));
}

// ---- Watching the program's windows ----

void FloatingPanelHostGtk::watchToplevels() {
  toplevels_ = gtk_window_get_toplevels();
  g_signal_connect(toplevels_, "items-changed", G_CALLBACK(onToplevelsChanged), this);
  // Windows that were open before the signal was connected are fed through the same handler as if
  // just added: position 0, none removed, all of them added.
  onToplevelsChanged(toplevels_, 0, 0, g_list_model_get_n_items(toplevels_), this);
}

void FloatingPanelHostGtk::onToplevelsChanged(GListModel* list, unsigned position, unsigned, unsigned added,
                                              void* data) {
  auto* self = static_cast<FloatingPanelHostGtk*>(data);
  // Only the added range needs work. With position 2 and added 3, items 2, 3 and 4 are watched;
  // removed windows need nothing here, since their entries hold weak references.
  for (unsigned i = position; i < position + added; ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(list, i));
    self->watch(window);
    // g_list_model_get_item hands over a reference, which must be given back.
    g_object_unref(window);
  }
  // A window that went may have been the active one.
  self->activityMayHaveChanged();
}

void FloatingPanelHostGtk::watch(GtkWindow* window) {
  // A window that already carries the mark is left alone, so its handlers are not connected twice
  // and one press is not reported twice.
  if (g_object_get_data(G_OBJECT(window), kWatchedKey)) return;
  g_object_set_data(G_OBJECT(window), kWatchedKey, this);
  auto watched = std::make_unique<Watched>();
  g_weak_ref_init(&watched->window, window);
  Watched* raw = watched.get();
  watched_.push_back(std::move(watched));

  // Every left press in the window, seen before its widgets and passed on.
  raw->presses = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(raw->presses, GTK_PHASE_CAPTURE);
  g_signal_connect(raw->presses, "event", G_CALLBACK(+[](GtkEventControllerLegacy* controller, GdkEvent* event,
                                                         gpointer data) -> gboolean {
                     if (gdk_event_get_event_type(event) == GDK_BUTTON_PRESS &&
                         gdk_button_event_get_button(event) == GDK_BUTTON_PRIMARY) {
                       GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
                       static_cast<FloatingPanelHostGtk*>(data)->windowPressed(GTK_WINDOW(widget));
                     }
                     return GDK_EVENT_PROPAGATE;
                   }),
                   this);
  // The window takes ownership of the controller; the pointer kept in the entry serves to remove
  // it in the destructor.
  gtk_widget_add_controller(GTK_WIDGET(window), raw->presses);

  g_signal_connect(window, "notify::is-active", G_CALLBACK(+[](GtkWindow* w, GParamSpec*, gpointer data) {
                     auto* self = static_cast<FloatingPanelHostGtk*>(data);
                     // For this signal a click is reported before any change of activity. Losing
                     // the active state skips the click but still leads to the activity check.
                     if (gtk_window_is_active(w)) self->windowBecameActive(w);
                     self->activityMayHaveChanged();
                   }),
                   this);
  // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK needs and
  // which also allows the direct call at the end of this method.
  auto watchSurface = +[](GtkWidget* widget, gpointer data) {
    auto* self = static_cast<FloatingPanelHostGtk*>(data);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (!surface) return;
    // The entry is found by comparing windows. Each g_weak_ref_get takes a reference, so it is
    // released on every turn, whether or not the window matched.
    for (auto& entry : self->watched_) {
      auto* window = static_cast<GtkWidget*>(g_weak_ref_get(&entry->window));
      if (window == widget) entry->surface = surface;
      if (window) g_object_unref(window);
    }
    g_signal_connect(surface, "notify::state", G_CALLBACK(+[](GdkSurface* s, GParamSpec*, gpointer d) {
                       GtkNative* native = gtk_native_get_for_surface(s);
                       if (!native || !GTK_IS_WINDOW(native)) return;
                       GtkWindow* w = GTK_WINDOW(native);
                       const bool minimised = isMinimised(w);
                       // The surface's state also changes for other reasons, such as focus or
                       // maximising, so only a flip of the minimised bit is passed on. A surface
                       // without stored data counts as not minimised before.
                       const bool was = g_object_get_data(G_OBJECT(s), kMinimisedKey) != nullptr;
                       g_object_set_data(G_OBJECT(s), kMinimisedKey, GINT_TO_POINTER(minimised ? 1 : 0));
                       if (minimised != was) static_cast<FloatingPanelHostGtk*>(d)->windowStateChanged(w, minimised);
                     }),
                     data);
  };
  // The surface exists only once GTK has realised the window, hence the connection after the
  // default handler.
  g_signal_connect_after(window, "realize", G_CALLBACK(watchSurface), this);
  // This runs before GTK's own unrealize step destroys the surface, so its handler can still be
  // disconnected. Clearing the entry keeps the destructor from touching a dead surface; realising
  // the window again fills it with the new one.
  g_signal_connect(window, "unrealize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     auto* self = static_cast<FloatingPanelHostGtk*>(data);
                     if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget))) {
                       g_signal_handlers_disconnect_by_data(surface, self);
                     }
                     for (auto& entry : self->watched_) {
                       auto* window = static_cast<GtkWidget*>(g_weak_ref_get(&entry->window));
                       if (window == widget) entry->surface = nullptr;
                       if (window) g_object_unref(window);
                     }
                   }),
                   this);
  // A window that is already realised sends no further realize signal, so its surface is hooked up
  // by hand.
  if (gtk_widget_get_realized(GTK_WIDGET(window))) watchSurface(GTK_WIDGET(window), this);
}

// ---- Events ----

void FloatingPanelHostGtk::windowPressed(GtkWindow* window) {
  const FloatingPanelWindowRole role = roleOf(window);
  // The time is stored on the window in milliseconds, and before the check for listeners, so a
  // press is remembered even when nobody is listening yet.
  if (role == FloatingPanelWindowRole::mainWindow) {
    // The activation this press causes is the same click.
    g_object_set_data(G_OBJECT(window), "orvik-floating-pressed-at",
                      GSIZE_TO_POINTER(static_cast<gsize>(g_get_monotonic_time() / 1000)));
  }
  if (clicks_.size() == 0) return;
  clicks_.notify({role, snapshot(window, onScreenWindows())});
}

void FloatingPanelHostGtk::windowBecameActive(GtkWindow* window) {
  // Without listeners the role is not even looked up.
  if (clicks_.size() == 0 || roleOf(window) != FloatingPanelWindowRole::mainWindow) return;
  const auto pressedAt =
      static_cast<gint64>(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(window), "orvik-floating-pressed-at")));
  // With a press at 5000 ms, an activation at 5200 ms is 200 ms later, under the 300 ms limit, and
  // is dropped; one at 5400 ms is reported as a click of its own. Zero means no press was ever
  // stored.
  if (pressedAt != 0 && g_get_monotonic_time() / 1000 - pressedAt < static_cast<gint64>(kOneClick * 1000)) return;
  clicks_.notify({FloatingPanelWindowRole::mainWindow, snapshot(window, onScreenWindows())});
}

void FloatingPanelHostGtk::windowStateChanged(GtkWindow* window, bool minimised) {
  // Only minimising has an event of its own; a restored window shows up through the occlusion
  // check, which runs in both cases.
  if (minimised) events_.notify({FloatingPanelEvent::Kind::windowDidMiniaturize, roleOf(window)});
  recheckOcclusion();
}

// Gaining activity is reported at once, losing it only after kActivityDebounce. Calling this
// without a real change is harmless to listeners, since reportedActive_ holds what they were last
// told.
void FloatingPanelHostGtk::activityMayHaveChanged() {
  const bool active = isApplicationActive();
  if (active) {
    // A window regained the active state in time, so the waiting loss is dropped and listeners
    // hear nothing of the gap.
    if (pendingResign_) pendingResign_->cancel();
    pendingResign_.reset();
    if (!reportedActive_) {
      reportedActive_ = true;
      events_.notify({FloatingPanelEvent::Kind::applicationDidBecomeActive});
    }
    return;
  }
  // While a report is already waiting, further losses neither add a second one nor extend the
  // delay.
  if (!reportedActive_ || pendingResign_) return;
  pendingResign_ = std::make_shared<platform::WorkItem>([this] {
    pendingResign_.reset();
    // The state is read again when the delay ends, so a loss that has been made good by then is
    // not reported.
    if (isApplicationActive() || !reportedActive_) return;
    reportedActive_ = false;
    events_.notify({FloatingPanelEvent::Kind::applicationDidResignActive});
    recheckOcclusion();
  });
  queue_.postAfter(kActivityDebounce, pendingResign_);
}

void FloatingPanelHostGtk::stackingChanged(platform::StackingChange change) {
  // The desktop event goes out before any occlusion events that the same change brings.
  if (change == platform::StackingChange::currentDesktop) {
    events_.notify({FloatingPanelEvent::Kind::activeDesktopDidChange});
  }
  recheckOcclusion();
}

// Compares what can be seen of both call windows now with the last look, using one stack for both.
// A window that is missing counts as unseen, so closing a visible call window is reported as a
// change.
void FloatingPanelHostGtk::recheckOcclusion() {
  const auto stack = onScreenWindows();
  auto check = [&](const std::function<GtkWindow*()>& find, std::optional<bool>& seen, FloatingPanelWindowRole role) {
    GtkWindow* window = find ? find() : nullptr;
    const bool now = window && snapshot(window, stack).isVisibleOnScreen;
    if (seen == now) return;
    const bool first = !seen.has_value();
    seen = now;
    // The first look reports only a window that is in sight: from no value to false is stored
    // silently, from no value to true sends an event. After that each flip is reported in both
    // directions.
    if (!first || now) events_.notify({FloatingPanelEvent::Kind::windowDidChangeOcclusion, role});
  };
  check(windows_.audioCallWindow, audioSeen_, FloatingPanelWindowRole::audioCallWindow);
  check(windows_.videoCallWindow, videoSeen_, FloatingPanelWindowRole::videoCallWindow);
}

}  // namespace orvik
