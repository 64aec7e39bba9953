/*
 * Answers page messages by posting desktop banners, updating a launcher badge and storing a sound
 * setting. A show request is parsed, then takes the call path or the message path. A message
 * banner sets off a chain: the notifier reports the result, the sound setting and the desktop's
 * permissions are checked, and a main-queue task plays the sound. Badge updates are main-queue
 * tasks too, and they share the last unread total the page sent. Completions and posted tasks hold
 * a weak lifetime token and do nothing once the object is gone.
 */
#include "app/local_notification_manager.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "app/push_notification_manager.h"
#include "core/native_logger.h"
#include "platform/audio/sound_player.h"
#include "platform/desktop/system_opener.h"
#include "platform/dispatch/task_queue.h"
#include "platform/page/message_routes.h"
#include "platform/settings/user_defaults.h"

namespace orvik {
namespace {

// Checked both when a level is saved and when it is read back. The level is also the tail of the
// sound's file name, so "high" leads to message_banner_high.wav.
constexpr std::array<const char*, 3> kNotificationSoundLevels = {"low", "medium", "high"};
constexpr const char* kDefaultSoundLevel = "medium";
constexpr const char* kBannerSoundPrefix = "message_banner_";
constexpr const char* kCallRingtoneFile = "callringtone.wav";

bool isSoundLevel(const std::string& level) {
  return std::find(kNotificationSoundLevels.begin(), kNotificationSoundLevels.end(), level) !=
         kNotificationSoundLevels.end();
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// non-ASCII bytes are where char is signed.
std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The text after the message's name: the prefix is taken off once, so the
// same words later in the text stay.
std::string afterPrefix(const std::string& message, std::string_view prefix) {
  // Searching backwards from position 0 can match only at the very start.
  // "clearChatNotifications:42" gives "42", and a bare "42" comes back as it is.
  return message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
}

// GLib hands over an allocated string, so it is copied before g_free releases it.
std::string newIdentifier() {
  char* made = g_uuid_string_random();
  std::string identifier(made);
  g_free(made);
  return identifier;
}

// A whole decimal number with an optional sign and nothing else.
std::optional<long long> parseWholeNumber(std::string_view text) {
  // std::from_chars takes a minus sign but no plus, so one plus is dropped first: "+7" gives 7,
  // while "+" alone ends up empty and is refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports success when it stops early, so the end pointer is checked too: "12a"
  // parses as 12 but is refused. A value too large for long long sets the error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Newlines and carriage returns stay, so "5\n" is still refused later by parseWholeNumber.
std::string trimmedExceptLineBreaks(std::string_view text) {
  auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// A body that is no string becomes empty text, on which the handlers that use this return without
// doing anything.
std::string textFrom(const nlohmann::json& body) { return body.is_string() ? body.get<std::string>() : std::string(); }

}  // namespace

// Most collaborators are held as references, so those objects must outlive the manager.
LocalNotificationManager::LocalNotificationManager(Collaborators collaborators) : c_(std::move(collaborators)) {}

// Defaulted here, not in the header: the header only forward-declares Sound, and unique_ptr needs
// the complete type to destroy one.
LocalNotificationManager::~LocalNotificationManager() = default;

void LocalNotificationManager::publishRoutes(platform::MessageRoutes& routes) {
  // The handlers capture a plain `this`, so the manager must be alive whenever a route is called.
  auto route = [&](std::string_view name, platform::MessageRoutes::Handler handler) {
    [[maybe_unused]] const bool known = routes.route(name, std::move(handler));
  };
  route("showLocalNotification:", [this](const nlohmann::json& body) { handleShowLocalNotification(textFrom(body)); });
  route("setUnreadTotal:", [this](const nlohmann::json& body) { handleSetUnreadTotal(textFrom(body)); });
  route("clearBadge", [this](const nlohmann::json&) { clearBadge(); });
  route("clearChatNotifications:", [this](const nlohmann::json& body) { clearChatNotifications(textFrom(body)); });
  // Each field falls back by itself: {"level": "low"} means on at low, and a body that is no
  // object means on at medium.
  route("setNotificationSound", [this](const nlohmann::json& body) {
    const auto enabled = body.is_object() && body.contains("enabled") && body["enabled"].is_boolean()
                             ? body["enabled"].get<bool>()
                             : true;
    const auto level = body.is_object() && body.contains("level") && body["level"].is_string()
                           ? body["level"].get<std::string>()
                           : std::string(kDefaultSoundLevel);
    setNotificationSound(enabled, level);
  });
  route("previewNotificationSound", [this](const nlohmann::json&) { handlePreviewNotificationSound(); });
}

// Both words must occur, in any order and letter case: "Incoming video call" matches, "Missed
// call" does not.
bool LocalNotificationManager::isCallNotification(const std::string& body) {
  const std::string lower = lowercased(body);
  return lower.find("incoming") != std::string::npos && lower.find("call") != std::string::npos;
}

void LocalNotificationManager::handleShowLocalNotification(const std::string& message) {
  const nlohmann::json request =
      nlohmann::json::parse(afterPrefix(message, "showLocalNotification:"), nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed JSON yields a discarded value, which fails this test just as an
  // array or a bare string does.
  if (!request.is_object()) return;
  // The fallback replaces a missing or non-string value only; an empty title is kept empty.
  auto text = [&](const char* key, const char* fallback) {
    auto it = request.find(key);
    return it != request.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
  };
  const std::string title = text("title", "Notification");
  const std::string body = text("body", "");
  auto data = request.find("data");
  const nlohmann::json userInfo = data != request.end() && data->is_object() ? *data : nlohmann::json::object();
  if (isCallNotification(body)) {
    showCallBanner(title, body, userInfo);
  } else {
    showMessageBanner(title, body, userInfo);
  }
}

void LocalNotificationManager::showCallBanner(const std::string& title, const std::string& body,
                                              const nlohmann::json& data) {
  auto nested = data.find("data");
  // The fields may sit one level down: {"data": {"from": "a"}} is read from the inner object,
  // {"from": "a"} from the outer. Once an inner object exists, the outer one is not consulted,
  // even for a field the inner one lacks.
  const nlohmann::json& callData = nested != data.end() && nested->is_object() ? *nested : data;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = callData.find(key);
    if (it == callData.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const bool video = lowercased(body).find("video") != std::string::npos;
  // The caller comes from the call's data: the banner title is display text,
  // and a reply or an accept sent to it would go to no one.
  const std::optional<std::string> caller = text("from");
  if (caller && !caller->empty()) {
    c_.push.handleIncomingCallPush(
        {{"isAudio", !video}, {"pushToken", text("pushToken").value_or("")}, {"title", title}, {"from", *caller}});
  } else {
    nativeLog("[LOCAL-NOTIF] call notification without a caller — no incoming-call panel");
  }
  // The panel request has already gone out by now, so an active window holds back only the banner
  // and the badge.
  if (c_.isAppActive && c_.isAppActive()) return;

  platform::NotificationRequest request;
  request.identifier = "call-" + newIdentifier();
  request.title = title;
  request.body = body;
  request.userInfo = data;
  // Without a gain function the ringtone is attached. The sound travels inside the request here,
  // whereas a message banner's sound is played by this class after posting.
  if (!c_.incomingRingtoneGain || c_.incomingRingtoneGain() > 0.0f) request.sound = c_.soundsFolder / kCallRingtoneFile;
  request.category = "CALL";
  request.timeSensitive = true;
  c_.notifier.add(std::move(request));
  bumpBadgeAfterBanner();
}

void LocalNotificationManager::showMessageBanner(const std::string& title, const std::string& body,
                                                 const nlohmann::json& data) {
  if (c_.isAppActive && c_.isAppActive()) return;
  platform::NotificationRequest request;
  request.identifier = newIdentifier();
  request.title = title;
  request.body = body;
  request.userInfo = data;
  request.category = "MESSAGE";
  // The completion decides only about the sound; the badge below is raised without waiting for it.
  c_.notifier.add(std::move(request), [this, alive = lifetime_.weak(this)](const auto& error) {
    if (alive) handleBannerPosted(error);
  });
  bumpBadgeAfterBanner();
}

// Like showMessageBanner, but without a category. Callers come here directly, not through the
// request parsing, so a `userInfo` that is no object is replaced by an empty one here.
void LocalNotificationManager::postBackgroundNotification(const std::string& title, const std::string& body,
                                                          const nlohmann::json& userInfo) {
  if (c_.isAppActive && c_.isAppActive()) return;
  platform::NotificationRequest request;
  request.identifier = newIdentifier();
  request.title = title;
  request.body = body;
  request.userInfo = userInfo.is_object() ? userInfo : nlohmann::json::object();
  c_.notifier.add(std::move(request), [this, alive = lifetime_.weak(this)](const auto& error) {
    if (alive) handleBannerPosted(error);
  });
  bumpBadgeAfterBanner();
}

// The sound follows a banner that was really posted: a failed post is logged and stays silent, and
// so does a setting that is switched off.
void LocalNotificationManager::handleBannerPosted(const std::optional<std::string>& error) {
  if (error) {
    nativeLog("[LOCAL-NOTIF] banner not posted: " + *error);
    return;
  }
  const std::optional<std::string> sound = notificationSoundFileName();
  if (!sound) return;
  c_.notifier.settings([this, alive = lifetime_.weak(this), name = *sound](const auto& settings) {
    if (!alive) return;
    // This class plays the sound itself, so it has to honour the desktop's switches; one of the
    // three being off is enough for silence.
    if (settings.authorization != platform::NotificationAuthorization::authorized || !settings.alertsEnabled ||
        !settings.soundsEnabled) {
      return;
    }
    // Playback changes bannerSound_, which belongs to the main queue. The token is checked again
    // because the object may go away between the two steps.
    platform::mainQueue().post([this, alive, name] {
      if (alive) playBannerSound(name);
    });
  });
}

// A stored "enabled": false wins over the level. With nothing stored, or a level outside the known
// three, the result is "message_banner_medium"; loadSound adds the folder and the extension.
std::optional<std::string> LocalNotificationManager::notificationSoundFileName() const {
  const std::optional<nlohmann::json> setting = c_.defaults.dictionary(kNotificationSoundKey);
  std::string level = kDefaultSoundLevel;
  if (setting && setting->is_object()) {
    auto enabled = setting->find("enabled");
    if (enabled != setting->end() && enabled->is_boolean() && !enabled->get<bool>()) return std::nullopt;
    auto stored = setting->find("level");
    if (stored != setting->end() && stored->is_string() && isSoundLevel(stored->get<std::string>())) {
      level = stored->get<std::string>();
    }
  }
  return kBannerSoundPrefix + level;
}

std::unique_ptr<platform::Sound> LocalNotificationManager::loadSound(const std::string& name) const {
  const std::filesystem::path file = c_.soundsFolder / (name + ".wav");
  if (auto sound = c_.sounds.load(file)) return sound;
  // A file that is there but cannot be played (the player logs why) gives
  // way to the program's own banner sound; a missing one stays silent.
  const std::string standIn = kBannerSoundPrefix + std::string(kDefaultSoundLevel);
  std::error_code error;
  // The name test avoids a second try at the file that has just failed. The error_code overload
  // makes a file system error count as absent instead of throwing.
  if (name == standIn || !std::filesystem::exists(file, error)) return nullptr;
  nativeLog("[LOCAL-NOTIF] banner sound " + name + ".wav cannot be played — " + standIn + ".wav instead");
  return c_.sounds.load(c_.soundsFolder / (standIn + ".wav"));
}

void LocalNotificationManager::playBannerSound(const std::string& name) {
  std::unique_ptr<platform::Sound> sound = loadSound(name);
  if (!sound) {
    nativeLog("[LOCAL-NOTIF] banner sound " + name + ".wav missing");
    return;
  }
  // The new sound is loaded before the old one is stopped, so a missing file leaves the old one
  // playing. The stop keeps close banners from overlapping, and the member keeps the new sound
  // alive after this method returns.
  if (bannerSound_) bannerSound_->stop();
  sound->play();
  bannerSound_ = std::move(sound);
}

// A reported total of at least 1 is shown as it is, however many banners were posted. Otherwise
// the label is counted up: "4" becomes "5", and no label or one that is no number becomes "1".
// Both values are read inside the task, so they are those of the moment it runs.
void LocalNotificationManager::bumpBadgeAfterBanner() {
  platform::mainQueue().post([this, alive = lifetime_.weak(this)] {
    if (!alive) return;
    long long next = 0;
    if (latestUnreadTotal_ && *latestUnreadTotal_ >= 1) {
      next = *latestUnreadTotal_;
    } else {
      const std::optional<std::string> label = c_.badge.label();
      next = (label ? parseWholeNumber(*label).value_or(0) : 0) + 1;
    }
    c_.badge.setLabel(std::to_string(next));
  });
}

// Empty, non-numeric and negative totals are dropped, not taken as zero, so a bad message leaves
// the badge and the last total alone: " 12 " gives 12, "-3" is ignored.
void LocalNotificationManager::handleSetUnreadTotal(const std::string& message) {
  const std::string text = trimmedExceptLineBreaks(afterPrefix(message, "setUnreadTotal:"));
  if (text.empty()) return;
  const std::optional<long long> total = parseWholeNumber(text == "-" ? "x" : text);
  if (!total || *total < 0) return;
  platform::mainQueue().post([this, alive = lifetime_.weak(this), total = *total] {
    if (alive) applyUnreadTotal(total);
  });
}

void LocalNotificationManager::applyUnreadTotal(long long total) {
  // Stored before the early returns, so the next banner's badge uses this total even when the
  // label is not touched now.
  latestUnreadTotal_ = total;
  if (c_.isAppActive && c_.isAppActive()) return;
  // A total by itself does not put a badge up, it only corrects one already shown: with "2"
  // showing, 5 turns it into "5" and 0 removes it.
  if (!c_.badge.label()) return;
  c_.badge.setLabel(total >= 1 ? std::optional<std::string>(std::to_string(total)) : std::nullopt);
}

// latestUnreadTotal_ is kept, so the next background banner starts from the page's last total
// again.
void LocalNotificationManager::clearBadge() {
  platform::mainQueue().post([this, alive = lifetime_.weak(this)] {
    if (!alive) return;
    c_.badge.setLabel(std::nullopt);
    c_.notifier.removeAllDelivered();
  });
}

void LocalNotificationManager::clearChatNotifications(const std::string& message) {
  const std::string chatId = afterPrefix(message, "clearChatNotifications:");
  // An empty id would otherwise match banners whose own chatId is an empty string.
  if (chatId.empty()) return;
  std::vector<std::string> identifiers;
  for (const platform::NotificationRequest& shown : c_.notifier.delivered()) {
    const nlohmann::json& info = shown.userInfo;
    // The nested "data" object is asked first and the outer one only if that gave no id. A banner
    // with neither keeps an empty optional, which never equals `chatId`, and so stays.
    std::optional<std::string> id;
    if (auto nested = info.find("data"); nested != info.end() && nested->is_object()) {
      if (auto chat = nested->find("chatId"); chat != nested->end() && chat->is_string()) id = chat->get<std::string>();
    }
    if (!id) {
      if (auto chat = info.find("chatId"); chat != info.end() && chat->is_string()) id = chat->get<std::string>();
    }
    if (id == chatId) identifiers.push_back(shown.identifier);
  }
  if (!identifiers.empty()) c_.notifier.removeDelivered(identifiers);
}

void LocalNotificationManager::setNotificationSound(bool enabled, const std::string& level) {
  // An unknown level is replaced, not refused, so the on/off choice in the same request is still
  // saved.
  const std::string stored = isSoundLevel(level) ? level : kDefaultSoundLevel;
  c_.defaults.setDictionary(kNotificationSoundKey, {{"enabled", enabled}, {"level", stored}});
  nativeLog(std::string("[LOCAL-NOTIF] notification sound → ") + (enabled ? stored : "off"));
}

void LocalNotificationManager::handlePreviewNotificationSound() {
  const std::optional<std::string> name = notificationSoundFileName();
  // The name is read before posting, so the preview plays the setting as it stood when asked for.
  platform::mainQueue().post([this, alive = lifetime_.weak(this), name] {
    if (!alive) return;
    // Stopping comes before the name check: a preview asked for with sounds off still silences one
    // that is running. A separate member keeps previews and banner sounds from cutting each other
    // off.
    if (previewSound_) previewSound_->stop();
    previewSound_.reset();
    if (!name) return;
    previewSound_ = loadSound(*name);
    if (!previewSound_) {
      nativeLog("[LOCAL-NOTIF] banner sound preview: " + *name + ".wav missing");
      return;
    }
    previewSound_->play();
  });
}

void LocalNotificationManager::openNotificationSettings() {
  // GNOME's notification panel lists each program with its own switch; other
  // desktops keep them in their notification daemon's configuration.
  if (c_.opener.openDesktopApplication({"gnome-notifications-panel.desktop", "org.kde.kcm_notifications.desktop"})) return;
  nativeLog("[LOCAL-NOTIF] this desktop has no notification settings to open");
}

}  // namespace orvik
