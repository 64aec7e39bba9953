// The X11 screen source under Xvfb: the window list with our own windows and
// their titles, a window share whose frames reach the other engine in a
// call, and a display share that covers the windows it must keep out.
#include "calls/media/desktop_screen_source.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <thread>

#include <api/media_stream_interface.h>
#include <modules/desktop_capture/desktop_capture_types.h>

#include "calls/media/call_peer_connection_internal.h"
#include "calls/media/local_video_source.h"
#include "calls/media/screen_share_capture.h"
#include "calls/media/test_support/frame_counter.h"
#include "calls/media/test_support/loopback_call.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/test_support/private_x_display.h"
#include "platform/test_support/scoped_environment.h"
#include "platform/test_support/wait_for.h"

#include <gio/gio.h>

// Xlib last: its macros (None, Bool, Status) break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

namespace orvik {
namespace {

using namespace std::chrono_literals;
using orvik::testing::FrameCounter;
using orvik::testing::onPeerQueue;

// Keeps the luma of one pixel of the last frame.
class PixelProbe final : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  PixelProbe(int x, int y) : x_(x), y_(y) {}
  void OnFrame(const webrtc::VideoFrame& frame) override {
    auto buffer = frame.video_frame_buffer()->ToI420();
    // A frame too small to hold the pixel is not counted, so frames() tells how many readings were
    // taken.
    if (x_ >= buffer->width() || y_ >= buffer->height()) return;
    // Frames arrive on the capturing thread while the test reads on its own.
    std::lock_guard lock(mutex_);
    // Rows are stride bytes apart, which can be more than the width.
    luma_ = buffer->DataY()[y_ * buffer->StrideY() + x_];
    ++frames_;
  }
  int frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  int luma() const {
    std::lock_guard lock(mutex_);
    return luma_;
  }

 private:
  const int x_, y_;
  mutable std::mutex mutex_;
  int frames_ = 0;
  // No real luma is negative, so -1 means that no frame has been read yet.
  int luma_ = -1;
};

// Plain X11 windows of this process, as a toolkit would mark them.
class TestWindows {
 public:
  TestWindows() : display_(XOpenDisplay(nullptr)) {}
  ~TestWindows() {
    if (!display_) return;
    for (auto window : windows_) XDestroyWindow(display_, window);
    XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  // Call only when ok() is true, as SetUp makes sure. The window has no border and gets its
  // process id, title and class before it is mapped, so a listing that sees it on the screen sees
  // those marks too. No window type is set, which makes it layer 0.
  Window open(const std::string& title, int x, int y, int width, int height, unsigned long colour) {
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = colour;
    const Window window = XCreateWindow(display_, RootWindow(display_, screen), x, y, width, height, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWBackPixel, &attributes);
    // A long, because Xlib takes 32-bit property items as C longs.
    const long pid = getpid();
    XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False),
                    XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    // XClassHint has no const fields. XSetClassHint only reads them, so the casts are harmless.
    XClassHint hint{const_cast<char*>("orvikdesk-test"), const_cast<char*>("OrvikDeskTest")};
    XSetClassHint(display_, window, &hint);
    XMapRaised(display_, window);
    // The source under test uses other connections, so the server must have handled these requests
    // before the window is listed or captured.
    XSync(display_, False);
    windows_.push_back(window);
    return window;
  }
  // Repaints every window (a compositing redirect may have dropped them).
  void repaint() {
    // Clearing fills the window with its background pixel, which is all these windows ever show.
    for (auto window : windows_) XClearWindow(display_, window);
    XSync(display_, False);
  }

