/*
 * Lays a picture, hidden at first, over a drawn crown circle, so a slow or failed load needs no
 * handling beyond leaving the picture hidden. Placement on another overlay is worked out from that
 * overlay's size whenever GTK asks for it.
 */
#include "calls/screens/gold_subscriber_badge.h"

#include <gtkmm/box.h>

#include "calls/screens/call_colors.h"
#include "calls/screens/call_icon.h"
#include "calls/screens/call_screen_css.h"

namespace orvik {

GoldSubscriberBadge::GoldSubscriberBadge(int size, const std::string& imageURL, CallImageLoader* images)
    : size_(size) {
  set_name("gold-subscriber-badge");
  set_size_request(size, size);
  set_halign(Gtk::Align::START);
  set_valign(Gtk::Align::START);
  auto* circle = Gtk::make_managed<Gtk::Box>();
  circle->set_size_request(size, size);
  setWidgetCss(*circle, "box { background-color: " + cssColor(callcolors::gold) + "; border-radius: 9999px; }");
  // Adding 0.5 before the cast rounds to the nearest pixel: size 34 gives 16.82, so 16.
  auto* crown = Gtk::make_managed<CallIcon>("crown.fill", static_cast<int>(size * 0.48 + 0.5), Rgba::white());
  crown->set_hexpand(true);
  crown->set_halign(Gtk::Align::CENTER);
  crown->set_valign(Gtk::Align::CENTER);
  circle->append(*crown);
  set_child(*circle);

  picture_.set_content_fit(Gtk::ContentFit::CONTAIN);
  picture_.set_can_shrink(true);
  picture_.set_visible(false);
  add_overlay(picture_);
  if (!images) return;
  loading_ = images->load(imageURL, [this](Glib::RefPtr<Gdk::Texture> texture) {
    if (!texture) return;
    picture_.set_paintable(texture);
    picture_.set_visible(true);
  });
}

void GoldSubscriberBadge::attachToCorner(Gtk::Overlay& overlay, int right, int down) {
  overlay.add_overlay(*this);
  // Connected ahead of GTK's own handler (the false below), which would otherwise settle the
  // position first; track_object drops the connection when the badge goes.
  overlay.signal_get_child_position().connect(
      sigc::track_object(
          [this, &overlay, right, down](Gtk::Widget* child, Gdk::Rectangle& allocation) {
            if (child != this) return false;
            // For a 100 by 100 overlay, size 34 and right 4, x is 70, so the badge ends at 104.
            allocation = Gdk::Rectangle(overlay.get_width() - size_ + right, overlay.get_height() - size_ + down,
                                        size_, size_);
            return true;
          },
          *this),
      false);
}

}  // namespace orvik
