// Windows metafiles and enhanced ones in documents (written here record by
// record) are drawn
// in the renderer process at the size they are shown, and one whose records
// do not add up is refused before the drawing library sees it: the document
// then shows its picture's placeholder.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/pictures/metafile_header.h"
#include "platform/pictures/metafile_placement.h"
#include "platform/pictures/picture_decoding.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/test_support/metafiles.h"
#include "viewers/rich_text/view/rich_text_view.h"

namespace orvik {
namespace {
using namespace orvik::testing;
namespace rt = richtext;

// The colour at (x, y), as 0xRRGGBB; -1 where it is transparent.
long colourAt(GdkPixbuf* pixbuf, int x, int y) {
  const guchar* pixel = gdk_pixbuf_read_pixels(pixbuf) + std::size_t(y) * gdk_pixbuf_get_rowstride(pixbuf) +
                        std::size_t(x) * gdk_pixbuf_get_n_channels(pixbuf);
  if (gdk_pixbuf_get_n_channels(pixbuf) == 4 && pixel[3] < 128) return -1;
  return long(pixel[0]) << 16 | long(pixel[1]) << 8 | pixel[2];
}

void expectRectangleAndLine(GdkPixbuf* pixbuf, int width, int height) {
  ASSERT_TRUE(pixbuf);
  ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), width);
  ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), height);
  // In the window's units, scaled to the picture: the frame, not the ink,
  // fills it.
  const auto at = [&](int x, int y) { return colourAt(pixbuf, x * width / 200, y * height / 100); };
  EXPECT_EQ(at(60, 40), 0xFF0000) << "inside the rectangle";
  EXPECT_EQ(at(20, 40), 0x00FF00) << "its left edge";
  EXPECT_EQ(at(60, 20), 0x00FF00) << "its top edge";
  EXPECT_EQ(at(150, 90), 0x00FF00) << "the line";
  EXPECT_EQ(at(10, 90), 0x00FF00) << "the line near its start";
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{10, 10}, {150, 40}, {60, 75}, {60, 5}}) {
    EXPECT_EQ(at(x, y), 0xFFFFFF) << "blank at " << x << "," << y;
  }
}

TEST(MetafilePictures, ARectangleAndALineAreDrawnInTheirFrameAtTheSizeWanted) {
  const WmfWriter drawing = rectangleAndLine().end();
  // As a document holds it (no size of its own: drawn at the size asked),
  // and with a placeable header of 96 units an inch (its own size, 200 × 100).
  const auto bare = decodePicture(drawing.bare(), PictureType::wmf, fitInside(400, 200), {});
  EXPECT_EQ(bare.outcome, DecodedPicture::Outcome::decoded);
  expectRectangleAndLine(bare.pixbuf.get(), 400, 200);
  const auto placed = decodePicture(drawing.placeable(0, 0, 200, 100, 96), PictureType::wmf, fitInside(1000, 1000), {});
  EXPECT_EQ(placed.fileWidth, 200);
  EXPECT_EQ(placed.fileHeight, 100);
  expectRectangleAndLine(placed.pixbuf.get(), 200, 100);
  // The same frame elsewhere in the metafile's space: where the drawing lies
  // is the window's, not the ink's.
  WmfWriter moved;
  moved.windowOrigin(1000, 500).windowExtent(200, 100).solidBrush(0xFF0000, 0).solidPen(0x00FF00, 1);
  moved.rectangle(1020, 520, 1100, 560).line(1000, 590, 1199, 590).end();
  expectRectangleAndLine(decodePicture(moved.bare(), PictureType::wmf, fitInside(200, 100), {}).pixbuf.get(), 200, 100);
}

TEST(MetafilePictures, AnEnhancedMetafileIsDrawnAtTheSizeWanted) {
  const std::string drawing = enhancedRectangleAndLine().end().bytes(200, 100);
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{200, 100}, {100, 50}}) {
    const auto decoded = decodePicture(drawing, PictureType::emf, fitInside(width, height), {});
    EXPECT_EQ(decoded.outcome, DecodedPicture::Outcome::decoded);
    EXPECT_EQ(std::pair(decoded.fileWidth, decoded.fileHeight), std::pair(200, 100));
    ASSERT_TRUE(decoded.pixbuf);
    GdkPixbuf* pixbuf = decoded.pixbuf.get();
    ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), width);
    const auto at = [&](int x, int y) { return colourAt(pixbuf, x * width / 200, y * height / 100); };
    EXPECT_EQ(at(60, 40), 0xFF0000) << "inside the rectangle";
    EXPECT_EQ(at(150, 90) & 0x00FF00, 0x00FF00) << "the line";
    EXPECT_NE(at(150, 40), 0xFF0000) << "beside the rectangle";
    EXPECT_NE(at(60, 75), 0xFF0000) << "below it";
  }
}

