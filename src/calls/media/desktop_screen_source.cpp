/*
 * Lists what can be shared on a Linux desktop and turns a chosen screen or window into a stream of
 * I420 video frames. The X11 source reads the window tree over its own connections, while the
 * portal source offers one entry and leaves the choice to the system dialog. Both build a
 * DesktopStream, start it and then run it on the shared sample queue, where it captures, converts
 * and delivers each frame. Each X connection taken into use is handed to adoptXDisplay and given
 * back with releaseXDisplay, a pairing that the error paths keep too.
 */
#include "calls/media/desktop_screen_source.h"

#include <cstdlib>
#include <mutex>

#include <api/video/i420_buffer.h>
#include <api/video/video_frame.h>
#include <libyuv/convert.h>
#include <modules/desktop_capture/desktop_and_cursor_composer.h>
#include <modules/desktop_capture/desktop_capture_options.h>
#include <modules/desktop_capture/desktop_capturer.h>
#include <modules/desktop_capture/desktop_frame.h>
#include <modules/desktop_capture/linux/wayland/base_capturer_pipewire.h>
#include <modules/desktop_capture/linux/x11/shared_x_display.h>
#include <rtc_base/time_utils.h>

#include "calls/media/local_video_source.h"
#include "core/native_logger.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/x11/x11_error_routing.h"

// Xlib last: its macros (None, Bool, Status) break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

namespace orvik {
namespace {

// Lives as long as the process: streams and X connections are dropped on it.
platform::SerialQueue& sampleQueue() {
  static auto* queue = new platform::SerialQueue("orvik.call.screenshare.sample");
  return *queue;
}

// One X connection of ours, opened on first use, for the thread that uses it.
// The process-wide ones are never closed at exit: the X server may be gone
// by then (a test's own Xvfb), and Xlib would end the process with an error.
class XConnection {
 public:
  Display* get() {
    if (!display_) {
      // A failed open leaves display_ null, so the next call tries again.
      display_ = XOpenDisplay(nullptr);
      if (display_) platform::adoptXDisplay(display_);
    }
    return display_;
  }
  // After an error the connection may be gone: the next use opens a new one.
  void drop() {
    if (!display_) return;
    platform::releaseXDisplay(display_);
    XCloseDisplay(display_);
    display_ = nullptr;
  }
  ~XConnection() { drop(); }

 private:
  Display* display_ = nullptr;
};

// Copies one window property into a vector, so the caller has nothing of Xlib's to free. At most
// 1024 units of 32 bits (4096 bytes) are read, and a longer value is cut there. A missing property
// or a failed read gives nullopt. A property of a type other than the one asked for comes back
// with zero items, which is why the readers of numbers below test `items` before they look at the
// data.
std::optional<std::vector<unsigned char>> property(Display* display, Window window, Atom name, Atom type,
                                                   int& format, unsigned long& items) {
  Atom actualType = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, name, 0, 1024, False, type, &actualType, &format, &items, &remaining,
                         &data) != Success ||
      !data) {
    return std::nullopt;
  }
  // Xlib hands over 32-bit items as C longs, whatever the size of a long. With 8-byte longs, one
  // process id takes 8 bytes here and not 4, while a title of 12 items in format 8 takes 12 bytes.
  const std::size_t bytes = format == 32 ? items * sizeof(long) : items * static_cast<std::size_t>(format / 8);
  std::vector<unsigned char> value(data, data + bytes);
  XFree(data);
  if (actualType == 0) return std::nullopt;
  return value;
}

// The atoms one listing needs, interned once per listing and not once per window, since each
// lookup can cost a round trip to the server.
struct Atoms {
  explicit Atoms(Display* d)
      : wmState(XInternAtom(d, "WM_STATE", False)),
        pid(XInternAtom(d, "_NET_WM_PID", False)),
        name(XInternAtom(d, "_NET_WM_NAME", False)),
        utf8(XInternAtom(d, "UTF8_STRING", False)),
        type(XInternAtom(d, "_NET_WM_WINDOW_TYPE", False)),
        normal(XInternAtom(d, "_NET_WM_WINDOW_TYPE_NORMAL", False)),
        dialog(XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False)) {}
  Atom wmState, pid, name, utf8, type, normal, dialog;
};

// A window manager puts WM_STATE on the application windows it manages. Only its presence counts
// here, so a property of whatever type will do.
bool hasWmState(Display* display, Window window, const Atoms& atoms) {
  int format = 0;
  unsigned long items = 0;
  return property(display, window, atoms.wmState, AnyPropertyType, format, items).has_value();
}

