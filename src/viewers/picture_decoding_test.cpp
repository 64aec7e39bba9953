// Pictures from senders cost what their header says before anything decodes
// them: hostile files (built here) are refused without a pixel decoded, a
// JPEG decodes at the reduction nearest its shown size, a document's
// pictures are decoded once each, within one budget, and stop when asked.
#include "platform/picture_decoding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "platform/test_support/temp_dir.h"
#include "viewers/image_viewer_window.h"
#include "viewers/rich_text/rich_text_view.h"
#include "viewers/test_support/hostile_pictures.h"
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
        bmpSaying(14, 41), bmpSaying(10, 0x1313003C), bmpSaying(10, 20)}) {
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
      {"a GIF of 300 megapixel frames", PictureType::gif, hugeGif(1000, 1000, 300)},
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

rt::Block paragraphOf(std::vector<rt::Inline> content) { return rt::Block{rt::Paragraph{std::move(content), {}}}; }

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
