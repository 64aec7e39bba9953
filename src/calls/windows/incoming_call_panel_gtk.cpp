/*
 * Draws the incoming-call panel with GTK and passes its clicks and its closing back to the panel
 * logic. The constructor builds the whole widget tree hidden, subscribes to the identity box and
 * renders once; after that each change of the box runs render() again, which takes its texts and
 * flags from presentIncomingCall(). Audio calls get a large picture with a pulsing ring and a
 * badge, video calls a small picture and a preview area. Both ways of closing share closing_, so
 * the delegate hears of a close by the user and not of one the panel asked for.
 */
#include "calls/windows/incoming_call_panel_gtk.h"

#include <cmath>

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>

#include "calls/control/shared/call_strings.h"
#include "calls/screens/call_avatar_view.h"
#include "calls/screens/call_icon.h"
#include "calls/screens/call_screen_css.h"
#include "calls/screens/still_bin.h"
#include "platform/windows/window_placement.h"
#include "platform/windows/window_teardown.h"

namespace orvik {

namespace {
constexpr Rgba kAccent{0.6, 0.4, 0.98, 1.0};
constexpr Rgba kGold{0.788235294117647, 0.6588235294117647, 0.2980392156862745, 1.0};
constexpr Rgba kDecline{0.88, 0.25, 0.25, 1.0};
constexpr Rgba kAccept{0.16, 0.72, 0.40, 1.0};
}  // namespace

IncomingPulseRing::IncomingPulseRing(double diameter)
    : AnimatedDrawing(AnimationTiming::easeOut(1.5).repeating(AnimationRepeat::forever), kFramesPerSecond,
                      static_cast<int>(std::ceil(diameter)), Start::firstShown),
      diameter_(diameter),
      colour_(kAccent) {
  set_name("incoming-pulse-ring");
}

void IncomingPulseRing::setColour(const Rgba& colour) {
  // render() sets the colour at every identity change, so an unchanged one returns before asking
  // for a redraw.
  if (colour == colour_) return;
  colour_ = colour;
  queue_draw();
}

void IncomingPulseRing::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  // One stroke whose alpha carries the fade: an opacity group around it would
  // draw the same pixels through an offscreen surface at every frame.
  const double opacity = ringOpacity();
  // Leaves before the save below, which keeps each gtk_snapshot_save() paired with its restore.
  if (opacity <= 0) return;
  GtkSnapshot* s = snapshot->gobj();
  gtk_snapshot_save(s);
  // With the origin at the centre, the ring scales evenly around it. For the 104 px picture r is
  // 52, so the square runs from -52 to 52 and its corner radius of 52 turns it into a circle.
  graphene_point_t centre = GRAPHENE_POINT_INIT(get_width() / 2.0f, get_height() / 2.0f);
  gtk_snapshot_translate(s, &centre);
  const auto scale = static_cast<float>(ringScale());
  gtk_snapshot_scale(s, scale, scale);
  const auto r = static_cast<float>(diameter_ / 2);
  GskRoundedRect ring;
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(-r, -r, 2 * r, 2 * r);
  gsk_rounded_rect_init_from_rect(&ring, &bounds, r);
  const float widths[4] = {2, 2, 2, 2};
  // The fade multiplies a base alpha of 0.45, so a ring opacity of 0.5 gives 0.225. The alpha
  // stored in colour_ plays no part.
  const GdkRGBA c{static_cast<float>(colour_.r), static_cast<float>(colour_.g), static_cast<float>(colour_.b),
                  static_cast<float>(0.45 * opacity)};
  const GdkRGBA colours[4] = {c, c, c, c};
  gtk_snapshot_append_border(s, &ring, widths, colours);
  gtk_snapshot_restore(s);
}

PreviewSpinner::PreviewSpinner()
    : AnimatedDrawing(AnimationTiming::timed(1.0, AnimationCurve::linear).repeating(AnimationRepeat::forever),
                      kFramesPerSecond, 16, Start::eachShowing) {
  set_name("incoming-preview-spinner");
}

