#include "calls/screens/video_frame_sink.h"

#include <api/video/i420_buffer.h>
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "calls/control/shared/test_support/recording_call_ports.h"
#include "calls/media/call_peer_connection_internal.h"
#include "calls/screens/camera_preview_view.h"
#include "calls/screens/remote_video_view.h"
#include "calls/screens/test_support/synthetic_video_source.h"
#include "calls/screens/video_frame_sink_internal.h"
#include "calls/screens/video_paintable.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/test_support/gtk_started.h"

namespace orvik {
namespace {

using orvik::testing::colourBarAt;
using orvik::testing::colourBarsFrame;
using orvik::testing::kColourBars;
using orvik::testing::Rgb;
using orvik::testing::SyntheticVideoSource;
using orvik::testing::SyntheticVideoTrack;

// BT.601 limited range after a round trip through 8-bit I420.
constexpr int kTolerance = 4;

// GTK's premultiplied B, G, R, A layout, opaque.
Rgb pixelAt(const RgbaVideoFrame& frame, int x, int y) {
  const std::uint8_t* p = frame.pixels->data() + static_cast<std::size_t>(y) * frame.stride + x * 4;
  return {p[2], p[1], p[0]};
}
int alphaAt(const RgbaVideoFrame& frame, int x, int y) {
  return frame.pixels->data()[static_cast<std::size_t>(y) * frame.stride + x * 4 + 3];
}
bool near(Rgb a, Rgb b, int tolerance = kTolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}
std::string text(Rgb c) { return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b); }

I420Planes planesOf(const webrtc::I420BufferInterface& buffer) {
  return {buffer.width(), buffer.height(), buffer.DataY(), buffer.DataU(), buffer.DataV(),
          buffer.StrideY(), buffer.StrideU(), buffer.StrideV()};
}

webrtc::VideoFrame frameOf(rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer,
                           webrtc::VideoRotation rotation = webrtc::kVideoRotation_0) {
  return webrtc::VideoFrame::Builder().set_video_frame_buffer(std::move(buffer)).set_rotation(rotation).build();
}

TEST(I420ToRgbaConverter, FlatFramesOfKnownYuvGiveTheirRgb) {
  struct Case {
    const char* name;
    std::uint8_t y, u, v;
    Rgb rgb;
  };
  const std::vector<Case> cases = {
      {"black", 16, 128, 128, {0, 0, 0}},
      {"white", 235, 128, 128, {255, 255, 255}},
      {"mid grey", 126, 128, 128, {128, 128, 128}},
      {"red", 81, 90, 240, {255, 0, 0}},
      {"green", 145, 54, 34, {0, 255, 0}},
      {"blue", 41, 240, 110, {0, 0, 255}},
  };
  I420ToRgbaConverter converter;
  for (const Case& c : cases) {
    // Padded rows: strides wider than the picture.
    auto buffer = webrtc::I420Buffer::Create(6, 4, 16, 8, 8);
    webrtc::I420Buffer::SetBlack(buffer.get());
    for (int row = 0; row < 4; ++row) std::fill_n(buffer->MutableDataY() + row * 16, 6, c.y);
    for (int row = 0; row < 2; ++row) {
      std::fill_n(buffer->MutableDataU() + row * 8, 3, c.u);
      std::fill_n(buffer->MutableDataV() + row * 8, 3, c.v);
    }
    auto frame = converter.convert(planesOf(*buffer), 0);
    ASSERT_TRUE(frame) << c.name;
    EXPECT_EQ(frame->stride, 24);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 6; ++x) {
        EXPECT_TRUE(near(pixelAt(*frame, x, y), c.rgb)) << c.name << " at " << x << "," << y << ": " << text(pixelAt(*frame, x, y));
        EXPECT_EQ(alphaAt(*frame, x, y), 255);
      }
    }
  }
}

