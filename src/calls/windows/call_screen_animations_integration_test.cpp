// The call screens' animations as drawn, on an X display of the test's own
// with a window manager (openbox). Time is the main queue's: a VirtualQueue,
// so each check sets the moment a frame is drawn at and reads the look that
// frame drew: an opacity, a scale or an offset strictly between the ends.
// And what nobody can see is not drawn: a hidden or minimised window's
// endless animations stop ticking, and come back with the window.
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "calls/control/shared/call_strings.h"
#include "calls/screens/audio_call_elements.h"
#include "calls/screens/audio_call_view.h"
#include "calls/screens/call_ended_overlay.h"
#include "calls/screens/screen_recording_views.h"
#include "calls/screens/screen_share_picker_view.h"
#include "calls/screens/test_support/widget_tree.h"
#include "calls/screens/video_call_controls_gtk.h"
#include "calls/screens/video_call_view.h"
#include "calls/screens/video_overlays.h"
#include "calls/windows/floating_call_panel_gtk.h"
#include "calls/windows/incoming_call_panel_gtk.h"
#include "calls/windows/pre_call_window_gtk.h"
#include "calls/windows/test_support/openbox_display.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/settings/user_defaults.h"
#include "platform/test_support/log_capture.h"
#include "platform/test_support/temp_dir.h"
#include "platform/ui/cross_fade_label.h"
#include "platform/ui/frame_animation.h"
#include "platform/windows/window_teardown.h"

#include <gtk/gtk.h>

namespace orvik {
namespace {

using testing::iterateUntil;

// One display and window manager for the whole test process.
testing::OpenboxDisplay* sharedDisplay(std::string& why) {
  static orvik::testing::TempDir home;
  static std::unique_ptr<testing::OpenboxDisplay> display;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    const testing::OpenboxDisplay::Options screen{.home = home.path()};
    if (auto unavailable = testing::OpenboxDisplay::unavailable(screen)) {
      failure = *unavailable;
    } else if (!testing::startGtk()) {
      failure = "needs a display: run under xvfb-run";
    } else {
      display = testing::OpenboxDisplay::start(screen, failure);
    }
  }
  why = failure;
  return display.get();
}

class CallScreenAnimationsIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    display_ = sharedDisplay(why);
    ASSERT_TRUE(display_) << why;
  }

  void TearDown() override {
    platform::retireWindow(std::move(window_));
    iterateUntil([] { return false; }, 0.1);
    EXPECT_EQ(warnings_.lines(), std::vector<std::string>{}) << "GTK warned while the screens came and went";
  }

  Gtk::Window& show(Gtk::Widget& child, int width = 420, int height = 640) {
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(width, height);
    window_->set_child(child);
    window_->present();
    EXPECT_TRUE(iterateUntil([&] { return display_->managed(window_->gobj()) && child.get_mapped(); }, 30.0))
        << "openbox did not take the window within 30 s";
    testing::settle(*window_);
    return *window_;
  }

  // Moves the clock on by `seconds` and lets the animation draw one frame
  // at that moment.
  ::testing::AssertionResult drawAfter(double seconds, const FrameAnimation& animation) {
    const auto before = animation.frameCount();
    queue_.advance(seconds);
    if (iterateUntil([&] { return animation.frameCount() > before; }, 5.0)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no frame drawn after " << seconds << " s";
  }

  // Frames the animation draws while `seconds` of the clock pass in small
  // steps, each followed by a frame of the display: a frame due at a step is
  // drawn at that step however slowly the machine runs, so the count is the
  // animation's and not the load's. A window nobody sees has no frames to
  // wait for.
  std::uint64_t framesOver(double seconds, const FrameAnimation& animation) {
    const auto before = animation.frameCount();
    for (double t = 0; t < seconds; t += 1.0 / 60) {
      queue_.advance(1.0 / 60);
      nextDisplayFrame();
    }
    return animation.frameCount() - before;
  }

  // Whether the window can be seen: mapped, and not minimised.
  bool windowSeen() const {
    GtkWidget* window = window_ ? GTK_WIDGET(window_->gobj()) : nullptr;
    GdkSurface* surface = window ? gtk_native_get_surface(GTK_NATIVE(window)) : nullptr;
    return surface && gtk_widget_get_mapped(window) &&
           (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) == 0;
  }

  void nextDisplayFrame() {
    if (!windowSeen()) {
      iterateUntil([] { return false; }, 0.02);
      return;
    }
    GtkWidget* window = GTK_WIDGET(window_->gobj());
    GdkFrameClock* clock = gdk_surface_get_frame_clock(gtk_native_get_surface(GTK_NATIVE(window)));
    const gint64 counter = gdk_frame_clock_get_frame_counter(clock);
    gtk_widget_queue_draw(window);
    EXPECT_TRUE(iterateUntil([&] { return gdk_frame_clock_get_frame_counter(clock) > counter; }, 10.0))
        << "the display drew no frame";
  }

  testing::OpenboxDisplay* display_ = nullptr;
  platform::VirtualQueue queue_;
  platform::ScopedMainQueue main_{queue_};
  CallStrings strings_{[](const std::string&) {}};
  // GTK's warnings and criticals while the test runs: none is expected.
  testing::LogCapture warnings_{testing::LogCapture::Source::glibWarnings};
  std::unique_ptr<Gtk::Window> window_;
};

