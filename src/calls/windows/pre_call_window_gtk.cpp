/*
 * Builds the GTK window shown before a call connects and keeps it in step with the shared state.
 * The constructor computes the content once, builds the audio or the video layout from it, then
 * hooks the dot counter and both observers to render(), which recomputes the content and brings
 * the widgets up to date. Button clicks go out through the given actions; the window itself writes
 * neither the state nor the session. closing_ is set on each way out and silences the delegate
 * callbacks from then on, and observers and dots are dropped before the widgets go.
 */
#include "calls/windows/pre_call_window_gtk.h"

#include <gtkmm/snapshot.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "calls/control/shared/call_strings.h"
#include "calls/media/camera_source.h"
#include "calls/screens/call_avatar_view.h"
#include "calls/screens/call_colors.h"
#include "calls/screens/call_icon.h"
#include "calls/screens/call_screen_css.h"
#include "calls/screens/camera_preview_view.h"
#include "platform/dispatch/task_queue.h"
#include "platform/windows/window_placement.h"

namespace orvik {

namespace {

constexpr Rgba kBackground = Rgba::of255(16, 6, 36);
constexpr Rgba kRingPurple = {155 / 255.0, 48 / 255.0, 1.0, 1.0};
constexpr Rgba kEndRed = {0.88, 0.25, 0.25, 1.0};
constexpr Rgba kEndingRed = {1.0, 0.35, 0.35, 1.0};
constexpr Rgba kLiveDot = {0.9, 0.24, 0.24, 1.0};
constexpr Rgba kLiveDotRim = {0.08, 0.04, 0.16, 1.0};
constexpr double kAvatarSize = 110;
constexpr double kChipAvatarSize = 36;
constexpr const char* kCameraOff = "Camera off";
constexpr double kKeepClosedWindowSeconds = 1.0;

// `extra` goes inside the braces after the last semicolon, so it has to consist of complete
// declarations.
std::string labelCss(double size, int weight, const Rgba& colour, const std::string& extra = "") {
  return "label { font-size: " + cssPixels(size) + "; font-weight: " + std::to_string(weight) +
         "; color: " + cssColor(colour) + ";" + extra + " }";
}

// The capsule behind the controls bar and the callee chip: GTK cannot blur
// what lies behind, so the glass is its tint alone, with a thin light rim.
std::string glassCapsuleCss(double rimOpacity, const std::string& padding) {
  return "box { background-color: " + cssColor(callcolors::darkGlassTint) + "; border: 1px solid " +
         cssColor(Rgba::white(rimOpacity)) + "; border-radius: 9999px; padding: " + padding + "; }";
}

// The label is managed: the container it is added to owns it. A name too long for its place is cut
// with an ellipsis instead of widening the layout.
Gtk::Label* makeLabel(const std::string& name, const std::string& css) {
  auto* label = Gtk::make_managed<Gtk::Label>();
  label->set_name(name);
  label->set_single_line_mode(true);
  label->set_ellipsize(Pango::EllipsizeMode::END);
  setWidgetCss(*label, css);
  return label;
}

// An expanding spacer takes a share of the spare height; a fixed one just holds its gap. Width −1
// means no request.
Gtk::Box* spacer(int height, bool expand) {
  auto* box = Gtk::make_managed<Gtk::Box>();
  box->set_size_request(-1, height);
  box->set_vexpand(expand);
  return box;
}

// Indexes both buttons_ and the widget names in buildControls, so the enum's order and those names
// must change together.
int buttonIndex(PreCallButton button) { return static_cast<int>(button); }

constexpr Rgba kPictureRim = Rgba::white(0.2);
constexpr double kPictureRimWidth = 1.5;

}  // namespace

PreCallDotCounter::PreCallDotCounter(Gtk::Widget& shownIn, std::function<void()> onTick)
    : onTick_(std::move(onTick)),
      animation_(
          shownIn, AnimationTiming::timed(kInterval, AnimationCurve::linear).repeating(AnimationRepeat::forever),
          [this](double) {
            // Whole steps since it started: after a time unseen it comes back
            // at the count that time has got to.
            const auto steps = static_cast<std::int64_t>(std::floor(animation_.elapsed() / kInterval + 1e-6));
            // The 1e-6 keeps a frame that lands a hair before a full interval from being counted
            // one step short. Frames within the same interval change nothing and do not call
            // onTick_.
            if (steps == steps_) return;
            // Three steps bring the count back to itself, so just the remainder is walked: after 7
            // missed steps, 7 % 3 = 1, and a count of 2 becomes 3.
            for (auto i = (steps - steps_) % 3; i > 0; --i) count_ = advanceDots(count_);
            steps_ = steps;
            if (onTick_) onTick_();
          },
          1 / kInterval) {
  // Started in the body, once the members are initialised, because the callback uses them.
  animation_.start();
}

// ---------------------------------------------------------------- PulsingRings

// The largest ring at rest: growing does not move what is around it. Shown
// anew, the rings start again from rest.
PulsingRings::PulsingRings(double baseSize)
    : AnimatedDrawing(
          AnimationTiming::timed(kPulsingRingPeriod, AnimationCurve::linear).repeating(AnimationRepeat::forever),
          kFramesPerSecond, static_cast<int>(std::ceil(pulsingRingAt(kPulsingRingCount - 1, 0, baseSize).diameter)),
          Start::eachShowing),
      baseSize_(baseSize) {
  set_name("precall-rings");
}

// While the animation is stopped, 0 puts the rings at rest.
double PulsingRings::elapsed() const { return animation().isRunning() ? animation().elapsed() : 0.0; }

void PulsingRings::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const double width = get_width(), height = get_height();
  // Grown rings reach beyond the widget's own square.
  const double reach = std::max(width, height) * (kPulsingRingScale - 1) / 2 + 2;
  // For a 230-pixel widget reach is 230 × 0.35 / 2 + 2 = 42.25. The largest ring grows to 310.5,
  // which is 40.25 beyond each side, and so stays inside; drawing outside these bounds would be
  // cut off.
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(static_cast<float>(-reach), static_cast<float>(-reach),
                                              static_cast<float>(width + 2 * reach),
                                              static_cast<float>(height + 2 * reach));
  // The returned context belongs to the caller; cairo_destroy below finishes the drawing and
  // releases it.
  cairo_t* cr = gtk_snapshot_append_cairo(snapshot->gobj(), &bounds);
  const double t = elapsed();
  cairo_set_line_width(cr, 1.5);
  for (int ring = 0; ring < kPulsingRingCount; ++ring) {
    const PulsingRingLook look = pulsingRingAt(ring, t, baseSize_);
    cairo_set_source_rgba(cr, kRingPurple.r, kRingPurple.g, kRingPurple.b, look.opacity);
    cairo_new_sub_path(cr);
    // Half the 1.5 line width comes off the radius, so the stroke's outer edge lies on the ring's
    // diameter: ring 0 at rest has radius 74.25 and its edge at 75.
    cairo_arc(cr, width / 2, height / 2, look.diameter * look.scale / 2 - 0.75, 0, 2 * M_PI);
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
}

// ---------------------------------------------------------------- the window

PreCallWindowGtk::PreCallWindowGtk(const Context& context, const PreCallWindowSpec& windowSpec, PreCallControlState& state,
                                   CaptureSessionBox& camera, PreCallActions actions,
                                   PreCallWindowDelegate& delegate)
    : strings_(context.strings),
      spec_(windowSpec),
      state_(state),
      camera_(camera),
      delegate_(delegate),
      defaultAvatarURL_(context.defaultAvatarURL),
      images_(context.images) {
  window_.set_title(windowSpec.title);
  window_.set_name("pre-call-window");
  window_.set_default_size(windowSpec.width, windowSpec.height);
  setWidgetCss(window_, "window { background-color: " + cssColor(kBackground) + "; color: white; }");
  root_ = Gtk::make_managed<Gtk::Overlay>();
  root_->set_size_request(windowSpec.minWidth, windowSpec.minHeight);
  // The overlay takes its size from its main child and its own size request; parts added with
  // add_overlay are not measured by default. This plain background is the main child, and the
  // minimum size set above holds the layout open.
  auto* background = Gtk::make_managed<Gtk::Box>();
  background->set_hexpand(true);
  background->set_vexpand(true);
  setWidgetCss(*background, "box { background-color: " + cssColor(kBackground) + "; }");
  root_->set_child(*background);
  window_.set_child(*root_);
  if (context.placement) context.placement->centerInWorkArea(window_.gobj());

  // The build functions read content_ for the name, the ID line and the button list, so it has to
  // be filled first. One dot, as the counter is not made yet.
  content_ = presentPreCall(spec_, state_, camera_.session() != nullptr, 1, strings_);
  if (windowSpec.isAudio) {
    buildAudio(*root_, std::move(actions));
  } else {
    buildVideo(*root_, std::move(actions));
  }

  dots_ = std::make_unique<PreCallDotCounter>(*root_, [this] { render(); });
  stateSeen_ = state_.addObserver([this] { render(); });
  cameraSeen_ = camera_.addObserver([this] { render(); });
  // The build functions leave the status text, its colours and the button styling to this first
  // render.
  render();

  // Runs ahead of GTK's own handler (the false below), and returning true keeps GTK from
  // destroying the window. closing_ is set before the delegate is told, so a close() from within
  // windowWillClose() returns at once and a second request is not reported.
  window_.signal_close_request().connect(
      [this] {
        if (!closing_) {
          closing_ = true;
          window_.set_visible(false);
          delegate_.windowWillClose();
        }
        // Hidden here; the controller destroys it on a later turn.
        return true;
      },
      false);
  window_.property_is_active().signal_changed().connect([this] {
    // Hiding the window can change is-active as well; that must not reach the delegate as a loss
    // of focus.
    if (closing_) return;
    if (window_.is_active()) {
      delegate_.windowDidBecomeKey();
    } else {
      delegate_.windowDidResignKey();
    }
  });
}

PreCallWindowGtk::~PreCallWindowGtk() {
  closing_ = true;
  // From here on neither a state change nor a dot step can call render() on a window being taken
  // apart.
  stateSeen_.reset();
  cameraSeen_.reset();
  dots_.reset();
  if (feed_) feed_->unbind();
  window_.set_visible(false);
  // A window destroyed soon after it was shown may still be called by the
  // frame clock's pending layout (GTK 4.8): the destroyed window object is
  // kept a moment longer, so that call finds it instead of freed memory.
  GObject* kept = G_OBJECT(g_object_ref(window_.gobj()));
  // The task holds the raw GObject and nothing of this class, so it may run after the destructor;
  // its unref gives back the reference taken above.
  platform::mainQueue().postAfter(kKeepClosedWindowSeconds, [kept] { g_object_unref(kept); });
}

// The returned function keeps its own copy of the context and builds a new window on each call.
// State, camera box and delegate are passed by reference and have to outlive the window.
PreCallWindowFactory PreCallWindowGtk::factory(Context context) {
  return [context](const PreCallWindowSpec& windowSpec, PreCallControlState& state, CaptureSessionBox& camera,
                   PreCallActions actions, PreCallWindowDelegate& delegate) -> std::unique_ptr<PreCallWindowSurface> {
    return std::make_unique<PreCallWindowGtk>(context, windowSpec, state, camera, std::move(actions), delegate);
  };
}

// For buttons this window has: an audio window builds no camera button.
Gtk::Button& PreCallWindowGtk::button(PreCallButton which) { return *buttons_[buttonIndex(which)].button; }

void PreCallWindowGtk::present() {
  // Presenting also asks the desktop to activate the program; where a new
  // window goes is the window manager's choice (GTK 4 places none itself).
  window_.present();
}

// The program's own way to close: closing_ goes first, so neither windowWillClose() nor the focus
// callbacks follow. The window is just hidden; the destructor releases it.
void PreCallWindowGtk::close() {
  if (closing_) return;
  closing_ = true;
  window_.set_visible(false);
}

// ---------------------------------------------------------------- parts

Gtk::Box* PreCallWindowGtk::buildStatusPill(bool large) {
  auto* pill = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  pill->set_name("precall-status-pill");
  pill->set_halign(Gtk::Align::CENTER);
  pill->set_valign(Gtk::Align::CENTER);
  setWidgetCss(*pill, "box { background-color: " + cssColor(Rgba::black(0.45)) +
                          "; border-radius: 9999px; padding: " + (large ? "6px" : "4px") + " 14px; }");
  statusDot_ = Gtk::make_managed<Gtk::Box>();
  statusDot_->set_size_request(6, 6);
  statusDot_->set_valign(Gtk::Align::CENTER);
  pill->append(*statusDot_);
  statusText_ = Gtk::make_managed<Gtk::Label>();
  statusText_->set_name("precall-status");
  pill->append(*statusText_);
  return pill;
}

CallAvatarView* PreCallWindowGtk::makeAvatar(double size) {
  auto* avatar = Gtk::make_managed<CallAvatarView>(static_cast<int>(size), defaultAvatarURL_, images_);
  avatar->setParty(spec_.imageUrl, spec_.calleeName, false);
  avatar->setPictureRim(kPictureRim, kPictureRimWidth);
  return avatar;
}

// Buttons and their order come from content_.buttons, so an audio window gets no camera button and
// leaves onVideoToggle unused.
Gtk::Box* PreCallWindowGtk::buildControls(bool large, PreCallActions actions) {
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, large ? 20 : 8);
  bar->set_name("precall-controls");
  bar->set_halign(Gtk::Align::CENTER);
  setWidgetCss(*bar, glassCapsuleCss(0.08, large ? "14px 28px" : "10px 18px"));
  auto add = [&](const PreCallButtonLook& look, std::function<void()> action) {
    static const char* const names[] = {"precall-mic", "precall-camera", "precall-speaker", "precall-hangup"};
    ButtonView& view = buttons_[buttonIndex(look.button)];
    view.button = Gtk::make_managed<Gtk::Button>();
    view.button->set_name(names[buttonIndex(look.button)]);
    view.button->set_focus_on_click(false);
    view.button->set_valign(Gtk::Align::CENTER);
    view.button->set_size_request(look.diameter, look.diameter);
    const bool end = look.button == PreCallButton::endCall;
    // Toggles take 0.38 of the diameter: 56 gives 21.28, rounded to 21, and 48 gives 18. The
    // end-call symbol has fixed sizes.
    const int symbolSize = end ? (large ? 22 : 20) : static_cast<int>(std::lround(look.diameter * 0.38));
    view.icon = Gtk::make_managed<CallIcon>(look.symbol, symbolSize, Rgba::white());
    view.button->set_child(*view.icon);
    // An empty action makes the click do nothing instead of throwing std::bad_function_call.
    view.button->signal_clicked().connect([action = std::move(action)] {
      if (action) action();
    });
    bar->append(*view.button);
  };
  for (const PreCallButtonLook& look : content_.buttons) {
    switch (look.button) {
      case PreCallButton::microphone:
        add(look, actions.onMicToggle);
        break;
      case PreCallButton::camera:
        add(look, actions.onVideoToggle);
        break;
      case PreCallButton::speaker:
        add(look, actions.onSpeakerToggle);
        break;
      case PreCallButton::endCall:
        add(look, actions.onHangup);
        break;
    }
  }
  return bar;
}

