/*
 * Turns the page's messages into calls on the call manager and the call windows. publishRoutes
 * ties every message name to a handler, which reads its fields with defaults, so most missing
 * fields do not stop it. An announced incoming call first goes through announcedCallStep, which
 * decides whether it is ignored, answered busy or shown. An outgoing call is read into a request,
 * checked against the current state and opened after a delay. Delayed steps and the panel's
 * callbacks hold this object weakly and do nothing with it once it is gone.
 */
#include "calls/control/call_bridge_messages.h"

#include <array>
#include <vector>

#include "calls/control/incoming/announced_call.h"
#include "calls/control/shared/call_strings.h"
#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/dispatch/task_queue.h"
#include "platform/page/message_routes.h"
#include "platform/page/page_call.h"
#include "platform/page/page_payload.h"

namespace orvik {
namespace {

using platform::payloadFlag;
using platform::payloadString;

// This list and the routes added in publishRoutes have to stay in step, name for name. The size is
// written out: a name too many does not compile, while a name removed without lowering the 20
// leaves an empty name at the end.
constexpr std::array<std::string_view, 20> kMessageNames = {
    "setCallLimitExempt",       "serverCallFinished",     "setCallScreenshotAccessAllowed",
    CallStrings::kMessagePrefix, "showIncomingCallPanel", "dismissIncomingCallPanel",
    "callerIdentityResolved",   "callHandledByOtherDevice", "reliableCallCancelReceived",
    "otherDeviceBusyChanged",   "showPreCallUI",          "preCallStatusUpdate",
    "callConnected",            "callWindowClose",        "bringCallWindowToFront",
    "callWindowSetVar",         "endNativeCall",          "openNativeAudioUI",
    "openNativeVideoUI",        "openCallWindow",
};

// Both scripts test for their page function first, so a page that has not defined it yet raises no
// script error.
constexpr const char* kStartLocalCamera = "window.__orvikStartLocalCamera?.();";
constexpr const char* kCallDeclined =
    "if (typeof window.__nativeCallDeclined === 'function') window.__nativeCallDeclined();";

const char* text(bool flag) { return flag ? "true" : "false"; }

// An empty value counts as blank too, since the search then finds nothing. Only spaces and tabs
// are skipped: a lone newline is not blank.
bool isBlankOrTabs(std::string_view value) { return value.find_first_not_of(" \t") == std::string_view::npos; }

// A list element as the call manager takes it: strings as they are, numbers
// as their decimal text, anything else as its JSON.
std::string textForm(const nlohmann::json& value) {
  // Strings must be taken before dump(), which would add JSON quotes. This way the string "555"
  // and the number 555 both come out as 555, while true or a fraction such as 1.5 goes through
  // dump().
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  return value.dump();
}

}  // namespace

CallBridgeMessages::CallBridgeMessages(Collaborators collaborators) : c_(std::move(collaborators)) {}

// The span refers to a constant with static storage, so it stays valid however long the caller
// keeps it.
std::span<const std::string_view> CallBridgeMessages::messageNames() { return kMessageNames; }

// The log function is optional; without one the line goes to the native log.
void CallBridgeMessages::log(const std::string& line) const {
  if (c_.log) {
    c_.log(line);
  } else {
    nativeLog(line);
  }
}

// The page is held weakly, and the lock keeps it alive for the length of this call. False means
// the page is gone; true means only that the script was handed over, not that it ran or succeeded.
bool CallBridgeMessages::evaluateInPage(const std::string& script) const {
  auto page = c_.page.lock();
  if (!page) return false;
  page->evaluateScript(script);
  return true;
}

// These handlers capture a bare this, unlike the delayed steps further down, so no route may be
// called after this object is destroyed.
void CallBridgeMessages::publishRoutes(platform::MessageRoutes& routes) {
  using Body = const nlohmann::json&;
  const auto add = [&routes](std::string_view name, platform::MessageRoutes::Handler handler) {
    [[maybe_unused]] const bool known = routes.route(name, std::move(handler));
  };
  add("setCallLimitExempt", [this](Body body) { setCallLimitExempt(body); });
  add("serverCallFinished", [this](Body) { serverCallFinished(); });
  add("setCallScreenshotAccessAllowed", [this](Body body) { setCallScreenshotAccessAllowed(body); });
  add(CallStrings::kMessagePrefix, [this](Body body) { setCallStrings(body); });
  add("showIncomingCallPanel", [this](Body body) { showIncomingCallPanel(body); });
  add("dismissIncomingCallPanel", [this](Body) { dismissIncomingCallPanel(); });
  add("callerIdentityResolved", [this](Body body) { callerIdentityResolved(body); });
  add("callHandledByOtherDevice", [this](Body body) { callHandledByOtherDevice(body); });
  add("reliableCallCancelReceived", [this](Body body) { reliableCallCancelReceived(body); });
  // Accepted so that it is not reported as unhandled; nothing depends on it.
  add("otherDeviceBusyChanged", [](Body) {});
  add("showPreCallUI", [this](Body body) { showPreCallUI(body); });
  add("preCallStatusUpdate", [this](Body body) { preCallStatusUpdate(body); });
  add("callConnected", [this](Body) { callConnected(); });
  add("callWindowClose", [this](Body) { callWindowClose(); });
  add("bringCallWindowToFront", [this](Body) { bringCallWindowToFront(); });
  add("callWindowSetVar", [this](Body body) { callWindowSetVar(body); });
  add("endNativeCall", [this](Body) { endNativeCall(); });
  add("openCallWindow", [this](Body body) { openCallWindow(body); });
  add("openNativeAudioUI", [this](Body body) { openNativeAudioUI(body); });
  add("openNativeVideoUI", [this](Body body) { openNativeVideoUI(body); });
}

// ---------------------------------------------------------------- settings

void CallBridgeMessages::setCallLimitExempt(const nlohmann::json& body) {
  // A missing list becomes an empty one and a missing flag becomes false; the manager is told
  // either way.
  std::vector<std::string> numbers;
  if (auto list = platform::payloadArray(body, "numbers")) {
    for (const auto& value : *list) numbers.push_back(textForm(value));
  }
  c_.manager.setCallLimitExempt(payloadFlag(body, "exempt").value_or(false), numbers);
}

void CallBridgeMessages::serverCallFinished() { c_.manager.handleServerCallFinished(); }

void CallBridgeMessages::setCallScreenshotAccessAllowed(const nlohmann::json& body) {
  // A message without the flag counts as not allowed.
  c_.manager.setScreenshotAccessAllowed(payloadFlag(body, "allowed").value_or(false));
}

void CallBridgeMessages::setCallStrings(const nlohmann::json& body) {
  // Here the body is itself the string, not an object with fields. The check has to come first
  // because get_ref throws on any other JSON type; on a bad payload the strings in use stay as
  // they are.
  if (!body.is_string()) {
    log("[CallStrings] invalid payload — keeping current strings");
    return;
  }
  c_.strings.setCallStrings(body.get_ref<const std::string&>());
}

// ---------------------------------------------------------------- incoming calls

void CallBridgeMessages::showIncomingCallPanel(const nlohmann::json& body) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  // Missing fields fall back to an audio call from "Unknown" on a dark panel, and both
  // subscription flags to false.
  IncomingCallAnnouncement call;
  call.callerName = payloadString(body, "from").value_or("Unknown");
  call.userNumber = payloadString(body, "userNumber").value_or("");
  call.imageUrl = payloadString(body, "imageUrl").value_or("");
  call.isAudio = payloadFlag(body, "isAudio").value_or(true);
  call.pushId = payloadString(body, "pushId").value_or("");
  call.isDarkMode = payloadFlag(body, "isDarkMode").value_or(true);
  call.identityGuessed = payloadFlag(body, "identityGuessed").value_or(false);
  call.myIsSubscribed = payloadFlag(body, "myIsSubscribed").value_or(false);
  call.callerIsSubscribed = payloadFlag(body, "callerIsSubscribed").value_or(false);
  // The facts are passed as functions so that only the needed ones are asked: with no call in
  // progress the answer is ring, and the manager is never asked whether this call already rings.
  // Capturing call by reference works because the functions run before announcedCallStep returns.
  const AnnouncedCallStep step =
      announcedCallStep({[this] { return c_.manager.isMaskedOrWiped(); }, [this] { return c_.manager.isInCall(); },
                         [this, &call] { return c_.manager.isCallHere(call.userNumber, call.pushId); },
                         [this, &call] { return c_.manager.isRingingIncoming(call.userNumber, call.pushId); }});
  // Leaves before the subscription flag is stored, so these steps change neither the manager nor
  // the panel.
  if (step == AnnouncedCallStep::ignore || step == AnnouncedCallStep::keepCall) return;
  c_.manager.setLocalIsSubscribed(call.myIsSubscribed);
  // Another call is in progress: the new caller is told so, no panel opens and the callbacks below
  // are not made.
  if (step == AnnouncedCallStep::answerBusy) {
    c_.manager.sendBusyToNewCaller(call.userNumber);
    return;
  }

