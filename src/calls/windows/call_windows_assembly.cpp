/*
 * Creates the controllers of the call windows and panels, supplies their GTK factories and joins
 * them to the call engine, the page's operations and the shell's port. The constructor makes just
 * the port; build() creates the rest in order of dependency, and setMainPage and the operations'
 * accessors need it to have run. Windows that must reach one another do so through lambdas that
 * read the assembly's members when called, so a window may refer to one that is created later.
 * Those lambdas capture `this`, so the assembly must stay in place for as long as they can run.
 */
#include "calls/windows/call_windows_assembly.h"

#include <gtk/gtk.h>

#include <utility>
#include <vector>

#include "calls/control/incoming/incoming_call.h"
#include "calls/control/incoming_call_push.h"
#include "calls/control/native_call_manager.h"
#include "calls/control/native_call_manager_operations.h"
#include "calls/control/shared/call_ports.h"
#include "calls/media/camera_source.h"
#include "calls/media/device_camera_source.h"
#include "calls/screens/call_avatar_content.h"
#include "calls/screens/call_image_loader.h"
#include "calls/screens/output_device_picker.h"
#include "calls/screens/screen_share_thumbnails.h"
#include "calls/windows/audio_call_window_gtk.h"
#include "calls/windows/call_engine_ports.h"
#include "calls/windows/call_window_operations.h"
#include "calls/windows/floating_call_panel_gtk.h"
#include "calls/windows/floating_panel_host_gtk.h"
#include "calls/windows/incoming_call_panel.h"
#include "calls/windows/incoming_call_panel_gtk.h"
#include "calls/windows/native_audio_call_window.h"
#include "calls/windows/native_call_floating_panel.h"
#include "calls/windows/native_call_window.h"
#include "calls/windows/native_pre_call_window.h"
#include "calls/windows/native_video_call_window.h"
#include "calls/windows/native_video_pip.h"
#include "calls/windows/pre_call_camera.h"
#include "calls/windows/pre_call_window_gtk.h"
#include "calls/windows/video_call_window_gtk.h"
#include "core/service_config.h"
#include "platform/capture/capture_authorization.h"
#include "platform/dispatch/task_queue.h"
#include "platform/settings/user_defaults.h"
#include "platform/windows/window_placement.h"

namespace orvik {
namespace {

// The call engine and its incoming-call panel as an announced call needs them.
class ManagerIncomingCallPushTarget final : public IncomingCallPushTarget {
 public:
  ManagerIncomingCallPushTarget(NativeCallManager& manager, IncomingCallPanel& panel)
      : manager_(manager), panel_(panel) {}
  bool isMaskedOrWiped() const override { return manager_.isMaskedOrWiped(); }
  bool isInCall() const override { return manager_.isInCall(); }
  bool isCallHere(const IncomingCallPush& call) const override {
    return manager_.incomingCall().isRingingCallAnnouncement(call.callerNumber, call.pushId);
  }
  // Narrower than isCallHere: the manager must also be in the ringing state, so the same call no
  // longer matches once it has left that state.
  bool isRingingCall(const IncomingCallPush& call) const override {
    return manager_.callState().kind() == CallState::Kind::ringing && isCallHere(call);
  }
  void sendBusyToNewCaller(const std::string& callerNumber) override {
    manager_.incomingCall().sendBusyToNewCaller(callerNumber);
  }
  void prepareSignalingForIncoming(const IncomingCallPush& call) override {
    // Number, name, kind and id come from the push; the remaining values are fixed here, with
    // fromPush marking the source.
    manager_.incomingCall().prepareSignalingForIncoming(
        call.callerNumber, call.displayName, call.isAudio, call.pushId, "",
        /*fromPush=*/true, /*remoteIsSubscribed=*/false, /*isDarkMode=*/true,
        /*identityGuessed=*/false);
  }
  void showIncomingCallPanel(const IncomingCallPush& call, std::function<void()> accept,
                             std::function<void()> decline, std::function<void()> closed) override {
    // Only three fields are set; the others, such as the picture and the dark-mode flag, keep the
    // request's defaults. Unlike the page's route to the panel, this one also passes a callback
    // for the panel's closing.
    IncomingCallRequest request;
    request.callerName = call.displayName;
    request.userNumber = call.callerNumber;
    request.isAudio = call.isAudio;
    panel_.show(request, {std::move(accept), std::move(decline), std::move(closed)});
  }
  void acceptIncomingFromPanel(const IncomingCallPush& call) override {
    manager_.incomingCall().acceptFromPanel(call.callerNumber, call.displayName, call.isAudio, call.pushId, true);
  }
  void rejectCall() override { manager_.incomingCall().decline(); }

