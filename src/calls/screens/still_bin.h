// StillBin: holds one widget that stays still while something beside it
// moves (the caller's picture under the incoming panel's pulse ring) and
// hands GTK a still image of it, drawn once.
//
// Each frame of a moving neighbour redraws the rectangle it covers, and with
// it every drawing under that rectangle: for a picture, its round clip, its
// gradient, its initial and its rim are filled again each time, where a
// still image is one copy (platform/pictures/still_pictures.h). The image is drawn
// again whenever the child draws anything new, and the child keeps its
// place, its size and its input as if unwrapped.
//
//   auto* still = Gtk::make_managed<StillBin>();
//   still->setChild(*avatar);
//
// Owner: its parent widget. THREAD-SAFETY: main thread only.
#pragma once

#include <gtkmm/box.h>

#include "platform/pictures/still_pictures.h"

namespace orvik {

class StillBin : public Gtk::Box {
 public:
  StillBin() = default;

  void setChild(Gtk::Widget& child);
  // Times the child has been drawn into the image.
  int imagesDrawn() const { return imagesDrawn_; }

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  platform::StillImage image_;
  int imagesDrawn_ = 0;
};

}  // namespace orvik
