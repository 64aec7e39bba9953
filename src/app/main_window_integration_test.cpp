// The main window on a (virtual) display of its own with a window manager:
// its title strip and the empty page area render in their fixed colours, in
// both themes, and full screen hides the strip.
#include "app/main_window.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <giomm/menu.h>
#include <gtkmm/init.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/main_titlebar_layout.h"
#include "app/titlebar_icons.h"
#include "calls/control/test_support/recording_call_control.h"
#include "calls/windows/test_support/openbox_display.h"
#include "core/network_monitor.h"
#include "platform/desktop/fake_network_path.h"
#include "platform/identity/app_info.h"
#include "platform/test_support/gtk_started.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/process_maps.h"
#include "platform/test_support/scoped_environment.h"

namespace orvik {
namespace {

struct Rgb {
  int r, g, b;
};

// A widget drawn into memory, as the screen would show it.
class Picture {
 public:
  // Whether the widget draws anything yet: mapped, it still draws nothing
  // until GTK has laid it out for its first frame.
  static bool drawsSomething(Gtk::Widget& widget) {
    GdkPaintable* paintable = gtk_widget_paintable_new(widget.gobj());
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, widget.get_width(), widget.get_height());
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    if (!node) return false;
    gsk_render_node_unref(node);
    return true;
  }

  explicit Picture(Gtk::Widget& widget) : width_(widget.get_width()), height_(widget.get_height()) {
    GdkPaintable* paintable = gtk_widget_paintable_new(widget.gobj());
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width_, height_);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget.gobj()));
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0.0f, 0.0f, static_cast<float>(width_), static_cast<float>(height_));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
    stride_ = static_cast<std::size_t>(width_) * 4;
    pixels_.resize(stride_ * static_cast<std::size_t>(height_));
    gdk_texture_download(texture, pixels_.data(), stride_);
    g_object_unref(texture);
    gsk_render_node_unref(node);
    g_object_unref(paintable);
  }

  // Downloads are premultiplied BGRA in memory; the window is opaque.
  Rgb at(int x, int y) const {
    const guchar* p = pixels_.data() + static_cast<std::size_t>(y) * stride_ + static_cast<std::size_t>(x) * 4;
    return {p[2], p[1], p[0]};
  }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_;
  int height_;
  std::size_t stride_ = 0;
  std::vector<guchar> pixels_;
};

// The strip's texture row `row` laid over `below` (straight alpha).
Rgb textureOver(const std::string& name, int row, Rgb below) {
  const auto file = platform::AppInfo::current().resourcesFolder / "images" / (name + ".png");
  GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  EXPECT_NE(image, nullptr) << file;
  if (!image) return below;
  const guchar* p = gdk_pixbuf_get_pixels(image) + row * gdk_pixbuf_get_rowstride(image);
  const double alpha = gdk_pixbuf_get_has_alpha(image) ? p[3] / 255.0 : 1.0;
  auto mix = [&](int top, int bottom) { return static_cast<int>(top * alpha + bottom * (1 - alpha) + 0.5); };
  Rgb result{mix(p[0], below.r), mix(p[1], below.g), mix(p[2], below.b)};
  g_object_unref(image);
  return result;
}

