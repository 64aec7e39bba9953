/*
 * Turns elapsed time into a value on a widget's GTK frame clock and hands it to a callback; the
 * fader and the two widgets below build on that. start() applies the first frame itself, then
 * resume() asks for a tick callback, and each tick runs frame(), which goes on or calls end().
 * With a frame rate limit the tick callback is dropped after each frame and a delayed main queue
 * item asks for the next, so at most one of tick_ and wake_ is pending. Map, unmap and surface
 * state signals resume, pause or end the run. Since onFinished may destroy the animation, start()
 * and tickThunk() check a lifetime token before they touch members again.
 */
#include "platform/ui/frame_animation.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>

#include "platform/dispatch/task_queue.h"

namespace orvik {
namespace {

std::int64_t nowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             platform::mainQueue().monotonicNow().time_since_epoch())
      .count();
}

// The frame clock wakes on the display's frames; a wake-up a little early
// lands on the frame nearest the wanted time instead of the one after it.
constexpr double kWakeEarly = 0.008;

}  // namespace

FrameAnimation::FrameAnimation(Gtk::Widget& widget, AnimationTiming timing, Apply apply, double framesPerSecond)
    : widget_(widget.gobj()),
      timing_(timing),
      apply_(std::move(apply)),
      interval_(framesPerSecond > 0 ? 1.0 / framesPerSecond : 0) {
  g_object_weak_ref(G_OBJECT(widget_), &FrameAnimation::widgetGoneThunk, this);
  g_signal_connect_after(widget_, "map", G_CALLBACK(mapThunk), this);
  g_signal_connect(widget_, "unmap", G_CALLBACK(unmapThunk), this);
  // A widget that is already mapped sends no map signal now, so its surface has to be hooked here.
  if (gtk_widget_get_mapped(widget_)) watchSurface();
}

// The weak reference, the signal handlers and the tick callback all hold a bare `this`, so each is
// taken back here while the widget exists. With widget_ null they are gone already, and only the
// surface could remain.
FrameAnimation::~FrameAnimation() {
  if (wake_) wake_->cancel();
  if (widget_) {
    dropTick();
    g_signal_handlers_disconnect_by_data(widget_, this);
    g_object_weak_unref(G_OBJECT(widget_), &FrameAnimation::widgetGoneThunk, this);
  }
  unwatchSurface();
}

void FrameAnimation::widgetGoneThunk(void* data, GObject*) {
  // Its tick callbacks and signals went with it.
  auto* self = static_cast<FrameAnimation*>(data);
  self->widget_ = nullptr;
  self->tick_ = 0;
  // Cleared without going through end(): a destroyed widget gets neither a last value nor
  // onFinished.
  self->running_ = false;
  if (self->wake_) {
    self->wake_->cancel();
    self->wake_ = nullptr;
  }
  self->unwatchSurface();
}

double FrameAnimation::elapsed() const { return double(nowMicroseconds() - startedAt_) / 1e6; }

void FrameAnimation::start() {
  running_ = true;
  startedAt_ = nowMicroseconds();
  // Only a one-shot run jumps to its end when unseen. An endless one still applies its start value
  // below, and resume() then does nothing until a map or surface signal calls it again.
  if (!canBeSeen() && timing_.repeat == AnimationRepeat::once) {
    end();
    return;
  }
  const auto alive = lifetime_.weak(this);
  if (!frame() || !alive) return;
  resume();
}

void FrameAnimation::stop() {
  running_ = false;
  pause();
}

void FrameAnimation::finish() {
  if (running_) end();
}

// The run is closed before the callbacks, so onFinished may call start() again: resume() then
// finds nothing ticking and asks for a fresh tick.
void FrameAnimation::end() {
  running_ = false;
  pause();
  const auto alive = lifetime_.weak(this);
  if (apply_) apply_(1);
  ++frames_;
  if (alive && onFinished) onFinished();
}

bool FrameAnimation::canBeSeen() const {
  if (!widget_ || !gtk_widget_get_mapped(widget_)) return false;
  GtkNative* native = gtk_widget_get_native(widget_);
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  if (!surface || !gdk_surface_get_mapped(surface)) return false;
  // Popup surfaces are not toplevels and have no minimised state, so for them being mapped is
  // enough.
  if (GDK_IS_TOPLEVEL(surface) && (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED)) {
    return false;
  }
  return true;
}

void FrameAnimation::mapThunk(GtkWidget*, FrameAnimation* self) {
  self->watchSurface();
  if (self->running_) self->resume();
}

// An endless run keeps running_ and startedAt_, which lets mapThunk() pick it up again with the
// hidden time counted in. A one-shot run ends here, and its onFinished still runs.
void FrameAnimation::unmapThunk(GtkWidget*, FrameAnimation* self) {
  if (!self->running_) return;
  if (self->timing_.repeat == AnimationRepeat::once) {
    self->end();
  } else {
    self->pause();
  }
}

