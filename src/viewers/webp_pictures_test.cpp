// WebP pictures cost what libwebp spends on them: a lossless stream's groups
// of prefix codes are counted from its entropy image (each has lookup
// tables of up to 20 KB made before a pixel is read), a picture naming too
// many is refused on every road before its decoder starts, one within the
// bounds is decoded in one piece in a process a stop ends at once, and an
// animation's first frame shows on the canvas, as its loader shows it. The
// pictures are built here; the real ones with libwebp's own encoder.
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/pictures/picture_decoding.h"
#include "platform/pictures/still_pictures.h"
#include "platform/pictures/svg_renderer_protocol.h"
#include "platform/pictures/webp_lossless_stream.h"
#include "platform/test_support/descendants.h"
#include "platform/test_support/temp_dir.h"
#include "platform/test_support/wait_for.h"
#include "viewers/image_viewer_window.h"
#include "viewers/test_support/hostile_pictures.h"

namespace orvik {
namespace {
using namespace orvik::testing;

// Pictures as libwebp's own encoder writes them: noise (predictor and
// cross-colour transforms, an entropy image of many groups), a gradient,
// and four colours (a palette, pixels packed four to a byte).
std::string encodedLossless(int width, int height, const std::function<std::uint32_t(int, int)>& rgbaAt) {
  std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t value = rgbaAt(x, y);
      for (int c = 0; c < 4; ++c) rgba[(std::size_t(y) * width + x) * 4 + c] = std::uint8_t(value >> (24 - 8 * c));
    }
  }
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return bytes;
}

struct RealPicture {
  const char* name;
  int width, height;
  std::uint32_t (*rgbaAt)(int, int);
};
const RealPicture kRealPictures[] = {
    {"noise", 300, 200, [](int x, int y) { return std::uint32_t(std::minstd_rand(std::uint32_t(x * 7919 + y))()) | 0xffu; }},
    {"a gradient", 640, 480, [](int x, int y) { return (std::uint32_t(x % 256) << 24) | (std::uint32_t(y % 256) << 16) | 0x80ffu; }},
    {"four colours", 257, 100, [](int x, int y) { return std::uint32_t(((x / 7 + y / 5) % 4) * 0x40000000u) | 0x2030ffu; }},
    {"translucent", 128, 128, [](int x, int y) { return 0x11223300u | std::uint32_t((x + y) & 0xff); }},
};

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

int runningRenderers() {
  int running = 0;
  for (const auto& process : descendantsOf(getpid())) {
    running += process.parent == getpid() && process.state != 'Z' &&
               std::string(platform::kSvgRendererProgramName).rfind(process.name, 0) == 0;
  }
  return running;
}