::testing::AssertionResult near(Rgb actual, Rgb expected, int tolerance) {
  if (std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
      std::abs(actual.b - expected.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got (" << actual.r << ", " << actual.g << ", " << actual.b
                                       << "), expected (" << expected.r << ", " << expected.g << ", " << expected.b
                                       << ") ± " << tolerance;
}

using NoCalls = testing::RecordingCallControl;

class MainWindowIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("GSK_RENDERER", "cairo", 1);
    ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display: run under xvfb-run";
    Gtk::init_gtkmm_internals();
    // A display of the test's own with a window manager: full screen is the
    // window manager's to grant, and no earlier test's window is left on it.
    std::string error;
    openbox_ = orvik::testing::OpenboxDisplay::start({.home = home.path()}, error);
    ASSERT_TRUE(openbox_) << error;
    window = std::make_unique<MainWindow>(nullptr, MainWindowServices{defaults, calls, network, theme, layout});
    window->present();
    ASSERT_TRUE(waitFor([&] { return window->get_mapped() && window->home().get_width() > 0; }));
  }

  void TearDown() override {
    window.reset();
    settle();
    openbox_.reset();
  }

  static bool waitFor(const std::function<bool()>& done) { return orvik::testing::runMainLoopUntil(done, 10.0); }
  static void settle() { orvik::testing::drainMainLoop(); }

  // The darkest pixel of the title text.
  Rgb darkestTitlePixel(const Picture& picture) {
    graphene_rect_t bounds;
    EXPECT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(window->home().titlebar().title().gobj()),
                                          GTK_WIDGET(window->home().gobj()), &bounds));
    Rgb darkest{255, 255, 255};
    for (int y = static_cast<int>(bounds.origin.y); y < static_cast<int>(bounds.origin.y + bounds.size.height); ++y) {
      for (int x = static_cast<int>(bounds.origin.x); x < static_cast<int>(bounds.origin.x + bounds.size.width); ++x) {
        const Rgb p = picture.at(x, y);
        if (p.r + p.g + p.b < darkest.r + darkest.g + darkest.b) darkest = p;
      }
    }
    return darkest;
  }

  void expectStripAndPage(bool dark) {
    settle();
    ASSERT_TRUE(waitFor([&] { return Picture::drawsSomething(window->home()); })) << "the window never drew";
    Picture picture(window->home());
    ASSERT_EQ(window->home().titlebar().get_height(), 24);
    const int x = picture.width() / 4;  // clear of the buttons and the title
    const Rgb below = dark ? Rgb{50, 50, 50} : Rgb{0, 0, 0};
    for (int row : {2, 12, 21}) {
      EXPECT_TRUE(near(picture.at(x, row), textureOver(titlebarTextureName(dark), row, below), 3)) << "row " << row;
    }
    const Rgb page{kPageBackground[0], kPageBackground[1], kPageBackground[2]};
    EXPECT_TRUE(near(picture.at(picture.width() / 2, 24), page, 1));
    EXPECT_TRUE(near(picture.at(picture.width() / 2, picture.height() / 2), page, 1));
    EXPECT_TRUE(near(picture.at(picture.width() - 1, picture.height() - 1), page, 1));
    const Rgb title = dark ? Rgb{kDarkTitleColour[0], kDarkTitleColour[1], kDarkTitleColour[2]}
                           : Rgb{kLightTitleColour[0], kLightTitleColour[1], kLightTitleColour[2]};
    EXPECT_TRUE(near(darkestTitlePixel(picture), title, 12));
  }

  // Settings written by the theme land in this test's folders.
  orvik::testing::TestHome home;
  platform::UserDefaults defaults{home.configHome() / "defaults.json"};
  NoCalls calls;
  NetworkMonitor network{std::make_unique<platform::FakeNetworkPath>()};
  ThemeManager theme{defaults};
  MainTitlebarLayout layout;
  std::unique_ptr<orvik::testing::OpenboxDisplay> openbox_;
  std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowIntegration, TheTitleStripAndTheEmptyPageRenderInTheirColoursInBothThemes) {
  theme.setDarkMode(true);
  expectStripAndPage(true);
  theme.setDarkMode(false);
  expectStripAndPage(false);
}

// Whether `node` or any node inside it is a shadow: GTK's software renderer
// blurs a shadow again in every frame that redraws any of the window.
bool holdsShadow(GskRenderNode* node) {
  if (!node) return false;
  switch (gsk_render_node_get_node_type(node)) {
    case GSK_SHADOW_NODE:
      return true;
    case GSK_CONTAINER_NODE:
      for (guint i = 0; i < gsk_container_node_get_n_children(node); ++i) {
        if (holdsShadow(gsk_container_node_get_child(node, i))) return true;
      }
      return false;
    case GSK_TRANSFORM_NODE:
      return holdsShadow(gsk_transform_node_get_child(node));
    case GSK_OPACITY_NODE:
      return holdsShadow(gsk_opacity_node_get_child(node));
    case GSK_CLIP_NODE:
      return holdsShadow(gsk_clip_node_get_child(node));
    case GSK_ROUNDED_CLIP_NODE:
      return holdsShadow(gsk_rounded_clip_node_get_child(node));
    case GSK_COLOR_MATRIX_NODE:
      return holdsShadow(gsk_color_matrix_node_get_child(node));
    default:
      return false;
  }
}