void FrameAnimation::watchSurface() {
  GtkNative* native = widget_ ? gtk_widget_get_native(widget_) : nullptr;
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  // Mapping again in the same window must not connect the handlers twice. A widget moved to
  // another window has a new surface, and the old one is released first.
  if (surface == surface_) return;
  unwatchSurface();
  if (!surface) return;
  // The reference keeps the surface valid until unwatchSurface() has disconnected from it, even if
  // GTK has let go of it by then.
  surface_ = GDK_SURFACE(g_object_ref(surface));
  // A minimised window keeps its widgets mapped: its surface's state says so.
  g_signal_connect(surface_, "notify::state", G_CALLBACK(surfaceStateThunk), this);
  g_signal_connect_swapped(surface_, "notify::mapped", G_CALLBACK(+[](FrameAnimation* self) {
                             surfaceStateThunk(self->surface_, nullptr, self);
                           }),
                           this);
}

void FrameAnimation::unwatchSurface() {
  if (!surface_) return;
  g_signal_handlers_disconnect_by_data(surface_, this);
  g_object_unref(surface_);
  surface_ = nullptr;
}

void FrameAnimation::surfaceStateThunk(GdkSurface*, GParamSpec*, FrameAnimation* self) {
  if (!self->running_) return;
  if (self->canBeSeen()) {
    self->resume();
  } else if (self->timing_.repeat == AnimationRepeat::once) {
    self->end();
  } else {
    self->pause();
  }
}

void FrameAnimation::resume() {
  // The single gate to a new tick. Without the isTicking() check, a start() during a run or a map
  // signal next to a state change could set up a second chain of frames.
  if (!running_ || !canBeSeen() || isTicking()) return;
  askForFrame();
}

void FrameAnimation::pause() {
  if (wake_) {
    wake_->cancel();
    wake_ = nullptr;
  }
  dropTick();
}

void FrameAnimation::askForFrame() {
  if (tick_ || !widget_) return;
  tick_ = gtk_widget_add_tick_callback(widget_, reinterpret_cast<GtkTickCallback>(&FrameAnimation::tickThunk), this,
                                       nullptr);
}

void FrameAnimation::dropTick() {
  if (!tick_) return;
  // Inside its own callback the callback itself says it is done.
  if (!inTick_ && widget_) gtk_widget_remove_tick_callback(widget_, tick_);
  tick_ = 0;
}

int FrameAnimation::tickThunk(GtkWidget*, GdkFrameClock*, void* data) {
  auto* self = static_cast<FrameAnimation*>(data);
  const unsigned id = self->tick_;
  const auto alive = self->lifetime_.weak(self);
  self->inTick_ = true;
  const bool more = self->frame();
  if (!alive) return G_SOURCE_REMOVE;
  self->inTick_ = false;
  // Stopped or started again from inside the frame: this callback is done.
  if (self->tick_ != id) return G_SOURCE_REMOVE;
  if (more && self->interval_ <= 0) return G_SOURCE_CONTINUE;
  self->tick_ = 0;
  if (more) {
    // The work item holds the weak token instead of `self`, so one that still fires after the
    // animation is gone does nothing.
    self->wake_ = std::make_shared<platform::WorkItem>([alive] {
      auto* animation = alive.get();
      if (!animation) return;
      animation->wake_ = nullptr;
      animation->resume();
    });
    // At 10 frames a second the wait is 0.1 - 0.008 = 0.092 s. On a 60 Hz display that catches the
    // frame at 100 ms, where a full wait could slip to the one at about 117 ms. Intervals under
    // 0.008 s wait 0.
    platform::mainQueue().postAfter(std::max(0.0, self->interval_ - kWakeEarly), self->wake_);
  }
  return G_SOURCE_REMOVE;
}

// The frame is counted before apply_, so no member is touched after that callback. If the callback
// calls stop(), this still returns true; resume() sees running_ cleared, and tickThunk() sees that
// tick_ has changed.
bool FrameAnimation::frame() {
  if (!running_) return false;
  const double seconds = elapsed();
  if (animationFinished(timing_, seconds)) {
    end();
    return false;
  }
  ++frames_;
  if (apply_) apply_(animationValue(timing_, seconds));
  return true;
}

// ---------------------------------------------------------------- OpacityAnimator

OpacityAnimator::OpacityAnimator(Gtk::Widget& widget, AnimationTiming timing, bool hideAtZero)
    : widget_(widget),
      hideAtZero_(hideAtZero),
      to_(widget.get_visible() ? widget.get_opacity() : 0),
      animation_(widget, timing, [this](double t) { widget_.set_opacity(std::clamp(mix(from_, to_, t), 0.0, 1.0)); }) {
  animation_.onFinished = [this] {
    if (hideAtZero_ && to_ <= 0) widget_.set_visible(false);
  };
}

