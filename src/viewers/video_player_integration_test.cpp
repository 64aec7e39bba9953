// The video player as the bridge opens it, under Xvfb, with a clip made by
// GStreamer for the test: the video plays (its position advances), the
// picture-in-picture button hides the window and the panel keeps playing,
// expand brings the window back still playing, closing the panel pauses the
// video and closes the window with nothing left covered, the two panels
// never stand together, and deleting the shown file closes everything that
// shows it. Screenshots go to the build tree's
// test-output/VideoPlayerIntegration/ folder for a person to look at.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

#include <cmath>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "files/test_support/video_fixtures.h"
#include "platform/dispatch/glib_main_queue.h"
#include "platform/test_support/late_pipe.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/scoped_environment.h"
#include "viewers/glass_video_player_view.h"
#include "viewers/image_pip_window.h"
#include "viewers/image_viewer_window.h"
#include "viewers/media_viewers.h"
#include "viewers/video_playback.h"
#include "viewers/video_pip_window.h"
#include "viewers/video_player_window.h"
#include "viewers/viewer_click_blocker.h"
#include "viewers/viewer_click_blocker_gtk.h"
#include "files/file_access_policy.h"
#include "viewers/viewer_messages.h"
#include "viewers/test_support/find_named.h"
#include "viewers/test_support/viewer_bench.h"

namespace orvik {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

using orvik::testing::findNamed;
using orvik::testing::writePng;

// Builds the four viewer windows and links them as collaborators on top of the bench, with a new
// clip in docs_ for each test. The links run in circles, so the lambdas capture the fixture and
// look up the other window when called, which lets the windows be built one after another.
class VideoPlayerIntegration : public orvik::testing::ViewerBench {
 protected:
  void SetUp() override {
    ViewerBench::SetUp();
    // A fatal failure in the base class returns only from the base SetUp(), so it has to be
    // checked here before its members are used.
    if (HasFatalFailure()) return;
    clip_ = docs_ / "video_clip.mp4";
    orvik::testing::ClipRecipe recipe;
    recipe.width = 320;
    recipe.height = 240;
    recipe.fps = 30;
    // Shorter than the controls' 10 s skip, so one forward press from any position lands on the
    // end.
    recipe.frames = 150;  // five seconds
    ASSERT_TRUE(orvik::testing::makeClip(clip_, recipe));

    // imagePiP_ is still null at this point; the lambda is valid only once the rest of the setup
    // has run.
    videoPiP_ = std::make_shared<NativeVideoPiPWindow>(NativeVideoPiPWindow::Collaborators{
        nullptr, [this] { imagePiP_->close(); }});
    imagePiP_ = std::make_shared<NativeImagePiPWindow>(NativeImagePiPWindow::Collaborators{
        nullptr, [this] { videoPiP_->close(); }, [this](const std::string& path) { viewers_->showImage(path, false); }});
    imageViewer_ = std::make_shared<NativeImageViewerWindow>(NativeImageViewerWindow::Collaborators{
        *blocker_, nullptr, [] { return true; }, [this](const std::string& path) { imagePiP_->show(path); }});
    // No playback factory is passed, so the window falls back to the GStreamer one and the clip is
    // really decoded. The window reaches the video panel through a weak reference; the fixture is
    // what keeps the panel alive.
    player_ = std::make_shared<NativeVideoPlayerWindow>(NativeVideoPlayerWindow::Collaborators{
        *blocker_, nullptr, [] { return true; }, [this] { imagePiP_->close(); }, videoPiP_, {}});
    MediaViewers::Windows windows;
    windows.video = player_;
    windows.image = imageViewer_;
    windows.videoPiP = videoPiP_;
    windows.imagePiP = imagePiP_;
    showViewers(std::move(windows));
  }

  void TearDown() override {
    if (!main_) return;
    // player_ is created last of the four, so when it is set the other three exist as well.
    if (player_) {
      // All four are closed before any is released, because closing one can call into another
      // through the fixture's pointers.
      player_->close();
      imageViewer_->close();
      videoPiP_->close();
      imagePiP_->close();
    }
    tearDownBench([this] {
      player_.reset();
      imageViewer_.reset();
      videoPiP_.reset();
      imagePiP_.reset();
    });
  }

