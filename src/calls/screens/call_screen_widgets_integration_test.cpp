// The call-screen kit as GTK widgets under Xvfb: icons from our resources,
// avatars and the badge loading from a local HTTP server (and falling back
// when they cannot), and the call-limit banner's buttons.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include "calls/screens/audio_call_elements.h"
#include "calls/screens/call_avatar_view.h"
#include "calls/screens/call_icon.h"
#include "calls/screens/call_limit_warning_banner.h"
#include "calls/screens/call_screen_css.h"
#include "calls/screens/capsule_shadow_box.h"
#include "calls/screens/glass_background.h"
#include "calls/screens/gold_subscriber_badge.h"
#include "calls/screens/still_shadow.h"
#include "calls/screens/test_support/widget_tree.h"
#include "platform/pictures/still_pictures.h"
#include "platform/test_support/local_web_server.h"
#include "platform/windows/window_teardown.h"

namespace orvik {
namespace {

using testing::iterateUntil;

std::string pngBytes(int size) { return testing::solidPng(size, 0x3080c0ff); }

class CallScreenWidgetsIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::startGtk()) << "needs a display: run under xvfb-run";
    server.route("/face.png", {200, "image/png", pngBytes(64)});
    server.route("/ndx_8_copy.png", {200, "image/png", pngBytes(32)});
    server.route("/broken.png", {200, "image/png", "not an image"});
    owned = std::make_unique<Gtk::Window>();
    owned->set_default_size(300, 300);
  }
  void TearDown() override {
    platform::retireWindow(std::move(owned));
  }

  void show(Gtk::Widget& child) {
    window().set_child(child);
    window().present();
    testing::settle(window());
  }

  orvik::testing::LocalWebServer server;
  CallImageLoader images;
  std::unique_ptr<Gtk::Window> owned;
  Gtk::Window& window() { return *owned; }
};

TEST_F(CallScreenWidgetsIntegration, EveryCallSymbolHasAnIconOfOurs) {
  auto* row = Gtk::make_managed<Gtk::Box>();
  show(*row);
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
  CallIcon::registerIcons();
  for (const char* symbol : {"microphone.fill", "microphone.slash.fill", "video.fill", "video.slash.fill",
                             "speaker.wave.3.fill", "speaker.slash.fill", "phone.fill", "phone.down.fill", "clock.fill",
                             "crown.fill", "xmark", "plus.circle.fill", "rectangle.on.rectangle",
                             "rectangle.on.rectangle.angled", "arrow.right", "arrow.up.left.and.arrow.down.right",
                             "mic.fill", "mic.slash.fill", "speaker.wave.2.fill"}) {
    EXPECT_TRUE(gtk_icon_theme_has_icon(theme, CallIcon::iconNameFor(symbol).c_str())) << symbol;
    row->append(*Gtk::make_managed<CallIcon>(symbol, 24, Rgba::white()));
  }
  EXPECT_EQ(CallIcon::resourceImageFor("microphone.slash.fill"), "call_mic_slash");
  EXPECT_FALSE(CallIcon::resourceImageFor("rectangle.on.rectangle"));
  testing::settle(window());
  EXPECT_FALSE(testing::saveScreenshot(window(), "CallScreenWidgetsIntegration", "icons").empty());
}

