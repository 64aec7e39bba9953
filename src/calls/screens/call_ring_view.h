// A circle stroked inside its edge with a linear gradient from its top-left
// to its bottom-right corner (one colour when both ends are the same): the
// ring around the call-ended card's avatar. GTK's CSS borders take one
// colour along a rounded edge, so the ring is drawn here.
//
// Owner: its parent widget. THREAD-SAFETY: main thread only.
#pragma once

#include <gtkmm/widget.h>

#include "calls/screens/call_colors.h"

namespace orvik {

class CallRingView : public Gtk::Widget {
 public:
  CallRingView(int diameter, double lineWidth);
  void setColours(const Rgba& topLeft, const Rgba& bottomRight);

 protected:
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override;
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  int diameter_;
  double lineWidth_;
  Rgba from_;
  Rgba to_;
};

}  // namespace orvik
