// The local and push notification managers against recording doubles of the
// notifier, the badge, the sound player and the page, on virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/local_notification_manager.h"
#include "app/push_notification_manager.h"
#include "core/native_logger.h"
#include "platform/audio/fake_sound_player.h"
#include "platform/audio/gst_sound_player.h"
#include "platform/audio/recording_sound_player.h"
#include "platform/desktop/recording_notifier.h"
#include "platform/desktop/recording_system_opener.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/page/recording_page_script_sink.h"
#include "platform/settings/user_defaults.h"
#include "platform/test_support/log_capture.h"
#include "platform/test_support/pulse_daemon.h"
#include "platform/test_support/scoped_environment.h"
#include "platform/test_support/temp_dir.h"
#include "platform/test_support/wait_for.h"

namespace orvik {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stands in for the call side that the push manager consults and drives. Queries are answered from
// the public fields, which a test sets beforehand; actions append one line each to events, so a
// test can check both what happened and in which order.
class RecordingIncomingCalls final : public IncomingCallPushTarget {
 public:
  bool isMaskedOrWiped() const override { return maskedOrWiped; }
  bool isInCall() const override { return inCall; }
  // A push counts as the call here when its id equals ringingPushId; number and name play no part.
  bool isCallHere(const IncomingCallPush& call) const override { return call.pushId == ringingPushId; }
  // Needs both the flag and the matching id. Setting callHereRings to false while the id still
  // matches therefore models a call that is here but no longer ringing, such as one already
  // answered.
  bool isRingingCall(const IncomingCallPush& call) const override { return callHereRings && isCallHere(call); }
  void sendBusyToNewCaller(const std::string& callerNumber) override { events.push_back("busy " + callerNumber); }
  // Recorded twice: events keeps the position relative to the panel, prepared keeps the whole push
  // for field checks.
  void prepareSignalingForIncoming(const IncomingCallPush& call) override {
    events.push_back("prepare");
    prepared.push_back(call);
  }
  // The three callbacks are kept instead of run, so a test plays the user by calling them later.
  // Each new panel overwrites those of the one before.
  void showIncomingCallPanel(const IncomingCallPush& call, std::function<void()> accept,
                             std::function<void()> decline, std::function<void()> closed) override {
    events.push_back("panel " + call.displayName);
    acceptPanel = std::move(accept);
    declinePanel = std::move(decline);
    closedPanel = std::move(closed);
  }
  void acceptIncomingFromPanel(const IncomingCallPush& call) override {
    events.push_back("accept " + call.callerNumber + " " + call.pushId);
  }
  void rejectCall() override { events.push_back("reject"); }

  bool maskedOrWiped = false;
  bool inCall = false;
  // Not empty on purpose of matching: a push that carries no id has an empty pushId, and that must
  // not compare equal to the call here.
  std::string ringingPushId = "none";
  bool callHereRings = true;
  std::vector<std::string> events;
  std::vector<IncomingCallPush> prepared;
  std::function<void()> acceptPanel;
  std::function<void()> declinePanel;
  std::function<void()> closedPanel;
};

// Wires both managers to the doubles. The managers post work to the main queue, which is virtual
// here, so nothing deferred happens until a test calls run().
class NotificationsTest : public ::testing::Test {
 protected:
  // The three level files have to exist because the manager checks for the file and reports a
  // missing one instead of playing it. Their content is just a stub, as the fake player only
  // tracks names and state.
  NotificationsTest() {
    for (const char* name : {"message_banner_low", "message_banner_medium", "message_banner_high"}) {
      std::ofstream(dir_ / (std::string(name) + ".wav")) << "RIFF";
    }
    push_.setPage(page_);
    // The logger is shared by the whole process and the function captures this, so the destructor
    // has to take it out again.
    NativeLogger::shared().setPrintFunction([this](const std::string& line) { printed_.push_back(line); });
  }
  ~NotificationsTest() override { NativeLogger::shared().setPrintFunction({}); }

