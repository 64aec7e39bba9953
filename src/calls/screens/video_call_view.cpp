/*
 * Builds the call window's widget stack once, in the constructor, and from then on updates it from
 * the view model. A model change runs render(), which passes the fields to the children and lets
 * the two sync methods open or close the share picker and the permission cards. Those overlays
 * close by clearing their model field, which leads back through render() to dropOverlay(). Pointer
 * and click events take another path, through autoHide_ to setControlsShown(), which runs the
 * fades. Work that must wait for a later turn is posted to the main queue with a token that tells
 * whether the view still exists.
 */
#include "calls/screens/video_call_view.h"

#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/image.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/window.h>

#include "calls/control/shared/call_strings.h"
#include "calls/screens/call_ended_overlay.h"
#include "calls/screens/call_icon.h"
#include "calls/screens/call_limit_warning_banner.h"
#include "calls/screens/call_screen_css.h"
#include "calls/screens/connected_video_stage.h"
#include "calls/screens/output_device_picker.h"
#include "calls/screens/output_device_picker_dialog.h"
#include "calls/screens/screen_recording_views.h"
#include "calls/screens/screen_share_picker_view.h"
#include "calls/screens/video_call_controls_gtk.h"
#include "calls/screens/video_overlays.h"
#include "platform/dispatch/task_queue.h"
#include "platform/ui/frame_animation.h"

namespace orvik {

namespace {

// The darkening at the top and the bottom of the picture before the call
// connects.
class VideoGradients : public Gtk::Widget {
 public:
  VideoGradients() {
    set_can_target(false);
    set_hexpand(true);
    set_vexpand(true);
  }

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
    const StageSize size{double(get_width()), double(get_height())};
    snapshotTopVideoGradient(snapshot->gobj(), size);
    snapshotBottomVideoGradient(snapshot->gobj(), size);
  }
};

}  // namespace

