/*
 * Rings one incoming call at a time and takes its window down on an answer, a time-out, the close
 * button or a newer show. show(), dismiss() and identityResolved() post their work to the main
 * queue, where build() fills a fresh identity box, makes the window and either reveals it or waits
 * for the caller's name. Caller updates and the camera session travel through that box, whose
 * observers redraw the window. cleanupSync() and windowWillClose() both end the waits and the
 * preview, then retire the window, then forget the callbacks.
 */
#include "calls/windows/incoming_call_panel.h"

#include "calls/control/call_control.h"
#include "calls/control/shared/call_strings.h"
#include "calls/screens/call_display_name.h"
#include "calls/screens/format_user_number.h"
#include "core/native_logger.h"
#include "platform/dispatch/task_queue.h"

namespace orvik {

namespace {
const char* boolText(bool value) { return value ? "true" : "false"; }
}  // namespace

// The change runs on a copy, so observers are told only once the whole new state is in place, and
// not at all when it equals the old one.
void IncomingCallIdentityBox::update(const std::function<void(IncomingCallIdentity&)>& change) {
  IncomingCallIdentity next = state_;
  change(next);
  if (next == state_) return;
  state_ = std::move(next);
  observers_.notify();
}

IncomingCallContent presentIncomingCall(const IncomingCallIdentity& identity, bool isAudio,
                                        const CallStrings& strings) {
  IncomingCallContent content;
  content.shownName = callDisplayName(identity.callerName);
  content.orvikIdLine = identity.userNumber.empty()
                            ? " "
                            : strings.string(CallStrings::kOrvikIdLabel, CallStrings::kOrvikIdLabelDefault) + " " +
                                  formatUserNumber(identity.userNumber);
  content.avatarInitial = avatarInitial(identity.callerName);
  if (isAudio) content.badge = "Incoming Audio Call";
  content.acceptSymbol = isAudio ? "phone.fill" : "video.fill";
  content.goldRing = identity.isSubscribed;
  // At most one preview flag is set: a video call has the placeholder until a session arrives and
  // the preview afterwards, an audio call has neither.
  content.showsPreview = !isAudio && identity.preview != nullptr;
  content.showsPreviewPlaceholder = !isAudio && identity.preview == nullptr;
  return content;
}

std::shared_ptr<IncomingCallPanel> IncomingCallPanel::create(Collaborators collaborators) {
  return std::shared_ptr<IncomingCallPanel>(new IncomingCallPanel(std::move(collaborators)));
}

IncomingCallPanel::IncomingCallPanel(Collaborators collaborators) : c_(std::move(collaborators)) {}

// Runs no callback, not even onClosed. window_ is declared after identity_ and is therefore
// destroyed first, while the box it refers to still exists.
IncomingCallPanel::~IncomingCallPanel() {
  if (revealTimer_) revealTimer_->cancel();
  if (dismissTimer_) dismissTimer_->cancel();
  stopPreview();
  if (window_) window_->close();
}

void IncomingCallPanel::log(const std::string& line) const {
  if (c_.log) {
    c_.log(line);
  } else {
    nativeLog(line);
  }
}

// Goes through the queue even when called on the main thread, so a step never runs inside its
// caller; one whose panel has gone by then is dropped.
void IncomingCallPanel::onMain(std::function<void(IncomingCallPanel&)> step) {
  platform::mainQueue().post([weak = weak_from_this(), step = std::move(step)] {
    if (auto self = weak.lock()) step(*self);
  });
}

bool IncomingCallPanel::isProperName(const std::string& name) {
  return !name.empty() && name != "Unknown" && name != kUnknownCaller;
}

void IncomingCallPanel::show(const IncomingCallRequest& request, IncomingCallCallbacks callbacks) {
  log("[IncomingCall] show() ENTER for '" + request.callerName + "' (" + request.userNumber +
      ") isAudio=" + boolText(request.isAudio) + " identityGuessed=" + boolText(request.identityGuessed));
  onMain([request, callbacks = std::move(callbacks)](IncomingCallPanel& self) mutable {
    self.build(request, std::move(callbacks));
  });
}

void IncomingCallPanel::showForRingingCall(const IncomingCallRequest& request) {
  CallControl& calls = c_.calls;
  show(request, {[&calls] { calls.acceptCall(); }, [&calls] { calls.rejectCall(); }, {}});
}

void IncomingCallPanel::dismiss() {
  log(std::string("[IncomingCall] dismiss() called — hasWindow=") + boolText(hasWindow()));
  onMain([](IncomingCallPanel& self) { self.cleanupSync(); });
}

void IncomingCallPanel::identityResolved() {
  onMain([](IncomingCallPanel& self) {
    // revealPending_ is false once the panel is on screen, so a repeated call does not restart the
    // no-answer wait.
    if (!self.revealPending_ || !self.window_) return;
    self.log("[IncomingCall] identity resolved before reveal timeout — revealing now");
    self.reveal();
  });
}

void IncomingCallPanel::updateIdentity(const std::string& callerName, const std::string& userNumber,
                                       const std::optional<std::string>& imageUrl,
                                       std::optional<bool> isSubscribed) {
  // Acts at once and not on a later turn, so it reaches only a panel already built. It redraws a
  // waiting panel but does not reveal it; identityResolved() does.
  if (!window_) return;
  identity_->update([&](IncomingCallIdentity& s) {
    s.callerName = callerName;
    s.userNumber = userNumber;
    if (imageUrl) s.imageUrl = *imageUrl;
    if (isSubscribed) s.isSubscribed = *isSubscribed;
  });
}

void IncomingCallPanel::build(const IncomingCallRequest& request, IncomingCallCallbacks callbacks) {
  // The old panel goes first: cleanupSync() empties callbacks_ and sets handled_, so both are
  // given their new values only after it.
  cleanupSync();
  handled_ = false;
  callbacks_ = std::move(callbacks);

  identity_ = std::make_shared<IncomingCallIdentityBox>();
  const bool proper = isProperName(request.callerName);
  // A guess fills in the name at most. A guessed "anna_lee" shows at once with a blank number
  // line; a guessed "" becomes "Unknown Caller" and stays hidden for up to 3 seconds.
  identity_->update([&](IncomingCallIdentity& s) {
    if (request.identityGuessed) {
      s.callerName = proper ? request.callerName : kUnknownCaller;
    } else {
      s.callerName = request.callerName;
      s.userNumber = request.userNumber;
      s.imageUrl = request.imageUrl;
      s.isSubscribed = request.isSubscribed;
    }
  });
  IncomingCallPanelSpec windowSpec;
  windowSpec.title = kTitle;
  windowSpec.isAudio = request.isAudio;
  windowSpec.isDarkMode = request.isDarkMode;
  windowSpec.width = kWidth;
  windowSpec.height = request.isAudio ? kAudioHeight : kVideoHeight;
  windowSpec.margin = kMargin;
  std::weak_ptr<IncomingCallPanel> weak = weak_from_this();
  // A window's buttons answer only its own call, never a later panel's.
  const std::uint64_t generation = ++generation_;
  IncomingCallPanelActions actions{[weak, generation] {
                                     auto self = weak.lock();
                                     if (self && self->generation_ == generation) self->accept();
                                   },
                                   [weak, generation] {
                                     auto self = weak.lock();
                                     if (self && self->generation_ == generation) self->decline();
                                   }};
  window_ = c_.makeWindow(windowSpec, *identity_, std::move(actions), *this);
  // Comes after window_ is set, because a session that arrives with no window is stopped at once.
  if (!request.isAudio) startPreview();

  if (!request.identityGuessed || proper) {
    reveal();
    return;
  }
  revealPending_ = true;
  revealTimer_ = std::make_shared<platform::WorkItem>([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->log("[IncomingCall] reveal timeout — identity not fully resolved in time, showing what's known");
    if (self->window_) self->reveal();
  });
  platform::mainQueue().postAfter(kRevealTimeout, revealTimer_);
}

// Needs a window. The no-answer wait counts from here, so a panel revealed by the 3-second
// time-out is declined about 33 seconds after it was built.
void IncomingCallPanel::reveal() {
  revealPending_ = false;
  if (revealTimer_) revealTimer_->cancel();
  revealTimer_.reset();
  window_->reveal(c_.calls.isScreenshotAccessAllowed());
  if (dismissTimer_) dismissTimer_->cancel();
  dismissTimer_ = std::make_shared<platform::WorkItem>([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->noAnswer();
  });
  platform::mainQueue().postAfter(kNoAnswerTimeout, dismissTimer_);
}

void IncomingCallPanel::accept() {
  if (!window_) return;
  log("[IncomingCall] Accept button tapped");
  // The camera goes before the call's own capture asks for it.
  stopPreview();
  // Taken out first because cleanupSync() empties callbacks_. onClosed has already run when
  // onAccept starts.
  auto onAccept = std::move(callbacks_.onAccept);
  cleanupSync();
  if (onAccept) onAccept();
}

void IncomingCallPanel::decline() {
  if (!window_) return;
  // Once per panel: a second click before the window goes declines nothing.
  auto onDecline = std::move(callbacks_.onDecline);
  callbacks_.onAccept = nullptr;
  if (onDecline) onDecline();
  dismiss();
}

// Declined for the user: the caller hears busy after more than 25 s of
// ringing, which a caller's device takes for no answer, and the ring ends on
// the user's other devices too.
void IncomingCallPanel::noAnswer() {
  log("[IncomingCall] no answer — declining");
  decline();
}

void IncomingCallPanel::windowWillClose() {
  // cleanupSync() sets this too, so a close the panel began itself is not taken for the user
  // declining.
  if (handled_) return;
  handled_ = true;
  // A hidden panel cannot be closed by hand; the reveal would show nothing.
  stopWaiting();
  // The window is already closing.
  retireWindow();
  auto onDecline = std::move(callbacks_.onDecline);
  dropCallbacks();
  if (onDecline) onDecline();
}

void IncomingCallPanel::dropCallbacks() {
  // Everything is cleared before onClosed runs, so a callback that comes back into the panel finds
  // nothing to run twice.
  auto onClosed = std::move(callbacks_.onClosed);
  callbacks_ = {};
  if (onClosed) onClosed();
}

void IncomingCallPanel::cleanupSync() {
  log(std::string("[IncomingCall] _cleanupSync — closing window (hasWindow=") + boolText(hasWindow()) + ")");
  handled_ = true;
  stopWaiting();
  if (window_) {
    window_->close();
    retireWindow();
  }
  dropCallbacks();
}

void IncomingCallPanel::stopWaiting() {
  if (dismissTimer_) dismissTimer_->cancel();
  dismissTimer_.reset();
  if (revealTimer_) revealTimer_->cancel();
  revealTimer_.reset();
  revealPending_ = false;
  stopPreview();
}

// A window may be closed from inside its own button's click: it is destroyed
// on the next main-queue turn, with the identity box it observes.
void IncomingCallPanel::retireWindow() {
  if (!window_) return;
  // window_ is empty from here on, so hasWindow() is already false while the surface lives until
  // the posted task is gone.
  std::shared_ptr<IncomingCallPanelSurface> closing(std::move(window_));
  platform::mainQueue().post([closing, identity = identity_] {});
}

void IncomingCallPanel::startPreview() {
  if (!c_.camera) return;
  // Comparing this box with the panel's present one tells a session's own show from a later one. A
  // closed panel keeps its box until the next show, which is why window_ is checked as well.
  std::weak_ptr<IncomingCallIdentityBox> box = identity_;
  IncomingCameraPreview* camera = c_.camera;
  std::weak_ptr<IncomingCallPanel> weak = weak_from_this();
  camera->start([box, weak, camera](CameraSessionHandle session) {
    if (!session) return;
    auto self = weak.lock();
    auto current = box.lock();
    // A preview that starts after its panel went would keep the camera on.
    if (!self || !current || current != self->identity_ || !self->window_) {
      camera->stop(session);
      return;
    }
    current->update([&](IncomingCallIdentity& s) { s.preview = session; });
  });
}

void IncomingCallPanel::stopPreview() {
  if (!identity_) return;
  // Copied before the box lets go of it. The window redraws without the session before the camera
  // stops it, and a second call finds none.
  CameraSessionHandle session = identity_->state().preview;
  if (!session) return;
  identity_->update([](IncomingCallIdentity& s) { s.preview.reset(); });
  if (c_.camera) c_.camera->stop(session);
}

}  // namespace orvik
