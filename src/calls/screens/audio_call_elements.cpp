/*
 * Builds and paints the small GTK widgets of the audio call screen. Buttons, pill and banner get
 * their look from CSS text put together from colours and sizes, while the glow, shadow, backdrop
 * and dots paint themselves in snapshot_vfunc. The larger glows are rendered with cairo into a
 * kept image and only placed again in later frames; the animated widgets take their scale and
 * opacity from the animation's current value. Setters first compare with the present state, so
 * repeating a value causes no new styling or drawing.
 */
#include "calls/screens/audio_call_elements.h"

#include <algorithm>
#include <cmath>

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>

#include "calls/screens/call_icon.h"
#include "calls/screens/call_screen_css.h"

namespace orvik {

std::string AudioCircleBtn::widgetName(CircleButtonLook::Role role) {
  // There is no default label, so a compiler can warn when a new role lacks a case. The return
  // after the switch answers for values outside the enumeration.
  switch (role) {
    case CircleButtonLook::Role::decline:
      return "audio-call-decline";
    case CircleButtonLook::Role::accept:
      return "audio-call-accept";
    case CircleButtonLook::Role::output:
      return "audio-call-output";
    case CircleButtonLook::Role::mute:
      return "audio-call-mute";
    case CircleButtonLook::Role::end:
      return "audio-call-end";
  }
  return "audio-call-button";
}

AudioCircleBtn::AudioCircleBtn(const CircleButtonLook& look) {
  // Adding 0.5 before the cast rounds to the nearest pixel: a size of 56 gives 17.92, then 18.42,
  // then 18. setLook uses the same formula, and the two must stay alike.
  icon_ = Gtk::make_managed<CallIcon>(look.icon, static_cast<int>(look.size * 0.32 + 0.5), look.iconColor);
  icon_->set_halign(Gtk::Align::CENTER);
  icon_->set_valign(Gtk::Align::CENTER);
  set_child(*icon_);
  set_halign(Gtk::Align::CENTER);
  set_valign(Gtk::Align::CENTER);
  // A click leaves the keyboard focus where it was.
  set_focus_on_click(false);
  look_ = look;
  look_.size = -1;  // forces the first styling
  setLook(look);
}

void AudioCircleBtn::setLook(const CircleButtonLook& look) {
  // Callers may pass the look on every update, since an equal one returns before any CSS is built.
  // This is also why the constructor has to make look_ differ before its own call.
  if (look == look_) return;
  look_ = look;
  set_name(widgetName(look.role));
  icon_->setSymbol(look.icon);
  icon_->set_pixel_size(static_cast<int>(look.size * 0.32 + 0.5));
  icon_->setColour(look.iconColor);
  const std::string size = cssPixels(look.size);
  const std::string shadow = "0 4px " + cssPixels(look.shadowRadius) + " " + cssColor(look.shadow);
  // background-image is cleared because a theme's button image would cover the fill colour. The
  // radius is far beyond half of a button's size, so GTK reduces it and the square becomes a
  // circle.
  setWidgetCss(*this, "button { min-width: " + size + "; min-height: " + size +
                          "; padding: 0; border: none; border-radius: 9999px; background-image: none;"
                          " background-color: " + cssColor(look.fill) + "; box-shadow: " + shadow +
                          "; transition: background-color 150ms ease-in-out, transform 120ms ease-in-out; }"
                          " button:hover { background-color: " + cssColor(look.hoverFill) + "; }"
                          " button:active { transform: scale(0.93); }");
}

namespace {

// Fills a square through a round clip of half its side. With centre 3.5, 3.5 and diameter 7 the
// square runs from 0 to 7 and the corner radius is 3.5. The clip must be popped again, or it would
// cut whatever is drawn next.
void fillCircle(GtkSnapshot* snapshot, double cx, double cy, double diameter, const Rgba& colour) {
  const float r = static_cast<float>(diameter / 2);
  GskRoundedRect disc;
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(static_cast<float>(cx) - r, static_cast<float>(cy) - r, 2 * r, 2 * r);
  gsk_rounded_rect_init_from_rect(&disc, &bounds, r);
  gtk_snapshot_push_rounded_clip(snapshot, &disc);
  const GdkRGBA rgba{static_cast<float>(colour.r), static_cast<float>(colour.g), static_cast<float>(colour.b),
                     static_cast<float>(colour.a)};
  gtk_snapshot_append_color(snapshot, &rgba, &bounds);
  gtk_snapshot_pop(snapshot);
}

}  // namespace

// It starts breathing once the avatar is first shown, and never stops while
// the screen is up (it only waits while nobody can see it).
BreathingGlow::BreathingGlow(double diameter, const Rgba& colour)
    : AnimatedDrawing(AnimationTiming::easeInOut(2.2).repeating(AnimationRepeat::foreverReversing), kFramesPerSecond,
                      static_cast<int>(std::ceil(diameter)), Start::firstShown),
      diameter_(diameter),
      colour_(colour) {
  set_name("breathing-glow");
  set_halign(Gtk::Align::CENTER);
  set_valign(Gtk::Align::CENTER);
}

void BreathingGlow::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const int scale = std::max(1, get_scale_factor());
  // Diameter and colour are fixed at construction, so the scale factor is the only thing that can
  // make the picture out of date, for instance when the window moves to another monitor.
  if (disc_.empty() || discScale_ != scale) {
    // Drawn once, at the largest size it grows to.
    const int side = static_cast<int>(std::ceil(diameter_ * 1.15 * scale));
    // The side is in device pixels: a diameter of 100 at scale 2 gives 230. Drawing at the largest
    // size means the animation only ever shrinks the picture, which keeps its edge sharp.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, colour_.r, colour_.g, colour_.b, colour_.a);
    cairo_arc(cr, side / 2.0, side / 2.0, side / 2.0, 0, 2 * G_PI);
    cairo_fill(cr);
    cairo_destroy(cr);
    disc_.set(surface);
    discScale_ = scale;
  }
  GtkSnapshot* s = snapshot->gobj();
  // Opacity is opened first and the transform inside it, so the restore and the pop at the end
  // must close them in the opposite order.
  gtk_snapshot_push_opacity(s, glowOpacity());
  gtk_snapshot_save(s);
  graphene_point_t centre = GRAPHENE_POINT_INIT(get_width() / 2.0f, get_height() / 2.0f);
  // Moves the origin to the widget's middle, so that the scaling below grows the disc evenly on
  // all sides rather than from the top left corner.
  gtk_snapshot_translate(s, &centre);
  // The picture already includes the factor 1.15, so it is divided out here. For a diameter of 100
  // the bounds are 115 wide: glowScale 1 draws them at about 0.87, which is 100, and glowScale
  // 1.15 draws them at full size.
  const auto grown = static_cast<float>(glowScale() / 1.15);
  gtk_snapshot_scale(s, grown, grown);
  const auto half = static_cast<float>(diameter_ * 1.15 / 2);
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(-half, -half, 2 * half, 2 * half);
  disc_.append(s, GTK_WIDGET(gobj()), bounds);
  gtk_snapshot_restore(s);
  gtk_snapshot_pop(s);
}