bool between(double value, double a, double b) { return value > std::min(a, b) && value < std::max(a, b); }

// ---------------------------------------------------------------- audio call screen

TEST_F(CallScreenAnimationsIntegration, TheAudioGlowBreathesFromATextureAtTenFramesASecond) {
  AudioCallViewModel model(strings_);
  auto* view = Gtk::make_managed<AudioCallView>(model, strings_, AudioCallActions{}, AudioCallViewOptions{});
  show(*view);
  BreathingGlow& glow = view->glow();
  ASSERT_TRUE(iterateUntil([&] { return glow.animation().isRunning(); }));
  ASSERT_TRUE(drawAfter(1.1, glow.animation()));  // half way out: ease-in-out at 0.5
  EXPECT_NEAR(glow.glowScale(), 1.075, 0.005);
  EXPECT_NEAR(glow.glowOpacity(), 0.4, 0.01);
  {
    // As drawn: the disc's middle is the accent at 0.15 × 0.4 (premultiplied).
    testing::WidgetPicture picture = testing::drawnPicture(glow);
    ASSERT_TRUE(picture.valid());
    const BarColour centre = picture.at(picture.width() / 2.0, picture.height() / 2.0);
    EXPECT_NEAR(centre.b, 255 * 0.15 * 0.4, 2.5);
    EXPECT_NEAR(centre.r, 155 * 0.15 * 0.4, 2.5);
  }
  ASSERT_TRUE(drawAfter(1.65, glow.animation()));  // at 2.75 s: a quarter of the way back in
  EXPECT_TRUE(between(glow.glowScale(), 1.075, 1.15)) << glow.glowScale();
  EXPECT_TRUE(between(glow.glowOpacity(), 0.2, 0.4)) << glow.glowOpacity();

  // Between its frames it leaves the frame clock alone: a second of the
  // clock brings about ten frames, not sixty.
  const auto frames = framesOver(1.0, glow.animation());
  EXPECT_GE(frames, 7u);
  EXPECT_LE(frames, 12u);
}

// What GTK's software renderer does again in every frame it draws: it
// copies each texture of the window whole (converting it when it is not in
// the renderer's own layout), and blurs each shadow in the area redrawn.
struct FrameWork {
  std::vector<std::string> oversizedPictures;
  std::vector<std::string> blursInTheGlow;
  // Every drawing (a leaf of the tree) and where it lands in the window.
  std::vector<std::pair<GskRenderNode*, graphene_rect_t>> drawings;
};

