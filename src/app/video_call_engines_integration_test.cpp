// A video call between two call engines of this program in one process, seen
// through the real video call window on an X display of the test's own with
// a window manager (openbox). Bob (4712 on phoneB) calls Ann (4711 on deskA)
// through the local call server (tools/devservice) over real WebRTC on
// loopback; both cameras are synthetic colour bars. Ann's engine is wired as
// the program wires it: the call manager, the shell's call-window port, the
// video call window with its view, the return-to-call panel and the
// picture-in-picture panel, and the desktop's screen share. The pointer
// presses real pixels through XTest. A screenshot of each state is written
// to the test's output folder.
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include <api/media_stream_interface.h>
#include <api/video/i420_buffer.h>
#include <api/video/video_frame.h>
#include <api/video/video_sink_interface.h>
#include <rtc_base/time_utils.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calls/control/incoming/incoming_call.h"
#include "calls/control/native_call_manager.h"
#include "calls/control/shared/call_port_backends.h"
#include "calls/control/shared/call_strings.h"
#include "calls/control/shared/test_support/recording_call_ports.h"
#include "calls/control/test_support/channel_tap.h"
#include "calls/media/call_media_capture.h"
#include "calls/media/call_peer_connection.h"
#include "calls/media/call_peer_connection_internal.h"
#include "calls/media/local_video_source.h"
#include "calls/media/test_support/loopback_call.h"
#include "calls/screens/call_ended_overlay.h"
#include "calls/screens/connected_video_stage.h"
#include "calls/screens/screen_share_picker_view.h"
#include "calls/screens/screen_share_thumbnails.h"
#include "calls/screens/test_support/synthetic_video_source.h"
#include "calls/screens/test_support/widget_tree.h"
#include "calls/screens/video_call_controls_gtk.h"
#include "calls/screens/video_paintable.h"
#include "calls/screens/video_pip_view.h"
#include "calls/signaling/test_support/call_server.h"
#include "calls/windows/call_engine_ports.h"
#include "calls/windows/floating_call_panel_gtk.h"
#include "calls/windows/floating_panel_host_gtk.h"
#include "calls/windows/native_call_floating_panel.h"
#include "calls/windows/native_video_call_window.h"
#include "calls/windows/native_video_pip.h"
#include "calls/windows/test_support/openbox_display.h"
#include "calls/windows/video_call_window_gtk.h"
#include "platform/capture/capture_authorization.h"
#include "platform/dispatch/glib_main_queue.h"
#include "platform/page/recording_page_script_sink.h"
#include "platform/settings/user_defaults.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/temp_dir.h"
#include "platform/windows/window_placement.h"
#include "platform/windows/window_teardown.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace orvik {
namespace {

using Kind = CallState::Kind;
using testing::kColourBars;
using testing::Rgb;
using testing::colourDistance;
using testing::nearestBar;

constexpr const char* kSuite = "VideoCallEnginesIntegration";

// A camera whose frames are the test's still colour bars (white to black from
// left to right), so that a picture tells which way round it is drawn.
class ColourBarCamera final : public CameraSource {
 public:
  std::vector<CameraDevice> captureDevices() override {
    // Small and slow: two encoders and the window's drawing share a loaded
    // machine, and a starved connection stops answering its consent checks.
    return {CameraDevice{"colour-bars-0", "Colour bars", CameraPosition::unspecified, {{320, 180, {{1, 15}}}}}};
  }
  std::shared_ptr<CameraCapturer> makeCapturer() override { return std::make_shared<Capturer>(); }

 private:
  // Plays the camera with one thread that hands the same still picture to two places: the
  // session's preview source, fixed for the capturer's life, and the target, which may be
  // exchanged while the thread runs.
  class Capturer final : public CameraCapturer {
   public:
    Capturer() : session_(std::make_shared<CameraSessionRef>(CameraSessionRef{makeLocalVideoSource()})) {}
    // The thread uses this object's members, and destroying a std::thread that is still joinable
    // ends the process, so it is joined first.
    ~Capturer() override { halt(); }
    void setTarget(VideoSourceHandle target) override {
      // The pump holds the same lock while it delivers to the target, so once this returns the
      // former target gets no further frame from it.
      std::lock_guard lock(mutex_);
      target_ = std::move(target);
    }
    void start(const CameraDevice&, const CameraFormat& format, int fps, StartCompletion completion) override {
      // A second start replaces the first: assigning to pump_ while it is still joinable would end
      // the process.
      halt();
      running_ = true;
      // A rate of 0 is raised to 1, since the frame interval below divides by it.
      pump_ = std::thread([this, width = format.width, height = format.height, fps = std::max(fps, 1)] {
        // The picture is made once and shared by the frames; what changes from one to the next is
        // the timestamp.
        const auto buffer = testing::colourBarsFrame(width, height, 0);
        auto next = std::chrono::steady_clock::now();
        while (running_) {
          const auto frame = webrtc::VideoFrame::Builder()
                                 .set_video_frame_buffer(buffer)
                                 .set_timestamp_us(rtc::TimeMicros())
                                 .set_rotation(webrtc::kVideoRotation_0)
                                 .build();
          if (auto* preview = localVideoSource(session_->preview)) preview->deliverFrame(frame);
          {
            std::lock_guard lock(mutex_);
            if (auto* target = localVideoSource(target_)) target->deliverFrame(frame);
          }
          // The next time is counted from the schedule and not from the clock, so a late frame
          // does not shift those after it. At 15 frames a second the step is 66,666 microseconds.
          next += std::chrono::microseconds(1'000'000 / fps);
          std::this_thread::sleep_until(next);
        }
      });
      if (completion) completion(std::nullopt);
    }
    void stop(std::function<void()> completion) override {
      halt();
      if (completion) completion();
    }
    CameraSessionHandle session() override { return session_; }