Gtk::Box* PreCallWindowGtk::buildCalleeChip() {
  auto* chip = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
  chip->set_name("precall-chip");
  chip->set_halign(Gtk::Align::START);
  chip->set_valign(Gtk::Align::START);
  chip->set_margin_start(12);
  chip->set_margin_top(12);
  setWidgetCss(*chip, glassCapsuleCss(0.12, "6px 16px 6px 6px"));

  auto* picture = Gtk::make_managed<Gtk::Overlay>();
  auto* avatar = makeAvatar(kChipAvatarSize);
  picture->set_child(*avatar);
  auto* live = Gtk::make_managed<Gtk::Box>();
  // 9 is the 6 of the dot plus a 1.5 rim on both sides.
  live->set_size_request(9, 9);
  live->set_halign(Gtk::Align::END);
  live->set_valign(Gtk::Align::END);
  setWidgetCss(*live, "box { background-color: " + cssColor(kLiveDot) + "; border: 1.5px solid " +
                          cssColor(kLiveDotRim) + "; border-radius: 9999px; min-width: 6px; min-height: 6px; }");
  picture->add_overlay(*live);
  chip->append(*picture);

  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
  texts->set_valign(Gtk::Align::CENTER);
  auto* name = makeLabel("precall-chip-name", labelCss(13, 600, Rgba::white()));
  name->set_text(content_.shownName);
  name->set_halign(Gtk::Align::START);
  texts->append(*name);
  chipOrvikId_ = makeLabel("precall-chip-orvikid", labelCss(10, 400, Rgba::white(0.5)));
  chipOrvikId_->set_halign(Gtk::Align::START);
  chipOrvikId_->set_text(content_.orvikIdLine.value_or(""));
  // Hidden when there is no number, so that the name stands alone in the middle beside the
  // picture.
  chipOrvikId_->set_visible(content_.orvikIdLine.has_value());
  texts->append(*chipOrvikId_);
  chip->append(*texts);
  return chip;
}