 private:
  NativeCallManager& manager_;
  IncomingCallPanel& panel_;
};

// The ringing video call's camera preview: the pre-call window's camera,
// only where the camera is already allowed (a ringing call asks nothing).
class PreviewCameraForIncomingCalls final : public IncomingCameraPreview {
 public:
  PreviewCameraForIncomingCalls(PreCallCamera& camera, platform::CaptureAuthorization& access)
      : camera_(camera), access_(access) {}
  // Without access already granted this returns and `ready` is not called, so a caller must not
  // wait for it.
  void start(std::function<void(CameraSessionHandle)> ready) override {
    if (access_.status(platform::CaptureDevice::camera) != platform::CaptureAuthorizationStatus::authorized) return;
    camera_.start([ready = std::move(ready)](CameraSessionHandle session) {
      // An empty session is dropped here, so `ready` receives only one that holds something.
      if (session) ready(std::move(session));
    });
  }
  void stop(CameraSessionHandle session) override { camera_.stop(std::move(session)); }

 private:
  PreCallCamera& camera_;
  platform::CaptureAuthorization& access_;
};

}  // namespace

// The port reads `d_.mainWindow` and not the parameter, which has been moved from by then. Its
// lookups find null until build() has created the windows.
CallWindowsAssembly::CallWindowsAssembly(Dependencies dependencies)
    : d_(std::move(dependencies)),
      port_(std::make_unique<ShellCallWindows>(d_.mainWindow, [this] { return audioCallWindow_.get(); },
                                               [this] { return incomingCallPanel_.get(); },
                                               [this] { return floatingPanel_.get(); })) {
  port_->setVideoCallWindow([this] { return videoCallWindow_.get(); }, [this] { return videoPiP_.get(); });
}

// Defined here, where the includes above make the types held by the unique_ptr members complete,
// as destroying them requires.
CallWindowsAssembly::~CallWindowsAssembly() = default;

CallWindows& CallWindowsAssembly::port() { return *port_; }

// Dereferences a pointer that build() sets, so it must not be called earlier; the same holds for
// windowOperations().
CallManagerOperations& CallWindowsAssembly::managerOperations() { return *managerOperations_; }

CallWindowOperations& CallWindowsAssembly::windowOperations() { return *windowOperations_; }

// Takes effect once: a later call returns without looking at the manager it was given. The order
// of steps matters. `calls_` and `images_` are handed to the windows, `windowOperations_` must
// exist before buildCallWindows sets the openers on it, and `pushCalls_` comes last because it
// dereferences the incoming-call panel.
void CallWindowsAssembly::build(std::shared_ptr<NativeCallManager> manager) {
  if (manager_) return;
  manager_ = std::move(manager);
  calls_ = std::make_unique<ManagerCallControl>(*manager_);
  // Reads the setting whenever it is called, so a change made after build() is seen.
  auto screenshotsAllowed = [&defaults = d_.defaults] {
    return defaults.boolValue(NativeCallManager::kScreenshotAccessKey);
  };
  callWindow_ = std::make_unique<NativeCallWindow>(NativeCallWindow::Collaborators{
      d_.queue, d_.captureAuthorization, d_.strings, screenshotsAllowed, {}, NativeCallWindow::kVideoFailSafeSeconds,
      &d_.placement});
  managerOperations_ = std::make_unique<NativeCallManagerOperations>(*manager_);
  windowOperations_ = std::make_unique<AppCallWindowOperations>(*callWindow_, d_.alerts);
  // The panel does not exist yet. The lookup returns null until buildIncomingAndPreCall has made
  // it.
  windowOperations_->setIncomingCallPanel([this] { return incomingCallPanel_.get(); });
  images_ = std::make_unique<CallImageLoader>();
  buildCallWindows();
  buildIncomingAndPreCall();
  pushCalls_ = std::make_unique<ManagerIncomingCallPushTarget>(*manager_, *incomingCallPanel_);
}

// The floating panel, the audio and the video call windows and the video's
// picture-in-picture panel, which raise and hide one another.
void CallWindowsAssembly::buildCallWindows() {
  // The audio and video calls' GTK windows, while their controllers hold one.
  auto audioCallGtk = std::make_shared<AudioCallWindowGtk*>(nullptr);
  // Both holders are shared between two lambdas: the window factory writes the newest GTK window
  // and the floating panel's lookup reads it. They own nothing and are not reset when a window
  // goes, so they may be followed only while the controller's hasWindow() is true, which the
  // lookups test first.
  auto videoCallGtk = std::make_shared<VideoCallWindowGtk*>(nullptr);
  FloatingPanelHostGtk::Windows floatingWindows;
  floatingWindows.audioCallWindow = [this, audioCallGtk]() -> GtkWindow* {
    return audioCallWindow_ && audioCallWindow_->hasWindow() && *audioCallGtk ? (*audioCallGtk)->window().gobj()
                                                                              : nullptr;
  };
  // A missing function or a null window gives an empty list, so the list never carries a null
  // entry.
  floatingWindows.mainWindows = [mainWindow = d_.mainWindow] {
    GtkWindow* window = mainWindow ? mainWindow() : nullptr;
    return window ? std::vector<GtkWindow*>{window} : std::vector<GtkWindow*>{};
  };
  floatingWindows.videoCallWindow = [this, videoCallGtk]() -> GtkWindow* {
    return videoCallWindow_ && videoCallWindow_->hasWindow() && *videoCallGtk ? (*videoCallGtk)->window().gobj()
                                                                              : nullptr;
  };
  // The null checks are needed because the host is created before either controller. The audio
  // controller is asked whether or not it has a window, the video controller only while it holds
  // one.
  floatingWindows.raiseCallWindows = [this] {
    if (audioCallWindow_) audioCallWindow_->raiseAboveAppWindows();
    if (videoCallWindow_ && videoCallWindow_->hasWindow()) videoCallWindow_->orderFront();
  };
  floatingWindows.showVideoPictureInPicture = [this] {
    if (videoPiP_) videoPiP_->showIfActive();
  };
  floatingWindows.hideVideoPictureInPicture = [this] {
    if (videoPiP_) videoPiP_->hide();
  };
  floatingPanelHost_ = std::make_unique<FloatingPanelHostGtk>(d_.queue, d_.placement, std::move(floatingWindows));
  const std::string defaultAvatarURL = defaultAvatarPictureURL(d_.service);
  // Created between the host, which it takes by reference, and the two call windows, which take
  // the panel by reference.
  floatingPanel_ = NativeCallFloatingPanel::create(
      {d_.queue, *calls_, d_.strings, d_.theme, *floatingPanelHost_,
       FloatingCallPanelGtk::factory({d_.placement, d_.strings, defaultAvatarURL, images_.get()}),
       [this](bool cameraOff) { calls_->setCameraOff(cameraOff); }});
  outputRouting_ = std::make_unique<RouterAudioOutputRouting>(d_.audioRouter);
  // The image loader and the output routing go in as raw pointers, so the assembly's objects must
  // outlive the windows built with these options.
  AudioCallViewOptions audioView;
  audioView.defaultAvatarURL = defaultAvatarURL;
  audioView.subscriberBadgeURL = subscriberBadgeImageURL(d_.service);
  audioView.images = images_.get();
  audioView.logoFile = d_.logoFile;
  audioView.outputRouting = outputRouting_.get();
  audioCallWindow_ = NativeAudioCallWindow::create(
      {{*calls_, d_.captureAuthorization, d_.strings, d_.theme, *floatingPanel_, d_.alerts},
       [audioCallGtk, build = AudioCallWindowGtk::factory({d_.placement, d_.strings, audioView})](
           const CallWindowSetup& setup, AudioCallViewModel& model, AudioCallActions actions,
           CallWindowDelegate& delegate) {
         // The cast below holds because this factory builds an AudioCallWindowGtk. The address is
         // noted before ownership passes to the controller.
         auto window = build(setup, model, std::move(actions), delegate);
         *audioCallGtk = static_cast<AudioCallWindowGtk*>(window.get());
         return window;
       }});
  windowOperations_->setAudioCallOpener([this](const OutgoingCallRequest& request) {
    // Filled by position: name, number, picture, subscriber flag, dark mode, then two flags of
    // which the last marks an outgoing call. A callee without a picture gives an empty string.
    audioCallWindow_->open({request.callee.name, request.callee.OrvikID, request.callee.avatarURL.value_or(""),
                            request.callee.isSubscribed, request.isDarkMode, false, true});
  });
  // The audio factory was given a copy of `audioView`, so its values can still be read here and
  // both windows show the same pictures and logo.
  VideoCallViewOptions videoView;
  videoView.defaultAvatarURL = audioView.defaultAvatarURL;
  videoView.subscriberBadgeURL = audioView.subscriberBadgeURL;
  videoView.images = images_.get();
  videoView.logoFile = audioView.logoFile;
  videoView.outputRouting = outputRouting_.get();
  videoView.defaults = &d_.defaults;
  // An empty session gives a null preview instead of being dereferenced. The picture-in-picture
  // panel below uses the same function.
  videoView.cameraSource = [](const CameraSessionHandle& session) { return session ? session->preview : nullptr; };
  shareThumbnails_ = std::make_unique<X11ScreenShareThumbnailer>();
  videoView.thumbnailer = shareThumbnails_.get();
  videoCallWindow_ = NativeVideoCallWindow::create(
      {{*calls_, d_.captureAuthorization, d_.strings, d_.theme, *floatingPanel_, d_.alerts},
       [this] {
         // Read from the manager when the controller asks, so a name or picture that changes after
         // build() is picked up.
         const auto& kept = manager_->state().kept;
         return LocalCallIdentity{kept.myDisplayName, kept.myUserNumber, kept.myAvatarURL};
       },
       [this] { return videoPiP_.get(); },
       [videoCallGtk, build = VideoCallWindowGtk::factory({d_.placement, d_.strings, videoView})](
           const CallWindowSetup& setup, VideoCallViewModel& model, VideoCallActions actions,
           CallWindowDelegate& delegate) {
         auto window = build(setup, model, std::move(actions), delegate);
         *videoCallGtk = static_cast<VideoCallWindowGtk*>(window.get());
         return window;
       }});
  // Comes after the video window because it takes that window's model. The window in turn reaches
  // this panel through a lookup, which is what lets the two refer to each other.
  videoPiP_ = NativeVideoPiP::create(
      {*calls_, videoCallWindow_->model(), [this] { videoCallWindow_->raiseAboveAppWindows(); },
       [] { return StageRect{}; }, [this] { return calls_->isScreenshotAccessAllowed(); },
       VideoPiPPanelGtk::factory({d_.placement, videoView.cameraSource, defaultAvatarURL, images_.get()})});
  windowOperations_->setVideoCallOpener([this](const OutgoingCallRequest& request) {
    VideoCallWindowRequest open = videoCallRequest(
        VideoCallEntry::outgoing, {request.callee.name, request.callee.OrvikID, request.callee.avatarURL.value_or("")},
        request.callee.isSubscribed, request.isDarkMode);
    // videoCallRequest takes only the callee's details, so the user's own name and picture are
    // added afterwards.
    open.localName = request.myName;
    open.localImageUrl = request.myImage;
    videoCallWindow_->open(open);
  });
}

// Each camera object refers to the one before it: the source, the pre-call camera on top of it,
// then the preview for ringing calls. The pre-call window and the incoming-call preview share that
// one pre-call camera.
void CallWindowsAssembly::buildIncomingAndPreCall() {
  const std::string defaultAvatarURL = defaultAvatarPictureURL(d_.service);
  cameras_ = makeDeviceCameraSource();
  preCallCamera_ = std::make_unique<SourcePreCallCamera>(*cameras_, d_.queue);
  incomingCameraPreview_ = std::make_unique<PreviewCameraForIncomingCalls>(*preCallCamera_, d_.captureAuthorization);
  incomingCallPanel_ = IncomingCallPanel::create(
      {*calls_, IncomingCallPanelGtk::factory({d_.placement, d_.strings, defaultAvatarURL, images_.get()}),
       incomingCameraPreview_.get()});
  preCallWindow_ = NativePreCallWindow::create(
      {d_.queue, d_.captureAuthorization, d_.strings,
       PreCallWindowGtk::factory({d_.strings, defaultAvatarURL, images_.get(), &d_.placement}), preCallCamera_.get(),
       [&defaults = d_.defaults] { return defaults.boolValue(NativeCallManager::kScreenshotAccessKey); },
       [this] {
         // Read before closeWindow(), since afterwards it could no longer tell whether there was a
         // web call window to close.
         const bool open = callWindow_->window() != nullptr;
         callWindow_->closeWindow();
         return open;
       }});
  // From here on the page's pre-call messages reach a window; until then a request to show one is
  // only logged.
  windowOperations_->setPreCallWindow([this] { return preCallWindow_.get(); });
}

void CallWindowsAssembly::setMainPage(std::weak_ptr<platform::PageScriptSink> page) {
  // Copied here and moved in the next line; the other way round, this window would receive an
  // empty weak_ptr.
  callWindow_->setMainPage(page);
  preCallWindow_->setMainPage(std::move(page));
}

}  // namespace orvik
