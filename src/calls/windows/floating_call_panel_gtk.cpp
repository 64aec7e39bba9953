/*
 * Draws the return-to-call panel as a GTK window around one card. The model feeds the card: a
 * change runs the view's render(), which asks presentFloatingCallPanel() for texts, colours and
 * buttons and writes them into widgets built once in the constructor. Clicks travel the other way,
 * through the FloatingPanelActions handed in by the factory's caller. The window class adds
 * placement, showing and hiding, and leaves the content to the card. The model, the strings and
 * the placement are held by reference, so they must outlive the panel.
 */
#include "calls/windows/floating_call_panel_gtk.h"

#include <gtkmm/windowhandle.h>

#include "calls/control/shared/call_strings.h"
#include "calls/screens/call_avatar_view.h"
#include "calls/screens/call_icon.h"
#include "calls/screens/call_screen_css.h"
#include "platform/ui/cross_fade_label.h"
#include "platform/windows/window_placement.h"
#include "platform/windows/window_teardown.h"

namespace orvik {

namespace {
// In the 68-pixel-high card this leaves (68 - 36) / 2 = 16 pixels above and below the avatar.
constexpr int kAvatarSize = 36;
// The CSS in restyle() repeats this size as min-width and min-height, and its 16px radius is half
// of it. Change them together or the button stops being round.
constexpr int kButtonSide = 32;
// A new duration text fades in over the old one, easing in and out.
constexpr double kTimerFadeSeconds = 0.2;
}  // namespace

// The icon given here is a placeholder until the first render(). Focus on click is off so that a
// press does not move the keyboard focus to the button.
FloatingPanelBtn::FloatingPanelBtn(std::function<void()> action) {
  set_focus_on_click(false);
  set_size_request(kButtonSide, kButtonSide);
  set_valign(Gtk::Align::CENTER);
  icon_ = Gtk::make_managed<CallIcon>("microphone.fill", 12, Rgba::white());
  set_child(*icon_);
  signal_clicked().connect([action = std::move(action)] {
    if (action) action();
  });
}

void FloatingPanelBtn::render(const FloatingPanelButton& button, bool isDarkMode) {
  // Skips the CSS rebuild when nothing changed, as when a model update brought just a new duration
  // text. The icon's own symbol is compared too: before the first render it is still the
  // placeholder, so a button equal to the initial button_, with its empty icon, is drawn all the
  // same.
  if (button == button_ && isDarkMode == isDarkMode_ && !icon_->symbol().empty() &&
      icon_->symbol() == button.icon) {
    return;
  }
  // Stored before restyle(), which takes its colours from these two members.
  button_ = button;
  isDarkMode_ = isDarkMode;
  icon_->setSymbol(button.icon);
  restyle();
}

// The pressed scale and the hover fill are the button's own states, so GTK
// keeps them while the pointer is on it.
void FloatingPanelBtn::restyle() {
  // Both looks are computed up front and the hover fill goes into the style sheet, so no pointer
  // tracking is needed. The symbol keeps its normal colour under the pointer.
  const FloatingPanelButtonLook look = floatingPanelButtonLook(button_, isDarkMode_, false);
  const FloatingPanelButtonLook hovered = floatingPanelButtonLook(button_, isDarkMode_, true);
  icon_->setColour(look.symbol);
  setWidgetCss(*this, "button { background: " + cssColor(look.fill) +
                          "; border-radius: 16px; min-width: 32px; min-height: 32px; padding: 0; border: none;"
                          " box-shadow: none; transition: transform 120ms ease-in-out; }"
                          " button:hover { background: " +
                          cssColor(hovered.fill) + "; } button:active { transform: scale(0.91); }");
}

FloatingCallPanelView::FloatingCallPanelView(FloatingCallPanelModel& model, const CallStrings& strings,
                                             FloatingPanelActions actions, const std::string& defaultAvatarURL,
                                             CallImageLoader* images)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0), model_(model), strings_(strings), actions_(std::move(actions)) {
  set_name("floating-card");
  set_valign(Gtk::Align::FILL);
  set_size_request(NativeCallFloatingPanel::kWidth, NativeCallFloatingPanel::kHeight);
  // Clips the children to the card's rounded corners.
  set_overflow(Gtk::Overflow::HIDDEN);

  // The identity block: a flat button, so that blank space inside it
  // returns to the call as well.
  auto* identity = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
  identity->set_valign(Gtk::Align::CENTER);
  avatar_ = Gtk::make_managed<CallAvatarView>(kAvatarSize, defaultAvatarURL, images);
  avatar_->set_valign(Gtk::Align::CENTER);
  identity->append(*avatar_);
  auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
  lines->set_valign(Gtk::Align::CENTER);
  // One line with an ellipsis keeps a long name or type text from growing the card in height.
  for (Gtk::Label* label : {&name_, &typeText_}) {
    label->set_single_line_mode(true);
    label->set_ellipsize(Pango::EllipsizeMode::END);
    label->set_xalign(0);
  }
  name_.set_name("floating-name");
  name_.set_max_width_chars(18);
  lines->append(name_);
  typeRow_.set_name("floating-type");
  typeIcon_ = Gtk::make_managed<CallIcon>("phone.fill", 7, floatingcolors::accentPurple);
  typeRow_.append(*typeIcon_);
  typeRow_.append(typeText_);
  lines->append(typeRow_);
  timer_ = Gtk::make_managed<CrossFadeLabel>(AnimationTiming::easeInOut(kTimerFadeSeconds));
  timer_->set_name("floating-timer");
  lines->append(*timer_);
  identity->append(*lines);

  returnArea_ = Gtk::make_managed<Gtk::Button>();
  returnArea_->set_name("floating-return");
  returnArea_->set_focus_on_click(false);
  returnArea_->set_child(*identity);
  // Keeps the button as wide as its content. Stretched, it would take the clicks of the empty
  // middle, where a drag should move the window.
  returnArea_->set_halign(Gtk::Align::START);
  returnArea_->set_valign(Gtk::Align::FILL);
  setWidgetCss(*returnArea_, "button { background: none; border: none; box-shadow: none; padding: 0 0 0 12px;"
                             " min-height: 0; }");
  returnArea_->signal_clicked().connect([this] {
    if (actions_.onReturnToCall) actions_.onReturnToCall();
  });
  append(*returnArea_);

  // Takes up the spare width, which pushes the separator and the buttons to the right edge.
  auto* spacer = Gtk::make_managed<Gtk::Box>();
  spacer->set_hexpand(true);
  append(*spacer);

  separator_.set_name("floating-separator");
  separator_.set_size_request(1, 36);
  separator_.set_valign(Gtk::Align::CENTER);
  append(separator_);

  // With three buttons the row takes 3 × 32 + 2 × 6 + 24 of margins = 132 pixels. With the camera
  // hidden it takes 94, since a GTK box gives a hidden child neither width nor spacing.
  auto* controls = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  controls->set_name("floating-controls");
  controls->set_valign(Gtk::Align::CENTER);
  controls->set_margin_start(12);
  controls->set_margin_end(12);
  // Makes a click handler from a pointer to one of the action members. The action is looked up in
  // actions_ at click time, and an empty one is ignored.
  auto run = [this](std::function<void()> FloatingPanelActions::*action) {
    return [this, action] {
      if (actions_.*action) (actions_.*action)();
    };
  };
  mute_ = Gtk::make_managed<FloatingPanelBtn>(run(&FloatingPanelActions::onMute));
  mute_->set_name("floating-mute");
  camera_ = Gtk::make_managed<FloatingPanelBtn>(run(&FloatingPanelActions::onCamera));
  camera_->set_name("floating-camera");
  hangUp_ = Gtk::make_managed<FloatingPanelBtn>(run(&FloatingPanelActions::onEnd));
  hangUp_->set_name("floating-hangup");
  for (FloatingPanelBtn* button : {mute_, camera_, hangUp_}) controls->append(*button);
  append(*controls);

  // Comes last because render() touches the widgets made above. modelSeen_ is also the last member
  // declared, so it is destroyed before the labels that render() writes to.
  modelSeen_ = model_.addObserver([this] { render(); });
  render();
}