// Each add_overlay() stacks above the ones before, so the order of the blocks below is the
// layering. The children are managed: the widget tree owns them and the raw member pointers only
// refer to them. setControlsShown() uses controlsBar_ and stage_, so nothing may trigger autoHide_
// before both exist; the handlers that feed it are connected last.
VideoCallView::VideoCallView(VideoCallViewModel& model, const CallStrings& strings, VideoCallActions actions,
                             VideoCallViewOptions options)
    : model_(model),
      strings_(strings),
      actions_(std::move(actions)),
      options_(std::move(options)),
      autoHide_(platform::mainQueue(), [this](bool shown) { setControlsShown(shown); }),
      backdropFeed_(std::make_unique<CameraPreviewFeed>(options_.cameraSource)) {
  CallIcon::registerIcons();
  set_name("video-call-view");
  set_hexpand(true);
  set_vexpand(true);
  backdrop_.set_hexpand(true);
  backdrop_.set_vexpand(true);
  set_child(backdrop_);
  backdropPreview_ = Gtk::make_managed<CameraPreviewView>(*backdropFeed_);
  backdropPreview_->set_name("video-backdrop-preview");
  add_overlay(*backdropPreview_);

  ConnectedVideoStage::Feeds feeds;
  feeds.cameraSource = options_.cameraSource;
  feeds.orvikIdLabel = strings_.string(CallStrings::kOrvikIdLabel, CallStrings::kOrvikIdLabelDefault);
  feeds.defaultAvatarURL = options_.defaultAvatarURL;
  feeds.subscriberBadgeURL = options_.subscriberBadgeURL;
  feeds.images = options_.images;
  stage_ = Gtk::make_managed<ConnectedVideoStage>(model_, true, feeds);
  stage_->set_name("video-stage");
  add_overlay(*stage_);
  gradients_ = Gtk::make_managed<VideoGradients>();
  add_overlay(*gradients_);
  calling_ = Gtk::make_managed<VideoCallingStateOverlay>(
      model_, strings_.string(CallStrings::kCalling, CallStrings::kCallingDefault));
  calling_->set_name("video-calling-overlay");
  add_overlay(*calling_);

  chip_ = Gtk::make_managed<VideoCalleeChip>(strings_, options_.defaultAvatarURL, options_.subscriberBadgeURL,
                                             options_.images);
  chip_->set_margin_start(12);
  chip_->set_margin_top(12);
  add_overlay(*chip_);

  if (!options_.logoFile.empty()) {
    auto* logo = makeStillImage(options_.logoFile, 16);
    logo->set_size_request(-1, 16);
    logo->set_halign(Gtk::Align::CENTER);
    logo->set_valign(Gtk::Align::END);
    logo->set_margin_bottom(28);
    logo->set_can_target(false);
    logo_ = logo;
    add_overlay(*logo_);
  }

  controlsLayer_.set_halign(Gtk::Align::CENTER);
  controlsLayer_.set_valign(Gtk::Align::END);
  controlsLayer_.set_margin_bottom(22);
  // The actions are filled by position and share one type, so a swapped pair would still compile.
  // The speaker click stays in this view, which opens its own picker; the others go to the owner's
  // callbacks.
  controlsBar_ = Gtk::make_managed<VideoControlsBar>(
      model_, VideoControlsBar::Actions{actions_.onMuteToggle, actions_.onCameraToggle,
                                        [this] { openOutputPicker(); }, actions_.onScreenShareToggle,
                                        actions_.onEndCall});
  incomingBar_ = Gtk::make_managed<IncomingVideoControlsBar>(actions_.onAccept, actions_.onReject, model_->isDarkMode);
  controlsLayer_.append(*controlsBar_);
  controlsLayer_.append(*incomingBar_);
  for (Gtk::Widget* bar : std::initializer_list<Gtk::Widget*>{controlsBar_, incomingBar_}) {
    // The callback reads the theme when it is called, so a switch between dark and light needs no
    // new setShadow().
    controlsLayer_.setShadow(*bar, [this] { return videoControlsBarShadow(model_->isDarkMode); });
  }
  add_overlay(controlsLayer_);

  statusGroup_.set_halign(Gtk::Align::CENTER);
  statusGroup_.set_valign(Gtk::Align::START);
  statusGroup_.set_margin_top(14);
  statusGroup_.set_can_target(false);
  pill_ = Gtk::make_managed<VideoTimerPill>(strings_);
  mutedBadge_ = Gtk::make_managed<RemoteMutedBadge>(model_->calleeName);
  mutedBadge_->set_halign(Gtk::Align::CENTER);
  statusGroup_.append(*pill_);
  statusGroup_.append(*mutedBadge_);
  // The group fades with the controls; its layer fades it in and out with
  // the connection.
  statusLayer_ = Gtk::make_managed<AnimationBin>();
  statusLayer_->set_name("video-status-layer");
  statusLayer_->set_halign(Gtk::Align::CENTER);
  statusLayer_->set_valign(Gtk::Align::START);
  statusLayer_->set_can_target(false);
  statusLayer_->append(statusGroup_);
  add_overlay(*statusLayer_);

  ended_ = Gtk::make_managed<CallEndedOverlay>(options_.defaultAvatarURL, options_.subscriberBadgeURL, options_.images);
  add_overlay(*ended_);

  limitBanner_ = Gtk::make_managed<CallLimitWarningBanner>();
  limitBanner_->set_halign(Gtk::Align::CENTER);
  limitBanner_->set_valign(Gtk::Align::START);
  limitBanner_->set_margin_top(52);
  limitBanner_->onExtend = [this] {
    if (actions_.extendCall) actions_.extendCall();
  };
  limitBanner_->onClose = [this] {
    model_.set(&VideoCallFields::limitWarning, std::nullopt);
    model_.set(&VideoCallFields::callLimitCanExtend, false);
  };
  limitLayer_ = slidingBannerLayer(*limitBanner_, "video-limit-layer");
  add_overlay(*limitLayer_);

  for (Gtk::Widget* pane : std::initializer_list<Gtk::Widget*>{chip_, controlsBar_, incomingBar_, pill_, mutedBadge_}) {
    addGlassPane(*pane);
  }

  const AnimationTiming controlsFade = AnimationTiming::easeInOut(0.4);
  // incomingBar_ is not in this list, so accept and reject stay visible however long the pointer
  // is away.
  for (Gtk::Widget* faded : std::initializer_list<Gtk::Widget*>{chip_, &statusGroup_, controlsBar_}) {
    controlFades_.push_back(std::make_unique<OpacityAnimator>(*faded, controlsFade, false));
  }
  if (logo_) {
    logo_->set_opacity(0);
    logoFade_ = std::make_unique<OpacityAnimator>(*logo_, controlsFade, false);
  }
  callingFade_ = std::make_unique<OpacityAnimator>(*calling_, AnimationTiming::easeInOut(0.3), true);
  endedFade_ = std::make_unique<OpacityAnimator>(*ended_, AnimationTiming::easeInOut(0.25), true);

  if (options_.outputRouting) {
    outputPicker_ = std::make_unique<OutputDevicePicker>(
        *options_.outputRouting, platform::mainQueue(),
        OutputDevicePicker::Hooks{actions_.orderFront, actions_.setElevated, actions_.setFloatingPanelSuppressed});
  }

  // The pointer over the window, and clicks that no control took.
  auto motion = Gtk::EventControllerMotion::create();
  motion->signal_enter().connect([this](double, double) { autoHide_.pointerEntered(); });
  motion->signal_leave().connect([this] { autoHide_.pointerLeft(); });
  add_controller(motion);
  auto click = Gtk::GestureClick::create();
  click->signal_released().connect([this](int, double, double) { autoHide_.clicked(); });
  add_controller(click);

  subscription_ = model_.addObserver([this] { render(); });
  render();
  // The countdown starts when the widget is mapped, not when it is built, so time before the
  // window appears does not count.
  signal_map().connect([this] { autoHide_.viewShown(); });
}