   private:
    // May be called again, or before a start, thanks to the joinable check. It waits for the pump
    // to wake from its sleep, up to about a frame interval, and must not run on the pump's own
    // thread, which would then join itself.
    void halt() {
      running_ = false;
      if (pump_.joinable()) pump_.join();
    }
    std::mutex mutex_;
    VideoSourceHandle target_;
    CameraSessionHandle session_;
    std::atomic<bool> running_{false};
    std::thread pump_;
  };
};

// The program's capture (CallMediaCapture) over the colour-bar camera, with a
// microphone that is always there (the connection's own test microphone
// makes the sound).
class SyntheticCallCapture final : public CallCapture {
 public:
  bool hasMicrophone() override { return true; }
  bool hasCamera() override { return true; }
  void prewarmCamera() override { capture_.prewarmCamera(); }
  CameraSessionHandle cameraSession() override { return capture_.cameraSession(); }
  void startWithCameraOff() override { capture_.isCameraOff = true; }
  void stopCapture() override { capture_.stopCapture(); }
  void startCapture(bool withVideo, CaptureCompletion completion) override {
    // Turns the capture's error into the plain text that the call engine's port expects; an empty
    // optional means success in both forms, and a missing completion is tolerated.
    capture_.startCapture(withVideo, [completion = std::move(completion)](const std::optional<CaptureError>& error) {
      if (completion) completion(error ? std::optional<std::string>(error->description) : std::nullopt);
    });
  }
  void attachVideo(VideoTrackHandle track, VideoSourceHandle source) override {
    capture_.videoTrack = track;
    capture_.videoSource = source;
  }
  void setMuted(bool muted) override { capture_.isMuted = muted; }
  void setCameraOff(bool off) override { capture_.isCameraOff = off; }

 private:
  // Declared before capture_, which is constructed with it: members are built in this order and
  // destroyed in the reverse one, so the camera is there for the whole life of the capture.
  ColourBarCamera camera_;
  CallMediaCapture capture_{camera_, [](const std::string&, const std::string&) {}};
};

// The colour in the middle of the frames a remote track delivers.
class CentreColour final : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  // Converts the middle pixel from limited-range YUV to RGB. The chroma planes have half the size
  // in both directions, so a 320 by 180 frame is read at 160,90 for luma and at 80,45 for chroma.
  // Luma 235 with both chromas at 128 gives 1.164 * 219, cut to 254 in each channel; luma 16 gives
  // black.
  void OnFrame(const webrtc::VideoFrame& frame) override {
    auto buffer = frame.video_frame_buffer()->ToI420();
    const int x = buffer->width() / 2, y = buffer->height() / 2;
    const double luma = buffer->DataY()[y * buffer->StrideY() + x] - 16.0;
    const double u = buffer->DataU()[(y / 2) * buffer->StrideU() + x / 2] - 128.0;
    const double v = buffer->DataV()[(y / 2) * buffer->StrideV() + x / 2] - 128.0;
    auto clamp = [](double c) { return static_cast<int>(std::clamp(c, 0.0, 255.0)); };
    // Frames may arrive on a WebRTC thread while the test reads the colour from the main one. The
    // lock is taken after the conversion, so a reader waits only for the assignment.
    std::lock_guard lock(mutex_);
    last_ = {clamp(1.164 * luma + 1.596 * v), clamp(1.164 * luma - 0.392 * u - 0.813 * v),
             clamp(1.164 * luma + 2.017 * u)};
    ++count_;
  }
  Rgb last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }
  int count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  Rgb last_{0, 0, 0};
  int count_ = 0;
};

class RecordingAlerts final : public CallAlerts {
 public:
  void showCallAlert(const std::string& title, const std::string&) override { titles.push_back(title); }
  std::vector<std::string> titles;
};

class GrantedCapture final : public platform::CaptureAuthorization {
 public:
  platform::CaptureAuthorizationStatus status(platform::CaptureDevice) const override {
    return platform::CaptureAuthorizationStatus::authorized;
  }
  // Answers before request returns, so no permission dialog or later callback comes into the
  // call's timing.
  void request(platform::CaptureDevice, std::function<void(bool)> done) override { done(true); }
};

// Bob's program: its engine with recording windows, the colour-bar camera.
struct Bob {
  explicit Bob(const std::string& serverURL) {
    // The engine gets Bob's own members as its ports. They are initialised before this body runs,
    // and the destructor lets go of the manager before they are destroyed.
    NativeCallManager::Collaborators c{
        CallSignalingService::make(serverURL, socketio::soupTransportFactory(), [](std::string_view) {}),
        peer, tones, windows, alerts, capture, share, displaySleep, defaults};
    c.strings = &strings;
    c.log = [](const std::string&) {};
    manager = NativeCallManager::create(std::move(c));
    manager->setWebView(page);
    manager->setCredentials({"4712", "phoneB", "tok-4712-0123456789", "Bob", ""});
  }
  ~Bob() {
    // The sink is destroyed with the members, after this body. Detaching it first keeps the track
    // from delivering a frame into freed memory.
    if (sink && windows.remoteVideoTrack) windows.remoteVideoTrack->track->RemoveSink(sink.get());
    // The track is the connection's: it goes before the connection's threads.
    windows.remoteVideoTrack.reset();
    manager.reset();
    testing::closeAndRelease(peer);
  }
  // Looks for a whole line, exactly as recorded. Nothing here clears the log, so a line once
  // written keeps being found for the rest of the test.
  bool portsHave(const std::string& line) const { return std::find(ports.begin(), ports.end(), line) != ports.end(); }

  testing::TempDir folder;
  platform::UserDefaults defaults{folder / "defaults.json"};
  // Stands before the recording ports below, which are constructed with it and write their lines
  // into it.
  testing::PortLog ports;
  testing::RecordingCallWindows windows{ports};
  testing::RecordingCallAlerts alerts{ports};
  SyntheticCallCapture capture;
  testing::RecordingCallTones tones{ports};
  testing::FakeCallScreenShare share{ports};
  testing::FakeDisplaySleepInhibitor displaySleep{ports};
  CallStrings strings{[](const std::string&) {}};
  std::shared_ptr<CallPeerConnection> peer = CallPeerConnection::create({}, testing::loopbackHooks(true));
  std::shared_ptr<platform::RecordingPageScriptSink> page = std::make_shared<platform::RecordingPageScriptSink>();
  std::shared_ptr<NativeCallManager> manager;
  std::unique_ptr<CentreColour> sink;
};