void OpacityAnimator::animateTo(double opacity) {
  const bool visible = widget_.get_visible();
  // GTK keeps opacity in steps of 1/255.
  const bool there = hideAtZero_ && opacity <= 0 ? !visible
                                                  : visible && std::abs(widget_.get_opacity() - opacity) < 0.01;
  // Being at the target matters too: if other code changed the opacity since, the same target
  // fades again. The comparison needs its tolerance because 0.5 is kept as 128/255, about 0.502.
  if (opacity == to_ && (animation_.isRunning() || there)) return;
  from_ = visible ? widget_.get_opacity() : 0;
  to_ = opacity;
  if (hideAtZero_ && opacity > 0 && !visible) {
    // Made transparent before it becomes visible, or it could flash at its old opacity before the
    // first frame.
    widget_.set_opacity(0);
    widget_.set_visible(true);
  }
  animation_.start();
}

void OpacityAnimator::setShown(bool shown, double opacity) { animateTo(shown ? opacity : 0); }

OpacityAnimator& fadeWidgetTo(Gtk::Widget& widget, double opacity, AnimationTiming timing, bool hideAtZero) {
  static const GQuark key = g_quark_from_static_string("orvik-opacity-animator");
  GObject* object = G_OBJECT(widget.gobj());
  // One animator per widget keeps two fades from writing its opacity in turn. `hideAtZero` counts
  // only in the call that makes the animator, while the timing is set on each call.
  auto* animator = static_cast<OpacityAnimator*>(g_object_get_qdata(object, key));
  if (!animator) {
    // Freed when the widget is finalised, after its animation has let go of
    // it (at dispose).
    animator = new OpacityAnimator(widget, timing, hideAtZero);
    g_object_set_qdata_full(object, key, animator, [](void* data) { delete static_cast<OpacityAnimator*>(data); });
  }
  animator->animation().setTiming(timing);
  animator->animateTo(opacity);
  return *animator;
}

// ---------------------------------------------------------------- AnimatedDrawing

AnimatedDrawing::AnimatedDrawing(AnimationTiming timing, double framesPerSecond, int side, Start start) : side_(side) {
  // Pointer events pass through the drawing to whatever lies beneath it.
  set_can_target(false);
  animation_ = std::make_unique<FrameAnimation>(
      *this, timing,
      [this](double value) {
        value_ = value;
        queue_draw();
      },
      framesPerSecond);
  signal_map().connect([this, start] {
    // An endless animation stays running while hidden, so with firstShown a later showing leaves
    // its phase alone; eachShowing starts it from the beginning.
    if (start == Start::eachShowing || !animation_->isRunning()) animation_->start();
  });
}

AnimatedDrawing::~AnimatedDrawing() { animation_.reset(); }

void AnimatedDrawing::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                    int& naturalBaseline) const {
  minimum = natural = side_;
  minimumBaseline = naturalBaseline = -1;
}

// ---------------------------------------------------------------- AnimationBin

AnimationBin::AnimationBin() {
  animation_ = std::make_unique<FrameAnimation>(*this, AnimationTiming{}, [this](double t) {
    setLook({mix(from_.opacity, to_.opacity, t), mix(from_.scale, to_.scale, t), mix(from_.offsetY, to_.offsetY, t)});
  });
  animation_->onFinished = [this] {
    // Moved out before it is called, so `done` can call play() and store a new callback without
    // destroying the one being run.
    if (auto done = std::move(done_)) done();
  };
}

AnimationBin::~AnimationBin() = default;

void AnimationBin::setLook(const Look& look) {
  if (look == look_) return;
  look_ = look;
  queue_draw();
}

// Everything is stored before start(), which applies the first value at once and, when the bin
// cannot be seen, also runs `done` before it returns.
void AnimationBin::play(const AnimationTiming& timing, const Look& from, const Look& to, std::function<void()> done) {
  from_ = from;
  to_ = to;
  done_ = std::move(done);
  animation_->setTiming(timing);
  animation_->start();
}

void AnimationBin::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  GtkSnapshot* s = snapshot->gobj();
  const bool faded = look_.opacity < 1;
  // A spring can carry the value past its ends, so an opacity below 0 is raised to 0, and one of 1
  // or more is drawn without the extra layer.
  if (faded) gtk_snapshot_push_opacity(s, std::max(0.0, look_.opacity));
  gtk_snapshot_save(s);
  const float cx = get_width() / 2.0f;
  const float cy = get_height() / 2.0f;
  graphene_point_t centre = GRAPHENE_POINT_INIT(cx, cy + static_cast<float>(look_.offsetY));
  // The transforms reach a child's point in reverse order: centre to origin, scale, then back with
  // the offset. In a 200 by 100 box with scale 0.5 and offsetY 10, the corner (0, 0) becomes
  // (-100, -50), then (-50, -25), then (50, 35). The offset itself is not scaled.
  gtk_snapshot_translate(s, &centre);
  gtk_snapshot_scale(s, static_cast<float>(look_.scale), static_cast<float>(look_.scale));
  graphene_point_t back = GRAPHENE_POINT_INIT(-cx, -cy);
  gtk_snapshot_translate(s, &back);
  Gtk::Box::snapshot_vfunc(snapshot);
  gtk_snapshot_restore(s);
  if (faded) gtk_snapshot_pop(s);
}

}  // namespace orvik
