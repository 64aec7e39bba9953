// The image viewer as the bridge opens it, under Xvfb: a gallery whose middle
// file is missing opens on the right image, the arrows and the strip move
// the selection, and a click on the main window closes the viewer and leaves
// nothing covered. Screenshots of the viewer are kept in the build tree's
// test-output/ImageViewerIntegration/ folder for a person to look at.
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/dispatch/glib_main_queue.h"
#include "platform/test_support/late_pipe.h"
#include "platform/test_support/log_capture.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/scoped_environment.h"
#include "platform/test_support/temp_dir.h"
#include "viewers/auto_hiding_chrome.h"
#include "viewers/image_viewer_window.h"
#include "viewers/media_viewers.h"
#include "viewers/viewer_click_blocker.h"
#include "viewers/viewer_click_blocker_gtk.h"
#include "files/file_access_policy.h"
#include "viewers/viewer_messages.h"
#include "viewers/viewer_toolbar.h"
#include "viewers/viewer_window_chrome.h"
#include "viewers/zoomable_image_view.h"
#include "viewers/test_support/find_named.h"
#include "viewers/test_support/viewer_bench.h"

namespace orvik {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

std::string readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

using orvik::testing::findNamed;
using orvik::testing::writePng;

class ImageViewerIntegration : public orvik::testing::ViewerBench {
 protected:
  void SetUp() override {
    ViewerBench::SetUp();
    if (HasFatalFailure()) return;
    viewer_ = std::make_shared<NativeImageViewerWindow>(
        NativeImageViewerWindow::Collaborators{*blocker_, nullptr, [this] { return dark_; }, {}});
    MediaViewers::Windows windows;
    windows.image = viewer_;
    showViewers(std::move(windows));
  }

  void TearDown() override {
    if (!main_) return;
    viewer_->close();
    tearDownBench([this] { viewer_.reset(); });
  }

  void openGallery(const std::vector<fs::path>& files, int start) {
    json paths = json::array();
    for (const auto& file : files) paths.push_back(file.string());
    messages_->openImageGallery({{"localFilePaths", paths}, {"startIndex", start}});
    ASSERT_TRUE(shownFully(*viewer_, 20.0));
    settle();
  }
  Gtk::Button* button(const std::string& name) {
    return dynamic_cast<Gtk::Button*>(findNamed(viewer_->window(), name));
  }

  bool dark_ = true;
  std::shared_ptr<NativeImageViewerWindow> viewer_;
};

// The main window's content is the page's overlay inside another overlay
// that holds the title strip: the cover lies over both, so a press on the
// title strip lands on the cover too.
// The program watches every window's focus for the whole run: a window
// made meanwhile must still get one gtkmm wrapper, not a second one made
// for it by the watch while its own was being built.
TEST_F(ImageViewerIntegration, AWindowMadeWhileTheProgramWatchesFocusHasOneWrapper) {
  const auto watch = watchApplicationFocus(*blocker_);
  orvik::testing::LogCapture warnings(orvik::testing::LogCapture::Source::glibWarnings);
  {
    auto window = std::make_unique<Gtk::Window>();
    window->set_title("made while watched");
    window->present();
    orvik::testing::runMainLoopUntil([&] { return window->get_mapped(); }, 10.0);
  }
  EXPECT_EQ(warnings.lines(), std::vector<std::string>{});
}

TEST_F(ImageViewerIntegration, TheCoverLiesOverEveryOverlayOfTheMainWindowNotOnlyThePages) {
  Gtk::Window window;
  window.set_default_size(400, 300);
  auto* outer = Gtk::make_managed<Gtk::Overlay>();
  auto* page = Gtk::make_managed<Gtk::Overlay>();
  auto* pageContent = Gtk::make_managed<Gtk::Label>("the page");
  pageContent->set_hexpand(true);
  pageContent->set_vexpand(true);
  page->set_child(*pageContent);
  outer->set_child(*page);
  auto* strip = Gtk::make_managed<Gtk::Button>("title strip");
  strip->set_valign(Gtk::Align::START);
  outer->add_overlay(*strip);
  window.set_child(*outer);
  window.present();
  auto surface = makeGtkBlockerSurface([page] { return page; });
  surface->show([] {});
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return strip->get_width() > 0; }, 10.0));
  settle();
  const auto pickedAt = [&](Gtk::Widget& widget) -> std::string {
    double x = 0, y = 0;
    widget.translate_coordinates(window, widget.get_width() / 2.0, widget.get_height() / 2.0, x, y);
    Gtk::Widget* picked = window.pick(x, y);
    return picked ? std::string(picked->get_name()) : std::string();
  };
  EXPECT_EQ(pickedAt(*strip), "orvik-viewer-click-blocker");
  EXPECT_EQ(pickedAt(*pageContent), "orvik-viewer-click-blocker");
  surface->hide();
  EXPECT_NE(pickedAt(*strip), "orvik-viewer-click-blocker");
  window.hide();
}