AvatarShadow::AvatarShadow(double diameter, double offsetY, double blurRadius)
    : diameter_(diameter), offsetY_(offsetY), blurRadius_(blurRadius) {
  set_name("avatar-shadow");
  // Pointer events pass through to whatever lies beneath.
  set_can_target(false);
  set_halign(Gtk::Align::CENTER);
  set_valign(Gtk::Align::CENTER);
}

void AvatarShadow::setColour(const Rgba& colour) {
  if (colour == colour_) return;
  colour_ = colour;
  // A redraw is enough, because the measured size does not depend on the colour.
  queue_draw();
}

void AvatarShadow::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                 int& naturalBaseline) const {
  // Width and height are alike and ignore the space offered; 99.5 becomes 100. The blur and the
  // offset are left out, so the shadow takes no more room in the layout than the avatar. A
  // baseline of -1 means there is none.
  minimum = natural = static_cast<int>(std::ceil(diameter_));
  minimumBaseline = naturalBaseline = -1;
}

void AvatarShadow::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const auto d = static_cast<float>(diameter_);
  GskRoundedRect outline;
  // The circle starts at the widget's own corner instead of being centred in it. That fits because
  // the centre alignment set in the constructor keeps the widget at its measured size.
  graphene_rect_t disc = GRAPHENE_RECT_INIT(0, 0, d, d);
  gsk_rounded_rect_init_from_rect(&outline, &disc, d / 2);
  const GdkRGBA rgba{static_cast<float>(colour_.r), static_cast<float>(colour_.g), static_cast<float>(colour_.b),
                     static_cast<float>(colour_.a)};
  shadow_.append(snapshot->gobj(), GTK_WIDGET(gobj()), outline, rgba, 0, static_cast<float>(offsetY_),
                 static_cast<float>(blurRadius_));
}