  // The panel can call back long after this handler has returned, so the callbacks copy the
  // announcement and reach this object only through the weak handle.
  const auto weak = lifetime_.weak(this);
  auto accept = [weak, call] {
    // Dark mode is always asked for here: the page's flag styles only the panel.
    if (auto* self = weak.get()) {
      self->c_.manager.acceptIncomingFromPanel(call.userNumber, call.callerName, call.isAudio, call.pushId, true);
    }
  };
  // The call is rejected at once and the page hears of it in a later turn of the queue. That
  // posted step carries its own weak page handle, so it still works if this object goes away in
  // between.
  auto decline = [weak, page = c_.page] {
    auto* self = weak.get();
    if (!self) return;
    self->c_.manager.rejectCall();
    self->c_.queue.post([page] {
      if (auto sink = page.lock()) sink->evaluateScript(kCallDeclined);
    });
  };
  // With showAgain the call is already ringing here, so only the panel is shown again and
  // signaling is not prepared a second time.
  if (step == AnnouncedCallStep::ring) c_.manager.prepareSignalingForIncoming(call);
  c_.windows.showIncomingCallPanel(call, std::move(accept), std::move(decline));
}

void CallBridgeMessages::dismissIncomingCallPanel() { c_.windows.dismissIncomingCallPanel(); }

