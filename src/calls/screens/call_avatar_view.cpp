/*
 * Draws the avatar as a stack: the gradient at the bottom, then the picture, the initial and the
 * rim. setParty puts the stack back to gradient and initial, then starts a load whose callback
 * reveals the picture. The rim follows the picture's visibility, whether its style is set before
 * or after the load ends.
 */
#include "calls/screens/call_avatar_view.h"

#include "calls/screens/call_screen_css.h"

namespace orvik {

AvatarGradientStops avatarGradientStops(AvatarGradient gradient) {
  if (gradient == AvatarGradient::gold) {
    return {Rgba{0.788235294117647, 0.6588235294117647, 0.2980392156862745, 1},
            Rgba{0.5490196078431373, 0.43137254901960786, 0.1568627450980392, 1}};
  }
  return {Rgba{0.6078431372549019, 0.18823529411764706, 1.0, 1},
          Rgba{0.4196078431372549, 0.12941176470588237, 0.6588235294117647, 1}};
}

namespace {

std::string gradientCss(AvatarGradient gradient) {
  const AvatarGradientStops stops = avatarGradientStops(gradient);
  return "box { border-radius: 9999px; background-image: linear-gradient(to bottom right, " + cssColor(stops.from) +
         ", " + cssColor(stops.to) + "); }";
}

}  // namespace

CallAvatarView::CallAvatarView(int size, std::string defaultPictureURL, CallImageLoader* images)
    : size_(size), defaultPictureURL_(std::move(defaultPictureURL)), images_(images) {
  set_name("call-avatar");
  set_size_request(size, size);
  set_halign(Gtk::Align::CENTER);
  set_valign(Gtk::Align::CENTER);
  // Clips the square picture to the round border set just below.
  set_overflow(Gtk::Overflow::HIDDEN);
  setWidgetCss(*this, "overlay { border-radius: 9999px; }");
  gradient_.set_size_request(size, size);
  set_child(gradient_);
  picture_.set_content_fit(Gtk::ContentFit::COVER);
  picture_.set_can_shrink(true);
  // Hidden until a texture arrives, so the gradient shows through.
  picture_.set_visible(false);
  add_overlay(picture_);
  initial_.set_halign(Gtk::Align::CENTER);
  initial_.set_valign(Gtk::Align::CENTER);
  // The initial and the rim lie over the picture, so they let pointer events pass.
  initial_.set_can_target(false);
  add_overlay(initial_);
  rim_.set_name("call-avatar-rim");
  rim_.set_can_target(false);
  rim_.set_visible(false);
  add_overlay(rim_);
}

void CallAvatarView::setPictureRim(const Rgba& colour, double width) {
  hasRim_ = true;
  setWidgetCss(rim_, "box { border-radius: 9999px; border: " + cssPixels(width) + " solid " + cssColor(colour) + "; }");
  // A picture may already be showing when the rim is set; otherwise the load callback shows the
  // rim later.
  rim_.set_visible(picture_.get_visible());
}

void CallAvatarView::setParty(const std::string& imageUrl, const std::string& name, bool isSubscribed) {
  const AvatarContent next = chooseAvatarContent(imageUrl, name, size_, isSubscribed, defaultPictureURL_);
  // The decided content is compared, not the arguments: going from "anna_lee" to "anna_kim" with
  // the same address changes nothing. Repeating the same party after a failed load therefore does
  // not try again.
  if (hasContent_ && next == content_) return;
  hasContent_ = true;
  content_ = next;
  loading_.reset();
  // The former party's picture must go at once, or it would stay up under the new party while the
  // next one loads, or for good if that load fails.
  picture_.set_visible(false);
  rim_.set_visible(false);
  initial_.set_text(content_.initial);
  setWidgetCss(initial_, "label { color: white; font-weight: bold; font-size: " +
                             cssPixels(content_.initialPointSize) + "; }");
  showInitials();
  if (!content_.pictureURL || !images_) return;
  loading_ = images_->load(*content_.pictureURL, [this](Glib::RefPtr<Gdk::Texture> texture) {
    if (!texture) return;  // the initials stay
    picture_.set_paintable(texture);
    picture_.set_visible(true);
    rim_.set_visible(hasRim_);
    // A party's own picture stands alone; the default picture keeps the
    // initial over it.
    initial_.set_visible(content_.initialOverPicture);
  });
}

void CallAvatarView::showInitials() {
  setWidgetCss(gradient_, gradientCss(content_.gradient));
  // A picture of the former party's own may have hidden the initial.
  initial_.set_visible(true);
}

}  // namespace orvik
