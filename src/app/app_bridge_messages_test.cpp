/*
 * Exercises the handlers the way the page reaches them: a trusted "nativeApp" message goes into a
 * real dispatcher, the routed handler runs, and a virtual queue is drained before the results are
 * checked. The collaborators are recorders, plus real settings and a real theme manager over a
 * temporary folder, so a test reads back what a handler did to them. Replies to the page are
 * compared as whole script texts. The parsing of the banner anchor and the reading of device facts
 * are also tested by direct calls, without the bridge.
 */
#include "app/app_bridge_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "app/media_permission_alerts_gtk.h"
#include "calls/media/call_media_capture.h"
#include "calls/signaling/test_support/recording_call_credentials_sink.h"
#include "calls/windows/native_audio_call_window.h"
#include "calls/windows/native_video_call_window.h"
#include "core/incoming_ringtone.h"
#include "core/native_logger.h"
#include "core/theme_manager.h"
#include "core/update_banner.h"
#include "platform/desktop/recording_display_sleep_inhibitor.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/page/recording_page_script_sink.h"
#include "platform/settings/user_defaults.h"
#include "platform/test_support/temp_dir.h"
#include "web/bridge_dispatcher.h"
#include "web/testing/trusted_bridge_message.h"

namespace orvik {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

// Notes the calls of different methods as short texts in one list, so that a test checks their
// order as well as their arguments. hasUpdateInfo is a query and leaves no entry; a test sets its
// answer through hasUpdate.
class RecordingUpdateBanner final : public UpdateBanner {
 public:
  void setUserLoggedIn(bool loggedIn) override { events.push_back(std::string("loggedIn=") + (loggedIn ? "1" : "0")); }
  // The cast drops a fraction: 70.0 is noted as "anchor=70", and 70.9 would be too.
  void setBannerAnchorBottom(double points) override { events.push_back("anchor=" + std::to_string(int(points))); }
  void setShowUpdateDialog(bool show) override { events.push_back(std::string("dialog=") + (show ? "1" : "0")); }
  bool hasUpdateInfo() const override { return hasUpdate; }
  void checkForUpdates(bool silent) override { events.push_back(std::string("check silent=") + (silent ? "1" : "0")); }
  std::vector<std::string> events;
  bool hasUpdate = false;
};

// The collaborators point into this fixture, so its members must outlive messages_. That is why
// messages_ is declared last and destroyed first: its destructor may still have to release a
// recording through displaySleep_.
class AppBridgeMessagesTest : public ::testing::Test {
 protected:
  AppBridgeMessagesTest() {
    AppBridgeMessages::Collaborators c;
    // The collaborator is a weak pointer; page_ is what keeps the sink alive.
    c.page = page_;
    c.queue = &queue_;
    c.deviceFacts = [] { return DeviceFacts{"Standard PC (Q35)", "box", "Debian GNU/Linux 12 (bookworm)"}; };
    // Answers at once instead of later, and reads udid_ at the time of the call, so a test can
    // change the identifier between two messages.
    c.deviceUdid = [this](auto done) { done(udid_); };
    c.shortVersion = "1.4.2";
    c.build = "142";
    c.applyInspectorAllowed = [this](bool allowed) {
      inspector_.push_back(allowed);
      // Answers whether an open inspector was closed. Allowing stops at the first operand and
      // leaves inspectorOpen_ alone; revoking returns its old value and clears it, so a second
      // revoke in a row answers false.
      return !allowed && std::exchange(inspectorOpen_, false);
    };
    c.setAllowedFileTypes = [this](std::vector<std::string> types) { fileTypes_ = std::move(types); };
    c.displaySleep = &displaySleep_;
    c.tones.setToneVolumes = [this](const json& volumes) { volumes_.push_back(volumes); };
    c.tones.previewRingtone = [this](int index) { previews_.push_back(index); };
    c.calls = &calls_;
    c.theme = &theme_;
    c.defaults = &defaults_;
    c.updates = &updates_;
    c.log = [this](const std::string& line) { logged_.push_back(line); };
    // The debug log, the link opener and stopRingtonePreview stay unset, so a test that sends
    // their messages has to supply them first.
    messages_ = std::make_unique<AppBridgeMessages>(std::move(c));
    messages_->publishRoutes(dispatcher_);
  }
  // Posts a trusted "nativeApp" message and runs what it queued.
  void send(const json& body) {
    // A handler may post its work instead of doing it at once, and the virtual queue runs nothing
    // by itself. Without the drain the checks after a send could come too early.
    dispatcher_.didReceive(testing::trustedBridgeMessage("nativeApp", body));
    queue_.runUntilIdle();
  }