void PreviewSpinner::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const double w = get_width(), h = get_height();
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(w), static_cast<float>(h));
  cairo_t* cr = gtk_snapshot_append_cairo(snapshot->gobj(), &bounds);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.5);
  cairo_set_line_width(cr, 2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // One run of the animation is one full turn. The arc covers three quarters of the circle: at a
  // value of 0.25 it starts at 90 degrees and ends at 360.
  const double start = value() * 2 * M_PI;
  // The radius leaves room for the stroke: in a 16 px square it is 8 - 1.5 = 6.5, and half the 2
  // px line brings the outer edge to 7.5, inside the bounds.
  cairo_arc(cr, w / 2, h / 2, std::min(w, h) / 2 - 1.5, start, start + 1.5 * M_PI);
  cairo_stroke(cr);
  // The snapshot hands over a reference to the context, and releasing it ends the drawing.
  cairo_destroy(cr);
}

IncomingCallPanelGtk::IncomingCallPanelGtk(const Context& context, const IncomingCallPanelSpec& windowSpec,
                                           IncomingCallIdentityBox& identity, IncomingCallPanelActions actions,
                                           IncomingCallPanelDelegate& delegate)
    : placement_(context.placement),
      strings_(context.strings),
      identity_(identity),
      delegate_(delegate),
      isAudio_(windowSpec.isAudio),
      margin_(windowSpec.margin) {
  window_->set_title(windowSpec.title);
  window_->set_name("incoming-call-panel");
  window_->set_default_size(windowSpec.width, windowSpec.height);
  // A close request only hides the window, so the widgets stay valid until the panel logic
  // destroys this object on a later main-queue turn.
  window_->set_hide_on_close(true);
  // The gradient runs under the whole window; its text stays light in
  // either appearance, as the backdrop is dark.
  setWidgetCss(*window_, "window { background-image: linear-gradient(to bottom, " +
                            cssColor(kAccent.withAlpha(0.22)) + ", transparent, " +
                            cssColor(Rgba::black(0.18)) + "), linear-gradient(" +
                            cssColor(windowSpec.isDarkMode ? Rgba::of255(14, 6, 32) : Rgba::of255(40, 30, 60)) + ", " +
                            cssColor(windowSpec.isDarkMode ? Rgba::of255(14, 6, 32) : Rgba::of255(40, 30, 60)) +
                            "); color: white; }");

  column_.set_spacing(10);
  column_.set_valign(Gtk::Align::CENTER);
  column_.set_halign(Gtk::Align::CENTER);
  column_.set_margin(16);

  // The video layout gives the height to the camera preview and makes do with a picture about half
  // as large.
  const int avatarSize = isAudio_ ? 104 : 54;
  avatar_ = Gtk::make_managed<CallAvatarView>(avatarSize, context.defaultAvatarURL, context.images);
  avatar_->set_name("incoming-avatar");
  avatar_->set_halign(Gtk::Align::CENTER);
  if (isAudio_) {
    // The pulse runs behind the picture, as large as it.
    auto* group = Gtk::make_managed<Gtk::Overlay>();
    group->set_halign(Gtk::Align::CENTER);
    pulse_ = Gtk::make_managed<IncomingPulseRing>(avatarSize);
    group->set_child(*pulse_);
    // The ring's frames redraw the picture it runs behind: as one still image.
    auto* still = Gtk::make_managed<StillBin>();
    still->set_name("incoming-avatar-still");
    still->set_halign(Gtk::Align::CENTER);
    still->set_valign(Gtk::Align::CENTER);
    still->setChild(*avatar_);
    group->add_overlay(*still);
    column_.append(*group);
  } else {
    column_.append(*avatar_);
  }

  name_.set_name("incoming-name");
  setWidgetCss(name_, std::string("label { font-weight: bold; font-size: ") + (isAudio_ ? "22px" : "18px") +
                          "; color: white; }");
  column_.append(name_);
  orvikId_.set_name("incoming-orvikid");
  setWidgetCss(orvikId_, "label { font-weight: 500; font-size: 13px; color: " + cssColor(Rgba::white(0.5)) + "; }");
  column_.append(orvikId_);

  if (isAudio_) {
    auto* badge = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    badge->set_name("incoming-badge");
    badge->set_halign(Gtk::Align::CENTER);
    badge->append(*Gtk::make_managed<CallIcon>("phone.fill", 14, Rgba::white(0.8)));
    auto* text = Gtk::make_managed<Gtk::Label>("Incoming Audio Call");
    text->set_name("incoming-badge-text");
    badge->append(*text);
    column_.append(*badge);
  } else {
    // The camera preview's place: black with a spinner until a session runs.
    previewArea_.set_name("incoming-preview");
    // With the panel's width of 380 the preview is 320 wide, 30 px in from each side. The hidden
    // overflow below clips the picture to the rounded corners.
    previewArea_.set_size_request(windowSpec.width - 60, 150);
    previewArea_.set_overflow(Gtk::Overflow::HIDDEN);
    setWidgetCss(previewArea_, "box { background: black; border-radius: 18px; }");
    // Spinner and camera view share this box and both expand, but render() shows just one of them,
    // so the visible one has the whole area to itself.
    previewSpinner_.set_hexpand(true);
    previewSpinner_.set_vexpand(true);
    previewSpinner_.set_halign(Gtk::Align::CENTER);
    previewSpinner_.set_valign(Gtk::Align::CENTER);
    previewArea_.append(previewSpinner_);
    previewView_ = Gtk::make_managed<CameraPreviewView>(previewFeed_);
    previewView_->set_name("incoming-camera-preview");
    previewView_->set_hexpand(true);
    previewView_->set_vexpand(true);
    previewView_->set_visible(false);
    previewArea_.append(*previewView_);
    column_.append(previewArea_);
  }

  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 56);
  row->set_halign(Gtk::Align::CENTER);
  row->set_margin_top(8);
  // Each action is moved into its button, so actions holds nothing usable after these two calls.
  decline_ = makeCircleButton("phone.down.fill", kDecline, "Decline", "incoming-decline", std::move(actions.decline),
                              *row);
  accept_ = makeCircleButton(isAudio_ ? "phone.fill" : "video.fill", kAccept, "Accept", "incoming-accept",
                             std::move(actions.accept), *row);
  column_.append(*row);
  window_->set_child(column_);

  // The observer captures this, so the subscription is kept in a member and must not outlast the
  // object. The box was filled before the window was made, hence the explicit first render().
  identitySeen_ = identity_.addObserver([this] { render(); });
  render();

  closeRequested_ = window_->signal_close_request().connect(
      [this] {
        if (closing_) return false;
        // Set before the delegate runs, so a close() or another close request made during that
        // call does not report a second time.
        closing_ = true;
        delegate_.windowWillClose();
        // False lets GTK's own handler go on and hide the window. The last argument of connect()
        // puts this handler ahead of that one, so the panel hears of the close first.
        return false;
      },
      false);
  // Set while the window is still hidden, so that it is in force before the first reveal().
  placement_.setNeverFocused(window_->gobj());
}