  void openClip(bool downloadAllowed) {
    // Opens through the message handler, as the bridge does, and not by calling the window. A
    // failed assertion below ends only this helper; the calling test carries on with the failure
    // recorded.
    messages_->openVideoModal({{"localFilePath", clip_.string()}, {"downloadAllowed", downloadAllowed}});
    ASSERT_TRUE(shownFully(*player_, 20.0));
  }
  // Waits until the player's position moves `by` seconds past where it is now.
  static bool advances(VideoPlayback& player, double by = 0.4) {
    // The position can be NaN before the pipeline knows it; that counts as 0, so the first wait is
    // measured from the start of the clip. A video that stands still runs into the 20 s limit and
    // gives false.
    const double start = std::isfinite(player.currentTime()) ? player.currentTime() : 0;
    return orvik::testing::runMainLoopUntil(
        [&] { return std::isfinite(player.currentTime()) && player.currentTime() >= start + by; }, 20.0);
  }
  static Gtk::Button* button(Gtk::Widget* root, const std::string& name) {
    // The cast gives null for a widget of another type as well, so the tests also use this to
    // check that a button is absent.
    return dynamic_cast<Gtk::Button*>(findNamed(root, name));
  }
  // A click as the button reports it (activate() would add GTK's press delay).
  static void click(Gtk::Widget* root, const std::string& name) {
    Gtk::Button* found = button(root, name);
    ASSERT_TRUE(found) << name;
    // Signal emission runs the handlers before it returns, so a test can check their direct
    // effects on the next line.
    g_signal_emit_by_name(found->gobj(), "clicked");
  }
  void enterPiP() {
    click(player_->window(), "orvik-video-pip");
    // Waits for the panel to be mapped, not just created, since the tests go on to click in it and
    // take screenshots of it.
    ASSERT_TRUE(orvik::testing::runMainLoopUntil(
        [&] { return videoPiP_->window() && videoPiP_->window()->get_mapped(); }, 20.0));
  }

  fs::path clip_;
  std::shared_ptr<NativeVideoPiPWindow> videoPiP_;
  std::shared_ptr<NativeImagePiPWindow> imagePiP_;
  std::shared_ptr<NativeVideoPlayerWindow> player_;
  std::shared_ptr<NativeImageViewerWindow> imageViewer_;
};

TEST_F(VideoPlayerIntegration, PlaysMovesIntoThePanelAndBackStillPlayingAndClosingThePanelPauses) {
  // Still playing when the test ends, however long its steps take on a busy
  // machine: a clip that reached its end would read as a panel that stopped it.
  orvik::testing::ClipRecipe longClip;
  // 600 frames at 2 per second make 300 s, the "5:00" awaited below. The clip replaces the one
  // from SetUp() at the same path, so it must be made before the window opens it.
  longClip.fps = 2;
  longClip.frames = 600;  // five minutes
  ASSERT_TRUE(orvik::testing::makeClip(clip_, longClip));
  openClip(true);
  Gtk::Window& window = *player_->window();
  EXPECT_EQ(std::string(window.get_title()), "video_clip.mp4");
  EXPECT_EQ(player_->currentFilePath(), clip_.string());
  EXPECT_TRUE(button(&window, "orvik-tool-download"));
  int width = 0, height = 0;
  window.get_default_size(width, height);
  // Only upper limits are checked, since the window's size is worked out from the screen it opens
  // on.
  EXPECT_LE(width, 960);
  EXPECT_LE(height, 600);
  EXPECT_TRUE(blocker_->isCovering());
  EXPECT_EQ(blocker_->activeCount(), 1);
  int minimumWidth = 0, minimumHeight = 0;
  player_->playerView()->get_size_request(minimumWidth, minimumHeight);
  EXPECT_EQ(minimumWidth, 360);
  EXPECT_EQ(minimumHeight, 260);

  // Holding the shared player lets the test ask whether it is paused after the window has dropped
  // its view.
  auto playback = player_->playerView()->player();
  ASSERT_TRUE(advances(*playback)) << "the video does not play";
  EXPECT_FALSE(playback->isPaused());
  EXPECT_EQ(player_->playerView()->playPauseSymbol(), "pause.fill");
  EXPECT_EQ(gdk_paintable_get_intrinsic_width(playback->paintable()), 320);
  auto* elapsed = dynamic_cast<Gtk::Label*>(findNamed(&window, "orvik-video-current-time"));
  auto* total = dynamic_cast<Gtk::Label*>(findNamed(&window, "orvik-video-duration"));
  ASSERT_TRUE(elapsed && total);
  // The label is filled in once the controls learn the duration, so it has to be awaited even
  // though the video is already playing.
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return std::string(total->get_text()) == "5:00"; }, 10.0));
  screenshot(window, "video-window-playing");

  enterPiP();
  // The window is hidden, not closed, so the reference stays valid and the view keeps its player
  // for the way back. The click blocker is released meanwhile, leaving the main window usable
  // beside the panel.
  EXPECT_FALSE(window.get_visible());
  EXPECT_FALSE(blocker_->isCovering());
  EXPECT_EQ(blocker_->activeCount(), 0);
  int pipWidth = 0, pipHeight = 0;
  videoPiP_->window()->get_default_size(pipWidth, pipHeight);
  EXPECT_EQ(pipWidth, 440);
  EXPECT_EQ(pipHeight, 248);
  // This is the same player object the window was using, so progress here means the move did not
  // restart or replace it.
  EXPECT_TRUE(advances(*playback)) << "the panel stopped the video";
  settle();
  screenshot(*videoPiP_->window(), "video-panel-playing");

  click(videoPiP_->window(), "orvik-pip-expand");
  // Both halves matter: the window must be back and the panel gone, not the two of them side by
  // side.
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return window.get_visible() && !videoPiP_->window(); }, 10.0));
  EXPECT_FALSE(playback->isPaused());
  EXPECT_TRUE(advances(*playback, 0.2)) << "expanding stopped the video";
  EXPECT_TRUE(blocker_->isCovering());
  // One and not two: the blocker was released on entering the panel and taken once on return.
  EXPECT_EQ(blocker_->activeCount(), 1);

  enterPiP();
  click(videoPiP_->window(), "orvik-pip-close");
  // Closing from the panel also closes the hidden window behind it, so the earlier window
  // reference must not be used from here on.
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return !player_->window(); }, 10.0));
  EXPECT_TRUE(playback->isPaused());
  EXPECT_FALSE(videoPiP_->window());
  EXPECT_FALSE(player_->currentFilePath());
  EXPECT_FALSE(blocker_->isCovering());
  EXPECT_EQ(blocker_->activeCount(), 0);
  EXPECT_FALSE(findNamed(main_.get(), "orvik-viewer-click-blocker"));
}

