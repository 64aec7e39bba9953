/*
 * Builds the widgets of the audio call screen once, in the constructor, and afterwards changes
 * them in render(), which runs at the end of construction and again when the model notifies.
 * render() compares the new presentation with shown_, the last one drawn, and redoes styles,
 * buttons and banners only where their inputs differ. Clicks travel the other way, through
 * onControl() to the caller's actions or to the output picker. The child widgets are managed, so
 * their parents own them, and the raw pointers kept here hold good only while the widgets stay in
 * the tree.
 */
#include "calls/screens/audio_call_view.h"

#include <gtkmm/image.h>
#include <gtkmm/window.h>

#include "calls/screens/audio_call_elements.h"
#include "calls/screens/call_avatar_view.h"
#include "calls/screens/call_icon.h"
#include "calls/screens/call_limit_warning_banner.h"
#include "calls/screens/call_screen_css.h"
#include "calls/screens/gold_subscriber_badge.h"
#include "calls/screens/output_device_picker.h"
#include "calls/screens/output_device_picker_dialog.h"
#include "platform/dispatch/task_queue.h"
#include "platform/ui/frame_animation.h"

namespace orvik {
namespace {

constexpr int kAvatarSize = 130;

// GTK adds the border outside the minimum size, so a side of 136 gives a ring 136 + 2 * 3 = 142
// across. The outer ring's side of 142 therefore starts where the inner one ends and reaches 148,
// within the avatar group's 150. The oversized radius turns the square box into a circle.
std::string ringCss(int side, const Rgba& colour) {
  return "box { min-width: " + cssPixels(side) + "; min-height: " + cssPixels(side) +
         "; border-radius: 9999px; border: 3px solid " + cssColor(colour) + "; }";
}

// One of these stands above the party block and one below it. They share the spare height equally,
// which keeps the block midway between the logo and the secure notice.
Gtk::Box* spacer() {
  auto* box = Gtk::make_managed<Gtk::Box>();
  box->set_vexpand(true);
  return box;
}

}  // namespace

// The model and the strings are held by reference and read on each render(), so both must outlive
// the view. The actions and options are moved into members; the body must use those, because the
// parameters have been emptied.
AudioCallView::AudioCallView(AudioCallViewModel& model, const CallStrings& strings, AudioCallActions actions,
                             AudioCallViewOptions options)
    : model_(model), strings_(strings), actions_(std::move(actions)), options_(std::move(options)) {
  set_name("audio-call-view");
  set_hexpand(true);
  set_vexpand(true);
  CallIcon::registerIcons();

  column_.set_name("audio-call-column");
  column_.set_hexpand(true);
  column_.set_vexpand(true);
  set_child(column_);

  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  content->set_margin_start(24);
  content->set_margin_end(24);
  content->set_vexpand(true);
  column_.append(*content);

  if (!options_.logoFile.empty()) {
    auto* logo = makeStillImage(options_.logoFile, 16);
    logo->set_margin_top(22);
    logo->set_halign(Gtk::Align::CENTER);
    logo->set_name("audio-call-logo");
    content->append(*logo);
  }
  content->append(*spacer());

  auto* party = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
  party->set_halign(Gtk::Align::CENTER);
  content->append(*party);

  // The avatar group: glow, rings, avatar, badge.
  avatarGroup_.set_halign(Gtk::Align::CENTER);
  avatarGroup_.set_margin_bottom(4);
  avatarGroup_.set_size_request(150, 150);
  glow_ = Gtk::make_managed<BreathingGlow>(150, callcolors::accentPurple.withAlpha(0.15));
  avatarGroup_.set_child(*glow_);
  // Overlays are drawn in the order they are added, over the glow as the base child: rings, then
  // shadow, then avatar. The rings take no pointer events, so they do not block what lies beneath.
  for (Gtk::Box* ring : {&outerRing_, &innerRing_}) {
    ring->set_halign(Gtk::Align::CENTER);
    ring->set_valign(Gtk::Align::CENTER);
    ring->set_can_target(false);
    avatarGroup_.add_overlay(*ring);
  }
  avatarShadow_ = Gtk::make_managed<AvatarShadow>(kAvatarSize, 8, 16);
  avatarGroup_.add_overlay(*avatarShadow_);
  avatar_ = Gtk::make_managed<CallAvatarView>(kAvatarSize, options_.defaultAvatarURL, options_.images);
  avatarGroup_.add_overlay(*avatar_);
  party->append(avatarGroup_);

  name_.set_name("audio-call-name");
  name_.set_wrap(true);
  name_.set_justify(Gtk::Justification::CENTER);
  party->append(name_);
  idLine_.set_name("audio-call-id");
  party->append(idLine_);

  auto* status = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
  // Reserves at least 52 pixels of height for the timer and what stands under it, while -1 leaves
  // the width to the content.
  status->set_size_request(-1, 52);
  status->set_margin_top(8);
  status->set_halign(Gtk::Align::CENTER);
  timer_.set_name("audio-call-timer");
  status->append(timer_);
  dots_.set_halign(Gtk::Align::CENTER);
  dots_.set_name("audio-call-dots");
  // The white is only a starting colour; the first render() gives each dot the presentation's own.
  for (int i = 0; i < 3; ++i) dots_.append(*Gtk::make_managed<PulsingDot>(i * 0.25, Rgba::white(0.4)));
  status->append(dots_);
  mutedPill_.set_name("audio-call-muted-pill");
  mutedPill_.set_halign(Gtk::Align::CENTER);
  mutedPill_.append(*Gtk::make_managed<CallIcon>("microphone.slash.fill", 11, Rgba::white(0.85)));
  auto* muted = Gtk::make_managed<Gtk::Label>(audiocalltext::kMuted);
  setWidgetCss(*muted, "label { font-size: 12px; font-weight: 500; color: " + cssColor(Rgba::white(0.85)) + "; }");
  mutedPill_.append(*muted);
  setWidgetCss(mutedPill_, "box { padding: 4px 12px; border-radius: 9999px; background-color: " +
                               cssColor(callcolors::danger.withAlpha(0.5)) + "; }");
  status->append(mutedPill_);
  party->append(*status);

  content->append(*spacer());
  secureNotice_.set_name("audio-call-secure-notice");
  secureNotice_.set_justify(Gtk::Justification::CENTER);
  secureNotice_.set_margin_bottom(16);
  content->append(secureNotice_);
  controls_.set_name("audio-call-controls");
  controls_.set_halign(Gtk::Align::CENTER);
  controls_.set_margin_bottom(28);
  content->append(controls_);

  upgradeLayer_.set_valign(Gtk::Align::START);
  upgradeLayer_.set_halign(Gtk::Align::CENTER);
  upgradeLayer_.set_margin_top(52);
  upgradeLayer_.set_can_target(true);
  add_overlay(upgradeLayer_);

  limitBanner_ = Gtk::make_managed<CallLimitWarningBanner>();
  // Calling an empty std::function throws, so an action the window left out is checked for and
  // skipped.
  limitBanner_->onExtend = [this] {
    if (actions_.extendCall) actions_.extendCall();
  };
  limitBanner_->onClose = [this] {
    if (actions_.onCloseLimitBanner) actions_.onCloseLimitBanner();
  };
  limitLayer_ = slidingBannerLayer(*limitBanner_, "audio-call-limit-layer");
  add_overlay(*limitLayer_);

  // The faders must exist before the first render(), which uses them without a null check.
  dotsFade_ = std::make_unique<OpacityAnimator>(dots_, AnimationTiming::easeInOut(0.3), true);
  mutedFade_ = std::make_unique<OpacityAnimator>(mutedPill_, AnimationTiming::easeInOut(0.25), true);
  upgradeFade_ = std::make_unique<OpacityAnimator>(upgradeLayer_, AnimationTiming::easeInOut(0.2), false);

  if (options_.outputRouting) {
    picker_ = std::make_unique<OutputDevicePicker>(
        *options_.outputRouting, platform::mainQueue(),
        OutputDevicePicker::Hooks{actions_.orderFront, actions_.setElevated,
                                  actions_.setFloatingPanelSuppressed});
  }

  // This has to come last: render() dereferences the avatar, the banner and the faders made above.
  modelSubscription_ = model_.addObserver([this] { render(); });
  render();
}

// Defaulted here and not in the header, because the unique_ptr members need the full types of the
// faders and the picker, which the header only declares.
AudioCallView::~AudioCallView() = default;

void AudioCallView::render() {
  const AudioCallPresentation p = presentAudioCall(model_.state(), strings_);
  if (rendered_ && p == shown_) return;
  const bool first = !rendered_;
  rendered_ = true;

  if (first || p.background != shown_.background || p.radialGlow != shown_.radialGlow) {
    setWidgetCss(column_, "box { background-color: " + cssColor(p.background) + "; }");
    column_.setGlowing(p.radialGlow);
  }
  if (first || p.ringColor != shown_.ringColor) {
    // The outer ring has a quarter of the inner ring's own opacity, so an opaque ring colour gives
    // 0.25.
    setWidgetCss(outerRing_, ringCss(142, p.ringColor.withAlpha(0.25 * p.ringColor.a)));
    setWidgetCss(innerRing_, ringCss(136, p.ringColor));
  }
  avatarShadow_->setColour(p.avatarShadow);
  const AudioCallViewState& s = model_.state();
  avatar_->setParty(s.imageUrl, s.calleeName, s.isSubscribed);
  // The badge is made the first time it is needed and is then only hidden or shown, never removed.
  // Added after the avatar, it lies on top of it.
  if (p.showSubscriberBadge && !badge_) {
    badge_ = Gtk::make_managed<GoldSubscriberBadge>(34, options_.subscriberBadgeURL, options_.images);
    // Over the avatar's lower right edge, 2 points right and 12 down.
    badge_->set_halign(Gtk::Align::END);
    badge_->set_valign(Gtk::Align::END);
    // The 130 avatar centred in the 150 group leaves 10 on each side. A right margin of 8 thus
    // puts the badge 2 past the avatar's edge. GTK margins cannot be negative, so 10 - 12 becomes
    // 0 and the badge rests on the group's lower edge, 10 below the avatar.
    badge_->set_margin_end(10 - 2);
    badge_->set_margin_bottom(std::max(0, 10 - 12));
    avatarGroup_.add_overlay(*badge_);
  }
  if (badge_) badge_->set_visible(p.showSubscriberBadge);

  name_.set_text(p.name);
  if (first || p.nameColor != shown_.nameColor) {
    setWidgetCss(name_, "label { font-size: 24px; font-weight: bold; color: " + cssColor(p.nameColor) + "; }");
  }
  idLine_.set_visible(p.idLine.has_value());
  idLine_.set_text(p.idLine.value_or(""));
  if (first || p.idColor != shown_.idColor) {
    setWidgetCss(idLine_, "label { font-size: 12px; letter-spacing: 0.5px; color: " + cssColor(p.idColor) + "; }");
  }
  timer_.set_text(p.timerText);
  if (first || p.timerColor != shown_.timerColor || p.timerLetterSpacing != shown_.timerLetterSpacing) {
    // Colour and spacing change together on connecting, from 0.3 to 1.5 for the spacing, and the
    // transition eases both. The tnum feature gives digits equal widths, so a running timer does
    // not jitter.
    setWidgetCss(timer_, "label { font-size: 15px; font-feature-settings: \"tnum\"; color: " +
                             cssColor(p.timerColor) + "; letter-spacing: " + cssPixels(p.timerLetterSpacing) +
                             "; transition: color 300ms ease-in-out, letter-spacing 300ms ease-in-out; }");
  }
  dotsFade_->setShown(p.showPulsingDots);
  if (first || p.dotColor != shown_.dotColor) {
    // No pointers to the dots are kept, so they are found again among the box's children.
    for (auto* child = dots_.get_first_child(); child; child = child->get_next_sibling()) {
      if (auto* dot = dynamic_cast<PulsingDot*>(child)) dot->setColour(p.dotColor);
    }
  }
  mutedFade_->setShown(p.showMutedPill);
  secureNotice_.set_text(p.secureNotice);
  if (first || p.secureNoticeColor != shown_.secureNoticeColor) {
    setWidgetCss(secureNotice_, "label { font-size: 11px; color: " + cssColor(p.secureNoticeColor) + "; }");
  }

  if (first || p.buttons != shown_.buttons || p.controls != shown_.controls) renderControls(p);
  // The pill and the banner receive the appearance when they are built, so a switch between dark
  // and light needs a new element even if the text is the same.
  if (first || p.upgrade != shown_.upgrade || p.upgradeText != shown_.upgradeText ||
      p.isDarkMode != shown_.isDarkMode) {
    renderUpgrade(p);
  }
  // The text is set before the banner slides in. When the warning goes, the old text stays, so the
  // banner does not go blank as it slides out.
  if (p.limitWarning) limitBanner_->setContent(*p.limitWarning, p.limitCanExtend);
  // Only a warning appearing or going moves the banner; a new text in an open one is replaced in
  // place. The first pass always runs, to put the layer in its starting position.
  if (first || p.limitWarning.has_value() != shown_.limitWarning.has_value()) {
    slideLimitBanner(*limitLayer_, p.limitWarning.has_value());
  }
  // Stored last, because the comparisons above need the previous presentation.
  shown_ = p;
}

// With the same roles in the same order, as when mute is toggled, the existing buttons are
// restyled and keep their click handlers. Otherwise the row is rebuilt: at the first render, when
// buttons_ is empty, or when an answered call goes from decline and accept to output, mute and
// end.
void AudioCallView::renderControls(const AudioCallPresentation& p) {
  const bool sameRoles = buttons_.size() == p.buttons.size() && [&] {
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
      if (buttons_[i]->look().role != p.buttons[i].role) return false;
    }
    return true;
  }();
  if (sameRoles) {
    for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setLook(p.buttons[i]);
    return;
  }
  // Removing a managed button gives up its parent's hold on it, so the stored pointers are cleared
  // straight afterwards.
  for (auto* button : buttons_) controls_.remove(*button);
  buttons_.clear();
  controls_.set_spacing(p.controls == AudioCallPresentation::Controls::ringing ? 32 : 20);
  for (const auto& look : p.buttons) {
    auto* button = Gtk::make_managed<AudioCircleBtn>(look);
    // The handler outlives this call, so it captures a copy of the role and not a reference into
    // the presentation, which is a local of render().
    const auto role = look.role;
    button->signal_clicked().connect([this, role] { onControl(role); });
    controls_.append(*button);
    buttons_.push_back(button);
  }
}

