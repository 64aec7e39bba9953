/*
 * Registered children are kept in a list that each snapshot walks, asking every drawable child's
 * callback for its current shadow. All shadows are painted before the base class paints the
 * children, so no shadow falls on top of a sibling.
 */
#include "calls/screens/capsule_shadow_box.h"

#include <algorithm>

#include <gtkmm/snapshot.h>

namespace orvik {

void CapsuleShadowBox::setShadow(Gtk::Widget& child, std::function<CapsuleShadow()> shadow) {
  for (Caster& caster : casters_) {
    if (caster.child == &child) {
      // Only the callback is replaced; the child keeps its StillShadow, and with it the count that
      // blurs() adds up.
      caster.shadow = std::move(shadow);
      queue_draw();
      return;
    }
  }
  casters_.push_back({&child, std::move(shadow), std::make_unique<StillShadow>()});
  queue_draw();
}

int CapsuleShadowBox::blurs() const {
  int count = 0;
  for (const Caster& caster : casters_) count += caster.still->blurs();
  return count;
}

void CapsuleShadowBox::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  GtkSnapshot* s = snapshot->gobj();
  for (Caster& caster : casters_) {
    GtkWidget* child = caster.child->gobj();
    // A child that is hidden or has left this box casts nothing, but its entry stays, so the
    // shadow returns with it.
    if (gtk_widget_get_parent(child) != GTK_WIDGET(gobj()) || !gtk_widget_should_layout(child)) continue;
    const double opacity = gtk_widget_get_opacity(child);
    graphene_rect_t box;
    if (opacity <= 0 || !gtk_widget_compute_bounds(child, GTK_WIDGET(gobj()), &box)) continue;
    const CapsuleShadow shadow = caster.shadow();
    GskRoundedRect capsule;
    // A 180 by 64 bar gets a radius of 32, which makes its short ends half circles.
    gsk_rounded_rect_init_from_rect(&capsule, &box, std::min(box.size.width, box.size.height) / 2.0f);
    // Faded as a whole, as the child's own shadow was: the image is not
    // blurred again for each step of a fade.
    if (opacity < 1) gtk_snapshot_push_opacity(s, opacity);
    caster.still->append(s, GTK_WIDGET(gobj()), capsule, shadow.colour, 0, shadow.dy, shadow.blurRadius);
    if (opacity < 1) gtk_snapshot_pop(s);
  }
  Gtk::Box::snapshot_vfunc(snapshot);
}

}  // namespace orvik