 private:
  Display* display_;
  std::vector<Window> windows_;
};

// The suite's tests run on a display of their own: a display share reads the
// whole screen, where on a shared display another test's window may lie over
// the place it looks, and another test may move the pointer.
class DesktopScreenSourceIntegration : public ::testing::Test {
 protected:
  // One server for the suite, kept until the process ends: the screen source
  // keeps its X connections for the life of the process, and a connection
  // whose server went away would end the process at its next request.
  static orvik::testing::PrivateXDisplay& suiteDisplay() {
    static auto* display = new orvik::testing::PrivateXDisplay;
    return *display;
  }
  struct OnSuiteDisplay {
    // Done in a constructor because the members that follow open the display named by DISPLAY
    // while the fixture is built, before SetUp runs. If the server did not start, the environment
    // stays as it was and SetUp fails the test.
    OnSuiteDisplay() {
      if (!suiteDisplay().error().empty()) return;
      environment.set("DISPLAY", suiteDisplay().name());
      environment.unset("WAYLAND_DISPLAY");
    }
    orvik::testing::ScopedEnvironment environment;
  };
  // A fatal failure here keeps the test body from running, so the bodies can use `windows` without
  // checking it.
  void SetUp() override {
    ASSERT_TRUE(suiteDisplay().error().empty()) << suiteDisplay().error();
    ASSERT_TRUE(windows.ok()) << "the X display cannot be opened";
  }
  // Work posted to the main queue runs only when it is turned here, while capturing goes on in
  // real time on its own thread. Each round therefore drains the queue, repaints, checks the
  // condition and sleeps for 10 ms. False means that the limit passed first.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    orvik::testing::WaitLimit end(std::chrono::duration<double>(limit).count());
    while (!end.passed()) {
      main.runUntilIdle();
      windows.repaint();
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::optional<ShareableContent> list(bool onScreenOnly) {
    std::optional<ShareableContent> result;
    bool answered = false;
    source.listContent(onScreenOnly, [&](std::optional<ShareableContent> content, const std::string&) {
      // The source answers on its sample queue. Passing the result through the main queue means
      // that both variables are written on the test's thread, inside pumpUntil.
      main.post([&, content] {
        result = content;
        answered = true;
      });
    });
    EXPECT_TRUE(pumpUntil([&] { return answered; }));
    return result;
  }
  // The pointer leads into `content`, so it is good only as long as that object lives unchanged.
  const ShareableWindow* find(const ShareableContent& content, Window id) {
    for (const auto& window : content.windows) {
      if (window.id == id) return &window;
    }
    return nullptr;
  }

  // First: the members below open their connections to it.
  OnSuiteDisplay onSuiteDisplay;
  platform::VirtualQueue main;
  // Declared after the queue it refers to, so it is destroyed first.
  platform::ScopedMainQueue scopedMain{main};
  TestWindows windows;
  X11ScreenSource source;
  // Matches the process id and class name that TestWindows puts on its windows, so the filter can
  // tell them as our own.
  const OwnApplicationIdentity own{getpid(), "OrvikDeskTest"};
};

TEST_F(DesktopScreenSourceIntegration, TheWindowListShowsOurOwnWindowsWithTheirTitles) {
  const auto notes = windows.open("Shared notes", 10, 10, 320, 240, 0x3080c0);
  // At 60 by 60 it is listed but must not be offered, which separates the raw list from the
  // filter's minimum size.
  const auto small = windows.open("Tiny", 400, 10, 60, 60, 0xc08030);
  const auto content = list(/*onScreenOnly=*/true);
  ASSERT_TRUE(content);
  ASSERT_FALSE(content->displays.empty());
  EXPECT_GT(content->displays[0].width, 0);
  const auto* listed = find(*content, notes);
  ASSERT_TRUE(listed);
  // The label joins the class name from WM_CLASS with the title from _NET_WM_NAME.
  EXPECT_EQ(screenShareWindowTitle(*listed), "OrvikDeskTest — Shared notes");
  EXPECT_EQ(listed->owner->processId, getpid());
  EXPECT_EQ(listed->layer, 0);
  ASSERT_TRUE(find(*content, small));

  const auto offered = filterShareableWindows(content->windows, {}, /*allowOwnWindows=*/true, own);
  const auto offers = [&](Window id) {
    return std::any_of(offered.begin(), offered.end(), [&](const auto& w) { return w.id == id; });
  };
  EXPECT_TRUE(offers(notes));
  EXPECT_FALSE(offers(small)) << "too small to offer";
  // The same list with own windows turned off: the large window must now go because of its owner,
  // not its size.
  const auto offeredWithoutOwn = filterShareableWindows(content->windows, {}, /*allowOwnWindows=*/false, own);
  EXPECT_FALSE(std::any_of(offeredWithoutOwn.begin(), offeredWithoutOwn.end(),
                           [&](const auto& w) { return w.id == notes; }));
  // An exact comparison works because the display is private to the suite and each test destroys
  // its windows. The tiny window belongs here too, as this set has no minimum size.
  EXPECT_EQ(source.ownVisibleWindows(), (std::set<std::uint32_t>{static_cast<std::uint32_t>(notes),
                                                                  static_cast<std::uint32_t>(small)}));
}

TEST_F(DesktopScreenSourceIntegration, AWindowShareReachesTheOtherEngineAndStoppingPutsTheCameraBack) {
  const auto shared = windows.open("Slides", 20, 20, 320, 240, 0xe0e0a0);
  orvik::testing::LoopbackCall call{main};
  // An empty text means that the call connected.
  ASSERT_EQ(call.connect({}, /*allowAllCandidates=*/true), "");
  VideoTrackHandle screen, camera;
  VideoSourceHandle screenSource;
  // The callback hands over the new screen track, the source that feeds it, and the camera track
  // to put back later.
  call.caller->makeVideoTrack("screen0", [&](VideoTrackHandle t, VideoSourceHandle s, VideoTrackHandle c) {
    screen = t;
    screenSource = s;
    camera = c;
  });
  ASSERT_TRUE(call.pumpUntil([&] { return screen != nullptr; }, 10s));
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->track->id(), "video0");

