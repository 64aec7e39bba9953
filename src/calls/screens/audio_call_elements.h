// The small views the audio call screen is built from:
//   AudioCircleBtn        a round call button drawn from a CircleButtonLook
//                         (fill, hover fill, shadow, pressed scale);
//   BreathingGlow         the glow behind the avatar, breathing for ever;
//   PulsingDot            one dot of the "still connecting" row;
//   UpgradeStatusPill     a switch to video under way;
//   UpgradeRequestBanner  the other party asks to switch to video.
//
// Owner: AudioCallView. THREAD-SAFETY: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "calls/screens/audio_call_presenter.h"
#include "calls/screens/still_shadow.h"
#include "platform/pictures/still_pictures.h"
#include "platform/ui/frame_animation.h"

typedef struct _GdkTexture GdkTexture;

namespace orvik {

class CallIcon;

class AudioCircleBtn : public Gtk::Button {
 public:
  explicit AudioCircleBtn(const CircleButtonLook& look);
  void setLook(const CircleButtonLook& look);
  const CircleButtonLook& look() const { return look_; }
  const CallIcon& icon() const { return *icon_; }

  // "audio-call-decline", "audio-call-mute", …
  static std::string widgetName(CircleButtonLook::Role role);

 private:
  CircleButtonLook look_;
  CallIcon* icon_;
};

// A disc drawn once into a texture and breathing by a transform and an
// opacity: scale 1 → 1.15 and opacity 0.6 → 0.2 and back, ease-in-out over
// 2.2 s each way, from the first time it is shown. So slow a change looks
// smooth at a few frames a second, and nothing else in the window is laid
// out or styled again for it.
class BreathingGlow : public AnimatedDrawing {
 public:
  static constexpr double kFramesPerSecond = 10;

  BreathingGlow(double diameter, const Rgba& colour);

  // The look drawn last.
  double glowScale() const { return mix(1.0, 1.15, value()); }
  double glowOpacity() const { return mix(0.6, 0.2, value()); }

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  double diameter_;
  Rgba colour_;
  platform::StillImage disc_;
  int discScale_ = 0;
};

// The soft shadow under a round avatar, in place of a CSS box-shadow that
// GTK would blur again in each of the glow's frames (a StillShadow). It
// stands where the avatar stands, the same size, and draws outside its
// bounds as a shadow does.
class AvatarShadow : public Gtk::Widget {
 public:
  AvatarShadow(double diameter, double offsetY, double blurRadius);

  void setColour(const Rgba& colour);
  const Rgba& colour() const { return colour_; }

 protected:
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override;
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  double diameter_, offsetY_, blurRadius_;
  Rgba colour_ = Rgba::black(0);
  StillShadow shadow_;
};

// A box under the dark theme's radial glow from the top edge (a circle of
// 380 px centred a tenth of the height above the top: the accent at 0.45,
// a dark violet at 0.95 half way, then nothing), drawn once for each size
// into an image. GTK's software renderer would work a CSS gradient out
// again, pixel by pixel, in each frame that redraws any part of it, and the
// breathing glow redraws part of it ten times a second.
class RadialGlowBox : public Gtk::Box {
 public:
  explicit RadialGlowBox(Gtk::Orientation orientation) : Gtk::Box(orientation) {}

  void setGlowing(bool glowing);
  bool glowing() const { return glowing_; }

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  bool glowing_ = false;
  platform::StillImage image_;
  int imageWidth_ = 0, imageHeight_ = 0;
};

// A dot that swings between scale 0.7 / opacity 0.4 and 1.1 / 1.0,
// ease-in-out over 1.4 s each way, `delay` seconds after it is shown; each
// showing starts it again.
class PulsingDot : public AnimatedDrawing {
 public:
  static constexpr double kFramesPerSecond = 10;

  PulsingDot(double delaySeconds, const Rgba& colour);
  void setColour(const Rgba& colour);

  double dotScale() const { return mix(0.7, 1.1, value()); }
  double dotOpacity() const { return mix(0.4, 1.0, value()); }

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  Rgba colour_;
};

class UpgradeStatusPill : public Gtk::Box {
 public:
  UpgradeStatusPill(const std::string& text, bool isDarkMode, const Rgba& accent);
  const Gtk::Label& label() const { return label_; }

 private:
  Gtk::Label label_;
};

class UpgradeRequestBanner : public Gtk::Box {
 public:
  UpgradeRequestBanner(const std::string& text, bool isDarkMode, const Rgba& accent, const Rgba& danger,
                       std::function<void()> onAccept, std::function<void()> onDecline);
  Gtk::Button& acceptButton() { return accept_; }
  Gtk::Button& declineButton() { return decline_; }

 private:
  Gtk::Button decline_;
  Gtk::Button accept_;
};

}  // namespace orvik
