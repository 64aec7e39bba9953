/*
 * Checks the easing curves, the spring and the timing functions built on them. Times are passed in
 * as arguments, so no widget, frame clock or waiting is involved. Values along a curve are held to
 * bands, while its ends must come out as 0 and 1.
 */
#include "platform/ui/animation_curves.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvik {
namespace {

TEST(AnimationCurves, EaseCurvesRunFromZeroToOneAtThePlatformsPace) {
  struct Case {
    AnimationCurve curve;
    double at;
    double low;
    double high;
  };
  const Case cases[] = {
      {AnimationCurve::linear, 0.25, 0.2499, 0.2501},
      // (0.42, 0, 0.58, 1) is symmetric: half way at half time.
      {AnimationCurve::easeInOut, 0.5, 0.4999, 0.5001},
      {AnimationCurve::easeInOut, 0.25, 0.12, 0.14},
      // (0, 0, 0.58, 1) starts fast, (0.42, 0, 1, 1) slow.
      {AnimationCurve::easeOut, 0.25, 0.36, 0.42},
      {AnimationCurve::easeIn, 0.25, 0.08, 0.11},
  };
  for (const Case& c : cases) {
    const double v = curveAt(c.curve, c.at);
    EXPECT_GT(v, c.low) << int(c.curve) << " at " << c.at;
    EXPECT_LT(v, c.high) << int(c.curve) << " at " << c.at;
    // Time outside the run is clamped: 1.5 gives 1 and -1 gives 0, so a late frame holds the end
    // value.
    EXPECT_DOUBLE_EQ(curveAt(c.curve, 0), 0);
    EXPECT_DOUBLE_EQ(curveAt(c.curve, 1), 1);
    EXPECT_DOUBLE_EQ(curveAt(c.curve, 1.5), 1);
    EXPECT_DOUBLE_EQ(curveAt(c.curve, -1), 0);
  }
}

TEST(AnimationCurves, AnUnderdampedSpringOvershootsAndSettles) {
  const SpringParameters picker{0.4, 0.85};
  double peak = 0;
  // With 0.85 as the damping ratio a spring overshoots by exp(-π·0.85/√(1-0.85²)), about 0.6 %, so
  // the peak should lie near 1.006.
  for (double t = 0; t < 1; t += 0.005) peak = std::max(peak, springAt(picker, t));
  EXPECT_GT(peak, 1.0);
  EXPECT_LT(peak, 1.02);
  EXPECT_GT(springAt(picker, 0.1), 0.2);
  EXPECT_LT(springAt(picker, 0.1), 0.8);
  const double settled = springSettleSeconds(picker);
  EXPECT_GT(settled, 0.3);
  EXPECT_LT(settled, 0.8);
  EXPECT_NEAR(springAt(picker, settled), 1, 0.001);
  // Critically damped: never past the end.
  for (double t = 0; t < 2; t += 0.01) EXPECT_LE(springAt({0.4, 1.0}, t), 1.0);
}

TEST(AnimationCurves, DelaysAndRepeatsShapeTheValueOverTime) {
  const AnimationTiming dot =
      AnimationTiming::easeInOut(1.4).delayed(0.25).repeating(AnimationRepeat::foreverReversing);
  EXPECT_EQ(animationValue(dot, 0.2), 0);           // still waiting
  EXPECT_NEAR(animationValue(dot, 0.25 + 0.7), 0.5, 1e-6);
  EXPECT_NEAR(animationValue(dot, 0.25 + 1.4 + 0.7), 0.5, 1e-6);  // on its way back
  // 0.1 s into the way back the position is 1 - 0.1/1.4, about 0.93, where the eased curve is
  // still close to 1.
  EXPECT_GT(animationValue(dot, 0.25 + 1.4 + 0.1), 0.9);
  EXPECT_FALSE(animationFinished(dot, 100));

  const AnimationTiming rings = AnimationTiming::easeOut(2.2).repeating(AnimationRepeat::forever);
  EXPECT_LT(animationValue(rings, 2.2 + 0.01), 0.05);  // jumps back to the start
  const AnimationTiming fade = AnimationTiming::easeInOut(0.3);
  // The end counts as finished: at 0.29 of 0.3 s the fade still runs, at exactly 0.3 it is over.
  EXPECT_FALSE(animationFinished(fade, 0.29));
  EXPECT_TRUE(animationFinished(fade, 0.3));
  EXPECT_TRUE(animationFinished(AnimationTiming::springy(0.4, 0.85), 1.0));
}

}  // namespace
}  // namespace orvik