// The application's window inside a top-level one: the top-level itself
// without a window manager, else the child the manager framed.
Window clientOf(Display* display, Window top, const Atoms& atoms) {
  if (hasWmState(display, top, atoms)) return top;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  // Stays the top-level window when the tree cannot be read or no direct child carries the mark.
  // Deeper levels are not searched.
  Window found = top;
  if (XQueryTree(display, top, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      if (hasWmState(display, children[i], atoms)) {
        found = children[i];
        break;
      }
    }
    if (children) XFree(children);
  }
  return found;
}

// Mixes two windows on purpose: size and map state come from the top-level `frame`, while id,
// process, title and class come from `client`. With a window manager's decorations the reported
// size is therefore that of the frame, and the id is that of the application's window inside it.
ShareableWindow describe(Display* display, Window client, const XWindowAttributes& frame, const Atoms& atoms) {
  ShareableWindow window;
  window.id = static_cast<std::uint32_t>(client);
  window.width = frame.width;
  window.height = frame.height;
  window.onScreen = frame.map_state == IsViewable;
  int format = 0;
  unsigned long items = 0;
  std::int64_t pid = 0;
  // The format is checked before the bytes are read as a long, because only 32-bit items are
  // stored that way.
  if (auto value = property(display, client, atoms.pid, XA_CARDINAL, format, items); value && format == 32 && items) {
    pid = static_cast<std::int64_t>(*reinterpret_cast<const long*>(value->data()));
  }
  if (auto value = property(display, client, atoms.name, atoms.utf8, format, items); value && format == 8) {
    window.title.assign(value->begin(), value->end());
  } else {
    char* name = nullptr;
    if (XFetchName(display, client, &name) && name) {
      window.title = name;
      XFree(name);
    }
  }
  // The class part of WM_CLASS is preferred and the instance part stands in when it is empty. Both
  // strings belong to Xlib and are freed once copied.
  XClassHint hint{};
  std::string className;
  if (XGetClassHint(display, client, &hint)) {
    if (hint.res_class) className = hint.res_class;
    if (className.empty() && hint.res_name) className = hint.res_name;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  // Either a process id or a class name is enough for an owner, so the id can be 0 here. The class
  // name serves as both of the owner's text fields.
  if (pid > 0 || !className.empty()) window.owner = OwningApplication{pid, className, className};
  window.layer = 0;
  // A window without a type stays at layer 0. One that has types goes to layer 1 unless a normal
  // or dialog type is among them: a dock alone gives 1, a dialog listed with some other type gives
  // 0.
  if (auto value = property(display, client, atoms.type, XA_ATOM, format, items); value && format == 32 && items) {
    const auto* types = reinterpret_cast<const long*>(value->data());
    window.layer = 1;
    for (unsigned long i = 0; i < items; ++i) {
      if (static_cast<Atom>(types[i]) == atoms.normal || static_cast<Atom>(types[i]) == atoms.dialog) window.layer = 0;
    }
  }
  return window;
}

// Top-level windows, front first.
std::optional<ShareableContent> listX11(Display* display, bool onScreenOnly) {
  if (!display) return std::nullopt;
  const Atoms atoms(display);
  const Window root = DefaultRootWindow(display);
  ShareableContent content;
  const int screen = DefaultScreen(display);
  content.displays.push_back(ShareableDisplay{webrtc::kFullDesktopScreenId, "Entire screen",
                                              DisplayWidth(display, screen), DisplayHeight(display, screen)});
  Window rootReturn = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  // nullopt means that the connection did not answer as it should, and both callers then drop it.
  if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count)) return std::nullopt;
  // The server lists children from back to front, so walking backwards puts the front window
  // first: with three children the order is 2, 1, 0. The comparison sees the value before the
  // decrement, so a count of 0 ends the loop at once and does not wrap.
  for (unsigned int i = count; i-- > 0;) {
    XWindowAttributes frame{};
    // A window can close after the tree was read. Its attributes then cannot be had, and it is
    // left out without failing the whole list.
    if (!XGetWindowAttributes(display, children[i], &frame)) continue;
    // Override-redirect windows, such as menus and tooltips, bypass the window manager, and
    // InputOnly windows have no pixels to share.
    if (frame.override_redirect || frame.c_class == InputOnly) continue;
    if (onScreenOnly && frame.map_state != IsViewable) continue;
    content.windows.push_back(describe(display, clientOf(display, children[i], atoms), frame, atoms));
  }
  if (children) XFree(children);
  // Waits until the server has handled every request, so errors caused by this listing arrive
  // before it returns.
  XSync(display, False);
  return content;
}