void collectFrameWork(GskRenderNode* node, double scale, const graphene_point_t& offset, const graphene_rect_t& glow,
                      FrameWork& work) {
  graphene_rect_t bounds;
  gsk_render_node_get_bounds(node, &bounds);
  const graphene_rect_t placed = GRAPHENE_RECT_INIT(static_cast<float>(offset.x + bounds.origin.x * scale),
                                                    static_cast<float>(offset.y + bounds.origin.y * scale),
                                                    static_cast<float>(bounds.size.width * scale),
                                                    static_cast<float>(bounds.size.height * scale));
  switch (gsk_render_node_get_node_type(node)) {
    case GSK_CONTAINER_NODE:
      for (guint i = 0; i < gsk_container_node_get_n_children(node); ++i) {
        collectFrameWork(gsk_container_node_get_child(node, i), scale, offset, glow, work);
      }
      break;
    case GSK_TRANSFORM_NODE: {
      float sx = 1, sy = 1, dx = 0, dy = 0;
      GskTransform* transform = gsk_transform_node_get_transform(node);
      if (gsk_transform_get_category(transform) < GSK_TRANSFORM_CATEGORY_2D_AFFINE) break;
      gsk_transform_to_affine(transform, &sx, &sy, &dx, &dy);
      const graphene_point_t moved = GRAPHENE_POINT_INIT(static_cast<float>(offset.x + dx * scale),
                                                         static_cast<float>(offset.y + dy * scale));
      collectFrameWork(gsk_transform_node_get_child(node), scale * std::max(sx, sy), moved, glow, work);
      break;
    }
    case GSK_OPACITY_NODE:
      collectFrameWork(gsk_opacity_node_get_child(node), scale, offset, glow, work);
      break;
    case GSK_CLIP_NODE:
      collectFrameWork(gsk_clip_node_get_child(node), scale, offset, glow, work);
      break;
    case GSK_ROUNDED_CLIP_NODE:
      collectFrameWork(gsk_rounded_clip_node_get_child(node), scale, offset, glow, work);
      break;
    case GSK_COLOR_MATRIX_NODE:
      collectFrameWork(gsk_color_matrix_node_get_child(node), scale, offset, glow, work);
      break;
    case GSK_DEBUG_NODE:
      collectFrameWork(gsk_debug_node_get_child(node), scale, offset, glow, work);
      break;
    case GSK_SHADOW_NODE:
      collectFrameWork(gsk_shadow_node_get_child(node), scale, offset, glow, work);
      break;
    case GSK_TEXTURE_NODE: {
      GdkTexture* texture = gsk_texture_node_get_texture(node);
      // Twice the size shown is what a display scaled by two needs.
      if (gdk_texture_get_width(texture) > 2 * placed.size.width + 2 ||
          gdk_texture_get_height(texture) > 2 * placed.size.height + 2) {
        work.oversizedPictures.push_back(std::to_string(gdk_texture_get_width(texture)) + "x" +
                                         std::to_string(gdk_texture_get_height(texture)) + " shown at " +
                                         std::to_string(placed.size.width) + "x" +
                                         std::to_string(placed.size.height));
      }
      break;
    }
    case GSK_OUTSET_SHADOW_NODE:
    case GSK_INSET_SHADOW_NODE: {
      const float blur = gsk_render_node_get_node_type(node) == GSK_OUTSET_SHADOW_NODE
                             ? gsk_outset_shadow_node_get_blur_radius(node)
                             : gsk_inset_shadow_node_get_blur_radius(node);
      if (blur > 0 && graphene_rect_intersection(&placed, &glow, nullptr)) {
        work.blursInTheGlow.push_back("a shadow blurred by " + std::to_string(blur));
      }
      break;
    }
    default:
      work.drawings.emplace_back(node, placed);
      break;
  }
}

// The window's drawing as GTK's next frame would make it.
GskRenderNode* windowFrame(Gtk::Window& window) {
  GdkPaintable* paintable = gtk_widget_paintable_new(GTK_WIDGET(window.gobj()));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, window.get_width(), window.get_height());
  g_object_unref(paintable);
  return gtk_snapshot_free_to_node(snapshot);
}

