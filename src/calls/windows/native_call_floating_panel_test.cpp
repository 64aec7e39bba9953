// The floating return-to-call panel's controller on virtual time against a
// fake desktop (the program's windows, their frames and a stacking oracle
// that derives what can be seen from the order), a recording panel window
// and a recording call manager: when the return surface shows and goes, and
// which path calls which operation exactly once. The card's content as
// tables.
#include "calls/windows/native_call_floating_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "calls/control/shared/call_strings.h"
#include "calls/control/test_support/recording_call_control.h"
#include "core/theme_manager.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/settings/user_defaults.h"
#include "platform/test_support/temp_dir.h"

namespace orvik {
namespace {

using Lines = std::vector<std::string>;
using Role = FloatingPanelWindowRole;
using Kind = FloatingPanelEvent::Kind;

// These numbers identify windows in `order` and in the stack. They must differ from each other,
// and from 0, which is the number of a default-built FloatingPanelWindow such as the one in a
// click outside the main window.
constexpr std::uint64_t kMain = 1;
constexpr std::uint64_t kAudio = 2;
constexpr std::uint64_t kVideo = 3;
constexpr std::uint64_t kOther = 9;  // another program's window

// The program's windows on a fake desktop. What can be seen of a window
// follows from the stacking order the test arranges and the frames, as the
// program derives it from the window manager.
class FakeDesktop final : public FloatingPanelHost {
 public:
  // `log` is held by reference and must outlive the desktop. reset() fills in the starting
  // windows, so a desktop is usable as soon as it is built.
  explicit FakeDesktop(Lines& log) : log_(log) { reset(); }

  std::optional<FloatingPanelWindow> audioCallWindow() override { return seen(audio); }
  std::optional<FloatingPanelWindow> videoCallWindow() override { return seen(video); }
  // At most one main window is reported. The list is empty once a test resets `main`, which stands
  // for a closed window.
  std::vector<FloatingPanelWindow> mainWindows() override {
    std::vector<FloatingPanelWindow> windows;
    if (auto window = seen(main)) windows.push_back(*window);
    return windows;
  }
  std::optional<std::vector<platform::StackedWindow>> onScreenWindows() override {
    // An unreadable order also makes each window report isVisibleOnScreen false, because seen()
    // derives that flag from this same result.
    if (!stackReadable) return std::nullopt;
    std::vector<platform::StackedWindow> stack;
    // The stack is rebuilt from `order` at each call, so a test can change a frame or a flag
    // without telling anyone. A number in `order` whose window is hidden, minimised or gone is
    // skipped, so such a window covers nothing.
    for (std::uint64_t number : order) {
      const FloatingPanelWindow* window = byNumber(number);
      // The other program's window has no FloatingPanelWindow here, so byNumber() returns null for
      // it. It enters the stack with a frame of its own, 1920 × 1080 by default, which covers the
      // call window's starting frame completely.
      if (number == kOther) {
        stack.push_back({kOther, otherFrame});
      } else if (window && window->isVisible && !window->isMiniaturized) {
        stack.push_back({number, window->frame});
      }
    }
    return stack;
  }
  bool isApplicationActive() override { return active; }
  // This only records the request and leaves `active` as it was. A test that needs the program
  // active sets the flag itself.
  void activateApplication() override { log_.push_back("activate"); }
  void raiseCallWindows() override { log_.push_back("raise call windows"); }
  void showVideoPictureInPicture() override { log_.push_back("pip show"); }
  void hideVideoPictureInPicture() override { log_.push_back("pip hide"); }
  platform::Subscription observe(std::function<void(const FloatingPanelEvent&)> event) override {
    return events_.add(std::move(event));
  }
  platform::Subscription monitorClicks(std::function<void(const FloatingPanelClick&)> click) override {
    return clicks_.add(std::move(click));
  }

  // The desktop as each test starts with it: the main window over the
  // whole call window, the program active.
  void reset() {
    // The main window spans (0, 0) to (1200, 800) and the call window (300, 100) to (920, 670), so
    // the first covers the second entirely whenever it is in front.
    main = FloatingPanelWindow{kMain, {0, 0, 1200, 800}, true, false, false, false};
    audio = FloatingPanelWindow{kAudio, {300, 100, 620, 570}, true, false, false, false};
    video.reset();
    // The call window starts in front. Tests that need it covered put kMain ahead of it with
    // arrange().
    order = {kAudio, kMain};
    stackReadable = true;
    active = true;
  }
  // Front to back.
  void arrange(std::vector<std::uint64_t> frontToBack) { order = std::move(frontToBack); }
  // Observers run inside this call, so a test sets up the desktop first and sends the event
  // afterwards. Changing the desktop alone sends nothing.
  void send(Kind kind, Role role = Role::notMain) { events_.notify({kind, role}); }
  void click(Role role) {
    FloatingPanelClick click{role, {}};
    // Only a main-window click carries its window, since the cover rule needs that frame. For
    // other roles, or with no main window, the default window with number 0 goes along.
    if (role == Role::mainWindow && main) click.window = *seen(main);
    clicks_.notify(click);
  }
  // Counts the live subscriptions, which shows whether the controller released its monitor or took
  // a second one.
  std::size_t clickMonitors() const { return clicks_.size(); }

