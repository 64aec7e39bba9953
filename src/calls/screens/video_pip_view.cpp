/*
 * Builds the picture-in-picture panel and keeps it in step with the call's model. The panel has
 * two slots, main and inset, and both draw from the same three feeds: remote video, local screen
 * and camera. A change in the model, or the panel being mapped or unmapped, runs render, which
 * asks videoPiPContent what to show, attaches the feeds that are needed and lets go of the others,
 * then has showIn switch the views in each slot. Swapping the pictures therefore only changes
 * visibility and feed settings; no widget is rebuilt. Button clicks go out through the actions
 * given to the constructor.
 */
#include "calls/screens/video_pip_view.h"

#include "calls/screens/call_avatar_view.h"
#include "calls/screens/call_colors.h"
#include "calls/screens/call_icon.h"
#include "calls/screens/call_screen_css.h"

namespace orvik {

namespace {
constexpr Rgba kPiPDanger{0.8980392156862745, 0.24313725490196078, 0.24313725490196078, 1};
constexpr Rgba kPiPDark{0.10196078431372549, 0.03529411764705882, 0.21568627450980393, 1};
constexpr Rgba kLocalBackdrop{0.0784313725490196, 0.0392156862745098, 0.1568627450980392, 1};
}  // namespace

// Styles the button at once because setState restyles only when the active flag changes, and the
// panel calls setState on the mute button alone.
PiPControlBtn::PiPControlBtn(const std::string& icon, bool isDanger)
    : CallIconButton("pip-btn-" + icon, icon, 14), isDanger_(isDanger) {
  restyle();
}

// The symbol is set on each call, but the CSS is rebuilt only when the active flag flips. render
// calls this on every model change, so the early return spares needless restyling.
void PiPControlBtn::setState(const std::string& icon, bool isActive) {
  callIcon().setSymbol(icon);
  if (isActive_ == isActive) return;
  isActive_ = isActive;
  restyle();
}

// Danger wins over active, and active wins over hover: a danger button keeps its red gradient and
// white icon in any state, while an active one turns nearly white and so needs the dark icon.
void PiPControlBtn::restyle() {
  std::string fill;
  if (isDanger_) {
    fill = "linear-gradient(to bottom, " + cssColor(kPiPDanger.withAlpha(0.95)) + ", " +
           cssColor(kPiPDanger.withAlpha(0.78)) + ")";
  } else if (isActive_) {
    fill = cssColor(Rgba::white(0.9));
  } else {
    fill = cssColor(Rgba::white(isHovered() ? 0.18 : 0.1));
  }
  callIcon().setColour(isActive_ && !isDanger_ ? kPiPDark : Rgba::white());
  setWidgetCss(*this, "button { min-width: 40px; min-height: 40px; padding: 0; border-radius: 9999px; background: " +
                          fill + "; border: 1px solid " + cssColor(Rgba::white(isDanger_ ? 0.18 : 0.1)) +
                          "; box-shadow: 0 2px 4px " + cssColor(Rgba::black(0.28)) +
                          "; transition: transform 120ms ease-in-out; } button:active { transform: scale(0.91); }");
}

// Gives a slot one view for each feed plus the avatar, so that any feed can appear in either slot
// by visibility alone. The views take references to the feeds, which must therefore exist before
// this runs. The widgets are managed: the pointers in the slot stay good only while the slot's
// root is kept in the widget tree.
VideoPiPView::Slot VideoPiPView::makeSlot(int avatarSize, const std::string& defaultAvatarURL, CallImageLoader* images) {
  Slot slot;
  slot.root = Gtk::make_managed<Gtk::Overlay>();
  slot.backdrop = Gtk::make_managed<Gtk::Box>();
  slot.backdrop->set_hexpand(true);
  slot.backdrop->set_vexpand(true);
  // As the overlay's main child, the expanding backdrop lies under the video views; the avatar is
  // added last and so lies on top.
  slot.root->set_child(*slot.backdrop);
  slot.remote = Gtk::make_managed<RemoteVideoView>(*remote_);
  slot.screen = Gtk::make_managed<RemoteVideoView>(*screen_);
  slot.local = Gtk::make_managed<CameraPreviewView>(*camera_);
  for (Gtk::Widget* w : {slot.remote, slot.screen, slot.local}) slot.root->add_overlay(*w);
  slot.avatar = Gtk::make_managed<CallAvatarView>(avatarSize, defaultAvatarURL, images);
  slot.avatar->set_halign(Gtk::Align::CENTER);
  slot.avatar->set_valign(Gtk::Align::CENTER);
  slot.root->add_overlay(*slot.avatar);
  slot.root->set_overflow(Gtk::Overflow::HIDDEN);
  return slot;
}

VideoPiPView::VideoPiPView(VideoCallViewModel& model, Actions actions, CameraSourceResolver cameraSource,
                           const std::string& defaultAvatarURL, CallImageLoader* images)
    : model_(model),
      actions_(std::move(actions)),
      remote_(std::make_unique<RemoteVideoFeed>()),
      screen_(std::make_unique<RemoteVideoFeed>()),
      camera_(std::make_unique<CameraPreviewFeed>(std::move(cameraSource))) {
  set_name("video-pip-view");
  // Clips the children to the rounded corners set in the CSS below; without it the video would
  // show square corners.
  set_overflow(Gtk::Overflow::HIDDEN);
  setWidgetCss(*this, "overlay { border-radius: 20px; background-color: black; }");
  main_ = makeSlot(56, defaultAvatarURL, images);
  set_child(*main_.root);

  inset_ = makeSlot(30, defaultAvatarURL, images);
  inset_.root->set_size_request(68, 92);
  insetFrame_.set_name("video-pip-inset");
  insetFrame_.set_halign(Gtk::Align::END);
  insetFrame_.set_valign(Gtk::Align::END);
  insetFrame_.set_margin_end(10);
  insetFrame_.set_margin_top(10);
  // Keeps the inset clear of the buttons: 12 px of padding under the bar, 40 px of button and 2 px
  // of border make 54.
  insetFrame_.set_margin_bottom(54);
  insetFrame_.set_overflow(Gtk::Overflow::HIDDEN);
  insetFrame_.append(*inset_.root);
  setWidgetCss(insetFrame_, "box { border-radius: 10px; border: 1px solid " + cssColor(Rgba::white(0.12)) +
                                "; box-shadow: 0 2px 5px " + cssColor(Rgba::black(0.4)) + "; }");
  // Clicks on the inset fall through to what lies beneath it.
  insetFrame_.set_can_target(false);
  add_overlay(insetFrame_);

  auto* top = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
  top->set_valign(Gtk::Align::START);
  top->set_can_target(false);
  setWidgetCss(*top, "box { padding: 10px 12px 22px 12px; background-image: linear-gradient(to bottom, " +
                         cssColor(Rgba::black(0.6)) + ", transparent); }");
  name_.set_xalign(0);
  name_.set_single_line_mode(true);
  name_.set_ellipsize(Pango::EllipsizeMode::END);
  name_.set_name("video-pip-name");
  setWidgetCss(name_, "label { font-size: 13px; font-weight: bold; color: white; }");
  timer_.set_xalign(0);
  timer_.set_single_line_mode(true);
  timer_.set_name("video-pip-timer");
  // Tabular digits have equal widths, so the text does not shift sideways as the timer counts.
  setWidgetCss(timer_, "label { font-size: 10px; font-weight: 600; font-feature-settings: \"tnum\"; color: " +
                           cssColor(Rgba::white(0.85)) + "; }");
  top->append(name_);
  top->append(timer_);
  add_overlay(*top);

  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 14);
  bar->set_valign(Gtk::Align::END);
  setWidgetCss(*bar, "box { padding: 26px 0 12px 0; background-image: linear-gradient(to bottom, transparent, " +
                         cssColor(Rgba::black(0.6)) + "); }");
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 14);
  row->set_hexpand(true);
  row->set_halign(Gtk::Align::CENTER);
  mute_ = Gtk::make_managed<PiPControlBtn>("microphone.fill", false);
  expand_ = Gtk::make_managed<PiPControlBtn>("arrow.up.left.and.arrow.down.right", false);
  end_ = Gtk::make_managed<PiPControlBtn>("phone.down.fill", true);
  // An empty action is skipped, because calling an empty std::function throws.
  mute_->signal_clicked().connect([this] {
    if (actions_.onMute) actions_.onMute();
  });
  expand_->signal_clicked().connect([this] {
    if (actions_.onExpand) actions_.onExpand();
  });
  end_->signal_clicked().connect([this] {
    if (actions_.onEnd) actions_.onEnd();
  });
  row->append(*mute_);
  row->append(*expand_);
  row->append(*end_);
  bar->append(*row);
  add_overlay(*bar);
  addGlassPane(*mute_);
  addGlassPane(*expand_);

  subscription_ = model_.addObserver([this] { render(); });
  // A panel off screen takes no frames: its feeds leave their tracks while
  // it is unmapped and come back when it shows again.
  signal_map().connect(sigc::mem_fun(*this, &VideoPiPView::render));
  // GTK clears the mapped flag before this handler runs, so render already sees the panel as off
  // screen and releases the feeds.
  signal_unmap().connect(sigc::mem_fun(*this, &VideoPiPView::render));
  // Fills in the texts and looks right away; the panel is not mapped yet, so no feed is attached
  // until the map signal.
  render();
}

