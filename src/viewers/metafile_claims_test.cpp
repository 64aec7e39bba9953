// A metafile's records say how much follows their fixed part (a polygon's
// points, a text's characters, a bitmap's pixels, the EMF+ records inside
// a comment) and its header how long it is; libwmf and libemf2svg read as
// far as those say. Each record written here claims more than it holds,
// one kind at a time, and the walk refuses it before either library sees a
// byte; the same kinds of record holding what they say are still drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/pictures/metafile_header.h"
#include "platform/pictures/picture_decoding.h"
#include "viewers/rich_text/read/test_support/metafiles.h"

namespace orvik {
namespace {
using namespace orvik::testing;

// Low byte first, and bits above the sixteenth are dropped, which le32 relies on for its low half.
std::string le16(unsigned value) { return {char(value & 0xFF), char((value >> 8) & 0xFF)}; }
std::string le32(std::uint32_t value) { return le16(value & 0xFFFF) + le16(value >> 16); }
// Each value as a 16-bit word, joined in order. It needs at least one value, since a fold over +
// has no result for none. Characters passed as values come out as UTF-16, as the EMF text records
// want them: words('H', 'i') is four bytes.
template <typename... Values>
std::string words(Values... values) {
  return (le16(unsigned(values)) + ...);
}
// The same with 32 bits for each value.
template <typename... Values>
std::string doubleWords(Values... values) {
  return (le32(std::uint32_t(values)) + ...);
}

// A bitmap's info header, two pixels wide and `height` high, and its rows
// of two 24-bit pixels of 0xRRGGBB (`rows` of them: all, or fewer).
std::string bitmapInfo(int height = 2, int bitCount = 24, std::uint32_t colours = 0, std::uint32_t headerBytes = 40) {
  // Forty bytes are written whatever headerBytes says, so another value there makes a false claim
  // without moving the fields. The image size is left 0, so a reader has to work out the pixels'
  // length from width, height and bit count.
  return doubleWords(headerBytes, 2, height) + words(1, bitCount) + doubleWords(0, 0, 0, 0, colours, 0);
}
std::string bitmapPixels(std::uint32_t rgb, int rows = 2) {
  // Blue comes first in the file, so 0xFF0000 is stored as 00 00 FF.
  const std::string pixel{char(rgb & 0xFF), char((rgb >> 8) & 0xFF), char((rgb >> 16) & 0xFF)};
  std::string out;
  // Bitmap rows are padded to a multiple of four bytes: two pixels take 6, and two zeros make 8.
  // Two rows are 16 bytes, the pixel size the bitmap records below give.
  for (int row = 0; row < rows; ++row) out += pixel + pixel + std::string(2, '\0');
  return out;
}

// A WMF record of `function` holding `parameters` (padded to a word).
std::string wmfRecord(unsigned function, std::string parameters) {
  if (parameters.size() % 2) parameters.push_back('\0');
  // The size counts 16-bit words, its own two and the function's one included: two parameters of a
  // word each make 3 + 2 = 5. It is computed from the real bytes, so a false claim has to sit in
  // the parameters.
  return le32(std::uint32_t(3 + parameters.size() / 2)) + le16(function) + parameters;
}
// Overwrites four bytes in place, so the length and every offset after them stay as they were.
std::string patched(std::string bytes, std::size_t at, std::uint32_t value) {
  bytes.replace(at, 4, le32(value));
  return bytes;
}

// The drawing the other tests look at, with `records` before its end, its
// header's largest record the largest of them and room for the objects
// they make (libwmf refuses a record larger than that, and an object past
// its table).
std::string wmfWith(const std::string& records) {
  std::uint32_t largest = 8;
  // Walks the records by the size each begins with, reading its low 16 bits, which is enough for
  // records this short. The casts keep a byte above 0x7F from turning negative.
  for (std::size_t at = 0; at + 4 <= records.size();) {
    const std::uint32_t words = std::uint32_t(static_cast<unsigned char>(records[at])) |
                                std::uint32_t(static_cast<unsigned char>(records[at + 1])) << 8;
    largest = std::max(largest, words);
    // A record is at least its three header words, so even a size of 0 moves the walk on.
    at += 2 * std::max<std::size_t>(words, 3);
  }
  // In the 18-byte header the count of objects is a word at 10 and the largest record a double
  // word at 12. Keeping the largest record true matters to the refusal tests: what is refused is
  // then the record's own claim, not the header's.
  std::string bytes = patched(rectangleAndLine().raw(records).end().bare(), 12, largest);
  // Replaced as two bytes, because patched writes four and would overwrite the low half of the
  // largest record just set.
  return bytes.replace(10, 2, le16(8));
}

// An EMF record of `type` holding `parameters` (padded to four bytes).
std::string emfRecord(std::uint32_t type, std::string parameters) {
  while (parameters.size() % 4) parameters.push_back('\0');
  // Here the size is in bytes and includes the eight of type and size: twelve bytes of parameters
  // make a record of 20.
  return le32(type) + le32(std::uint32_t(8 + parameters.size())) + parameters;
}
// Left, top, right and bottom of the 200 × 100 frame, the last two inclusive. Many EMF records
// open with these 16 bytes, so the fields after them start at byte 24 of the record.
const std::string kBounds = doubleWords(0, 0, 199, 99);
// The enhanced drawing the other tests look at, with `records` before its
// end, its header's counts of bytes and records saying the whole.
std::string emfWith(const std::vector<std::string>& records) {
  std::string bytes = enhancedRectangleAndLine().bytes(200, 100);
  // The header's count of records, at byte 52. Only its low byte is read, so the basic drawing has
  // to hold fewer than 256.
  const std::uint32_t before = std::uint32_t(bytes[52] & 0xFF);
  for (const std::string& record : records) bytes += record;
  // The end record: no palette colours, the offset where they would be, and its own size again, 8
  // + 12 = 20.
  bytes += emfRecord(14, doubleWords(0, 16, 20));
  // Patched after everything is appended, as the header gives the length of the whole file at byte
  // 48. The 1 added to the record count is the end record.
  bytes = patched(bytes, 48, std::uint32_t(bytes.size()));
  return patched(bytes, 52, std::uint32_t(before + records.size() + 1));
}
// A size of 0 stands for the true one, the 12 header bytes and the data; another value is written
// as it is, to claim what the record does not hold. The data's own length is true either way.
std::string emfPlus(unsigned type, unsigned flags, const std::string& data, std::uint32_t size = 0) {
  return le16(type) + le16(flags) + le32(size ? size : std::uint32_t(12 + data.size())) +
         le32(std::uint32_t(data.size())) + data;
}
// As with emfPlus, 0 means the real length and another value is a claim. The enclosing record's
// size stays true, so only the comment's inner count can be wrong.
std::string emfComment(const std::string& data, std::uint32_t said = 0) {
  return emfRecord(70, le32(said ? said : std::uint32_t(data.size())) + data);
}
// Text fields: a reference point, characters, where they are, options, a
// rectangle, where the distances are.
std::string emfText(std::uint32_t characters, std::uint32_t stringAt, std::uint32_t distancesAt,
                    std::uint32_t options = 0) {
  // Ten double words, 40 bytes. Both offsets count from the start of the record, not from these
  // fields.
  return doubleWords(120, 80, characters, stringAt, options, 0, 0, 0, 0, distancesAt);
}
// The characters start at byte 76: 8 of record header, 16 of bounds, 12 of graphics mode and
// scales, 40 of text fields. Two UTF-16 characters end at 80, where distances can follow.
std::string extTextOut(const std::string& text) { return kBounds + doubleWords(1, 0, 0) + text; }
std::string stretchDibits(std::uint32_t infoBytes, std::uint32_t bitsAt, std::uint32_t bitsBytes) {
  // The fixed part ends at byte 80, the offset given for the bitmap's header. With 40 bytes of
  // header the pixels start at 120, and two rows take 16 bytes. The picture is drawn 70 × 40 at
  // (120, 10), so it covers the point (150, 30) that the drawing test looks at.
  return kBounds + doubleWords(120, 10, 0, 0, 2, 2, 80, infoBytes, bitsAt, bitsBytes, 0, 0x00CC0020, 70, 40);
}
// STRETCHDIB: its operation, colours, source and destination, then a bitmap.
std::string stretchDib(const std::string& bitmap) {
  // WMF puts height before width and y before x: a source of 2 × 2 goes to a place 70 wide and 40
  // high at (120, 10).
  return le32(0x00CC0020) + words(0, 2, 2, 0, 0, 40, 70, 10, 120) + bitmap;
}

struct Case {
  const char* name;
  std::string bytes;
};

// The viewer's road: the picture is refused as unreadable, and nothing of it drawn.
void expectNothingDrawn(const std::string& bytes, PictureType type) {
  const auto decoded = decodePicture(bytes, type, fitInside(400, 200), {});
  EXPECT_EQ(decoded.outcome, DecodedPicture::Outcome::unreadable);
  EXPECT_FALSE(decoded.pixbuf);
}

TEST(MetafileClaims, EveryRecordOrHeaderClaimingMoreThanItHoldsIsRefusedBeforeItIsDrawn) {
  // A truthful drawing, for the cases that falsify only the header.
  const std::string placedBare = wmfWith("");
  // The first text claims 200 characters and holds 2. The four characters of the ext text need
  // four distances and have one. The region counts 5 scans and writes one. A bitmap 100 rows high
  // needs 800 bytes and has 16; one of 8 bits with a colour count of 0 means 256 colours, and two
  // follow. The old bitmap needs 50 rows of 8 bytes and holds 4 bytes. The header's size at byte 6
  // counts words, so the file's length in bytes claims twice the file.
  const std::vector<Case> cases = {
      {"a text whose string runs past its record", wmfWith(wmfRecord(0x0521, words(200) + "Hi" + words(90, 20)))},
      {"a text without its place", wmfWith(wmfRecord(0x0521, words(2) + "Hi"))},
      {"an ext text whose string runs past its record", wmfWith(wmfRecord(0x0A32, words(90, 20, 100, 0) + "Hi"))},
      {"an ext text without its clipping rectangle", wmfWith(wmfRecord(0x0A32, words(90, 20, 2, 4) + "Hi"))},
      {"an ext text whose distances stop short", wmfWith(wmfRecord(0x0A32, words(90, 20, 4, 0) + "Hiya" + words(5)))},
      {"an escape whose data runs past its record", wmfWith(wmfRecord(0x0626, words(15, 100) + "data"))},
      {"a palette of more colours than its record", wmfWith(wmfRecord(0x00F7, words(0x300, 50) + doubleWords(0, 0)))},
      {"a region of more scans than its record",
       wmfWith(wmfRecord(0x06FF, words(0, 6, 0, 0, 34, 5, 2, 0, 0, 10, 10) + words(2, 0, 10, 0, 10, 2)))},
      {"a bitmap whose pixels run past its record", wmfWith(wmfRecord(0x0F43, stretchDib(bitmapInfo(100) + bitmapPixels(0xFF))))},
      {"a bitmap whose colours run past its record",
       wmfWith(wmfRecord(0x0B41, le32(0x00CC0020) + words(2, 2, 0, 0, 40, 70, 10, 120) + bitmapInfo(2, 8) + doubleWords(0, 0)))},
      {"a bitmap of a header no bitmap has",
       wmfWith(wmfRecord(0x0940, le32(0x00CC0020) + words(0, 0, 2, 2, 10, 120) + bitmapInfo(2, 24, 0, 20) + bitmapPixels(0xFF)))},
      {"a pattern bitmap whose pixels run past its record", wmfWith(wmfRecord(0x0142, words(5, 0) + bitmapInfo(2) + bitmapPixels(0xFF, 1)))},
      {"an old bitmap whose rows run past its record",
       wmfWith(wmfRecord(0x0922, le32(0x00CC0020) + words(0, 0, 2, 2, 10, 120) + words(0, 2, 50, 8) + le16(0x0101) + "rows"))},
      {"a rectangle of one corner", wmfWith(wmfRecord(0x041B, words(60, 100)))},
      {"a header whose size runs past the file", patched(placedBare, 6, std::uint32_t(placedBare.size()))},
      {"a header whose largest record runs past the file", patched(placedBare, 12, 0x7FFFFFFF)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The header reader has to refuse by itself, and the whole decoding has to end as unreadable
    // rather than with a partial picture.
    EXPECT_FALSE(readWmfFrame(c.bytes));
    expectNothingDrawn(c.bytes, PictureType::wmf);
  }

  const std::string plain = emfWith({});
  // Some claims lie in an offset, not a count: the text's distances are placed at 80 in a record
  // 80 bytes long, and the blit's bitmap at 100 in one of 100. Others contradict themselves: the
  // two polygons say 3 points in all but 2 and 50 apiece. The EMF+ record that claims 64 bytes has
  // 24, inside a comment whose own length is true. In the first bitmap case the pixels should end
  // at 136, and the record ends at 128.
  const std::vector<Case> enhancedCases = {
      {"bezier points past the record", emfWith({emfRecord(88, kBounds + doubleWords(1000) + words(10, 10, 20, 20))})},
      {"polygon points past the record", emfWith({emfRecord(3, kBounds + doubleWords(3, 10, 10, 20, 20))})},
      {"polyline points past the record", emfWith({emfRecord(87, kBounds + doubleWords(30) + words(10, 10, 20, 20))})},
      {"polygons counting more points than the record says",
       emfWith({emfRecord(91, kBounds + doubleWords(2, 3, 2, 50) + words(10, 10, 20, 20, 30, 30))})},
      {"polygons' points past the record", emfWith({emfRecord(7, kBounds + doubleWords(1, 100, 100, 10, 10, 20, 20))})},
      {"drawn points without their types", emfWith({emfRecord(92, kBounds + doubleWords(4) + words(1, 1, 2, 2, 3, 3, 4, 4))})},
      {"a text's string past the record",
       emfWith({emfRecord(84, extTextOut(emfText(5, 1000, 0)) + words('H', 'i'))})},
      {"a text longer than the record", emfWith({emfRecord(84, extTextOut(emfText(500, 76, 0)) + words('H', 'i'))})},
      {"a text's distances past the record",
       emfWith({emfRecord(84, extTextOut(emfText(2, 76, 80)) + words('H', 'i'))})},
      {"a narrow text longer than the record", emfWith({emfRecord(83, extTextOut(emfText(64, 76, 0)) + "Hi")})},
      {"a small text longer than the record",
       emfWith({emfRecord(108, doubleWords(120, 80, 40, 0x100, 1, 0, 0) + words('H', 'i'))})},
      {"several texts past the record", emfWith({emfRecord(97, extTextOut(le32(3) + emfText(0, 0, 0)))})},
      {"a comment's data past the record", emfWith({emfComment("GDIC", 1000)})},
      {"an EMF+ record past its comment",
       emfWith({emfComment(le32(0x2B464D45) + emfPlus(0x400D, 0x4000, doubleWords(2) + words(1, 1, 5, 5), 64))})},
      {"an EMF+ record of more data than itself",
       emfWith({emfComment(le32(0x2B464D45) + le16(0x400D) + le16(0x4000) + doubleWords(16, 40, 2))})},
      {"EMF+ lines of more points than the record",
       emfWith({emfComment(le32(0x2B464D45) + emfPlus(0x400D, 0x4000, doubleWords(100) + words(1, 1, 5, 5)))})},
      {"an EMF+ string longer than the record",
       emfWith({emfComment(le32(0x2B464D45) + emfPlus(0x401C, 0, doubleWords(0, 0, 90, 0, 0, 0, 0) + words('H', 'i')))})},
      {"a bitmap's pixels past the record",
       emfWith({emfRecord(81, stretchDibits(40, 120, 16) + bitmapInfo(2) + bitmapPixels(0xFF, 1))})},
      {"a bitmap's pixels fewer than its header says",
       emfWith({emfRecord(81, stretchDibits(40, 120, 16) + bitmapInfo(100) + bitmapPixels(0xFF))})},
      {"a bitmap header past the record", emfWith({emfRecord(81, stretchDibits(4000, 120, 16) + bitmapInfo(2) + bitmapPixels(0xFF))})},
      {"a blit's bitmap past the record",
       emfWith({emfRecord(76, kBounds + doubleWords(120, 10, 70, 40, 0x00CC0020, 0, 0, 0x3F800000, 0, 0, 0x3F800000, 0, 0, 0,
                                                     0, 100, 40, 140, 400))})},
      {"a region's rectangles past its data", emfWith({emfRecord(71, kBounds + doubleWords(32, 1) + doubleWords(32, 1, 10, 160, 0, 0, 10, 10))})},
      {"a clipping region past the record", emfWith({emfRecord(75, doubleWords(64, 5) + doubleWords(32, 1, 1, 16, 0, 0, 10, 10))})},
      {"a palette of more colours than its record", emfWith({emfRecord(49, doubleWords(1) + words(0x300, 50) + doubleWords(0))})},
      {"a pen's dashes past the record",
       emfWith({emfRecord(95, doubleWords(3, 0, 0, 0, 0, 0x10007, 1, 0, 0xFF, 0, 40, 5))})},
      {"an ellipse of one corner", emfWith({emfRecord(42, doubleWords(10, 10))})},
      {"an end record's palette past it", [] {
         std::string bytes = emfWith({});
         // The end record is the last 20 bytes, so its count of palette colours lies 12 from the
         // end. It now says 5, and none follow.
         return patched(bytes, bytes.size() - 12, 5);
       }()},
      {"a header whose byte count runs past the file", patched(plain, 48, std::uint32_t(plain.size() + 4))},
      {"a header whose record count runs past the file", patched(plain, 52, 40)},
      {"a header whose description runs past it", patched(patched(plain, 60, 100), 64, 88)},
  };
  for (const auto& c : enhancedCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(readEmfFrame(c.bytes));
    expectNothingDrawn(c.bytes, PictureType::emf);
  }
}

// The colour at (x, y) of the 200 × 100 frame drawn at 200 × 100, as
// 0xRRGGBB.
long colourAt(GdkPixbuf* pixbuf, int x, int y) {
  // Steps by the row stride and the channel count, because rows may be padded and a pixel may
  // carry alpha, which is ignored here.
  const guchar* pixel = gdk_pixbuf_read_pixels(pixbuf) + std::size_t(y) * gdk_pixbuf_get_rowstride(pixbuf) +
                        std::size_t(x) * gdk_pixbuf_get_n_channels(pixbuf);
  return long(pixel[0]) << 16 | long(pixel[1]) << 8 | pixel[2];
}

struct Drawn {
  const char* name;
  std::string bytes;
  long colour = -1;  // at (150, 30), where the drawing is otherwise blank; -1: not looked at
};

TEST(MetafileClaims, EachKindOfRecordHoldingWhatItSaysIsStillDrawn) {
  // A count of 4, then the corners as x and y, around the point (150, 30). The count is two bytes,
  // so substr(2) leaves the bare points for records that count in another way.
  const std::string square = words(4, 120, 10, 190, 10, 190, 50, 120, 50);
  // The counterparts of the refused records, so that a check grown too strict shows up here. The
  // odd text, three characters, has a zero after it to bring its position back to a word boundary.
  // The polyline runs down x = 150 and so crosses the point looked at. The EMF region's data is 48
  // bytes, a header of 32 and one rectangle of 16, and it says so.
  const std::vector<Drawn> cases = {
      {"a text", wmfWith(wmfRecord(0x0521, words(2) + "Hi" + words(90, 20)))},
      {"a text of an odd length", wmfWith(wmfRecord(0x0521, words(3) + "Hey" + '\0' + words(90, 20)))},
      {"an ext text", wmfWith(wmfRecord(0x0A32, words(90, 20, 2, 0) + "Hi"))},
      {"an ext text clipped, with distances",
       wmfWith(wmfRecord(0x0A32, words(90, 20, 2, 4, 20, 80, 40, 95) + "Hi" + words(8, 8)))},
      {"a polygon", wmfWith(wmfRecord(0x0324, square)), 0xFF0000},
      {"a polyline", wmfWith(wmfRecord(0x0325, words(2, 150, 5, 150, 55))), 0x00FF00},
      {"polygons", wmfWith(wmfRecord(0x0538, words(2, 4, 3) + square.substr(2) + words(10, 80, 20, 80, 15, 70))), 0xFF0000},
      {"an escape", wmfWith(wmfRecord(0x0626, words(15, 4) + "data"))},
      {"a palette", wmfWith(wmfRecord(0x00F7, words(0x300, 2) + doubleWords(0xFF, 0xFF00)))},
      {"a region", wmfWith(wmfRecord(0x06FF, words(0, 6, 0, 0, 34, 1, 2, 0, 0, 10, 10) + words(2, 0, 10, 0, 10, 2)))},
      {"a stretched bitmap", wmfWith(wmfRecord(0x0F43, stretchDib(bitmapInfo() + bitmapPixels(0x0000FF)))), 0x0000FF},
      {"a pattern bitmap", wmfWith(wmfRecord(0x0142, words(5, 0) + bitmapInfo() + bitmapPixels(0xFF)))},
      {"an emf polygon", emfWith({emfRecord(86, kBounds + doubleWords(4) + square.substr(2))}), 0xFF0000},
      {"emf bezier points",
       emfWith({emfRecord(27, doubleWords(150, 5)), emfRecord(88, kBounds + doubleWords(3) + words(150, 20, 150, 40, 150, 55))})},
      {"emf 32-bit polygon", emfWith({emfRecord(3, kBounds + doubleWords(4, 120, 10, 190, 10, 190, 50, 120, 50))}), 0xFF0000},
      {"emf polygons",
       emfWith({emfRecord(91, kBounds + doubleWords(2, 7, 4, 3) + square.substr(2) + words(10, 80, 20, 80, 15, 70))}),
       0xFF0000},
      {"an emf text", emfWith({emfRecord(84, extTextOut(emfText(2, 76, 80)) + words('H', 'i') + doubleWords(8, 8))})},
      {"an emf text without distances", emfWith({emfRecord(84, extTextOut(emfText(2, 76, 0)) + words('H', 'i'))})},
      {"EMF+ lines in a comment",
       emfWith({emfComment(le32(0x2B464D45) + emfPlus(0x400D, 0x4000, doubleWords(2) + words(1, 1, 5, 5)))})},
      {"another program's comment", emfWith({emfComment("GDIC" + doubleWords(2, 0))})},
      {"an emf bitmap", emfWith({emfRecord(81, stretchDibits(40, 120, 16) + bitmapInfo() + bitmapPixels(0x0000FF))}),
       0x0000FF},
      {"an emf region", emfWith({emfRecord(71, kBounds + doubleWords(48, 1) + doubleWords(32, 1, 1, 16, 0, 0, 10, 10) +
                                                  doubleWords(0, 0, 10, 10))})},
      {"an emf palette", emfWith({emfRecord(49, doubleWords(1) + words(0x300, 2) + doubleWords(0xFF, 0xFF00))})},
      {"an emf pen of dashes", emfWith({emfRecord(95, doubleWords(3, 0, 0, 0, 0, 0x10007, 1, 0, 0xFF, 0, 2, 5, 5))})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An EMF file opens with a record of type 1 in 32 bits. A bare WMF also opens with a 1, but in
    // 16 bits, and the header size that follows, 9 words, makes the four bytes differ.
    const bool enhanced = c.bytes.substr(0, 4) == le32(1);
    EXPECT_TRUE(enhanced ? readEmfFrame(c.bytes) : readWmfFrame(c.bytes));
    // Fitted to the frame's own size, so that a point of the drawing is the pixel with the same
    // coordinates.
    const auto decoded =
        decodePicture(c.bytes, enhanced ? PictureType::emf : PictureType::wmf, fitInside(200, 100), {});
    EXPECT_EQ(decoded.outcome, DecodedPicture::Outcome::decoded);
    // Stops here on failure, as the lines below read from the pixbuf.
    ASSERT_TRUE(decoded.pixbuf);
    ASSERT_EQ(gdk_pixbuf_get_width(decoded.pixbuf.get()), 200);
    // The rest of the drawing is there too.
    EXPECT_EQ(colourAt(decoded.pixbuf.get(), 60, 40), 0xFF0000);
    if (c.colour >= 0) {
      // Each channel within a step or two of the colour drawn (a bitmap's
      // scaling rounds).
      const long at = colourAt(decoded.pixbuf.get(), 150, 30);
      // Compared channel by channel: 0xFE0101 is one step from 0xFF0000 in each channel and
      // passes, though as whole numbers the two are 65279 apart.
      for (int shift : {0, 8, 16}) EXPECT_NEAR((at >> shift) & 0xFF, (c.colour >> shift) & 0xFF, 2) << std::hex << at;
    }
  }
}

}  // namespace
}  // namespace orvik
