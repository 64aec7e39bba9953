// A box that draws its capsule children's drop shadows itself, each blurred
// once (StillShadow) instead of in every frame.
//
// A CSS box-shadow is blurred again by GTK's software renderer in every
// frame that redraws any part of it, and the call controls float over the
// video, which redraws all of its window with every picture. Here the
// shadow of each child given one is drawn under that child from an image
// blurred once per size and colour, looking as the CSS shadow did (the
// child's border box with its corners rounded to half its shorter side,
// no spread), faded with the child.
//
//   CapsuleShadowBox layer;
//   layer.append(bar);
//   layer.setShadow(bar, [&] { return CapsuleShadow{black50, 8, 16}; });
//
// Owner: its parent widget. THREAD-SAFETY: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <gtkmm/box.h>

#include "calls/screens/still_shadow.h"

namespace orvik {

struct CapsuleShadow {
  GdkRGBA colour{0, 0, 0, 0};
  float dy = 0;
  float blurRadius = 0;
};

class CapsuleShadowBox : public Gtk::Box {
 public:
  using Gtk::Box::Box;

  // `child` (one of this box's) casts `shadow()`, asked at each draw.
  void setShadow(Gtk::Widget& child, std::function<CapsuleShadow()> shadow);
  // How often the shadows were blurred, all children together.
  int blurs() const;

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  struct Caster {
    Gtk::Widget* child;
    std::function<CapsuleShadow()> shadow;
    std::unique_ptr<StillShadow> still;
  };
  std::vector<Caster> casters_;
};

}  // namespace orvik