  std::optional<FloatingPanelWindow> main;
  std::optional<FloatingPanelWindow> audio;
  std::optional<FloatingPanelWindow> video;
  platform::WindowFrame otherFrame{0, 0, 1920, 1080};
  std::vector<std::uint64_t> order;
  bool stackReadable = true;
  bool active = true;

 private:
  // Returns a pointer into the optional itself, valid until that window is reset or replaced. It
  // is null for an unknown number and for a window that does not exist at the moment.
  const FloatingPanelWindow* byNumber(std::uint64_t number) const {
    for (const auto* window : {&main, &audio, &video}) {
      if (*window && (*window)->number == number) return &**window;
    }
    return nullptr;
  }
  // Returns a copy with isVisibleOnScreen worked out afresh, so the flag stored in `main`, `audio`
  // or `video` has no effect. With the order {kOther, kAudio, kMain} the call window counts as out
  // of sight, because the other program's frame covers it. onScreenWindows() reads the raw windows
  // through byNumber(), which keeps the two from calling each other endlessly.
  std::optional<FloatingPanelWindow> seen(const std::optional<FloatingPanelWindow>& window) {
    if (!window) return std::nullopt;
    FloatingPanelWindow copy = *window;
    const auto stack = onScreenWindows();
    copy.isVisibleOnScreen = stack && platform::isUncovered(*stack, copy.number);
    return copy;
  }

  Lines& log_;
  platform::ObserverList<const FloatingPanelEvent&> events_;
  platform::ObserverList<const FloatingPanelClick&> clicks_;
};

// Writes to the same log as the desktop, so one list shows the order of panel and desktop
// operations, for example "panel out" before "pip hide".
class FakePanelWindow final : public FloatingPanelSurface {
 public:
  explicit FakePanelWindow(Lines& log) : log_(log) {}
  void orderFront() override { log_.push_back("panel front"); }
  void orderOut() override { log_.push_back("panel out"); }
  void setDarkMode(bool dark) override { log_.push_back(std::string("panel dark ") + (dark ? "true" : "false")); }
  void close() override { log_.push_back("panel close"); }

 private:
  Lines& log_;
};

class FloatingPanelTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so queue_ already exists when scoped_ receives it, and
  // it is destroyed after scoped_.
  FloatingPanelTest() : scoped_(queue_) {}

  void SetUp() override { panel_ = makePanel(nullptr); }

  // Builds a controller wired to the fixture's fakes. Tests with several cases call it once per
  // case, so that no panel, suppression or running watch is carried over. With a null theme the
  // panels are expected in the dark look.
  std::shared_ptr<NativeCallFloatingPanel> makePanel(ThemeManager* theme) {
    return NativeCallFloatingPanel::create(
        {queue_, calls_, strings_, theme, desktop_,
         [this](const FloatingPanelSpec& windowSpec, FloatingCallPanelModel&, FloatingPanelActions actions) {
           // The whole request becomes one log line, so a wrong size, margin or look fails the
           // same comparison that checks whether a panel was built.
           log_.push_back("panel built " + std::to_string(windowSpec.width) + "x" + std::to_string(windowSpec.height) +
                          " margin " + std::to_string(windowSpec.margin) + (windowSpec.isDarkMode ? " dark" : " light"));
           // Keeping the callbacks lets a test press the card's buttons without a real window.
           // Each newly built panel replaces the previous one's callbacks.
           actions_ = std::move(actions);
           return std::make_unique<FakePanelWindow>(log_);
         },
         [this](bool off) { calls_.calls.push_back(std::string("setCameraOff ") + (off ? "true" : "false")); },
         [this](const std::string& line) { lines_.push_back(line); }});
  }