void CallBridgeMessages::callerIdentityResolved(const nlohmann::json& body) {
  // The image stays optional, so the manager can tell a message without a picture from one with an
  // empty address; the other fields get plain defaults.
  c_.manager.callerIdentityResolved(payloadString(body, "userNumber").value_or(""),
                                    payloadString(body, "name").value_or(""), payloadString(body, "imageUrl"),
                                    payloadFlag(body, "isSubscribed").value_or(false));
}

void CallBridgeMessages::callHandledByOtherDevice(const nlohmann::json& body) {
  // The page names no action when another of my devices declined.
  c_.manager.handleSendToMyDevices(payloadString(body, "actionType").value_or("rejectCall"),
                                   payloadString(body, "pushId"));
}

void CallBridgeMessages::reliableCallCancelReceived(const nlohmann::json& body) {
  // Missing fields arrive at the manager as empty strings.
  c_.manager.handleMissedCallMessage(payloadString(body, "from").value_or(""),
                                     payloadString(body, "pushId").value_or(""));
}

// Handles incoming calls only; an outgoing one is logged and dropped. The masked check comes
// first, so in that mode neither the manager's call handling nor the page's script is reached.
void CallBridgeMessages::openCallWindow(const nlohmann::json& body) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (c_.manager.isMaskedOrWiped()) {
    log("[WebView] openCallWindow suppressed — decoy/wipeout active");
    return;
  }
  std::string from = payloadString(body, "from").value_or("");
  // A device address ("<user>_<device>") names its user by the part before "_".
  if (const auto cut = from.find('_'); cut != std::string::npos) from.resize(cut);
  const bool isAudio = payloadFlag(body, "isAudio").value_or(false);
  const bool isOutgoing = payloadFlag(body, "isOutgoing").value_or(false);
  const std::string pushId = payloadString(body, "pushId").value_or("");
  const bool hasCredentials = c_.manager.hasCredentials();
  log("[WebView] openCallWindow — from:" + from + " isAudio:" + text(isAudio) + " isOutgoing:" + text(isOutgoing) +
      " hasCredentials:" + text(hasCredentials));
  // The caller can be empty because the field was missing or because the cut left nothing: "_dev1"
  // is cut at position 0, while "42_dev1" gives "42".
  if (from.empty() || isOutgoing) return;
  if (hasCredentials) {
    c_.manager.handleIncomingCall(from, isAudio, pushId, true);
    return;
  }
  // Without credentials the script runs in the page and the call waits kDeferredStepSeconds. It is
  // then handed over without asking for credentials again, so handleIncomingCall may still meet a
  // state without them. The values are copied because the body belongs to the message.
  evaluateInPage(c_.authDataScript);
  c_.queue.postAfter(kDeferredStepSeconds, [weak = lifetime_.weak(this), from, isAudio, pushId] {
    if (auto* self = weak.get()) self->c_.manager.handleIncomingCall(from, isAudio, pushId, true);
  });
}