class VideoCallEnginesIntegration : public ::testing::Test {
 protected:
  // A machine that cannot provide the desktop or lacks XTest skips the test, while a tool that is
  // there but does not start fails it. GoogleTest calls TearDown in both cases, which is why that
  // method copes with parts that were not built.
  void SetUp() override {
    const testing::OpenboxDisplay::Options screen{.home = home_.path(), .exportDisplay = true};
    if (auto why = testing::OpenboxDisplay::unavailable(screen)) GTEST_SKIP() << *why;
    ASSERT_TRUE(testing::startGtk()) << "needs a display: run under xvfb-run";
    std::string error;
    openbox_ = testing::OpenboxDisplay::start(screen, error);
    ASSERT_TRUE(openbox_) << error;
    xdisplay_ = openbox_->x();
    int event = 0, code = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(xdisplay_, &event, &code, &major, &minor)) GTEST_SKIP() << "no XTest on Xvfb";
    server_ = testing::CallServer::start(testing::CallServerOptions{}, error);
    ASSERT_TRUE(server_) << error;
    // The server has to be running by now, since both engines are constructed with its address.
    bob_ = std::make_unique<Bob>(server_->url());
    buildAnn();
  }

  // Ann's program, wired as the composition root wires it.
  void buildAnn() {
    // Ann lets the program's own windows be shared (the test's windows are
    // this process's).
    defaults_.setBool(NativeCallManager::kScreenshotAccessKey, true);
    placement_ = platform::makeWindowPlacement();
    screenShare_ = makeDesktopCallScreenShare();
    // These lambdas look their objects up when called, which breaks a circle: the manager needs
    // these windows, the floating panel needs the call control made from the manager, and the
    // windows need the floating panel. Until floating_ is built further down, the last lambda
    // returns null.
    windows_ = std::make_unique<ShellCallWindows>(
        [this] { return main_; }, [] { return nullptr; }, [] { return nullptr; },
        [this] { return floating_.get(); });
    NativeCallManager::Collaborators c{
        CallSignalingService::make(server_->url(), socketio::soupTransportFactory(), [](std::string_view) {}),
        peer_, tones_, *windows_, alerts_, capture_, *screenShare_, displaySleep_, defaults_};
    c.strings = &strings_;
    c.captureAuthorization = &authorization_;
    c.log = [this](const std::string& line) { lines_.push_back(line); };
    manager_ = NativeCallManager::create(std::move(c));
    manager_->setWebView(page_);
    manager_->setCredentials({"4711", "deskA", "tok-4711-0123456789", "Ann", ""});
    // The windows and panels below act on the call through this adapter, so it comes after the
    // manager and before them.
    calls_ = std::make_unique<ManagerCallControl>(*manager_);

    FloatingPanelHostGtk::Windows hostWindows;
    hostWindows.videoCallWindow = [this]() -> GtkWindow* {
      // The controller is asked first because videoGtk_ is not reset when the window goes away; a
      // non-null pointer alone does not prove that there is a window.
      return video_ && video_->hasWindow() && videoGtk_ ? videoGtk_->window().gobj() : nullptr;
    };
    hostWindows.audioCallWindow = [] { return static_cast<GtkWindow*>(nullptr); };
    // A test without a main window leaves main_ null, and the host then gets an empty list and not
    // a list holding a null.
    hostWindows.mainWindows = [this] { return main_ ? std::vector<GtkWindow*>{main_} : std::vector<GtkWindow*>{}; };
    hostWindows.raiseCallWindows = [this] {
      if (video_ && video_->hasWindow()) video_->orderFront();
    };
    // The host is built before the picture-in-picture panel, so this and the next callback check
    // for it when they are called.
    hostWindows.showVideoPictureInPicture = [this] {
      if (pip_) pip_->showIfActive();
    };
    hostWindows.hideVideoPictureInPicture = [this] {
      if (pip_) pip_->hide();
    };
    host_ = std::make_unique<FloatingPanelHostGtk>(platform::mainQueue(), *placement_, std::move(hostWindows));
    floating_ = NativeCallFloatingPanel::create(
        {platform::mainQueue(), *calls_, strings_, nullptr, *host_,
         FloatingCallPanelGtk::factory({*placement_, strings_, ""}),
         [this](bool cameraOff) { calls_->setCameraOff(cameraOff); }, [](const std::string&) {}});

    // The view options carry a bare pointer to the thumbnailer, so it has to outlive the call
    // window; TearDown releases it after the windows are gone.
    thumbnailer_ = std::make_unique<X11ScreenShareThumbnailer>();
    VideoCallViewOptions view;
    view.defaults = &defaults_;
    view.thumbnailer = thumbnailer_.get();
    view.cameraSource = [](const CameraSessionHandle& session) { return session ? session->preview : nullptr; };
    // The window and the picture-in-picture panel refer to each other. The window is made first
    // and finds the panel through a lambda, because the panel needs the window's model at its own
    // creation.
    video_ = NativeVideoCallWindow::create(
        {{*calls_, authorization_, strings_, nullptr, *floating_, alerts_, [](const std::string&) {}},
         [] { return LocalCallIdentity{"Ann", "4711", ""}; }, [this] { return pip_.get(); },
         [this, build = VideoCallWindowGtk::factory({*placement_, strings_, view})](
             const CallWindowSetup& setup, VideoCallViewModel& model, VideoCallActions actions,
             CallWindowDelegate& delegate) {
           // Wraps the real factory to catch the window it makes. Ownership goes on to the caller,
           // and the test keeps a plain pointer for reaching the widgets. The static_cast relies
           // on this factory producing a VideoCallWindowGtk.
           auto window = build(setup, model, std::move(actions), delegate);
           videoGtk_ = static_cast<VideoCallWindowGtk*>(window.get());
           return window;
         }});
    pip_ = NativeVideoPiP::create(
        {*calls_, video_->model(), [this] { video_->raiseAboveAppWindows(); }, [] { return StageRect{}; },
         [this] { return calls_->isScreenshotAccessAllowed(); },
         [this, build = VideoPiPPanelGtk::factory({*placement_, view.cameraSource, ""})](
             const VideoPiPSetup& setup, VideoCallViewModel& model, VideoPiPActions actions) {
           // The same wrapping as for the call window: the caller owns the panel, and pipGtk_ just
           // points at it.
           auto panel = build(setup, model, std::move(actions));
           pipGtk_ = static_cast<VideoPiPPanelGtk*>(panel.get());
           return panel;
         }});
    // Closes the last gap in the wiring: the shell's port was built before the two windows existed
    // and learns here how to find them.
    windows_->setVideoCallWindow([this] { return video_.get(); }, [this] { return pip_.get(); });
  }

  void TearDown() override {
    // The call is ended while both engines and the server still run, so that hanging up goes its
    // normal way before anything is taken apart.
    if (manager_ && manager_->isInCall()) manager_->endCall();
    // Without a manager the condition holds at once, so a skipped test does not spend the 10
    // seconds here.
    testing::runMainLoopUntil([&] { return !manager_ || manager_->callState().kind() == Kind::idle; }, 10.0);
    bob_.reset();
    // Ann's parts go roughly in the reverse of their building order: the panel before the window
    // whose model it uses, the panels before the call control, and that before the manager it was
    // made from.
    pip_.reset();
    video_.reset();
    floating_.reset();
    host_.reset();
    calls_.reset();
    manager_.reset();
    // Closed after the manager is let go, in the same order as in Bob's destructor.
    if (peer_) testing::closeAndRelease(peer_);
    windows_.reset();
    screenShare_.reset();
    for (GtkWindow* w : others_) platform::retireWindow(w);
    if (main_) platform::retireWindow(main_);
    // The condition is never true, so this simply runs the main loop for half a second. It gives
    // GTK time to finish with the retired windows while their display is still there.
    testing::iterateUntil([] { return false; }, 0.5);
    thumbnailer_.reset();
    // Released last of the parts named here, because the windows above live on its display.
    openbox_.reset();
  }

  GtkWindow* plainWindow(const char* title, int width, int height, const char* colour) {
    // GTK itself keeps a toplevel alive until it is destroyed, so a window made here has to be put
    // in main_ or others_ for TearDown to retire it.
    GtkWindow* w = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(w, title);
    gtk_window_set_default_size(w, width, height);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = std::string("window { background: ") + colour + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(w)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference to the provider, so the one from its creation can
    // go.
    g_object_unref(css);
    gtk_window_present(w);
    return w;
  }

  // Where a point of `widget` is on the screen.
  std::pair<int, int> onScreen(Gtk::Widget& widget, double x, double y) {
    // Goes through three coordinate systems: from the widget to its toplevel, from there to the
    // surface, whose origin may lie outside the toplevel because of the shadow, and then to the
    // screen by asking X, since GTK 4 does not report window positions. With the point at 10,10 in
    // the toplevel, a transform of 20,20 and the surface at 100,50, the result is 130,80.
    GtkWidget* w = widget.gobj();
    GtkNative* native = gtk_widget_get_native(w);
    graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y)), out;
    if (!gtk_widget_compute_point(w, GTK_WIDGET(native), &in, &out)) out = in;
    double dx = 0, dy = 0;
    gtk_native_get_surface_transform(native, &dx, &dy);
    int rootX = 0, rootY = 0;
    ::Window child = None;
    XTranslateCoordinates(xdisplay_, GDK_SURFACE_XID(gtk_native_get_surface(native)), DefaultRootWindow(xdisplay_),
                          static_cast<int>(out.x + dx), static_cast<int>(out.y + dy), &rootX, &rootY, &child);
    return {rootX, rootY};
  }
  void movePointer(int x, int y) {
    // Screen -1 means the one the pointer is on. The flush is needed because Xlib would otherwise
    // keep the request in its buffer.
    XTestFakeMotionEvent(xdisplay_, -1, x, y, CurrentTime);
    XFlush(xdisplay_);
  }
  // A left click, as a person's pointer makes it.
  void clickAt(int x, int y) {
    movePointer(x, y);
    // Lets GTK handle the pointer's arrival before the button goes down, so that the press finds
    // the widget under the pointer already entered.
    testing::iterateUntil([] { return false; }, 0.1);
    // Press and release are sent together and the main loop is not run afterwards: on return the
    // click has not been handled yet, and the caller waits for its effect.
    XTestFakeButtonEvent(xdisplay_, 1, True, CurrentTime);
    XTestFakeButtonEvent(xdisplay_, 1, False, CurrentTime);
    XFlush(xdisplay_);
  }
  void click(Gtk::Widget& widget) {
    // The press lands on whatever window is at that pixel, so the middle of the widget must be
    // laid out and uncovered when this is called.
    const auto [x, y] = onScreen(widget, widget.get_width() / 2.0, widget.get_height() / 2.0);
    clickAt(x, y);
  }

  // The window's area on the screen: left, top, width, height.
  std::array<int, 4> frameOf(GtkWindow* window) {
    const auto [x, y] = onScreen(*Glib::wrap(GTK_WIDGET(window)), 0, 0);
    // The widget's size stands for screen pixels here, which holds at a display scale of 1.
    return {x, y, gtk_widget_get_width(GTK_WIDGET(window)), gtk_widget_get_height(GTK_WIDGET(window))};
  }
  // A point of the main window that the call window does not cover.
  std::pair<int, int> bareMainPoint() {
    const auto main = frameOf(main_);
    const auto call = frameOf(videoGtk_->window().gobj());
    // Tries points 20 pixels apart, row by row from 10 pixels inside the top left corner, and
    // takes the first outside the call window. With the main window at 0,0 and the call window
    // starting at 200,100, that is 10,10.
    for (int y = main[1] + 10; y < main[1] + main[3]; y += 20) {
      for (int x = main[0] + 10; x < main[0] + main[2]; x += 20) {
        const bool inCall = x >= call[0] && x < call[0] + call[2] && y >= call[1] && y < call[1] + call[3];
        if (!inCall) return {x, y};
      }
    }
    // Reached when the call window covers all the points tried; the corner is then the remaining
    // guess.
    return {main[0] + 5, main[1] + 5};
  }

  // Bob calls Ann on video; her program rings and she accepts on the panel.
  void connectCall() {
    // Counted before the call is made, so that the wait below looks at frames from this call and
    // not at earlier traffic.
    const auto mark = server_->reportCount();
    bob_->manager->makeCall(CallUser{"4711", "Ann", std::nullopt, "4711", false}, CallType::video);
    const auto offer = server_->runMainLoopUntilFrame("4712", "offer", mark);
    ASSERT_TRUE(offer) << "Bob's offer never reached the server";
    // Ann's side is started directly, as a notification of the call would start it. The identifier
    // PUSH-B1 is passed again on accepting, so both steps name the same call.
    manager_->incomingCall().prepareSignalingForIncoming("4712", std::optional<std::string>("Bob"), false, "PUSH-B1",
                                                         "", false, false, true, false);
    // Accepting waits until Bob's offer has been stored on Ann's side as well; its passing through
    // the server does not yet mean that.
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return manager_->incomingCall().pendingRemoteOffer().has_value(); },
                                          20.0));
    manager_->incomingCall().acceptFromPanel("4712", "Bob", false, "PUSH-B1", true);
    ASSERT_TRUE(testing::runMainLoopUntil(
        [&] {
          // Both ends have to be connected, as one can get there before the other. A failed
          // assertion leaves just this helper, so callers check HasFatalFailure before going on.
          return manager_->callState().kind() == Kind::connected &&
                 bob_->manager->callState().kind() == Kind::connected;
        },
        40.0))
        << "Ann " << static_cast<int>(manager_->callState().kind()) << ", Bob "
        << static_cast<int>(bob_->manager->callState().kind());
  }

  // The window is drawn again when the window manager maps it anew (as a
  // raise without the focus does): the picture is taken once there is one.
  void screenshot(Gtk::Widget& widget, const std::string& name) {
    testing::settle(widget);
    // Expected and not asserted: a missing picture marks the test as failed but lets its remaining
    // steps run.
    EXPECT_TRUE(testing::iterateUntil([&] { return !testing::saveScreenshot(widget, kSuite, name).empty(); }, 10.0))
        << "no picture of " << name;
  }
  std::optional<testing::WidgetPicture> pictureOf(Gtk::Widget& widget) {
    std::optional<testing::WidgetPicture> picture;
    // Each round builds a new picture in place of an unusable one, and does so only while the
    // widget is shown.
    testing::iterateUntil([&] { return testing::isShown(widget) && (picture.emplace(widget), picture->valid()); },
                          10.0);
    // The last attempt may have been unusable; dropping it means that callers get a valid picture
    // or nothing.
    if (picture && !picture->valid()) picture.reset();
    return picture;
  }

  // The order of the conditions matters: the controller is asked first because the plain pointer
  // outlives the window. The last condition waits for openbox, since a window that GTK has opened
  // may not be managed yet.
  bool windowShown() { return video_->hasWindow() && videoGtk_ && openbox_->managed(videoGtk_->window().gobj()); }
  bool pipShown() {
    // Follows windowShown: the panel's pointer is used only after its controller has said that the
    // panel is shown.
    return pip_->isShown() && pipGtk_ && openbox_->managed(pipGtk_->window().gobj());
  }

  testing::TempDir home_;
  std::unique_ptr<testing::OpenboxDisplay> openbox_;
  ::Display* xdisplay_ = nullptr;
  platform::GlibMainQueue queue_;
  platform::ScopedMainQueue mainQueue_{queue_};
  std::unique_ptr<testing::CallServer> server_;
  std::unique_ptr<Bob> bob_;

  // Ann.
  platform::UserDefaults defaults_{home_ / "defaults.json"};
  testing::PortLog ports_;
  testing::RecordingCallTones tones_{ports_};
  testing::FakeDisplaySleepInhibitor displaySleep_{ports_};
  RecordingAlerts alerts_;
  SyntheticCallCapture capture_;
  GrantedCapture authorization_;
  CallStrings strings_{[](const std::string&) {}};
  std::shared_ptr<CallPeerConnection> peer_ = CallPeerConnection::create({}, testing::loopbackHooks(true));
  std::shared_ptr<platform::RecordingPageScriptSink> page_ = std::make_shared<platform::RecordingPageScriptSink>();
  std::unique_ptr<platform::WindowPlacement> placement_;
  std::unique_ptr<CallScreenShare> screenShare_;
  std::unique_ptr<ShellCallWindows> windows_;
  std::shared_ptr<NativeCallManager> manager_;
  std::unique_ptr<ManagerCallControl> calls_;
  std::unique_ptr<FloatingPanelHostGtk> host_;
  std::shared_ptr<NativeCallFloatingPanel> floating_;
  std::unique_ptr<ScreenShareThumbnailer> thumbnailer_;
  std::shared_ptr<NativeVideoCallWindow> video_;
  // Set by the wrapped factory and not owned; use it only while video_ reports a window.
  VideoCallWindowGtk* videoGtk_ = nullptr;
  std::shared_ptr<NativeVideoPiP> pip_;
  VideoPiPPanelGtk* pipGtk_ = nullptr;
  GtkWindow* main_ = nullptr;
  std::vector<GtkWindow*> others_;
  std::vector<std::string> lines_;
};

