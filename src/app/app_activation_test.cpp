// Activation, the stale reload and the safety net on virtual time.
#include "app/app_activation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/native_logger.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/page/recording_page_script_sink.h"
#include "platform/settings/user_defaults.h"
#include "platform/test_support/temp_dir.h"

namespace orvik {
namespace {

using ::testing::ElementsAre;

// Runs AppActivation on a virtual queue and clock, with callbacks that count their calls or return
// the fixture's flags. activation_ comes last because it refers to the queue, the clock and the
// defaults: it is built after them and destroyed before them.
class AppActivationTest : public ::testing::Test {
 protected:
  AppActivationTest() {
    NativeLogger::shared().setPrintFunction([this](const std::string& line) { printed_.push_back(line); });
    // The program starts in front.
    activation_.windowActivityChanged(true);
    // One second is past the 0.15 second debounce, so the first activation has run by now; its
    // script and counts are then wiped so that each test starts from zero.
    queue_.advance(1);
    page_->scripts.clear();
    badgeClears_ = bannerChecks_ = becameActive_ = 0;
  }
  // The logger is shared and its print function writes to printed_, so it has to be detached
  // before the members go.
  ~AppActivationTest() override { NativeLogger::shared().setPrintFunction({}); }

  bool logged(std::string_view text) const {
    return std::any_of(printed_.begin(), printed_.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }
  // Focus leaves the program, `seconds` pass, focus comes back.
  void awayFor(double seconds) {
    activation_.windowActivityChanged(false);
    // The loss is recorded only after the debounce, so that is waited out first and `seconds`
    // counts from the recorded loss. The return takes another 0.15 seconds, so awayFor(119)
    // measures 119.15 seconds.
    queue_.advance(AppActivation::kActivityDebounceSeconds);
    queue_.advance(seconds);
    activation_.windowActivityChanged(true);
    queue_.advance(AppActivation::kActivityDebounceSeconds);
  }

  platform::VirtualClock clock_;
  platform::VirtualQueue queue_{&clock_};
  platform::ScopedMainQueue mainQueue_{queue_};
  std::vector<std::string> printed_;
  testing::TempDir dir_;
  platform::UserDefaults defaults_{dir_ / "defaults.json"};
  std::shared_ptr<platform::RecordingPageScriptSink> page_ = std::make_shared<platform::RecordingPageScriptSink>();
  bool inCall_ = false;
  bool mainShown_ = true;
  bool hasWebView_ = true;
  int reloads_ = 0;
  int restores_ = 0;
  int badgeClears_ = 0;
  int bannerChecks_ = 0;
  int becameActive_ = 0;
  AppActivation activation_{{queue_, clock_, defaults_, [this] { return page_; }, [this] { return inCall_; },
                             [this] { ++badgeClears_; }, [this] { ++bannerChecks_; }, [this] { return mainShown_; },
                             [this] {
                               ++restores_;
                               return true;
                             },
                             [this] {
                               if (hasWebView_) ++reloads_;
                               return hasWebView_;
                             },
                             [this] { ++becameActive_; }}};
};

// With no time between the two reports, the second cancels the first one's work, and the remaining
// work finds active_ equal to reported_. The second half waits a second after each report, longer
// than the debounce, so both changes reach the page.
TEST_F(AppActivationTest, FocusMovingBetweenTheProgramsWindowsIsNoChange) {
  // One window loses the focus, another takes it at once.
  activation_.windowActivityChanged(false);
  activation_.windowActivityChanged(true);
  queue_.advance(1);
  EXPECT_TRUE(page_->scripts.empty());

  activation_.windowActivityChanged(false);
  queue_.advance(1);
  activation_.windowActivityChanged(true);
  queue_.advance(1);
  EXPECT_THAT(page_->scripts, ElementsAre(platform::pageFunctionCall("__orvikAppActiveChanged", {false}),
                                          platform::pageFunctionCall("__orvikAppActiveChanged", {true})));
  EXPECT_EQ(badgeClears_, 1);
  EXPECT_EQ(bannerChecks_, 1);
}

// The health check and the update check run when the program comes back,
// whichever of its windows takes the focus: only the main window sees the
// main window's focus, and a user back in a call window is back too.
TEST_F(AppActivationTest, TheChecksHearOfEachReturnToTheProgramNotOfFocusMovingInsideIt) {
  activation_.windowActivityChanged(false);  // main window to the call window
  activation_.windowActivityChanged(true);
  queue_.advance(1);
  EXPECT_EQ(becameActive_, 0);

  awayFor(60);  // back through the call window: the only active window now
  EXPECT_EQ(becameActive_, 1);
  awayFor(1);
  EXPECT_EQ(becameActive_, 2);
}

// The cases share one activation, so the loop resets the settings, the reload count and the
// printed lines each time. With a threshold of 7200, an absence of 7199 ends before the timer
// fires, while 7201 lets it reload in the background.
TEST_F(AppActivationTest, StaleReloadTable) {
  struct Case {
    const char* name;
    std::optional<double> threshold;
    double away;
    bool inCall;
    bool webView;
    int reloads;
    const char* line;
  };
  const Case cases[] = {
      {"short absence", std::nullopt, 119, false, true, 0, "[StaleReload] regained focus after 119s (threshold 7200s)"},
      {"minutes", std::nullopt, 150, false, true, 0, "[StaleReload] regained focus after 2m (threshold 7200s)"},
      // The timer fires in the background; coming back has nothing to do.
      {"background reload", std::nullopt, 7300, false, true, 1,
       "[StaleReload] already reloaded in the background — nothing to do"},
      {"zero threshold means two hours", 0.0, 7199, false, true, 0, "(threshold 7200s)"},
      {"negative threshold means two hours", -5.0, 7201, false, true, 1, "[StaleReload] timer fired while unfocused — reloading the web app"},
      {"own threshold", 60.0, 61, false, true, 1, "[StaleReload] timer fired while unfocused — reloading the web app"},
      {"during a call", 60.0, 61, true, true, 0,
       "[StaleReload] timer fired while unfocused, but a call is active — skipping reload"},
      {"no web view", 60.0, 61, false, false, 0,
       "[StaleReload] timer fired while unfocused, but there is no web view to reload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.threshold) {
      defaults_.setDouble(AppActivation::kStaleReloadSecondsKey, *c.threshold);
    } else {
      defaults_.remove(AppActivation::kStaleReloadSecondsKey);
    }
    inCall_ = c.inCall;
    hasWebView_ = c.webView;
    reloads_ = 0;
    printed_.clear();
    // With a call or no web view the reload is tried twice, by the timer at 60 seconds and on the
    // return at 61.15, and refused both times.
    awayFor(c.away);
    EXPECT_EQ(reloads_, c.reloads);
    EXPECT_TRUE(logged(c.line));
  }
}

// The loss is recorded at 0.15 seconds and the timer fires at 60.15, inside the 61 second advance,
// while the call still runs. The return is handled at 61.15, which makes the absence 61 seconds
// against a threshold of 60, so the reload happens then.
TEST_F(AppActivationTest, ASkippedBackgroundReloadHappensOnRefocus) {
  defaults_.setDouble(AppActivation::kStaleReloadSecondsKey, 60);
  inCall_ = true;
  activation_.windowActivityChanged(false);
  queue_.advance(61);
  EXPECT_EQ(reloads_, 0);
  inCall_ = false;
  activation_.windowActivityChanged(true);
  queue_.advance(1);
  EXPECT_EQ(reloads_, 1);
  EXPECT_TRUE(logged("[StaleReload] on refocus, background reload never ran — reloading the web app"));
}

// The restore count stays at 1 in the second round because a call is active, and in the third
// because the main window is shown.
TEST_F(AppActivationTest, TheSafetyNetRestoresTheMainWindowButNeverOverACall) {
  mainShown_ = false;
  awayFor(5);
  EXPECT_EQ(restores_, 1);
  EXPECT_TRUE(logged("[Reopen] became active with no visible main window — restoring (safety net)"));
  inCall_ = true;
  awayFor(5);
  EXPECT_EQ(restores_, 1);
  inCall_ = false;
  mainShown_ = true;
  awayFor(5);
  EXPECT_EQ(restores_, 1);
}

}  // namespace
}  // namespace orvik