// Goes by each button's own visible flag, not by what is on the screen, so the answer also holds
// while the window is hidden.
std::vector<FloatingPanelBtn*> FloatingCallPanelView::shownButtons() {
  std::vector<FloatingPanelBtn*> shown;
  for (FloatingPanelBtn* button : {mute_, camera_, hangUp_}) {
    if (button->get_visible()) shown.push_back(button);
  }
  return shown;
}

void FloatingCallPanelView::render() {
  const FloatingCallPanelState& state = model_.state();
  const FloatingCallPanelContent content = presentFloatingCallPanel(state, strings_);
  setWidgetCss(*this, "box { background-color: " + cssColor(content.cardFill) +
                          "; border-radius: 18px; border: 1px solid " + cssColor(content.cardBorder) + "; }");
  avatar_->setParty(state.imageUrl, state.calleeName, false);
  name_.set_text(content.name);
  setWidgetCss(name_, "label { font-size: 12px; font-weight: 600; color: " + cssColor(content.primaryText) + "; }");
  typeIcon_->setSymbol(content.typeSymbol);
  typeIcon_->setColour(content.typeColour);
  typeText_.set_text(content.typeText);
  setWidgetCss(typeText_, "label { font-size: 9px; font-weight: 500; color: " + cssColor(content.typeColour) + "; }");
  timer_->setText(content.timerText);
  // A text change fades between these labels, so all of them get the colour. The tabular digits
  // keep the text from shifting sideways as it counts.
  for (Gtk::Label* label : timer_->labels()) {
    setWidgetCss(*label, "label { font-size: 10px; font-feature-settings: \"tnum\"; color: " +
                             cssColor(content.timerColour) + "; transition: color 200ms ease-in-out; }");
  }
  setWidgetCss(separator_, "box { background-color: " + cssColor(content.separator) + "; }");

  // Hidden first and shown again below if the content lists it. An audio call lists mute and hang
  // up, so the camera stays hidden. The other two are not hidden here, so they stay once shown.
  camera_->set_visible(false);
  for (const FloatingPanelButton& button : content.buttons) {
    // A kind other than mute or camera lands on the hang-up button. A new kind needs its own
    // branch here.
    FloatingPanelBtn* shown = button.kind == FloatingPanelButtonKind::mute     ? mute_
                              : button.kind == FloatingPanelButtonKind::camera ? camera_
                                                                               : hangUp_;
    shown->render(button, state.isDarkMode);
    shown->set_visible(true);
  }
}