// The dark strip's title keeps its light halo, drawn once: no frame of the
// window blurs it again.
TEST_F(MainWindowIntegration, TheDarkTitlesHaloIsDrawnOnceNotBlurredInEveryFrame) {
  theme.setDarkMode(true);
  auto frame = [&]() -> GskRenderNode* {
    GdkPaintable* paintable = gtk_widget_paintable_new(GTK_WIDGET(window->home().gobj()));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, window->home().get_width(), window->home().get_height());
    g_object_unref(paintable);
    return gtk_snapshot_free_to_node(snapshot);
  };
  // The theme's change is laid out before the window draws again.
  ASSERT_TRUE(waitFor([&] {
    GskRenderNode* node = frame();
    if (node) gsk_render_node_unref(node);
    return node != nullptr;
  }));
  for (int each = 0; each < 2; ++each) {
    GskRenderNode* node = frame();
    EXPECT_FALSE(holdsShadow(node)) << "frame " << each;
    if (node) gsk_render_node_unref(node);
  }
  Picture picture(window->home());
  graphene_rect_t bounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(window->home().titlebar().title().gobj()),
                                        GTK_WIDGET(window->home().gobj()), &bounds));
  int brightest = 0;
  for (int y = static_cast<int>(bounds.origin.y); y < static_cast<int>(bounds.origin.y + bounds.size.height); ++y) {
    for (int x = static_cast<int>(bounds.origin.x); x < static_cast<int>(bounds.origin.x + bounds.size.width); ++x) {
      const Rgb p = picture.at(x, y);
      brightest = std::max(brightest, p.r + p.g + p.b);
    }
  }
  EXPECT_GT(brightest, 3 * 180) << "the halo around the black title";
  EXPECT_TRUE(near(darkestTitlePixel(picture), Rgb{kDarkTitleColour[0], kDarkTitleColour[1], kDarkTitleColour[2]}, 12));
}

// Every image inside `widget`, depth first.
void collectImages(GtkWidget* widget, std::vector<GtkImage*>& images) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_IMAGE(child)) images.push_back(GTK_IMAGE(child));
    collectImages(child, images);
  }
}

class MainWindowWithMenuIntegration : public MainWindowIntegration {
 protected:
  void SetUp() override {
    MainWindowIntegration::SetUp();
    if (HasFatalFailure()) return;
    auto menu = Gio::Menu::create();
    menu->append("Quit", "app.quit");
    window = std::make_unique<MainWindow>(menu, MainWindowServices{defaults, calls, network, theme, layout});
    window->present();
    ASSERT_TRUE(waitFor([&] { return window->get_mapped() && Picture::drawsSomething(window->home()); }));
  }

  // The strip's images: the menu's and the window controls'.
  std::vector<GtkImage*> stripImages() {
    std::vector<GtkImage*> images;
    collectImages(GTK_WIDGET(window->home().titlebar().gobj()), images);
    return images;
  }