  ScreenShareCapture capture(source, own, [](const std::string&) {});
  capture.setDelegate(screenSource);
  const auto content = list(true);
  ASSERT_TRUE(content && find(*content, shared));
  // The outer optional is empty until the start is answered, and the inner one holds the error
  // text. An answer without an inner value is a success, hence the ASSERT_FALSE on *started below.
  std::optional<std::optional<std::string>> started;
  capture.startCapture(*find(*content, shared), {}, false, [&](const std::optional<std::string>& e) { started = e; });
  ASSERT_TRUE(pumpUntil([&] { return started.has_value(); }));
  ASSERT_FALSE(*started) << **started;

  bool replaced = false;
  call.caller->replaceLocalVideoTrack(screen, [&] { replaced = true; });
  ASSERT_TRUE(call.pumpUntil([&] { return replaced; }, 10s));
  // The receivers are read on the callee's peer queue, and the result is carried back to the
  // test's thread.
  rtc::scoped_refptr<webrtc::VideoTrackInterface> remote = onPeerQueue(*call.callee, [&] {
    rtc::scoped_refptr<webrtc::VideoTrackInterface> track;
    for (const auto& receiver : webrtcConnection(*call.callee)->GetReceivers()) {
      if (receiver->media_type() == cricket::MEDIA_TYPE_VIDEO) {
        track = rtc::scoped_refptr<webrtc::VideoTrackInterface>(
            static_cast<webrtc::VideoTrackInterface*>(receiver->track().get()));
      }
    }
    return track;
  });
  ASSERT_TRUE(remote);
  FrameCounter frames;
  remote->AddOrUpdateSink(&frames, rtc::VideoSinkWants());
  // The fixture's pump is used here because it also repaints the window while the frames are
  // counted.
  const bool arrived = pumpUntil([&] { return frames.count() >= 20; }, 20s);
  // Removed before the assertion, since a failing ASSERT returns at once and `frames` lives on
  // this stack.
  remote->RemoveSink(&frames);
  ASSERT_TRUE(arrived) << frames.count();
  // The colour 0xe0e0a0 has a luma of about 200 and black has 16, so 40 tells them apart with
  // plenty of room for coding loss.
  EXPECT_GT(frames.meanLuma(), 40.0) << "the shared window is not black";
  // The limit is 15 plus a tenth, to allow for jitter in the measured rate.
  EXPECT_LE(frames.rate(), 16.5) << "at most 15 frames a second";
  // The window is 320 wide, so the picture came through unscaled.
  EXPECT_EQ(frames.width(), 320);

  bool stopped = false;
  capture.stopCapture([&] { stopped = true; });
  ASSERT_TRUE(pumpUntil([&] { return stopped; }));
  replaced = false;
  call.caller->replaceLocalVideoTrack(camera, [&] { replaced = true; });
  ASSERT_TRUE(call.pumpUntil([&] { return replaced; }, 10s));
  // Asks the caller's first video sender which track it carries. The two fallback texts make a
  // failure show whether the track or the sender was absent.
  const auto onSender = onPeerQueue(*call.caller, [&] {
    for (const auto& sender : webrtcConnection(*call.caller)->GetSenders()) {
      if (sender->media_type() == cricket::MEDIA_TYPE_VIDEO) return sender->track() ? sender->track()->id() : "none";
    }
    return std::string("no sender");
  });
  EXPECT_EQ(onSender, "video0") << "the camera track is back on the same sender";
  remote = nullptr;
  screen.reset();
  camera.reset();
  screenSource.reset();
}

// The darkest luma inside a square of the last frame.
class AreaProbe final : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  // The top-left corner and side length of the square, in pixels of the frame.
  AreaProbe(int x, int y, int size) : x_(x), y_(y), size_(size) {}
  void OnFrame(const webrtc::VideoFrame& frame) override {
    auto buffer = frame.video_frame_buffer()->ToI420();
    // The square has to fit whole. One that ends exactly at the edge passes: with size 16 in a
    // frame 1024 wide, x can be at most 1008.
    if (x_ + size_ > buffer->width() || y_ + size_ > buffer->height()) return;
    // Starts at the highest luma, so the first pixel can only keep or lower it. The scan uses a
    // local value and takes the lock only to publish the result.
    int darkest = 255;
    for (int row = y_; row < y_ + size_; ++row) {
      for (int column = x_; column < x_ + size_; ++column) {
        darkest = std::min<int>(darkest, buffer->DataY()[row * buffer->StrideY() + column]);
      }
    }
    std::lock_guard lock(mutex_);
    darkest_ = darkest;
    ++frames_;
  }
  int frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  int darkest() const {
    std::lock_guard lock(mutex_);
    return darkest_;
  }

