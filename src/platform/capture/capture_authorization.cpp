/*
 * Turns the status of each device into a single yes or no for a capture request. The
 * device-presence backend answers a request from its own status, so it never prompts. The
 * decisions work on the interface alone: the call page's check turns away a refused camera and
 * leaves the rest to decideMediaCapture, which settles the camera and passes the result to
 * decideMicrophone, where `done` is called.
 */
#include "platform/capture/capture_authorization.h"

#include "platform/capture/test_camera.h"
#include "platform/dispatch/queue_checker.h"

#include <filesystem>
#include <memory>

namespace orvik::platform {

CaptureAuthorizationStatus DevicePresenceCaptureAuthorization::status(CaptureDevice device) const {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (device == CaptureDevice::microphone) return CaptureAuthorizationStatus::authorized;
  if (testCamera() != TestCamera::none) return CaptureAuthorizationStatus::authorized;
  std::error_code error;
  // With an error code, failing to open /dev gives an empty range instead of an exception, and the
  // camera counts as denied.
  for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
    // Searching from position 0 tests for a prefix: "video0" matches, "myvideo0" does not.
    if (entry.path().filename().string().rfind("video", 0) == 0) return CaptureAuthorizationStatus::authorized;
  }
  return CaptureAuthorizationStatus::denied;
}

void DevicePresenceCaptureAuthorization::request(CaptureDevice device, std::function<void(bool)> done) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  // `done` runs before this call returns, so callers must be ready for an answer at once.
  done(status(device) == CaptureAuthorizationStatus::authorized);
}

namespace {

// The microphone's part of the decision, given its status read earlier.
void decideMicrophone(CaptureAuthorization& authorization, CaptureAuthorizationStatus microphone, bool cameraGranted,
                      std::function<void(bool)> done) {
  switch (microphone) {
    case CaptureAuthorizationStatus::notDetermined:
      // The microphone is asked even when the camera was refused; the combined answer is then
      // false whatever the user says.
      authorization.request(CaptureDevice::microphone, [cameraGranted, done = std::move(done)](bool granted) {
        done(cameraGranted && granted);
      });
      return;
    case CaptureAuthorizationStatus::authorized:
      done(cameraGranted);
      return;
    default:
      done(false);
  }
}

}  // namespace

void whenAuthorized(CaptureAuthorization& authorization, CaptureDevice device, std::function<void()> granted,
                    std::function<void()> refused) {
  switch (authorization.status(device)) {
    case CaptureAuthorizationStatus::authorized:
      granted();
      return;
    case CaptureAuthorizationStatus::notDetermined:
      authorization.request(device, [granted = std::move(granted), refused = std::move(refused)](bool yes) {
        if (yes) {
          granted();
        } else {
          refused();
        }
      });
      return;
    case CaptureAuthorizationStatus::denied:
    case CaptureAuthorizationStatus::restricted:
      refused();
      return;
  }
}

void decideMediaCapture(CaptureAuthorization& authorization, bool involvesCamera, std::function<void(bool)> done) {
  const auto microphone = authorization.status(CaptureDevice::microphone);
  if (!involvesCamera) {
    decideMicrophone(authorization, microphone, true, std::move(done));
    return;
  }
  switch (authorization.status(CaptureDevice::camera)) {
    case CaptureAuthorizationStatus::notDetermined:
      // `authorization` is held by reference and must outlive the pending request. The lambda is
      // mutable so that it can move `done` onwards, which means it can deliver an answer only
      // once.
      authorization.request(CaptureDevice::camera,
                            [&authorization, microphone, done = std::move(done)](bool granted) mutable {
                              decideMicrophone(authorization, microphone, granted, std::move(done));
                            });
      return;
    case CaptureAuthorizationStatus::authorized:
      decideMicrophone(authorization, microphone, true, std::move(done));
      return;
    default:
      // Still asked, so that the microphone's answer is settled for later requests.
      decideMicrophone(authorization, microphone, false, std::move(done));
  }
}

void decideCallPageCapture(CaptureAuthorization& authorization, bool involvesCamera,
                           std::function<void(bool)> done) {
  if (involvesCamera) {
    const auto camera = authorization.status(CaptureDevice::camera);
    // An undetermined camera passes through and is asked for in decideMediaCapture. Without this
    // check a denied camera would still lead to a microphone prompt.
    if (camera == CaptureAuthorizationStatus::denied || camera == CaptureAuthorizationStatus::restricted) {
      done(false);
      return;
    }
  }
  decideMediaCapture(authorization, involvesCamera, std::move(done));
}

}  // namespace orvik::platform