// One call carried through its whole life, where each stage starts from the state the one before
// left: connected, swapped, controls hidden, picture in picture, expanded again, ended. A step
// moved or taken out changes what the later ones find.
TEST_F(VideoCallEnginesIntegration, AConnectedCallShowsBothPicturesSwapsHidesControlsGoesToPictureInPictureAndEnds) {
  main_ = plainWindow("Orvik", 1240, 860, "#dde3ea");
  ASSERT_TRUE(testing::iterateUntil([&] { return openbox_->managed(main_); }, 60.0))
      << "openbox did not manage a plain window";
  connectCall();
  // The assertions in connectCall return from that helper alone; without this check the test would
  // go on without a call.
  if (HasFatalFailure()) return;
  auto bobTap = std::make_shared<testing::ChannelTap>(bob_->manager);
  // Puts the tap in as the delegate of Bob's connection, built over his manager. It collects the
  // texts from the data channel, which the end of the test searches for "endCall".
  bob_->peer->setDelegate(bobTap);
  ASSERT_TRUE(testing::iterateUntil([&] { return windowShown(); }, 20.0)) << "the video call window did not open";
  Gtk::Window& shown = videoGtk_->window();
  VideoCallView& view = videoGtk_->view();
  ASSERT_NE(view.stage(), nullptr);
  ConnectedVideoStage& stage = *view.stage();

  // Bob's camera arrives over the connection and fills the stage; Ann's own
  // camera is in the tile.
  ASSERT_TRUE(testing::iterateUntil(
      [&] {
        // Five frames from both feeds show that pictures keep coming, and the width shows that the
        // stage has been laid out; the positions sampled below are worked out from its size.
        return videoPaintableFrameCount(stage.remoteFeed().paintable()) >= 5 &&
               videoPaintableFrameCount(stage.cameraFeed().paintable()) >= 5 && stage.get_width() > 400;
      },
      30.0))
      << "remote " << videoPaintableFrameCount(stage.remoteFeed().paintable()) << ", camera "
      << videoPaintableFrameCount(stage.cameraFeed().paintable());
  testing::settle(shown);
  const double midY = stage.get_height() / 2.0;
  // Reads the bars at a tenth and at nine tenths of the width. Bar numbers grow from left to right
  // in the camera's picture, so left below right means drawn as sent and left above right means
  // mirrored.
  auto mainBars = [&](const testing::WidgetPicture& picture) {
    return std::pair{nearestBar(picture.at(stage.get_width() * 0.1, midY)),
                     nearestBar(picture.at(stage.get_width() * 0.9, midY))};
  };
  // Taken once and used again after the swap, which is why the controls must not hide in between
  // and move the tile.
  const StageRect tile = stage.tileTarget();
  // The same comparison inside the tile: one at x 600 that is 160 wide is read at 616 and at 744.
  auto tileBars = [&](const testing::WidgetPicture& picture) {
    const double y = tile.y + tile.height / 2;
    return std::pair{nearestBar(picture.at(tile.x + tile.width * 0.1, y)),
                     nearestBar(picture.at(tile.x + tile.width * 0.9, y))};
  };
  {
    const auto drawn = pictureOf(stage);
    ASSERT_TRUE(drawn) << "the stage was never drawn";
    const testing::WidgetPicture& picture = *drawn;
    const auto [left, right] = mainBars(picture);
    EXPECT_LT(left, right) << "Bob's picture large, as he sends it";
    const auto [tileLeft, tileRight] = tileBars(picture);
    EXPECT_GT(tileLeft, tileRight) << "Ann's camera mirrored in the tile";
  }
  const auto texts = testing::shownTexts(shown);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Bob"), texts.end());
  screenshot(shown, "connected");

  // A click on the tile swaps the pictures; it is the tile's click, not one
  // on the picture that would hide the controls (and move the tile).
  movePointer(2, 2);
  // Gives GTK time to see the pointer in the corner, so that the move to the tile counts as a
  // fresh arrival.
  testing::iterateUntil([] { return false; }, 0.2);
  clickAt(onScreen(stage, tile.x + tile.width / 2, tile.y + tile.height / 2).first,
          onScreen(stage, tile.x + tile.width / 2, tile.y + tile.height / 2).second);
  ASSERT_TRUE(testing::iterateUntil([&] { return video_->model()->isSwapped; }, 5.0)) << "the click did not swap";
  // A click that wrongly reached the picture below would hide the controls a moment later; the
  // pause lets that show before the check.
  testing::iterateUntil([] { return false; }, 0.3);
  EXPECT_TRUE(view.controlsShown()) << "the tile's click also hid the controls";
  testing::settle(shown);
  {
    const auto drawn = pictureOf(stage);
    ASSERT_TRUE(drawn) << "the stage was never drawn";
    const testing::WidgetPicture& picture = *drawn;
    const auto [left, right] = mainBars(picture);
    // Both comparisons are the reverse of those before the swap, because mirroring belongs to
    // Ann's camera and moves with it.
    EXPECT_GT(left, right) << "Ann's mirrored camera large";
    const auto [tileLeft, tileRight] = tileBars(picture);
    EXPECT_LT(tileLeft, tileRight) << "Bob in the tile";
  }
  screenshot(shown, "swapped");

  // The pointer comes over the window and leaves it: the controls go a few
  // seconds later and take no clicks.
  movePointer(2, 2);
  testing::iterateUntil([] { return false; }, 0.2);
  const auto [stageX, stageY] = onScreen(stage, stage.get_width() / 2.0, stage.get_height() / 2.0);
  movePointer(stageX, stageY);
  // The pointer has to be over the stage first: the controls must be seen shown before their going
  // can be put down to the pointer leaving.
  ASSERT_TRUE(testing::iterateUntil([&] { return view.controlsShown(); }, 5.0));
  movePointer(2, 2);
  ASSERT_TRUE(testing::iterateUntil([&] { return !view.controlsShown(); }, 10.0)) << "the controls stayed";
  // A bar that is invisible but still a target would go on taking the clicks meant for the picture
  // beneath it.
  EXPECT_FALSE(view.controlsBar().get_can_target());
  testing::settle(shown);
  screenshot(shown, "controls-hidden");

  // A click on the main window puts it over the call window: the
  // picture-in-picture panel appears at the top right.
  const auto [mainX, mainY] = bareMainPoint();
  clickAt(mainX, mainY);
  ASSERT_TRUE(testing::iterateUntil([&] { return pipShown(); }, 20.0)) << "no picture-in-picture panel";
  GtkWindow* panel = pipGtk_->window().gobj();
  // The window manager sets this state in its own time after the panel is mapped, so it is waited
  // for and not checked once.
  ASSERT_TRUE(testing::iterateUntil([&] { return openbox_->hasState(panel, "_NET_WM_STATE_ABOVE"); }, 10.0));
  testing::iterateUntil([] { return false; }, 0.5);
  {
    const auto [left, top] = onScreen(pipGtk_->window(), 0, 0);
    const int right = left + gtk_widget_get_width(GTK_WIDGET(panel));
    // The screen is 1280 wide and the margin 20, so the right edge should be at 1260; anything
    // from 1248 to 1272 passes. The top may lie between 20 and 60.
    EXPECT_NEAR(right, 1280 - 20, 12) << "left " << left << " top " << top;
    EXPECT_GE(top, 20);
    EXPECT_LE(top, 20 + 40);
  }
  EXPECT_TRUE(openbox_->isAbove(panel, main_));
  testing::settle(pipGtk_->window());
  screenshot(pipGtk_->window(), "picture-in-picture");

  // Expand: the panel goes and the call window is back in front.
  click(pipGtk_->view().expandButton());
  // Both halves are needed: a hidden panel alone would also fit a call window that stayed behind
  // the main one.
  ASSERT_TRUE(testing::iterateUntil(
      [&] { return !pip_->isShown() && openbox_->isAbove(shown.gobj(), main_); }, 10.0))
      << "the expand button did not bring the call window back";

  // Closing the window during the call ends it: Bob hears "endCall" and Ann
  // sees the call-ended card until her program closes the window.
  const auto mark = server_->reportCount();
  // Asks for closing in the way a title bar's close button does, so the window's own handling of
  // the request runs and can keep it open for the card.
  gtk_window_close(shown.gobj());
  ASSERT_TRUE(testing::iterateUntil([&] { return testing::isShown(view.callEndedCard()); }, 10.0))
      << "no call-ended card";
  // The card is drawn inside the call window, so the window must outlast the close request until
  // the engine takes it down.
  EXPECT_TRUE(video_->hasWindow());
  const auto endedTexts = testing::shownTexts(shown);
  EXPECT_NE(std::find(endedTexts.begin(), endedTexts.end(), "Call Ended"), endedTexts.end());
  screenshot(shown, "call-ended");
  // "endCall" goes to Bob through the call server and, while the connection
  // answers, over its data channel as well; the server's copy always gets
  // there.
  const auto ended = server_->runMainLoopUntilFrame("4711", "endCall", mark, 10.0);
  EXPECT_TRUE(ended) << "no endCall frame from Ann through the server";
  // The frame is looked into only if one came, since the expectation above does not stop the test.
  if (ended) {
    EXPECT_TRUE((*ended)["frame"].value("to", "").starts_with("4712")) << ended->dump();
  }
  EXPECT_TRUE(testing::runMainLoopUntil([&] { return !bob_->manager->isInCall(); }, 10.0)) << "Bob's call went on";
  // The copy over the data channel depends on whether the connection still answers, so it is
  // recorded as a property of the test run and not required.
  const bool overChannel = std::find(bobTap->texts.begin(), bobTap->texts.end(), "endCall") != bobTap->texts.end();
  RecordProperty("endCallOverDataChannel", overChannel ? "yes" : "no");
  EXPECT_TRUE(testing::iterateUntil([&] { return !video_->hasWindow(); }, 10.0)) << "the window stayed after the card";
  EXPECT_TRUE(testing::iterateUntil([&] { return !pip_->hasPanel(); }, 5.0)) << "the panel stayed after the window";
}