TEST_F(CallScreenWidgetsIntegration, AvatarsLoadHttpPicturesAndFallBackToInitials) {
  struct Case {
    const char* what;
    std::string imageUrl;
    std::string defaultURL;
    bool subscribed;
    bool picture;
    AvatarGradient gradient;
    bool initialShown;
  };
  const Case cases[] = {
      {"own picture", server.url("/face.png"), server.url("/ndx_8_copy.png"), false, true, AvatarGradient::purple,
       false},
      {"missing picture", server.url("/missing.png"), server.url("/ndx_8_copy.png"), true, false,
       AvatarGradient::purple, true},
      {"bytes that are no image", server.url("/broken.png"), "", false, false, AvatarGradient::purple, true},
      {"subscriber's default picture with the initial over it", "", server.url("/ndx_8_copy.png"), true, true,
       AvatarGradient::gold, true},
      {"subscriber whose default picture fails: gold initials", "", server.url("/gone.png"), true, false,
       AvatarGradient::gold, true},
  };
  for (const auto& c : cases) {
    auto* avatar = Gtk::make_managed<CallAvatarView>(56, c.defaultURL, &images);
    show(*avatar);
    const std::size_t before = server.requests().size();
    avatar->setParty(c.imageUrl, "bob_7", c.subscribed);
    EXPECT_TRUE(iterateUntil([&] { return server.requests().size() > before; })) << c.what;
    if (c.picture) {
      EXPECT_TRUE(iterateUntil([&] { return avatar->showsPicture(); })) << c.what;
    } else {
      testing::settle(window());
      EXPECT_FALSE(avatar->showsPicture()) << c.what;
    }
    EXPECT_EQ(avatar->content().gradient, c.gradient) << c.what;
    EXPECT_EQ(avatar->initialLabel().get_visible(), c.initialShown) << c.what;
    EXPECT_EQ(avatar->initialLabel().get_text(), "B") << c.what;
  }
}

TEST_F(CallScreenWidgetsIntegration, AvatarsNeverOpenLocalFiles) {
  auto* avatar = Gtk::make_managed<CallAvatarView>(56, server.url("/ndx_8_copy.png"), &images);
  show(*avatar);
  avatar->setParty("file:///etc/hostname", "", false);
  testing::settle(window());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(avatar->showsPicture());
  EXPECT_EQ(avatar->initialLabel().get_text(), "?");
}

TEST_F(CallScreenWidgetsIntegration, ABadgeWithoutItsImageShowsTheGoldCrown) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  auto* failing = Gtk::make_managed<GoldSubscriberBadge>(34, server.url("/no-badge.png"), &images);
  auto* loading = Gtk::make_managed<GoldSubscriberBadge>(34, server.url("/face.png"), &images);
  auto* glass = Gtk::make_managed<GlassBackground>(12);
  glass->set_size_request(60, 34);
  box->append(*failing);
  box->append(*loading);
  box->append(*glass);
  show(*box);
  EXPECT_TRUE(iterateUntil([&] { return loading->showsImage(); }));
  EXPECT_TRUE(iterateUntil([&] { return server.received("/no-badge.png"); }));
  testing::settle(window());
  EXPECT_FALSE(failing->showsImage());
  auto* crown = dynamic_cast<CallIcon*>(testing::findByName(*failing, "gold-subscriber-badge")->get_first_child()
                                            ->get_first_child());
  ASSERT_NE(crown, nullptr);
  EXPECT_EQ(crown->symbol(), "crown.fill");
  EXPECT_EQ(crown->get_pixel_size(), 16);  // 0.48 × 34
  testing::saveScreenshot(window(), "CallScreenWidgetsIntegration", "badges");
}

TEST_F(CallScreenWidgetsIntegration, TheLimitBannersButtonsRunTheirOwnActionOnly) {
  auto* banner = Gtk::make_managed<CallLimitWarningBanner>();
  int extended = 0, closed = 0;
  banner->onExtend = [&] { ++extended; };
  banner->onClose = [&] { ++closed; };
  banner->setContent("Free calls end after 40 minutes. This call ends in 5 minutes unless you extend it, which "
                     "you can do twice per call.",
                     false);
  show(*banner);
  EXPECT_FALSE(banner->extendButton().get_visible());
  EXPECT_TRUE(banner->textLabel().get_wrap());
  testing::saveScreenshot(window(), "CallScreenWidgetsIntegration", "limit-banner-no-extend");
  banner->setContent("This call ends in 5 minutes.", true);
  testing::settle(window());
  EXPECT_TRUE(banner->extendButton().get_visible());
  testing::saveScreenshot(window(), "CallScreenWidgetsIntegration", "limit-banner-extend");
  testing::click(&banner->closeButton());
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(extended, 0);
  testing::click(&banner->extendButton());
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(extended, 1);
}