TEST(I420ToRgbaConverter, ColourBarsOfEvenAndOddSizesComeOutBarByBar) {
  struct Size {
    int width, height, shift;
  };
  I420ToRgbaConverter converter;
  for (const Size& s : std::vector<Size>{{64, 8, 0}, {64, 8, 8}, {33, 7, 0}, {17, 5, 3}, {9, 3, 0}, {1, 1, 0}, {2, 3, 1}}) {
    auto buffer = colourBarsFrame(s.width, s.height, s.shift);
    auto frame = converter.convert(planesOf(*buffer), 0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, s.width);
    EXPECT_EQ(frame->height, s.height);
    int checked = 0;
    for (int y = 0; y < s.height; ++y) {
      for (int x = 0; x < s.width; ++x) {
        // A pixel whose chroma pair belongs to another bar mixes two colours.
        const int bar = colourBarAt(x, s.width, s.shift);
        if (bar != colourBarAt(x - x % 2, s.width, s.shift)) continue;
        ++checked;
        EXPECT_TRUE(near(pixelAt(*frame, x, y), kColourBars[bar]))
            << s.width << "x" << s.height << " at " << x << "," << y << ": " << text(pixelAt(*frame, x, y))
            << " want " << text(kColourBars[bar]);
      }
    }
    EXPECT_GE(checked, s.width * s.height / 2) << s.width << "x" << s.height;
  }
}

TEST(I420ToRgbaConverter, AnEmptyPictureGivesNothing) {
  I420ToRgbaConverter converter;
  std::uint8_t plane[4] = {};
  EXPECT_EQ(converter.convert({0, 4, plane, plane, plane, 1, 1, 1}, 0), nullptr);
  EXPECT_EQ(converter.convert({4, 0, plane, plane, plane, 4, 2, 2}, 0), nullptr);
  EXPECT_EQ(converter.allocations(), 0u);
}

TEST(I420ToRgbaConverter, TheBufferIsReusedForOneSizeOnceReleasedAndReplacedOnASizeChange) {
  I420ToRgbaConverter converter;
  auto small = colourBarsFrame(32, 18, 0);
  auto first = converter.convert(planesOf(*small), 0);
  const auto* firstPixels = first->pixels.get();
  first.reset();  // nobody shows it any more
  auto second = converter.convert(planesOf(*small), 0);
  EXPECT_EQ(second->pixels.get(), firstPixels);
  EXPECT_EQ(converter.allocations(), 1u);
  // While the second is still shown, the next one gets a buffer of its own.
  auto third = converter.convert(planesOf(*small), 0);
  EXPECT_NE(third->pixels.get(), second->pixels.get());
  EXPECT_EQ(converter.allocations(), 2u);
  second.reset();
  third.reset();
  // Another size replaces the pool.
  auto large = colourBarsFrame(64, 36, 0);
  auto fourth = converter.convert(planesOf(*large), 0);
  EXPECT_EQ(converter.allocations(), 3u);
  EXPECT_EQ(fourth->pixels->size(), 64u * 36u * 4u);
  fourth.reset();
  converter.convert(planesOf(*large), 0);
  EXPECT_EQ(converter.allocations(), 3u);
}