// The preview was built over this feed and, as a managed child, can outlast the members during
// destruction. The feed is therefore unbound first, while both still exist.
VideoCallView::~VideoCallView() { backdropFeed_->unbind(); }

void VideoCallView::setControlsShown(bool shown) {
  for (auto& fade : controlFades_) fade->animateTo(shown ? 1 : 0);
  // The bar stops taking clicks at once, not at the end of its 0.4 s fade, so a click on a fading
  // or hidden bar reaches the view and brings the controls back.
  controlsBar_->set_can_target(shown);
  if (logoFade_) logoFade_->animateTo(shown ? 0 : 0.45);
  stage_->setControlsVisible(shown);
}

// Runs in full whatever field changed, so each step must bear repeating. Plain setters are just
// called again; the limit banner, the picker and the cards first compare with what is already up,
// through limitShown_, pickerFor_, primer_ and denied_.
void VideoCallView::render() {
  const VideoCallFields& f = model_.fields();
  const bool connected = f.isConnected;
  setWidgetCss(backdrop_, std::string("box { background-color: ") + (f.isDarkMode ? "black" : "white") + "; }");
  // All three are needed: not yet connected, camera on and a session present. If one is missing,
  // the feed is handed nullptr and the preview is hidden.
  const bool preview = !connected && !f.isCameraOff && f.cameraSession;
  backdropFeed_->update(preview ? f.cameraSession : nullptr, true);
  backdropPreview_->set_visible(preview);
  stage_->set_visible(connected);
  gradients_->set_visible(!connected);
  callingFade_->setShown(!connected);

  chip_->setContent({f.calleeName, f.calleeOrvikID, f.imageUrl, f.isSubscribed, f.isDarkMode});
  // Exactly one bar is visible. An incoming call shows accept and reject until isConnected turns
  // true, then the call bar; an outgoing call has the call bar from the start.
  const bool ringing = f.isIncoming && !connected;
  incomingBar_->set_visible(ringing);
  incomingBar_->setDarkMode(f.isDarkMode);
  controlsBar_->set_visible(!ringing);
  // The incoming bar never fades.
  controlsLayer_.set_opacity(1);

  if (connected != statusLayer_->get_visible()) {
    const AnimationBin::Look gone{0, 1, 0};
    if (connected) {
      statusLayer_->set_visible(true);
      statusLayer_->play(AnimationTiming::easeInOut(0.3), gone, {});
    } else {
      statusLayer_->play(AnimationTiming::easeInOut(0.3), statusLayer_->look(), gone,
                         [this] { statusLayer_->set_visible(false); });
    }
  }
  pill_->setContent(f.timerText, f.isDarkMode);
  mutedBadge_->setName(f.calleeName);
  mutedBadge_->set_visible(f.remoteMuted);

  endedFade_->setShown(f.callEnded);
  ended_->setContent({f.imageUrl, f.calleeName, f.isSubscribed, f.isDarkMode});

  // The text is refreshed on each render while a warning stands, but the slide runs only when the
  // warning appears or goes. Once it is gone setContent() is skipped, so the banner keeps its last
  // text while sliding out.
  if (f.limitWarning) limitBanner_->setContent(*f.limitWarning, f.callLimitCanExtend);
  if (f.limitWarning.has_value() != limitShown_) {
    limitShown_ = f.limitWarning.has_value();
    slideLimitBanner(*limitLayer_, limitShown_);
  }

  syncPicker(f);
  syncPermissionCards(f);
}

void VideoCallView::dropOverlay(Gtk::Widget* widget) {
  if (!widget) return;
  // It fades out over 0.2 s, taking no more clicks, and leaves in a later
  // turn: it may be the one whose click got here.
  widget->set_can_target(false);
  // The removal is posted because this can run as the fade's own onFinished, and erasing the map
  // entry destroys the animator that holds the callback. The token covers a view destroyed before
  // the queue gets there.
  auto leave = [this, widget, alive = lifetime_.weak(this)] {
    platform::mainQueue().post([this, widget, alive] {
      if (!alive) return;
      // The animator works on the widget, so it goes before the widget is released.
      overlayFades_.erase(widget);
      remove_overlay(*widget);
    });
  };
  auto fade = overlayFades_.find(widget);
  if (fade == overlayFades_.end()) {
    widget->set_visible(false);
    leave();
    return;
  }
  fade->second->animation().onFinished = leave;
  fade->second->setShown(false);
}