TEST_F(ImageViewerIntegration, AGalleryWithAMissingFileOpensOnTheRightImageAndItsControlsMoveTheSelection) {
  const fs::path red = docs_ / "red.png", blue = docs_ / "blue.png", green = docs_ / "green.png";
  writePng(red, 800, 600, 0xcc2222ff);
  writePng(green, 300, 500, 0x22aa44ff);
  openGallery({red, blue, green}, 2);

  EXPECT_EQ(viewer_->filePaths(), (std::vector<std::string>{red.string(), green.string()}));
  EXPECT_EQ(viewer_->currentIndex(), 1u);
  EXPECT_EQ(viewer_->currentFilePath(), green.string());
  EXPECT_EQ(std::string(viewer_->window()->get_title()), "green.png");
  ASSERT_TRUE(button("orvik-viewer-previous") && button("orvik-viewer-next"));
  EXPECT_TRUE(button("orvik-viewer-previous")->get_sensitive());
  EXPECT_FALSE(button("orvik-viewer-next")->get_sensitive());
  EXPECT_NEAR(button("orvik-viewer-next")->get_opacity(), 0.35, 0.01);
  ASSERT_TRUE(button("orvik-thumb-0") && button("orvik-thumb-1"));
  EXPECT_FALSE(button("orvik-thumb-2"));
  EXPECT_DOUBLE_EQ(button("orvik-thumb-1")->get_opacity(), 1.0);
  EXPECT_NEAR(button("orvik-thumb-0")->get_opacity(), 0.55, 0.01);
  // No download flags and no message ids: neither group.
  EXPECT_TRUE(button("orvik-tool-zoomIn"));
  EXPECT_TRUE(button("orvik-tool-popOut"));
  EXPECT_FALSE(button("orvik-tool-download"));
  EXPECT_FALSE(button("orvik-tool-reply"));
  // Fitted, never beyond one image pixel per screen pixel.
  EXPECT_TRUE(viewer_->imageView()->isFitted());
  EXPECT_LE(viewer_->imageView()->magnification(), 1.0);
  EXPECT_TRUE(blocker_->isCovering());
  screenshot(*viewer_->window(), "gallery-second-of-two-dark");

  // The arrows fade when the mouse rests; a movement brings them back first.
  viewer_->chrome()->showChrome();
  button("orvik-viewer-previous")->activate();
  // GTK reports an activated button's click a moment later.
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return viewer_->currentIndex() == 0u; }, 10.0));
  settle();
  EXPECT_EQ(viewer_->currentIndex(), 0u);
  EXPECT_EQ(std::string(viewer_->window()->get_title()), "red.png");
  EXPECT_FALSE(button("orvik-viewer-previous")->get_sensitive());
  EXPECT_TRUE(button("orvik-viewer-next")->get_sensitive());
  EXPECT_DOUBLE_EQ(button("orvik-thumb-0")->get_opacity(), 1.0);
  screenshot(*viewer_->window(), "gallery-first-of-two-dark");

  button("orvik-thumb-1")->activate();
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return viewer_->currentIndex() == 1u; }, 10.0));
  settle();
  EXPECT_EQ(viewer_->currentIndex(), 1u);
  EXPECT_TRUE(viewer_->imageView()->handleKey("Left"));
  EXPECT_EQ(viewer_->currentIndex(), 0u);
  EXPECT_TRUE(viewer_->imageView()->handleKey("Left"));  // taken, nothing before the first
  EXPECT_EQ(viewer_->currentIndex(), 0u);

  // Keys zoom about the middle and leave the fitted state; "0" refits.
  const double fitted = viewer_->imageView()->magnification();
  viewer_->imageView()->handleKey("plus");
  EXPECT_NEAR(viewer_->imageView()->magnification(), fitted * 1.25, 1e-9);
  EXPECT_FALSE(viewer_->imageView()->isFitted());
  viewer_->imageView()->handleKey("0");
  EXPECT_TRUE(viewer_->imageView()->isFitted());
}