 private:
  const int x_, y_, size_;
  mutable std::mutex mutex_;
  int frames_ = 0;
  // Stays -1 until a frame has been read, which is also below the limit of 100 the test waits for;
  // that is why it asks for a number of frames as well.
  int darkest_ = -1;
};

// Viewers of a shared screen see where the sharer points: the pointer is in
// the frames, at its place, for a display and for a window under it.
TEST_F(DesktopScreenSourceIntegration, SharedFramesCarryThePointerWhereItIs) {
  const auto window = windows.open("Slides", 100, 100, 400, 300, 0xffffff);
  // A connection of the test's own, for marking the window and moving the pointer.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  // Managed as a window manager would (the capturer asks which application
  // window is under the pointer by this mark).
  const long normalState[2] = {NormalState, 0};
  const Atom wmState = XInternAtom(display, "WM_STATE", False);
  XChangeProperty(display, window, wmState, wmState, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(normalState), 2);
  // Over the white window.
  XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, 300, 250);
  // The mark and the pointer's move must have reached the server before the first capture.
  XSync(display, False);
  struct Case {
    const char* name;
    ShareTarget target;
    // The pointer's place in the frame.
    int x, y;
  };
  // The pointer is at 300, 250 on the screen. A display's frame starts at the screen's corner, so
  // the place is the same there; the window's frame starts at 100, 100, which leaves 200, 150. The
  // second square begins 150 left of and 100 above that place: at 150, 150 on the display and at
  // 50, 50 in the window, both on white and clear of the pointer.
  const Case cases[] = {
      {"display", ShareableDisplay{webrtc::kFullDesktopScreenId, "screen", 1024, 768}, 300, 250},
      {"window", ShareableWindow{static_cast<std::uint32_t>(window), "Slides", std::nullopt, 0, 400, 300, true}, 200,
       150},
  };
  for (const auto& c : cases) {
    auto frames = makeLocalVideoSource();
    // Around the pointer, and a square of the same white window away from it.
    AreaProbe pointer(c.x - 8, c.y - 8, 16), away(c.x - 150, c.y - 100, 16);
    frames->source->AddOrUpdateSink(&pointer, rtc::VideoSinkWants());
    frames->source->AddOrUpdateSink(&away, rtc::VideoSinkWants());
    ScreenShareCapture capture(source, own, [](const std::string&) {});
    capture.setDelegate(frames);
    std::optional<std::optional<std::string>> started;
    capture.startCapture(c.target, {}, false, [&](const std::optional<std::string>& e) { started = e; });
    ASSERT_TRUE(pumpUntil([&] { return started.has_value(); })) << c.name;
    ASSERT_FALSE(*started) << c.name;
    // The dark pixels of the pointer are part of the wait, so a pointer that shows up a few frames
    // late still passes. The other probe must have frames too, or its reading below would mean
    // nothing.
    const bool seen = pumpUntil([&] { return pointer.frames() >= 3 && away.frames() >= 3 && pointer.darkest() < 100; });
    bool stopped = false;
    capture.stopCapture([&] { stopped = true; });
    pumpUntil([&] { return stopped; });
    // Both probes belong to this round of the loop, so they are taken off the source before the
    // round ends.
    frames->source->RemoveSink(&pointer);
    frames->source->RemoveSink(&away);
    EXPECT_TRUE(seen) << c.name << ": no pointer in the frames (darkest luma " << pointer.darkest() << ")";
    // White has a luma of 235, so a dark pixel here would mean that the pointer was drawn in the
    // wrong place or that the window was not captured.
    EXPECT_GE(away.darkest(), 200) << c.name << ": the window itself is white";
  }
  XCloseDisplay(display);
}

