// The program's video call window: a CallWindowGtk of 860 × 640 (never below
// 780 × 620) holding the VideoCallView, under a title bar of our own.
//
// VideoPiPPanelGtk: the picture-in-picture panel, an undecorated 264 × 208
// window (at least 200 × 170) at the top right of the work area, above other
// windows and on every desktop, moved by dragging anywhere on its picture.
//
//   VideoCallWindowFactory factory = VideoCallWindowGtk::factory({placement, strings, …});
//
// Owner: NativeVideoCallWindow / NativeVideoPiP, through their surfaces.
// THREAD-SAFETY: main thread only.
#pragma once

#include <memory>
#include <string>

#include <gtkmm/window.h>

#include "calls/screens/video_call_view.h"
#include "calls/windows/call_window_gtk.h"
#include "calls/windows/native_video_call_window.h"
#include "calls/windows/video_call_window_surface.h"

namespace orvik {

class CallStrings;
class VideoPiPView;
namespace platform {
class WindowPlacement;
}  // namespace platform

// GTK's decoration layout ("icon:minimize,maximize,close") without the
// minimise button.
std::string decorationLayoutWithoutMinimise(const std::string& layout);

class VideoCallWindowGtk final : public CallWindowGtk {
 public:
  struct Context {
    platform::WindowPlacement& placement;
    const CallStrings& strings;
    VideoCallViewOptions view;
  };

  VideoCallWindowGtk(const Context& context, const CallWindowSetup& setup, VideoCallViewModel& model,
                     VideoCallActions actions, CallWindowDelegate& delegate);

  static VideoCallWindowFactory factory(Context context);

  VideoCallView& view() { return *view_; }

 private:
  VideoCallView* view_;
};

class VideoPiPPanelGtk final : public VideoPiPSurface {
 public:
  struct Context {
    platform::WindowPlacement& placement;
    CameraSourceResolver cameraSource;
    std::string defaultAvatarURL;
    // Where the avatars load from; none: the initials stay.
    CallImageLoader* images = nullptr;
  };

  VideoPiPPanelGtk(const Context& context, const VideoPiPSetup& setup, VideoCallViewModel& model,
                   VideoPiPActions actions);
  ~VideoPiPPanelGtk() override;

  static VideoPiPFactory factory(Context context);

  void orderFront() override;
  void orderOut() override;
  bool isShown() const override { return window_->get_visible(); }
  std::uint64_t windowNumber() const override;

  Gtk::Window& window() { return *window_; }
  VideoPiPView& view() { return *view_; }

 private:
  platform::WindowPlacement& placement_;
  std::unique_ptr<Gtk::Window> window_ = std::make_unique<Gtk::Window>();
  VideoPiPView* view_;
};

}  // namespace orvik