// Switching off keeps the image, so switching on again at the same size has nothing to render.
void RadialGlowBox::setGlowing(bool glowing) {
  if (glowing == glowing_) return;
  glowing_ = glowing;
  queue_draw();
}

void RadialGlowBox::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const int scale = std::max(1, get_scale_factor());
  // Device pixels, so a new scale factor at an unchanged widget size also leads to a new image.
  const int width = get_width() * scale, height = get_height() * scale;
  if (glowing_ && width > 0 && height > 0) {
    if (image_.empty() || width != imageWidth_ || height != imageHeight_) {
      cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
      cairo_t* cr = cairo_create(surface);
      // For a widget of 800 by 1200 at scale 2 the image is 1600 by 2400, the centre lies at 800,
      // -240 and the radius is 760. The glow thus ends 520 device pixels, or 260 widget pixels,
      // below the top edge.
      const double cx = width / 2.0, cy = -0.1 * height, radius = 380.0 * scale;
      cairo_pattern_t* glow = cairo_pattern_create_radial(cx, cy, 0, cx, cy, radius);
      cairo_pattern_add_color_stop_rgba(glow, 0, 100 / 255.0, 40 / 255.0, 180 / 255.0, 0.45);
      cairo_pattern_add_color_stop_rgba(glow, 0.5, 30 / 255.0, 10 / 255.0, 60 / 255.0, 0.95);
      // Cairo carries a radial gradient's last colour on beyond its radius. This stop is fully
      // transparent, so painting the whole surface leaves the rest of it clear.
      cairo_pattern_add_color_stop_rgba(glow, 1, 0, 0, 0, 0);
      cairo_set_source(cr, glow);
      cairo_paint(cr);
      cairo_pattern_destroy(glow);
      cairo_destroy(cr);
      image_.set(surface);
      imageWidth_ = width;
      imageHeight_ = height;
    }
    // Widget units again, unlike the image's pixels; GTK applies the scale factor itself.
    const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(get_width()),
                                                      static_cast<float>(get_height()));
    image_.append(snapshot->gobj(), GTK_WIDGET(gobj()), bounds);
  }
  // Draws the children, and comes last so that they lie over the glow. It must run with the glow
  // off as well, or the box would appear empty.
  Gtk::Box::snapshot_vfunc(snapshot);
}

PulsingDot::PulsingDot(double delaySeconds, const Rgba& colour)
    : AnimatedDrawing(AnimationTiming::easeInOut(1.4).delayed(delaySeconds).repeating(AnimationRepeat::foreverReversing),
                      kFramesPerSecond, 7, Start::eachShowing),
      colour_(colour) {
  set_name("pulsing-dot");
  set_valign(Gtk::Align::CENTER);
}

void PulsingDot::setColour(const Rgba& colour) {
  if (colour == colour_) return;
  colour_ = colour;
  queue_draw();
}

