// The pre-call window in GTK: the audio layout (avatar, name, OrvikID line,
// status pill and a large controls bar in the middle of a dark window) or the
// video layout (the mirrored camera filling the window, or the avatar in its
// pulsing rings with a "Camera off" badge; the callee chip, the status pill
// at the top and a compact controls bar). It renders the controller's control
// state and camera box through presentPreCall and turns clicks into the
// controller's actions; it decides nothing itself.
//
//   PreCallWindowFactory factory = PreCallWindowGtk::factory({strings, defaultAvatarURL});
//
// Owner: NativePreCallWindow (through its surface). THREAD-SAFETY: main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include "calls/windows/native_pre_call_window.h"
#include "calls/windows/pre_call_view_content.h"
#include "platform/ui/frame_animation.h"

namespace orvik {
namespace platform {
class WindowPlacement;
}  // namespace platform

class CallAvatarView;
class CallImageLoader;
class CallIcon;
class CallStrings;
class CameraPreviewFeed;
class CameraPreviewView;

// The ringing status's dots: 1, 2, 3, 1, ... every 0.55 s, counted only
// while `shownIn` can be seen, so a hidden or minimised window does not wake
// for them.
//
//   PreCallDotCounter dots(root, [&] { redraw(); });
class PreCallDotCounter {
 public:
  static constexpr double kInterval = 0.55;

  PreCallDotCounter(Gtk::Widget& shownIn, std::function<void()> onTick);

  int count() const { return count_; }
  const FrameAnimation& animation() const { return animation_; }

 private:
  int count_ = 1;
  std::int64_t steps_ = 0;
  std::function<void()> onTick_;
  FrameAnimation animation_;
};

// Three purple rings that grow and fade out behind the avatar, one after
// another, from the moment they are shown.
// The three rings pulsing out behind the avatar, drawn twenty times a
// second (fast enough for their quick start) while they can be seen.
class PulsingRings : public AnimatedDrawing {
 public:
  static constexpr double kFramesPerSecond = 20;

  explicit PulsingRings(double baseSize);

  // Seconds since the rings were last shown.
  double elapsed() const;

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  double baseSize_;
};

class PreCallWindowGtk final : public PreCallWindowSurface {
 public:
  struct Context {
    const CallStrings& strings;
    std::string defaultAvatarURL;
    // Where the avatars load from; none: the initials stay.
    CallImageLoader* images = nullptr;
    // Centres the window in the work area where the desktop allows; none
    // leaves the place to the desktop.
    platform::WindowPlacement* placement = nullptr;
  };

  PreCallWindowGtk(const Context& context, const PreCallWindowSpec& windowSpec, PreCallControlState& state,
                   CaptureSessionBox& camera, PreCallActions actions, PreCallWindowDelegate& delegate);
  ~PreCallWindowGtk() override;

  static PreCallWindowFactory factory(Context context);

  void present() override;
  void close() override;

  Gtk::Window& window() { return window_; }
  Gtk::Button& button(PreCallButton which);
  const PreCallViewContent& content() const { return content_; }

 private:
  struct ButtonView {
    Gtk::Button* button = nullptr;
    CallIcon* icon = nullptr;
  };

  Gtk::Box* buildStatusPill(bool large);
  // The callee's avatar; a loaded picture gets a faint white rim.
  CallAvatarView* makeAvatar(double size);
  Gtk::Box* buildControls(bool large, PreCallActions actions);
  Gtk::Box* buildCalleeChip();
  Gtk::Box* buildCameraOffCentre();
  void buildAudio(Gtk::Overlay& root, PreCallActions actions);
  void buildVideo(Gtk::Overlay& root, PreCallActions actions);
  void render();

  const CallStrings& strings_;
  PreCallWindowSpec spec_;
  PreCallControlState& state_;
  CaptureSessionBox& camera_;
  PreCallWindowDelegate& delegate_;
  std::string defaultAvatarURL_;
  CallImageLoader* images_;
  PreCallViewContent content_;
  Gtk::Window window_;
  Gtk::Overlay* root_ = nullptr;  // the window owns it
  Gtk::Box* statusDot_ = nullptr;
  Gtk::Label* statusText_ = nullptr;
  Gtk::Label* orvikId_ = nullptr;
  Gtk::Widget* cameraOffCentre_ = nullptr;
  Gtk::Widget* calleeChip_ = nullptr;
  Gtk::Label* chipOrvikId_ = nullptr;
  ButtonView buttons_[4];
  std::unique_ptr<CameraPreviewFeed> feed_;
  CameraPreviewView* preview_ = nullptr;
  std::unique_ptr<PreCallDotCounter> dots_;
  platform::Subscription stateSeen_;
  platform::Subscription cameraSeen_;
  // What the status and the buttons were last styled for.
  std::optional<bool> styledEnding_;
  std::vector<PreCallButtonLook> styledButtons_;
  bool closing_ = false;
};

}  // namespace orvik