// One running capture on the sample queue: ticks at the configured rate,
// converts each frame to I420, covers the excluded windows and hands it on.
class DesktopStream final : public ScreenStream,
                            public webrtc::DesktopCapturer::Callback,
                            public std::enable_shared_from_this<DesktopStream> {
 public:
  // `x` is null for the portal. When it is set, startStream has adopted its display already, and
  // the destructor gives it back. The rate is held at 1 or more because tick divides by it.
  DesktopStream(std::unique_ptr<webrtc::DesktopCapturer> capturer, rtc::scoped_refptr<webrtc::SharedXDisplay> x,
                VideoSourceHandle frames, int fps, bool isDisplay, std::set<std::uint32_t> excluded,
                std::function<void(const std::string&)> stoppedBySystem)
      : capturer_(std::move(capturer)), x_(std::move(x)), frames_(std::move(frames)), fps_(std::max(1, fps)),
        isDisplay_(isDisplay), excluded_(std::move(excluded)), stoppedBySystem_(std::move(stoppedBySystem)) {}

  ~DesktopStream() override {
    // The capturer goes before the display is released, because it was built on that connection.
    // Left to member order it would go last, after x_.
    capturer_.reset();
    if (x_) platform::releaseXDisplay(x_->display());
  }

  // Sample queue: the capturer reports to this stream from here on.
  void start() { capturer_->Start(this); }

  // Sample queue. `started` runs once: at once, or with the first frame.
  void run(std::function<void(const std::optional<std::string>&)> started, bool waitForFirstFrame) {
    // Without waiting, `started` is answered before the first capture, so a capture that fails for
    // good is reported through stoppedBySystem_ instead.
    if (waitForFirstFrame) {
      pendingStart_ = std::move(started);
    } else {
      started(std::nullopt);
    }
    tick();
  }

  void stop(Done done) override {
    // Posted so that the capturer is dropped between captures and not in the middle of one. `self`
    // keeps the stream alive until this has run, even if the caller lets go of it at once.
    sampleQueue().post([self = shared_from_this(), done = std::move(done)] {
      self->running_ = false;
      self->capturer_.reset();
      // A start that still waits for its first frame gets its answer here. Taking the callback out
      // also ends the ownership loop it forms, since startStream's callback holds the stream that
      // stores it.
      if (self->pendingStart_) std::exchange(self->pendingStart_, {})(std::string("stopped"));
      if (done) done(std::nullopt);
    });
  }

  void updateExclusions(const std::set<std::uint32_t>& windows, Done done) override {
    {
      // The lock ends before `done` runs, so `done` may call back into this method. The new set
      // counts from the next frame that is covered.
      std::lock_guard lock(mutex_);
      excluded_ = windows;
    }
    if (done) done(std::nullopt);
  }

  void OnCaptureResult(webrtc::DesktopCapturer::Result result, std::unique_ptr<webrtc::DesktopFrame> frame) override {
    // The end of the capture is told in one place only: to the start callback while the start is
    // unanswered, else to stoppedBySystem_. With running_ cleared, the tick already queued returns
    // without capturing.
    if (result == webrtc::DesktopCapturer::Result::ERROR_PERMANENT) {
      running_ = false;
      const std::string error = "the shared screen or window is no longer available";
      if (pendingStart_) return std::exchange(pendingStart_, {})(error);
      if (stoppedBySystem_) stoppedBySystem_(error);
      return;
    }
    // A temporary failure only loses this frame, and ticking goes on.
    if (result != webrtc::DesktopCapturer::Result::SUCCESS || !frame) return;
    // exchange empties pendingStart_ before the call, so later frames do not answer the start
    // again.
    if (pendingStart_) std::exchange(pendingStart_, {})(std::nullopt);
    deliver(*frame);
  }

 private:
  void tick() {
    if (!running_ || !capturer_) return;
    capturer_->CaptureFrame();
    // The pause is counted from the end of a capture, so the real rate stays somewhat below the
    // configured one: at 15 frames a second the pause is about 67 ms plus the time of the capture.
    // The weak pointer lets a stream that nobody holds end, as a waiting tick does not keep it
    // alive.
    sampleQueue().postAfter(1.0 / fps_, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->tick();
    });
  }

  void deliver(const webrtc::DesktopFrame& frame) {
    // I420 stores colour at half size in both directions, so each side is rounded down to an even
    // number: 641 by 481 becomes 640 by 480. A side of 1 becomes 0, and the frame is dropped
    // below.
    const int width = frame.size().width() & ~1;
    const int height = frame.size().height() & ~1;
    auto* target = localVideoSource(frames_);
    if (width < 2 || height < 2 || !target) return;
    auto buffer = webrtc::I420Buffer::Create(width, height);
    // libyuv's ARGB means the bytes B, G, R, A in memory, which is how a DesktopFrame lays out its
    // pixels.
    libyuv::ARGBToI420(frame.data(), frame.stride(), buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(),
                       buffer->StrideU(), buffer->MutableDataV(), buffer->StrideV(), width, height);
    // Has to come before deliverFrame, which hands this buffer on. The frame's top-left corner
    // turns screen positions into buffer positions.
    if (isDisplay_) coverExcluded(*buffer, frame.top_left().x(), frame.top_left().y());
    target->deliverFrame(webrtc::VideoFrame::Builder()
                             .set_video_frame_buffer(buffer)
                             .set_timestamp_us(rtc::TimeMicros())
                             .set_rotation(webrtc::kVideoRotation_0)
                             .build());
  }

  // Paints each excluded window's current rectangle black.
  void coverExcluded(webrtc::I420Buffer& buffer, int originX, int originY) {
    // Worked on as a copy, so updateExclusions need not wait for the X round trips below.
    std::set<std::uint32_t> excluded;
    {
      std::lock_guard lock(mutex_);
      excluded = excluded_;
    }
    if (excluded.empty() || !x_) return;
    Display* display = x_->display();
    const Window root = DefaultRootWindow(display);
    for (auto id : excluded) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display, id, &attributes) || attributes.map_state != IsViewable) continue;
      // The position is asked relative to the root, because a window inside a manager's frame
      // knows its place only relative to that frame.
      int x = 0, y = 0;
      Window child = 0;
      if (!XTranslateCoordinates(display, id, root, 0, 0, &x, &y, &child)) continue;
      // Clamping keeps the fill inside the buffer, and a window wholly off the frame gives an
      // empty range. Left and top round down to even and the other two edges get one pixel more:
      // at x 101 with width 200 and origin 0, luma columns 100 to 301 are painted and colour
      // columns 50 to 150.
      const int left = std::clamp(x - originX, 0, buffer.width()) & ~1;
      const int top = std::clamp(y - originY, 0, buffer.height()) & ~1;
      const int right = std::clamp(x - originX + attributes.width + 1, 0, buffer.width());
      const int bottom = std::clamp(y - originY + attributes.height + 1, 0, buffer.height());
      for (int row = top; row < bottom; ++row) {
        std::fill_n(buffer.MutableDataY() + row * buffer.StrideY() + left, right - left, std::uint8_t{16});
      }
      // The colour planes have half the rows and columns. The far edges round up, so a colour
      // sample that is only partly under the window is painted too.
      for (int row = top / 2; row < (bottom + 1) / 2; ++row) {
        const int cl = left / 2, cr = (right + 1) / 2;
        std::fill_n(buffer.MutableDataU() + row * buffer.StrideU() + cl, cr - cl, std::uint8_t{128});
        std::fill_n(buffer.MutableDataV() + row * buffer.StrideV() + cl, cr - cl, std::uint8_t{128});
      }
    }
  }

  std::unique_ptr<webrtc::DesktopCapturer> capturer_;
  rtc::scoped_refptr<webrtc::SharedXDisplay> x_;
  VideoSourceHandle frames_;
  const int fps_;
  const bool isDisplay_;
  // Guards excluded_ alone, which updateExclusions changes on its caller's thread while frames are
  // covered on the sample queue.
  std::mutex mutex_;
  std::set<std::uint32_t> excluded_;
  std::function<void(const std::string&)> stoppedBySystem_;
  std::function<void(const std::optional<std::string>&)> pendingStart_;
  bool running_ = true;
};

}  // namespace