FloatingCallPanelGtk::FloatingCallPanelGtk(const Context& context, const FloatingPanelSpec& windowSpec,
                                           FloatingCallPanelModel& model, FloatingPanelActions actions)
    : placement_(context.placement), margin_(windowSpec.margin) {
  window_->set_title(kTitle);
  window_->set_name("floating-call-panel");
  window_->set_decorated(false);
  window_->set_resizable(false);
  window_->set_default_size(windowSpec.width, windowSpec.height);
  // A close request from the window manager hides the window instead of destroying it, so
  // orderFront() can show it again.
  window_->set_hide_on_close(true);
  // Lets what lies behind show through outside the card's rounded corners.
  setWidgetCss(*window_, "window { background: transparent; }");
  // Linux cannot keep a window out of other programs' screen captures:
  // `windowSpec.capturable` has nothing to switch here.
  view_ = Gtk::make_managed<FloatingCallPanelView>(model, context.strings, std::move(actions),
                                                   context.defaultAvatarURL, context.images);
  // Dragging the card's background moves the window; its buttons still click.
  auto* handle = Gtk::make_managed<Gtk::WindowHandle>();
  handle->set_child(*view_);
  window_->set_child(*handle);
  placement_.setNeverFocused(window_->gobj());
  placement_.setKeepAbove(window_->gobj(), true);
  placement_.setOnAllDesktops(window_->gobj(), true);
  // The position is asked for once, here. orderFront() does not ask for it again.
  placement_.moveToWorkAreaTopRight(window_->gobj(), margin_);
}

// Gives up ownership of the window, and the card inside it goes along, so view_ must not be used
// afterwards.
FloatingCallPanelGtk::~FloatingCallPanelGtk() { platform::retireWindow(std::move(window_)); }

// The returned function keeps its own copy of the context, so a temporary will do. The placement,
// strings and image loader it points to must still outlive the factory and its panels.
FloatingPanelFactory FloatingCallPanelGtk::factory(Context context) {
  return [context](const FloatingPanelSpec& windowSpec, FloatingCallPanelModel& model,
                   FloatingPanelActions actions) -> std::unique_ptr<FloatingPanelSurface> {
    return std::make_unique<FloatingCallPanelGtk>(context, windowSpec, model, std::move(actions));
  };
}

// Shows the panel without activating it, so that typing stays with the window the user is in.
void FloatingCallPanelGtk::orderFront() { placement_.orderFrontWithoutActivating(window_->gobj()); }

// Just hides: the card goes on observing the model and is up to date when shown again.
void FloatingCallPanelGtk::orderOut() { window_->set_visible(false); }

// The card renders the model, whose appearance flag the controller has
// already set.
void FloatingCallPanelGtk::setDarkMode(bool) {}

// Does the same as orderOut(). The window itself is given up in the destructor.
void FloatingCallPanelGtk::close() { window_->set_visible(false); }

}  // namespace orvik