Gtk::Box* PreCallWindowGtk::buildCameraOffCentre() {
  auto* centre = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 14);
  centre->set_name("precall-camera-off");
  centre->set_valign(Gtk::Align::CENTER);
  centre->set_halign(Gtk::Align::CENTER);
  // In a centred box a bottom margin of 100 moves the content up by 50, away from the controls.
  centre->set_margin_bottom(100);
  centre->set_can_target(false);

  auto* stage = Gtk::make_managed<Gtk::Overlay>();
  // As main child the rings size the stage, 110 + 40 + 2 × 40 = 230 at rest, and the avatar lies
  // on top of them.
  stage->set_child(*Gtk::make_managed<PulsingRings>(kAvatarSize));
  auto* avatar = makeAvatar(kAvatarSize);
  stage->add_overlay(*avatar);
  centre->append(*stage);

  auto* name = makeLabel("precall-name", labelCss(18, 600, Rgba::white()));
  name->set_text(content_.shownName);
  centre->append(*name);
  orvikId_ = makeLabel("precall-orvikid", labelCss(12, 400, Rgba::white(0.4)));
  centre->append(*orvikId_);

  auto* badge = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 5);
  badge->set_name("precall-camera-off-badge");
  badge->set_halign(Gtk::Align::CENTER);
  setWidgetCss(*badge, "box { padding: 5px 12px; background-color: " + cssColor(Rgba::white(0.08)) +
                           "; border: 0.5px solid " + cssColor(Rgba::white(0.12)) + "; border-radius: 9999px; }");
  badge->append(*Gtk::make_managed<CallIcon>("video.slash.fill", 11, Rgba::white(0.55)));
  auto* text = makeLabel("precall-camera-off-text", labelCss(12, 400, Rgba::white(0.55)));
  text->set_text(kCameraOff);
  badge->append(*text);
  centre->append(*badge);
  return centre;
}

