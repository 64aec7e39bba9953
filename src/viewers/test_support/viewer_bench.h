// What the viewers' window tests stand on, under Xvfb: a main window whose
// content is an overlay with a stand-in page, the click blocker's cover on
// it, a test home with the program's Documents folder, the file access
// policy over that folder, the main loop as the main queue, and the bridge's
// viewer messages once the test has made its viewer windows.
//
//   class ImageViewerIntegration : public testing::ViewerBench {
//     void SetUp() override {
//       ViewerBench::SetUp();
//       viewer_ = std::make_shared<NativeImageViewerWindow>(…*blocker_…);
//       showViewers({.image = viewer_});
//     }
//     void TearDown() override {
//       if (viewer_) viewer_->close();
//       tearDownBench([this] { viewer_.reset(); });
//     }
//   };
//
// Pictures of windows (screenshot) go to the build tree's
// test-output/<test suite>/ folder for a person to look at.
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/file_access_policy.h"
#include "platform/dispatch/glib_main_queue.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/missing_images.h"
#include "platform/test_support/scoped_environment.h"
#include "viewers/media_viewers.h"
#include "viewers/test_support/hostile_pictures.h"
#include "viewers/viewer_click_blocker.h"
#include "viewers/viewer_click_blocker_gtk.h"
#include "viewers/viewer_messages.h"
#include "platform/test_support/gtk_started.h"

namespace orvik::testing {

// Runs the main loop until `window` has drawn a frame begun from now on:
// one whose layout took in every change made before it. A scrolled page
// moves its children only at that layout, and a loaded machine may go well
// past any fixed wait before it draws; a frame asked for comes as soon as
// the machine gives it, so the cap only ends a window that never draws.
inline void awaitFrame(Gtk::Window& window) {
  if (!window.get_mapped()) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  if (!clock) return;
  const gint64 before = gdk_frame_clock_get_frame_counter(clock);
  gtk_widget_queue_draw(GTK_WIDGET(window.gobj()));
  runMainLoopUntil([&] { return gdk_frame_clock_get_frame_counter(clock) > before; }, 30.0);
}

// `window` as it is drawn now, at its own size (the caller unrefs it); null
// when it cannot be drawn.
inline GdkTexture* drawnTexture(Gtk::Window& window) {
  const auto drawn = [&] {
    GdkPaintable* paintable = gtk_widget_paintable_new(GTK_WIDGET(window.gobj()));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, window.get_width(), window.get_height());
    g_object_unref(paintable);
    return gtk_snapshot_free_to_node(snapshot);
  };
  // The paintable shows what the window's last frame drew, which on a
  // loaded machine can come from before the change a test just made (or be
  // nothing, between a change that asks for a frame and that frame): a frame
  // drawn from now on, then.
  awaitFrame(window);
  GskRenderNode* node = drawn();
  if (!node && window.get_mapped()) {
    runMainLoopUntil([&] { return (node = drawn()) != nullptr; }, 5.0);
  }
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window.gobj()));
  GdkTexture* texture = nullptr;
  if (node && renderer) {
    const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, float(window.get_width()), float(window.get_height()));
    texture = gsk_renderer_render_texture(renderer, node, &viewport);
  }
  if (node) gsk_render_node_unref(node);
  return texture;
}

// Downloads `texture` into `into` (any struct of `width`, `height` and
// `pixels`, a vector of guint32 words row by row) and lets the texture go.
template <typename Pixels>
void takePixels(GdkTexture* texture, Pixels& into) {
  into.width = gdk_texture_get_width(texture);
  into.height = gdk_texture_get_height(texture);
  into.pixels.resize(std::size_t(into.width) * std::size_t(into.height));
  gdk_texture_download(texture, reinterpret_cast<guchar*>(into.pixels.data()), gsize(into.width) * 4);
  g_object_unref(texture);
}

