/*
 * Turns button, slider and pinch input into calls on the player and the surface, and player state
 * into texts and symbols. A repeating tick runs updateTime, while one delayed work item hides the
 * bar and is armed anew by pointer movement, playback changes and the end of a scrub. Both of
 * them, and the player's onEnded, capture a plain this, so teardown has to end them before the
 * object goes; the destructor calls it.
 */
#include "viewers/video_player_controls.h"

#include <cmath>
#include <utility>

#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"
#include "viewers/video_playback.h"
#include "viewers/viewer_rules.h"

namespace orvik {
namespace {

constexpr const char* kPauseSymbol = "pause.fill";
constexpr const char* kPlaySymbol = "play.fill";

}  // namespace

VideoPlayerControls::VideoPlayerControls(platform::TaskQueue& queue, std::shared_ptr<VideoPlayback> player,
                                         ControlsSurface& surface)
    : queue_(queue),
      player_(std::move(player)),
      surface_(surface),
      ticks_(queue, kTickInterval, [this] { updateTime(); }) {
  surface_.setCurrentTimeText(viewers::formatTime(0));
  surface_.setDurationText(viewers::formatTime(0));
  surface_.setScrubber(0);
  surface_.setVolumeSlider(1);
  surface_.setPlayPauseSymbol(kPauseSymbol);
  surface_.setVolumeSymbol(std::string(viewers::volumeIconName(1.0f)));
  player_->onEnded = [this] { playbackEnded(); };
  ticks_.start();
}

VideoPlayerControls::~VideoPlayerControls() { teardown(); }

void VideoPlayerControls::startPlayback() {
  ORVIK_ASSERT_ON_QUEUE(queue_);
  if (tornDown_) return;
  player_->play();
  surface_.setPlayPauseSymbol(kPauseSymbol);
  armHide();
}

void VideoPlayerControls::togglePlayPause() {
  ORVIK_ASSERT_ON_QUEUE(queue_);
  if (tornDown_) return;
  if (!player_->isPaused()) {
    player_->pause();
    surface_.setPlayPauseSymbol(kPlaySymbol);
    showControls();
    scheduleControlsHide();
    return;
  }
  // At the end there is nothing left to play, so playback starts over from 0.
  if (isAtEnd()) {
    player_->seekExact(0);
    surface_.setScrubber(0);
    surface_.setCurrentTimeText(viewers::formatTime(0));
  }
  player_->play();
  surface_.setPlayPauseSymbol(kPauseSymbol);
  scheduleControlsHide();
}

bool VideoPlayerControls::isAtEnd() const {
  // The duration last seen by updateTime is preferred; the player is asked only when there is
  // none. An unknown duration or time counts as not at the end, so play just resumes.
  double d = duration_ > 0 ? duration_ : player_->duration();
  if (!std::isfinite(d) || d <= 0) return false;
  const double t = player_->currentTime();
  if (!std::isfinite(t)) return false;
  return d - kEndTolerance <= t;
}

void VideoPlayerControls::skipBackward() {
  ORVIK_ASSERT_ON_QUEUE(queue_);
  const double t = player_->currentTime();
  player_->seekExact(viewers::skipTarget(std::isfinite(t) ? t : 0, -viewers::kSkipSeconds, duration_));
}

void VideoPlayerControls::skipForward() {
  ORVIK_ASSERT_ON_QUEUE(queue_);
  const double t = player_->currentTime();
  player_->seekExact(viewers::skipTarget(std::isfinite(t) ? t : 0, viewers::kSkipSeconds, duration_));
}

void VideoPlayerControls::toggleMute() {
  ORVIK_ASSERT_ON_QUEUE(queue_);
  // Audible sound is muted and its volume remembered; muted sound or a volume of 0 is brought back
  // instead. At 0.6 the first call stores 0.6 and mutes, and the second unmutes and sets
  // restoredVolume(0.6).
  if (!player_->isMuted() && player_->volume() != 0.0f) {
    lastVolume_ = player_->volume();
    player_->setMuted(true);
    surface_.setVolumeSlider(0);
    updateVolumeIcon(0);
    return;
  }
  player_->setMuted(false);
  const float volume = viewers::restoredVolume(lastVolume_);
  player_->setVolume(volume);
  surface_.setVolumeSlider(volume);
  updateVolumeIcon(volume);
}

void VideoPlayerControls::volumeChanged(double value) {
  ORVIK_ASSERT_ON_QUEUE(queue_);
  const float volume = static_cast<float>(value);
  player_->setVolume(volume);
  // Dragging to 0 also mutes, and any other value unmutes.
  player_->setMuted(volume == 0.0f);
  updateVolumeIcon(volume);
}

void VideoPlayerControls::updateVolumeIcon(float volume) {
  surface_.setVolumeSymbol(std::string(viewers::volumeIconName(volume)));
}

void VideoPlayerControls::scrubStart() { isScrubbing_ = true; }

void VideoPlayerControls::scrubberChanged(double fraction) {
  ORVIK_ASSERT_ON_QUEUE(queue_);
  if (duration_ <= 0) return;
  const double t = fraction * duration_;
  surface_.setCurrentTimeText(viewers::formatTime(t));
  player_->seekExact(t);
}

void VideoPlayerControls::scrubEnd() {
  isScrubbing_ = false;
  // A hide that came due during the scrub returned without arming another, so the wait starts
  // again here.
  scheduleControlsHide();
}

void VideoPlayerControls::updateTime() {
  if (tornDown_) return;
  const double d = player_->duration();
  if (std::isfinite(d) && d > 0 && d != duration_) {
    duration_ = d;
    surface_.setDurationText(viewers::formatTime(d));
  }
  const double t = player_->currentTime();
  if (!std::isfinite(t)) return;
  surface_.setCurrentTimeText(viewers::formatTime(t));
  // During a scrub the user moves the slider, so only the time text follows the player. At 30 of
  // 120 seconds the slider is set to 0.25.
  if (!isScrubbing_ && duration_ > 0) surface_.setScrubber(t / duration_);
}

void VideoPlayerControls::playbackEnded() {
  if (tornDown_) return;
  surface_.setPlayPauseSymbol(kPlaySymbol);
  showControls();
  scheduleControlsHide();
}

void VideoPlayerControls::pointerEntered() { pointerMoved(); }

void VideoPlayerControls::pointerMoved() {
  showControls();
  scheduleControlsHide();
}

void VideoPlayerControls::pointerExited() { scheduleControlsHide(); }

void VideoPlayerControls::showControls() {
  if (controlsVisible_ || tornDown_) return;
  controlsVisible_ = true;
  surface_.setBarVisible(true);
}

void VideoPlayerControls::scheduleControlsHide() { armHide(); }

void VideoPlayerControls::armHide() {
  // At most one hide is waiting: each call cancels the earlier one, so the delay counts from the
  // latest activity.
  if (hideWork_) hideWork_->cancel();
  hideWork_.reset();
  if (tornDown_) return;
  hideWork_ = std::make_shared<platform::WorkItem>([this] { hideControls(); });
  queue_.postAfter(kHideDelay, hideWork_);
}

void VideoPlayerControls::hideControls() {
  if (!controlsVisible_ || isScrubbing_ || tornDown_) return;
  // A pointer resting on the bar keeps it up, and the question is asked again after another delay.
  if (surface_.isPointerOverBar()) {
    scheduleControlsHide();
    return;
  }
  controlsVisible_ = false;
  surface_.setBarVisible(false);
}

void VideoPlayerControls::pinchBegan() {
  pinchTotal_ = 0;
  nativeLog("[Pinch] video player — pinch began");
}

void VideoPlayerControls::pinchChanged(double magnification) { pinchTotal_ += magnification; }

void VideoPlayerControls::pinchEnded(double magnification) {
  pinchTotal_ += magnification;
  const bool fullScreen = surface_.isFullScreen();
  // Spreading while already in full screen, or pinching in while outside it, has no effect.
  // Changes of 0.1 and 0.2 with a final 0.05 are compared as 0.35.
  if (pinchTotal_ > kPinchThreshold && !fullScreen) {
    surface_.setFullScreen(true);
  } else if (pinchTotal_ < -kPinchThreshold && fullScreen) {
    surface_.setFullScreen(false);
  }
  pinchTotal_ = 0;
}

void VideoPlayerControls::teardown() {
  if (tornDown_) return;
  tornDown_ = true;
  ticks_.stop();
  if (hideWork_) hideWork_->cancel();
  hideWork_.reset();
  // The player is shared and may outlive the controls, so its callback into them is removed.
  player_->onEnded = nullptr;
  player_->pause();
}

}  // namespace orvik