void PreCallWindowGtk::buildAudio(Gtk::Overlay& root, PreCallActions actions) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  column->set_halign(Gtk::Align::FILL);
  column->set_valign(Gtk::Align::FILL);
  // This spacer and the one before the controls share the spare height equally, which centres the
  // block in the space above the controls.
  column->append(*spacer(0, true));
  auto* avatar = makeAvatar(kAvatarSize);
  column->append(*avatar);
  column->append(*spacer(16, false));
  auto* name = makeLabel("precall-name", labelCss(22, 700, Rgba::white()));
  name->set_text(content_.shownName);
  column->append(*name);
  column->append(*spacer(4, false));
  orvikId_ = makeLabel("precall-orvikid", labelCss(13, 400, Rgba::white(0.45)));
  column->append(*orvikId_);
  column->append(*spacer(12, false));
  column->append(*buildStatusPill(true));
  column->append(*spacer(0, true));
  auto* controls = buildControls(true, std::move(actions));
  controls->set_margin_bottom(40);
  column->append(*controls);
  root.add_overlay(*column);
}

// Overlays stack in the order they are added: preview at the bottom, then camera-off centre, chip,
// controls and status pill. The preview widget is given the feed, so the feed has to be made
// first.
void PreCallWindowGtk::buildVideo(Gtk::Overlay& root, PreCallActions actions) {
  feed_ = std::make_unique<CameraPreviewFeed>(
      [](const CameraSessionHandle& session) -> VideoSourceHandle { return session ? session->preview : nullptr; },
      &platform::mainQueue());
  preview_ = Gtk::make_managed<CameraPreviewView>(*feed_);
  preview_->set_name("precall-preview");
  preview_->set_hexpand(true);
  preview_->set_vexpand(true);
  root.add_overlay(*preview_);

  auto* centre = buildCameraOffCentre();
  cameraOffCentre_ = centre;
  root.add_overlay(*centre);

  auto* chip = buildCalleeChip();
  calleeChip_ = chip;
  root.add_overlay(*chip);

  auto* controls = buildControls(false, std::move(actions));
  controls->set_valign(Gtk::Align::END);
  controls->set_margin_bottom(22);
  root.add_overlay(*controls);

  auto* pill = buildStatusPill(false);
  pill->set_valign(Gtk::Align::START);
  pill->set_margin_top(14);
  root.add_overlay(*pill);
}