void PulsingDot::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  // The diameter swings between 4.9 and 7.7 pixels. The opacity multiplies the colour's own alpha,
  // so a colour at 0.5 goes from 0.2 to 0.5 and a translucent one never turns solid.
  fillCircle(snapshot->gobj(), get_width() / 2.0, get_height() / 2.0, 7 * dotScale(),
             colour_.withAlpha(colour_.a * dotOpacity()));
}

UpgradeStatusPill::UpgradeStatusPill(const std::string& text, bool isDarkMode, const Rgba& accent)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 10), label_(text) {
  set_name("audio-call-upgrade-pill");
  set_halign(Gtk::Align::CENTER);
  // Managed, so the box owns the icon and no pointer to it is needed later. The label is a member
  // instead, because label() hands it out.
  append(*Gtk::make_managed<CallIcon>("video.fill", 12, accent));
  setWidgetCss(label_, std::string("label { font-size: 13px; font-weight: 500; color: ") +
                           cssColor(isDarkMode ? Rgba::white() : callcolors::ink) + "; }");
  append(label_);
  setWidgetCss(*this, "box { padding: 10px 16px; border-radius: 20px; background-color: " +
                          cssColor(isDarkMode ? Rgba::of255(16, 2, 46, 0.92) : Rgba::of255(250, 250, 252, 0.95)) +
                          "; border: 1px solid " + cssColor(accent.withAlpha(0.3)) + "; }");
}

namespace {

// Gives both banner buttons one shape, with only text and fill differing. The text is a label of
// its own so that its colour and weight can be styled apart from the button.
void styleBannerButton(Gtk::Button& button, const std::string& text, const Rgba& fill) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  setWidgetCss(*label, "label { color: white; font-size: 13px; font-weight: 600; }");
  button.set_child(*label);
  button.set_focus_on_click(false);
  setWidgetCss(button, "button { background-image: none; background-color: " + cssColor(fill) +
                           "; border: none; box-shadow: none; border-radius: 14px; padding: 8px 18px; }");
}

}  // namespace

UpgradeRequestBanner::UpgradeRequestBanner(const std::string& text, bool isDarkMode, const Rgba& accent,
                                           const Rgba& danger, std::function<void()> onAccept,
                                           std::function<void()> onDecline)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 10) {
  set_name("audio-call-upgrade-request");
  set_halign(Gtk::Align::CENTER);
  auto* title = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  title->set_halign(Gtk::Align::CENTER);
  title->append(*Gtk::make_managed<CallIcon>("video.fill", 13, accent));
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_single_line_mode(true);
  // Long text is cut with an ellipsis when room is short, rather than wrapping or forcing the
  // banner wider.
  label->set_ellipsize(Pango::EllipsizeMode::END);
  setWidgetCss(*label, std::string("label { font-size: 13px; font-weight: 500; color: ") +
                           cssColor(isDarkMode ? Rgba::white() : callcolors::ink) + "; }");
  title->append(*label);
  append(*title);

  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
  buttons->set_halign(Gtk::Align::CENTER);
  styleBannerButton(decline_, audiocalltext::kDecline, danger);
  styleBannerButton(accept_, audiocalltext::kAccept, accent);
  decline_.set_name("audio-call-upgrade-decline");
  accept_.set_name("audio-call-upgrade-accept");
  // The handlers capture the functions by value, since the constructor's parameters are gone by
  // the time of a click. An empty function is allowed and makes the click do nothing.
  decline_.signal_clicked().connect([onDecline] {
    if (onDecline) onDecline();
  });
  accept_.signal_clicked().connect([onAccept] {
    if (onAccept) onAccept();
  });
  // Decline is added first and so comes before accept, both on screen and in the default keyboard
  // order.
  buttons->append(decline_);
  buttons->append(accept_);
  append(*buttons);
  setWidgetCss(*this, "box { padding: 14px 18px; border-radius: 18px; background-color: " +
                          cssColor(isDarkMode ? Rgba::of255(16, 2, 46, 0.96) : Rgba::of255(250, 250, 252, 0.97)) +
                          "; border: 1px solid " + cssColor(accent.withAlpha(0.3)) + "; }");
}

}  // namespace orvik