TEST_F(VideoCallEnginesIntegration, TheSharePickerListsTheWindowsSharesTheChosenOneWithBobAndPreselectsItNextTime) {
  main_ = plainWindow("Orvik", 900, 640, "#dde3ea");
  GtkWindow* notes = plainWindow("Notes one", 360, 260, "#2f7fd0");
  GtkWindow* sheet = plainWindow("Sheet two", 360, 260, "#d0308a");
  // Stored before the first assertion, so that TearDown retires both windows even if the test
  // stops early.
  others_ = {notes, sheet};
  ASSERT_TRUE(testing::iterateUntil([&] { return openbox_->managed(main_) && openbox_->managed(notes) &&
                                          openbox_->managed(sheet); }, 60.0))
      << "openbox did not manage a plain window";
  connectCall();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(testing::iterateUntil([&] { return windowShown(); }, 20.0)) << "the video call window did not open";
  Gtk::Window& shown = videoGtk_->window();
  VideoCallView& view = videoGtk_->view();
  testing::settle(shown);
  // Brings the pointer over the window first, because the button sits in the controls, which may
  // be hidden. The test uses this both to open the picker and to stop a running share. Its
  // assertions leave just the lambda, hence the check after each use.
  auto pressShareButton = [&] {
    const auto [x, y] = onScreen(shown, shown.get_width() / 2.0, shown.get_height() / 2.0);
    movePointer(x, y);
    ASSERT_TRUE(testing::iterateUntil([&] { return view.controlsShown(); }, 5.0));
    VideoBtn* button = view.controlsBar().button(VideoControl::screenShare);
    ASSERT_NE(button, nullptr) << "no share button in a connected video call";
    click(*button);
  };
  // Searches for part of the title, so text that a window title has around it does not matter. The
  // first match counts, and no match gives an empty result.
  auto cardIndex = [](ScreenSharePickerOverlay& picker, const std::string& title) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < picker.cards().size(); ++i) {
      if (picker.cards()[i]->title().find(title) != std::string::npos) return i;
    }
    return std::nullopt;
  };

  // The desktop lists the test's windows; the call window itself is left out.
  pressShareButton();
  if (HasFatalFailure()) return;
  // The picker opens before its pictures are there; waiting for them lets the loop below expect
  // one on each card.
  ASSERT_TRUE(testing::iterateUntil([&] { return view.picker() && view.picker()->thumbnailsApplied(); }, 20.0))
      << "no picker with pictures";
  ScreenSharePickerOverlay* picker = view.picker();
  std::vector<std::string> titles;
  for (auto* card : picker->cards()) {
    titles.push_back(card->title());
    EXPECT_TRUE(card->hasThumbnail()) << card->title();
  }
  const auto notesCard = cardIndex(*picker, "Notes one");
  const auto sheetCard = cardIndex(*picker, "Sheet two");
  // Both indexes are dereferenced further down, so the test stops here if either window is missing
  // from the list.
  ASSERT_TRUE(notesCard && sheetCard) << ::testing::PrintToString(titles);
  EXPECT_FALSE(cardIndex(*picker, "Video Call")) << ::testing::PrintToString(titles);
  testing::settle(shown);
  screenshot(shown, "share-picker");

  // Choose the sheet and share it: Bob's picture becomes the sheet.
  click(*picker->cards()[*sheetCard]);
  ASSERT_TRUE(testing::iterateUntil([&] { return picker->picker().selectedWindowIndex() == sheetCard; }, 5.0));
  click(picker->shareButton());
  // The picker is gone from here on, so the pointer taken above must not be used again until it is
  // fetched anew.
  ASSERT_TRUE(testing::iterateUntil([&] { return view.picker() == nullptr; }, 5.0)) << "the picker stayed";
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return bob_->portsHave("remote sharing true"); }, 15.0))
      << "Bob never heard of the share";
  ASSERT_TRUE(bob_->windows.remoteVideoTrack);
  // Kept in Bob and not in the test, so that his destructor can detach it from the track before it
  // is destroyed.
  bob_->sink = std::make_unique<CentreColour>();
  bob_->windows.remoteVideoTrack->track->AddOrUpdateSink(bob_->sink.get(), rtc::VideoSinkWants());
  // Nothing of ours may cover the sheet while it is being sent.
  gtk_window_present(sheet);
  // The background given to the sheet window above, #d0308a; the two have to be changed together.
  const Rgb sheetColour{0xd0, 0x30, 0x8a};
  // The distance leaves room for the losses of video encoding and colour conversion. The wait
  // looks at the newest frame, so pictures that arrive before the sheet do no harm.
  EXPECT_TRUE(testing::runMainLoopUntil([&] { return colourDistance(bob_->sink->last(), sheetColour) < 90; }, 20.0))
      << "Bob sees " << bob_->sink->last().r << "," << bob_->sink->last().g << "," << bob_->sink->last().b
      << " after " << bob_->sink->count() << " frames";
  EXPECT_TRUE(video_->model()->isScreenSharing);
  screenshot(shown, "sharing");

  // Stop; the next time the picker opens the sheet is chosen already.
  video_->raiseAboveAppWindows();
  // The result is left unchecked: this just gives the window time to come up over the sheet, which
  // was put in front for sharing and could otherwise take the click.
  testing::iterateUntil([&] { return openbox_->isAbove(shown.gobj(), sheet); }, 5.0);
  pressShareButton();
  if (HasFatalFailure()) return;
  // Waiting until Bob hears of the end makes sure that the next press opens the picker and does
  // not meet a share still running.
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return bob_->portsHave("remote sharing false"); }, 15.0))
      << "the share did not stop";
  pressShareButton();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(testing::iterateUntil([&] { return view.picker() && view.picker()->thumbnailsApplied(); }, 20.0));
  picker = view.picker();
  // Looked up again, because the desktop may list the windows in another order than the first
  // time.
  const auto again = cardIndex(*picker, "Sheet two");
  ASSERT_TRUE(again);
  EXPECT_EQ(picker->picker().selectedWindowIndex(), again) << "the last choice is preselected";
  testing::settle(shown);
  screenshot(shown, "share-picker-preselected");
  click(picker->cancelButton());
  EXPECT_TRUE(testing::iterateUntil([&] { return view.picker() == nullptr; }, 5.0));
}

TEST_F(VideoCallEnginesIntegration, WithNoCallRunningTheWindowClosesAndNothingIsSent) {
  // The program's port opens the window of a call that is already gone.
  windows_->openVideoCallWindow("Bob", "4712", "", false, true, false);
  // The window must really be up before it is closed, or the check for its absence below would
  // pass without testing anything.
  ASSERT_TRUE(testing::iterateUntil([&] { return windowShown(); }, 20.0)) << "the video call window did not open";
  testing::settle(videoGtk_->window());
  screenshot(videoGtk_->window(), "no-call");
  const auto mark = server_->reportCount();
  gtk_window_close(videoGtk_->window().gobj());
  EXPECT_TRUE(testing::iterateUntil([&] { return !video_->hasWindow(); }, 5.0)) << "the window stayed";
  // Nothing is expected, so a passing run waits the full half second. The mark taken before
  // closing keeps earlier reports out of the search.
  EXPECT_FALSE(server_->waitForReport([](const nlohmann::json& r) { return r.value("event", "") == "call"; }, 0.5,
                                      mark))
      << "a call frame went out without a call";
  EXPECT_EQ(manager_->callState().kind(), Kind::idle);
}

}  // namespace
}  // namespace orvik
