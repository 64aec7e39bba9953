#include "calls/media/call_media_capture.h"

#include <algorithm>
#include <utility>

#include "calls/media/camera_format.h"
#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/dispatch/task_queue.h"

namespace orvik {

CallMediaCapture::CallMediaCapture(CameraSource& cameras, AlertFunction alert, LogFunction log)
    : cameras_(cameras), alert_(std::move(alert)), log_(std::move(log)) {}

CallMediaCapture::~CallMediaCapture() {
  // A camera must not keep running for an owner that is gone.
  if (capturer_) capturer_->stop({});
}

void CallMediaCapture::log(const std::string& line) const {
  if (log_) {
    log_(line);
  } else {
    nativeLog(line);
  }
}

void CallMediaCapture::showMicrophonePermissionAlert() {
  platform::mainQueue().post([weak = lifetime_.weak(this)] {
    auto* self = weak.get();
    if (self && self->alert_) self->alert_(kMicrophoneAlertTitle, kMicrophoneAlertText);
  });
}

void CallMediaCapture::microphoneAccessCompletion(bool granted, std::function<void(bool)> continuation) {
  platform::mainQueue().post([granted, continuation = std::move(continuation)] {
    if (continuation) continuation(granted);
  });
}

std::optional<CameraDevice> CallMediaCapture::findCamera() { return chooseCamera(cameras_.captureDevices()); }

CameraSessionHandle CallMediaCapture::cameraSession() const { return capturer_ ? capturer_->session() : nullptr; }

void CallMediaCapture::prewarmCamera() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (isCapturing || capturer_) return;
  const auto camera = findCamera();
  if (!camera) return;
  const auto format = bestFormat(camera->formats);
  if (!format) {
    log("[Media] prewarm skipped — camera " + camera->name + " lists no capture format");
    return;
  }
  // No call source yet: the frames feed only the preview.
  auto capturer = cameras_.makeCapturer();
  capturer_ = capturer;
  const int fps = std::min(frameRate(*format), kCameraPrewarmFPS);
  log("[Media] prewarming camera " + camera->name + " " + std::to_string(format->width) + "x" +
      std::to_string(format->height) + "@" + std::to_string(fps));
  runCapturer(capturer, *camera, *format, fps, /*prewarm=*/true);
}

void CallMediaCapture::prewarmTimedOut(const std::shared_ptr<CameraCapturer>& prewarmed) {
  // A call that took the camera over keeps it; a later prewarm (after a stop)
  // has its own 20 s.
  if (isCapturing || !capturer_ || capturer_ != prewarmed) return;
  log("[Media] prewarm not taken over within 20s — stopping the camera");
  capturer_->stop({});
  capturer_.reset();
}

void CallMediaCapture::startCapture(bool withVideo, Completion completion) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto report = [&completion](const std::optional<CaptureError>& error) {
    if (completion) completion(error);
  };
  if (!withVideo) {
    isCapturing = true;
    return report(std::nullopt);
  }
  const auto source = videoSource.lock();
  if (!source) return report(CaptureError{kErrorDomain, -1, kNoVideoSourceError});
  if (capturer_) {
    // A call taking over a running camera (the prewarm, or its own from an
    // earlier start) only moves the frames; the prewarmed camera keeps its
    // format and rate (at most 15 fps). One still starting can yet fail: the
    // call hears how its start ends, as with a camera of its own.
    capturer_->setTarget(source);
    if (!capturerRunning_) {
      log("[Media] camera still starting — the call waits for it");
      waitingForStart_.push_back(std::move(completion));
      return;
    }
    isCapturing = true;
    return report(std::nullopt);
  }
  const auto camera = findCamera();
  if (!camera) {
    // The call goes on with audio only.
    isCapturing = true;
    return report(std::nullopt);
  }
  const auto format = bestFormat(camera->formats);
  if (!format) {
    log("[Media] camera " + camera->name + " lists no capture format — going on without video");
    isCapturing = true;
    return report(std::nullopt);
  }
  auto capturer = cameras_.makeCapturer();
  capturer->setTarget(source);
  capturer_ = capturer;
  waitingForStart_.push_back(std::move(completion));
  const int fps = frameRate(*format);
  log("[Media] starting camera " + camera->name + " " + std::to_string(format->width) + "x" +
      std::to_string(format->height) + "@" + std::to_string(fps));
  runCapturer(capturer, *camera, *format, fps, /*prewarm=*/false);
}

void CallMediaCapture::runCapturer(const std::shared_ptr<CameraCapturer>& capturer, const CameraDevice& camera,
                                   const CameraFormat& format, int fps, bool prewarm) {
  capturerRunning_ = false;
  capturer->start(camera, format, fps,
                  [weak = lifetime_.weak(this), capturer, prewarm](const std::optional<std::string>& error) {
                    platform::mainQueue().post([weak, capturer, prewarm, error] {
                      if (auto* self = weak.get()) self->capturerDidStart(capturer, error, prewarm);
                    });
                  });
}

void CallMediaCapture::capturerDidStart(const std::shared_ptr<CameraCapturer>& capturer,
                                        const std::optional<std::string>& error, bool prewarm) {
  // A capturer stopped meanwhile: its waiters were answered by the stop.
  if (capturer_ != capturer) {
    if (error && prewarm) log("[Media] prewarm failed: " + *error);
    return;
  }
  auto waiting = std::exchange(waitingForStart_, {});
  if (error) {
    // Never report a camera as running that is not: the failed capturer
    // goes, and the next start (or the call's, after a failed prewarm) opens
    // the camera again.
    capturer_.reset();
    log((prewarm && waiting.empty() ? "[Media] prewarm failed: " : "[Media] camera start failed: ") + *error);
    for (auto& completion : waiting) {
      if (completion) completion(CaptureError{"Camera", -1, *error});
    }
    return;
  }
  capturerRunning_ = true;
  if (!waiting.empty()) isCapturing = true;
  for (auto& completion : waiting) {
    if (completion) completion(std::nullopt);
  }
  if (prewarm) {
    platform::mainQueue().postAfter(kPrewarmTimeoutSeconds, [weak = lifetime_.weak(this), capturer] {
      if (auto* self = weak.get()) self->prewarmTimedOut(capturer);
    });
  }
}

void CallMediaCapture::stopCapture(std::function<void()> completion) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  isCapturing = false;
  // Starts still waiting for the camera end here; answered on the main queue,
  // never inside the caller's stop.
  for (auto& waiting : std::exchange(waitingForStart_, {})) {
    if (!waiting) continue;
    platform::mainQueue().post([waiting] {
      waiting(CaptureError{kErrorDomain, -1, "camera capture was stopped before it started"});
    });
  }
  if (!capturer_) {
    if (completion) completion();
    return;
  }
  auto capturer = std::move(capturer_);
  capturer_.reset();
  capturer->stop(std::move(completion));
}

}  // namespace orvik
