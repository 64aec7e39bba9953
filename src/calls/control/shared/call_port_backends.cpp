/*
 * Turns calls on the ports into calls on the media, GTK, page and signalling objects, adding late
 * creation, checks for absent objects and type conversion. The microphone and camera calls share
 * one CallMediaCapture, which mediaCapture() builds on demand, so flags and tracks set before a
 * start land on the object that later starts. The screen share gets its source at construction
 * instead, and makeDesktopCallScreenShare() picks the backend by whether a source exists.
 */
#include "calls/control/shared/call_port_backends.h"

#include <filesystem>
#include <system_error>

#include <gtk/gtk.h>

#include <unistd.h>

#include "calls/media/call_audio_manager.h"
#include "calls/media/call_media_capture.h"
#include "calls/media/call_timer_manager.h"
#include "calls/media/desktop_screen_source.h"
#include "calls/media/device_camera_source.h"
#include "calls/media/screen_share_capture.h"
#include "calls/signaling/native_call_log_bridge.h"
#include "platform/audio/audio_hardware.h"
#include "platform/capture/test_camera.h"
#include "platform/dispatch/task_queue.h"

namespace orvik {

bool DeviceCallCapture::hasMicrophone() {
  // No answer and kNoAudioDevice both count as no microphone. The hardware is asked on each call,
  // so the result follows a change of default device, and no capture is built for it.
  const auto device = hardware_().defaultInputDevice();
  return device && *device != platform::kNoAudioDevice;
}

DeviceCallCapture::DeviceCallCapture(std::function<platform::AudioHardware&()> hardware)
    : hardware_(std::move(hardware)) {}

DeviceCallCapture::~DeviceCallCapture() = default;

CallMediaCapture& DeviceCallCapture::mediaCapture() {
  if (!capture_) {
    // The source comes first because the capture is built on *cameras_. The header declares
    // cameras_ before capture_ for the same reason: members are destroyed in reverse, so the
    // capture goes before its source.
    cameras_ = makeDeviceCameraSource();
    capture_ = std::make_unique<CallMediaCapture>(*cameras_, [](const std::string& title, const std::string& message) {
      GtkCallAlerts().showCallAlert(title, message);
    });
  }
  return *capture_;
}

bool DeviceCallCapture::hasCamera() {
  // The synthetic camera is asked for directly, so the answer does not depend on a /dev entry.
  if (platform::testCamera() != platform::TestCamera::none) return mediaCapture().findCamera().has_value();
  // Asking V4L2 opens every node: a quick look for one comes first.
  std::error_code error;
  // If /dev cannot be opened, the error_code overload gives an empty range and node stays false.
  // The name is only a hint: "video0" passes and "snd" does not, but findCamera() still decides.
  // Without a match the && stops before mediaCapture() builds anything.
  bool node = false;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
    if (entry.path().filename().string().starts_with("video")) node = true;
  }
  return node && mediaCapture().findCamera().has_value();
}

void DeviceCallCapture::prewarmCamera() { mediaCapture().prewarmCamera(); }

// Asking for the session does not build a capture; null means none was made yet. stopCapture()
// likewise does nothing then.
CameraSessionHandle DeviceCallCapture::cameraSession() { return capture_ ? capture_->cameraSession() : nullptr; }

void DeviceCallCapture::startWithCameraOff() { mediaCapture().isCameraOff = true; }

void DeviceCallCapture::stopCapture() {
  if (capture_) capture_->stopCapture();
}

void DeviceCallCapture::setMuted(bool muted) { mediaCapture().isMuted = muted; }

void DeviceCallCapture::setCameraOff(bool off) { mediaCapture().isCameraOff = off; }

void DeviceCallCapture::attachVideo(VideoTrackHandle track, VideoSourceHandle source) {
  mediaCapture().videoTrack = track;
  mediaCapture().videoSource = source;
}

void DeviceCallCapture::startCapture(bool withVideo,
                                     std::function<void(const std::optional<std::string>& error)> completion) {
  // Reduces CaptureError to its description, with nullopt for success. An empty completion is
  // allowed. The callback runs on whatever thread the capture reports from, as there is no hop to
  // the main queue here.
  mediaCapture().startCapture(withVideo, [completion = std::move(completion)](const std::optional<CaptureError>& error) {
    if (!completion) return;
    completion(error ? std::optional<std::string>(error->description) : std::nullopt);
  });
}

// The source must not be null, since it is dereferenced at once. The initialisers run in
// declaration order, so source_ already owns it when capture_ is built on *source_.
DesktopCallScreenShare::DesktopCallScreenShare(std::unique_ptr<ScreenSource> source)
    : source_(std::move(source)),
      // Our windows are told apart by process: every window of this process
      // is ours.
      capture_(std::make_unique<ScreenShareCapture>(*source_, OwnApplicationIdentity{getpid(), ""})) {}