  // Matches a substring of any line printed since the fixture was built or printed_ was last
  // cleared, so an earlier step's line can satisfy a later check.
  bool logged(std::string_view text) const {
    return std::any_of(printed_.begin(), printed_.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  void run() { queue_.runUntilIdle(); }
  // Sends the request the way the page does, as the message name, a colon and the JSON text, then
  // drains the queue so that the caller can check results right away.
  void show(const json& request) {
    local_.handleShowLocalNotification("showLocalNotification:" + request.dump());
    run();
  }

  // Declaration order matters from here down: members are built top to bottom and destroyed in
  // reverse. The queue precedes the scope that installs it as main queue, and the managers come
  // last because they refer to the doubles above them.
  platform::VirtualQueue queue_;
  platform::ScopedMainQueue mainQueue_{queue_};
  std::vector<std::string> printed_;
  testing::TempDir dir_;
  // Its file lies inside dir_, which therefore has to be constructed first.
  platform::UserDefaults defaults_{dir_ / "defaults.json"};
  platform::RecordingNotifier notifier_;
  platform::RecordingBadge badge_;
  platform::FakeSoundPlayer sounds_;
  platform::RecordingSystemOpener opener_;
  RecordingIncomingCalls calls_;
  int raised_ = 0;
  std::shared_ptr<platform::RecordingPageScriptSink> page_ = std::make_shared<platform::RecordingPageScriptSink>();
  // The callback stands for bringing the window forward; raised_ counts how often that was asked
  // for.
  PushNotificationManager push_{calls_, [this] { ++raised_; }};
  bool active_ = false;
  float ringtoneGain_ = 0.5f;
  // The two lambdas read active_ and ringtoneGain_ at the moment the manager asks, so a test can
  // change either between two requests without building a new manager.
  LocalNotificationManager local_{{notifier_, badge_, defaults_, sounds_, push_, opener_, dir_.path(), "com.orvik.desk",
                                   [this] { return active_; }, [this] { return ringtoneGain_; }}};
};

// A body announces a call only if it has both "incoming" and "call", in either order and any
// letter case: "CALL INCOMING" qualifies, "Missed call" and "incoming message" do not. The word
// "video" turns the call from audio to video.
TEST_F(NotificationsTest, CallsAndMessagesAreToldApartByTheBody) {
  struct Case {
    const char* body;
    bool call;
    // Checked for call rows only; in the message rows the value has no effect.
    bool audio;
  };
  const Case cases[] = {
      {"Incoming video call", true, false}, {"Incoming call", true, true},   {"CALL INCOMING", true, true},
      {"Missed call", false, true},         {"incoming message", false, true}, {"", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Both lists are emptied for each row so that index 0 is this row's banner and call.
    calls_.prepared.clear();
    notifier_.posted.clear();
    // The sender "4711_desk" is cut at the underscore, giving caller number 4711, and pushToken
    // becomes the push id.
    show({{"title", "Ann"}, {"body", c.body}, {"data", {{"from", "4711_desk"}, {"pushToken", "p1"}}}});
    ASSERT_EQ(notifier_.posted.size(), 1u);
    EXPECT_EQ(notifier_.posted[0].category, c.call ? "CALL" : "MESSAGE");
    EXPECT_EQ(calls_.prepared.size(), c.call ? 1u : 0u);
    if (c.call) {
      EXPECT_EQ(calls_.prepared[0].isAudio, c.audio);
      EXPECT_EQ(calls_.prepared[0].callerNumber, "4711");
      EXPECT_EQ(calls_.prepared[0].pushId, "p1");
      EXPECT_TRUE(notifier_.posted[0].timeSensitive);
      EXPECT_TRUE(notifier_.posted[0].identifier.starts_with("call-"));
    }
  }
}

TEST_F(NotificationsTest, ACallBannerTakesItsCallerFromTheDataNeverFromTheTitle) {
  // Nested call data wins over the outer object.
  show({{"title", "Ann"}, {"body", "Incoming call"}, {"data", {{"data", {{"from", "99"}, {"pushToken", "inner"}}}}}});
  ASSERT_EQ(calls_.prepared.size(), 1u);
  EXPECT_EQ(calls_.prepared[0].callerNumber, "99");
  EXPECT_EQ(calls_.prepared[0].displayName, "Ann");
  EXPECT_EQ(calls_.prepared[0].pushId, "inner");
  // The banner hands back what the page sent, not the call data.
  EXPECT_EQ(notifier_.posted[0].userInfo, (json{{"data", {{"from", "99"}, {"pushToken", "inner"}}}}));

  calls_.prepared.clear();
  // Without a sender in the data the title "Ann" is not used in its place: no call is prepared,
  // since a name is not a number that could be called or answered.
  show({{"title", "Ann"}, {"body", "Incoming call"}, {"data", {{"pushToken", "p"}}}});
  EXPECT_THAT(calls_.prepared, IsEmpty());
  EXPECT_TRUE(logged("[LOCAL-NOTIF] call notification without a caller — no incoming-call panel"));
  // The list was not cleared after the first request, so two means that the banner itself was
  // still posted for the call without a caller.
  EXPECT_EQ(notifier_.posted.size(), 2u);
}

// With the window active, the call, the message and the background notification all leave the
// notifier and the badge untouched. The call still has to reach the incoming-call path, because
// the panel is then the only sign of it.
TEST_F(NotificationsTest, WhileActiveOnlyTheCallPanelOpens) {
  active_ = true;
  show({{"title", "Ann"}, {"body", "Incoming call"}, {"data", {{"from", "7"}}}});
  show({{"title", "Ann"}, {"body", "hello"}});
  local_.postBackgroundNotification("Limit", "Call ends soon", json::object());
  run();
  EXPECT_THAT(notifier_.posted, IsEmpty());
  EXPECT_EQ(badge_.history.size(), 0u);
  EXPECT_EQ(calls_.prepared.size(), 1u);
}

// A missing title becomes "Notification" and missing data an empty object. Text that is not JSON,
// and JSON that is not an object, are dropped without a banner, so the count stays at one.
TEST_F(NotificationsTest, RequestDefaultsAndBadInput) {
  show({{"body", "hi"}});
  ASSERT_EQ(notifier_.posted.size(), 1u);
  EXPECT_EQ(notifier_.posted[0].title, "Notification");
  EXPECT_EQ(notifier_.posted[0].userInfo, json::object());
  local_.handleShowLocalNotification("showLocalNotification:{not json");
  local_.handleShowLocalNotification("showLocalNotification:[1,2]");
  run();
  EXPECT_EQ(notifier_.posted.size(), 1u);
  // The prefix goes once: the same words inside the text stay.
  local_.handleShowLocalNotification(
      R"(showLocalNotification:{"title":"showLocalNotification:","body":"x showLocalNotification: y"})");
  run();
  ASSERT_EQ(notifier_.posted.size(), 2u);
  EXPECT_EQ(notifier_.posted[1].title, "showLocalNotification:");
  EXPECT_EQ(notifier_.posted[1].body, "x showLocalNotification: y");
}

// The gain is read for each banner: at 0.5 the first one names the ringtone file, at 0 the second
// carries no sound at all. The path is passed on even though the fixture writes no
// callringtone.wav.
TEST_F(NotificationsTest, TheCallBannerIsSilentWhenTheRingtoneIsOff) {
  show({{"body", "Incoming call"}, {"data", {{"from", "7"}}}});
  ringtoneGain_ = 0.0f;
  show({{"body", "Incoming call"}, {"data", {{"from", "7"}}}});
  ASSERT_EQ(notifier_.posted.size(), 2u);
  EXPECT_EQ(notifier_.posted[0].sound, dir_.path() / "callringtone.wav");
  EXPECT_EQ(notifier_.posted[1].sound, std::nullopt);
}

// Each step performs one action and names the label expected afterwards, with nullopt for no
// label. A banner adds one to the number on the label until a total has been set; from then on a
// positive total is shown as it is.
TEST_F(NotificationsTest, BadgeArithmetic) {
  struct Step {
    const char* action;  // "banner", "total:<text>", "active", "inactive", "clear"
    std::optional<std::string> label;
  };
  // Traced examples: a label "junk" counts as zero, so the next banner gives 1. With label 7 and
  // total 3, two banners both show 3 rather than 4 and 5. A total of 0 removes the label and the
  // next banner starts at 1. The text "  4 " is trimmed to 4, while "-1", "4x" and an empty text
  // leave the earlier total in force.
  const std::vector<std::vector<Step>> scenarios = {
      {{"banner", "1"}, {"banner", "2"}},
      {{"label:7", "7"}, {"banner", "8"}},
      {{"label:junk", "junk"}, {"banner", "1"}},
      // A total applies to a label that shows, and rules later banners.
      {{"label:7", "7"}, {"total:3", "3"}, {"banner", "3"}, {"banner", "3"}},
      {{"label:7", "7"}, {"total:0", std::nullopt}, {"banner", "1"}},
      // No label: the total is only kept.
      {{"total:5", std::nullopt}, {"banner", "5"}},
      {{"label:2", "2"}, {"total:  4 ", "4"}, {"total:-1", "4"}, {"total:4x", "4"}, {"total:", "4"}},
      // While active only the total changes.
      {{"label:2", "2"}, {"active", "2"}, {"total:9", "2"}, {"inactive", "2"}, {"banner", "9"}},
      {{"banner", "1"}, {"clear", std::nullopt}, {"banner", "1"}},
  };
  for (std::size_t i = 0; i < scenarios.size(); ++i) {
    SCOPED_TRACE("scenario " + std::to_string(i));
    platform::RecordingNotifier notifier;
    platform::RecordingBadge badge;
    bool active = false;
    // A new manager, notifier and badge for each scenario, because the manager remembers the last
    // total and would carry it into the next one. The flag is captured by reference, so the
    // "active" and "inactive" steps take effect at once.
    LocalNotificationManager local{{notifier, badge, defaults_, sounds_, push_, opener_, dir_.path(), "com.orvik.desk",
                                    [&] { return active; }, [] { return 1.0f; }}};
    std::optional<std::string> clearedBadgeBefore;
    for (const Step& step : scenarios[i]) {
      // Copied into a string so that the comparisons below compare text; on the const char*
      // itself, == would compare addresses.
      const std::string action = step.action;
      SCOPED_TRACE(action);
      if (action == "banner") {
        local.handleShowLocalNotification(R"(showLocalNotification:{"body":"hi"})");
      } else if (action.starts_with("total:")) {
        // Both "total:" and "label:" are six characters long, so substr(6) leaves the argument:
        // "total:4x" sends "setUnreadTotal:4x".
        local.handleSetUnreadTotal("setUnreadTotal:" + action.substr(6));
      } else if (action.starts_with("label:")) {
        // Written straight to the badge, as a label the manager finds there and did not set
        // itself.
        badge.current = action.substr(6);
      } else if (action == "active") {
        active = true;
      } else if (action == "inactive") {
        active = false;
      } else if (action == "clear") {
        local.clearBadge();
      }
      // Drained after every step, since the label is compared right away and the next step builds
      // on it.
      run();
      EXPECT_EQ(badge.current, step.label);
    }
  }
}

// The chat id is found both directly in the data and in a nested data object, so the first two
// banners belong to c1. The ids are compared whole: c10 begins with c1 but keeps its banner.
TEST_F(NotificationsTest, ClearingAChatWithdrawsOnlyItsBanners) {
  show({{"body", "a"}, {"data", {{"chatId", "c1"}}}});
  show({{"body", "b"}, {"data", {{"data", {{"chatId", "c1"}}}}}});
  show({{"body", "c"}, {"data", {{"chatId", "c2"}}}});
  show({{"body", "d"}, {"data", {{"chatId", "c10"}}}});
  // An empty chat id must withdraw nothing; it must not match banners that carry no chat.
  local_.clearChatNotifications("clearChatNotifications:");
  EXPECT_THAT(notifier_.removed, IsEmpty());
  local_.clearChatNotifications("clearChatNotifications:c1");
  // One removal request carries both identifiers, in the order they were posted. It is visible
  // without run(), so the withdrawal happens during the call. Of four banners, two stay shown.
  ASSERT_EQ(notifier_.removed.size(), 1u);
  EXPECT_EQ(notifier_.removed[0], (std::vector<std::string>{notifier_.posted[0].identifier, notifier_.posted[1].identifier}));
  EXPECT_EQ(notifier_.shown.size(), 2u);
}

// A sound needs three things: the setting is not switched off, the desktop permits sounds, and the
// banner was really posted. An absent setting, or a level that is not known, plays medium. Only a
// real false disables: the text "no" under "enabled" still plays low.
TEST_F(NotificationsTest, BannerSoundFollowsTheSettingAndTheDesktop) {
  struct Case {
    const char* name;
    std::optional<json> setting;
    platform::NotificationSettings desktop;
    // Text with which the notifier fails the next post; nullopt lets it succeed.
    std::optional<std::string> failure;
    std::optional<std::string> played;
  };
  const platform::NotificationSettings allowed{platform::NotificationAuthorization::authorized, true, true};
  // Differs from allowed in the last flag alone, so the silent row is down to the desktop's sound
  // switch and not to the authorization.
  const platform::NotificationSettings mutedSounds{platform::NotificationAuthorization::authorized, true, false};
  const Case cases[] = {
      {"no setting", std::nullopt, allowed, std::nullopt, "message_banner_medium.wav"},
      {"high", json{{"enabled", true}, {"level", "high"}}, allowed, std::nullopt, "message_banner_high.wav"},
      {"unknown level", json{{"level", "loud"}}, allowed, std::nullopt, "message_banner_medium.wav"},
      {"enabled not a flag", json{{"enabled", "no"}, {"level", "low"}}, allowed, std::nullopt,
       "message_banner_low.wav"},
      {"disabled", json{{"enabled", false}, {"level", "high"}}, allowed, std::nullopt, std::nullopt},
      {"desktop sounds off", std::nullopt, mutedSounds, std::nullopt, std::nullopt},
      {"not posted", std::nullopt, allowed, std::string("no server"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setting) {
      defaults_.setDictionary(LocalNotificationManager::kNotificationSoundKey, *c.setting);
    } else {
      // The defaults outlive the row, so the previous row's setting has to be removed for "no
      // setting" to mean that.
      defaults_.remove(LocalNotificationManager::kNotificationSoundKey);
    }
    notifier_.currentSettings = c.desktop;
    notifier_.failNextAdd = c.failure;
    // The player's list grows over the rows, so each row compares against the count just before
    // its own banner.
    const std::size_t before = sounds_.loaded().size();
    show({{"body", "hi"}});
    if (c.played) {
      ASSERT_EQ(sounds_.loaded().size(), before + 1);
      EXPECT_EQ(sounds_.loaded().back()->name, *c.played);
      EXPECT_TRUE(sounds_.loaded().back()->playing);
    } else {
      EXPECT_EQ(sounds_.loaded().size(), before);
    }
  }
}

// The level is corrected when it is stored, not when it is read: "loud" is written as "medium",
// and the log names the corrected level too.
TEST_F(NotificationsTest, SoundSettingIsStoredAndPreviewed) {
  local_.setNotificationSound(true, "loud");
  EXPECT_EQ(defaults_.dictionary(LocalNotificationManager::kNotificationSoundKey),
            (json{{"enabled", true}, {"level", "medium"}}));
  EXPECT_TRUE(logged("[LOCAL-NOTIF] notification sound → medium"));
  local_.handlePreviewNotificationSound();
  run();
  ASSERT_EQ(sounds_.playing().size(), 1u);
  EXPECT_EQ(sounds_.playing()[0]->name, "message_banner_medium.wav");

  local_.setNotificationSound(false, "high");
  EXPECT_TRUE(logged("[LOCAL-NOTIF] notification sound → off"));
  local_.handlePreviewNotificationSound();
  run();
  // The first preview was still playing before this one, so an empty list shows that previewing
  // while switched off also leaves no earlier preview running.
  EXPECT_THAT(sounds_.playing(), IsEmpty());

  // With the file gone, the preview is expected to log its name instead of failing silently.
  std::filesystem::remove(dir_ / "message_banner_low.wav");
  local_.setNotificationSound(true, "low");
  local_.handlePreviewNotificationSound();
  run();
  EXPECT_TRUE(logged("[LOCAL-NOTIF] banner sound preview: message_banner_low.wav missing"));
}

// Real GStreamer pipelines on a private PulseAudio daemon: a banner sound
// that is there but that no installed plugin reads is logged, and the
// program's own banner sound (the default level's) plays instead, after a
// banner and in the preview alike.
class NotificationSoundsIntegration : public NotificationsTest {
 protected:
  NotificationSoundsIntegration() {
    // Set before GStreamer is prepared and before any sound starts, so that the streams go to the
    // private daemon and not to the user's own.
    environment_.set("PULSE_SERVER", daemon_.server());
    // The player refuses an unreadable file at load once GStreamer is set
    // up; the run's first sound sets it up off the main queue, too late to
    // refuse.
    platform::GstSoundPlayer::prepareInBackground();
    // A constructor cannot use the fatal ASSERT macros, which return from the function, so a
    // timeout is recorded as a failure and the set-up carries on.
    EXPECT_TRUE(testing::waitFor([] { return platform::GstSoundPlayer::isPrepared(); }, {}, 60.0));
    const std::filesystem::path shipped = std::filesystem::path(ORVIK_SOURCE_DIR) / "resources" / "sounds";
    // The player gets the resource root and the manager its sounds folder. The folder has to exist
    // before the copies, since copy_file creates no directories.
    std::filesystem::create_directories(resources_ / "sounds");
    for (const char* level : {"low", "medium"}) {
      const std::string name = std::string("message_banner_") + level + ".wav";
      std::filesystem::copy_file(shipped / name, resources_ / "sounds" / name);
    }
    // A CAF file under a .wav name: the manager finds the file it looks for, but the player cannot
    // read it. This makes "high" the failing level.
    std::filesystem::copy_file(std::filesystem::path(ORVIK_SOURCE_DIR) / "tests/fixtures/sounds/pcm_in_caf.caf",
                               resources_ / "sounds" / "message_banner_high.wav");
  }

  // First of the added members and so destroyed last, after the manager and the player that hold
  // streams on it.
  testing::PulseDaemon daemon_{{"nullA"}};
  testing::ScopedEnvironment environment_;
  testing::TempDir resources_;
  platform::GstSoundPlayer gst_{resources_.path(), "pulsesink"};
  // Passes sounds on to the real player and notes which ones started. It refers to gst_, so it
  // must come after it.
  platform::RecordingSoundPlayer recorded_{gst_};
  // Used in place of the inherited local_, which plays into the fake. It shares the other doubles,
  // is never active and has a fixed gain.
  LocalNotificationManager real_{{notifier_, badge_, defaults_, recorded_, push_, opener_, resources_ / "sounds",
                                  "com.orvik.desk", [] { return false; }, [] { return 0.5f; }}};
};

TEST_F(NotificationSoundsIntegration, AnUnreadableBannerSoundGivesWayToTheProgramsOwn) {
  ASSERT_TRUE(daemon_.isRunning()) << "pulseaudio did not start";
  struct Case {
    const char* level;
    bool preview;
    std::vector<std::string> started;
    std::optional<std::string> logged;  // by the player and by the manager
  };
  // Each level runs once as a banner and once as a preview. For "high" just the medium file may
  // count as started, since the unreadable one is refused at load; "low" plays itself and logs
  // nothing.
  const Case cases[] = {
      {"high", false, {"message_banner_medium.wav"}, "message_banner_high.wav"},
      {"high", true, {"message_banner_medium.wav"}, "message_banner_high.wav"},
      {"low", false, {"message_banner_low.wav"}, std::nullopt},
      {"low", true, {"message_banner_low.wav"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.level) + (c.preview ? " preview" : " banner"));
    recorded_.clear();
    printed_.clear();
    // Created inside the loop so that it holds this row's player messages only. The manager's own
    // messages arrive in printed_, cleared above for the same reason.
    testing::LogCapture log(testing::LogCapture::Source::platformLog);
    real_.setNotificationSound(true, c.level);
    if (c.preview) {
      real_.handlePreviewNotificationSound();
    } else {
      // Built by hand because show() would send the request to local_.
      real_.handleShowLocalNotification("showLocalNotification:" + json{{"body", "hi"}}.dump());
    }
    run();
    EXPECT_EQ(recorded_.started(), c.started);
    // The stream appears on the daemon in real time, outside the virtual queue, so the check polls
    // and drains the queue between tries. A sink with a stream proves that sound really went out.
    EXPECT_TRUE(testing::waitFor([&] { return !daemon_.sinksWithStreams().empty(); }, [&] { run(); }));
    const auto lines = log.lines();
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1u);
      // rfind from position 0 tests for a prefix; what follows the colon is the player's reason,
      // which is left open.
      EXPECT_EQ(lines[0].rfind("[Sound] cannot play " + *c.logged + ": ", 0), 0u) << lines[0];
      EXPECT_TRUE(logged("[LOCAL-NOTIF] banner sound " + *c.logged + " cannot be played — message_banner_medium.wav instead"));
    } else {
      // The streamed lines[0] is evaluated only when the expectation fails, that is when there is
      // a first line, so the empty case does not index past the end.
      EXPECT_TRUE(lines.empty()) << lines[0];
      EXPECT_FALSE(logged("cannot be played"));
    }
  }
}

// One application is asked for, and the first entry of that request has to be the notifications
// panel.
TEST_F(NotificationsTest, SettingsOpenTheDesktopsNotificationPanel) {
  local_.openNotificationSettings();
  ASSERT_EQ(opener_.openedApplications.size(), 1u);
  EXPECT_EQ(opener_.openedApplications[0].front(), "gnome-notifications-panel.desktop");
}

// --- the push manager ---

TEST_F(NotificationsTest, TokenFormattingAndTheTokenRequest) {
  // Two lowercase digits for each byte: 0x0a keeps its leading zero and 0xff gives "ff" even where
  // char is signed. A token of 32 bytes thus has 64 characters.
  EXPECT_EQ(PushNotificationManager::hexByteStrings(std::string("\x0a\xff", 2)), "0aff");
  EXPECT_EQ(PushNotificationManager::hexByteStrings(std::string(32, '\x01')).size(), 64u);

  // Builds a settings query that answers at once with the given status. The status is captured by
  // value because the returned function outlives this call.
  auto authorised = [](platform::NotificationAuthorization status) {
    return [status](std::function<void(const platform::NotificationSettings&)> done) {
      done({status, true, true});
    };
  };
  const std::string emptyToken = platform::pageFunctionCall("onDeviceTokenReceived", {""});
  // Before registration finished, with notifications allowed: nothing yet.
  push_.handleGetDeviceToken(authorised(platform::NotificationAuthorization::authorized));
  run();
  EXPECT_THAT(page_->scripts, IsEmpty());
  // With notifications denied no token can be expected, so the page gets the empty one without
  // waiting for registration.
  push_.handleGetDeviceToken(authorised(platform::NotificationAuthorization::denied));
  run();
  EXPECT_THAT(page_->scripts, ElementsAre(emptyToken));

  // This desktop has no push service: the registration fails at once and the
  // page hears the empty token, now and on every later request.
  page_->scripts.clear();
  push_.registerForRemoteNotifications();
  push_.handleGetDeviceToken(authorised(platform::NotificationAuthorization::authorized));
  run();
  EXPECT_TRUE(push_.registrationFailed());
  // One empty token comes from the failed registration and one from the request after it.
  EXPECT_THAT(page_->scripts, ElementsAre(emptyToken, emptyToken));

  // A stored token wins over the failure.
  page_->scripts.clear();
  push_.didRegister(std::string("\x0a\xff", 2));
  // An empty query is enough here: once a token is stored, the answer does not depend on the
  // notification settings. The page hears the token twice, on registration and on this request.
  push_.handleGetDeviceToken({});
  run();
  const std::string token = platform::pageFunctionCall("onDeviceTokenReceived", {"0aff"});
  EXPECT_THAT(page_->scripts, ElementsAre(token, token));
}

// Dismissing a banner must not raise the window, clear the badge or tell the page. Opening it does
// each of these once, and the page receives the banner's data unchanged.
TEST_F(NotificationsTest, OnlyOpeningABannerCountsAsAClick) {
  int badgeClears = 0;
  const json info = {{"chatId", "c1"}, {"n", 2}};
  push_.didReceive({"x", info, platform::NotificationAction::dismiss}, [&] { ++badgeClears; });
  run();
  EXPECT_EQ(raised_, 0);
  EXPECT_EQ(badgeClears, 0);
  EXPECT_THAT(page_->scripts, IsEmpty());

  push_.didReceive({"x", info, platform::NotificationAction::open}, [&] { ++badgeClears; });
  run();
  EXPECT_EQ(raised_, 1);
  EXPECT_EQ(badgeClears, 1);
  EXPECT_THAT(page_->scripts, ElementsAre(platform::pageFunctionCall("onNotificationTapped", {info})));
}

// The window is raised for both clicks although no page is there to hear of them. The second
// payload replaces the first, and delivering it empties the slot, so the repeated delivery sends
// nothing.
TEST_F(NotificationsTest, AClickWithoutAPageWaitsForTheNextLoadAndOnlyTheLatestIsKept) {
  push_.setPage({});
  push_.handleNotificationTap({{"n", 1}});
  push_.handleNotificationTap({{"n", 2}});
  run();
  EXPECT_EQ(raised_, 2);
  push_.setPage(page_);
  push_.deliverPendingPayload();
  push_.deliverPendingPayload();
  run();
  EXPECT_THAT(page_->scripts, ElementsAre(platform::pageFunctionCall("onNotificationTapped", {json{{"n", 2}}})));
  EXPECT_EQ(push_.pendingNotificationPayload(), std::nullopt);
}

// The number is the sender up to the first underscore, so "1_2_3" gives 1. The name is taken from
// the nested alert title, then the title, then the whole sender, then "Unknown". pushToken comes
// before pushId, but a value that is not text, such as 5, is passed over.
TEST_F(NotificationsTest, IncomingCallPayloadReading) {
  struct Case {
    json payload;
    bool audio;
    const char* number;
    const char* name;
    const char* pushId;
  };
  // isAudio decides before isAudioCall, so false with 1 means video. As text, "TRUE" counts in any
  // case and "yes" does not; isAudioCall takes numbers and flags. With neither present the call is
  // audio.
  const Case cases[] = {
      {{{"isAudio", "TRUE"}}, true, "", "Unknown", ""},
      {{{"isAudio", "yes"}}, false, "", "Unknown", ""},
      {{{"isAudio", false}, {"isAudioCall", 1}}, false, "", "Unknown", ""},
      {{{"isAudioCall", 0}}, false, "", "Unknown", ""},
      {{{"isAudioCall", 1}}, true, "", "Unknown", ""},
      {{{"isAudioCall", true}}, true, "", "Unknown", ""},
      {json::object(), true, "", "Unknown", ""},
      {{{"from", "12345_mac"}}, true, "12345", "12345_mac", ""},
      {{{"from", "1_2_3"}, {"title", "T"}}, true, "1", "T", ""},
      {{{"aps", {{"alert", {{"title", "Nested"}}}}}, {"title", "T"}}, true, "", "Nested", ""},
      {{{"pushToken", 5}, {"pushId", "id2"}}, true, "", "Unknown", "id2"},
      {{{"pushToken", "tok"}, {"pushId", "id2"}}, true, "", "Unknown", "tok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    calls_.prepared.clear();
    push_.handleIncomingCallPush(c.payload);
    run();
    ASSERT_EQ(calls_.prepared.size(), 1u);
    EXPECT_EQ(calls_.prepared[0], (IncomingCallPush{c.number, c.name, c.pushId, c.audio}));
  }
}

// The steps build on each other: inCall stays true from the busy step to the end, and the later
// steps change only which call is here and whether it rings.
TEST_F(NotificationsTest, IncomingCallPanelBusyAndSuppression) {
  const json payload = {{"from", "42_desk"}, {"title", "Bo"}, {"pushToken", "p"}};
  push_.handleIncomingCallPush(payload);
  run();
  // Signaling has to be prepared before the panel opens, because the user may accept as soon as it
  // shows.
  EXPECT_THAT(calls_.events, ElementsAre("prepare", "panel Bo"));
  EXPECT_THAT(page_->scripts, ElementsAre("window.__nativeCallPanelActive = true;"));
  calls_.acceptPanel();
  EXPECT_EQ(calls_.events.back(), "accept 42 p");
  calls_.declinePanel();
  EXPECT_EQ(calls_.events.back(), "reject");
  EXPECT_EQ(page_->scripts.back(), "window.__nativeCallPanelActive = false;");
  // A panel that went any other way (dismissed) still resets the page's flag.
  page_->scripts.clear();
  // Fatal, because calling an empty std::function would throw.
  ASSERT_TRUE(calls_.closedPanel);
  calls_.closedPanel();
  EXPECT_THAT(page_->scripts, ElementsAre("window.__nativeCallPanelActive = false;"));

  // In a call: a busy reply and nothing else.
  calls_.events.clear();
  page_->scripts.clear();
  calls_.inCall = true;
  push_.handleIncomingCallPush(payload);
  run();
  EXPECT_THAT(calls_.events, ElementsAre("busy 42"));
  EXPECT_THAT(page_->scripts, IsEmpty());

  // The call that rings here, announced again: the panel again, no busy reply.
  calls_.events.clear();
  // Still in a call, but the ids now match and the call rings, so this is the same call again and
  // not a second caller.
  calls_.ringingPushId = "p";
  push_.handleIncomingCallPush(payload);
  run();
  EXPECT_THAT(calls_.events, ElementsAre("prepare", "panel Bo"));

  // The call already answered here, announced late: no panel over it and no
  // busy to its own peer.
  calls_.events.clear();
  // The id still matches while the call no longer rings, so neither the panel nor the busy reply
  // applies.
  calls_.callHereRings = false;
  push_.handleIncomingCallPush(payload);
  run();
  EXPECT_THAT(calls_.events, IsEmpty());
  calls_.callHereRings = true;
  calls_.ringingPushId = "none";

  // Decoy or wipe-out: the log line only.
  calls_.events.clear();
  page_->scripts.clear();
  // The id is "none" again and inCall is still true, which would otherwise send "busy 42". Empty
  // events therefore show that the masked state is checked before the busy reply.
  calls_.maskedOrWiped = true;
  push_.handleIncomingCallPush(payload);
  run();
  EXPECT_THAT(calls_.events, IsEmpty());
  EXPECT_THAT(page_->scripts, IsEmpty());
}

}  // namespace
}  // namespace orvik