// The glow redraws its part of the window ten times a second for as long
// as the call lasts: nothing in the window may cost the renderer more in
// each of those frames than copying a few pixels.
TEST_F(CallScreenAnimationsIntegration, TheGlowsFramesNeitherBlurNorCopyAPictureLargerThanItIsShown) {
  orvik::testing::TempDir dir;
  const auto logo = dir / "logo.svg";
  // As the program's logo: drawn at 500 × 500 unless asked otherwise.
  std::ofstream(logo) << "<svg xmlns='http://www.w3.org/2000/svg' width='500' height='500'>"
                         "<circle cx='250' cy='250' r='240' fill='#9b30ff'/></svg>";
  AudioCallViewModel model(strings_);
  model.update([](AudioCallViewState& s) { s.isConnected = true; });
  AudioCallViewOptions options;
  options.logoFile = logo;
  auto* view = Gtk::make_managed<AudioCallView>(model, strings_, AudioCallActions{}, options);
  Gtk::Window& window = show(*view);
  ASSERT_TRUE(iterateUntil([&] { return view->glow().animation().isRunning(); }));

  graphene_rect_t glow;
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(view->glow().gobj()), GTK_WIDGET(window.gobj()), &glow));
  // The glow grows by 15 % about its middle.
  graphene_rect_inset(&glow, -glow.size.width * 0.075f, -glow.size.height * 0.075f);
  GskRenderNode* frame = windowFrame(window);
  ASSERT_NE(frame, nullptr);
  FrameWork work;
  collectFrameWork(frame, 1, GRAPHENE_POINT_INIT(0, 0), glow, work);
  EXPECT_EQ(work.oversizedPictures, std::vector<std::string>{});
  EXPECT_EQ(work.blursInTheGlow, std::vector<std::string>{});

  // GTK redraws what differs from the frame before. A cairo drawing it can
  // only tell apart by identity: after a frame of the glow, each one not
  // inside the glow's area must be the same drawing as before, or GTK
  // redraws all it covers (a backdrop drawn anew covers the window).
  ASSERT_TRUE(drawAfter(0.3, view->glow().animation()));
  GskRenderNode* next = windowFrame(window);
  ASSERT_NE(next, nullptr);
  FrameWork after;
  collectFrameWork(next, 1, GRAPHENE_POINT_INIT(0, 0), glow, after);
  std::vector<std::string> drawnAnew;
  for (const auto& [node, placed] : after.drawings) {
    if (gsk_render_node_get_node_type(node) != GSK_CAIRO_NODE) continue;
    if (graphene_rect_contains_rect(&glow, &placed)) continue;
    const bool same = std::any_of(work.drawings.begin(), work.drawings.end(),
                                  [node = node](const auto& before) { return before.first == node; });
    if (!same) drawnAnew.push_back("a drawing over " + std::to_string(placed.size.width) + "x" +
                                   std::to_string(placed.size.height));
  }
  EXPECT_EQ(drawnAnew, std::vector<std::string>{});
  gsk_render_node_unref(next);
  gsk_render_node_unref(frame);
}

TEST_F(CallScreenAnimationsIntegration, TheAudioDotsPulseOutOfStepAndFadeWhenTheCallConnects) {
  AudioCallViewModel model(strings_);
  auto* view = Gtk::make_managed<AudioCallView>(model, strings_, AudioCallActions{}, AudioCallViewOptions{});
  show(*view);
  std::vector<PulsingDot*> dots;
  for (auto* child = view->pulsingDots().get_first_child(); child; child = child->get_next_sibling()) {
    dots.push_back(dynamic_cast<PulsingDot*>(child));
  }
  ASSERT_EQ(dots.size(), 3u);
  ASSERT_TRUE(iterateUntil([&] { return dots[2]->animation().isRunning(); }));
  ASSERT_TRUE(drawAfter(0.4, dots[0]->animation()));
  iterateUntil([&] { return dots[2]->animation().frameCount() > 0; }, 1.0);
  EXPECT_TRUE(between(dots[0]->dotScale(), 0.7, 1.1)) << dots[0]->dotScale();
  EXPECT_TRUE(between(dots[0]->dotOpacity(), 0.4, 1.0)) << dots[0]->dotOpacity();
  // The third dot waits 0.5 s before it moves.
  EXPECT_DOUBLE_EQ(dots[2]->dotScale(), 0.7);

  // Connected: the row fades out over 0.3 s, then goes.
  model.update([](AudioCallViewState& s) { s.isConnected = true; });
  Gtk::Widget& row = view->pulsingDots();
  EXPECT_TRUE(row.get_visible());
  iterateUntil([] { return false; }, 0.05);
  queue_.advance(0.15);
  ASSERT_TRUE(iterateUntil([&] { return row.get_opacity() < 0.99; }, 3.0));
  EXPECT_TRUE(between(row.get_opacity(), 0, 1)) << row.get_opacity();
  queue_.advance(0.2);
  EXPECT_TRUE(iterateUntil([&] { return !row.get_visible(); }, 3.0));
}

