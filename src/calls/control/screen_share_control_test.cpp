// Screen-share control on virtual time: the manager drives a fake screen
// share and a fake connection whose peer (Bob) hears the control texts.
#include <gtest/gtest.h>

#include <algorithm>

#include "calls/control/native_call_manager.h"
#include "calls/control/test_support/connected_call_harness.h"
#include "calls/media/screen_share_capture.h"

namespace orvik::testing {
namespace {

using Strings = std::vector<std::string>;

// Serves both as the share target and as the only display in the fetched content, hence "1
// displays 0 windows" in the options line.
const ShareableDisplay kDisplay{0, "Entire screen", 1920, 1080};

class ScreenShareControlTest : public ::testing::Test, public ConnectedCallHarness {
 protected:
  // The numbers are fixed before a call begins because the fake ports print them: the fetch and
  // start lines are matched as whole strings ending in "7 9".
  ScreenShareControlTest() { windows.windowNumbers = {7, 9}; }
  // Picks `target` and lets the capture start (or fail with `error`).
  void shareTarget(const ShareTarget& target, std::optional<std::string> error = std::nullopt) {
    // The first queue run brings the fake to a pending start, and the second runs whatever its
    // completion posted. A failed assertion here leaves only this helper, so the calling test
    // still goes on to its own checks.
    manager->mediaSwitching().startScreenShare(target);
    queue.runUntilIdle();
    ASSERT_TRUE(share.pendingStart);
    share.finishStart(std::move(error));
    queue.runUntilIdle();
  }
  // Searches the whole log, not the part after a mark, so a line from an earlier step of the same
  // test also counts.
  bool has(const std::string& line) const { return std::find(ports.begin(), ports.end(), line) != ports.end(); }
  // Looks the sender's track up by address among the tracks with a recorded id. "camera" therefore
  // means a track that is not in that record, and "none" an empty sender.
  std::string senderTrackId() const {
    if (!peer->senderTrack) return "none";
    const auto found = peer->madeTrackIds.find(peer->senderTrack.get());
    return found == peer->madeTrackIds.end() ? "camera" : found->second;
  }
};

TEST_F(ScreenShareControlTest, WhileSharingTheOptionsAreNotAskedForAgain) {
  connectCall(CallType::video);
  shareTarget(kDisplay);
  ASSERT_TRUE(manager->mediaSwitching().isScreenSharing());
  // Taken once the share has settled, so the lines of its own start are not counted against the
  // two requests below.
  const auto mark = portsMark();
  manager->mediaSwitching().requestScreenShareOptions(false);
  manager->mediaSwitching().requestScreenShareOptions(true);
  queue.runUntilIdle();
  EXPECT_TRUE(portsSince(mark).empty());
}

TEST_F(ScreenShareControlTest, WithoutPermissionThePrimerComesFirstAndARefusalShowsTheDeniedScreen) {
  connectCall(CallType::video);
  share.permitted = false;
  auto mark = portsMark();
  manager->mediaSwitching().toggleScreenShare();
  // The queue has not run since the toggle, so the primer must appear within the call itself.
  EXPECT_EQ(portsSince(mark), (Strings{"share primer"}));

  mark = portsMark();
  // The request is granted here, so the content fetch follows it; below, with grantOnRequest off,
  // the same call ends in the denied screen and no fetch is logged.
  manager->mediaSwitching().requestScreenShareOptions(/*afterPrimer=*/true);
  queue.runUntilIdle();
  EXPECT_EQ(portsSince(mark), (Strings{"request share permission", "fetch content allowOwn=false 7 9"}));
  ShareableContent content;
  content.displays = {kDisplay};
  share.finishFetch(content);
  EXPECT_EQ(ports.back(), "share options 1 displays 0 windows");

  share.grantOnRequest = false;
  mark = portsMark();
  manager->mediaSwitching().requestScreenShareOptions(true);
  queue.runUntilIdle();
  EXPECT_EQ(portsSince(mark), (Strings{"request share permission", "share denied"}));
}

TEST_F(ScreenShareControlTest, SharingSwapsTheScreenOntoTheSenderAndStoppingRestoresTheSameCameraTrack) {
  connectCall(CallType::video);
  // Holding the pointer keeps the camera track alive through the share, so the later comparison is
  // one of identity: an equal but newly made track would fail it.
  const auto camera = peer->senderTrack;
  ASSERT_TRUE(camera);
  manager->setScreenshotAccessAllowed(true);
  shareTarget(kDisplay);
  EXPECT_TRUE(has("start share display 7 9")) << "our call windows stay out, the rest of ours may show";
  EXPECT_EQ(senderTrackId(), "screen0");
  EXPECT_TRUE(manager->mediaSwitching().isScreenSharing());
  EXPECT_TRUE(manager->mediaSwitching().screenShareStartedAt());
  // The local preview must show the very track that is being sent, not a second one.
  EXPECT_EQ(windows.localScreenTrack, peer->senderTrack);
  EXPECT_TRUE(logged("[NativeCallMgr] Screen share started"));

  // While sharing, the toggle acts as a stop. The queue is not run before the second stop, so that
  // one arrives with the first still under way, and the count of one "stop share" below shows it
  // had no effect.
  manager->mediaSwitching().toggleScreenShare();
  manager->mediaSwitching().stopScreenShare();  // a second stop while the camera goes back does nothing
  queue.runUntilIdle();
  EXPECT_EQ(peer->senderTrack, camera) << "exactly the camera track that was on the sender";
  EXPECT_FALSE(manager->mediaSwitching().isScreenSharing());
  EXPECT_FALSE(manager->mediaSwitching().screenShareStartedAt());
  EXPECT_EQ(std::count(ports.begin(), ports.end(), "stop share"), 1);
  EXPECT_EQ(ports.back(), "sharing false no preview");
  // Virtual time moves on before Bob's texts are read. His list is compared whole, so a repeated
  // or swapped toggle text fails too.
  queue.advance(0.5);
  EXPECT_EQ(bobEvents->messages, (Strings{R"({"type":"ScreenShareToggled","data":true})",
                                          R"({"type":"ScreenShareToggled","data":false})"}));
}

TEST_F(ScreenShareControlTest, ACaptureThatFailsToStartShowsTheAlertAndKeepsTheCamera) {
  connectCall(CallType::video);
  const auto camera = peer->senderTrack;
  // The raw error "BadWindow" is expected in the log only; the alert carries a text for the user.
  shareTarget(ShareableWindow{77, "gone", OwningApplication{1, "Editor", "editor"}, 0, 800, 600, true}, "BadWindow");
  EXPECT_EQ(alerts.shown, (std::vector<std::pair<std::string, std::string>>{
                              {"Couldn't Share Screen",
                               "The selected screen or window is no longer available. Please try again."}}));
  EXPECT_EQ(peer->senderTrack, camera);
  EXPECT_FALSE(manager->mediaSwitching().isScreenSharing());
  EXPECT_TRUE(logged("[NativeCallMgr] startScreenShare — capture failed to start: BadWindow"));
  // Gives a wrongly sent toggle text time to reach Bob before his list is found empty.
  queue.advance(0.5);
  EXPECT_TRUE(bobEvents->messages.empty());
}

TEST_F(ScreenShareControlTest, TheSystemStoppingTheStreamRevertsToTheCameraOnlyWhileSharing) {
  connectCall(CallType::video);
  const auto camera = peer->senderTrack;
  // With no share begun, the same event must leave the capture alone; the second half repeats it
  // during a share.
  share.streamDidStop();
  queue.runUntilIdle();
  EXPECT_FALSE(has("stop share"));

  shareTarget(kDisplay);
  share.streamDidStop();
  queue.runUntilIdle();
  EXPECT_TRUE(logged("[NativeCallMgr] Screen share stream stopped externally — reverting to camera"));
  EXPECT_EQ(peer->senderTrack, camera);
  EXPECT_FALSE(manager->mediaSwitching().isScreenSharing());
}

TEST_F(ScreenShareControlTest, ACallEndingWhileTheCaptureStartsStopsItAndTheLateStartDoesNothing) {
  connectCall(CallType::video);
  // Calls the manager directly because shareTarget() would also finish the start, and this case
  // needs it still pending when the call ends.
  manager->mediaSwitching().startScreenShare(kDisplay);
  queue.runUntilIdle();
  ASSERT_TRUE(share.pendingStart);
  manager->cleanup();
  // Checked before the queue runs: the clean-up itself stops the capture and does not leave that
  // to a posted step.
  EXPECT_TRUE(has("stop share"));
  // The completion arrives after the clean-up, as a cancelled start. It must neither show the
  // failure alert nor turn sharing on.
  share.finishStart(std::string(ScreenShareCapture::kStartCancelled));
  queue.runUntilIdle();
  EXPECT_TRUE(alerts.shown.empty());
  EXPECT_FALSE(manager->mediaSwitching().isScreenSharing());
}

TEST_F(ScreenShareControlTest, ACallEndingDuringAShareStopsTheCaptureOnce) {
  connectCall(CallType::video);
  shareTarget(kDisplay);
  const auto mark = portsMark();
  manager->cleanup();
  // A second clean-up finds no share left to stop, so the count since the mark stays at one.
  manager->cleanup();
  queue.runUntilIdle();
  const auto since = portsSince(mark);
  EXPECT_EQ(std::count(since.begin(), since.end(), "stop share"), 1);
  EXPECT_FALSE(manager->mediaSwitching().isScreenShareUnderWay());
  EXPECT_FALSE(manager->mediaSwitching().screenShareStartedAt());
}

}  // namespace
}  // namespace orvik::testing