// ---------------------------------------------------------------- pre-call and call windows

void CallBridgeMessages::showPreCallUI(const nlohmann::json& body) {
  c_.windows.showPreCallWindow(payloadString(body, "calleeName").value_or("Unknown"),
                               payloadString(body, "userNumber").value_or(""),
                               payloadString(body, "imageUrl").value_or(""),
                               payloadFlag(body, "isAudio").value_or(true));
}

void CallBridgeMessages::preCallStatusUpdate(const nlohmann::json& body) {
  // A message without a status leaves the shown text alone instead of clearing it.
  if (auto status = payloadString(body, "status")) c_.windows.updatePreCallStatus(*status);
}

void CallBridgeMessages::callConnected() {
  // The pre-call window goes first and the call window is raised last. If the page is gone, the
  // camera script is skipped and the window still comes forward.
  c_.windows.closePreCallWindow();
  evaluateInPage(kStartLocalCamera);
  c_.windows.bringCallWindowToFront();
}

void CallBridgeMessages::callWindowClose() {
  c_.windows.markPreCallEnded();
  c_.windows.closeCallWindow();
}

void CallBridgeMessages::bringCallWindowToFront() {
  // While the pre-call window is active it takes precedence, so only one of the two windows is
  // raised.
  if (c_.windows.isPreCallWindowActive()) {
    c_.windows.bringPreCallWindowToFront();
  } else {
    c_.windows.bringCallWindowToFront();
  }
}

void CallBridgeMessages::callWindowSetVar(const nlohmann::json& body) {
  // The script runs in the call window, not in the page that sent the message; without a "js"
  // string nothing happens.
  if (auto script = payloadString(body, "js")) c_.windows.evaluateInCallWindow(*script);
}

// ---------------------------------------------------------------- ending and outgoing calls

void CallBridgeMessages::endNativeCall() {
  // The check makes a repeated or late message harmless: with no call in progress, endCall is not
  // reached.
  if (c_.manager.isInCall()) c_.manager.endCall();
}

// The event name passed on also selects the call type: readOutgoingCallRequest compares it with
// these exact strings and refuses any other.
void CallBridgeMessages::openNativeAudioUI(const nlohmann::json& body) { openOutgoingCall("openNativeAudioUI", body); }

void CallBridgeMessages::openNativeVideoUI(const nlohmann::json& body) { openOutgoingCall("openNativeVideoUI", body); }