TEST_F(CallScreenAnimationsIntegration, TheMutedPillAndTheLimitBannerComeInOverAQuarterSecond) {
  AudioCallViewModel model(strings_);
  model.update([](AudioCallViewState& s) { s.isConnected = true; });
  auto* view = Gtk::make_managed<AudioCallView>(model, strings_, AudioCallActions{}, AudioCallViewOptions{});
  show(*view);
  EXPECT_FALSE(view->mutedPill().get_visible());
  EXPECT_FALSE(view->limitBannerLayer().get_visible());

  model.update([](AudioCallViewState& s) {
    s.remoteMuted = true;
    s.limitWarning = "Your call ends in 2 minutes";
  });
  AnimationBin& banner = view->limitBannerLayer();
  EXPECT_TRUE(view->mutedPill().get_visible());
  EXPECT_TRUE(banner.get_visible());
  EXPECT_LT(banner.look().offsetY, -100);  // above the top edge
  ASSERT_TRUE(drawAfter(0.125, banner.animation()));
  EXPECT_TRUE(between(banner.look().offsetY, -132, 0)) << banner.look().offsetY;
  EXPECT_TRUE(between(banner.look().opacity, 0, 1)) << banner.look().opacity;
  EXPECT_TRUE(between(view->mutedPill().get_opacity(), 0, 1)) << view->mutedPill().get_opacity();
  ASSERT_TRUE(drawAfter(0.2, banner.animation()) || !banner.animation().isRunning());
  EXPECT_EQ(banner.look(), AnimationBin::Look{});

  // Closed: it slides back out and goes.
  model.update([](AudioCallViewState& s) { s.limitWarning.reset(); });
  ASSERT_TRUE(drawAfter(0.125, banner.animation()));
  EXPECT_TRUE(between(banner.look().offsetY, -400, 0)) << banner.look().offsetY;
  queue_.advance(0.2);
  EXPECT_TRUE(iterateUntil([&] { return !banner.get_visible(); }, 3.0));
}

// ---------------------------------------------------------------- video call screen

class VideoCallScreenAnimationsIntegration : public CallScreenAnimationsIntegration {
 protected:
  void SetUp() override {
    CallScreenAnimationsIntegration::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    model_ = std::make_unique<VideoCallViewModel>(strings_);
    VideoCallViewOptions options;
    options.defaults = &defaults_;
    view_ = Gtk::make_managed<VideoCallView>(*model_, strings_, VideoCallActions{}, std::move(options));
    show(*view_, 640, 480);
  }

  orvik::testing::TempDir folder_;
  platform::UserDefaults defaults_{folder_.path() / "defaults.json"};
  std::unique_ptr<VideoCallViewModel> model_;
  VideoCallView* view_ = nullptr;
};

TEST_F(VideoCallScreenAnimationsIntegration, TheControlsFadeOverFourTenthsOfASecond) {
  model_->set(&VideoCallFields::isConnected, true);
  iterateUntil([] { return false; }, 0.05);
  VideoCalleeChip& chip = view_->calleeChip();
  ASSERT_DOUBLE_EQ(chip.get_opacity(), 1);
  view_->autoHide().clicked();  // a click on the video hides them
  queue_.advance(0.2);
  ASSERT_TRUE(iterateUntil([&] { return chip.get_opacity() < 0.99; }, 3.0));
  EXPECT_NEAR(chip.get_opacity(), 0.5, 0.02);  // ease-in-out, half way
  EXPECT_NEAR(view_->controlsBar().get_opacity(), 0.5, 0.02);
  EXPECT_FALSE(view_->controlsBar().get_can_target());
  queue_.advance(0.25);
  EXPECT_TRUE(iterateUntil([&] { return chip.get_opacity() == 0; }, 3.0));
  EXPECT_TRUE(chip.get_visible());
}

TEST_F(VideoCallScreenAnimationsIntegration, ConnectingFadesTheCallingOverlayOutAndTheStatusPillIn) {
  VideoCallingStateOverlay& calling = view_->callingOverlay();
  AnimationBin& status = view_->statusLayer();
  EXPECT_TRUE(calling.get_visible());
  EXPECT_FALSE(status.get_visible());
  model_->set(&VideoCallFields::isConnected, true);
  ASSERT_TRUE(drawAfter(0.15, status.animation()));
  EXPECT_TRUE(between(status.look().opacity, 0, 1)) << status.look().opacity;
  EXPECT_TRUE(between(calling.get_opacity(), 0, 1)) << calling.get_opacity();
  queue_.advance(0.2);
  EXPECT_TRUE(iterateUntil([&] { return !calling.get_visible(); }, 3.0));
}

