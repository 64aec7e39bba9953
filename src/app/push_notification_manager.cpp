/*
 * Carries notification events between the desktop, the page and the call side. A token or a
 * failure is remembered and sent to the page, and later token requests are answered from that
 * state. A click raises the windows and reaches the page at once, or waits in a single slot until
 * deliverPendingPayload runs after a load. A call push is turned from loose JSON into a call
 * description, sorted by announcedCallStep, and then dropped, answered busy or shown as a panel
 * from the main queue.
 */
#include "app/push_notification_manager.h"

#include <algorithm>
#include <utility>

#include "calls/control/incoming/announced_call.h"
#include "core/native_logger.h"
#include "platform/dispatch/task_queue.h"
#include "platform/page/message_routes.h"

namespace orvik {
namespace {

// Null for a missing key and for a value that is no object, so lookups can be chained through
// unchecked payloads. The pointer refers into the given JSON and lasts only as long as it does.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The unsigned char parameter matters: tolower is undefined for negative values, which bytes above
// 0x7f would be where char is signed.
std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

PushNotificationManager::PushNotificationManager(IncomingCallPushTarget& calls, std::function<void()> raiseWindows)
    : calls_(calls), raiseWindows_(std::move(raiseWindows)) {}

void PushNotificationManager::publishRoutes(platform::MessageRoutes& routes) {
  [[maybe_unused]] const bool known = routes.route("getDeviceToken", [this](const nlohmann::json&) {
    // Without a push service the token is known at once: empty.
    handleGetDeviceToken({});
  });
}

void PushNotificationManager::registerForRemoteNotifications() {
  didFailToRegister("remote notifications are not available on this desktop");
}

// Two lowercase digits per byte, high half first: the bytes 0x0f 0xa0 give "0fa0". Reading them as
// unsigned keeps the table index within 0 to 15.
std::string PushNotificationManager::hexByteStrings(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

void PushNotificationManager::didRegister(const std::string& tokenBytes) {
  deviceToken_ = hexByteStrings(tokenBytes);
  sendDeviceTokenToPage(*deviceToken_);
}

void PushNotificationManager::didFailToRegister(const std::string& error) {
  nativeLog("[PUSH] registration failed: " + error);
  registrationFailed_ = true;
  sendDeviceTokenToPage("");
}

// A known token wins, even over an earlier failure. After a failure, or without a way to read the
// settings, the page gets the empty token. Otherwise only a missing permission is answered here;
// with permission granted nothing is sent, and the page hears from didRegister or
// didFailToRegister.
void PushNotificationManager::handleGetDeviceToken(
    const std::function<void(std::function<void(const platform::NotificationSettings&)>)>& settings) {
  if (deviceToken_) {
    sendDeviceTokenToPage(*deviceToken_);
    return;
  }
  if (registrationFailed_ || !settings) {
    sendDeviceTokenToPage("");
    return;
  }
  // The answer may come after this object is gone; the weak token is checked before any member is
  // touched.
  settings([this, alive = lifetime_.weak(this)](const platform::NotificationSettings& current) {
    if (!alive) return;
    if (current.authorization != platform::NotificationAuthorization::authorized) sendDeviceTokenToPage("");
  });
}

void PushNotificationManager::sendDeviceTokenToPage(const std::string& token) {
  platform::callPage(page_, platform::pageFunctionCall("onDeviceTokenReceived", {token}));
}

void PushNotificationManager::didReceive(const platform::NotificationResponse& response,
                                         const std::function<void()>& clearBadge) {
  // Closing a banner is no request to see what it was about.
  if (response.action != platform::NotificationAction::open) return;
  nativeLog("[PUSH] didReceive (tapped) — raw payload: " + response.userInfo.dump());
  if (clearBadge) clearBadge();
  handleNotificationTap(response.userInfo);
}

void PushNotificationManager::handleNotificationTap(const nlohmann::json& userInfo) {
  // The callback is copied into the posted work, which therefore does not need this object to be
  // alive when it runs.
  platform::mainQueue().post([raise = raiseWindows_] {
    if (raise) raise();
  });
  if (!page_.expired()) {
    deliverTapPayloadToJS(userInfo);
  } else {
    // One slot only: a further click before the page exists replaces the earlier one.
    pendingNotificationPayload_ = userInfo;
  }
}

void PushNotificationManager::deliverTapPayloadToJS(const nlohmann::json& userInfo) {
  // The page gets an object, whatever the banner carried.
  const nlohmann::json payload = userInfo.is_object() ? userInfo : nlohmann::json::object();
  platform::callPage(page_, platform::pageFunctionCall("onNotificationTapped", {payload}));
}

void PushNotificationManager::deliverPendingPayload() {
  if (!pendingNotificationPayload_) return;
  // The slot is emptied before delivery, so the next page load does not hand over the same click
  // again.
  nlohmann::json payload = std::move(*pendingNotificationPayload_);
  pendingNotificationPayload_.reset();
  deliverTapPayloadToJS(payload);
}

// "isAudio" decides first, as a string in any letter case or as a boolean; with another type it is
// passed over. Then "isAudioCall" counts as audio when it is the integer 1 or true, so 0 and 2
// both mean video. With neither usable, the call is taken as audio.
bool PushNotificationManager::isAudioCall(const nlohmann::json& payload) {
  if (const nlohmann::json* isAudio = member(payload, "isAudio")) {
    if (isAudio->is_string()) return lowercased(isAudio->get<std::string>()) == "true";
    if (isAudio->is_boolean()) return isAudio->get<bool>();
  }
  if (const nlohmann::json* isAudioCall = member(payload, "isAudioCall")) {
    if (isAudioCall->is_number_integer()) return isAudioCall->get<std::int64_t>() == 1;
    if (isAudioCall->is_boolean()) return isAudioCall->get<bool>();
  }
  return true;
}

// The title inside aps.alert goes before the top-level one. An alert that is plain text has no
// members, so the lookup falls through to the top level.
std::optional<std::string> PushNotificationManager::callerName(const nlohmann::json& payload) {
  if (const nlohmann::json* aps = member(payload, "aps")) {
    if (const nlohmann::json* alert = member(*aps, "alert")) {
      if (auto title = stringMember(*alert, "title")) return title;
    }
  }
  return stringMember(payload, "title");
}

void PushNotificationManager::handleIncomingCallPush(const nlohmann::json& payload) {
  IncomingCallPush call;
  call.isAudio = isAudioCall(payload);
  // "pushToken" is preferred, then "pushId"; the id is empty if neither is a string.
  call.pushId = stringMember(payload, "pushToken").value_or(stringMember(payload, "pushId").value_or(""));
  const std::string from = stringMember(payload, "from").value_or("");
  if (auto name = callerName(payload)) {
    call.displayName = *name;
  } else {
    call.displayName = from.empty() ? "Unknown" : from;
  }
  // Keeps what stands before the first underscore: "4711_2" gives "4711". Without an underscore
  // find returns npos and the whole text stays.
  call.callerNumber = from.substr(0, from.find('_'));
  const AnnouncedCallStep step =
      announcedCallStep({[this] { return calls_.isMaskedOrWiped(); }, [this] { return calls_.isInCall(); },
                         [this, &call] { return calls_.isCallHere(call); },
                         [this, &call] { return calls_.isRingingCall(call); }});
  // Returns before the payload is logged, so a suppressed call leaves only this line and nothing
  // about the caller.
  if (step == AnnouncedCallStep::ignore) {
    nativeLog("[CALL] Incoming push suppressed — decoy/wipeout active");
    return;
  }
  if (step == AnnouncedCallStep::keepCall) return;
  nativeLog("[CALL] handleIncomingCall — raw payload: " + payload.dump());
  if (step == AnnouncedCallStep::answerBusy) {
    calls_.sendBusyToNewCaller(call.callerNumber);
    return;
  }
  // The page is locked here and held by the panel's callbacks, so the flag is cleared on the same
  // page that had it set, even if setPage names another meanwhile. The call is copied because the
  // local one ends with this function.
  platform::mainQueue().post([this, alive = lifetime_.weak(this), page = page_.lock(), call] {
    if (!alive) return;
    if (page) page->evaluateScript("window.__nativeCallPanelActive = true;");
    // The call already ringing here is prepared once; asked again, the
    // manager only notes it.
    calls_.prepareSignalingForIncoming(call);
    calls_.showIncomingCallPanel(
        call,
        [this, alive, page, call] {
          if (!alive) return;
          if (page) page->evaluateScript("window.__nativeCallPanelActive = false;");
          calls_.acceptIncomingFromPanel(call);
        },
        [this, alive, page] {
          if (!alive) return;
          calls_.rejectCall();
          if (page) page->evaluateScript("window.__nativeCallPanelActive = false;");
        },
        // However the panel goes (answered elsewhere, ended by the caller,
        // unanswered), the page must not go on believing one is up.
        [alive, page] {
          if (alive && page) page->evaluateScript("window.__nativeCallPanelActive = false;");
        });
  });
}

}  // namespace orvik
