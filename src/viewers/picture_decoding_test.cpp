// Pictures from senders cost what their header says before anything decodes
// them: hostile files (built here) are refused without a pixel decoded, a
// JPEG decodes at the reduction nearest its shown size, a document's
// pictures are decoded once each, within one budget, and stop when asked.
#include "platform/pictures/picture_decoding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/test_support/temp_dir.h"
#include "viewers/image_viewer_window.h"
#include "viewers/rich_text/view/rich_text_view.h"
#include "viewers/test_support/hostile_pictures.h"
#include "viewers/test_support/picture_loader_probe.h"
#include "viewers/test_support/viewer_bench.h"

namespace orvik {
namespace {
using namespace orvik::testing;
namespace rt = richtext;

std::string jpegBytes(int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* data = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &data, &size, "jpeg", nullptr, "quality", "80", nullptr);
  std::string bytes(data, size);
  g_free(data);
  g_object_unref(pixbuf);
  return bytes;
}

TEST(PictureDecoding, HeadersGiveSizeScansAndFramesWithoutDecoding) {
  struct Case {
    const char* name;
    PictureType type;
    std::string bytes;
    int width, height, scans, frames;
    bool progressive;
  };
  const std::vector<Case> cases = {
      {"a 41-megapixel PNG of 40 KB", PictureType::png, hugePng(6400, 6400), 6400, 6400, 1, 1, false},
      {"a GIF screen", PictureType::gif, hugeGif(6400, 6400), 6400, 6400, 1, 1, false},
      {"a GIF of 300 frames", PictureType::gif, hugeGif(1000, 1000, 300), 1000, 1000, 1, 300, false},
      {"a run-length BMP", PictureType::bmp, hugeBmp(6400, 6400), 6400, 6400, 1, 1, false},
      {"a progressive JPEG of 20000 scans", PictureType::jpeg, progressiveJpegMarkers(1000, 800, 20000), 1000, 800,
       20000, 1, true},
      {"a baseline JPEG", PictureType::jpeg, jpegBytes(64, 48), 64, 48, 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sniffed = sniffPictureType(c.bytes);
    ASSERT_TRUE(sniffed);
    EXPECT_EQ(*sniffed, c.type);
    const auto header = readPictureHeader(c.type, c.bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, c.width);
    EXPECT_EQ(header->height, c.height);
    EXPECT_EQ(header->scans, c.scans);
    EXPECT_EQ(header->frames, c.frames);
    EXPECT_EQ(header->progressive, c.progressive);
  }
  // Truncated and lying headers read as nothing, never past their bytes:
  // a BMP's info block of a size the format never had, or its pixels said
  // to start past its end (the decoder would buffer all of that first).
  const auto bmpSaying = [](std::size_t at, std::uint32_t value) {
    std::string bytes = hugeBmp(10, 10);
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xff);
    return bytes;
  };
  for (const std::string& bytes :
       {hugePng(10, 10).substr(0, 20), std::string("\xFF\xD8\xFF\xC0\x00\x11", 6),
        std::string("GIF89a\x00\x00\x05\x00", 10), std::string("BM\0\0", 4), bmpSaying(14, 0xFFFFFF0B),
        bmpSaying(14, 41), bmpSaying(10, 0x1313003C), bmpSaying(10, 20),
        // More colours than eight bits allow, read signed by the loader:
        // it would grow its palette buffer to a gigabyte.
        bmpSaying(46, 0xD0000000), bmpSaying(46, 257)}) {
    EXPECT_FALSE(readPictureHeader(*sniffPictureType(bytes), bytes));
    EXPECT_EQ(decodePicture(bytes, *sniffPictureType(bytes), fitInside(64, 64), PictureLimits{}).outcome,
              DecodedPicture::Outcome::unreadable);
  }
}

TEST(PictureDecoding, HostilePicturesAreRefusedBeforeAPixelIsDecoded) {
  struct Case {
    const char* name;
    PictureType type;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"a 41-megapixel PNG", PictureType::png, hugePng(6400, 6400)},
      {"a 41-megapixel GIF", PictureType::gif, hugeGif(6400, 6400)},
      {"a 41-megapixel BMP", PictureType::bmp, hugeBmp(6400, 6400)},
      {"a progressive JPEG of 20000 scans", PictureType::jpeg, progressiveJpegMarkers(1000, 800, 20000)},
      {"a progressive JPEG of 99 scans, each the whole picture again", PictureType::jpeg,
       progressiveJpegMarkers(8000, 8000, 99)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedPicture decoded = decodePicture(c.bytes, c.type, fitInside(400, 300), PictureLimits{});
    EXPECT_EQ(decoded.outcome, DecodedPicture::Outcome::tooLarge);
    EXPECT_FALSE(decoded.pixbuf);
    EXPECT_EQ(decoded.heldPixels, 0);
    EXPECT_EQ(decoded.workPixels, 0);
  }
  // What fits is decoded, and to the size asked.
  const DecodedPicture fits = decodePicture(hugePng(2000, 1500), PictureType::png, fitInside(400, 300), PictureLimits{});
  ASSERT_EQ(fits.outcome, DecodedPicture::Outcome::decoded);
  EXPECT_EQ(gdk_pixbuf_get_width(fits.pixbuf.get()), 400);
  EXPECT_EQ(gdk_pixbuf_get_height(fits.pixbuf.get()), 300);
  EXPECT_EQ(fits.heldPixels, 2000.0 * 1500);
  // An animation of 300 megapixel frames shows its first: it costs one.
  const DecodedPicture animation =
      decodePicture(hugeGif(1000, 1000, 300), PictureType::gif, fitInside(400, 300), PictureLimits{});
  ASSERT_EQ(animation.outcome, DecodedPicture::Outcome::decoded);
  EXPECT_EQ(gdk_pixbuf_get_width(animation.pixbuf.get()), 300);
  EXPECT_LT(animation.heldPixels, 1.1e6);
}

// Pictures whose header a reader could read otherwise than its loader, each
// within a megapixel where it is decoded.
struct CraftedPicture {
  const char* name;
  PictureType type;
  std::string bytes;
};

std::vector<CraftedPicture> craftedPictures() {
  std::string junkBetweenImages = hugeGif(64, 64, 2);
  junkBetweenImages.insert(13 + 29, "x");  // after the first image, which the loader skips
  std::string junkBetweenSegments = scannedJpeg(64, 48, 3, {{1, 2, 3}});
  junkBetweenSegments.insert(2 + 69, std::string("\x00\x12junk\xFF\x00", 8));  // after the quantisation table
  // A stuffed zero before the frame: a reader taking it for a marker takes
  // the next marker for its length (0xFFDB) and lands that far on, inside
  // an application segment holding a frame of 16 × 16.
  std::string decoy;
  {
    const std::string plain = scannedJpeg(2000, 1500, 3, {{1, 2, 3}});
    const std::size_t scanAt = plain.find("\xFF\xDA");
    const std::size_t landing = 4 + 0xFFDB;
    const std::size_t payloadAt = 4 + (scanAt - 2) + 4;
    std::string payload(landing - payloadAt + 39, ' ');
    const std::size_t fakeAt = landing - payloadAt;
    payload.replace(fakeAt, 19, std::string("\xFF\xC0\x00\x11\x08\x00\x10\x00\x10\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 19));
    const std::size_t rest = payload.size() - (fakeAt + 19) - 2;  // a segment to the payload's end
    payload.replace(fakeAt + 19, 4, std::string("\xFF\xE0", 2) + char(rest >> 8) + char(rest & 0xff));
    decoy = plain.substr(0, 2) + std::string("\xFF\x00", 2) + plain.substr(2, scanAt - 2) + std::string("\xFF\xE5", 2) +
            char((payload.size() + 2) >> 8) + char((payload.size() + 2) & 0xff) + payload + plain.substr(scanAt);
  }
  return {
      {"a PNG with compressed texts before its pixels", PictureType::png, pngWithTexts(300, 200, 3, 1 << 16)},
      {"an animated WebP", PictureType::webp, animatedWebp(500, 400, 5)},
      {"a GIF with a byte of junk between its images", PictureType::gif, junkBetweenImages},
      {"a GIF whose image is larger than its screen", PictureType::gif, gifWithLargeImage(8, 300, 200)},
      {"a baseline JPEG", PictureType::jpeg, jpegBytes(64, 48)},
      {"a JPEG of three scans of one component each", PictureType::jpeg, scannedJpeg(640, 480, 3, {{1}, {2}, {3}})},
      {"a progressive JPEG", PictureType::jpeg, scannedJpeg(640, 480, 3, {{1, 2, 3}, {1}, {2}, {3}, {1}}, "", true)},
      {"a JPEG whose stuffed zero comes before its frame", PictureType::jpeg, decoy},
      {"a JPEG with bytes between its segments", PictureType::jpeg, junkBetweenSegments},
      {"a JPEG whose segment says a length of one", PictureType::jpeg,
       scannedJpeg(640, 480, 3, {{1}, {2}, {3}}, std::string("\xFF\xE5\x00\x01", 4))},
  };
}

// Where a header reader and its loader read the same bytes differently, the
// bound is checked against a picture nobody decodes. Each reading here is
// held to the loader's own: its size, a GIF's images, a JPEG's scans and
// the coefficients libjpeg keeps for them; and so is what decodePicture
// hands the loader in their place.
TEST(PictureDecoding, TheHeaderReadersAgreeWithTheLoadersOverTheSameBytes) {
  for (const auto& c : craftedPictures()) {
    SCOPED_TRACE(c.name);
    const auto header = readPictureHeader(c.type, c.bytes);
    const LoaderReading loader = readWithLoader(c.type, c.bytes);
    if (!header || !loader.size) {
      ADD_FAILURE() << "read by the header reader: " << bool(header) << ", by the loader: " << bool(loader.size);
      continue;
    }
    EXPECT_EQ(std::pair(header->width, header->height), *loader.size);
    if (c.type == PictureType::gif) {
      EXPECT_EQ(header->frames, loader.frames);
    }
    if (c.type == PictureType::jpeg) {
      EXPECT_EQ(header->scans, loader.scans);
      EXPECT_EQ(header->decoderBytes, loader.coefficientBytes);
    }
    // What the loader is handed in the picture's place reads the same, and
    // is one image.
    const auto prepared = preparePicture(c.type, c.bytes);
    const LoaderReading handed = prepared ? readWithLoader(c.type, prepared->bytes(c.bytes)) : LoaderReading{};
    if (!prepared || !handed.size) {
      ADD_FAILURE() << "prepared: " << bool(prepared);
      continue;
    }
    EXPECT_EQ(std::pair(prepared->header.width, prepared->header.height), *handed.size);
    EXPECT_EQ(prepared->header.frames, 1);
    if (c.type == PictureType::gif) {
      EXPECT_EQ(handed.frames, 1);
    }
    EXPECT_EQ(prepared->bytes(c.bytes).find("zTXt"), std::string_view::npos);
  }
}

// Each picture, decoded under a bound of a megapixel in a process of its
// own: what the process grows by at its peak, whether the picture is
// refused or shown, stays within the bound and a fixed slack (the loaders'
// own tables and buffers of a few rows). The crafted pictures above too.
TEST(PictureDecoding, ThePeakMemoryOfAnyPictureStaysWithinItsBound) {
  constexpr double kHeldPixels = 1e6;
  constexpr long kSlackKiB = 16 << 10;
  TempDir dir;
  struct Case {
    const char* name;
    const char* type;
    std::string bytes;
    const char* outcome;
  };
  std::vector<Case> cases = {
      // Every frame would be made at the canvas's size on closing the loader.
      {"an animated WebP of 40 frames of one pixel on a megapixel canvas", "webp", animatedWebp(1000, 990, 40),
       "decoded"},
      {"a GIF of an 8-pixel screen and a 36-megapixel image", "gif", gifWithLargeImage(8, 6000, 6000), "tooLarge"},
      // libpng keeps each text inflated, up to a thousand of them.
      {"a megapixel PNG with 10 texts of 7 MB each", "png", pngWithTexts(1000, 1000, 10, 7 << 20), "decoded"},
      // Drawn at a quarter, but its coefficients are kept whole for its scans.
      {"a 16-megapixel JPEG of three one-component scans", "jpeg", scannedJpeg(4000, 4000, 3, {{1}, {2}, {3}}),
       "tooLarge"},
      {"a 12-megapixel baseline JPEG, drawn at a quarter", "jpeg", jpegBytes(4000, 3000), "decoded"},
      // libwebp makes tables for every group of prefix codes the entropy
      // image names before it reads a pixel: 800 MB for these 65 536.
      {"a lossless megapixel WebP naming 65 536 groups", "webp", losslessWebpOfGroups(1024, 1024, 65536), "tooLarge"},
      {"a lossy megapixel WebP whose alpha names 65 536 groups", "webp", lossyWebpWithAlphaOfGroups(1024, 1024, 65536),
       "tooLarge"},
      {"a lossless WebP naming 40 groups", "webp", losslessWebpOfGroups(512, 512, 40), "decoded"},
  };
  for (const auto& c : craftedPictures()) {
    const char* type = c.type == PictureType::png    ? "png"
                       : c.type == PictureType::jpeg ? "jpeg"
                       : c.type == PictureType::gif  ? "gif"
                                                     : "webp";
    cases.push_back({c.name, type, c.bytes, "decoded"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / (std::string(c.type) + ".picture");
    TempDir::writeFile(path, c.bytes);
    const std::string held = std::to_string(kHeldPixels);
    gchar* argv[] = {const_cast<gchar*>(ORVIK_PICTURE_PEAK_PROBE), const_cast<gchar*>(path.c_str()),
                     const_cast<gchar*>(c.type), const_cast<gchar*>(held.c_str()),
                     const_cast<gchar*>("64e6"), const_cast<gchar*>("1000"), nullptr};
    gchar* out = nullptr;
    gint status = 0;
    ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr, &status, nullptr));
    const std::string printed = out ? out : "";
    g_free(out);
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << printed;
    char outcome[32] = {};
    long grewKiB = -1, childGrewKiB = -1;
    ASSERT_EQ(std::sscanf(printed.c_str(), "%31s %ld %ld", outcome, &grewKiB, &childGrewKiB), 3) << printed;
    EXPECT_STREQ(outcome, c.outcome);
    EXPECT_LE(grewKiB, long(kHeldPixels * 4 / 1024) + kSlackKiB);
    // Where it was decoded apart, that process too.
    EXPECT_LE(childGrewKiB, long(kHeldPixels * 4 / 1024) + kSlackKiB);
  }
}

TEST(PictureDecoding, AJpegDecodesAtTheReductionNearestItsShownSize) {
  const std::string jpeg = jpegBytes(2000, 1600);
  struct Case {
    int fitWidth, fitHeight;
    double held;  // pixels the decoder made before scaling to the size asked
    int width, height;
  };
  for (const Case& c : {Case{200, 200, 250.0 * 200, 200, 160}, Case{600, 600, 1000.0 * 800, 600, 480},
                        Case{1500, 1500, 2000.0 * 1600, 1500, 1200}, Case{4000, 4000, 2000.0 * 1600, 2000, 1600}}) {
    SCOPED_TRACE(c.fitWidth);
    const DecodedPicture decoded = decodePicture(jpeg, PictureType::jpeg, fitInside(c.fitWidth, c.fitHeight), {});
    ASSERT_EQ(decoded.outcome, DecodedPicture::Outcome::decoded);
    EXPECT_EQ(decoded.heldPixels, c.held);
    EXPECT_EQ(gdk_pixbuf_get_width(decoded.pixbuf.get()), c.width);
    EXPECT_EQ(gdk_pixbuf_get_height(decoded.pixbuf.get()), c.height);
  }
}

TEST(PictureDecoding, ThePreviewReadsOnlyPlainPicturesAndTheImageViewerBoundsEveryOne) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    bool previewed;   // the document viewer's preview shows it
    int imageSide;    // the image viewer's longer side; 0: refused
  };
  const std::vector<Case> cases = {
      {"report.docx", hugeSvg(), false, 4000},  // drawn at a quarter, within the bound
      {"icon.rtf", hugeIco(), false, 0},
      {"pixmap.rtf", hugeXpm(), false, 0},
      {"targa.docx", hugeTga(), false, 0},
      {"scan.docx", hugeTiff(), false, 0},
      {"plain.png", hugePng(6400, 6400), false, 0},  // a picture, but past the bounds
      {"photo.bmp", hugeBmp(6400, 6400), false, 0},
      {"frames.gif", hugeGif(6400, 6400), false, 0},
      {"wide.png", hugePng(4000, 1000), true, 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    TempDir::writeFile(path, c.bytes);
    GdkTexture* preview = decodePreviewTexture(path.string(), 1920, nullptr);
    EXPECT_EQ(preview != nullptr, c.previewed);
    if (preview) {
      // At most the screen's size.
      EXPECT_EQ(gdk_texture_get_width(preview), 1920);
      EXPECT_EQ(gdk_texture_get_height(preview), 480);
      g_object_unref(preview);
    }
    GdkTexture* image = decodeImageTexture(path.string(), 0);
    EXPECT_EQ(image ? std::max(gdk_texture_get_width(image), gdk_texture_get_height(image)) : 0, c.imageSide);
    if (image) {
      EXPECT_LE(double(gdk_texture_get_width(image)) * gdk_texture_get_height(image), kMaxImagePixels);
      g_object_unref(image);
    }
  }
}

rt::Picture pictureOf(std::shared_ptr<const std::string> bytes, double widthPoints, double heightPoints,
                      rt::PictureFormat format = rt::PictureFormat::png) {
  rt::Picture picture;
  picture.format = format;
  picture.bytes = std::move(bytes);
  picture.widthPoints = widthPoints;
  picture.heightPoints = heightPoints;
  return picture;
}

rt::Block paragraphOf(std::vector<rt::Inline> content) { return rt::Block{rt::Paragraph{std::move(content), {}, {}}}; }

const rt::Picture& pictureAt(const rt::Document& document, std::size_t block) {
  return std::get<rt::Picture>(std::get<rt::Paragraph>(document.body.at(block).content).content.at(0));
}

TEST(RichTextPictures, APictureDrawnManyTimesIsDecodedOnce) {
  // Shared bytes (as the DOCX reader gives a part drawn again) and equal
  // copies (as RTF repeats a picture's data): one decode for all 200.
  const auto shared = std::make_shared<const std::string>(hugePng(3000, 2000));
  rt::Document document;
  for (int i = 0; i < 100; ++i) document.body.push_back(paragraphOf({pictureOf(shared, 300, 200)}));
  for (int i = 0; i < 100; ++i) {
    document.body.push_back(paragraphOf({pictureOf(std::make_shared<const std::string>(*shared), 150, 100)}));
  }
  const auto decoded = rt::decodePictures(document, 1);
  EXPECT_EQ(decoded->decodes, 1u);
  const auto& first = decoded->pictures.at(&pictureAt(document, 0));
  ASSERT_TRUE(first.texture);
  for (std::size_t i = 0; i < document.body.size(); ++i) {
    const auto& entry = decoded->pictures.at(&pictureAt(document, i));
    EXPECT_EQ(entry.texture, first.texture) << i;
    // Each drawing keeps its own shown size.
    EXPECT_EQ(entry.widthPoints, i < 100 ? 300 : 150) << i;
  }
  EXPECT_EQ(decoded->bytes, std::size_t(gdk_texture_get_width(first.texture.get())) *
                                std::size_t(gdk_texture_get_height(first.texture.get())) * 4);
}

TEST(RichTextPictures, HostilePicturesShowTheirPlaceholderAndThePeakStaysNearWhatIsKept) {
  rt::Document document;
  document.body.push_back(paragraphOf({pictureOf(std::make_shared<const std::string>(hugePng(6400, 6400)), 300, 300)}));
  document.body.push_back(paragraphOf(
      {pictureOf(std::make_shared<const std::string>(hugeBmp(6400, 6400)), 300, 300, rt::PictureFormat::bmp)}));
  document.body.push_back(paragraphOf(
      {pictureOf(std::make_shared<const std::string>(hugeGif(6400, 6400)), 300, 300, rt::PictureFormat::gif)}));
  document.body.push_back(paragraphOf({pictureOf(
      std::make_shared<const std::string>(progressiveJpegMarkers(1000, 800, 20000)), 300, 240, rt::PictureFormat::jpeg)}));
  // A large photo decodes at an eighth of its size, near what it shows at.
  document.body.push_back(
      paragraphOf({pictureOf(std::make_shared<const std::string>(jpegBytes(4000, 3000)), 150, 112.5, rt::PictureFormat::jpeg)}));
  const auto decoded = rt::decodePictures(document, 1);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(decoded->pictures.at(&pictureAt(document, i)).texture) << i;
  const auto& photo = decoded->pictures.at(&pictureAt(document, 4));
  ASSERT_TRUE(photo.texture);
  EXPECT_EQ(gdk_texture_get_width(photo.texture.get()), 200);
  EXPECT_EQ(decoded->largestHeldPixels, 500.0 * 375);
  EXPECT_EQ(decoded->decodes, 1u);
}

TEST(RichTextPictures, TheDocumentsPicturesTogetherStayWithinOneBudgetAndStopWhenCancelled) {
  // Thirty different megapixel pictures against a budget of twenty.
  rt::Document document;
  for (int i = 0; i < 30; ++i) {
    document.body.push_back(paragraphOf({pictureOf(std::make_shared<const std::string>(hugePng(1000, 1000 + i)), 100, 100)}));
  }
  rt::PictureWork work;
  work.workPixels = 20.5e6;
  const auto decoded = rt::decodePictures(document, work);
  std::size_t shown = 0;
  for (std::size_t i = 0; i < document.body.size(); ++i) shown += decoded->pictures.at(&pictureAt(document, i)).texture ? 1 : 0;
  EXPECT_EQ(shown, 20u);
  EXPECT_EQ(decoded->decodes, 20u);
  EXPECT_LE(decoded->workPixels, work.workPixels);

  // A document closed before its work starts costs none.
  auto stop = std::make_shared<std::atomic<bool>>(true);
  work = {};
  work.cancelled = stop;
  const std::size_t before = rt::pictureDecodesStarted();
  const auto cancelled = rt::decodePictures(document, work);
  EXPECT_TRUE(cancelled->cancelled);
  EXPECT_EQ(cancelled->decodes, 0u);
  EXPECT_EQ(rt::pictureDecodesStarted(), before);
}

}  // namespace
}  // namespace orvik