TEST_F(VideoPlayerIntegration, PressingThePictureTogglesPlaybackAndPlayAtTheEndStartsAgain) {
  openClip(false);
  EXPECT_FALSE(button(player_->window(), "orvik-tool-download"));
  GlassVideoPlayerView& view = *player_->playerView();
  auto playback = view.player();
  // Makes sure the video is running first, so that the click can only mean pause.
  ASSERT_TRUE(advances(*playback, 0.2));
  click(player_->window(), "orvik-video-play-pause");
  EXPECT_TRUE(playback->isPaused());
  EXPECT_EQ(view.playPauseSymbol(), "play.fill");

  // A press on the picture, as GTK delivers it, plays again.
  bool pressed = false;
  // A widget can carry controllers of several kinds, so the cast picks out the click gestures.
  // Each one found gets the press, and the flag keeps the test from passing when there is none.
  auto controllers = findNamed(&view, "orvik-video-picture")->observe_controllers();
  for (guint i = 0; i < controllers->get_n_items(); ++i) {
    auto gesture = std::dynamic_pointer_cast<Gtk::GestureClick>(controllers->get_object(i));
    if (!gesture) continue;
    g_signal_emit_by_name(gesture->gobj(), "pressed", 1, 10.0, 10.0);
    pressed = true;
  }
  ASSERT_TRUE(pressed);
  EXPECT_FALSE(playback->isPaused());
  EXPECT_EQ(view.playPauseSymbol(), "pause.fill");

  // A forward skip lands on the end; the end pauses and a play starts over.
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return view.controls().knownDuration() > 0; }, 10.0));
  click(player_->window(), "orvik-video-forward");
  // The symbol turns back to play when the end is reported, which happens some time after the
  // seek.
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return view.playPauseSymbol() == "play.fill"; }, 20.0))
      << "the end was not reached";
  EXPECT_TRUE(playback->isPaused());
  EXPECT_TRUE(view.controls().isAtEnd());
  view.controls().togglePlayPause();
  EXPECT_FALSE(playback->isPaused());
  // The end lies at 5 s, so a position under 2 s shows that playback went back to the beginning;
  // the advance after it shows that it is running.
  ASSERT_TRUE(orvik::testing::runMainLoopUntil(
      [&] { return std::isfinite(playback->currentTime()) && playback->currentTime() < 2.0; }, 10.0));
  EXPECT_TRUE(advances(*playback, 0.2));
}

TEST_F(VideoPlayerIntegration, DeletingTheVideoInThePanelClosesThePanelAndTheHiddenWindow) {
  openClip(false);
  enterPiP();
  // The file is gone when this returns, while the windows are given main loop time to close. The
  // player window is only hidden at this point and must still be closed, not left behind unseen.
  messages_->deleteLocalFiles({{"filePaths", {clip_.string()}}});
  EXPECT_FALSE(fs::exists(clip_));
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return !player_->window() && !videoPiP_->window(); }, 10.0));
  EXPECT_FALSE(blocker_->isCovering());
  EXPECT_EQ(blocker_->activeCount(), 0);
}

