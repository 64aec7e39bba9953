/*
 * Answers messages from the web page and hands their work to the application's collaborators.
 * publishRoutes registers the entries of the messages() table; a routed body goes to the entry's
 * handler, and answers return as calls to named page functions, at once or from a completion. The
 * handlers must run on queue(), and voice recording and update work is posted to it again. Free
 * functions turn message text and system files into file types, banner anchors and device facts.
 */
#include "app/app_bridge_messages.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gio/gio.h>

#include "calls/signaling/call_credentials_sink.h"
#include "core/debug_log_manager.h"
#include "core/file_security.h"
#include "core/incoming_ringtone.h"
#include "core/native_logger.h"
#include "core/theme_manager.h"
#include "core/update_banner.h"
#include "platform/base/base64.h"
#include "platform/desktop/display_sleep_inhibitor.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/page/message_routes.h"
#include "platform/page/page_payload.h"

namespace orvik {
namespace {

// A file that cannot be opened gives an empty line, which makes readDeviceFacts try its next
// source. Reading up to a zero byte can take in several lines, so the text is cut at the first
// newline.
std::string firstLineOf(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line, '\0');  // the device-tree model ends in a zero byte
  if (const auto end = line.find('\n'); end != std::string::npos) line.erase(end);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// What firmware makers leave in the product name when they fill in nothing.
bool isPlaceholderModel(const std::string& model) {
  static constexpr std::array<std::string_view, 6> kPlaceholders = {
      "To Be Filled By O.E.M.", "To be filled by O.E.M.", "System Product Name", "Default string", "Not Applicable",
      "None"};
  return std::find(kPlaceholders.begin(), kPlaceholders.end(), model) != kPlaceholders.end();
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The system's MIME type for a file-name extension; none when it only guesses.
std::optional<std::string> mimeTypeForExtension(const std::string& extension) {
  gboolean uncertain = FALSE;
  const std::string name = "file." + extension;
  // Only a name is given, with no file contents, so the answer rests on the extension. GLib
  // allocates both strings used here, and g_free accepts null.
  char* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  std::optional<std::string> mime;
  if (type && !uncertain) {
    if (char* made = g_content_type_get_mime_type(type)) {
      if (std::string_view(made) != "application/octet-stream") mime = made;
      g_free(made);
    }
  }
  g_free(type);
  return mime;
}

}  // namespace

// The model comes from the firmware tables, then the device tree, then the machine's name, so the
// name has to be settled before the last step. Neither comes back empty.
DeviceFacts readDeviceFacts(const DeviceFactSources& sources) {
  DeviceFacts facts;
  std::string host = sources.hostName;
  if (host.empty()) {
    const char* system = g_get_host_name();
    host = system ? system : "";
  }
  facts.model = firstLineOf(sources.root / "sys/class/dmi/id/product_name");
  if (isPlaceholderModel(facts.model)) facts.model.clear();
  // Boards without firmware tables (most ARM machines) name themselves here.
  if (facts.model.empty()) facts.model = firstLineOf(sources.root / "proc/device-tree/model");
  facts.name = host.empty() ? "Linux computer" : host;
  // Containers and some virtual machines expose neither: the machine's own
  // name is what the user knows it by.
  if (facts.model.empty()) facts.model = facts.name;
  char* pretty = g_get_os_info(G_OS_INFO_KEY_PRETTY_NAME);
  facts.osVersion = pretty && *pretty ? pretty : "Linux";
  g_free(pretty);
  return facts;
}

// The first matching group decides, in the order image, video, lone PDF, documents, audio.
// "accept:image/png,video/mp4" gives only the image types, "application/pdf,.zip" gives the
// document list, and text that matches nothing gives an empty list.
std::vector<std::string> allowedFileTypesFor(std::string_view messageText) {
  std::string accept(messageText);
  for (std::size_t at; (at = accept.find("accept:")) != std::string::npos;) accept.erase(at, 7);
  if (contains(accept, "image/")) {
    return {"image/jpeg", "image/png", "image/gif", "image/webp", "image/heic", "image/tiff", "image/bmp",
            "image/svg+xml"};
  }
  if (contains(accept, "video/")) return {"video/mp4", "video/*", "video/quicktime"};
  if (accept == "application/pdf") return {"application/pdf"};
  for (const char* document : {"application/pdf", "application/zip", "application/msword", "application/vnd.",
                               "text/plain", ".zip", ".txt"}) {
    if (!contains(accept, document)) continue;
    std::vector<std::string> types = {"application/pdf", "text/plain", "application/rtf"};
    for (const char* extension : {"zip", "7z", "rar", "tar", "gz", "doc", "docx", "xls", "xlsx", "ppt", "pptx",
                                  "txt", "csv", "html", "htm", "xml", "json"}) {
      // The result depends on the system's MIME data: an extension it cannot place adds nothing,
      // and a type already in the list is not added twice.
      auto type = mimeTypeForExtension(extension);
      if (type && std::find(types.begin(), types.end(), *type) == types.end()) types.push_back(*type);
    }
    return types;
  }
  if (contains(accept, "audio/")) return {"audio/mpeg", "audio/mp4", "audio/x-wav", "audio/x-aiff"};
  return {};
}

// Takes the number after the first colon, subtracts 30 and applies a floor of 20:
// "updateAnchor:100" gives 70, and "updateAnchor:40" gives 20 rather than 10. A missing colon or
// number gives no anchor.
std::optional<double> updateAnchorFrom(std::string_view messageText) {
  const auto colon = messageText.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string number(messageText.substr(colon + 1));
  if (number.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  if (end == number.c_str()) return std::nullopt;
  return std::max(value - 30.0, 20.0);
}

AppBridgeMessages::AppBridgeMessages(Collaborators collaborators) : collaborators_(std::move(collaborators)) {}

// Gives back an inhibition still held because a recording was not stopped, so displaySleep must
// still be alive here.
AppBridgeMessages::~AppBridgeMessages() {
  if (voiceRecordingActivity_ && collaborators_.displaySleep) {
    collaborators_.displaySleep->uninhibit(*voiceRecordingActivity_);
  }
}

platform::TaskQueue& AppBridgeMessages::queue() const {
  return collaborators_.queue ? *collaborators_.queue : platform::mainQueue();
}

void AppBridgeMessages::log(const std::string& line) const {
  if (collaborators_.log) {
    collaborators_.log(line);
  } else {
    nativeLog(line);
  }
}

void AppBridgeMessages::reply(std::string_view function, std::initializer_list<nlohmann::json> args) const {
  platform::callPage(collaborators_.page, platform::pageFunctionCall(function, args));
}

namespace {

// A body that is not a string becomes empty text, so the parsers find no file types and no anchor
// instead of the conversion throwing.
std::string bodyText(const nlohmann::json& body) { return body.is_string() ? body.get<std::string>() : std::string(); }

}  // namespace

// The application's page messages: the one table of their names.
std::span<const AppBridgeMessages::Message> AppBridgeMessages::messages() {
  using json = nlohmann::json;
  using M = AppBridgeMessages;
  // The trailing true marks entries that need the updates collaborator. The array size must match
  // the list: a smaller one does not compile, and a larger one leaves blank entries that
  // publishRoutes would walk as well.
  static constexpr std::array<Message, 22> kMessages = {{
      {"getDeviceInfo", [](M& m, const json&) { m.sendDeviceInfo(); }},
      {"getDeviceUdid", [](M& m, const json&) { m.sendDeviceUdid(); }},
      {"getAppVersion", [](M& m, const json&) { m.sendAppVersion(); }},
      {"accept:", [](M& m, const json& body) { m.setAllowedFileTypes(bodyText(body)); }},
      // Posted: the page's call returns before the activity changes, as the page expects.
      {"voiceRecordingStarted", [](M& m, const json&) { m.postVoiceRecordingActive(true); }},
      {"voiceRecordingStopped", [](M& m, const json&) { m.postVoiceRecordingActive(false); }},
      {"setInspectorAllowed", [](M& m, const json& body) { m.setInspectorAllowed(body); }},
      {"setScreenshotProtected", [](M& m, const json& body) { m.setScreenshotProtected(body); }},
      {"securityStateChanged", [](M& m, const json& body) { m.securityStateChanged(body); }},
      {"setIncomingRingtone", [](M& m, const json& body) { m.setIncomingRingtone(body); }},
      {"previewIncomingRingtone", [](M& m, const json& body) { m.previewIncomingRingtone(body); }},
      {"setRingtoneVolumes", [](M& m, const json& body) { m.setRingtoneVolumes(body); }},
      {"stopRingtonePreview",
       [](M& m, const json&) {
         if (m.collaborators_.tones.stopRingtonePreview) m.collaborators_.tones.stopRingtonePreview();
       }},
      {"openURL", [](M& m, const json& body) { m.openURL(body); }},
      {"writeDebugLog", [](M& m, const json& body) { m.writeDebugLog(body); }},
      {"getDebugLogSize", [](M& m, const json&) { m.getDebugLogSize(); }},
      {"getDebugLogContent", [](M& m, const json&) { m.getDebugLogContent(); }},
      {"clearDebugLog", [](M& m, const json&) { m.clearDebugLog(); }},
      {"themeChanged", [](M& m, const json& body) { m.themeChanged(body); }},
      {"checkForUpdates", [](M& m, const json& body) { m.handleCheckForUpdates(bodyText(body)); }, true},
      {"updateUIHidden", [](M& m, const json&) { m.setUpdateUIVisible(false); }, true},
      {"updateAnchor:", [](M& m, const json& body) { m.setUpdateAnchor(bodyText(body)); }, true},
  }};
  return kMessages;
}

std::vector<std::string_view> AppBridgeMessages::messageNames() {
  std::vector<std::string_view> names;
  for (const auto& message : messages()) names.push_back(message.name);
  return names;
}

// Each route holds a plain pointer to this object, so the routes must not deliver a message after
// it is destroyed.
void AppBridgeMessages::publishRoutes(platform::MessageRoutes& routes) {
  ORVIK_ASSERT_ON_QUEUE(queue());
  for (const auto& message : messages()) {
    // The update banner's messages belong to whoever shows it.
    if (message.needsUpdates && !collaborators_.updates) continue;
    [[maybe_unused]] const bool known =
        routes.route(message.name, [this, handle = message.handle](const nlohmann::json& body) { handle(*this, body); });
  }
}

// The weak token turns the posted work into nothing if this object is gone by the time it runs.
void AppBridgeMessages::postVoiceRecordingActive(bool active) {
  queue().post([weak = lifetime_.weak(this), active] {
    if (auto* self = weak.get()) self->setVoiceRecordingActive(active);
  });
}

void AppBridgeMessages::sendDeviceInfo() {
  ORVIK_ASSERT_ON_QUEUE(queue());
  const DeviceFacts facts = collaborators_.deviceFacts ? collaborators_.deviceFacts() : readDeviceFacts();
  // readDeviceFacts always fills in the model, so this concerns a supplied deviceFacts function:
  // without a model the page gets no answer.
  if (facts.model.empty()) return;
  reply("onDeviceResponse", {nlohmann::json{{"deviceModel", facts.model},
                                            {"deviceName", facts.name},
                                            {"deviceChannel", "macos"},
                                            {"distribution", "bucket"},
                                            {"version", facts.osVersion}}});
}

// An empty identifier, whether from the source or because there is no source, is still sent to the
// page. Only the last 12 characters reach the log; an identifier of 12 or fewer is logged whole.
void AppBridgeMessages::sendDeviceUdid() {
  ORVIK_ASSERT_ON_QUEUE(queue());
  // The answer may come after this object is gone: it holds only the page
  // (weakly) and the log path.
  auto answer = [page = collaborators_.page, logTo = collaborators_.log](const std::string& udid) {
    // The identifier is ASCII hex: cutting bytes cuts characters.
    const std::string line = "[udid] bridge getDeviceUdid → returning " +
                             (udid.empty() ? std::string("EMPTY (transient read error)")
                                           : "…" + udid.substr(udid.size() > 12 ? udid.size() - 12 : 0));
    if (logTo) {
      logTo(line);
    } else {
      nativeLog(line);
    }
    platform::callPage(page, platform::pageFunctionCall("onDeviceUdidReceived", {udid}));
  };
  if (collaborators_.deviceUdid) {
    collaborators_.deviceUdid(std::move(answer));
  } else {
    answer({});
  }
}

void AppBridgeMessages::sendAppVersion() {
  ORVIK_ASSERT_ON_QUEUE(queue());
  // Each part falls back on its own: with neither set, the page receives "1.0", "1" and "1.0 (1)".
  const std::string version = collaborators_.shortVersion.empty() ? "1.0" : collaborators_.shortVersion;
  const std::string build = collaborators_.build.empty() ? "1" : collaborators_.build;
  reply("onAppVersionResponse",
        {nlohmann::json{{"version", version}, {"build", build}, {"fullVersion", version + " (" + build + ")"}}});
}

void AppBridgeMessages::setAllowedFileTypes(const std::string& messageText) {
  ORVIK_ASSERT_ON_QUEUE(queue());
  if (collaborators_.setAllowedFileTypes) collaborators_.setAllowedFileTypes(allowedFileTypesFor(messageText));
}

// Starts and stops are counted so that overlapping recordings share one inhibition: start, start,
// stop, stop counts 1, 2, 1, 0 and releases only at the last stop.
void AppBridgeMessages::setVoiceRecordingActive(bool active) {
  ORVIK_ASSERT_ON_QUEUE(queue());
  if (active) {
    ++voiceRecordingCount_;
    if (voiceRecordingActivity_) return;
    // Without displaySleep a 0 is stored all the same, so the optional still marks the activity as
    // held and the counting runs as usual.
    voiceRecordingActivity_ =
        collaborators_.displaySleep ? collaborators_.displaySleep->inhibitSuspend(kVoiceRecordingReason) : 0u;
    log("[VoiceRecording] activity assertion held");
    return;
  }
  // Kept at 0 for a stop with no start. At -1, two later starts would count only to 1, and the
  // first stop would release while one recording still runs.
  voiceRecordingCount_ = std::max(voiceRecordingCount_ - 1, 0);
  if (voiceRecordingCount_ < 1 && voiceRecordingActivity_) {
    if (collaborators_.displaySleep) collaborators_.displaySleep->uninhibit(*voiceRecordingActivity_);
    voiceRecordingActivity_.reset();
    log("[VoiceRecording] activity assertion released");
  }
}

void AppBridgeMessages::handleCheckForUpdates(const std::string& messageText) {
  ORVIK_ASSERT_ON_QUEUE(queue());
  const auto anchor = updateAnchorFrom(messageText);
  // The posted work captures updates and the anchor, not this object. The settings go in before
  // the check starts, and a message without a usable number leaves the banner's anchor as it was.
  queue().post([updates = collaborators_.updates, anchor] {
    updates->setUserLoggedIn(true);
    if (anchor) updates->setBannerAnchorBottom(*anchor);
    updates->setShowUpdateDialog(false);
    updates->checkForUpdates(false);
  });
}

// Visibility is carried by the logged-in flag: updateUIHidden sets it to false, and a later check
// request or anchor message sets it to true again.
void AppBridgeMessages::setUpdateUIVisible(bool visible) {
  ORVIK_ASSERT_ON_QUEUE(queue());
  queue().post([updates = collaborators_.updates, visible] { updates->setUserLoggedIn(visible); });
}

void AppBridgeMessages::setUpdateAnchor(const std::string& messageText) {
  ORVIK_ASSERT_ON_QUEUE(queue());
  const auto anchor = updateAnchorFrom(messageText);
  // Unlike a check request, an anchor message with no number does nothing, not even marking the
  // user as logged in.
  if (!anchor) return;
  queue().post([updates = collaborators_.updates, anchor = *anchor, page = collaborators_.page] {
    updates->setUserLoggedIn(true);
    updates->setBannerAnchorBottom(anchor);
    if (updates->hasUpdateInfo()) platform::callPage(page, platform::pageFunctionCall("__orvikSetUpdateAvailable", {true}));
  });
}

void AppBridgeMessages::setInspectorAllowed(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_QUEUE(queue());
  // A payload without a usable flag counts as not allowed.
  const bool allowed = platform::payloadFlag(payload, "allowed").value_or(false);
  inspectorAllowed_ = allowed;
  const bool closedOne = collaborators_.applyInspectorAllowed && collaborators_.applyInspectorAllowed(allowed);
  NativeLogger::shared().setWebConsoleAllowed(allowed);
  if (closedOne) {
    NativeLogger::shared().log("[Inspector] access revoked — open inspector closed", "NATIVE",
                               NativeLogger::ForwardToWeb{true});
  }
}

void AppBridgeMessages::setScreenshotProtected(const nlohmann::json&) {
  ORVIK_ASSERT_ON_QUEUE(queue());
  // Nothing on Linux keeps a window out of other programs' screen captures.
  if (screenshotProtectionLogged_) return;
  screenshotProtectionLogged_ = true;
  log("[WebView] setScreenshotProtected ignored — window capture protection is not available on Linux");
}

// Both flags are written together and an absent one counts as false, so a message carrying only
// maskData also clears isReversePinTriggered.
void AppBridgeMessages::securityStateChanged(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_QUEUE(queue());
  if (!collaborators_.calls) return;
  collaborators_.calls->setSecurityState(platform::payloadFlag(payload, "maskData").value_or(false),
                                         platform::payloadFlag(payload, "isReversePinTriggered").value_or(false));
}

void AppBridgeMessages::setIncomingRingtone(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_QUEUE(queue());
  const auto name = platform::payloadString(payload, "ringtone");
  if (!name || !collaborators_.defaults) return;
  const int index = incomingRingtoneIndex(*name);
  // An unknown name leaves the stored choice as it is instead of falling back to a default.
  if (index == kUnknownIncomingRingtone) return;
  // The qualifier is needed because the member of the same name hides the free function.
  orvik::setIncomingRingtone(*collaborators_.defaults, index);
}

void AppBridgeMessages::previewIncomingRingtone(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_QUEUE(queue());
  const auto name = platform::payloadString(payload, "ringtone");
  if (!name) return;
  const int index = incomingRingtoneIndex(*name);
  if (index == kUnknownIncomingRingtone) return;
  if (collaborators_.tones.previewRingtone) collaborators_.tones.previewRingtone(index);
}

void AppBridgeMessages::setRingtoneVolumes(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_QUEUE(queue());
  if (collaborators_.tones.setToneVolumes) {
    // An absent volumes object is passed on as an empty one, so the callback still runs.
    collaborators_.tones.setToneVolumes(platform::payloadObject(payload, "volumes").value_or(nlohmann::json::object()));
  }
}

void AppBridgeMessages::openURL(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_QUEUE(queue());
  const auto url = platform::payloadString(payload, "url");
  if (!url || url->empty()) return;
  if (collaborators_.opener) {
    SafeURLOpener::open(*url, *collaborators_.opener);
  } else {
    SafeURLOpener::open(*url);
  }
}

void AppBridgeMessages::writeDebugLog(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_QUEUE(queue());
  // Erasing by key throws on JSON that is not an object, so this test has to come before the erase
  // below.
  if (!collaborators_.debugLog || !payload.is_object()) return;
  nlohmann::json entry = payload;
  entry.erase("eventType");
  collaborators_.debugLog->writeEntry(std::move(entry));
}

void AppBridgeMessages::getDebugLogSize() {
  ORVIK_ASSERT_ON_QUEUE(queue());
  if (!collaborators_.debugLog) return;
  // The completion captures the page and not this object, so a late answer does not depend on this
  // object's lifetime.
  collaborators_.debugLog->getLogSize([page = collaborators_.page](std::int64_t size) {
    platform::callPage(page, platform::pageFunctionCall("onDebugLogSizeReceived", {size}));
  });
}

void AppBridgeMessages::getDebugLogContent() {
  ORVIK_ASSERT_ON_QUEUE(queue());
  if (!collaborators_.debugLog) return;
  // Missing content is sent as encoded empty text, so the page still gets an answer.
  collaborators_.debugLog->getLogContent([page = collaborators_.page](std::optional<std::string> content) {
    platform::callPage(page, platform::pageFunctionCall("onDebugLogContentReceived",
                                                        {platform::encodeBase64(content.value_or(""))}));
  });
}

void AppBridgeMessages::clearDebugLog() {
  ORVIK_ASSERT_ON_QUEUE(queue());
  if (!collaborators_.debugLog) return;
  collaborators_.debugLog->clearLogs(
      [page = collaborators_.page] { platform::callPage(page, platform::pageFunctionCall("onDebugLogCleared")); });
}

void AppBridgeMessages::themeChanged(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_QUEUE(queue());
  // A payload without the flag selects dark mode.
  if (collaborators_.theme) collaborators_.theme->setDarkMode(platform::payloadFlag(payload, "isDarkMode").value_or(true));
}

}  // namespace orvik
