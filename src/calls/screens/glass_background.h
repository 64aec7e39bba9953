// The frosted glass of the call screens' floating controls and badges.
//
// GlassBackground is the glass's dark tint as a widget of its own, the same
// whether the window has the focus or not.
//
// FrostedGlassOverlay is an overlay that frosts its panes: under each pane
// it draws what its children before the pane's own child drew there,
// blurred and cut to the pane's capsule, faded with the pane. The pane then
// draws its tint and content over that. The blur is worked out from the
// render nodes the children made anyway, once per frame of the overlay and
// only over each pane's box, so a hidden or fully faded pane costs nothing.
// Where the window draws with GTK's cairo renderer (no GPU) the panes keep
// their tint alone: there the picture behind each pane is drawn again and
// blurred on the CPU in every frame of a video, which made a whole frame of
// the video call window about a fifth dearer.
//
//   class CallScreen : public FrostedGlassOverlay { … };
//   screen.addGlassPane(*controlsBar);   // somewhere under one of its overlays
//
// Owner: its parent widget. THREAD-SAFETY: main thread only.
#pragma once

#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/overlay.h>

namespace orvik {

class GlassBackground : public Gtk::Box {
 public:
  // `cornerRadius`: how round its corners are (a capsule with half its height).
  explicit GlassBackground(double cornerRadius = 0);
};

class FrostedGlassOverlay : public Gtk::Overlay {
 public:
  enum class Frosting { whereTheGpuDraws, always };
  // How far the picture behind is smeared, in pixels.
  static constexpr double kBlurRadius = 24;

  explicit FrostedGlassOverlay(Frosting frosting = Frosting::whereTheGpuDraws) : frosting_(frosting) {}

  // `pane`: a capsule (corners half its shorter side) anywhere under this
  // overlay; it must outlive the overlay or be removed first.
  void addGlassPane(Gtk::Widget& pane);
  void removeGlassPane(Gtk::Widget& pane);
  // How many panes the last frame frosted.
  int frostedPaneCount() const { return frostedPanes_; }

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  Frosting frosting_;
  std::vector<Gtk::Widget*> panes_;
  int frostedPanes_ = 0;
};

}  // namespace orvik