// Pictures are made at the size of the box they are drawn into: filled
// boxes take the source's centre at the box's size, fitted ones the whole
// source at the largest size inside the box; a quarter turn swaps the box.
TEST(VideoConversionPlan, AFilledBoxTakesTheCentreAtItsSizeAndAFittedOneTheWholePictureInsideIt) {
  struct Case {
    const char* what;
    int sourceWidth, sourceHeight, rotation;
    VideoTarget target;
    VideoCrop crop;
    int width, height;
  };
  const std::vector<Case> cases = {
      {"no target", 1280, 720, 0, {}, {0, 0, 1280, 720}, 1280, 720},
      {"video window, fill", 1280, 720, 0, {870, 696, true}, {190, 0, 900, 720}, 870, 696},
      {"video window, fit", 1280, 720, 0, {870, 696, false}, {0, 0, 1280, 720}, 870, 489},
      {"tile of the same shape", 1280, 720, 0, {192, 108, true}, {0, 0, 1280, 720}, 192, 108},
      {"square, fill", 1280, 720, 0, {100, 100, true}, {280, 0, 720, 720}, 100, 100},
      {"taller than the picture, fill", 1280, 720, 0, {68, 92, true}, {374, 0, 532, 720}, 68, 92},
      {"larger than the picture, fit", 640, 360, 0, {1280, 800, false}, {0, 0, 640, 360}, 1280, 720},
      {"quarter turn, fill", 1280, 720, 90, {360, 640, true}, {0, 0, 1280, 720}, 640, 360},
      {"quarter turn, fit", 1280, 720, 270, {400, 400, false}, {0, 0, 1280, 720}, 400, 225},
      {"half turn, fill", 1280, 720, 180, {100, 100, true}, {280, 0, 720, 720}, 100, 100},
  };
  for (const Case& c : cases) {
    const VideoConversionPlan plan = planVideoConversion(c.sourceWidth, c.sourceHeight, c.rotation, c.target);
    EXPECT_EQ(plan.crop, c.crop) << c.what << ": " << plan.crop.x << "," << plan.crop.y << " " << plan.crop.width
                                 << "x" << plan.crop.height;
    EXPECT_EQ(plan.width, c.width) << c.what;
    EXPECT_EQ(plan.height, c.height) << c.what;
  }
}

// The source's bars are 160 pixels wide in 1280 (bar 1 yellow from 160,
// bar 3 green from 480, bar 6 blue from 960); a filled 360 × 360 box takes
// columns 280 to 1000 at half size.
TEST(I420ToRgbaConverter, APictureIsCroppedScaledAndMirroredForItsTarget) {
  struct Case {
    const char* what;
    int rotation;
    bool mirrored;
    bool mirroredInPixels;
    // The bar at output columns 10, 120 and 349.
    int bars[3];
  };
  const std::vector<Case> cases = {
      {"upright", 0, false, false, {1, 3, 6}},
      {"mirrored", 0, true, true, {6, 4, 1}},
      // On its side the stored picture cannot be mirrored for the upright
      // one: whoever draws it does that.
      {"on its side, mirrored", 90, true, false, {-1, -1, -1}},
  };
  auto source = colourBarsFrame(1280, 720, 0);
  for (const Case& c : cases) {
    I420ToRgbaConverter converter;
    auto frame = converter.convert(planesOf(*source), c.rotation, {360, 360, /*fill=*/true, c.mirrored});
    ASSERT_NE(frame, nullptr) << c.what;
    EXPECT_EQ(frame->width, 360) << c.what;
    EXPECT_EQ(frame->height, 360) << c.what;
    EXPECT_EQ(frame->stride, 360 * 4) << c.what;
    EXPECT_EQ(frame->sourceSize(), (StageSize{1280, 720})) << c.what;
    EXPECT_EQ(frame->sourceCrop(), (VideoCrop{280, 0, 720, 720})) << c.what;
    EXPECT_EQ(frame->displaySize(), c.rotation == 90 ? (StageSize{720, 1280}) : (StageSize{1280, 720})) << c.what;
    EXPECT_EQ(frame->mirrored, c.mirroredInPixels) << c.what;
    if (c.bars[0] < 0) continue;
    const int columns[3] = {10, 120, 349};
    for (int i = 0; i < 3; ++i) {
      const Rgb pixel = pixelAt(*frame, columns[i], 180);
      EXPECT_TRUE(near(pixel, kColourBars[c.bars[i]], 6)) << c.what << " column " << columns[i] << ": " << text(pixel);
    }
    EXPECT_EQ(alphaAt(*frame, 200, 200), 255) << c.what;
  }
}