TEST_F(VideoCallScreenAnimationsIntegration, TheStatusLineCrossFadesAndTheDotsDrawTenTimesASecond) {
  VideoCallingStateOverlay& calling = view_->callingOverlay();
  model_->set(&VideoCallFields::timerText, std::string("Ringing..."));
  EXPECT_EQ(calling.previousStatusText(), "Calling...");
  queue_.advance(0.1);
  ASSERT_TRUE(iterateUntil([&] { return calling.statusChange() > 0; }, 3.0));
  EXPECT_TRUE(between(calling.statusChange(), 0, 1)) << calling.statusChange();
  queue_.advance(0.15);
  EXPECT_TRUE(iterateUntil([&] { return calling.statusChange() == 1; }, 3.0));

  // The dots' own frames: about ten a second.
  const auto frames = framesOver(1.0, calling.dotsAnimation());
  EXPECT_GE(frames, 7u);
  EXPECT_LE(frames, 12u);
  EXPECT_TRUE(between(videoStatusDotLook(0.7, 0).scale, 0.7, 1.1));
}

TEST_F(VideoCallScreenAnimationsIntegration, TheEndedCardFadesInOverAQuarterSecond) {
  model_->set(&VideoCallFields::isConnected, true);
  CallEndedOverlay& card = view_->callEndedCard();
  EXPECT_FALSE(card.get_visible());
  testing::settle(*view_);
  const testing::WidgetPicture under = testing::drawnPicture(*view_);
  model_->set(&VideoCallFields::callEnded, true);
  EXPECT_TRUE(card.get_visible());
  queue_.advance(0.125);
  ASSERT_TRUE(iterateUntil([&] { return card.get_opacity() > 0; }, 3.0));
  EXPECT_NEAR(card.get_opacity(), 0.5, 0.02);

  // As drawn: the card at half its opacity over what lies under it. (A
  // picture of the card alone carries its own opacity, premultiplied.)
  testing::settle(*view_);
  const double o = card.get_opacity();
  const testing::WidgetPicture mid = testing::drawnPicture(*view_);
  const testing::WidgetPicture alone = testing::drawnPicture(card);
  ASSERT_TRUE(under.valid() && mid.valid() && alone.valid());
  const double x = mid.width() / 2.0, y = 8;
  const BarColour a = under.at(x, y), b = alone.at(x, y), m = mid.at(x, y);
  const BarColour full{int(b.r / o), int(b.g / o), int(b.b / o)};
  ASSERT_GT(testing::colourDistance(a, full), 30) << "the card and what lies under it look alike";
  EXPECT_GT(testing::colourDistance(m, a), 10);
  EXPECT_GT(testing::colourDistance(m, full), 10);
  EXPECT_NEAR(m.r, a.r * (1 - o) + b.r, 3);
  EXPECT_NEAR(m.g, a.g * (1 - o) + b.g, 3);
  EXPECT_NEAR(m.b, a.b * (1 - o) + b.b, 3);
  testing::saveScreenshot(*view_, "CallScreenAnimations", "ended-card-half-way");
}

TEST_F(VideoCallScreenAnimationsIntegration, TheLimitBannerDropsInFromTheTopEdge) {
  model_->set(&VideoCallFields::isConnected, true);
  AnimationBin& banner = view_->limitBannerLayer();
  model_->set(&VideoCallFields::limitWarning, std::optional<std::string>("Your call ends in 2 minutes"));
  ASSERT_TRUE(drawAfter(0.125, banner.animation()));
  EXPECT_TRUE(between(banner.look().offsetY, -132, 0)) << banner.look().offsetY;
  EXPECT_NEAR(banner.look().opacity, 0.5, 0.02);
}

TEST_F(VideoCallScreenAnimationsIntegration, ThePickerAndThePermissionCardsGrowOnTheirSprings) {
  model_->set(&VideoCallFields::isConnected, true);
  auto content = std::make_shared<ShareableContent>();
  content->displays.push_back({1, "Screen", 1280, 900});
  model_->set(&VideoCallFields::screenShareOptions, std::shared_ptr<const ShareableContent>(content));
  ScreenSharePickerOverlay* picker = view_->picker();
  ASSERT_NE(picker, nullptr);
  AnimationBin& panel = picker->entry();
  ASSERT_TRUE(drawAfter(0.1, panel.animation()));
  EXPECT_TRUE(between(panel.look().scale, 0.96, 1.0)) << panel.look().scale;
  EXPECT_TRUE(between(panel.look().opacity, 0, 1)) << panel.look().opacity;
  EXPECT_TRUE(between(picker->get_opacity(), 0, 1)) << picker->get_opacity();
  // The spring with damping 0.85 comes to rest in about 0.6 s.
  queue_.advance(0.7);
  EXPECT_TRUE(iterateUntil([&] { return !panel.animation().isRunning(); }, 3.0));
  EXPECT_EQ(panel.look(), AnimationBin::Look{});

  model_->set(&VideoCallFields::screenShareOptions, nullptr);
  model_->set(&VideoCallFields::showScreenSharePrimer, true);
  ScreenRecordingCardView* primer = view_->primer();
  ASSERT_NE(primer, nullptr);
  ASSERT_TRUE(drawAfter(0.1, primer->entry().animation()));
  EXPECT_TRUE(between(primer->entry().look().scale, 0.94, 1.0)) << primer->entry().look().scale;
}