TEST(LosslessWebp, TheHeaderCountsTheGroupsLibwebpMakesTablesForAndRealPicturesDecode) {
  // Groups named in turn by the entropy image; past 1000, or past its
  // pixels, libwebp keeps only those used.
  struct Case {
    int width, height, named, groups;
  };
  for (const Case& c : {Case{8, 8, 1, 1}, Case{64, 64, 7, 7}, Case{64, 64, 256, 256}, Case{256, 256, 1000, 1000},
                        Case{256, 256, 4096, 4096}, Case{1024, 1024, 65536, 65536}}) {
    SCOPED_TRACE(c.named);
    const std::string webp = losslessWebpOfGroups(c.width, c.height, c.named);
    const auto cost = readLosslessImage(std::string_view(webp).substr(20));
    ASSERT_TRUE(cost);
    EXPECT_EQ(cost->width, c.width);
    EXPECT_EQ(cost->groups, c.groups);
    // Tables of 2 954 entries of four bytes a group at least.
    EXPECT_GE(cost->bytes, c.groups * 2954.0 * 4);
    const auto header = readPictureHeader(PictureType::webp, webp);
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->losslessStream);
    EXPECT_GE(header->decoderBytes, cost->bytes + 4.0 * c.width * c.height);
  }
  // A larger colour cache, larger tables.
  const auto cached = readLosslessImage(std::string_view(losslessWebpOfGroups(64, 64, 10, 11)).substr(20));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->colourCacheBits, 11);
  EXPECT_GE(cached->bytes, 10 * (2300.0 + 2704) * 4);

  for (const RealPicture& picture : kRealPictures) {
    SCOPED_TRACE(picture.name);
    const std::string webp = encodedLossless(picture.width, picture.height, picture.rgbaAt);
    const auto header = readPictureHeader(PictureType::webp, webp);
    ASSERT_TRUE(header) << "a picture libwebp wrote is read";
    EXPECT_TRUE(header->losslessStream);
    // An encoder's entropy image names few groups: the charge stays near
    // the picture's.
    EXPECT_LT(header->decoderBytes, 4.0 * picture.width * picture.height + (8 << 20));
    const DecodedPicture decoded = decodePicture(webp, PictureType::webp, fitInside(100, 100), PictureLimits{});
    ASSERT_EQ(decoded.outcome, DecodedPicture::Outcome::decoded);
    EXPECT_EQ(std::pair(gdk_pixbuf_get_width(decoded.pixbuf.get()), gdk_pixbuf_get_height(decoded.pixbuf.get())),
              fitInside(100, 100)(picture.width, picture.height));
    // At its own size, every pixel as written.
    const DecodedPicture whole = decodePicture(webp, PictureType::webp, fitInside(4000, 4000), PictureLimits{});
    ASSERT_TRUE(whole.pixbuf);
    const GdkPixbuf* pixbuf = whole.pixbuf.get();
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    int wrong = 0;
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        const guchar* p = gdk_pixbuf_read_pixels(pixbuf) + std::size_t(y) * gdk_pixbuf_get_rowstride(pixbuf) +
                          std::size_t(x) * channels;
        const std::uint32_t want = picture.rgbaAt(x, y);
        std::uint32_t got = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8);
        got |= channels == 4 ? p[3] : 0xffu;
        wrong += (want & 0xff) != 0 && got != want;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(LosslessWebp, APictureNamingTooManyGroupsIsRefusedOnEveryRoadBeforeItsDecoderStarts) {
  // 300 KB: a megapixel charged 4 MB, whose 65 536 groups have libwebp
  // allocate 800 MB and fill 370 MB of it.
  const std::string lossless = losslessWebpOfGroups(1024, 1024, 65536);
  const std::string alpha = lossyWebpWithAlphaOfGroups(1024, 1024, 65536);
  ASSERT_LT(lossless.size(), 400u << 10);
  TempDir dir;
  for (const auto& [name, bytes] : {std::pair{"lossless.webp", lossless}, std::pair{"alpha.webp", alpha}}) {
    SCOPED_TRACE(name);
    const double cpuBefore = cpuSeconds();
    const DecodedPicture decoded = decodePicture(bytes, PictureType::webp, fitInside(400, 400), PictureLimits{});
    EXPECT_EQ(decoded.outcome, DecodedPicture::Outcome::tooLarge);
    EXPECT_EQ(decoded.heldPixels, 0);
    EXPECT_EQ(runningRenderers(), 0);
    // The reading is the header's alone: a fault's decoding takes seconds.
    EXPECT_LT(cpuSeconds() - cpuBefore, 2.0);
    // The image viewer, a preview, a caller's picture.
    TempDir::writeFile(dir / name, bytes);
    GdkTexture* image = decodeImageTexture((dir / name).string(), 0);
    EXPECT_FALSE(image);
    if (image) g_object_unref(image);
    GdkTexture* preview = decodePreviewTexture((dir / name).string(), 1920, nullptr);
    EXPECT_FALSE(preview);
    if (preview) g_object_unref(preview);
    GBytes* picture = g_bytes_new(bytes.data(), bytes.size());
    GError* error = nullptr;
    GdkTexture* still = platform::stillPictureFromBytes(picture, 512, nullptr, &error);
    g_bytes_unref(picture);
    g_clear_error(&error);
    EXPECT_FALSE(still);
    if (still) g_object_unref(still);
  }
}

TEST(LosslessWebp, AStopEndsTheDecodingOfALosslessPictureAtOnce) {
  // Bounds that let the 65 536 groups through: the decoder works for
  // seconds on them.
  const std::string lossless = losslessWebpOfGroups(1024, 1024, 65536);
  std::atomic<bool> stop = false;
  PictureLimits limits;
  limits.maxHeldPixels = 1e9;
  limits.maxWorkPixels = 1e12;
  limits.cancelled = &stop;
  DecodedPicture stopped;
  std::atomic<bool> returned = false;
  std::thread worker([&] {
    stopped = decodePicture(lossless, PictureType::webp, fitInside(400, 400), limits);
    returned = true;
  });
  // Under way, in the process a stop ends.
  const bool decoding = waitFor([] { return runningRenderers() == 1; }, {}, 10.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto stoppedAt = std::chrono::steady_clock::now();
  stop = true;
  const bool ended = waitFor([&] { return returned.load(); }, {}, 60.0);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stoppedAt).count();
  worker.join();
  EXPECT_TRUE(decoding);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(stopped.pixbuf);
  EXPECT_EQ(stopped.outcome, DecodedPicture::Outcome::cancelled);
  // 50 ms between looks at the flag; a decoder that is not stopped works
  // on for seconds.
  EXPECT_LT(took, 1.0);
  RecordProperty("stopMilliseconds", int(took * 1000));
  EXPECT_EQ(runningRenderers(), 0) << "the decoding outlived its stop";
}

