/*
 * Builds the end-of-call card once in the constructor and fills it in setContent, which sets the
 * texts, colours and badge that depend on the party and the theme. The avatar cluster, name and
 * pill sit between two stretching spacers, with the thanks at the bottom. Text sizes and colours
 * are set by setContent alone, so it has to run before the card is shown.
 */
#include "calls/screens/call_ended_overlay.h"

#include "calls/screens/call_avatar_view.h"
#include "calls/screens/call_colors.h"
#include "calls/screens/call_icon.h"
#include "calls/screens/call_screen_css.h"
#include "calls/screens/gold_subscriber_badge.h"
#include "calls/screens/overlay_clicks.h"

namespace orvik {

namespace {
constexpr Rgba kAccent{0.6, 0.48, 1.0, 1.0};
constexpr Rgba kRingViolet{0.36, 0.28, 0.9, 1.0};
}  // namespace

CallEndedOverlay::CallEndedOverlay(const std::string& defaultAvatarURL, const std::string& subscriberBadgeURL,
                                   CallImageLoader* images)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0) {
  set_name("call-ended-overlay");
  set_hexpand(true);
  set_vexpand(true);
  // A click on the ended screen does nothing, and is no click on the video.
  takeOverlayClicks(*this);
  // This spacer and its twin below the pill both expand and share the spare height, which holds
  // the cluster, name and pill together between them.
  auto* top = Gtk::make_managed<Gtk::Box>();
  top->set_vexpand(true);
  append(*top);

  // An overlay takes its size from its main child, so the glow, as the largest layer, gives the
  // cluster its 138 pixels. The 106-pixel avatar centred in it leaves (138 - 106) / 2 = 16 pixels
  // on each side for ring and glow.
  glow_.set_size_request(138, 138);
  glow_.set_halign(Gtk::Align::CENTER);
  glow_.set_valign(Gtk::Align::CENTER);
  cluster_.set_child(glow_);
  ring_.set_name("call-ended-ring");
  ring_.set_halign(Gtk::Align::CENTER);
  ring_.set_valign(Gtk::Align::CENTER);
  cluster_.add_overlay(ring_);
  // The avatar has an overlay of its own so that the badge hangs on the avatar's corner and not on
  // the corner of the wider cluster.
  auto* avatarBox = Gtk::make_managed<Gtk::Overlay>();
  avatar_ = Gtk::make_managed<CallAvatarView>(106, defaultAvatarURL, images);
  avatarBox->set_child(*avatar_);
  badge_ = Gtk::make_managed<GoldSubscriberBadge>(30, subscriberBadgeURL, images);
  badge_->attachToCorner(*avatarBox, 2, 6);
  // Centring keeps this box at the avatar's size; stretched over the cluster, it would carry the
  // badge outwards.
  avatarBox->set_halign(Gtk::Align::CENTER);
  avatarBox->set_valign(Gtk::Align::CENTER);
  cluster_.add_overlay(*avatarBox);
  cluster_.set_halign(Gtk::Align::CENTER);
  append(cluster_);

  name_.set_name("call-ended-name");
  name_.set_margin_top(22);
  name_.set_single_line_mode(true);
  // A long name is cut with an ellipsis on its single line instead of widening the card.
  name_.set_ellipsize(Pango::EllipsizeMode::END);
  name_.set_margin_start(24);
  name_.set_margin_end(24);
  append(name_);

  pill_.set_halign(Gtk::Align::CENTER);
  pill_.set_margin_top(14);
  pill_.append(*Gtk::make_managed<CallIcon>("phone.down.fill", 11, Rgba::white(0.7)));
  pillText_.set_text(kCallEnded);
  pill_.append(pillText_);
  append(pill_);

  auto* bottom = Gtk::make_managed<Gtk::Box>();
  bottom->set_vexpand(true);
  append(*bottom);
  thanks_.set_text(kThanks);
  thanks_.set_wrap(true);
  thanks_.set_justify(Gtk::Justification::CENTER);
  thanks_.set_margin_bottom(40);
  thanks_.set_margin_start(24);
  thanks_.set_margin_end(24);
  append(thanks_);
}

void CallEndedOverlay::setContent(const CallEndedContent& c) {
  // The flag matters on the first call: content equal to a default CallEndedContent matches
  // content_ from the start, and without the flag the card would stay unstyled.
  if (rendered_ && c == content_) return;
  rendered_ = true;
  content_ = c;
  const bool dark = c.isDarkMode;
  const Rgba ink = dark ? Rgba::white() : callcolors::ink;
  const std::string gradient =
      dark ? "linear-gradient(to bottom, " + cssColor({0.13, 0.09, 0.24, 1}) + ", " + cssColor({0.06, 0.04, 0.11, 1}) +
                 ", " + cssColor(Rgba::black()) + ")"
           : "linear-gradient(to bottom, " + cssColor(Rgba::of255(245, 240, 255)) + ", " +
                 cssColor(Rgba::of255(234, 224, 250)) + ", " + cssColor(Rgba::white()) + ")";
  setWidgetCss(*this, "box#call-ended-overlay { background-image: " + gradient + "; }");
  // One tone drives both glow and ring. A subscriber's ring gets gold at both ends, another
  // party's runs between the accent and violet.
  const Rgba tone = c.isSubscribed ? callcolors::gold : kAccent;
  setWidgetCss(glow_, "box { border-radius: 9999px; background-color: " + cssColor(tone.withAlpha(0.28)) +
                          "; filter: blur(22px); }");
  ring_.setColours(tone, c.isSubscribed ? callcolors::gold : kRingViolet);
  // Passing false makes the avatar choose as for a party without a subscription: with no loadable
  // picture it shows the initial on purple, and the gold tone and the badge alone mark the
  // subscriber.
  avatar_->setParty(c.imageUrl, c.name, false);
  badge_->set_visible(c.isSubscribed);
  // The name appears whole, with any "_" suffix, while the avatar's initial comes from the part
  // before it. An empty name gives "Call" here and "?" in the avatar.
  name_.set_text(c.name.empty() ? "Call" : c.name);
  setWidgetCss(name_, "label { font-size: 22px; font-weight: bold; color: " + cssColor(ink) + "; }");
  const Rgba pillInk = dark ? Rgba::white(0.7) : callcolors::ink.withAlpha(0.65);
  setWidgetCss(pillText_, "label { font-size: 13.5px; font-weight: 500; color: " + cssColor(pillInk) + "; }");
  setWidgetCss(pill_, "box { border-radius: 9999px; padding: 7px 16px; background-color: " +
                          cssColor(dark ? Rgba::white(0.08) : Rgba::black(0.05)) + "; border: 1px solid " +
                          cssColor(dark ? Rgba::white(0.12) : Rgba::black(0.08)) + "; }");
  setWidgetCss(thanks_, "label { font-size: 13px; font-weight: 500; color: " +
                            cssColor(dark ? Rgba::white(0.55) : callcolors::ink.withAlpha(0.5)) + "; }");
}

}  // namespace orvik
