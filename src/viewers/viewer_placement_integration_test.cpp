// Where a viewer window opens on X11, on a display of the test's own with a
// window manager (openbox): centred on the main window while that is shown
// and kept inside the work area, else centred on the work area, as
// placeViewerWindow says. The content's place is read back from the X server.
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "calls/windows/test_support/openbox_display.h"
#include "calls/windows/test_support/x11_window_lists.h"
#include "platform/desktop/recording_system_opener.h"
#include "platform/dispatch/glib_main_queue.h"
#include "platform/test_support/gtk_started.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/scoped_environment.h"
#include "platform/test_support/temp_dir.h"
#include "platform/windows/window_placement.h"
#include "viewers/document_viewer_window.h"
#include "viewers/image_viewer_window.h"
#include "viewers/viewer_click_blocker.h"
#include "viewers/viewer_click_blocker_gtk.h"

namespace orvik {
namespace {
namespace fs = std::filesystem;
using testing::ScreenRect;

class ViewerPlacementIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    const testing::OpenboxDisplay::Options screen{.home = home_.path()};
    if (auto why = testing::OpenboxDisplay::unavailable(screen)) GTEST_SKIP() << *why;
    ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display: run under xvfb-run";
    Gtk::init_gtkmm_internals();
    std::string error;
    openbox_ = testing::OpenboxDisplay::start(screen, error);
    ASSERT_TRUE(openbox_) << error;
    placement_ = platform::makeWindowPlacement();
    surface_ = makeGtkBlockerSurface([] { return nullptr; });
    blocker_ = std::make_unique<ViewerClickBlocker>(*surface_);
    main_ = std::make_unique<Gtk::Window>();
    main_->set_title("main");
    main_->set_default_size(500, 400);
    viewer_ = std::make_shared<NativeImageViewerWindow>(NativeImageViewerWindow::Collaborators{
        *blocker_, nullptr, [] { return true; }, {}, ViewerPlacement{placement_.get(), [this] { return main_.get(); }}});
    image_ = home_.dataHome() / "com.orvik.desk/Documents/Orvik/red.png";
    fs::create_directories(image_.parent_path());
    auto pixbuf = Gdk::Pixbuf::create(Gdk::Colorspace::RGB, true, 8, 400, 300);
    pixbuf->fill(0xcc2222ff);
    pixbuf->save(image_.string(), "png");
  }

  void TearDown() override {
    if (!openbox_) return;
    viewer_->close();
    viewer_.reset();
    main_.reset();
    blocker_.reset();
    surface_.reset();
    orvik::testing::drainMainLoop();
    openbox_.reset();
  }

  ::Window xid(Gtk::Window& window) { return openbox_->xid(window.gobj()); }
  // Opens the viewer and waits until the window manager shows it where it
  // stays.
  ScreenRect openViewer() {
    GallerySelection selection;
    selection.paths = {image_.string()};
    viewer_->show(std::move(selection));
    EXPECT_TRUE(orvik::testing::runMainLoopUntil(
        [&] { return viewer_->window() && openbox_->managed(viewer_->window()->gobj()); }, 20.0));
    settle(0.5);
    if (!viewer_->window()) {
      ADD_FAILURE() << "the viewer closed as it opened";
      return {};
    }
    return testing::contentRect(openbox_->x(), xid(*viewer_->window()));
  }
  // Shows the main window with its content at (x, y); false when the window
  // manager never took it.
  bool showMainAt(int x, int y) {
    placement_->moveContentTo(main_->gobj(), x, y);
    main_->present();
    if (!orvik::testing::runMainLoopUntil([&] { return openbox_->managed(main_->gobj()); }, 20.0)) return false;
    settle(0.5);
    return true;
  }
  static void settle(double seconds) {
    const gint64 until = g_get_monotonic_time() + gint64(seconds * 1e6);
    orvik::testing::runMainLoopUntil([&] { return g_get_monotonic_time() >= until; }, seconds + 5);
  }

  orvik::testing::TestHome home_;
  platform::GlibMainQueue queue_;
  platform::ScopedMainQueue scopedMain_{queue_};
  std::unique_ptr<testing::OpenboxDisplay> openbox_;
  std::unique_ptr<platform::WindowPlacement> placement_;
  std::unique_ptr<BlockerSurface> surface_;
  std::unique_ptr<ViewerClickBlocker> blocker_;
  std::unique_ptr<Gtk::Window> main_;
  std::shared_ptr<NativeImageViewerWindow> viewer_;
  fs::path image_;
};