void VideoCallView::bringInOverlay(Gtk::Widget& overlay, AnimationBin& card, double fromScale,
                                   double dampingFraction) {
  overlay.set_opacity(0);
  auto fade = std::make_unique<OpacityAnimator>(overlay, AnimationTiming::easeInOut(0.2), true);
  fade->animateTo(1);
  // The key is the overlay's address. One that is still fading out stays alive until its entry is
  // erased, so a new overlay opened meanwhile has a different key.
  overlayFades_[&overlay] = std::move(fade);
  card.play(AnimationTiming::springy(0.4, dampingFraction), {0, fromScale, 0}, {});
}

// Pointers are compared, not contents: a new options object means a new picker, while renders
// caused by other fields find the same pointer and leave an open picker alone.
void VideoCallView::syncPicker(const VideoCallFields& f) {
  const ShareableContent* wanted = f.screenShareOptions.get();
  if (wanted == pickerFor_) return;
  if (picker_) {
    dropOverlay(picker_);
    picker_ = nullptr;
  }
  // Recorded before the early returns below; otherwise each further render would post the system
  // picker's start again until the field is cleared.
  pickerFor_ = wanted;
  if (!wanted) return;
  if (wanted->systemPicker) {
    // The desktop's own dialog chooses; ours has nothing to offer.
    const ShareTarget target = wanted->displays.empty() ? ShareTarget(ShareableDisplay{}) : wanted->displays.front();
    // This runs inside render(), so starting the share and changing the model wait for a later
    // turn instead of re-entering it. The target is captured by value, as the options object may
    // be gone by then.
    platform::mainQueue().post([this, target, alive = lifetime_.weak(this)] {
      if (!alive) return;
      if (actions_.startScreenShare) actions_.startScreenShare(target);
      model_.set(&VideoCallFields::screenShareOptions, nullptr);
    });
    return;
  }
  if (!options_.defaults) return;
  picker_ = Gtk::make_managed<ScreenSharePickerOverlay>(
      *wanted, f.isDarkMode, *options_.defaults, options_.thumbnailer,
      [this](const ShareTarget& target) {
        if (actions_.startScreenShare) actions_.startScreenShare(target);
        model_.set(&VideoCallFields::screenShareOptions, nullptr);
      },
      [this] { model_.set(&VideoCallFields::screenShareOptions, nullptr); });
  add_overlay(*picker_);
  bringInOverlay(*picker_, picker_->entry(), 0.96, 0.85);
  // Follows add_overlay() because a widget outside the window cannot take the focus. Enter then
  // activates the share button.
  picker_->shareButton().grab_focus();
}

// The two cards are independent, and each pairs a flag with a pointer. Only a mismatch acts: flag
// set with a null pointer opens the card, flag cleared with a card up drops it.
void VideoCallView::syncPermissionCards(const VideoCallFields& f) {
  if (f.showScreenSharePrimer && !primer_) {
    primer_ = ScreenRecordingCardView::primer(
        [this] {
          model_.set(&VideoCallFields::showScreenSharePrimer, false);
          if (actions_.requestScreenShareOptions) actions_.requestScreenShareOptions(true);
        },
        [this] { model_.set(&VideoCallFields::showScreenSharePrimer, false); });
    add_overlay(*primer_);
    bringInOverlay(*primer_, primer_->entry(), 0.94, 0.82);
  } else if (!f.showScreenSharePrimer && primer_) {
    dropOverlay(primer_);
    // Nulled at once while the old card is still fading out, so raising the flag again builds a
    // new card.
    primer_ = nullptr;
  }
  if (f.showScreenRecordingDenied && !denied_) {
    // No settings page to open on Linux: the notice itself says what to do.
    denied_ = ScreenRecordingCardView::denied([this] { model_.set(&VideoCallFields::showScreenRecordingDenied, false); });
    add_overlay(*denied_);
    bringInOverlay(*denied_, denied_->entry(), 0.94, 0.82);
  } else if (!f.showScreenRecordingDenied && denied_) {
    dropOverlay(denied_);
    denied_ = nullptr;
  }
}

void VideoCallView::openOutputPicker() {
  if (outputPicker_) outputDialog_.open(*outputPicker_, *this);
}

}  // namespace orvik
