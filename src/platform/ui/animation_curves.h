// How the call screens' animations move: the timing curves (the platform's
// ease-in, ease-out and ease-in-out, as cubic Béziers), springs given by
// their response and damping fraction, a start delay and endless repeats
// with or without going back. Pure functions of the time since the start;
// FrameAnimation (frame_animation.h) plays them on a widget.
//
//   const AnimationTiming fade = AnimationTiming::easeInOut(0.3);
//   widget.set_opacity(animationValue(fade, seconds));
//
// THREAD-SAFETY: pure, any thread.
#pragma once

#include <optional>

namespace orvik {

enum class AnimationCurve { linear, easeIn, easeOut, easeInOut };

// The curve at `progress` (clamped to 0…1), from 0 to 1.
double curveAt(AnimationCurve curve, double progress);

// A spring as the platform describes it: `response` is the period of the
// undamped oscillation in seconds; a damping fraction below 1 overshoots.
struct SpringParameters {
  double response = 0.55;
  double dampingFraction = 0.825;
};

// The spring's position `seconds` after it was let go, moving from 0 to 1.
double springAt(SpringParameters spring, double seconds);
// When the spring stays within a thousandth of its travel of the end.
double springSettleSeconds(SpringParameters spring);

enum class AnimationRepeat { once, forever, foreverReversing };

struct AnimationTiming {
  double duration = 0.25;
  AnimationCurve curve = AnimationCurve::easeInOut;
  // When set, the spring replaces duration and curve.
  std::optional<SpringParameters> spring;
  // Seconds before it starts moving; the value stays 0 until then.
  double delay = 0;
  AnimationRepeat repeat = AnimationRepeat::once;

  static AnimationTiming timed(double seconds, AnimationCurve curve) {
    AnimationTiming timing;
    timing.duration = seconds;
    timing.curve = curve;
    return timing;
  }
  static AnimationTiming easeInOut(double seconds) { return timed(seconds, AnimationCurve::easeInOut); }
  static AnimationTiming easeOut(double seconds) { return timed(seconds, AnimationCurve::easeOut); }
  static AnimationTiming springy(double response, double dampingFraction) {
    AnimationTiming timing;
    timing.spring = SpringParameters{response, dampingFraction};
    return timing;
  }
  AnimationTiming delayed(double seconds) const {
    AnimationTiming copy = *this;
    copy.delay = seconds;
    return copy;
  }
  AnimationTiming repeating(AnimationRepeat how) const {
    AnimationTiming copy = *this;
    copy.repeat = how;
    return copy;
  }
};

// The animation's value `seconds` after it was started: 0 before its delay,
// then its curve or spring; an endless one starts again at 0 (or goes back
// to 0) after each run.
double animationValue(const AnimationTiming& timing, double seconds);
// Whether a one-shot animation has come to its end (never for an endless one).
bool animationFinished(const AnimationTiming& timing, double seconds);

// a + (b − a) × t.
inline double mix(double a, double b, double t) { return a + (b - a) * t; }

}  // namespace orvik