TEST(RgbaVideoFrame, AQuarterTurnSwapsTheBounds) {
  struct Case {
    int rotation;
    StageSize display;
  };
  for (const Case& c : std::vector<Case>{{0, {64, 36}}, {90, {36, 64}}, {180, {64, 36}}, {270, {36, 64}}}) {
    RgbaVideoFrame frame;
    frame.width = 64;
    frame.height = 36;
    frame.rotation = c.rotation;
    EXPECT_EQ(frame.displaySize(), c.display) << c.rotation;
  }
}

TEST(VideoFrameSinkLog, OneLinePer150Frames) {
  struct Case {
    std::uint64_t count;
    bool logs;
  };
  for (const Case& c : std::vector<Case>{{0, true}, {1, false}, {149, false}, {150, true}, {151, false}, {299, false}, {300, true}}) {
    EXPECT_EQ(shouldLogVideoFrame(c.count), c.logs) << c.count;
  }
}

// A hardware-style buffer that only converts on request.
class NativeBuffer : public webrtc::VideoFrameBuffer {
 public:
  explicit NativeBuffer(rtc::scoped_refptr<webrtc::I420Buffer> inner) : inner_(std::move(inner)) {}
  Type type() const override { return Type::kNative; }
  int width() const override { return inner_->width(); }
  int height() const override { return inner_->height(); }
  rtc::scoped_refptr<webrtc::I420BufferInterface> ToI420() override {
    ++conversions;
    return inner_;
  }
  int conversions = 0;

 private:
  rtc::scoped_refptr<webrtc::I420Buffer> inner_;
};

class VideoFrameSinkTest : public ::testing::Test {
 protected:
  platform::VirtualQueue queue;
  platform::ScopedMainQueue main{queue};
  std::vector<std::string> lines;
  VideoFrameSink::Options options() {
    return {"[RemoteVideo]", [this](const std::string& line) { lines.push_back(line); }};
  }
};

TEST_F(VideoFrameSinkTest, TheLatestFrameWinsAndOnlyItReachesTheMainQueue) {
  VideoFrameSink sink(options());
  std::vector<std::shared_ptr<const RgbaVideoFrame>> shown;
  sink.setFrameHandler([&](auto frame) { shown.push_back(std::move(frame)); });
  auto& webrtc = webrtcSinkOf(sink);
  for (int shift : {0, 8, 16}) webrtc.OnFrame(frameOf(colourBarsFrame(64, 8, shift)));
  EXPECT_TRUE(shown.empty()) << "nothing is shown off the main queue";
  EXPECT_EQ(queue.runUntilIdle(), 1u) << "one hop for the three frames";
  ASSERT_EQ(shown.size(), 1u);
  // The last frame's pattern: moved by 16 px, column 0 shows bar 2 (cyan).
  EXPECT_TRUE(near(pixelAt(*shown[0], 0, 0), kColourBars[2])) << text(pixelAt(*shown[0], 0, 0));
  const auto stats = sink.stats();
  EXPECT_EQ(stats.received, 3u);
  EXPECT_EQ(stats.converted, 3u);
  EXPECT_EQ(stats.superseded, 2u);
  EXPECT_EQ(stats.shown, 1u);
}

TEST_F(VideoFrameSinkTest, NativeBuffersGoThroughToI420AndTheLogNamesTheirKindEvery150Frames) {
  VideoFrameSink sink(options());
  int shown = 0;
  sink.setFrameHandler([&](auto) { ++shown; });
  auto native = rtc::make_ref_counted<NativeBuffer>(colourBarsFrame(64, 36, 0));
  webrtcSinkOf(sink).OnFrame(frameOf(native));
  for (int i = 1; i <= 300; ++i) webrtcSinkOf(sink).OnFrame(frameOf(colourBarsFrame(48, 20, 0)));
  queue.runUntilIdle();
  EXPECT_EQ(native->conversions, 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"[RemoteVideo] frame #0 buffer=Native(HW) 64x36",
                                             "[RemoteVideo] frame #150 buffer=I420 48x20",
                                             "[RemoteVideo] frame #300 buffer=I420 48x20"}));
  EXPECT_EQ(shown, 1);
}