TEST_F(ViewerPlacementIntegration, AViewerCentresOnTheShownMainWindowWithinTheWorkAreaElseOnTheWorkArea) {
  // The main window towards the right: a viewer centred on it would stick
  // out of the screen, so it ends at the work area's right edge.
  ASSERT_TRUE(showMainAt(700, 300)) << "openbox did not manage a plain window";
  const ScreenRect area = testing::workArea(openbox_->x());
  const ScreenRect main = testing::frameRect(openbox_->x(), xid(*main_));
  ASSERT_EQ(testing::contentRect(openbox_->x(), xid(*main_)).x, 700);

  ScreenRect viewer = openViewer();
  int width = 0, height = 0;
  viewer_->window()->get_default_size(width, height);
  EXPECT_EQ(viewer.width, width);
  EXPECT_EQ(viewer.height, height);
  const int centredX = main.x + main.width / 2 - width / 2;
  const int centredY = main.y + main.height / 2 - height / 2;
  ASSERT_GT(centredX + width, area.x + area.width) << "the case needs a viewer that would stick out";
  EXPECT_EQ(viewer.x, area.x + area.width - width);
  EXPECT_NEAR(viewer.y, std::max(std::min(centredY, area.y + area.height - height), area.y), 1);

  // With the main window hidden the work area is the centre.
  viewer_->close();
  main_->set_visible(false);
  settle(0.3);
  viewer = openViewer();
  EXPECT_NEAR(viewer.x, area.x + (area.width - width) / 2, 1);
  EXPECT_NEAR(viewer.y, area.y + (area.height - height) / 2, 1);
}

// A document shown in a window made ahead of time (realized, never shown)
// opens where and as large as one shown in a window made for it.
TEST_F(ViewerPlacementIntegration, ADocumentInASpareWindowOpensWhereAWindowMadeForItDoes) {
  ASSERT_TRUE(showMainAt(300, 200)) << "openbox did not manage a plain window";
  platform::RecordingSystemOpener opener;
  auto documents = std::make_shared<NativeDocumentViewerWindow>(NativeDocumentViewerWindow::Collaborators{
      *blocker_, opener, [] { return true; }, {},
      ViewerPlacement{placement_.get(), [this] { return main_.get(); }}});
  const fs::path notes = image_.parent_path() / "notes.txt";
  orvik::testing::TempDir::writeFile(notes, "Words.\n");
  const auto openDocument = [&] {
    documents->open(notes.string(), "notes.txt");
    EXPECT_TRUE(orvik::testing::runMainLoopUntil(
        [&] { return documents->window() && openbox_->managed(documents->window()->gobj()); }, 20.0));
    settle(0.5);
    return testing::contentRect(openbox_->x(), xid(*documents->window()));
  };
  const ScreenRect made = openDocument();
  documents->close();
  documents->keepSpareWindow(0, 0);
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return documents->spareWindow() != nullptr; }, 10.0));
  Gtk::Window* spare = documents->spareWindow();
  settle(0.3);
  const ScreenRect fromSpare = openDocument();
  ASSERT_EQ(documents->window(), spare);
  EXPECT_EQ(fromSpare.x, made.x);
  EXPECT_EQ(fromSpare.y, made.y);
  EXPECT_EQ(fromSpare.width, made.width);
  EXPECT_EQ(fromSpare.height, made.height);
  documents->close();
  orvik::testing::drainMainLoop();
}

// When another program takes the focus from every window of this one, the
// viewer closes and nothing stays covered.
TEST_F(ViewerPlacementIntegration, AnotherProgramTakingTheFocusClosesTheViewerAndUncoversTheMainWindow) {
  const auto watch = watchApplicationFocus(*blocker_);
  openViewer();
  ASSERT_TRUE(
      orvik::testing::runMainLoopUntil([&] { return viewer_->window() && viewer_->window()->is_active(); }, 20.0))
      << "the viewer went or never got the focus";
  ASSERT_TRUE(blocker_->isCovering());

  ::Display* other = XOpenDisplay(openbox_->name().c_str());
  ASSERT_NE(other, nullptr);
  const ::Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 800, 600, 0, 0, 0x303030);
  XStoreName(other, window, "another program");
  XMapRaised(other, window);
  XFlush(other);
  EXPECT_TRUE(orvik::testing::runMainLoopUntil([&] { return !viewer_->window(); }, 20.0));
  EXPECT_FALSE(blocker_->isCovering());
  XDestroyWindow(other, window);
  XCloseDisplay(other);
}

}  // namespace
}  // namespace orvik