// ---------------------------------------------------------------- the call windows' pulses

TEST_F(CallScreenAnimationsIntegration, ThePreCallRingsAndTheIncomingPulseMoveAtTheirFrameRates) {
  auto* box = Gtk::make_managed<Gtk::Box>();
  auto* rings = Gtk::make_managed<PulsingRings>(110);
  auto* pulse = Gtk::make_managed<IncomingPulseRing>(104);
  box->append(*rings);
  box->append(*pulse);
  show(*box, 600, 300);
  ASSERT_TRUE(drawAfter(0.75, pulse->animation()));
  EXPECT_TRUE(between(pulse->ringScale(), 1.0, 1.35)) << pulse->ringScale();
  EXPECT_TRUE(between(pulse->ringOpacity(), 0, 0.55)) << pulse->ringOpacity();
  const auto ringFrames = framesOver(1.0, rings->animation());
  EXPECT_GE(ringFrames, 14u);
  EXPECT_LE(ringFrames, 22u);
}

// ---------------------------------------------------------------- the floating panel

TEST_F(CallScreenAnimationsIntegration, TheFloatingPanelsDurationTextCrossFadesOverAFifthOfASecond) {
  FloatingCallPanelModel model(strings_);
  model.update([](FloatingCallPanelState& s) {
    s.isConnected = true;
    s.timerText = "00:41";
  });
  auto* view = Gtk::make_managed<FloatingCallPanelView>(model, strings_, FloatingPanelActions{}, "", nullptr);
  show(*view, 320, 68);
  CrossFadeLabel& timer = view->timer();
  EXPECT_EQ(timer.current().get_text(), "00:41");
  EXPECT_FALSE(timer.leaving().get_visible());
  EXPECT_FALSE(timer.animation().isTicking());

  model.update([](FloatingCallPanelState& s) { s.timerText = "00:42"; });
  EXPECT_EQ(timer.current().get_text(), "00:42");
  EXPECT_EQ(timer.leaving().get_text(), "00:41");
  EXPECT_TRUE(timer.leaving().get_visible());
  // Half way: ease-in-out is at one half, each text at about half strength.
  ASSERT_TRUE(drawAfter(0.1, timer.animation()));
  EXPECT_NEAR(timer.current().get_opacity(), 0.5, 0.02);
  EXPECT_NEAR(timer.leaving().get_opacity(), 0.5, 0.02);
  // A twentieth in, ease-in-out has barely left the old text.
  model.update([](FloatingCallPanelState& s) { s.timerText = "00:43"; });
  ASSERT_TRUE(drawAfter(0.05, timer.animation()));
  EXPECT_TRUE(between(timer.current().get_opacity(), 0, 0.2)) << timer.current().get_opacity();
  EXPECT_TRUE(between(timer.leaving().get_opacity(), 0.8, 1)) << timer.leaving().get_opacity();

  // After 0.2 s only the new text is drawn, and nothing ticks until the next.
  queue_.advance(0.16);
  ASSERT_TRUE(iterateUntil([&] { return !timer.animation().isRunning(); }, 5.0));
  EXPECT_EQ(timer.current().get_text(), "00:43");
  EXPECT_DOUBLE_EQ(timer.current().get_opacity(), 1.0);
  EXPECT_FALSE(timer.leaving().get_visible());
  EXPECT_FALSE(timer.animation().isTicking());
}

// A cross-fading text gone with its window, fading or not: its labels are
// out of it before GTK lets it go, which finds no children of it left.
TEST_F(CallScreenAnimationsIntegration, ACrossFadingTextGoesWithItsWindowLeavingNoLabelsInIt) {
  for (const bool fading : {false, true}) {
    auto* timer = Gtk::make_managed<CrossFadeLabel>(AnimationTiming::easeInOut(0.2));
    timer->setText("00:41");
    if (fading) timer->setText("00:42");
    show(*timer, 120, 40);
    platform::retireWindow(std::move(window_));
    iterateUntil([] { return false; }, 0.3);
  }
  EXPECT_EQ(warnings_.lines(), std::vector<std::string>{});
}