// The close handler captures this and is disconnected before the window is handed over, as from
// then on the window's lifetime is no longer decided here.
IncomingCallPanelGtk::~IncomingCallPanelGtk() {
  window_->set_visible(false);
  closeRequested_.disconnect();
  platform::retireWindow(std::move(window_));
}

IncomingCallPanelFactory IncomingCallPanelGtk::factory(Context context) {
  // The context is copied into the returned function, so one factory can build a window for each
  // show.
  return [context](const IncomingCallPanelSpec& windowSpec, IncomingCallIdentityBox& identity,
                   IncomingCallPanelActions actions,
                   IncomingCallPanelDelegate& delegate) -> std::unique_ptr<IncomingCallPanelSurface> {
    return std::make_unique<IncomingCallPanelGtk>(context, windowSpec, identity, std::move(actions), delegate);
  };
}

// A disc with the symbol, 6 % larger and fully opaque under the pointer,
// with its caption under it.
Gtk::Button* IncomingCallPanelGtk::makeCircleButton(const std::string& symbol, const Rgba& colour,
                                                    const std::string& caption, const std::string& name,
                                                    std::function<void()> action, Gtk::Box& row) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_name(name);
  button->set_focus_on_click(false);
  button->set_child(*Gtk::make_managed<CallIcon>(symbol, 22, Rgba::white()));
  button->set_size_request(60, 60);
  button->set_halign(Gtk::Align::CENTER);
  // A radius of 30 on a 60 px square makes the disc. The zero padding and the missing border keep
  // the theme from enlarging it; under the pointer it is drawn 63.6 px wide.
  setWidgetCss(*button, "button { background: " + cssColor(colour.withAlpha(0.88)) +
                            "; border-radius: 30px; min-width: 60px; min-height: 60px; padding: 0; border: none;"
                            " box-shadow: none; transition: background 120ms ease-in-out, transform 120ms "
                            "ease-in-out; }"
                            " button:hover { background: " +
                            cssColor(colour) + "; transform: scale(1.06); }");
  // The action may close the panel while this click is still being handled. The panel logic
  // destroys the surface on a later turn, so the button and this function outlast the call.
  button->signal_clicked().connect([action = std::move(action)] {
    if (action) action();
  });
  column->append(*button);
  auto* label = Gtk::make_managed<Gtk::Label>(caption);
  setWidgetCss(*label, "label { color: " + cssColor(Rgba::white(0.65)) + "; }");
  column->append(*label);
  row.append(*column);
  return button;
}