// ---------------------------------------------------------------- rendering

void PreCallWindowGtk::render() {
  content_ = presentPreCall(spec_, state_, camera_.session() != nullptr, dots_ ? dots_->count() : 1, strings_);

  if (statusText_) {
    statusText_->set_text(content_.statusText);
    // The CSS is rebuilt just when the status turns into or out of an ending one; a dot step
    // changes the text alone.
    if (styledEnding_ != content_.statusIsEnding) {
      styledEnding_ = content_.statusIsEnding;
      const bool large = spec_.isAudio;
      const Rgba colour = content_.statusIsEnding ? kEndingRed : Rgba::white(0.85);
      setWidgetCss(*statusText_,
                   labelCss(large ? 15 : 13, large ? 400 : 300, colour, " font-feature-settings: \"tnum\";"));
      setWidgetCss(*statusDot_, "box { background-color: " +
                                    cssColor(content_.statusIsEnding ? kEndingRed : Rgba::white(0.5)) +
                                    "; border-radius: 9999px; min-width: 6px; min-height: 6px; }");
    }
  }
  if (orvikId_) {
    orvikId_->set_text(content_.orvikIdLine.value_or(""));
    orvikId_->set_visible(content_.orvikIdLine.has_value());
  }

  if (!spec_.isAudio) {
    // With the camera switched off the feed gets no session, even while the box still holds one.
    feed_->update(content_.showsCamera ? camera_.session() : nullptr, true);
    preview_->set_visible(content_.showsCamera);
    cameraOffCentre_->set_visible(content_.showsCameraOffCentre);
    calleeChip_->set_visible(content_.showsCalleeChip);
  }

  // A dot step leaves the button table as it was and ends here, so the CSS is not loaded again.
  // Whatever has to happen on each render belongs above this line.
  if (styledButtons_ == content_.buttons) return;
  styledButtons_ = content_.buttons;
  for (const PreCallButtonLook& look : content_.buttons) {
    ButtonView& view = buttons_[buttonIndex(look.button)];
    if (!view.button) continue;
    view.icon->setSymbol(look.symbol);
    const bool end = look.button == PreCallButton::endCall;
    const Rgba fill = end ? kEndRed : Rgba::white(look.active ? 0.92 : 0.15);
    view.icon->setColour(end ? Rgba::white() : look.active ? callcolors::ink : Rgba::white(0.9));
    const std::string size = cssPixels(look.diameter);
    // The platform's plain button: no hover or press look of its own. A
    // toggle eases into its new look; the end-call button never changes.
    const std::string transition = end ? "" : " transition: background-color 150ms ease-in-out;";
    // The order counts: the `background` shorthand resets the colour, so background-color has to
    // follow it.
    setWidgetCss(*view.button, "button, button:hover, button:active { background: none; background-color: " +
                                   cssColor(fill) + "; border-radius: 9999px; min-width: " + size +
                                   "; min-height: " + size + "; padding: 0; border: none; box-shadow: none;" +
                                   transition + " }");
  }
}

}  // namespace orvik
