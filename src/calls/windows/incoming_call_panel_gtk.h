// The incoming-call panel's GTK window: the caller's picture with its ring,
// name and OrvikID, the audio badge or the camera-preview area, and the
// Decline and Accept buttons. It renders the panel's identity box and turns
// clicks into the panel's actions; the panel decides everything else.
//
//   IncomingCallPanelFactory factory = IncomingCallPanelGtk::factory({placement, strings, avatarURL, badgeURL});
//
// Owner: IncomingCallPanel (through its surface). THREAD-SAFETY: main thread.
#pragma once

#include <memory>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include "calls/screens/call_colors.h"
#include "calls/screens/camera_preview_view.h"
#include "calls/windows/incoming_call_panel.h"
#include "platform/ui/frame_animation.h"

namespace orvik {

class CallAvatarView;
class CallImageLoader;
class CallStrings;
namespace platform {
class WindowPlacement;
}

// The ring that pulses outward behind the caller's picture: a 2-point circle
// in the ring's colour at 45 %, growing from 1.0 to 1.35 times the picture
// while its opacity goes from 0.55 to 0, ease-out over 1.5 s, again and
// again from when it is first shown; drawn fifteen times a second.
class IncomingPulseRing : public AnimatedDrawing {
 public:
  static constexpr double kFramesPerSecond = 15;

  explicit IncomingPulseRing(double diameter);
  void setColour(const Rgba& colour);

  double ringScale() const { return mix(1.0, 1.35, value()); }
  double ringOpacity() const { return mix(0.55, 0.0, value()); }

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  double diameter_;
  Rgba colour_;
};

// A small turning arc, white at 50 %, in place of the camera preview until
// it runs: one turn a second, drawn fifteen times a second while shown.
class PreviewSpinner : public AnimatedDrawing {
 public:
  static constexpr double kFramesPerSecond = 15;

  PreviewSpinner();

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
};

class IncomingCallPanelGtk final : public IncomingCallPanelSurface {
 public:
  struct Context {
    platform::WindowPlacement& placement;
    const CallStrings& strings;
    std::string defaultAvatarURL;
    // Where the avatars load from; none: the initials stay.
    CallImageLoader* images = nullptr;
  };

  IncomingCallPanelGtk(const Context& context, const IncomingCallPanelSpec& windowSpec, IncomingCallIdentityBox& identity,
                       IncomingCallPanelActions actions, IncomingCallPanelDelegate& delegate);
  ~IncomingCallPanelGtk() override;

  static IncomingCallPanelFactory factory(Context context);

  void reveal(bool capturable) override;
  void close() override;

  Gtk::Window& window() { return *window_; }
  // The audio layout's pulse behind the picture; null for a video call.
  IncomingPulseRing* pulseRing() const { return pulse_; }
  Gtk::Button& acceptButton() { return *accept_; }
  Gtk::Button& declineButton() { return *decline_; }

 private:
  void render();
  Gtk::Button* makeCircleButton(const std::string& symbol, const Rgba& colour, const std::string& caption,
                                const std::string& name, std::function<void()> action, Gtk::Box& row);

  platform::WindowPlacement& placement_;
  const CallStrings& strings_;
  IncomingCallIdentityBox& identity_;
  IncomingCallPanelDelegate& delegate_;
  bool isAudio_;
  int margin_;
  // Outlives the window, whose picture shows its paintable.
  CameraPreviewFeed previewFeed_;
  std::unique_ptr<Gtk::Window> window_ = std::make_unique<Gtk::Window>();
  sigc::connection closeRequested_;
  Gtk::Box column_{Gtk::Orientation::VERTICAL};
  CallAvatarView* avatar_ = nullptr;
  IncomingPulseRing* pulse_ = nullptr;
  Gtk::Label name_;
  Gtk::Label orvikId_;
  Gtk::Box previewArea_;
  PreviewSpinner previewSpinner_;
  CameraPreviewView* previewView_ = nullptr;
  Gtk::Button* accept_ = nullptr;
  Gtk::Button* decline_ = nullptr;
  platform::Subscription identitySeen_;
  bool closing_ = false;
};

}  // namespace orvik