  // An audio call in progress with the main window over the call window.
  void startAudioCallCovered() {
    // The arguments are an audio call that is not waiting for accept. The order is set after the
    // start and no event is sent, so the covered call window alone shows nothing until a test
    // triggers it.
    panel_->callDidStart("Bob", "", true, false);
    desktop_.arrange({kMain, kAudio});
  }
  // Returns what was recorded since the last take() and empties the log, so each expectation
  // covers one step only. The fakes hold a reference to log_ itself, which stays valid.
  Lines take() { return std::exchange(log_, {}); }
  // Compares whole lines for equality. lines_ is not emptied by take(), so a line found here may
  // come from any earlier step of the test.
  bool logged(const std::string& line) const {
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

  // The declaration order matters: members are destroyed in reverse, so panel_ goes first, while
  // the queue, the desktop, the call manager and the strings it refers to still exist. log_ stands
  // before desktop_ because the desktop is built with a reference to it.
  platform::VirtualQueue queue_;
  platform::ScopedMainQueue scoped_;
  Lines log_;
  Lines lines_;
  FakeDesktop desktop_{log_};
  testing::RecordingCallControl calls_;
  CallStrings strings_{[](const std::string&) {}};
  FloatingPanelActions actions_;
  std::shared_ptr<NativeCallFloatingPanel> panel_;
};

// ---- The show rule ----

TEST_F(FloatingPanelTest, TheShowRuleBuildsTheAudioPanelOnceAndOrdersItFrontAfterwards) {
  startAudioCallCovered();
  panel_->showIfNeeded();
  // Nothing may happen inside showIfNeeded() itself, because the panel is built by a queued step.
  EXPECT_EQ(take(), Lines{}) << "the panel comes as a task on the main queue";
  // Returns even though the repeating front watch is then running, so it does not wait for timers.
  // Tests use advance() to let virtual time pass.
  queue_.runUntilIdle();
  EXPECT_EQ(take(), (Lines{"panel built 320x68 margin 20 dark", "panel front"}));
  EXPECT_TRUE(panel_->isFrontWatchRunning());
  // hasPanel is false here because the line is written on entry, before the queued step builds the
  // panel.
  EXPECT_TRUE(logged("[FloatingPanel] showIfNeeded() called — isCallActive=true awaitingAccept=false isAudio=true "
                     "suppressAutoShow=false hasPanel=false"));

  panel_->hide();
  // The watch stops within hide(), before the queue runs. Only ordering the panel out and hiding
  // the picture-in-picture are left to the queue.
  EXPECT_FALSE(panel_->isFrontWatchRunning());
  queue_.runUntilIdle();
  EXPECT_EQ(take(), (Lines{"panel out", "pip hide"}));
  EXPECT_TRUE(logged("[FloatingPanel] hide() called — hasPanel=true"));

  panel_->showIfNeeded();
  queue_.runUntilIdle();
  // hide() orders the window out but keeps it, so a second "panel built" here would mean that the
  // panel was lost.
  EXPECT_EQ(take(), Lines{"panel front"}) << "the same panel comes back";
}

TEST_F(FloatingPanelTest, TheShowRuleShowsNothingWithoutAnActiveAcceptedCallOrWhileSuppressed) {
  struct Case {
    // Used in the failure messages, since the cases share the same expectations.
    const char* what;
    std::function<void(NativeCallFloatingPanel&)> arrange;
  };
  const Case cases[] = {
      {"no call", [](NativeCallFloatingPanel&) {}},
      {"a ringing call", [](NativeCallFloatingPanel& p) { p.callDidStart("Bob", "", true, true); }},
      {"a call waiting for accept again",
       [](NativeCallFloatingPanel& p) {
         p.callDidStart("Bob", "", true, false);
         p.setAwaitingAccept(true);
       }},
      {"the output picker open",
       [](NativeCallFloatingPanel& p) {
         p.callDidStart("Bob", "", true, false);
         p.setSuppressAutoShow(true);
       }},
      {"an ended call",
       [](NativeCallFloatingPanel& p) {
         p.callDidStart("Bob", "", true, false);
         p.callDidEnd();
       }},
  };
  for (const Case& c : cases) {
    panel_ = makePanel(nullptr);
    // The main window covers the call window, which would call for a panel. That leaves the state
    // set by each case as the only thing holding it back.
    desktop_.arrange({kMain, kAudio});
    c.arrange(*panel_);
    queue_.runUntilIdle();
    // Drops what the preparation recorded, such as the "pip hide" of the ended call.
    take();
    // Three ways to the panel are tried in turn: the direct request, a click on the main window
    // and leaving the program. The second that follows is longer than the 0.35 s recheck and
    // several front-watch intervals, so a late show would be caught too.
    panel_->showIfNeeded();
    desktop_.click(Role::mainWindow);
    desktop_.send(Kind::applicationDidResignActive);
    queue_.advance(1.0);
    EXPECT_EQ(take(), Lines{}) << c.what;
    EXPECT_FALSE(panel_->hasPanel()) << c.what;
    EXPECT_FALSE(panel_->isFrontWatchRunning()) << c.what;
  }
}

TEST_F(FloatingPanelTest, AMainWindowInFullScreenHidesThePanelInsteadOfShowingIt) {
  startAudioCallCovered();
  desktop_.main->isFullScreen = true;
  panel_->showIfNeeded();
  queue_.runUntilIdle();
  // There is no "panel out" because no panel was built yet, while the picture-in-picture is told
  // to hide in any case.
  EXPECT_EQ(take(), Lines{"pip hide"});
  EXPECT_FALSE(panel_->hasPanel());
  EXPECT_FALSE(panel_->isFrontWatchRunning());
}

TEST_F(FloatingPanelTest, AVideoCallShowsThePictureInPictureAndNeverThePanel) {
  desktop_.video = FloatingPanelWindow{kVideo, {300, 100, 800, 600}, true, false, false, false};
  panel_->callDidStart("Bob", "", false, false);
  // The audio window stays on the desktop as well. The call's type decides which surface appears,
  // not which windows exist.
  desktop_.arrange({kMain, kVideo, kAudio});
  panel_->showIfNeeded();
  queue_.runUntilIdle();
  EXPECT_EQ(take(), Lines{"pip show"});
  EXPECT_FALSE(panel_->hasPanel());
}

TEST_F(FloatingPanelTest, ACallThatEndsWhileTheShowIsQueuedBuildsNoPanel) {
  startAudioCallCovered();
  panel_->showIfNeeded();
  // The end comes between the request and its queued step, so that step has to look at the call's
  // state again when it runs. The single "pip hide" belongs to callDidEnd().
  panel_->callDidEnd();
  queue_.runUntilIdle();
  EXPECT_EQ(take(), Lines{"pip hide"});
  EXPECT_FALSE(panel_->hasPanel());
}

// ---- The call's life ----

TEST_F(FloatingPanelTest, ACallWritesTheModelAndHoldsTheClickMonitorUntilItEnds) {
  // Leaves the state of an earlier call in the model, so the checks below prove that a start
  // resets it and do not just read defaults.
  panel_->model().update([](FloatingCallPanelState& s) {
    s.isMuted = true;
    s.isConnected = true;
    s.timerText = "03:12";
  });
  panel_->callDidStart("Ann", "https://a/ann.png", false, false);
  panel_->callDidStart("Ann", "https://a/ann.png", false, false);
  const FloatingCallPanelState& s = panel_->model().state();
  EXPECT_EQ(s.calleeName, "Ann");
  EXPECT_EQ(s.imageUrl, "https://a/ann.png");
  EXPECT_FALSE(s.isAudio);
  EXPECT_EQ(s.timerText, "Calling...");
  EXPECT_FALSE(s.isMuted);
  EXPECT_FALSE(s.isConnected);
  EXPECT_EQ(desktop_.clickMonitors(), 1u) << "one monitor however often a call starts";

  panel_->callDidEnd();
  EXPECT_EQ(desktop_.clickMonitors(), 0u);
  EXPECT_TRUE(logged(NativeCallFloatingPanel::kCallDidEndLog));
}

TEST_F(FloatingPanelTest, TheEndOfACallClosesThePanelAndTheNextCallBuildsANewOne) {
  startAudioCallCovered();
  panel_->showIfNeeded();
  queue_.runUntilIdle();
  take();
  panel_->callDidEnd();
  // Read without running the queue: on the main queue callDidEnd() acts at once. The panel is
  // closed, not ordered out, so the next call has to build a new one.
  EXPECT_EQ(take(), (Lines{"panel close", "pip hide"}));
  EXPECT_FALSE(panel_->hasPanel());
  EXPECT_FALSE(panel_->isFrontWatchRunning());

  startAudioCallCovered();
  panel_->showIfNeeded();
  queue_.runUntilIdle();
  EXPECT_EQ(take(), (Lines{"panel built 320x68 margin 20 dark", "panel front"}));
}

TEST_F(FloatingPanelTest, CallDidEndFromAnotherThreadMovesToTheMainQueue) {
  startAudioCallCovered();
  // join() ensures the other thread has finished before the check. The call is still active then
  // because callDidEnd() only queued its work, and the state changes when the main queue runs.
  std::thread([this] { panel_->callDidEnd(); }).join();
  EXPECT_TRUE(panel_->isCallActive());
  queue_.runUntilIdle();
  EXPECT_FALSE(panel_->isCallActive());
  EXPECT_EQ(desktop_.clickMonitors(), 0u);
}

// ---- The front watch ----

TEST_F(FloatingPanelTest, TheFrontWatchHidesThePanelOnlyWhenTheCallWindowIsNoLongerBehindTheMainWindow) {
  // Each case starts with a shown panel and a running watch, then changes one aspect of the
  // desktop. The watch hides the panel only on clear evidence. If the program is inactive, the
  // order cannot be read or the call window is not in the stack, the panel stays.
  struct Case {
    const char* what;
    std::function<void(FakeDesktop&)> change;
    bool hides;
  };
  const Case cases[] = {
      {"nothing changed", [](FakeDesktop&) {}, false},
      {"call window in front", [](FakeDesktop& d) { d.arrange({kAudio, kMain}); }, true},
      {"call window behind another program, in front of the main window",
       [](FakeDesktop& d) { d.arrange({kOther, kAudio, kMain}); }, true},
      {"main window minimised", [](FakeDesktop& d) { d.main->isMiniaturized = true; }, true},
      {"main window closed", [](FakeDesktop& d) { d.main.reset(); }, true},
      {"call window behind but apart", [](FakeDesktop& d) { d.audio->frame = {1300, 0, 620, 570}; }, true},
      {"main window in full screen", [](FakeDesktop& d) { d.main->isFullScreen = true; }, true},
      {"program inactive", [](FakeDesktop& d) {
         // With the call window in front the panel would go if the program were active, so this
         // case shows that inactivity alone keeps it.
         d.active = false;
         d.arrange({kAudio, kMain});
       }, false},
      {"stacking order unreadable", [](FakeDesktop& d) {
         // The order is changed as well, to one that would hide the panel if it could be read.
         d.stackReadable = false;
         d.arrange({kAudio, kMain});
       }, false},
      {"call window not on screen", [](FakeDesktop& d) { d.arrange({kMain}); }, false},
      {"call window hidden", [](FakeDesktop& d) { d.audio->isVisible = false; }, false},
  };
  for (const Case& c : cases) {
    // The cases change windows, order and flags, so each needs the starting desktop back.
    desktop_.reset();
    panel_ = makePanel(nullptr);
    startAudioCallCovered();
    panel_->showIfNeeded();
    queue_.runUntilIdle();
    take();
    c.change(desktop_);
    // No event is sent, so only the timer can notice the change, and one interval has to be
    // enough.
    queue_.advance(NativeCallFloatingPanel::kFrontWatchInterval);
    if (c.hides) {
      EXPECT_EQ(take(), (Lines{"panel out", "pip hide"})) << c.what;
      EXPECT_FALSE(panel_->isFrontWatchRunning()) << c.what;
    } else {
      // Twenty more intervals of 0.25 s, so a hide that merely comes late fails too.
      queue_.advance(5.0);
      EXPECT_EQ(take(), Lines{}) << c.what;
      EXPECT_TRUE(panel_->isFrontWatchRunning()) << c.what;
    }
  }
}

// ---- Clicks ----

TEST_F(FloatingPanelTest, ClickRuleDecidesByTheClickedWindowAndHowMuchOfTheCallWindowTheMainWindowCovers) {
  struct Case {
    const char* what;
    Role role;
    platform::WindowFrame mainFrame;
    std::vector<std::uint64_t> order;
    Lines expected;
    // Set where the call window is in sight and less than half covered, so the click hides the
    // return surface and the reason is logged.
    bool logsNoOverlap = false;
  };
  // The call window is 620 × 570 at (300, 100).
  const Case cases[] = {
      {"call window clicked", Role::audioCallWindow, {0, 0, 1200, 800}, {kMain, kAudio}, {"panel out", "pip hide"}},
      {"video window clicked", Role::videoCallWindow, {0, 0, 1200, 800}, {kMain, kAudio}, {"panel out", "pip hide"}},
      {"incoming, web call or pre-call window clicked", Role::otherCallWindow, {0, 0, 1200, 800}, {kMain, kAudio}, {}},
      {"a dialog clicked", Role::notMain, {0, 0, 1200, 800}, {kMain, kAudio}, {}},
      {"main window covers it all", Role::mainWindow, {0, 0, 1200, 800}, {kMain, kAudio},
       {"panel built 320x68 margin 20 dark", "panel front"}},
      {"main window covers exactly half", Role::mainWindow, {0, 0, 610, 800}, {kMain, kAudio},
       {"panel built 320x68 margin 20 dark", "panel front"}},
      {"main window covers less than half", Role::mainWindow, {0, 0, 600, 800}, {kMain, kAudio},
       {"pip hide"}, true},
      {"main window elsewhere (another display)", Role::mainWindow, {2000, 0, 800, 600}, {kMain, kAudio},
       {"pip hide"}, true},
      {"call window hidden behind another program", Role::mainWindow, {2000, 0, 800, 600}, {kOther, kMain, kAudio},
       {"panel built 320x68 margin 20 dark", "panel front"}},
  };
  // The two near-half cases pin the limit. The call window starts at x = 300 and is 620 wide. A
  // main window 610 wide covers 310 of that, exactly 0.5, and the panel shows. At 600 wide it
  // covers 300, about 0.48, and the call window still counts as in sight. In the last case the
  // main window covers nothing, but the other program hides the call window, so the panel shows.
  for (const Case& c : cases) {
    desktop_.reset();
    // logged() searches all lines since the last clear, so a no-overlap line from an earlier case
    // would otherwise count for this one.
    lines_.clear();
    panel_ = makePanel(nullptr);
    panel_->callDidStart("Bob", "", true, false);
    desktop_.main->frame = c.mainFrame;
    desktop_.arrange(c.order);
    desktop_.click(c.role);
    queue_.runUntilIdle();
    // A hide without a panel orders nothing out.
    auto got = take();
    got.erase(std::remove(got.begin(), got.end(), "panel out"), got.end());
    auto expected = c.expected;
    expected.erase(std::remove(expected.begin(), expected.end(), "panel out"), expected.end());
    EXPECT_EQ(got, expected) << c.what;
    EXPECT_EQ(logged(NativeCallFloatingPanel::kNoOverlapLog), c.logsNoOverlap) << c.what;
  }
}

TEST_F(FloatingPanelTest, ClickingTheCallWindowHidesTheShownPanel) {
  startAudioCallCovered();
  desktop_.click(Role::mainWindow);
  queue_.runUntilIdle();
  // Stops the test here if no panel was built, since "panel out" below can only come from an
  // existing one.
  ASSERT_TRUE(panel_->hasPanel());
  take();
  desktop_.click(Role::audioCallWindow);
  queue_.runUntilIdle();
  EXPECT_EQ(take(), (Lines{"panel out", "pip hide"}));
}

TEST_F(FloatingPanelTest, ClicksAfterTheCallEndedChangeNothing) {
  startAudioCallCovered();
  panel_->callDidEnd();
  take();
  // The monitor was released when the call ended, so this click reaches no observer.
  desktop_.click(Role::mainWindow);
  queue_.runUntilIdle();
  EXPECT_EQ(take(), Lines{});
}

// ---- Activation, occlusion, minimising ----

TEST_F(FloatingPanelTest, LeavingTheProgramWithTheCallWindowInSightShowsNothingAfterTheRecheck) {
  panel_->callDidStart("Bob", "", true, false);
  desktop_.arrange({kAudio, kMain});
  desktop_.active = false;
  desktop_.send(Kind::applicationDidResignActive);
  // Stops at 0.30 s, before the 0.35 s recheck, and the next step goes to 0.40 s. Keeping 0.05 s
  // on either side avoids relying on an exact sum of doubles.
  queue_.advance(NativeCallFloatingPanel::kResignRecheckDelay - 0.05);
  EXPECT_FALSE(logged(NativeCallFloatingPanel::kCallWindowStillVisibleLog));
  queue_.advance(0.1);
  EXPECT_TRUE(logged(NativeCallFloatingPanel::kCallWindowStillVisibleLog));
  EXPECT_EQ(take(), Lines{});
}

TEST_F(FloatingPanelTest, LeavingTheProgramWithTheCallWindowCoveredShowsThePanelAtOnce) {
  panel_->callDidStart("Bob", "", true, false);
  desktop_.arrange({kOther, kAudio, kMain});
  desktop_.active = false;
  desktop_.send(Kind::applicationDidResignActive);
  // No virtual time passes here. A call window that is already covered brings the panel without
  // the 0.35 s wait.
  queue_.runUntilIdle();
  EXPECT_EQ(take(), (Lines{"panel built 320x68 margin 20 dark", "panel front"}));
}

TEST_F(FloatingPanelTest, TheRecheckShowsThePanelWhenTheCallWindowWasCoveredMeanwhile) {
  panel_->callDidStart("Bob", "", true, false);
  desktop_.arrange({kAudio, kMain});
  desktop_.active = false;
  desktop_.send(Kind::applicationDidResignActive);
  // The window is covered after the event and no further event tells of it, so only the recheck,
  // reading the desktop anew, can find out.
  desktop_.arrange({kOther, kAudio, kMain});
  queue_.advance(NativeCallFloatingPanel::kResignRecheckDelay);
  EXPECT_EQ(take(), (Lines{"panel built 320x68 margin 20 dark", "panel front"}));
}

TEST_F(FloatingPanelTest, TheRecheckDoesNothingOnceTheProgramIsActiveAgain) {
  panel_->callDidStart("Bob", "", true, false);
  desktop_.arrange({kAudio, kMain});
  desktop_.active = false;
  desktop_.send(Kind::applicationDidResignActive);
  desktop_.arrange({kOther, kAudio, kMain});
  // The call window is covered, which would call for the panel, but the program is active again.
  // The recheck must then neither show the panel nor log that the window is in sight.
  desktop_.active = true;
  queue_.advance(1.0);
  EXPECT_EQ(take(), Lines{});
  EXPECT_FALSE(logged(NativeCallFloatingPanel::kCallWindowStillVisibleLog));
}

TEST_F(FloatingPanelTest, OcclusionOfTheCallWindowWhileTheProgramIsInactiveShowsOrHidesThePanel) {
  panel_->callDidStart("Bob", "", true, false);
  desktop_.active = false;
  desktop_.arrange({kOther, kAudio, kMain});
  desktop_.send(Kind::windowDidChangeOcclusion, Role::audioCallWindow);
  queue_.runUntilIdle();
  EXPECT_EQ(take(), (Lines{"panel built 320x68 margin 20 dark", "panel front"}));

  // The other program stays above the main window. Only the call window's own place in front
  // matters for hiding the panel.
  desktop_.arrange({kAudio, kOther, kMain});
  desktop_.send(Kind::windowDidChangeOcclusion, Role::audioCallWindow);
  queue_.runUntilIdle();
  EXPECT_EQ(take(), (Lines{"panel out", "pip hide"}));
  EXPECT_TRUE(logged(NativeCallFloatingPanel::kVisibleAgainLog));

  // Other windows' occlusion, and any while the program is active, count
  // for nothing.
  desktop_.arrange({kOther, kAudio, kMain});
  // Sent while the program is still inactive, so the role alone rules it out. The second event has
  // the right role, but by then the program is active.
  desktop_.send(Kind::windowDidChangeOcclusion, Role::mainWindow);
  desktop_.active = true;
  desktop_.send(Kind::windowDidChangeOcclusion, Role::audioCallWindow);
  queue_.runUntilIdle();
  EXPECT_EQ(take(), Lines{});
}

TEST_F(FloatingPanelTest, SuppressionLastsUntilTheProgramBecomesActive) {
  startAudioCallCovered();
  panel_->setSuppressAutoShow(true);
  panel_->showIfNeeded();
  queue_.runUntilIdle();
  EXPECT_FALSE(panel_->hasPanel());
  // Only the event lifts the suppression, and it shows nothing by itself, so the test asks for the
  // panel again.
  desktop_.send(Kind::applicationDidBecomeActive);
  panel_->showIfNeeded();
  queue_.runUntilIdle();
  EXPECT_TRUE(panel_->hasPanel());
}

TEST_F(FloatingPanelTest, MinimisingTheMainWindowShowsThePanelAndMinimisingAPanelDoesNot) {
  panel_->callDidStart("Bob", "", true, false);
  desktop_.send(Kind::windowDidMiniaturize, Role::audioCallWindow);
  desktop_.send(Kind::windowDidMiniaturize, Role::notMain);
  queue_.runUntilIdle();
  EXPECT_EQ(take(), Lines{});
  // The flag is set before the event, as the controller may read the windows while it handles it.
  // The call window is in front here, so the panel comes from the minimising and not from being
  // covered.
  desktop_.main->isMiniaturized = true;
  desktop_.send(Kind::windowDidMiniaturize, Role::mainWindow);
  queue_.runUntilIdle();
  EXPECT_EQ(take(), (Lines{"panel built 320x68 margin 20 dark", "panel front"}));
}

// ---- Returning to the call ----

TEST_F(FloatingPanelTest, ClickingThePanelHidesItRaisesTheCallWindowAndRaisesItOnceMoreLater) {
  startAudioCallCovered();
  panel_->showIfNeeded();
  queue_.runUntilIdle();
  take();
  actions_.onReturnToCall();
  // Read before the queue runs, so all three happen inside the button's callback: the panel goes
  // first, then the call windows are raised, then the program is activated.
  EXPECT_EQ(take(), (Lines{"panel out", "raise call windows", "activate"}));
  EXPECT_TRUE(panel_->isAwaitingDesktopSwitch());
  // Stops at 0.35 s, before the later raise at 0.4 s. The next step reaches 0.45 s.
  queue_.advance(NativeCallFloatingPanel::kReturnRaiseDelay - 0.05);
  EXPECT_EQ(take(), Lines{});
  queue_.advance(0.1);
  EXPECT_EQ(take(), Lines{"raise call windows"});
  EXPECT_FALSE(panel_->isAwaitingDesktopSwitch());
  desktop_.send(Kind::activeDesktopDidChange);
  queue_.advance(5.0);
  EXPECT_EQ(take(), Lines{}) << "a later desktop switch is not the return's";
  EXPECT_TRUE(calls_.calls.empty());
}

TEST_F(FloatingPanelTest, ReturningToACallOnAnotherDesktopRaisesItAfterTheSwitchAndAgainAMomentLater) {
  panel_->callDidStart("Bob", "", true, false);
  // Called directly with no panel built, as from the picture-in-picture's expand button, hence no
  // "panel out".
  panel_->returnToCall();
  EXPECT_EQ(take(), (Lines{"raise call windows", "activate"}));
  queue_.advance(0.1);
  desktop_.send(Kind::activeDesktopDidChange);
  // The first switch uses up the pending flag, so this second one raises nothing.
  desktop_.send(Kind::activeDesktopDidChange);
  EXPECT_EQ(take(), Lines{"raise call windows"}) << "one shot";
  queue_.advance(NativeCallFloatingPanel::kDesktopRaiseAgainDelay);
  EXPECT_EQ(take(), Lines{"raise call windows"});
  // Goes well past 0.4 s after the return. The switch has already taken over the raising, so the
  // delayed raise of the return must find nothing left to do.
  queue_.advance(5.0);
  EXPECT_EQ(take(), Lines{}) << "no raise at 0.4 s after a switch";
}

// ---- The card's buttons ----

TEST_F(FloatingPanelTest, TheCardsButtonsToggleTheModelAndReachTheCallManagerOnceEach) {
  startAudioCallCovered();
  panel_->showIfNeeded();
  queue_.runUntilIdle();
  actions_.onMute();
  EXPECT_TRUE(panel_->model().state().isMuted);
  // Each press sends the opposite of the model's current state, so the second one unmutes. The
  // camera button works the same way but goes through the setCameraOff callback, which the fixture
  // records in the same list as the call manager's calls.
  actions_.onMute();
  EXPECT_FALSE(panel_->model().state().isMuted);
  actions_.onCamera();
  EXPECT_TRUE(panel_->model().state().isCameraOff);
  actions_.onEnd();
  EXPECT_EQ(calls_.calls, (Lines{"setMuted true", "setMuted false", "setCameraOff true", "endCall"}));

  // Buttons of a panel whose controller is gone do nothing.
  auto actions = actions_;
  // This is the last owner, since delayed steps hold the controller weakly. The copied callbacks
  // outlive it and must notice that it is gone, so the count stays at the four calls made above.
  panel_.reset();
  actions.onMute();
  actions.onEnd();
  actions.onReturnToCall();
  EXPECT_EQ(calls_.calls.size(), 4u);
}

TEST_F(FloatingPanelTest, TheThemeReachesTheModelAndTheShownPanel) {
  orvik::testing::TempDir folder;
  platform::UserDefaults defaults(folder.path() / "defaults.json");
  ThemeManager theme(defaults);
  theme.setDarkMode(false);
  // Replaces the controller from SetUp(), which has no theme. The theme is already light at this
  // point, so the first check shows that a call picks up the look in force when it starts.
  panel_ = makePanel(&theme);
  startAudioCallCovered();
  EXPECT_FALSE(panel_->model().state().isDarkMode) << "a call starts in the theme's look";
  panel_->showIfNeeded();
  queue_.runUntilIdle();
  EXPECT_EQ(take(), (Lines{"panel built 320x68 margin 20 light", "panel front"}));
  theme.setDarkMode(true);
  EXPECT_TRUE(panel_->model().state().isDarkMode);
  // The queue is not run after the change, so the model and the shown panel both follow the theme
  // at once, and the panel is not rebuilt.
  EXPECT_EQ(take(), Lines{"panel dark true"});
}

// ---- The card's content ----

TEST(FloatingCallPanelContent, NamesTypesTimerAndButtonsFollowTheModel) {
  CallStrings strings{[](const std::string&) {}};
  // A default state stands for an audio call that is not connected, in the dark look. Its empty
  // name is replaced by "Call", and it gets two buttons because the camera button belongs to video
  // calls.
  FloatingCallPanelState audio;
  const auto empty = presentFloatingCallPanel(audio, strings);
  EXPECT_EQ(empty.name, "Call");
  EXPECT_EQ(empty.timerText, "Calling...");
  EXPECT_EQ(empty.typeText, "Audio Call");
  EXPECT_EQ(empty.typeSymbol, "phone.fill");
  EXPECT_EQ(empty.typeColour, floatingcolors::accentPurple);
  EXPECT_EQ(empty.timerColour, Rgba::white(0.5));
  ASSERT_EQ(empty.buttons.size(), 2u);
  EXPECT_EQ(empty.buttons[0], (FloatingPanelButton{FloatingPanelButtonKind::mute, "microphone.fill", false, false}));
  EXPECT_EQ(empty.buttons[1], (FloatingPanelButton{FloatingPanelButtonKind::hangUp, "phone.down.fill", false, true}));

  // Sets the fields opposite to the defaults, so each one must change the result. The buttons keep
  // a fixed order: mute, camera, hang-up.
  FloatingCallPanelState video;
  video.calleeName = "Ann";
  video.isAudio = false;
  video.isMuted = true;
  video.isCameraOff = true;
  video.isConnected = true;
  video.timerText = "01:05";
  video.isDarkMode = false;
  const auto shown = presentFloatingCallPanel(video, strings);
  EXPECT_EQ(shown.name, "Ann");
  EXPECT_EQ(shown.typeText, "Video Call");
  EXPECT_EQ(shown.typeSymbol, "video.fill");
  EXPECT_EQ(shown.typeColour, floatingcolors::videoBlue);
  EXPECT_EQ(shown.timerText, "01:05");
  EXPECT_EQ(shown.timerColour, floatingcolors::green);
  EXPECT_EQ(shown.primaryText, floatingcolors::dark);
  ASSERT_EQ(shown.buttons.size(), 3u);
  EXPECT_EQ(shown.buttons[0].icon, "microphone.slash.fill");
  EXPECT_TRUE(shown.buttons[0].isActive);
  EXPECT_EQ(shown.buttons[1], (FloatingPanelButton{FloatingPanelButtonKind::camera, "video.slash.fill", true, false}));
  EXPECT_EQ(shown.buttons[2].kind, FloatingPanelButtonKind::hangUp);
}

// Hovering changes only inactive buttons, raising the background's opacity from 0.14 to 0.22. An
// active button swaps to a strong background with a contrasting icon, and hang-up keeps its danger
// colour in either look.
TEST(FloatingCallPanelContent, ButtonLooksByStateAppearanceAndHover) {
  using namespace floatingcolors;
  const FloatingPanelButton inactive{FloatingPanelButtonKind::mute, "microphone.fill", false, false};
  const FloatingPanelButton active{FloatingPanelButtonKind::mute, "microphone.slash.fill", true, false};
  const FloatingPanelButton hangUp{FloatingPanelButtonKind::hangUp, "phone.down.fill", false, true};
  struct Case {
    const char* what;
    FloatingPanelButton button;
    bool dark, hovered;
    FloatingPanelButtonLook look;
  };
  // Inside this table `dark` is the colour from floatingcolors, while the bool member of the same
  // name is reached only as c.dark.
  const Case cases[] = {
      {"inactive, dark", inactive, true, false, {Rgba::white(0.14), Rgba::white()}},
      {"inactive, dark, hovered", inactive, true, true, {Rgba::white(0.22), Rgba::white()}},
      {"inactive, light", inactive, false, false, {dark.withAlpha(0.14), dark}},
      {"inactive, light, hovered", inactive, false, true, {dark.withAlpha(0.22), dark}},
      {"active, dark", active, true, false, {Rgba::white(0.88), dark}},
      {"active, dark, hovered", active, true, true, {Rgba::white(0.88), dark}},
      {"active, light", active, false, false, {dark, Rgba::white()}},
      {"hang up, hovered", hangUp, true, true, {danger, Rgba::white()}},
      {"hang up, light", hangUp, false, false, {danger, Rgba::white()}},
  };
  for (const Case& c : cases) EXPECT_EQ(floatingPanelButtonLook(c.button, c.dark, c.hovered), c.look) << c.what;
}

}  // namespace
}  // namespace orvik