TEST_F(VideoFrameSinkTest, TheAspectRatioIsTheUprightPicturesAndIsReportedWhenItChanges) {
  VideoFrameSink sink(options());
  std::vector<double> ratios;
  std::vector<int> rotations;
  sink.setAspectRatioHandler([&](double ratio) { ratios.push_back(ratio); });
  sink.setFrameHandler([&](auto frame) { rotations.push_back(frame->rotation); });
  auto deliver = [&](int width, int height, webrtc::VideoRotation rotation) {
    webrtcSinkOf(sink).OnFrame(frameOf(colourBarsFrame(width, height, 0), rotation));
    queue.runUntilIdle();
  };
  deliver(1280, 720, webrtc::kVideoRotation_0);
  deliver(1280, 720, webrtc::kVideoRotation_0);  // unchanged: no report
  deliver(1280, 720, webrtc::kVideoRotation_90);
  deliver(1280, 720, webrtc::kVideoRotation_180);
  deliver(640, 480, webrtc::kVideoRotation_270);
  ASSERT_EQ(ratios.size(), 4u);
  EXPECT_DOUBLE_EQ(ratios[0], 1280.0 / 720.0);
  EXPECT_DOUBLE_EQ(ratios[1], 720.0 / 1280.0);
  EXPECT_DOUBLE_EQ(ratios[2], 1280.0 / 720.0);
  EXPECT_DOUBLE_EQ(ratios[3], 480.0 / 640.0);
  EXPECT_EQ(rotations, (std::vector<int>{0, 0, 90, 180, 270}));
}

VideoTrackHandle handleOf(rtc::scoped_refptr<webrtc::VideoTrackInterface> track) {
  return std::make_shared<VideoTrackRef>(VideoTrackRef{std::move(track)});
}

TEST_F(VideoFrameSinkTest, TheSameTrackIsNotAddedAgainAndANewOneMovesTheSink) {
  auto source = rtc::make_ref_counted<SyntheticVideoSource>(32, 18);
  auto first = rtc::make_ref_counted<SyntheticVideoTrack>(source);
  auto second = rtc::make_ref_counted<SyntheticVideoTrack>(source);
  RemoteVideoFeed feed(options());
  EXPECT_TRUE(feed.attach(handleOf(first)));
  // Another handle of the very same track object.
  EXPECT_FALSE(feed.attach(handleOf(first)));
  EXPECT_EQ(first->adds, 1);
  EXPECT_EQ(first->removes, 0);
  EXPECT_TRUE(feed.attach(handleOf(second)));
  EXPECT_EQ(first->removes, 1);
  EXPECT_EQ(second->adds, 1);
  source->deliver(0);
  queue.runUntilIdle();
  EXPECT_EQ(feed.sink().stats().shown, 1u);
  feed.attach(nullptr);
  EXPECT_EQ(second->removes, 1);
  source->deliver(1);
  queue.runUntilIdle();
  EXPECT_EQ(feed.sink().stats().received, 1u);
}

TEST_F(VideoFrameSinkTest, FramesPostedBeforeTheSinkWentAreDroppedOnTheMainQueue) {
  auto source = rtc::make_ref_counted<SyntheticVideoSource>(32, 18);
  int shown = 0;
  {
    VideoFrameSink sink(options());
    sink.setFrameHandler([&](auto) { ++shown; });
    sink.attachSource(std::make_shared<VideoSourceRef>(VideoSourceRef{source}));
    source->deliver(0);
    EXPECT_EQ(queue.pendingCount(), 1u);
  }
  queue.runUntilIdle();  // the posted picture finds the sink gone
  EXPECT_EQ(shown, 0);
  source->deliver(1);  // nobody is attached any more
  EXPECT_EQ(queue.pendingCount(), 0u);
}