// A tile whose file is a pipe nobody writes: neither the window nor the
// decoders wait on it (a picture is read from regular files only), and the
// tile stays empty. A picture's tile shows it, scaled down, in its colours.
TEST_F(ImageViewerIntegration, ThumbnailsDecodeOffTheMainThreadAndAPipeIsNeverWaitedOn) {
  const fs::path red = docs_ / "red.png", green = docs_ / "green.png", source = docs_ / "pipe-source.png";
  writePng(red, 640, 480, 0xcc2222ff);
  writePng(green, 600, 300, 0x22aa44ff);
  writePng(source, 600, 300, 0x2244aaff);
  orvik::testing::LatePipe pipe(docs_ / "slow.png", readBytes(source));
  ASSERT_TRUE(pipe.isReady());
  GallerySelection selection;
  selection.paths = {red.string(), pipe.path().string(), green.string()};
  viewer_->show(std::move(selection));
  const bool opened = orvik::testing::runMainLoopUntil(
      [&] { return viewer_->window() && viewer_->window()->get_mapped(); }, 20.0);
  ASSERT_TRUE(opened);
  auto* tile = dynamic_cast<Gtk::Picture*>(button("orvik-thumb-2")->get_child());
  ASSERT_TRUE(tile);
  EXPECT_TRUE(orvik::testing::runMainLoopUntil([&] { return bool(tile->get_paintable()); }, 10.0));
  auto* pipeTile = dynamic_cast<Gtk::Picture*>(button("orvik-thumb-1")->get_child());
  ASSERT_TRUE(pipeTile);
  EXPECT_FALSE(pipeTile->get_paintable());
  EXPECT_FALSE(pipe.wasForced()) << "something waited on the pipe";
  auto thumb = std::dynamic_pointer_cast<Gdk::Texture>(tile->get_paintable());
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->get_width(), 144);
  EXPECT_EQ(thumb->get_height(), 72);
  std::vector<guint32> pixels(std::size_t(thumb->get_width()) * std::size_t(thumb->get_height()));
  thumb->download(reinterpret_cast<guchar*>(pixels.data()), gsize(thumb->get_width()) * 4);
  EXPECT_EQ(pixels[pixels.size() / 2] & 0xffffff, 0x22aa44u);  // native-endian ARGB
}