  // Each of the strip's images shows one of the program's own pictures, made
  // for the display scale it is drawn at, in its button's colour: where the
  // icon covers a pixel whole, the pixel is that colour laid over the strip.
  void expectOwnIconsInTheirColour(const char* when) {
    SCOPED_TRACE(when);
    settle();
    ASSERT_TRUE(waitFor([&] { return Picture::drawsSomething(window->home()); })) << "the window never drew";
    const auto images = stripImages();
    ASSERT_GE(images.size(), 4u) << "the menu's icon and the window controls'";
    Picture picture(window->home());
    for (GtkImage* image : images) {
      const auto own = ownIconShown(*Glib::wrap(image));
      ASSERT_TRUE(own) << "not one of the program's icons: "
                       << (gtk_image_get_icon_name(image) ? gtk_image_get_icon_name(image) : "a picture");
      const std::string shown = own->name;
      EXPECT_EQ(own->scale, std::min(gtk_widget_get_scale_factor(GTK_WIDGET(image)), 3)) << shown;

      GdkRGBA colour;
      gtk_style_context_get_color(gtk_widget_get_style_context(GTK_WIDGET(image)), &colour);
      graphene_rect_t bounds;
      ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(image), GTK_WIDGET(window->home().gobj()), &bounds));
      const int left = static_cast<int>(bounds.origin.x), top = static_cast<int>(bounds.origin.y);
      const int right = static_cast<int>(bounds.origin.x + bounds.size.width);
      const int bottom = static_cast<int>(bounds.origin.y + bounds.size.height);
      const Rgb below = picture.at(left, top);  // the image's padding: the button over the strip
      auto over = [&](double ink, int strip) {
        return static_cast<int>(255 * ink * colour.alpha + strip * (1 - colour.alpha) + 0.5);
      };
      const Rgb whole{over(colour.red, below.r), over(colour.green, below.g), over(colour.blue, below.b)};
      int closest = 3 * 255;
      for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
          const Rgb p = picture.at(x, y);
          closest = std::min(closest, std::abs(p.r - whole.r) + std::abs(p.g - whole.g) + std::abs(p.b - whole.b));
        }
      }
      EXPECT_LE(closest, 3 * 8) << shown << ": no pixel in its colour (" << whole.r << ", " << whole.g << ", "
                                << whole.b << ") over (" << below.r << ", " << below.g << ", " << below.b << ")";
    }
  }
};

// The icon theme's symbolic icons are SVGs: drawn at start they bring in the
// SVG renderer for the whole run. The strip draws pictures of its own,
// symbolic still, in both themes and when GTK makes its window buttons anew
// for a maximized window (with the restore icon).
TEST_F(MainWindowWithMenuIntegration, TheStripsButtonsShowTheProgramsOwnIconsInTheirColour) {
  theme.setDarkMode(true);
  expectOwnIconsInTheirColour("dark");
  theme.setDarkMode(false);
  expectOwnIconsInTheirColour("light");
  window->maximize();
  ASSERT_TRUE(waitFor([&] { return window->is_maximized() && Picture::drawsSomething(window->home()); }));
  expectOwnIconsInTheirColour("maximized");
  bool restoreIcon = false;
  for (GtkImage* image : stripImages()) {
    const auto own = ownIconShown(*Glib::wrap(image));
    restoreIcon = restoreIcon || (own && own->name == "window-restore-symbolic");
  }
  EXPECT_TRUE(restoreIcon) << "the maximize button of a maximized window shows the restore icon";
}

// In a process of its own, where nothing drew before the window.
TEST_F(MainWindowWithMenuIntegration, TheStripIsDrawnWithoutTheSvgRenderer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (bool dark : {true, false}) {
          theme.setDarkMode(dark);
          int frames = 0;
          window->add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) { return ++frames < 3; });
          window->queue_draw();
          if (!waitFor([&] { return frames >= 3; })) std::_Exit(3);
        }
        if (stripImages().size() < 4) std::_Exit(2);
        std::_Exit(testing::svgRendererMapped() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(MainWindowIntegration, TheCloseButtonHidesTheWindowAndItComesBack) {
  window->close();
  settle();
  EXPECT_FALSE(window->get_visible());
  window->restore();
  EXPECT_TRUE(waitFor([&] { return window->get_mapped(); }));
}

TEST_F(MainWindowIntegration, FullScreenHidesTheStripAndMovesThePageUp) {
  window->fullscreen();
  ASSERT_TRUE(waitFor([&] { return window->is_fullscreen(); }));
  EXPECT_EQ(layout.contentTopInset(), 0);
  EXPECT_FALSE(window->home().titlebar().get_visible());
  EXPECT_TRUE(defaults.boolValue(MainWindowFrameStore::kWasFullScreenKey));
  window->unfullscreen();
  ASSERT_TRUE(waitFor([&] { return !window->is_fullscreen(); }));
  EXPECT_EQ(layout.contentTopInset(), 24);
  EXPECT_TRUE(window->home().titlebar().get_visible());
  EXPECT_FALSE(defaults.boolValue(MainWindowFrameStore::kWasFullScreenKey));
}

}  // namespace
}  // namespace orvik
