/*
 * Decides from the stored authorisation status and the fresh-permission flag whether a request can
 * be answered at once or the user has to be asked. A page message or a direct call enters through
 * requestMediaPermission, which picks the audio or the video flow. The video flow settles the
 * camera first and reaches the microphone only after a yes; every flow ends in
 * deliverMediaPermissionResult. Prompt answers re-enter through onQueue, so the object's state is
 * touched on the queue alone.
 */
#include "app/media_permission_manager.h"

#include "platform/capture/capture_authorization.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/dispatch/task_queue.h"
#include "platform/page/message_routes.h"
#include "platform/settings/user_defaults.h"

namespace orvik {

using platform::CaptureAuthorizationStatus;
using platform::CaptureDevice;

MediaPermissionManager::MediaPermissionManager(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

void MediaPermissionManager::publishRoutes(platform::MessageRoutes& routes) {
  ORVIK_ASSERT_ON_QUEUE(collaborators_.queue);
  [[maybe_unused]] const bool known = routes.route("requestMediaPermission", [this](const nlohmann::json& body) {
    bool isVideo = false;
    if (body.is_object()) {
      const auto flag = body.find("isVideo");
      // Only a real JSON Boolean counts: the string "true" leaves isVideo false and the request is
      // handled as audio.
      if (flag != body.end() && flag->is_boolean()) isVideo = flag->get<bool>();
    }
    requestMediaPermission(isVideo);
  });
}

void MediaPermissionManager::requestMediaPermission(bool isVideo) {
  ORVIK_ASSERT_ON_QUEUE(collaborators_.queue);
  // Checked before any status is read, so no prompt or alert appears for a page that can no longer
  // receive the answer.
  if (collaborators_.page.expired()) return;
  // A video call needs the camera as well; an audio call must never be made
  // to depend on one.
  if (isVideo) {
    runCameraAndMicrophoneFlow();
  } else {
    runMicrophoneOnlyFlow();
  }
}

bool MediaPermissionManager::needsFreshPermission() const {
  return collaborators_.defaults.boolValue(kNeedsFreshPermissionKey);
}

// The returned callback may run on another thread or after this object is gone, so it holds the
// queue's address itself and does not go through this. The weak handle is resolved inside the
// posted task, and the step runs only if the object still exists. The queue must outlive any
// outstanding prompt.
MediaPermissionManager::Answer MediaPermissionManager::onQueue(std::function<void(MediaPermissionManager&, bool)> step) {
  return [queue = &collaborators_.queue, weak = lifetime_.weak(this), step = std::move(step)](bool granted) {
    queue->post([weak, step, granted] {
      if (auto* self = weak.get()) step(*self, granted);
    });
  };
}

void MediaPermissionManager::runMicrophoneOnlyFlow() {
  if (!needsFreshPermission() &&
      collaborators_.authorization.status(CaptureDevice::microphone) == CaptureAuthorizationStatus::authorized) {
    deliverMediaPermissionResult(true);
    return;
  }
  requestMicrophone([this](bool granted) { deliverMediaPermissionResult(granted); });
}

void MediaPermissionManager::runCameraAndMicrophoneFlow() {
  auto& authorization = collaborators_.authorization;
  // With the flag set even an authorised camera goes through requestCamera. There it passes
  // straight on to the microphone without a prompt, and the flag stays set because only a yes to a
  // prompt clears it.
  if (needsFreshPermission() || authorization.status(CaptureDevice::camera) != CaptureAuthorizationStatus::authorized) {
    requestCamera();
    return;
  }
  if (authorization.status(CaptureDevice::microphone) == CaptureAuthorizationStatus::authorized) {
    deliverMediaPermissionResult(true);
    return;
  }
  requestMicrophone([this](bool granted) { deliverMediaPermissionResult(granted); });
}

void MediaPermissionManager::requestCamera() {
  switch (collaborators_.authorization.status(CaptureDevice::camera)) {
    case CaptureAuthorizationStatus::restricted:
    case CaptureAuthorizationStatus::denied:
      // Posted, so the alert comes up in a later queue task, after the negative answer below has
      // been delivered.
      collaborators_.queue.post([weak = lifetime_.weak(this)] {
        if (auto* self = weak.get()) self->collaborators_.alerts.showCameraAccessAlert();
      });
      deliverMediaPermissionResult(false);
      return;
    case CaptureAuthorizationStatus::notDetermined:
      collaborators_.authorization.request(CaptureDevice::camera, onQueue([](MediaPermissionManager& self, bool allowed) {
                                             if (!allowed) {
                                               self.deliverMediaPermissionResult(false);
                                               return;
                                             }
                                             // Cleared as soon as the camera is allowed, before
                                             // the microphone is looked at; a microphone refusal
                                             // afterwards does not set it again.
                                             self.collaborators_.defaults.setBool(kNeedsFreshPermissionKey, false);
                                             self.requestMicrophone([&self](bool granted) {
                                               self.deliverMediaPermissionResult(granted);
                                             });
                                           }));
      return;
    case CaptureAuthorizationStatus::authorized:
      requestMicrophone([this](bool granted) { deliverMediaPermissionResult(granted); });
      return;
  }
  // Reached only for a status outside the enumerators; the page still gets its one answer.
  deliverMediaPermissionResult(false);
}

// Calls `then` exactly once unless the object goes away first: immediately when the status is
// already decided, or from the queue after a prompt.
void MediaPermissionManager::requestMicrophone(Answer then) {
  switch (collaborators_.authorization.status(CaptureDevice::microphone)) {
    case CaptureAuthorizationStatus::restricted:
    case CaptureAuthorizationStatus::denied:
      collaborators_.queue.post([weak = lifetime_.weak(this)] {
        if (auto* self = weak.get()) self->collaborators_.alerts.showMicrophoneAccessAlert();
      });
      then(false);
      return;
    case CaptureAuthorizationStatus::notDetermined:
      collaborators_.authorization.request(
          CaptureDevice::microphone,
          onQueue([then = std::move(then)](MediaPermissionManager& self, bool allowed) {
            if (allowed) self.collaborators_.defaults.setBool(kNeedsFreshPermissionKey, false);
            then(allowed);
          }));
      return;
    case CaptureAuthorizationStatus::authorized:
      then(true);
      return;
  }
  then(false);
}

void MediaPermissionManager::deliverMediaPermissionResult(bool granted) {
  platform::callPage(collaborators_.page, platform::pageFunctionCall("onMediaPermissionResult", {granted}));
}

}  // namespace orvik