// A screen restyles from its model on every change, the call timer's tick
// included: the same rules again must not make GTK style the window anew.
TEST_F(CallScreenWidgetsIntegration, TheSameRulesAgainLeaveAWidgetsStyleAlone) {
  auto* label = Gtk::make_managed<Gtk::Label>("00:07");
  show(*label);
  const auto provider = [&] { return g_object_get_data(G_OBJECT(label->gobj()), "orvik-call-screen-css"); };
  setWidgetCss(*label, "label { color: rgb(201, 168, 76); }");
  void* first = provider();
  ASSERT_NE(first, nullptr);
  setWidgetCss(*label, "label { color: rgb(201, 168, 76); }");
  EXPECT_EQ(provider(), first);
  setWidgetCss(*label, "label { color: white; }");
  EXPECT_NE(provider(), first);
}

// The pixels of a node drawn at `scale` into a surface covering `area`.
std::vector<std::uint8_t> drawnPixels(GskRenderNode* node, const graphene_rect_t& area, int scale) {
  const int width = static_cast<int>(area.size.width * scale), height = static_cast<int>(area.size.height * scale);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  cairo_translate(cr, -area.origin.x, -area.origin.y);
  gsk_render_node_draw(node, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const auto* data = cairo_image_surface_get_data(surface);
  std::vector<std::uint8_t> pixels(data, data + cairo_image_surface_get_stride(surface) * height);
  cairo_surface_destroy(surface);
  return pixels;
}

// A shadow under something that redraws every frame is blurred once: it
// looks exactly as GTK's own shadow of the same shape, wherever it is put,
// and is blurred again only for a new shape or colour.
TEST_F(CallScreenWidgetsIntegration, AStillShadowIsGtksShadowBlurredOnceForEachShapeAndColour) {
  StillShadow still;
  const GdkRGBA black{0, 0, 0, 0.5f};
  struct Step {
    const char* what;
    graphene_rect_t box;
    float radius;
    GdkRGBA colour;
    int blurs;  // so far
  };
  const Step steps[] = {
      {"the first draw", GRAPHENE_RECT_INIT(40, 30, 130, 130), 65, black, 1},
      {"the same shadow moved", GRAPHENE_RECT_INIT(71.5f, 12.25f, 130, 130), 65, black, 1},
      {"another size", GRAPHENE_RECT_INIT(40, 30, 192, 108), 12, black, 2},
      {"another colour", GRAPHENE_RECT_INIT(40, 30, 192, 108), 12, GdkRGBA{0, 0, 0, 0.2f}, 3},
  };
  for (const Step& step : steps) {
    GskRoundedRect outline;
    gsk_rounded_rect_init_from_rect(&outline, &step.box, step.radius);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    still.append(snapshot, nullptr, outline, step.colour, 0, 8, 16);
    GskRenderNode* drawn = gtk_snapshot_free_to_node(snapshot);
    ASSERT_NE(drawn, nullptr) << step.what;
    GskRenderNode* gtks = gsk_outset_shadow_node_new(&outline, &step.colour, 0, 8, 0, 16);
    graphene_rect_t area;
    gsk_render_node_get_bounds(gtks, &area);
    // Whole pixels around both: the moved shadow sits between pixels.
    graphene_rect_inset(&area, -2, -2);
    area = GRAPHENE_RECT_INIT(std::floor(area.origin.x), std::floor(area.origin.y), std::ceil(area.size.width) + 1,
                              std::ceil(area.size.height) + 1);
    const auto ours = drawnPixels(drawn, area, 1), theirs = drawnPixels(gtks, area, 1);
    ASSERT_EQ(ours.size(), theirs.size());
    int worst = 0;
    double total = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const int difference = std::abs(int(ours[i]) - int(theirs[i]));
      worst = std::max(worst, difference);
      total += difference;
    }
    // Between pixels it is resampled: the edge of its hole is smoothed a
    // little differently, nothing else.
    const bool between = step.box.origin.x != std::floor(step.box.origin.x);
    EXPECT_LE(worst, between ? 24 : 3) << step.what;
    EXPECT_LT(total / double(ours.size()), between ? 0.5 : 0.05) << step.what;
    EXPECT_EQ(still.blurs(), step.blurs) << step.what;
    gsk_render_node_unref(drawn);
    gsk_render_node_unref(gtks);
  }
}

