// The program's animations on GTK's frame clock: the call screens', the
// viewers' fades and the load overlays' motion all play through it.
//
// FrameAnimation plays an AnimationTiming (animation_curves.h) on a widget: on
// each frame it draws it hands `apply` the curve's value (0 → 1), and the
// owner sets an opacity, a scale or an offset from it and queues a draw. It
// draws only while someone can see it: while its widget is mapped and its
// window is neither hidden nor minimised. A one-shot animation that cannot be
// seen jumps to its end; an endless one waits and goes on where its time has
// got to when the window comes back. It can be held to a frame rate: a slow,
// endless change (a breathing glow, pulsing dots) drawn ten or fifteen times a
// second costs a fraction of drawing the window at every frame, and between
// its frames the frame clock is left alone.
//
// Time comes from the main queue's clock, so a test that installs a
// VirtualQueue sets the time each frame is drawn at.
//
//   glow_ = std::make_unique<FrameAnimation>(*this, AnimationTiming::easeInOut(2.2)
//       .repeating(AnimationRepeat::foreverReversing), [this](double) { queue_draw(); }, 10);
//   glow_->start();
//
// OpacityAnimator fades a widget to an opacity (and hides it at 0 when told
// to); AnimationBin draws its children moved, scaled and faded without
// laying anything out again.
//
// Owner: the widget that holds it, or its screen. It lets go of a widget
// that GTK destroys first (no frames, no callbacks after that), and must not
// outlive the main queue. THREAD-SAFETY: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <gtkmm/box.h>

#include "platform/base/lifetime_token.h"
#include "platform/ui/animation_curves.h"

typedef struct _GdkSurface GdkSurface;
typedef struct _GParamSpec GParamSpec;
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkFrameClock GdkFrameClock;
typedef struct _GObject GObject;

namespace orvik {

namespace platform {
class WorkItem;
}  // namespace platform

class FrameAnimation {
 public:
  using Apply = std::function<void(double value)>;

  // `framesPerSecond` 0: every frame of the display.
  FrameAnimation(Gtk::Widget& widget, AnimationTiming timing, Apply apply, double framesPerSecond = 0);
  ~FrameAnimation();
  FrameAnimation(const FrameAnimation&) = delete;
  FrameAnimation& operator=(const FrameAnimation&) = delete;

  // Starts again from the beginning and applies the start value at once.
  void start();
  // No more frames; what was applied stays.
  void stop();
  // A one-shot animation: applies its end value now and reports it finished.
  void finish();
  void setTiming(AnimationTiming timing) { timing_ = timing; }

  // Started and not finished or stopped.
  bool isRunning() const { return running_; }
  // Drawing now: running and seen (a frame is due or asked for).
  bool isTicking() const { return tick_ != 0 || wake_ != nullptr; }
  // Seconds since start() on the main queue's clock.
  double elapsed() const;
  // Frames applied since it was made.
  std::uint64_t frameCount() const { return frames_; }

  // Runs when a one-shot animation has reached its end (at once when it
  // could not be seen). It may destroy the animation.
  std::function<void()> onFinished;

 private:
  static void mapThunk(GtkWidget* widget, FrameAnimation* self);
  static void unmapThunk(GtkWidget* widget, FrameAnimation* self);
  static void widgetGoneThunk(void* self, GObject* widget);
  void watchSurface();
  void unwatchSurface();
  static void surfaceStateThunk(GdkSurface* surface, GParamSpec* property, FrameAnimation* self);
  bool canBeSeen() const;
  void resume();
  void pause();
  void askForFrame();
  // Applies the value now; false when it has finished.
  bool frame();
  void dropTick();
  static int tickThunk(GtkWidget* widget, GdkFrameClock* clock, void* data);
  void end();

  GtkWidget* widget_;  // null once GTK has destroyed it
  AnimationTiming timing_;
  Apply apply_;
  double interval_;
  bool running_ = false;
  std::int64_t startedAt_ = 0;  // µs on the main queue's clock
  unsigned tick_ = 0;
  bool inTick_ = false;
  std::shared_ptr<platform::WorkItem> wake_;
  GdkSurface* surface_ = nullptr;
  std::uint64_t frames_ = 0;
  // Last: a callback that destroyed the animation sees it gone.
  platform::LifetimeToken lifetime_;
};

// Fades a widget to an opacity over `timing`; with `hideAtZero` it is shown
// before it fades in and hidden once it has faded out.
class OpacityAnimator {
 public:
  OpacityAnimator(Gtk::Widget& widget, AnimationTiming timing, bool hideAtZero);
  // From where it is now; nothing when it is already going there.
  void animateTo(double opacity);
  // Shown (at `opacity`) or hidden, with the fade.
  void setShown(bool shown, double opacity = 1);
  double target() const { return to_; }
  FrameAnimation& animation() { return animation_; }

 private:
  Gtk::Widget& widget_;
  bool hideAtZero_;
  double from_ = 1;
  double to_ = 1;
  FrameAnimation animation_;
};

// Fades `widget` to `opacity` over `timing` through the widget's one
// OpacityAnimator, made by its first fade (with `hideAtZero`) and going with
// the widget: a newer fade takes over from where an older one got to.
OpacityAnimator& fadeWidgetTo(Gtk::Widget& widget, double opacity, AnimationTiming timing, bool hideAtZero);

// A widget that draws itself from one animation's value: a glow, a dot, a
// ring, a spinner. It asks for a square of `side` points, starts when first
// shown (or again at each showing), and redraws at each frame the animation
// applies.
class AnimatedDrawing : public Gtk::Widget {
 public:
  enum class Start { firstShown, eachShowing };

  AnimatedDrawing(AnimationTiming timing, double framesPerSecond, int side, Start start);
  ~AnimatedDrawing() override;

  const FrameAnimation& animation() const { return *animation_; }

 protected:
  double value() const { return value_; }
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override;

 private:
  int side_;
  double value_ = 0;
  std::unique_ptr<FrameAnimation> animation_;
};

// A box whose children are drawn faded, scaled about its centre and moved:
// changing the look redraws it and lays out nothing. play() animates the
// look, for a banner that drops in from the top edge or a card that grows
// into place on a spring.
class AnimationBin : public Gtk::Box {
 public:
  struct Look {
    double opacity = 1;
    double scale = 1;
    double offsetY = 0;
    bool operator==(const Look&) const = default;
  };

  AnimationBin();
  ~AnimationBin() override;

  const Look& look() const { return look_; }
  void setLook(const Look& look);
  // From `from` to `to` over `timing`; `done` runs once `to` is reached (at
  // once when the bin cannot be seen), not when another play() replaces it.
  void play(const AnimationTiming& timing, const Look& from, const Look& to, std::function<void()> done = {});
  FrameAnimation& animation() { return *animation_; }

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  Look look_;
  Look from_;
  Look to_;
  std::function<void()> done_;
  std::unique_ptr<FrameAnimation> animation_;
};

}  // namespace orvik
