#include "calls/screens/glass_background.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <optional>

#include <gtkmm/snapshot.h>

#include "calls/screens/call_colors.h"
#include "calls/screens/call_screen_css.h"
#include "platform/pictures/still_pictures.h"
#include "platform/ui/frame_animation.h"

namespace orvik {

GlassBackground::GlassBackground(double cornerRadius) {
  set_name("call-glass");
  set_hexpand(true);
  set_vexpand(true);
  setWidgetCss(*this, "box { background-color: " + cssColor(callcolors::darkGlassTint) +
                          "; border-radius: " + cssPixels(cornerRadius) + "; }");
}

void FrostedGlassOverlay::addGlassPane(Gtk::Widget& pane) {
  if (std::find(panes_.begin(), panes_.end(), &pane) == panes_.end()) panes_.push_back(&pane);
  queue_draw();
}

void FrostedGlassOverlay::removeGlassPane(Gtk::Widget& pane) {
  std::erase(panes_, &pane);
  queue_draw();
}

namespace {

struct Frost {
  GtkWidget* under;  // the overlay's child the pane belongs to
  graphene_rect_t box;
  double opacity;
};

// Where and how strongly `pane` is frosted in this frame; none while it
// cannot be seen. Fades done in a bin's own drawing count as well as GTK's.
std::optional<Frost> frostOf(GtkWidget* overlay, GtkWidget* pane) {
  if (!gtk_widget_get_mapped(pane)) return std::nullopt;
  double opacity = 1;
  GtkWidget* under = pane;
  for (;;) {
    opacity *= gtk_widget_get_opacity(under);
    // Only a widget of ours can be a bin: one without a wrapper gets none made.
    auto* wrapper = Glib::ObjectBase::_get_current_wrapper(G_OBJECT(under));
    if (auto* bin = dynamic_cast<AnimationBin*>(wrapper)) opacity *= std::clamp(bin->look().opacity, 0.0, 1.0);
    GtkWidget* parent = gtk_widget_get_parent(under);
    if (!parent) return std::nullopt;
    if (parent == overlay) break;
    under = parent;
  }
  Frost frost{under, {}, opacity};
  if (opacity <= 0 || !gtk_widget_compute_bounds(pane, overlay, &frost.box) || frost.box.size.width <= 0 ||
      frost.box.size.height <= 0) {
    return std::nullopt;
  }
  return frost;
}

void drawFrost(GtkSnapshot* s, GskRenderNode* backdrop, const Frost& frost) {
  GskRoundedRect capsule;
  gsk_rounded_rect_init_from_rect(&capsule, &frost.box,
                                  std::min(frost.box.size.width, frost.box.size.height) / 2.0f);
  const bool faded = frost.opacity < 1;
  if (faded) gtk_snapshot_push_opacity(s, frost.opacity);
  gtk_snapshot_push_rounded_clip(s, &capsule);
  gtk_snapshot_push_blur(s, FrostedGlassOverlay::kBlurRadius);
  gtk_snapshot_append_node(s, backdrop);
  gtk_snapshot_pop(s);
  gtk_snapshot_pop(s);
  if (faded) gtk_snapshot_pop(s);
}

}  // namespace

void FrostedGlassOverlay::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  GtkWidget* self = GTK_WIDGET(gobj());
  std::vector<Frost> frosts;
  if (frosting_ == Frosting::always || !platform::drawsWithCairo(self)) {
    for (Gtk::Widget* pane : panes_) {
      if (auto frost = frostOf(self, pane->gobj())) frosts.push_back(*frost);
    }
  }
  frostedPanes_ = 0;
  if (frosts.empty()) {
    Gtk::Overlay::snapshot_vfunc(snapshot);
    return;
  }
  // The children back to front as GTK draws them, each kept as the node it
  // made, so that what lies behind a pane is at hand when its turn comes.
  GtkSnapshot* s = snapshot->gobj();
  std::vector<GskRenderNode*> behind;
  for (GtkWidget* child = gtk_widget_get_first_child(self); child; child = gtk_widget_get_next_sibling(child)) {
    GskRenderNode* backdrop = nullptr;
    for (const Frost& frost : frosts) {
      if (frost.under != child || behind.empty()) continue;
      if (!backdrop) backdrop = gsk_container_node_new(behind.data(), static_cast<guint>(behind.size()));
      drawFrost(s, backdrop, frost);
      ++frostedPanes_;
    }
    if (backdrop) gsk_render_node_unref(backdrop);
    GtkSnapshot* own = gtk_snapshot_new();
    gtk_widget_snapshot_child(self, child, own);
    if (GskRenderNode* node = gtk_snapshot_free_to_node(own)) {
      gtk_snapshot_append_node(s, node);
      behind.push_back(node);
    }
  }
  for (GskRenderNode* node : behind) gsk_render_node_unref(node);
}

}  // namespace orvik