// The call controls float over the video, which redraws all of their
// window with every picture: their layer draws each bar's shadow from one
// blur, looking as the bar's CSS shadow did, faded with the bar, and a
// redraw does not blur it again.
TEST_F(CallScreenWidgetsIntegration, ACapsulesLayerDrawsItsShadowAsCssDidBlurredOnce) {
  const std::string capsule = "box { border-radius: 9999px; background-color: rgba(40, 40, 40, 0.6);";
  auto bar = [&](bool cssShadow) {
    auto* widget = Gtk::make_managed<Gtk::Box>();
    widget->set_size_request(180, 64);
    widget->set_margin_start(40);
    widget->set_margin_end(40);
    widget->set_margin_top(30);
    widget->set_margin_bottom(50);
    setWidgetCss(*widget, capsule + (cssShadow ? " box-shadow: 0 8px 16px rgba(0, 0, 0, 0.5); }" : " }"));
    return widget;
  };
  // Side by side on white: GTK's own shadow on the left, the layer's on the
  // right, each bar in a layer of the same size.
  auto* page = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  page->set_halign(Gtk::Align::START);
  page->set_valign(Gtk::Align::START);
  setWidgetCss(*page, "box { background-color: white; }");
  auto* cssLayer = Gtk::make_managed<Gtk::Box>();
  auto* cssBar = bar(true);
  cssLayer->append(*cssBar);
  auto* layer = Gtk::make_managed<CapsuleShadowBox>();
  auto* ourBar = bar(false);
  layer->append(*ourBar);
  layer->setShadow(*ourBar, [] { return CapsuleShadow{{0, 0, 0, 0.5f}, 8, 16}; });
  page->append(*cssLayer);
  page->append(*layer);
  window().set_default_size(600, 300);
  show(*page);

  const int offset = cssLayer->get_width();
  ASSERT_EQ(offset, 260);
  ASSERT_EQ(layer->get_width(), offset);
  for (const double opacity : {1.0, 0.4}) {
    cssBar->set_opacity(opacity);
    ourBar->set_opacity(opacity);
    const testing::WidgetPicture picture = testing::drawnPicture(*page);
    ASSERT_TRUE(picture.valid());
    int worst = 0;
    double total = 0;
    int samples = 0;
    for (int y = 0; y < page->get_height(); ++y) {
      for (int x = 0; x < offset; ++x) {
        const BarColour theirs = picture.at(x, y), ours = picture.at(x + offset, y);
        const int difference = testing::colourDistance(theirs, ours);
        worst = std::max(worst, difference);
        total += difference;
        ++samples;
      }
    }
    // Faded, the bar's own shadow was faded together with the bar over it
    // and the layer's is faded apart: under the see-through glass they
    // differ by a shade or two.
    EXPECT_LE(worst, opacity < 1 ? 15 : 6) << "at opacity " << opacity;
    EXPECT_LT(total / samples, 0.1) << "at opacity " << opacity << ", worst " << worst;
    // And there is a shadow to compare: darker below the bar than beside it.
    const BarColour below = picture.at(offset + 130, 30 + 64 + 8), beside = picture.at(offset + 5, 5);
    EXPECT_LT(below.r + 20, beside.r) << "at opacity " << opacity;
  }
  for (int i = 0; i < 5; ++i) {
    layer->queue_draw();
    ASSERT_TRUE(testing::drawnPicture(*page).valid());
  }
  EXPECT_EQ(layer->blurs(), 1);
}