DesktopCallScreenShare::~DesktopCallScreenShare() = default;

bool DesktopCallScreenShare::isSharingOwnWindow() { return capture_->isSharingOwnWindow(); }

void DesktopCallScreenShare::stopCapture() { capture_->stopCapture(); }

void DesktopCallScreenShare::setExcludedWindows(const std::vector<std::uint64_t>& windows, bool exclude) {
  capture_->setExcludedWindows(windows, exclude);
}

void DesktopCallScreenShare::setStreamDidStopHandler(std::function<void()> handler) {
  capture_->setStreamDidStopHandler(std::move(handler));
}

void DesktopCallScreenShare::fetchShareableContent(
    const std::vector<std::uint64_t>& leaveOut, bool allowOwnWindows,
    std::function<void(std::optional<ShareableContent> content, const std::string& error)> completion) {
  capture_->fetchShareableContent(leaveOut, allowOwnWindows, std::move(completion));
}

void DesktopCallScreenShare::startCapture(const ShareTarget& target, VideoSourceHandle frames,
                                          const std::vector<std::uint64_t>& excludeWindows, bool excludeAllOwnWindows,
                                          std::function<void(const std::optional<std::string>& error)> completion) {
  // The receiver of the frames is set before the start, so it is in place when capturing begins.
  capture_->setDelegate(std::move(frames));
  capture_->startCapture(target, excludeWindows, excludeAllOwnWindows, std::move(completion));
}

std::unique_ptr<CallScreenShare> makeDesktopCallScreenShare() {
  // A null source selects NoCallScreenShare, where fetching content or starting a share completes
  // at once with the inherited "not available" error.
  if (auto source = makeDesktopScreenSource()) return std::make_unique<DesktopCallScreenShare>(std::move(source));
  return std::make_unique<NoCallScreenShare>();
}

void CallAudioTones::startTone(Tone tone) {
  // Maps the tones by name rather than by a cast, so the two enums need not keep the same order.
  switch (tone) {
    case Tone::incomingRingtone: audio_().startTone(CallAudioManager::Tone::incomingRingtone); return;
    case Tone::ringback: audio_().startTone(CallAudioManager::Tone::ringback); return;
    case Tone::connecting: audio_().startTone(CallAudioManager::Tone::connecting); return;
  }
}

void CallAudioTones::stopTone() { audio_().stopTone(); }

void CallAudioTones::playEndTone() { audio_().playEndTone(); }

void GtkCallAlerts::showCallAlert(const std::string& title, const std::string& message) {
  // No widget can be made before GTK is initialised, so the alert is dropped then.
  if (!gtk_is_initialized()) return;
  GtkWindow* parent = nullptr;
  // The default application may be absent or not a GTK one; the parent then stays null and the
  // dialog opens on its own.
  if (GApplication* application = g_application_get_default(); application && GTK_IS_APPLICATION(application)) {
    parent = gtk_application_get_active_window(GTK_APPLICATION(application));
  }
  // The texts go through "%s" so that a percent sign in them, as in "100%", is shown and not read
  // as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_OK, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  // Closing the window also emits "response", so this one handler destroys the dialog whichever
  // way it is dismissed.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, int, gpointer) {
                     gtk_window_destroy(GTK_WINDOW(self));
                   }),
                   nullptr);
  gtk_window_present(GTK_WINDOW(dialog));
}

void WebViewCallPage::callPage(std::string script) { platform::callPage(webView_, std::move(script)); }

bool WebViewCallPage::callPage(std::string script, platform::PageScriptCompletion done) {
  // With the page gone, `done` is dropped uncalled, and the false result is the caller's only
  // notice.
  if (webView_.expired()) return false;
  platform::callPage(webView_, std::move(script), std::move(done));
  return true;
}

void TimerManagerRingTimer::start() { timers_.startRingTimer(); }

void TimerManagerRingTimer::stop() { timers_.stopRingTimer(); }

void LogBridgeCallHistory::accepted() {
  if (const auto context = context_()) bridge_.sendStatus("accepted", *context, "accept");
}

void LogBridgeCallHistory::declined() {
  // The context is taken once, so all three entries describe the same call even if the current
  // call changes meanwhile.
  if (const auto context = context_()) {
    bridge_.sendStatus("missed", *context, "reject");
    bridge_.postRejectApi(*context);
    bridge_.logRejected(*context, "reject");
  }
}

}  // namespace orvik
