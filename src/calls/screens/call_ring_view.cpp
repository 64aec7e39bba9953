/*
 * Draws the ring as one cairo stroke coloured by a gradient across the square around it. The
 * diameter is only the size asked for: drawing uses the size allotted, centred along the longer
 * side. New colours therefore need a redraw but no new layout.
 */
#include "calls/screens/call_ring_view.h"

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <numbers>

namespace orvik {

CallRingView::CallRingView(int diameter, double lineWidth) : diameter_(diameter), lineWidth_(lineWidth) {
  // Clicks pass through to whatever lies beneath the ring.
  set_can_target(false);
}

void CallRingView::setColours(const Rgba& topLeft, const Rgba& bottomRight) {
  if (from_ == topLeft && to_ == bottomRight) return;
  from_ = topLeft;
  to_ = bottomRight;
  queue_draw();
}

void CallRingView::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                 int& naturalBaseline) const {
  minimum = natural = diameter_;
  minimumBaseline = naturalBaseline = -1;
}

void CallRingView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const double side = std::min(get_width(), get_height());
  // At this size or below, the arc's radius would be zero or negative.
  if (side <= lineWidth_) return;
  const double x = (get_width() - side) / 2, y = (get_height() - side) / 2;
  const graphene_rect_t bounds = GRAPHENE_RECT_INIT(static_cast<float>(x), static_cast<float>(y),
                                                    static_cast<float>(side), static_cast<float>(side));
  cairo_t* cr = gtk_snapshot_append_cairo(snapshot->gobj(), &bounds);
  cairo_pattern_t* gradient = cairo_pattern_create_linear(x, y, x + side, y + side);
  cairo_pattern_add_color_stop_rgba(gradient, 0, from_.r, from_.g, from_.b, from_.a);
  cairo_pattern_add_color_stop_rgba(gradient, 1, to_.r, to_.g, to_.b, to_.a);
  cairo_set_source(cr, gradient);
  // With a side of 118 and a 2.5 line the radius is 57.75, and half the line beyond it reaches 59,
  // half the side.
  cairo_set_line_width(cr, lineWidth_);
  // Inside the edge: the stroke's outer side touches the circle's edge.
  cairo_arc(cr, x + side / 2, y + side / 2, (side - lineWidth_) / 2, 0, 2 * std::numbers::pi);
  cairo_stroke(cr);
  // The context keeps its own reference to the pattern, so ours can go first.
  cairo_pattern_destroy(gradient);
  cairo_destroy(cr);
}

}  // namespace orvik
