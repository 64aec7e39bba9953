/*
 * Turns the call's description and current state into the texts, flags and button table the
 * pre-call window draws, and gives the look of a pulsing ring at a moment in time. presentPreCall
 * builds its result anew on each call and keeps nothing in between. pulsingRingAt works from the
 * elapsed seconds alone, so a skipped frame does not shift the rings.
 */
#include "calls/windows/pre_call_view_content.h"

#include <cmath>

#include "calls/control/shared/call_strings.h"
#include "calls/screens/call_display_name.h"
#include "calls/windows/native_pre_call_window.h"
#include "calls/windows/pre_call_control_state.h"

namespace orvik {

namespace {

constexpr int kMicrophoneDiameter[] = {56, 48};  // large (audio), compact (video)
constexpr int kSpeakerDiameter[] = {56, 48};
constexpr int kEndCallDiameter[] = {66, 62};
constexpr int kCameraDiameter = 48;
constexpr double kRingDelays[kPulsingRingCount] = {0.0, 0.6, 1.2};
constexpr double kRingOpacities[kPulsingRingCount] = {0.35, 0.2, 0.1};

// The ease-out timing curve, the cubic Bézier (0, 0) (0.58, 1): the share of
// the change reached at `t` (0 to 1) of the time.
double easeOut(double t) {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  constexpr double x1 = 0.0, y1 = 0.0, x2 = 0.58, y2 = 1.0;
  // One coordinate of the curve, with its ends fixed at 0 and 1 and a, b as the inner control
  // points. At s = 0.5, x is 0.3425 and y is 0.5: half the change is done after about a third of
  // the time.
  auto bezier = [](double a, double b, double s) {
    return 3 * a * s * (1 - s) * (1 - s) + 3 * b * s * s * (1 - s) + s * s * s;
  };
  // x(s) = t by bisection: x grows with s on this curve.
  double low = 0, high = 1, s = t;
  // Forty halvings narrow s to about 1e-12.
  for (int i = 0; i < 40; ++i) {
    s = (low + high) / 2;
    if (bezier(x1, x2, s) < t) {
      low = s;
    } else {
      high = s;
    }
  }
  return bezier(y1, y2, s);
}

}  // namespace

PreCallViewContent presentPreCall(const PreCallWindowSpec& windowSpec, const PreCallControlState& state, bool hasSession,
                                  int dotCount, const CallStrings& strings) {
  PreCallViewContent content;
  content.shownName = callDisplayName(windowSpec.calleeName);
  // Depends on shownName, so "_x" has no initial although the full name is not empty.
  content.avatarInitial = content.shownName.empty() ? std::string() : avatarInitial(windowSpec.calleeName);
  const std::string number = preCallFormattedNumber(windowSpec.userNumber);
  if (!number.empty()) {
    content.orvikIdLine = strings.string(CallStrings::kOrvikIdLabel, CallStrings::kOrvikIdLabelDefault) + " " + number;
  }
  content.statusText = preCallStatusText(state.status(), dotCount);
  content.statusIsEnding = state.isEndingStatus();
  if (!windowSpec.isAudio) {
    content.showsCamera = hasSession && state.isVideoOn();
    content.showsCameraOffCentre = !content.showsCamera;
    // Follows the switch alone, so the chip shows together with the camera-off centre while the
    // camera is still starting.
    content.showsCalleeChip = state.isVideoOn();
  }
  const int size = windowSpec.isAudio ? 0 : 1;
  // For the three toggles the active look marks the off state: muted, camera off, speaker off. The
  // order of the pushes is the order in the bar.
  content.buttons.push_back({PreCallButton::microphone, state.isMuted() ? "mic.slash.fill" : "mic.fill",
                             state.isMuted(), kMicrophoneDiameter[size]});
  if (!windowSpec.isAudio) {
    content.buttons.push_back({PreCallButton::camera, state.isVideoOn() ? "video.fill" : "video.slash.fill",
                               !state.isVideoOn(), kCameraDiameter});
  }
  content.buttons.push_back({PreCallButton::speaker, state.isSpeakerOn() ? "speaker.wave.2.fill" : "speaker.slash.fill",
                             !state.isSpeakerOn(), kSpeakerDiameter[size]});
  content.buttons.push_back({PreCallButton::endCall, "phone.down.fill", false, kEndCallDiameter[size]});
  return content;
}

// ---------------------------------------------------------------- rings

PulsingRingLook pulsingRingAt(int ring, double elapsed, double baseSize) {
  PulsingRingLook look;
  if (ring < 0 || ring >= kPulsingRingCount) return look;
  look.diameter = baseSize + 40 + 40 * ring;
  // Ring 1 at 1.7 s has run for 1.1 s, half of its 2.2 s round; at 0.5 s it is still waiting at
  // scale 1.
  const double t = elapsed - kRingDelays[ring];
  if (t < 0) {
    look.opacity = kRingOpacities[ring];
    return look;
  }
  // Each round starts again from rest: the ring jumps back and grows anew.
  const double progress = easeOut(std::fmod(t, kPulsingRingPeriod) / kPulsingRingPeriod);
  look.scale = 1 + (kPulsingRingScale - 1) * progress;
  look.opacity = kRingOpacities[ring] * (1 - progress);
  return look;
}

}  // namespace orvik