VideoPiPView::~VideoPiPView() {
  remote_->detach();
  screen_->detach();
  camera_->unbind();
}

// Applies one look to one slot. The local screen has no avatar to fall back on, so its view shows
// whatever showsVideo says; the other two feeds swap between video and avatar. The avatar's party
// is set even while it is hidden, so it is ready when the video stops.
void VideoPiPView::showIn(Slot& slot, const PiPFeedLook& look) {
  const VideoCallFields& f = model_.fields();
  slot.remote->set_visible(look.feed == PiPFeed::remote && look.showsVideo);
  slot.screen->set_visible(look.feed == PiPFeed::localScreenShare);
  slot.local->set_visible(look.feed == PiPFeed::local && look.showsVideo);
  const bool avatar = !look.showsVideo && look.feed != PiPFeed::localScreenShare;
  slot.avatar->set_visible(avatar);
  if (look.feed == PiPFeed::local) {
    slot.avatar->setParty(f.localImageUrl, f.localName, false);
    setWidgetCss(*slot.backdrop, "box { background-color: " + cssColor(kLocalBackdrop) + "; }");
  } else {
    slot.avatar->setParty(f.imageUrl, f.calleeName, f.isSubscribed);
    setWidgetCss(*slot.backdrop, "box { background-color: black; }");
  }
  // The fill setting belongs to the shared feed and not to the slot, so only a slot showing the
  // remote feed may set it. In a plain call the local inset's fills is true and would otherwise
  // crop the main picture.
  if (look.feed == PiPFeed::remote) remote_->setFill(look.fills);
}