// The dark screen's glow from the top is drawn once per size, and looks as
// the CSS gradient it stands in for.
TEST_F(CallScreenWidgetsIntegration, TheRadialGlowBoxLooksAsItsCssGradientWould) {
  const std::string background = "box { background-color: rgb(14, 6, 32); }";
  auto* css = Gtk::make_managed<Gtk::Box>();
  setWidgetCss(*css, "box { background-color: rgb(14, 6, 32); background-image: radial-gradient(circle 380px at 50% "
                     "-10%, rgba(100, 40, 180, 0.45), rgba(30, 10, 60, 0.95) 50%, transparent 100%); }");
  show(*css);
  const auto expected = testing::drawnPicture(*css);
  ASSERT_TRUE(expected.valid());
  auto* ours = Gtk::make_managed<RadialGlowBox>(Gtk::Orientation::VERTICAL);
  setWidgetCss(*ours, background);
  ours->setGlowing(true);
  show(*ours);
  const auto drawn = testing::drawnPicture(*ours);
  ASSERT_TRUE(drawn.valid());
  ASSERT_EQ(drawn.width(), expected.width());
  for (const auto& [x, y] : std::vector<std::pair<double, double>>{
           {150, 2}, {150, 100}, {20, 60}, {280, 200}, {150, 290}, {5, 295}}) {
    EXPECT_LE(testing::colourDistance(drawn.at(x, y), expected.at(x, y)), 6) << x << ", " << y;
  }
  // Unlit, only the background colour.
  ours->setGlowing(false);
  const auto unlit = testing::drawnPicture(*ours);
  EXPECT_LE(testing::colourDistance(unlit.at(150, 2), BarColour{14, 6, 32}), 3);
}

// A sharp black-to-white edge runs down the middle of the overlay, and a
// clear pane sits across it in the middle: under the pane the edge comes out
// smeared (black turned grey, white dimmed), above and below it stays sharp.
// A pane faded out frosts nothing, and neither does the glass of a window
// drawn by GTK's cairo renderer (as here) unless it is asked to.
TEST_F(CallScreenWidgetsIntegration, AGlassPaneBlursTheEdgeBehindItAndNothingElse) {
  using Frosting = FrostedGlassOverlay::Frosting;
  struct Case {
    Frosting frosting;
    double paneOpacity;
    bool blurred;
  };
  for (const Case c : {Case{Frosting::always, 1.0, true}, Case{Frosting::always, 0.0, false},
                       Case{Frosting::whereTheGpuDraws, 1.0, false}}) {
    SCOPED_TRACE(std::to_string(c.paneOpacity) + (c.frosting == Frosting::always ? " always" : " on a GPU"));
    auto* overlay = Gtk::make_managed<FrostedGlassOverlay>(c.frosting);
    overlay->set_size_request(200, 120);
    auto* edge = Gtk::make_managed<Gtk::Box>();
    setWidgetCss(*edge, "box { background-image: linear-gradient(to right, black 50%, white 50%); }");
    overlay->set_child(*edge);
    auto* pane = Gtk::make_managed<Gtk::Box>();
    pane->set_size_request(120, 40);
    pane->set_halign(Gtk::Align::CENTER);
    pane->set_valign(Gtk::Align::CENTER);
    pane->set_opacity(c.paneOpacity);
    overlay->add_overlay(*pane);
    overlay->addGlassPane(*pane);
    show(*overlay);
    ASSERT_TRUE(platform::drawsWithCairo(GTK_WIDGET(overlay->gobj())));
    const auto picture = testing::drawnPicture(*overlay);
    ASSERT_TRUE(picture.valid());
    const double middle = picture.width() / 2.0, y = picture.height() / 2.0;
    const BarColour black{0, 0, 0}, white{255, 255, 255};
    // Outside the pane the edge is as sharp as it was drawn.
    EXPECT_EQ(testing::colourDistance(picture.at(middle - 6, 10), black), 0);
    EXPECT_EQ(testing::colourDistance(picture.at(middle + 6, 10), white), 0);
    EXPECT_EQ(overlay->frostedPaneCount(), c.blurred ? 1 : 0);
    const int darkSide = testing::colourDistance(picture.at(middle - 6, y), black);
    const int lightSide = testing::colourDistance(picture.at(middle + 6, y), white);
    if (c.blurred) {
      EXPECT_GT(darkSide, 3 * 40);
      EXPECT_GT(lightSide, 3 * 40);
      // Far from the edge the glass shows the colour behind it.
      EXPECT_LE(testing::colourDistance(picture.at(middle - 58, y), black), 3 * 40);
    } else {
      EXPECT_EQ(darkSide, 0);
      EXPECT_EQ(lightSide, 0);
    }
    if (c.blurred) testing::saveScreenshot(*overlay, "CallScreenWidgetsIntegration", "glass-pane-frosted");
  }
}

}  // namespace
}  // namespace orvik