TEST_F(VideoPlayerIntegration, DeletingTheShownVideoClosesItsWindow) {
  openClip(false);
  // Taken before the deletion, because the window has no view to ask once it has closed.
  auto playback = player_->playerView()->player();
  messages_->deleteLocalFiles({{"filePaths", {clip_.string()}}});
  EXPECT_FALSE(fs::exists(clip_));
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return !player_->window(); }, 10.0));
  EXPECT_TRUE(playback->isPaused());
  EXPECT_FALSE(blocker_->isCovering());
}

// The image panel reads and decodes its image off the main thread, and from
// a regular file only: a pipe nobody writes is refused without being waited
// on, and a picture in a file then shows.
TEST_F(VideoPlayerIntegration, TheImagePanelDecodesItsImageOffTheMainThreadAndNeverWaitsOnAPipe) {
  const std::string png = orvik::testing::pngBytes(400, 300, 0x3366ccff);
  ASSERT_FALSE(png.empty());
  // The pipe is given valid PNG bytes, so bad content cannot be the reason it is not shown.
  orvik::testing::LatePipe pipe(docs_ / "late.png", png);
  ASSERT_TRUE(pipe.isReady());
  imagePiP_->show(pipe.path().string());
  EXPECT_FALSE(pipe.wasForced()) << "showing waited for the file";
  // Nothing has run on the main loop yet, so this only covers show() itself; the checks at the end
  // cover what happens later.
  EXPECT_FALSE(imagePiP_->window());
  const fs::path photo = docs_ / "photo.png";
  writePng(photo, 400, 300, 0x3366ccff);
  imagePiP_->show(photo.string());
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return imagePiP_->window() != nullptr; }, 10.0));
  // The path is the photo's, so the earlier request for the pipe did not take over the panel.
  EXPECT_EQ(imagePiP_->currentFilePath(), photo.string());
  EXPECT_FALSE(pipe.wasForced()) << "something waited on the pipe";
}

TEST_F(VideoPlayerIntegration, ThePanelsNeverStandTogether) {
  const fs::path image = docs_ / "wide.png";
  // Far larger than the panel may be, so the width limits below really test the scaling down.
  writePng(image, 4000, 3000, 0x3366ccff);
  openClip(false);
  auto playback = player_->playerView()->player();
  enterPiP();

  // The image panel closes the video panel, which counts as a close.
  imagePiP_->show(image.string());
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return imagePiP_->window() != nullptr; }, 10.0));
  // Awaiting the player window too shows that the panel was closed for good and not expanded back
  // into it.
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return !videoPiP_->window() && !player_->window(); }, 10.0));
  EXPECT_TRUE(playback->isPaused());
  int width = 0, height = 0;
  imagePiP_->window()->get_default_size(width, height);
  EXPECT_LE(width, 420);
  EXPECT_GE(width, 160);
  EXPECT_EQ(imagePiP_->currentFilePath(), image.string());
  settle();
  screenshot(*imagePiP_->window(), "image-panel");

  // And a new video closes the image panel.
  openClip(false);
  // Needs no wait: opening a video closes the image panel before the new window is built.
  EXPECT_FALSE(imagePiP_->window());
  EXPECT_FALSE(imagePiP_->currentFilePath());
}

TEST_F(VideoPlayerIntegration, AnImagePoppedOutComesBackAloneInTheViewer) {
  const fs::path image = docs_ / "tall.png";
  writePng(image, 300, 600, 0x22aa44ff);
  // The lists run in parallel, one path, message id and download permission for each image.
  messages_->openImageGallery({{"localFilePaths", {image.string()}},
                               {"messageIds", {"m1"}},
                               {"downloadAllowed", {true}}});
  ASSERT_TRUE(orvik::testing::runMainLoopUntil(
      [&] { return imageViewer_->window() && imageViewer_->window()->get_mapped(); }, 20.0));
  EXPECT_TRUE(button(imageViewer_->window(), "orvik-tool-reply"));
  click(imageViewer_->window(), "orvik-tool-popOut");
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return imagePiP_->window() && !imageViewer_->window(); }, 10.0));
  EXPECT_EQ(imagePiP_->currentFilePath(), image.string());
  EXPECT_FALSE(blocker_->isCovering());  // the panel holds no blocker

  click(imagePiP_->window(), "orvik-pip-expand");
  ASSERT_TRUE(orvik::testing::runMainLoopUntil(
      [&] { return imageViewer_->window() && imageViewer_->window()->get_mapped(); }, 20.0));
  EXPECT_FALSE(imagePiP_->window());
  EXPECT_EQ(imageViewer_->filePaths(), std::vector<std::string>{image.string()});
  // The panel hands back only the path, with downloads off, so neither the message to reply to nor
  // the permission survives the round trip.
  EXPECT_FALSE(button(imageViewer_->window(), "orvik-tool-reply"));
  EXPECT_FALSE(button(imageViewer_->window(), "orvik-tool-download"));
  EXPECT_TRUE(blocker_->isCovering());
}

}  // namespace
}  // namespace orvik