// Brings the whole panel in line with the model. It works from the current state and not from what
// changed, so it can be called at any time and repeated.
void VideoPiPView::render() {
  const VideoCallFields& f = model_.fields();
  content_ = videoPiPContent(f, model_.remoteVideoTrack() != nullptr, model_.localScreenTrack() != nullptr);
  // Only a feed one of the slots draws, while the panel is on screen, is fed.
  const bool onScreen = get_mapped();
  // True when the panel is mapped and the main picture or the inset uses the feed with video
  // showing; alwaysVideo drops that last condition for the screen share. An inset at opacity 0
  // still counts as drawn, so its feed keeps running.
  const auto drawn = [&](PiPFeed feed, bool alwaysVideo) {
    const auto in = [&](const PiPFeedLook& look) { return look.feed == feed && (alwaysVideo || look.showsVideo); };
    return onScreen && (in(content_.main) || in(content_.inset));
  };
  remote_->attach(f.hasRemoteVideo && drawn(PiPFeed::remote, false) ? model_.remoteVideoTrack() : nullptr);
  screen_->attach(f.isScreenSharing && drawn(PiPFeed::localScreenShare, true) ? model_.localScreenTrack() : nullptr);
  screen_->setFill(false);
  // The camera is bound only while one of the slots draws it; with the camera off or the panel
  // unmapped it is unbound.
  if (!f.isCameraOff && drawn(PiPFeed::local, false)) {
    camera_->update(f.cameraSession, true);
  } else {
    camera_->unbind();
  }
  showIn(main_, content_.main);
  showIn(inset_, content_.inset);
  // Fades the slot inside insetFrame_ and not the frame itself, so the border and shadow stay
  // visible at opacity 0.
  inset_.root->set_opacity(content_.insetOpacity);
  name_.set_text(videoPiPTitle(f));
  timer_.set_text(videoPiPTimer(f));
  mute_->setState(videoPiPMuteIcon(f), f.isMuted);
}

}  // namespace orvik