  // The order of declaration counts here: queue_ needs clock_, mainQueue_ needs queue_, defaults_
  // needs the folder of dir_, and theme_ needs defaults_.
  platform::VirtualClock clock_;
  platform::VirtualQueue queue_{&clock_};
  platform::ScopedMainQueue mainQueue_{queue_};
  testing::TempDir dir_;
  platform::UserDefaults defaults_{dir_ / "defaults.json"};
  ThemeManager theme_{defaults_};
  std::shared_ptr<platform::RecordingPageScriptSink> page_ = std::make_shared<platform::RecordingPageScriptSink>();
  RecordingCallCredentialsSink calls_;
  RecordingUpdateBanner updates_;
  std::string udid_ = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  std::vector<bool> inspector_;
  // "unset" tells a list that was never delivered from an empty one, which is itself a valid
  // result and offers every file.
  std::vector<std::string> fileTypes_{"unset"}, logged_;
  bool inspectorOpen_ = false;
  platform::RecordingDisplaySleepInhibitor displaySleep_;
  std::vector<json> volumes_;
  std::vector<int> previews_;
  BridgeDispatcher dispatcher_{{[](const WebOrigin& origin) { return origin == WebOrigin{"https", "app.orvik.test", 8443}; },
                                [] { return true; }, {}, [](const std::string&) {}, nullptr}};
  // Held by pointer so that a test can destroy it while the recorders are still there to be read.
  std::unique_ptr<AppBridgeMessages> messages_;
};

// A name the page's protocol does not have would never reach its handler.
TEST(AppBridgeMessageNames, EveryNameIsOneThePageSends) {
  BridgeDispatcher dispatcher({});
  const auto names = AppBridgeMessages::messageNames();
  // The loop below would pass for an empty or shortened list, so the number is pinned; adding or
  // removing a message means changing it.
  EXPECT_EQ(names.size(), 22u);
  for (const auto name : names) EXPECT_TRUE(dispatcher.route(name, [](const json&) {})) << name;
}

// Covers both shapes of a message, a bare string and an object with "eventType". An empty
// identifier is still sent to the page, as an empty string, and gets a log line of its own.
TEST_F(AppBridgeMessagesTest, FactsAreRepliedThroughGuardedPageCalls) {
  send("getDeviceInfo");
  send({{"eventType", "getAppVersion"}});
  send("getDeviceUdid");
  udid_.clear();
  send("getDeviceUdid");
  // The typeof test keeps a reply from raising an error on a page that has not defined the
  // function. The keys stand in alphabetical order because nlohmann::json sorts object keys by
  // default, so the order in which a handler sets them does not matter.
  EXPECT_THAT(page_->scripts,
              ElementsAre("if (typeof window.onDeviceResponse === 'function') window.onDeviceResponse("
                          "{\"deviceChannel\":\"macos\",\"deviceModel\":\"Standard PC (Q35)\",\"deviceName\":\"box\","
                          "\"distribution\":\"bucket\",\"version\":\"Debian GNU/Linux 12 (bookworm)\"});",
                          "if (typeof window.onAppVersionResponse === 'function') window.onAppVersionResponse("
                          "{\"build\":\"142\",\"fullVersion\":\"1.4.2 (142)\",\"version\":\"1.4.2\"});",
                          "if (typeof window.onDeviceUdidReceived === 'function') window.onDeviceUdidReceived("
                          "\"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\");",
                          "if (typeof window.onDeviceUdidReceived === 'function') window.onDeviceUdidReceived(\"\");"));
  // Only the last 12 of the 64 characters appear in the log, while the page receives the whole
  // identifier.
  EXPECT_THAT(logged_, ElementsAre("[udid] bridge getDeviceUdid → returning …456789abcdef",
                                   "[udid] bridge getDeviceUdid → returning EMPTY (transient read error)"));
}

TEST(DeviceFacts, TheModelComesFromTheFirmwareThenTheBoardThenTheHostName) {
  struct Case {
    const char* name;
    std::optional<std::string> productName;  // sys/class/dmi/id/product_name
    std::optional<std::string> boardModel;   // proc/device-tree/model, zero-terminated
    std::string hostName;
    std::string model;
    std::string deviceName;
  };
  // The first case has both files and shows that the product name wins and loses its line break.
  // The board text needs its explicit length: 30 visible characters and the terminating zero make
  // 31, and without the length the string would end before the zero. A placeholder or a blank
  // product name counts as no name, so the host name is used.
  const std::vector<Case> cases = {
      {"firmware names it", "ThinkPad X1 Carbon Gen 9\n", "ignored", "desk", "ThinkPad X1 Carbon Gen 9", "desk"},
      {"an ARM board", std::nullopt, std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31), "pi",
       "Raspberry Pi 4 Model B Rev 1.4", "pi"},
      {"a container", std::nullopt, std::nullopt, "build-box", "build-box", "build-box"},
      {"firmware left a placeholder", "To Be Filled By O.E.M.\n", std::nullopt, "tower", "tower", "tower"},
      {"an empty product name", "\n", std::nullopt, "tower", "tower", "tower"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case, so that no file of an earlier case is found by a later one.
    testing::TempDir root;
    // No value leaves the file absent, which is a different case from a file holding only a line
    // break.
    auto put = [&](const char* path, const std::optional<std::string>& text) {
      if (!text) return;
      std::filesystem::create_directories((root / path).parent_path());
      std::ofstream(root / path, std::ios::binary) << *text;
    };
    put("sys/class/dmi/id/product_name", c.productName);
    put("proc/device-tree/model", c.boardModel);
    // Both the root and the host name are given, so the result does not depend on the machine
    // running the test.
    const DeviceFacts facts = readDeviceFacts({root.path(), c.hostName});
    EXPECT_EQ(facts.model, c.model);
    EXPECT_EQ(facts.name, c.deviceName);
    EXPECT_EQ(facts.name.find("Mac"), std::string::npos);
  }
}

// The advice is worded separately in four classes; this loop fails, naming the text, when one of
// them loses the shared phrase.
TEST(DeviceFacts, EveryMicrophoneAlertSendsTheUserToTheDesktopsSoundSettings) {
  for (const char* text : {CallMediaCapture::kMicrophoneAlertText, NativeAudioCallWindow::kMicrophoneAlertText,
                           NativeVideoCallWindow::kMicrophoneAlertText,
                           GtkMediaPermissionAlerts::kMicrophoneSettingsHint}) {
    SCOPED_TRACE(text);
    EXPECT_NE(std::string_view(text).find("desktop's Sound settings"), std::string_view::npos);
    EXPECT_EQ(std::string_view(text).find("System Settings"), std::string_view::npos);
  }
}

TEST_F(AppBridgeMessagesTest, AcceptListsFollowTheFirstRuleThatHolds) {
  const std::vector<std::string> images = {"image/jpeg", "image/png", "image/gif",  "image/webp",
                                           "image/heic", "image/tiff", "image/bmp", "image/svg+xml"};
  send("accept:application/pdf");
  EXPECT_THAT(fileTypes_, ElementsAre("application/pdf"));
  send("accept:application/pdf,image/*");
  EXPECT_EQ(fileTypes_, images);
  send("accept:video/mp4");
  EXPECT_THAT(fileTypes_, ElementsAre("video/mp4", "video/*", "video/quicktime"));
  send("accept:.zip,.txt");
  // Must stop the test when it fails, since begin() + 3 below is undefined for a shorter list.
  ASSERT_GE(fileTypes_.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(fileTypes_.begin(), fileTypes_.begin() + 3),
              ElementsAre("application/pdf", "text/plain", "application/rtf"));
  // The place of the zip type is left open; the first three entries are fixed by the check above.
  EXPECT_NE(std::find(fileTypes_.begin(), fileTypes_.end(), "application/zip"), fileTypes_.end());
  send("accept:audio/*");
  EXPECT_THAT(fileTypes_, ElementsAre("audio/mpeg", "audio/mp4", "audio/x-wav", "audio/x-aiff"));
  // Follows a filled list, so the empty result shows that the earlier types were replaced.
  send("accept:");
  EXPECT_TRUE(fileTypes_.empty());
}

// The count goes 1, 2, 1, 0 and stays at 0 for the surplus stop. If it fell to -1, the next start
// would only bring it back to 0 and the balance of starts and stops would be lost. Two starts and
// three stops give one inhibit and one release.
TEST_F(AppBridgeMessagesTest, NestedVoiceRecordingsHoldOneActivityUntilTheLastStop) {
  send("voiceRecordingStarted");
  send("voiceRecordingStarted");
  send("voiceRecordingStopped");
  EXPECT_TRUE(messages_->holdsVoiceRecordingActivity());
  send("voiceRecordingStopped");
  EXPECT_FALSE(messages_->holdsVoiceRecordingActivity());
  send("voiceRecordingStopped");  // surplus: nothing
  EXPECT_EQ(messages_->voiceRecordingCount(), 0);
  EXPECT_THAT(displaySleep_.calls, ElementsAre("inhibitSuspend Orvik voice note recording", "uninhibit 1"));
  EXPECT_THAT(logged_, ElementsAre("[VoiceRecording] activity assertion held",
                                   "[VoiceRecording] activity assertion released"));
}

// The destructor has to release the activity, or the machine would be kept from suspending with
// nobody left to undo it. The recorder outlives the messages object, so the release can be seen.
TEST_F(AppBridgeMessagesTest, ARecordingStillHeldWhenTheMessagesGoIsReleased) {
  send("voiceRecordingStarted");
  ASSERT_TRUE(messages_->holdsVoiceRecordingActivity());
  messages_.reset();
  EXPECT_THAT(displaySleep_.calls, ElementsAre("inhibitSuspend Orvik voice note recording", "uninhibit 1"));
}

TEST_F(AppBridgeMessagesTest, UpdateBannerPlacement) {
  // 10 less 30 is -20, which is raised to the minimum of 20; 100 less 30 is 70. No number or no
  // colon gives no offset at all, not the minimum.
  EXPECT_EQ(updateAnchorFrom("updateAnchor:10"), 20.0);
  EXPECT_EQ(updateAnchorFrom("updateAnchor:100"), 70.0);
  EXPECT_EQ(updateAnchorFrom("updateAnchor:abc"), std::nullopt);
  EXPECT_EQ(updateAnchorFrom("checkForUpdates"), std::nullopt);
  send("checkForUpdates");
  EXPECT_THAT(updates_.events, ElementsAre("loggedIn=1", "dialog=0", "check silent=0"));
  updates_.events.clear();
  // 130 less 30 gives 100. The anchor is set before the check starts; the message without a number
  // above makes the same calls except that one.
  send("checkForUpdates:130");
  EXPECT_THAT(updates_.events, ElementsAre("loggedIn=1", "anchor=100", "dialog=0", "check silent=0"));
  updates_.events.clear();
  // An unreadable number leaves the banner entirely alone: not even the login state is set.
  send("updateAnchor:x");
  EXPECT_TRUE(updates_.events.empty());
  // With an update known, placing the banner also marks the user as logged in, and hiding the
  // update UI is done by marking the user as logged out. Over the whole test the page is told of
  // an available update once.
  updates_.hasUpdate = true;
  send("updateAnchor:100");
  send("updateUIHidden");
  EXPECT_THAT(updates_.events, ElementsAre("loggedIn=1", "anchor=70", "loggedIn=0"));
  EXPECT_THAT(page_->scripts, ElementsAre("if (typeof window.__orvikSetUpdateAvailable === 'function') "
                                          "window.__orvikSetUpdateAvailable(true);"));
}

TEST_F(AppBridgeMessagesTest, RevokingTheInspectorSaysAnInspectorClosedOnlyWhenOneWasOpen) {
  std::vector<std::string> printed;
  // This line is looked for in the process-wide logger, not in the log collaborator, so the test
  // replaces the logger's print function for its duration.
  NativeLogger::shared().setPrintFunction([&](const std::string& line) { printed.push_back(line); });
  // Counts over everything printed so far, so the expected values are running totals: 0, then 1,
  // then still 1. The search accepts text around the message.
  const auto closedLines = [&] {
    return std::count_if(printed.begin(), printed.end(), [](const std::string& line) {
      return line.find("[Inspector] access revoked — open inspector closed") != std::string::npos;
    });
  };
  send({{"eventType", "setInspectorAllowed"}, {"allowed", false}});
  EXPECT_EQ(closedLines(), 0);
  send({{"eventType", "setInspectorAllowed"}, {"allowed", true}});
  inspectorOpen_ = true;
  send({{"eventType", "setInspectorAllowed"}, {"allowed", false}});
  EXPECT_EQ(closedLines(), 1);
  send({{"eventType", "setInspectorAllowed"}, {"allowed", false}});  // nothing left to close
  EXPECT_EQ(closedLines(), 1);
  // The installed function refers to the local list `printed`; left in place, it would write to a
  // destroyed object when a later test logs.
  NativeLogger::shared().setPrintFunction({});
}

TEST_F(AppBridgeMessagesTest, SettingsTakeTheirDefaultsForMissingOrMistypedValues) {
  // Light comes first so that the fall back to dark is a visible change. The number 0 is then read
  // as false, not as a mistyped value that would give dark.
  send({{"eventType", "themeChanged"}, {"isDarkMode", false}});
  EXPECT_FALSE(theme_.isDarkMode());
  send({{"eventType", "themeChanged"}});  // missing: dark
  EXPECT_TRUE(theme_.isDarkMode());
  send({{"eventType", "themeChanged"}, {"isDarkMode", 0}});  // a numeric flag
  EXPECT_FALSE(theme_.isDarkMode());

  // Switched on first, so that the missing value has something to switch off. Both the
  // collaborator and the remembered state must follow.
  send({{"eventType", "setInspectorAllowed"}, {"allowed", true}});
  send({{"eventType", "setInspectorAllowed"}});  // missing: off
  EXPECT_THAT(inspector_, ElementsAre(true, false));
  EXPECT_FALSE(messages_->inspectorAllowed());

  // One flag of the pair is sent; the one left out arrives as false.
  send({{"eventType", "securityStateChanged"}, {"maskData", true}});
  EXPECT_THAT(calls_.securityStates, ElementsAre(std::make_pair(true, false)));

  // Names are matched with their case: "Bell" stores nothing, "bell" is stored as sent.
  send({{"eventType", "setIncomingRingtone"}, {"ringtone", "Bell"}});
  EXPECT_EQ(defaults_.string(kIncomingRingtoneKey), std::nullopt);
  send({{"eventType", "setIncomingRingtone"}, {"ringtone", "bell"}});
  EXPECT_EQ(defaults_.string(kIncomingRingtoneKey), "bell");
  // An unknown name starts no preview and does not fall back to another tone; "calm" is passed on
  // as index 7.
  send({{"eventType", "previewIncomingRingtone"}, {"ringtone", "nope"}});
  send({{"eventType", "previewIncomingRingtone"}, {"ringtone", "calm"}});
  EXPECT_THAT(previews_, ElementsAre(7));

  // Volumes that are not an object are not dropped: the setter is still called, with an empty
  // object.
  send({{"eventType", "setRingtoneVolumes"}, {"volumes", {{"incomingRingtone", 40}}}});
  send({{"eventType", "setRingtoneVolumes"}, {"volumes", "loud"}});
  EXPECT_THAT(volumes_, ElementsAre(json{{"incomingRingtone", 40}}, json::object()));

  // Both messages are accepted, but the log mentions the subject once, however often the page
  // repeats the setting.
  send({{"eventType", "setScreenshotProtected"}, {"protected", true}});
  send({{"eventType", "setScreenshotProtected"}, {"protected", false}});
  EXPECT_EQ(std::count_if(logged_.begin(), logged_.end(),
                          [](const std::string& line) { return line.find("setScreenshotProtected") != line.npos; }),
            1);
}

}  // namespace
}  // namespace orvik