// Sets everything that depends on the identity from its present state, so it can run any number of
// times and needs no record of what changed.
void IncomingCallPanelGtk::render() {
  const IncomingCallIdentity& identity = identity_.state();
  const IncomingCallContent content = presentIncomingCall(identity, isAudio_, strings_);
  name_.set_text(content.shownName);
  orvikId_.set_text(content.orvikIdLine);
  avatar_->setParty(identity.imageUrl, identity.callerName, identity.isSubscribed);
  setWidgetCss(*avatar_, "overlay { border-radius: 999px; box-shadow: 0 0 0 " + cssPixels(isAudio_ ? 2.5 : 1.5) +
                             " " +
                             cssColor(content.goldRing ? kGold.withAlpha(0.9) : kAccent.withAlpha(0.55)) + "; }");
  // The pulse exists for audio calls only; it takes the same gold or accent as the ring around the
  // picture.
  if (pulse_) pulse_->setColour(content.goldRing ? kGold : kAccent);
  if (!isAudio_) {
    previewSpinner_.set_visible(content.showsPreviewPlaceholder);
    // The feed gets its session before the view is shown, and null once there is none.
    // stopPreview() clears the box first, so this runs before the camera is told to stop.
    previewFeed_.update(content.showsPreview ? identity.preview : nullptr, /*fill=*/true);
    previewView_->set_visible(content.showsPreview);
  }
}

void IncomingCallPanelGtk::reveal(bool /*capturable*/) {
  // Linux cannot keep a window out of other programs' screen captures.
  placement_.setKeepAbove(window_->gobj(), true);
  // Layer, desktops and position are all requested before the window is brought to the front,
  // which is the last step and leaves the focus where it was.
  placement_.setOnAllDesktops(window_->gobj(), true);
  placement_.moveToWorkAreaTopRight(window_->gobj(), margin_);
  placement_.orderFrontWithoutActivating(window_->gobj());
}

// Hiding a window sends no close request, so the delegate is not told. After a close by the user
// closing_ is already set and nothing is left to do; destruction is left to the owner.
void IncomingCallPanelGtk::close() {
  if (closing_) return;
  closing_ = true;
  window_->set_visible(false);
}

}  // namespace orvik