// ---------------------------------------------------------------- nothing drawn unseen

TEST_F(CallScreenAnimationsIntegration, AHiddenOrMinimisedWindowsAnimationsStopAndComeBackWithIt) {
  AudioCallViewModel model(strings_);
  auto* view = Gtk::make_managed<AudioCallView>(model, strings_, AudioCallActions{}, AudioCallViewOptions{});
  Gtk::Window& window = show(*view);
  const FrameAnimation& glow = view->glow().animation();
  ASSERT_TRUE(iterateUntil([&] { return glow.isTicking(); }));
  EXPECT_GT(framesOver(0.5, glow), 0u);

  struct Case {
    const char* what;
    std::function<void()> away;
    std::function<void()> back;
  };
  const Case cases[] = {
      {"hidden", [&] { window.set_visible(false); }, [&] { window.present(); }},
      {"minimised", [&] { window.minimize(); }, [&] { window.present(); }},
  };
  for (const Case& c : cases) {
    c.away();
    ASSERT_TRUE(iterateUntil([&] { return !glow.isTicking(); }, 10.0)) << c.what;
    EXPECT_TRUE(glow.isRunning()) << c.what;
    EXPECT_EQ(framesOver(1.0, glow), 0u) << c.what;
    c.back();
    // Frames come once the window manager shows the window again, which a
    // busy machine may take a while to do: the frames are counted from then.
    ASSERT_TRUE(iterateUntil([&] { return windowSeen() && glow.isTicking(); }, 10.0)) << c.what;
    EXPECT_GT(framesOver(0.5, glow), 0u) << c.what;
  }

  // A one-shot fade in a window nobody sees ends at once with its last look.
  window.set_visible(false);
  ASSERT_TRUE(iterateUntil([&] { return !glow.isTicking(); }, 10.0));
  model.update([](AudioCallViewState& s) { s.limitWarning = "Your call ends in 2 minutes"; });
  EXPECT_FALSE(view->limitBannerLayer().animation().isRunning());
  EXPECT_EQ(view->limitBannerLayer().look(), AnimationBin::Look{});
}

TEST_F(CallScreenAnimationsIntegration, ThePreCallDotsCountOnlyWhileTheirWindowCanBeSeen) {
  auto* box = Gtk::make_managed<Gtk::Box>();
  int ticks = 0;
  PreCallDotCounter dots(*box, [&] { ++ticks; });
  EXPECT_EQ(dots.count(), 1);
  Gtk::Window& window = show(*box, 300, 200);
  // Counting from the first frame it can be seen in.
  ASSERT_TRUE(iterateUntil([&] { return dots.animation().frameCount() > 0; }));
  EXPECT_EQ(dots.count(), 1);

  // 1, 2, 3, 1, ... every 0.55 s.
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) {
    queue_.advance(0.54);
    iterateUntil([] { return false; }, 0.05);
    EXPECT_EQ(dots.count(), seen.empty() ? 1 : seen.back()) << "no tick before 0.55 s";
    ASSERT_TRUE(drawAfter(0.01, dots.animation())) << i;
    seen.push_back(dots.count());
  }
  EXPECT_EQ(seen, (std::vector<int>{2, 3, 1, 2}));
  EXPECT_EQ(ticks, 4);

  struct Case {
    const char* what;
    std::function<void()> away;
  };
  const Case cases[] = {
      {"hidden", [&] { window.set_visible(false); }},
      {"minimised", [&] { window.minimize(); }},
  };
  for (const Case& c : cases) {
    c.away();
    ASSERT_TRUE(iterateUntil([&] { return !dots.animation().isTicking(); }, 10.0)) << c.what;
    const int before = ticks;
    const int count = dots.count();
    framesOver(2.2, dots.animation());
    EXPECT_EQ(ticks, before) << c.what;
    EXPECT_EQ(dots.count(), count) << c.what;
    window.present();
    ASSERT_TRUE(iterateUntil([&] { return windowSeen() && dots.animation().isTicking(); }, 10.0)) << c.what;
    framesOver(1.2, dots.animation());
    EXPECT_GT(ticks, before) << c.what;
    EXPECT_NE(dots.count(), 0) << c.what;
  }
}

}  // namespace
}  // namespace orvik