// Saves `window` as it is drawn now as <suite>/<name>.png in the build
// tree's test-output folder. A picture of the window that did not load (GTK's
// missing-image icon in its place) fails the test, naming it.
inline void saveScreenshot(Gtk::Window& window, const std::string& suite, const std::string& name) {
  for (const std::string& image : imagesThatDidNotLoad(window)) {
    ADD_FAILURE() << suite << "/" << name << " shows GTK's missing-image icon for " << image;
  }
  const std::filesystem::path folder = std::filesystem::path(ORVIK_BINARY_DIR) / "test-output" / suite;
  std::filesystem::create_directories(folder);
  if (GdkTexture* texture = drawnTexture(window)) {
    gdk_texture_save_to_png(texture, (folder / (name + ".png")).c_str());
    g_object_unref(texture);
  }
}

// A PNG of one colour, as a file and as its bytes.
inline void writePng(const std::filesystem::path& file, int width, int height, guint32 rgba) {
  auto pixbuf = Gdk::Pixbuf::create(Gdk::Colorspace::RGB, true, 8, width, height);
  pixbuf->fill(rgba);
  pixbuf->save(file.string(), "png");
}
// Its parts are public: a helper the fixture holds works the bench as the
// fixture does.
class ViewerBench : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    hasDisplay_ = orvik::testing::gtkStarted();
    if (hasDisplay_) Gtk::init_gtkmm_internals();
  }

  void SetUp() override {
    ASSERT_TRUE(hasDisplay_) << "needs a display: run under xvfb-run";
    docs_ = home_.dataHome() / "com.orvik.desk/Documents/Orvik";
    std::filesystem::create_directories(docs_);
    main_ = std::make_unique<Gtk::Window>();
    main_->set_default_size(640, 480);
    overlay_ = Gtk::make_managed<Gtk::Overlay>();
    auto* page = Gtk::make_managed<Gtk::Label>("the page");
    page->set_hexpand(true);
    page->set_vexpand(true);
    overlay_->set_child(*page);
    main_->set_child(*overlay_);
    main_->present();
    surface_ = makeGtkBlockerSurface([this] { return overlay_; });
    blocker_ = std::make_unique<ViewerClickBlocker>(*surface_);
  }

  // The bridge's messages reach `windows`.
  void showViewers(MediaViewers::Windows windows) {
    viewers_ = std::make_unique<MediaViewers>(std::move(windows));
    messages_ = std::make_unique<ViewerMessages>(*viewers_, std::weak_ptr<platform::PageScriptSink>(), policy_);
  }

  // After the test closed its viewer windows: the messages go, then the
  // windows (`dropWindows`), then the cover they held and the main window.
  void tearDownBench(const std::function<void()>& dropWindows) {
    messages_.reset();
    viewers_.reset();
    dropWindows();
    blocker_.reset();
    surface_.reset();
    main_.reset();
    drainMainLoop();
  }

  // Saves `window` as it is drawn now as <name>.png in this test suite's
  // folder.
  static void screenshot(Gtk::Window& window, const std::string& name) {
    saveScreenshot(window, ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name(), name);
  }
  // Runs the main loop for `seconds`: for what has no event to wait for.
  static void settle(double seconds = 0.3) {
    const gint64 until = g_get_monotonic_time() + gint64(seconds * 1e6);
    runMainLoopUntil([&] { return g_get_monotonic_time() >= until; }, seconds + 5);
  }
  // Waits until `window()` is shown at full opacity.
  template <typename Viewer>
  static bool shownFully(Viewer& viewer, double seconds) {
    return runMainLoopUntil(
        [&] { return viewer.window() && viewer.window()->get_mapped() && viewer.window()->get_opacity() >= 1.0; },
        seconds);
  }

  static inline bool hasDisplay_ = false;
  TestHome home_;
  FileAccessPolicy policy_{[this] { return std::vector<std::filesystem::path>{docs_}; }, [this] { return docs_; }};
  platform::GlibMainQueue queue_;
  platform::ScopedMainQueue scopedMain_{queue_};
  std::filesystem::path docs_;
  std::unique_ptr<Gtk::Window> main_;
  Gtk::Overlay* overlay_ = nullptr;
  std::unique_ptr<BlockerSurface> surface_;
  std::unique_ptr<ViewerClickBlocker> blocker_;
  std::unique_ptr<MediaViewers> viewers_;
  std::unique_ptr<ViewerMessages> messages_;
};

}  // namespace orvik::testing