// An animated WebP on a `canvasWidth` × `canvasHeight` canvas whose first
// frame is `width` × `height` of opaque red at (`x`, `y`), both even.
std::string animationWithFrameAt(int canvasWidth, int canvasHeight, int width, int height, int x, int y) {
  GdkPixbuf* red = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(red, 0xff0000ff);
  gchar* data = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(red, &data, &size, "webp", nullptr, "quality", "100", nullptr);
  const std::string still(data, size);
  g_free(data);
  g_object_unref(red);
  const auto put24 = [](std::string& out, int v) {
    for (int shift = 0; shift < 24; shift += 8) out += char((v >> shift) & 0xff);
  };
  std::string extended;
  putLe32(extended, 0x02 | 0x10);  // animated, with alpha
  put24(extended, canvasWidth - 1);
  put24(extended, canvasHeight - 1);
  std::string frames;
  for (int i = 0; i < 2; ++i) {
    std::string frame;
    put24(frame, x / 2);
    put24(frame, y / 2);
    put24(frame, width - 1);
    put24(frame, height - 1);
    put24(frame, 100);
    frame += '\0';
    frames += riffChunk("ANMF", frame + still.substr(12));
  }
  return riffWebp(riffChunk("VP8X", extended) + riffChunk("ANIM", std::string(6, '\0')) + frames);
}

TEST(WebpAnimation, TheFirstFrameShowsOnTheCanvasAsTheLoaderShowsIt) {
  struct Case {
    int canvasWidth, canvasHeight, width, height, x, y;
    int fit;  // the size asked for
  };
  // The last: a canvas 3.8 million pixels wide shown 64 wide, a pixel of
  // which covers the whole frame and more: drawn in one step, GdkPixbuf's
  // filter read far past the frame and crashed.
  for (const Case& c : {Case{161, 135, 2, 21, 10, 20, 1000}, Case{4000, 4000, 2, 2, 0, 0, 400},
                        Case{400, 200, 100, 50, 200, 100, 200}, Case{3801138, 40, 64, 40, 0, 0, 64}}) {
    SCOPED_TRACE(c.canvasWidth);
    const std::string webp = animationWithFrameAt(c.canvasWidth, c.canvasHeight, c.width, c.height, c.x, c.y);
    const DecodedPicture decoded = decodePicture(webp, PictureType::webp, fitInside(c.fit, c.fit), PictureLimits{});
    ASSERT_EQ(decoded.outcome, DecodedPicture::Outcome::decoded);
    const auto wanted = fitInside(c.fit, c.fit)(c.canvasWidth, c.canvasHeight);
    const GdkPixbuf* pixbuf = decoded.pixbuf.get();
    ASSERT_EQ(std::pair(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)), wanted);
    EXPECT_EQ(std::pair(decoded.fileWidth, decoded.fileHeight), std::pair(c.canvasWidth, c.canvasHeight));
    ASSERT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 4);
    const double scale = double(wanted.first) / c.canvasWidth;
    const auto at = [&](int x, int y) {
      return gdk_pixbuf_read_pixels(pixbuf) + std::size_t(y) * gdk_pixbuf_get_rowstride(pixbuf) + std::size_t(x) * 4;
    };
    // The frame's middle is red and opaque; a corner away from it is clear.
    const guchar* inFrame = at(int((c.x + c.width / 2.0) * scale), int((c.y + c.height / 2.0) * scale));
    if (c.width * scale >= 2) {
      EXPECT_GT(inFrame[0], 200);
      EXPECT_EQ(inFrame[3], 255);
    }
    EXPECT_EQ(at(wanted.first - 1, wanted.second - 1)[3], c.x + c.width == c.canvasWidth ? 255 : 0);
    // What the loader itself makes of the animation: the same size.
    if (double(c.canvasWidth) * c.canvasHeight > 1e6) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("webp", nullptr);
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(webp.data()), webp.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* shown = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_TRUE(shown);
    EXPECT_EQ(std::pair(gdk_pixbuf_get_width(shown), gdk_pixbuf_get_height(shown)),
              std::pair(c.canvasWidth, c.canvasHeight));
    g_object_unref(loader);
  }
}

}  // namespace
}  // namespace orvik