// Frames pour in on their own thread while the main queue attaches,
// detaches and throws sinks away: no frame may reach a freed sink or
// handler (run under AddressSanitizer to see it).
TEST_F(VideoFrameSinkTest, DetachingAndDestroyingWhileFramesFlowIsSafe) {
  auto source = rtc::make_ref_counted<SyntheticVideoSource>(64, 36);
  std::atomic<bool> running{true};
  std::thread pump([&] {
    for (int i = 0; running; ++i) source->deliver(i);
  });
  auto handle = std::make_shared<VideoSourceRef>(VideoSourceRef{source});
  int shown = 0;
  for (int round = 0; round < 200; ++round) {
    auto sink = std::make_unique<VideoFrameSink>(options());
    auto counter = std::make_shared<int>(0);
    sink->setFrameHandler([&shown, counter](auto frame) {
      ++*counter;
      shown += frame->width == 64 ? 1 : 0;
    });
    sink->attachSource(handle);
    while (sink->stats().received < 2) std::this_thread::yield();
    if (round % 2 == 0) queue.runUntilIdle();
    if (round % 3 == 0) sink->detach();
    sink.reset();  // frames still posted for it are dropped
    queue.runUntilIdle();
  }
  running = false;
  pump.join();
  queue.runUntilIdle();
  EXPECT_GT(shown, 0);
}

// Draws the paintable into a box of `width` × `height`; the kinds of the
// render nodes drawn.
std::set<GskRenderNodeType> draw(GdkPaintable* paintable, double width, double height) {
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* root = gtk_snapshot_free_to_node(snapshot);
  std::set<GskRenderNodeType> kinds;
  std::function<void(GskRenderNode*)> visit = [&](GskRenderNode* node) {
    if (!node) return;
    kinds.insert(gsk_render_node_get_node_type(node));
    switch (gsk_render_node_get_node_type(node)) {
      case GSK_CONTAINER_NODE:
        for (guint i = 0; i < gsk_container_node_get_n_children(node); ++i) visit(gsk_container_node_get_child(node, i));
        break;
      case GSK_CLIP_NODE: visit(gsk_clip_node_get_child(node)); break;
      case GSK_TRANSFORM_NODE: visit(gsk_transform_node_get_child(node)); break;
      default: break;
    }
  };
  visit(root);
  if (root) gsk_render_node_unref(root);
  return kinds;
}

std::pair<int, int> textureSize(GdkPaintable* paintable) {
  GdkTexture* texture = videoPaintableTexture(paintable);
  return texture ? std::pair(gdk_texture_get_width(texture), gdk_texture_get_height(texture)) : std::pair(0, 0);
}