// A photo larger than the screen is decoded and drawn as a copy of the
// screen's size while fitted (the whole picture is not even held), laid out
// at its whole size all the same, and drawn from the whole picture once
// zoomed in past that copy; the next photo starts from its copy again.
TEST_F(ImageViewerIntegration, ALargePhotoIsDrawnFromAScreenSizedCopyUntilZoomedIn) {
  const fs::path large = docs_ / "large.png", other = docs_ / "other.png";
  writePng(large, 4000, 3000, 0x3366ccff);
  writePng(other, 3000, 4000, 0x22aa44ff);
  openGallery({large, other}, 0);
  ZoomableImageView* view = viewer_->imageView();
  ASSERT_TRUE(view);
  ASSERT_TRUE(view->isFitted());
  const viewers::Rect screen = viewerScreen();
  const int screenSide = int(std::max(screen.width, screen.height)) * screenScaleFactor();
  ASSERT_LT(screenSide, 3000);
  EXPECT_FALSE(view->holdsWhole());
  EXPECT_EQ(view->drawnTexture()->get_width(), screenSide);
  EXPECT_EQ(view->drawnTexture()->get_height(), screenSide * 3 / 4);
  const double fitted = view->magnification();
  EXPECT_NEAR(view->pixelScale().value_or(0), 1.0 / view->get_scale_factor(), 1e-9);
  view->zoomBy(8);
  EXPECT_NEAR(view->magnification(), std::min(fitted * 8, viewers::kMaxMagnification), 1e-9);
  EXPECT_TRUE(orvik::testing::runMainLoopUntil([&] { return view->drawnTexture()->get_width() == 4000; }, 20.0));
  EXPECT_EQ(view->drawnTexture()->get_height(), 3000);
  view->zoomToFit();
  EXPECT_DOUBLE_EQ(view->magnification(), fitted);
  EXPECT_EQ(view->drawnTexture()->get_width(), screenSide);

  viewer_->navigate(1);
  EXPECT_TRUE(orvik::testing::runMainLoopUntil(
      [&] { return view->drawnTexture()->get_height() == screenSide && !view->holdsWhole(); }, 20.0));
  view->zoomBy(8);
  EXPECT_TRUE(orvik::testing::runMainLoopUntil([&] { return view->drawnTexture()->get_height() == 4000; }, 20.0));
}

TEST_F(ImageViewerIntegration, AClickOnTheMainWindowClosesTheViewerAndNothingStaysCovered) {
  dark_ = false;
  const fs::path one = docs_ / "one.png";
  writePng(one, 400, 300, 0x3366ccff);
  messages_->openImageModal({{"localFilePath", one.string()}, {"downloadAllowed", true}});
  ASSERT_TRUE(orvik::testing::runMainLoopUntil(
      [&] { return viewer_->window() && viewer_->window()->get_mapped(); }, 20.0));
  settle();
  EXPECT_FALSE(button("orvik-viewer-previous"));
  EXPECT_FALSE(button("orvik-thumb-0"));
  EXPECT_TRUE(button("orvik-tool-download"));
  screenshot(*viewer_->window(), "single-image-light");

  Gtk::Widget* cover = findNamed(main_.get(), "orvik-viewer-click-blocker");
  ASSERT_TRUE(cover);
  // A press on the cover, as GTK delivers it.
  bool clicked = false;
  auto controllers = cover->observe_controllers();
  for (guint i = 0; i < controllers->get_n_items(); ++i) {
    auto gesture = std::dynamic_pointer_cast<Gtk::GestureClick>(controllers->get_object(i));
    if (!gesture) continue;
    g_signal_emit_by_name(gesture->gobj(), "pressed", 1, 10.0, 10.0);
    clicked = true;
  }
  ASSERT_TRUE(clicked);
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return !viewer_->window(); }, 10.0));
  EXPECT_FALSE(blocker_->isCovering());
  EXPECT_EQ(blocker_->activeCount(), 0);
  EXPECT_FALSE(findNamed(main_.get(), "orvik-viewer-click-blocker"));
  EXPECT_FALSE(viewer_->currentFilePath());
}

TEST_F(ImageViewerIntegration, DeletingTheShownFileClosesTheViewerAndRemovesIt) {
  const fs::path shown = docs_ / "shown.png";
  writePng(shown, 200, 200, 0x888888ff);
  openGallery({shown}, 0);
  messages_->deleteLocalFiles({{"filePaths", {shown.string()}}});
  EXPECT_FALSE(fs::exists(shown));
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return !viewer_->window(); }, 10.0));
  EXPECT_FALSE(blocker_->isCovering());
}

}  // namespace
}  // namespace orvik