TEST(MetafilePictures, MetafilesWhoseRecordsDoNotAddUpAreRefusedBeforeTheyAreDrawn) {
  const auto start = [] { return rectangleAndLine(); };
  WmfWriter manyRecords = start();
  // A record count no drawing needs (SetBkMode, again and again).
  for (std::size_t i = 0; i <= kMaxWmfRecords; ++i) manyRecords.record(0x0102, {1});
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"a record of no length", start().record(0x0213, {90, 10}, 0).end().bare()},
      {"a record shorter than its head", start().record(0x0213, {90, 10}, 2).end().bare()},
      {"a record longer than the file", start().record(0x0213, {90, 10}, 0x7FFFFFFF).end().bare()},
      {"a record cut short", start().raw(std::string("\x0A\0\0\0\x13\x02\x05\0", 8)).bare()},
      {"no end record", start().bare()},
      {"more records than any drawing", manyRecords.end().bare()},
      {"a polygon of more points than its record", start().record(0x0324, {30000, 1, 1}).end().bare()},
      {"a polypolygon of more points than its record", start().record(0x0538, {2, 5000, 5000, 1, 1}).end().bare()},
      {"an empty window", WmfWriter().windowExtent(0, 100).rectangle(0, 0, 10, 10).end().bare()},
      {"no frame at all", WmfWriter().rectangle(0, 0, 10, 10).end().bare()},
      {"kilometres wide", rectangleAndLine().end().placeable(0, 0, 32000, 100, 1)},
      {"no units an inch", rectangleAndLine().end().placeable(0, 0, 200, 100, 0)},
      {"a header and nothing", rectangleAndLine().end().bare().substr(0, 18)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(readWmfFrame(c.bytes));
    const auto decoded = decodePicture(c.bytes, PictureType::wmf, fitInside(400, 200), {});
    EXPECT_EQ(decoded.outcome, DecodedPicture::Outcome::unreadable);
    EXPECT_FALSE(decoded.pixbuf);
    EXPECT_EQ(decoded.heldPixels, 0);
  }
  const auto enhanced = [] { return enhancedRectangleAndLine(); };
  EmfWriter manyEnhanced = enhanced();
  for (std::size_t i = 0; i <= kMaxWmfRecords; ++i) manyEnhanced.record(18, {1});  // SetBkMode
  const std::vector<Case> enhancedCases = {
      {"a record of no length", enhanced().record(54, {1, 1}, 0).end().bytes(200, 100)},
      {"a record shorter than its head", enhanced().record(54, {1, 1}, 4).end().bytes(200, 100)},
      {"a length no multiple of four", enhanced().record(54, {1, 1}, 14).end().bytes(200, 100)},
      {"a record longer than the file", enhanced().record(54, {1, 1}, 0x7FFFFFF0).end().bytes(200, 100)},
      {"no end record", enhanced().bytes(200, 100)},
      {"a second header", enhanced().record(1, {0, 0, 0, 0}).end().bytes(200, 100)},
      {"more records than any drawing", manyEnhanced.end().bytes(200, 100)},
      {"kilometres wide", enhanced().end().bytes(2000000, 100)},
      {"a header cut short", enhanced().end().bytes(200, 100).substr(0, 60)},
  };
  for (const auto& c : enhancedCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(readEmfFrame(c.bytes));
    const auto decoded = decodePicture(c.bytes, PictureType::emf, fitInside(400, 200), {});
    EXPECT_EQ(decoded.outcome, DecodedPicture::Outcome::unreadable);
    EXPECT_FALSE(decoded.pixbuf);
  }
  // The walk is of every record, and no more: the same drawing whole is read.
  const auto whole = readWmfFrame(rectangleAndLine().end().bare());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->records, 10u);
  EXPECT_EQ(std::pair(whole->width, whole->height), std::pair(kUnsizedWmfSide, kUnsizedWmfSide / 2));
  const auto wholeEnhanced = readEmfFrame(enhancedRectangleAndLine().end().bytes(200, 100));
  ASSERT_TRUE(wholeEnhanced);
  EXPECT_EQ(wholeEnhanced->records, 9u);
  EXPECT_EQ(std::pair(wholeEnhanced->width, wholeEnhanced->height), std::pair(200, 100));
}