void CallBridgeMessages::openOutgoingCall(const std::string& eventType, const nlohmann::json& body) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (c_.manager.isMaskedOrWiped()) {
    log("[WebView] " + eventType + " blocked — decoy/wipeout active");
    return;
  }
  // A refused request has already been logged with its reason, so this returns silently.
  auto request = readOutgoingCallRequest(eventType, body, c_.log);
  if (!request) return;
  const bool isVideo = request->type == CallType::video;
  // Stored before the checks below, so the flag is updated even when the call itself is then
  // turned away.
  c_.manager.setLocalIsSubscribed(request->myIsSubscribed);
  const std::string hasCredentials = text(c_.manager.hasCredentials());
  const std::string calleeSub = text(request->callee.isSubscribed);
  log("[WebView] " + eventType + " — name:" + request->callee.name +
      (isVideo ? std::string(" mySub:") + text(request->myIsSubscribed) : std::string()) + " calleeSub:" + calleeSub +
      " hasCredentials:" + hasCredentials);
  if (c_.manager.isInCall()) {
    log("[WebView] " + eventType + " ignored — already in a call");
    return;
  }
  const bool hasPage = evaluateInPage(c_.authDataScript);
  // The limit applies only to video calls where neither side is subscribed; one subscribed side
  // lifts it. Reaching the limit exactly already blocks: one second less still passes. The used
  // time is asked for last, only when it matters.
  if (isVideo && !request->myIsSubscribed && !request->callee.isSubscribed &&
      c_.manager.dailyVideoUsedSeconds() >= kDailyVideoLimitSeconds) {
    log("[WebView] openNativeVideoUI blocked — daily video limit reached");
    c_.windows.showDailyVideoLimitAlert();
    return;
  }
  // Runs the script a second time when the first run has not led to credentials by now; with no
  // page there is nothing to ask.
  if (hasPage && !c_.manager.hasCredentials()) evaluateInPage(c_.authDataScript);
  // The request is moved into the delayed step, so it must not be read here afterwards; isVideo
  // was worked out earlier for that reason.
  c_.queue.postAfter(kDeferredStepSeconds, [weak = lifetime_.weak(this), request = std::move(*request), isVideo] {
    auto* self = weak.get();
    if (!self) return;
    if (isVideo) {
      self->c_.windows.openOutgoingVideoCall(request);
    } else {
      self->c_.windows.openOutgoingAudioCall(request);
    }
  });
}

// Builds the request or returns nothing, logging why, in two cases: an unknown event type or a
// blank callee id. Every other missing field gets a default. It writes through the log function it
// is given and falls back to the native log when that is empty.
std::optional<OutgoingCallRequest> CallBridgeMessages::readOutgoingCallRequest(std::string_view eventType,
                                                                               const nlohmann::json& body,
                                                                               const LogFunction& log) {
  const auto write = [&log](const std::string& line) {
    if (log) {
      log(line);
    } else {
      nativeLog(line);
    }
  };
  OutgoingCallRequest request;
  if (eventType == "openNativeAudioUI") {
    request.type = CallType::audio;
  } else if (eventType == "openNativeVideoUI") {
    request.type = CallType::video;
  } else {
    write("[WebView] outgoing call refused — unknown call type '" + std::string(eventType) + "'");
    return std::nullopt;
  }
  const std::string name = payloadString(body, "toName").value_or("");
  const std::string orvikID = payloadString(body, "toOrvikID").value_or("");
  // Checked before the callee is filled in, so a returned request always has an id with something
  // besides spaces and tabs. The id is not trimmed: " 42" passes and keeps its space.
  if (isBlankOrTabs(orvikID)) {
    write("[WebView] " + std::string(eventType) + " ABORTED — no callee OrvikID (name=" + name + ")");
    return std::nullopt;
  }
  request.callee.name = name;
  request.callee.OrvikID = orvikID;
  // The same id serves as the user number, so both fields of the callee always agree here.
  request.callee.userNumber = orvikID;
  // An empty image address is treated like a missing one, so avatarURL is never set to an empty
  // string here.
  if (auto image = payloadString(body, "toImage"); image && !image->empty()) request.callee.avatarURL = image;
  request.callee.isSubscribed = payloadFlag(body, "calleeIsSubscribed").value_or(false);
  request.isDarkMode = payloadFlag(body, "isDarkMode").value_or(true);
  request.myIsSubscribed = payloadFlag(body, "myIsSubscribed").value_or(false);
  request.myName = payloadString(body, "myName").value_or("");
  request.myImage = payloadString(body, "myImage").value_or("");
  return request;
}

}  // namespace orvik