void X11ScreenSource::listContent(bool onScreenOnly, ContentDone done) {
  sampleQueue().post([onScreenOnly, done = std::move(done)] {
    // Used on the sample queue only. ownVisibleWindows runs on its caller's thread and therefore
    // has a connection of its own.
    static XConnection& connection = *new XConnection;
    auto content = listX11(connection.get(), onScreenOnly);
    if (!content) {
      connection.drop();
      return done(std::nullopt, "the X server's window list could not be read");
    }
    done(std::move(content), "");
  });
}

void X11ScreenSource::startStream(const StreamConfig& config, VideoSourceHandle frames,
                                  std::function<void(const std::string&)> stoppedBySystem, StartDone done) {
  sampleQueue().post([config, frames = std::move(frames), stoppedBySystem = std::move(stoppedBySystem),
                      done = std::move(done)] {
    // Each stream takes its own reference to a display, apart from the connections used for
    // listing.
    auto x = webrtc::SharedXDisplay::CreateDefault();
    if (!x) return done(nullptr, std::string("no X display"));
    platform::adoptXDisplay(x->display());
    auto options = webrtc::DesktopCaptureOptions::CreateDefault();
    options.set_x_display(x);
    // A target that is not a window is captured as the full desktop, so the id of a
    // ShareableDisplay is not read.
    const auto* window = std::get_if<ShareableWindow>(&config.target);
    auto capturer = window ? webrtc::DesktopCapturer::CreateWindowCapturer(options)
                           : webrtc::DesktopCapturer::CreateScreenCapturer(options);
    const webrtc::DesktopCapturer::SourceId id =
        window ? static_cast<webrtc::DesktopCapturer::SourceId>(window->id) : webrtc::kFullDesktopScreenId;
    if (!capturer || !capturer->SelectSource(id)) {
      // No stream exists yet whose destructor would do this, so the display is given back here.
      platform::releaseXDisplay(x->display());
      return done(nullptr, std::string("the selected screen or window cannot be captured"));
    }
    // Viewers follow where the sharer points: the pointer is drawn into each
    // frame at its place (over a shared window only while it is over it).
    capturer = std::make_unique<webrtc::DesktopAndCursorComposer>(std::move(capturer), options);
    auto stream = std::make_shared<DesktopStream>(std::move(capturer), x, frames, config.framesPerSecond, !window,
                                                  config.excludedWindows, stoppedBySystem);
    stream->start();
    stream->run([stream, done](const std::optional<std::string>& error) { done(error ? nullptr : stream, error); },
                /*waitForFirstFrame=*/false);
  });
}