// Each draw tells the sink the box it fills; the next picture is made at
// that size and drawn pixel for pixel, as a cairo image for GTK's cairo
// renderer (a texture would be converted again on every draw there) or as
// a texture for GL.
TEST_F(VideoFrameSinkTest, PicturesAreMadeAtTheSizeTheyAreDrawnAndThenDrawnPixelForPixel) {
  ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display: run under xvfb-run";
  for (const bool cairo : {false, true}) {
    SCOPED_TRACE(cairo ? "cairo image" : "texture");
    auto source = rtc::make_ref_counted<SyntheticVideoSource>(1280, 720);
    RemoteVideoFeed feed(options());
    GdkPaintable* paintable = feed.paintable();
    videoPaintableSetDrawsWithCairo(paintable, cairo);
    feed.attach(handleOf(rtc::make_ref_counted<SyntheticVideoTrack>(source)));
    int index = 0;
    auto next = [&] {
      source->deliver(index++);
      queue.runUntilIdle();
    };
    auto drawnUnscaled = [&] { return videoPaintableLastDraw(paintable).unscaled; };

    // Not drawn anywhere yet: the picture keeps its own size.
    next();
    EXPECT_EQ(textureSize(paintable), std::pair(1280, 720));
    const std::set<GskRenderNodeType> kinds = draw(paintable, 640, 360);
    EXPECT_EQ(kinds.count(GSK_CAIRO_NODE), cairo ? 1u : 0u);
    EXPECT_EQ(kinds.count(GSK_TEXTURE_NODE), cairo ? 0u : 1u);
    EXPECT_FALSE(drawnUnscaled());
    EXPECT_EQ(feed.sink().target(), (VideoTarget{640, 360, false, false}));
    next();
    EXPECT_EQ(textureSize(paintable), std::pair(640, 360));
    draw(paintable, 640, 360);
    EXPECT_TRUE(drawnUnscaled());

    // A resize: the picture made for the old size is drawn scaled into the
    // new box until one made for it comes.
    draw(paintable, 320, 180);
    EXPECT_FALSE(drawnUnscaled());
    EXPECT_EQ(videoPaintableLastDraw(paintable).width, 320);
    next();
    EXPECT_EQ(textureSize(paintable), std::pair(320, 180));
    draw(paintable, 320, 180);
    EXPECT_TRUE(drawnUnscaled());

    // Fitted into the video window, the picture is 870 × 489.375: it is
    // made and drawn at whole pixels.
    draw(paintable, 870, 696);
    next();
    EXPECT_EQ(textureSize(paintable), std::pair(870, 489));
    draw(paintable, 870, 696);
    EXPECT_TRUE(drawnUnscaled());
    EXPECT_EQ(videoPaintableLastDraw(paintable).height, 489);

    // Filling a square: the picture is the square, its centre the source's.
    feed.setFill(true);
    draw(paintable, 200, 200);
    next();
    EXPECT_EQ(textureSize(paintable), std::pair(200, 200));
    draw(paintable, 200, 200);
    EXPECT_TRUE(drawnUnscaled());

    // A screen of two device pixels per point.
    videoPaintableSetDeviceScale(paintable, 2);
    draw(paintable, 200, 200);
    next();
    EXPECT_EQ(textureSize(paintable), std::pair(400, 400));
    draw(paintable, 200, 200);
    EXPECT_TRUE(drawnUnscaled());
    EXPECT_EQ(videoPaintableLastDraw(paintable).width, 400);

    // Layouts still see the source's size.
    EXPECT_EQ(gdk_paintable_get_intrinsic_width(paintable), 1280);
    EXPECT_EQ(gdk_paintable_get_intrinsic_height(paintable), 720);
  }
}

// The local preview shows the 720p camera in a small tile: its pictures are
// made at the tile's size, already mirrored, and drawn as they are.
TEST_F(VideoFrameSinkTest, TheCameraPreviewIsMadeAtItsTilesSizeAndMirroredAsItIsMade) {
  ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display: run under xvfb-run";
  auto source = rtc::make_ref_counted<SyntheticVideoSource>(1280, 720);
  auto session = std::make_shared<CameraSessionRef>(
      CameraSessionRef{std::make_shared<VideoSourceRef>(VideoSourceRef{source})});
  CameraPreviewFeed preview;
  GdkPaintable* paintable = preview.paintable();
  preview.update(session, /*fill=*/true);
  source->deliver(0);
  queue.runUntilIdle();
  draw(paintable, 192, 108);
  EXPECT_EQ(preview.sink().target(), (VideoTarget{192, 108, true, true}));
  source->deliver(1);
  queue.runUntilIdle();
  ASSERT_EQ(textureSize(paintable), std::pair(192, 108));
  draw(paintable, 192, 108);
  EXPECT_TRUE(videoPaintableLastDraw(paintable).unscaled) << "mirrored as made, so drawn as it is";
  // Mirrored: the picture's left edge is the source's right edge (bar 7,
  // black) and its right edge the source's left (bar 0, white).
  std::vector<std::uint8_t> bytes(192u * 108u * 4u);
  gdk_texture_download(videoPaintableTexture(paintable), bytes.data(), 192 * 4);
  auto at = [&](int x, int y) {
    const std::uint8_t* p = bytes.data() + (static_cast<std::size_t>(y) * 192 + x) * 4;
    return Rgb{p[2], p[1], p[0]};
  };
  EXPECT_TRUE(near(at(2, 54), kColourBars[7], 6)) << text(at(2, 54));
  EXPECT_TRUE(near(at(189, 54), kColourBars[0], 6)) << text(at(189, 54));
}