void AudioCallView::onControl(CircleButtonLook::Role role) {
  auto run = [](const std::function<void()>& action) {
    if (action) action();
  };
  switch (role) {
    case CircleButtonLook::Role::decline:
      run(actions_.onReject);
      break;
    case CircleButtonLook::Role::accept:
      run(actions_.onAccept);
      break;
    case CircleButtonLook::Role::output:
      openOutputPicker();
      break;
    case CircleButtonLook::Role::mute:
      run(actions_.onMuteToggle);
      break;
    case CircleButtonLook::Role::end:
      run(actions_.onEndCall);
      break;
  }
}

// Replaces the element outright instead of updating it, so each call starts from an empty layer.
void AudioCallView::renderUpgrade(const AudioCallPresentation& p) {
  if (upgradeElement_) {
    upgradeLayer_.remove(*upgradeElement_);
    // Must be cleared even when nothing follows, or the next call would try to remove a widget
    // that has gone.
    upgradeElement_ = nullptr;
  }
  switch (p.upgrade) {
    case AudioCallPresentation::Upgrade::none:
      // Leaves before the append below, which would dereference a null element.
      return;
    case AudioCallPresentation::Upgrade::pill:
      upgradeElement_ = Gtk::make_managed<UpgradeStatusPill>(p.upgradeText, p.isDarkMode, callcolors::accentPurple);
      break;
    case AudioCallPresentation::Upgrade::requestBanner:
      upgradeElement_ = Gtk::make_managed<UpgradeRequestBanner>(
          p.upgradeText, p.isDarkMode, callcolors::accentPurple, callcolors::danger,
          [this] {
            if (actions_.onAcceptVideoUpgrade) actions_.onAcceptVideoUpgrade();
          },
          [this] {
            if (actions_.onDeclineVideoUpgrade) actions_.onDeclineVideoUpgrade();
          });
      break;
  }
  upgradeLayer_.append(*upgradeElement_);
  // The new element comes in over 0.2 s.
  upgradeLayer_.set_opacity(0);
  // The fade belongs to the layer, which stays while its elements come and go. Its opacity is put
  // back to 0 first because an earlier fade may have left it at 1.
  upgradeFade_->animateTo(1);
}

void AudioCallView::openOutputPicker() {
  if (picker_) outputDialog_.open(*picker_, *this);
}

}  // namespace orvik