std::set<std::uint32_t> X11ScreenSource::ownVisibleWindows() {
  static XConnection& connection = *new XConnection;
  std::set<std::uint32_t> ids;
  // Runs at once on the calling thread and waits for the X server. A list that cannot be read
  // gives an empty set.
  const auto content = listX11(connection.get(), /*onScreenOnly=*/true);
  if (!content) {
    connection.drop();
    return ids;
  }
  const auto pid = static_cast<std::int64_t>(getpid());
  for (const auto& window : content->windows) {
    if (window.owner && window.owner->processId == pid && window.id > 0) ids.insert(window.id);
  }
  return ids;
}

void PortalScreenSource::listContent(bool, ContentDone done) {
  ShareableContent content;
  content.systemPicker = true;
  // The entry stands for the dialog and not for a known screen, hence the size of 0 by 0.
  content.displays.push_back(ShareableDisplay{webrtc::kFullDesktopScreenId, kSystemPickerName, 0, 0});
  done(std::move(content), "");
}

void PortalScreenSource::startStream(const StreamConfig& config, VideoSourceHandle frames,
                                     std::function<void(const std::string&)> stoppedBySystem, StartDone done) {
  sampleQueue().post([config, frames = std::move(frames), stoppedBySystem = std::move(stoppedBySystem),
                      done = std::move(done)] {
    auto options = webrtc::DesktopCaptureOptions::CreateDefault();
    options.set_allow_pipewire(true);
    // Straight to the portal (WebRTC's own choice would fall back to X11
    // under XWayland); its dialog offers the screens.
    std::unique_ptr<webrtc::DesktopCapturer> capturer =
        std::make_unique<webrtc::BaseCapturerPipeWire>(options, webrtc::CaptureType::kScreen);
    capturer->SelectSource(webrtc::kFullDesktopScreenId);
    // With no X display, isDisplay false and an empty set, this stream paints nothing black.
    auto stream = std::make_shared<DesktopStream>(std::move(capturer), nullptr, frames, config.framesPerSecond,
                                                  /*isDisplay=*/false, std::set<std::uint32_t>{}, stoppedBySystem);
    // While the dialog is open, the waiting start callback is what keeps the stream alive: it
    // holds the stream, and the ticks hold it only weakly.
    stream->start();
    // The share has started once the user chose in the portal's dialog and
    // the first frame came.
    stream->run([stream, done](const std::optional<std::string>& error) { done(error ? nullptr : stream, error); },
                /*waitForFirstFrame=*/true);
  });
}

std::unique_ptr<ScreenSource> makeDesktopScreenSource() {
  // Asked first because DISPLAY is usually set in a Wayland session too, for XWayland.
  if (webrtc::DesktopCapturer::IsRunningUnderWayland()) return std::make_unique<PortalScreenSource>();
  const char* display = std::getenv("DISPLAY");
  if (display && *display) return std::make_unique<X11ScreenSource>();
  return nullptr;
}

}  // namespace orvik