// As simple editors store a picture in RTF: no placeable header and no
// window of its own, its size left to \picw, \pich and their goals. It is
// drawn in the frame its records draw in, at the size the document gives it.
TEST(MetafilePictures, AnRtfMetafileWithNoFrameOfItsOwnIsDrawnInTheFrameItsRecordsDrawIn) {
  WmfWriter drawing;
  drawing.record(0x0103, {8});  // SetMapMode: scaled to the size it is given
  drawing.solidBrush(0xFF0000, 0).solidPen(0xFF0000, 1).rectangle(500, 300, 1500, 1300);
  // The red ones deleted (the header says two objects at most), then blue.
  drawing.record(0x01F0, {0}).record(0x01F0, {1});
  drawing.solidBrush(0x0000FF, 0).solidPen(0x0000FF, 1).rectangle(1500, 300, 2500, 1300);
  const std::string bare = drawing.end().bare();
  ASSERT_FALSE(readWmfFrame(bare));
  const auto placed = placedMetafile(bare);
  ASSERT_TRUE(placed);
  const auto frame = readWmfFrame(*placed);
  ASSERT_TRUE(frame);
  EXPECT_EQ(std::tuple(frame->left, frame->top, frame->right, frame->bottom), std::tuple(0.0, 0.0, 2000.0, 1000.0));
  const auto read = rt::readRtf("{\\rtf1\\ansi{\\pict\\wmetafile8\\picw5292\\pich2646\\picwgoal3000\\pichgoal1500 " +
                                hexOf(bare) + "}\\par}");
  ASSERT_EQ(read.status, rt::ReadStatus::ok);
  const auto& picture = std::get<rt::Picture>(std::get<rt::Paragraph>(read.document.body.at(0).content).content.at(0));
  const auto decoded = rt::decodePictures(read.document, 1);
  const auto& entry = decoded->pictures.at(&picture);
  ASSERT_TRUE(entry.texture);
  EXPECT_DOUBLE_EQ(entry.widthPoints, 150);
  EXPECT_DOUBLE_EQ(entry.heightPoints, 75);
  GdkTexture* texture = entry.texture.get();
  const int width = gdk_texture_get_width(texture), height = gdk_texture_get_height(texture);
  EXPECT_EQ(std::pair(width, height), std::pair(200, 100));
  std::vector<guint32> pixels(std::size_t(width) * std::size_t(height));
  gdk_texture_download(texture, reinterpret_cast<guchar*>(pixels.data()), gsize(width) * 4);
  const auto at = [&](int x, int y) { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] & 0xFFFFFF; };
  // The frame is the drawing's: red fills its left half, blue its right.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{10, 10}, {50, 50}, {90, 90}}) EXPECT_EQ(at(x, y), 0xFF0000u);
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{110, 10}, {150, 50}, {190, 90}}) EXPECT_EQ(at(x, y), 0x0000FFu);
  // Metafiles of a frame of their own, or whose records draw nothing or do
  // not add up, are given none.
  const std::vector<std::pair<const char*, std::string>> unplaced = {
      {"a window of its own", rectangleAndLine().end().bare()},
      {"a placeable header", drawing.placeable(0, 0, 200, 100, 96)},
      {"a window origin of its own", WmfWriter().windowOrigin(10, 10).rectangle(0, 0, 10, 10).end().bare()},
      {"nothing drawn", WmfWriter().record(0x0103, {8}).end().bare()},
      {"no end record", WmfWriter().rectangle(0, 0, 10, 10).bare()},
      {"a record longer than the file", WmfWriter().rectangle(0, 0, 10, 10).record(0x0213, {9, 9}, 0x7FFFFFFF).end().bare()},
      {"a line of no height", WmfWriter().line(0, 5, 100, 5).end().bare()},
  };
  for (const auto& [name, bytes] : unplaced) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(placedMetafile(bytes));
  }
}

TEST(MetafilePictures, AnRtfMetafileIsShownAtItsGoalSizeAndAHostileOneAsItsPlaceholder) {
  const std::string good = hexOf(rectangleAndLine().end().bare());
  const std::string hostile = hexOf(rectangleAndLine().record(0x0213, {90, 10}, 0).end().bare());
  // 150 × 75 points: 200 × 100 pixels at 96 dots an inch.
  const std::string rtf = "{\\rtf1\\ansi{\\pict\\wmetafile8\\picw5292\\pich2646\\picwgoal3000\\pichgoal1500 " + good +
                          "}\\par{\\pict\\wmetafile8\\picwgoal3000\\pichgoal1500 " + hostile + "}\\par}";
  const auto read = rt::readRtf(rtf);
  ASSERT_EQ(read.status, rt::ReadStatus::ok);
  const rt::Document& document = read.document;
  ASSERT_GE(document.body.size(), 2u);
  const auto& first = std::get<rt::Paragraph>(document.body[0].content);
  const auto& second = std::get<rt::Paragraph>(document.body[1].content);
  ASSERT_EQ(first.content.size(), 1u);
  ASSERT_EQ(second.content.size(), 1u);
  const auto& drawn = std::get<rt::Picture>(first.content[0]);
  const auto& refused = std::get<rt::Picture>(second.content[0]);
  const auto decoded = rt::decodePictures(document, 1);
  const auto& entry = decoded->pictures.at(&drawn);
  ASSERT_TRUE(entry.texture);
  EXPECT_EQ(gdk_texture_get_width(entry.texture.get()), 200);
  EXPECT_EQ(gdk_texture_get_height(entry.texture.get()), 100);
  EXPECT_DOUBLE_EQ(entry.widthPoints, 150);
  EXPECT_FALSE(decoded->pictures.at(&refused).texture);
}

}  // namespace
}  // namespace orvik