TEST_F(DesktopScreenSourceIntegration, ADisplayShareCoversTheWindowsItKeepsOut) {
  // Covers 100 to 299 across and 100 to 259 down, so the probe at 200, 180 is in its middle. The
  // second window starts at x 400, which puts the probe at 500, 180 in the middle of that one. The
  // display's frame starts at 0, 0, so screen and frame positions agree.
  const auto kept = windows.open("Video call", 100, 100, 200, 160, 0xffffff);
  windows.open("Editor", 400, 100, 200, 160, 0xffffff);
  auto frames = makeLocalVideoSource();
  PixelProbe inside(200, 180), beside(500, 180);
  frames->source->AddOrUpdateSink(&inside, rtc::VideoSinkWants());
  frames->source->AddOrUpdateSink(&beside, rtc::VideoSinkWants());

  ScreenShareCapture capture(source, own, [](const std::string&) {});
  capture.setDelegate(frames);
  const auto content = list(true);
  ASSERT_TRUE(content);
  std::optional<std::optional<std::string>> started;
  // The ids go in as 64-bit numbers and come back from appliedExcludedIDs as 32-bit ones, hence
  // the two casts.
  capture.startCapture(content->displays[0], {static_cast<std::uint64_t>(kept)}, false,
                       [&](const std::optional<std::string>& e) { started = e; });
  ASSERT_TRUE(pumpUntil([&] { return started.has_value(); }));
  ASSERT_FALSE(*started);
  EXPECT_EQ(capture.appliedExcludedIDs(), (std::set<std::uint32_t>{static_cast<std::uint32_t>(kept)}));
  // The start is answered before the first capture, so the frames have to be waited for
  // separately.
  const bool seen = pumpUntil([&] { return inside.frames() >= 3 && beside.frames() >= 3; });
  bool stopped = false;
  capture.stopCapture([&] { stopped = true; });
  pumpUntil([&] { return stopped; });
  frames->source->RemoveSink(&inside);
  frames->source->RemoveSink(&beside);
  ASSERT_TRUE(seen);
  // The cover is painted with luma 16, and 20 leaves a little slack. The second window shows that
  // only the chosen window was covered and not the whole frame.
  EXPECT_LE(inside.luma(), 20) << "the kept-out window is covered";
  EXPECT_GE(beside.luma(), 200) << "the other window shows";
}

// There is no desktop portal on the test machine: what can be checked is the
// picker's one entry and that a share without a portal fails instead of
// waiting for ever. The portal's callbacks come on GLib's default context,
// which the program's main loop runs; here the test turns it.
TEST(PortalScreenSource, OffersTheSystemDialogAndWithoutAPortalTheShareFails) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  }
  // Asks the bus itself whether the portal's name is taken, which does not start a portal. The
  // wait ends after 2000 ms, and a call without a reply counts as no portal.
  GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.portal.Desktop"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean hasPortal = FALSE;
  if (owner) {
    g_variant_get(owner, "(b)", &hasPortal);
    g_variant_unref(owner);
  }
  g_object_unref(bus);
  if (hasPortal) GTEST_SKIP() << "a desktop portal runs here: it would show its dialog";

  platform::VirtualQueue main;
  platform::ScopedMainQueue scopedMain(main);
  PortalScreenSource source;
  std::optional<ShareableContent> content;
  // This source answers inside the call, so the content can be checked without turning a queue.
  source.listContent(true, [&](std::optional<ShareableContent> c, const std::string&) { content = std::move(c); });
  ASSERT_TRUE(content);
  EXPECT_TRUE(content->systemPicker);
  ASSERT_EQ(content->displays.size(), 1u);
  EXPECT_EQ(content->displays[0].name, PortalScreenSource::kSystemPickerName);
  EXPECT_TRUE(content->windows.empty());

  ScreenShareCapture capture(source, {getpid(), ""}, [](const std::string&) {});
  capture.setDelegate(makeLocalVideoSource(true));
  std::optional<std::optional<std::string>> started;
  capture.startCapture(content->displays[0], {}, false, [&](const std::optional<std::string>& e) { started = e; });
  // Measured in real time, because the portal's failure comes over the bus and not from the
  // virtual queue.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!started && std::chrono::steady_clock::now() < end) {
    main.runUntilIdle();
    // Runs what is ready on GLib's default context without blocking, so the loop also gets back to
    // the main queue and to its time limit.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(started) << "the start neither succeeded nor failed";
  // The reverse of the other tests: the answer must carry an error text.
  EXPECT_TRUE(*started) << "a share without a portal cannot have started";
  EXPECT_FALSE(capture.isCapturing());
}

}  // namespace
}  // namespace orvik
