// The call manager's window port as the shell wires it: what the manager
// tells of a call reaches the floating return-to-call panel and its model.
#include "calls/windows/call_engine_ports.h"

#include <gtest/gtest.h>

#include "calls/control/shared/call_strings.h"
#include "calls/control/test_support/recording_call_control.h"
#include "calls/windows/native_call_floating_panel.h"
#include "platform/dispatch/virtual_queue.h"

namespace orvik {
namespace {

// A desktop without windows: the panel only keeps its model.
class NoWindows final : public FloatingPanelHost {
 public:
  // With no windows to report, the panel has no call window or main window to go by.
  std::optional<FloatingPanelWindow> audioCallWindow() override { return std::nullopt; }
  std::optional<FloatingPanelWindow> videoCallWindow() override { return std::nullopt; }
  std::vector<FloatingPanelWindow> mainWindows() override { return {}; }
  std::optional<std::vector<platform::StackedWindow>> onScreenWindows() override { return std::nullopt; }
  bool isApplicationActive() override { return true; }
  void activateApplication() override {}
  void raiseCallWindows() override {}
  void showVideoPictureInPicture() override {}
  void hideVideoPictureInPicture() override {}
  // Subscribing works, but nothing in this host ever sends an event or a click, so the panel
  // changes only through the calls the test makes.
  platform::Subscription observe(std::function<void(const FloatingPanelEvent&)> event) override {
    return events_.add(std::move(event));
  }
  platform::Subscription monitorClicks(std::function<void(const FloatingPanelClick&)> click) override {
    return clicks_.add(std::move(click));
  }

 private:
  platform::ObserverList<const FloatingPanelEvent&> events_;
  platform::ObserverList<const FloatingPanelClick&> clicks_;
};

TEST(ShellCallWindows, TheManagersFloatingPanelCallsReachThePanelAndItsModel) {
  // The queue, controls, strings and host are declared before the panel made from them, so they
  // are destroyed after it.
  platform::VirtualQueue queue;
  platform::ScopedMainQueue scoped(queue);
  CallStrings strings{[](const std::string&) {}};
  testing::RecordingCallControl calls;
  NoWindows host;
  auto panel = NativeCallFloatingPanel::create(
      {queue, calls, strings, nullptr, host, {}, {}, [](const std::string&) {}});
  // Only the floating getter yields anything. The audio and main window getters return null and no
  // video window is set, so what is checked below arrived through the floating panel alone.
  ShellCallWindows windows([] { return nullptr; }, [] { return nullptr; }, {}, [&] { return panel.get(); });

  // The last argument, startsRinging, is what makes awaitingAccept true below.
  windows.floatingPanelCallDidStart("Bob", "https://b/bob.png", true, true);
  EXPECT_TRUE(panel->isCallActive());
  EXPECT_TRUE(panel->model().state().awaitingAccept);
  windows.setFloatingAwaitingAccept(false);
  windows.publishTimerText("00:07");
  windows.publishConnected(true);
  windows.markCameraOff();
  // isAudio is true but there is no audio window: the new name and picture must reach the floating
  // panel all the same.
  windows.updateCallScreenIdentity(true, "Robert", "4711", "https://b/robert.png", false);
  const FloatingCallPanelState& s = panel->model().state();
  EXPECT_FALSE(s.awaitingAccept);
  EXPECT_EQ(s.timerText, "00:07");
  EXPECT_TRUE(s.isConnected);
  EXPECT_TRUE(s.isCameraOff);
  EXPECT_EQ(s.calleeName, "Robert");
  EXPECT_EQ(s.imageUrl, "https://b/robert.png");

  windows.floatingPanelCallDidEnd();
  EXPECT_FALSE(panel->isCallActive());

  // Before the panel is built the calls go nowhere.
  ShellCallWindows early([] { return nullptr; }, [] { return nullptr; }, {}, [] { return nullptr; });
  // Nothing is asserted here; the test passes if each call copes with a null panel.
  early.floatingPanelCallDidStart("Bob", "", true, false);
  early.publishTimerText("00:01");
  early.floatingPanelCallDidEnd();
}

}  // namespace
}  // namespace orvik
