/*
 * Maps the seconds since an animation's start to a position, where 0 is the start and 1 the end.
 * animationValue takes off the delay, then hands the rest to springAt or, as a fraction of the
 * duration, to curveAt. animationFinished takes off the same delay, so both agree on when movement
 * begins. Nothing is kept between calls, so frames may be asked for in any order.
 */
#include "platform/ui/animation_curves.h"

#include <algorithm>
#include <cmath>

namespace orvik {
namespace {

// A timing curve through (0, 0), (x1, y1), (x2, y2), (1, 1): y at the x
// given, x found by Newton's method with bisection to fall back on.
double cubicBezier(double x1, double y1, double x2, double y2, double x) {
  // The term for the start point drops out because it is 0, and the end point's 1 leaves the bare
  // cube. One polynomial thus serves both x and y.
  const auto along = [](double p1, double p2, double t) {
    const double u = 1 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
  };
  const auto slope = [](double p1, double p2, double t) {
    const double u = 1 - t;
    return 3 * u * u * p1 + 6 * u * t * (p2 - p1) + 3 * t * t * (1 - p2);
  };
  double t = x;
  for (int i = 0; i < 8; ++i) {
    const double error = along(x1, x2, t) - x;
    if (std::abs(error) < 1e-7) return along(y1, y2, t);
    const double d = slope(x1, x2, t);
    // A nearly flat slope would throw t far outside 0 to 1, so bisection takes over.
    if (std::abs(d) < 1e-6) break;
    t -= error / d;
  }
  // Halving works because x never falls as t grows when x1 and x2 lie within 0 to 1.
  double lo = 0, hi = 1;
  t = x;
  for (int i = 0; i < 40; ++i) {
    const double value = along(x1, x2, t);
    if (std::abs(value - x) < 1e-7) break;
    (value < x ? lo : hi) = t;
    t = (lo + hi) / 2;
  }
  return along(y1, y2, t);
}

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

double curveAt(AnimationCurve curve, double progress) {
  const double x = std::clamp(progress, 0.0, 1.0);
  if (x <= 0 || x >= 1) return x;
  switch (curve) {
    case AnimationCurve::linear:
      return x;
    case AnimationCurve::easeIn:
      return cubicBezier(0.42, 0, 1, 1, x);
    case AnimationCurve::easeOut:
      return cubicBezier(0, 0, 0.58, 1, x);
    case AnimationCurve::easeInOut:
      return cubicBezier(0.42, 0, 0.58, 1, x);
  }
  return x;
}

double springAt(SpringParameters spring, double seconds) {
  if (seconds <= 0) return 0;
  const double omega = kTwoPi / std::max(spring.response, 1e-3);
  const double zeta = std::max(spring.dampingFraction, 0.0);
  if (zeta < 1) {
    const double damped = omega * std::sqrt(1 - zeta * zeta);
    return 1 - std::exp(-zeta * omega * seconds) *
                   (std::cos(damped * seconds) + zeta * omega / damped * std::sin(damped * seconds));
  }
  // From a fraction of 1 up, critical damping applies; the formula above would divide by zero at
  // exactly 1.
  return 1 - std::exp(-omega * seconds) * (1 + omega * seconds);
}

double springSettleSeconds(SpringParameters spring) {
  const double omega = kTwoPi / std::max(spring.response, 1e-3);
  const double zeta = std::clamp(spring.dampingFraction, 0.05, 1.0);
  // The envelope of the oscillation falls below a thousandth of the travel.
  const double amplitude = zeta < 1 ? 1 / std::sqrt(1 - zeta * zeta) : 1 + 10.0;
  // Solves amplitude × exp(-zeta × omega × t) = 1/1000 for t. A response of 0.55 with damping
  // 0.825 gives about 0.79 seconds.
  return std::log(1000 * amplitude) / (zeta * omega);
}

double animationValue(const AnimationTiming& timing, double seconds) {
  const double t = seconds - timing.delay;
  if (t <= 0) return 0;
  // Springs run once: an endless repeat of one would only jump.
  if (timing.spring) return springAt(*timing.spring, t);
  const double duration = std::max(timing.duration, 1e-6);
  if (timing.repeat == AnimationRepeat::once) return curveAt(timing.curve, t / duration);
  const double runs = t / duration;
  const double within = runs - std::floor(runs);
  // Odd runs go backwards: with a duration of 1, 1.25 seconds is run 1 at 0.25, so the curve is
  // taken at 0.75.
  const bool back = timing.repeat == AnimationRepeat::foreverReversing && static_cast<long long>(runs) % 2 == 1;
  return curveAt(timing.curve, back ? 1 - within : within);
}

bool animationFinished(const AnimationTiming& timing, double seconds) {
  // A spring ends even when set to repeat, as animationValue plays it once.
  if (timing.repeat != AnimationRepeat::once && !timing.spring) return false;
  const double t = seconds - timing.delay;
  return t >= (timing.spring ? springSettleSeconds(*timing.spring) : timing.duration);
}

}  // namespace orvik