TEST_F(VideoFrameSinkTest, TheCameraPreviewIsASecondMirroredSinkAndTheSameSessionDoesNotRebind) {
  auto source = rtc::make_ref_counted<SyntheticVideoSource>(64, 36);
  auto otherSource = rtc::make_ref_counted<SyntheticVideoSource>(32, 18);
  auto session = std::make_shared<CameraSessionRef>();
  auto otherSession = std::make_shared<CameraSessionRef>();
  int resolved = 0;
  CameraPreviewFeed preview([&](const CameraSessionHandle& s) -> VideoSourceHandle {
    ++resolved;
    return std::make_shared<VideoSourceRef>(VideoSourceRef{s == session ? source : otherSource});
  });
  EXPECT_TRUE(videoPaintableIsMirrored(preview.paintable()));
  // The sender's own sink stays on the source beside the preview's.
  VideoFrameSink sender(options());
  sender.attachSource(std::make_shared<VideoSourceRef>(VideoSourceRef{source}));

  EXPECT_TRUE(preview.update(session, /*fill=*/true));
  EXPECT_TRUE(videoPaintableFills(preview.paintable()));
  source->deliver(0);
  queue.runUntilIdle();
  EXPECT_EQ(videoPaintableFrameCount(preview.paintable()), 1u);
  EXPECT_EQ(sender.stats().received, 1u);

  // The same session: only the fill mode is applied.
  EXPECT_FALSE(preview.update(session, /*fill=*/false));
  EXPECT_EQ(resolved, 1);
  EXPECT_FALSE(videoPaintableFills(preview.paintable()));
  EXPECT_TRUE(preview.sink().isAttached());

  // Another session moves the sink; the first source no longer feeds it.
  EXPECT_TRUE(preview.update(otherSession, true));
  EXPECT_EQ(resolved, 2);
  source->deliver(1);
  otherSource->deliver(0);
  queue.runUntilIdle();
  EXPECT_EQ(preview.sink().stats().received, 2u);
  EXPECT_EQ(gdk_texture_get_width(videoPaintableTexture(preview.paintable())), 32);

  // No session: nothing shown.
  preview.update(nullptr, true);
  EXPECT_FALSE(preview.sink().isAttached());
  EXPECT_EQ(videoPaintableTexture(preview.paintable()), nullptr);
}

TEST_F(VideoFrameSinkTest, WithoutAResolverThePreviewShowsTheSessionsOwnPreviewSource) {
  auto source = rtc::make_ref_counted<SyntheticVideoSource>(48, 27);
  auto session = std::make_shared<CameraSessionRef>(
      CameraSessionRef{std::make_shared<VideoSourceRef>(VideoSourceRef{source})});
  CameraPreviewFeed preview;
  EXPECT_TRUE(preview.update(session, /*fill=*/true));
  source->deliver(0);
  queue.runUntilIdle();
  ASSERT_NE(videoPaintableTexture(preview.paintable()), nullptr);
  EXPECT_EQ(gdk_texture_get_width(videoPaintableTexture(preview.paintable())), 48);
  // A session without a preview source shows nothing.
  EXPECT_TRUE(preview.update(std::make_shared<CameraSessionRef>(), true));
  EXPECT_FALSE(preview.sink().isAttached());
}

}  // namespace
}  // namespace orvik
