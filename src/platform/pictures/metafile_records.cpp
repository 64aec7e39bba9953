#include "platform/pictures/metafile_records.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace orvik {
namespace {

// Reads of little-endian values that say nothing (rather than reading on)
// where the bytes end. Sizes are worked out in 64 bits: a count of 2^32
// items of 16 bytes each still fits.
struct Bytes {
  std::string_view bytes;

  bool has(std::uint64_t at, std::uint64_t length) const { return at <= bytes.size() && length <= bytes.size() - at; }
  std::uint64_t u8(std::size_t at) const { return static_cast<unsigned char>(bytes[at]); }
  std::uint64_t u16(std::size_t at) const { return u8(at) | u8(at + 1) << 8; }
  std::uint64_t u32(std::size_t at) const { return u16(at) | u16(at + 2) << 16; }
  // The value of `width` bytes (2 or 4) at `at`, or none past the end.
  bool read(std::size_t at, std::size_t width, std::uint64_t& value) const {
    if (!has(at, width)) return false;
    value = width == 2 ? u16(at) : u32(at);
    return true;
  }
};

// A list whose length the record says: a count of `countBytes` at
// `countAt`, then that many items of `itemBytes` from `itemsAt` (rounded up
// to a whole 16-bit word where `padded`), then `after` bytes more.
struct Counted {
  std::size_t countAt = 0, countBytes = 0, itemsAt = 0, itemBytes = 0, after = 0;
  bool padded = false;
};

bool countedFits(Bytes record, const Counted& list) {
  if (list.countBytes == 0) return true;
  std::uint64_t count = 0;
  if (!record.read(list.countAt, list.countBytes, count)) return false;
  std::uint64_t length = count * list.itemBytes;
  if (list.padded) length += length % 2;
  return record.has(list.itemsAt, length + list.after);
}

// A device-independent bitmap: its header (a core header of 12 bytes or an
// info header of 40 or more) and colour table in `info`, its pixels in
// `bits` bytes. Uncompressed pixels must all be there, rows padded to four
// bytes; compressed ones (run lengths, JPEG, PNG) as many bytes as the
// header says. `infoBytes` is set to the header's and colour table's length.
bool bitmapFits(Bytes info, std::uint64_t bitsBytes, std::uint64_t* infoBytes = nullptr) {
  std::uint64_t headerBytes = 0;
  if (!info.read(0, 4, headerBytes)) return false;
  std::uint64_t width = 0, height = 0, bitCount = 0, compression = 0, imageBytes = 0, colours = 0;
  std::uint64_t entryBytes = 4;
  if (headerBytes == 12) {
    if (!info.has(0, 12)) return false;
    width = info.u16(4);
    height = info.u16(6);
    bitCount = info.u16(10);
    entryBytes = 3;
  } else {
    if (headerBytes < 40 || !info.has(0, headerBytes)) return false;
    width = info.u32(4);
    height = info.u32(8);
    bitCount = info.u16(14);
    compression = info.u32(16);
    imageBytes = info.u32(20);
    colours = info.u32(32);
    // Negative: rows top down.
    if (height >= 0x80000000u) height = 0x100000000u - height;
    if (width >= 0x80000000u) return false;
    // Bit fields after an info header of the first size: three masks.
    if (compression == 3 && headerBytes == 40) headerBytes += 12;
  }
  if (width == 0 || height == 0) return false;
  static constexpr std::uint64_t kBitCounts[] = {1, 2, 4, 8, 16, 24, 32};
  if (compression != 4 && compression != 5 &&
      std::find(std::begin(kBitCounts), std::end(kBitCounts), bitCount) == std::end(kBitCounts)) {
    return false;
  }
  if (colours == 0 && bitCount <= 8) colours = std::uint64_t(1) << bitCount;
  if (!info.has(headerBytes, colours * entryBytes)) return false;
  if (infoBytes) *infoBytes = headerBytes + colours * entryBytes;
  if (compression == 0 || compression == 3) {
    const std::uint64_t rowBytes = (width * bitCount + 31) / 32 * 4;
    return rowBytes * height <= bitsBytes;
  }
  return imageBytes > 0 && imageBytes <= bitsBytes;
}

// ---------------------------------------------------------------------------
// WMF: offsets count from the first parameter.

struct WmfRule {
  unsigned function = 0;
  std::size_t minimum = 0;  // bytes of parameters
  bool (*holds)(Bytes, const WmfRule&) = nullptr;
  Counted counted{};
  // Where a bitmap starts; for the records drawn with or without one, the
  // length of the form without.
  std::size_t bitmapAt = 0, withoutBitmap = 0;
};

bool wmfCounted(Bytes parameters, const WmfRule& rule) { return countedFits(parameters, rule.counted); }

// Polygons, a count each, then all their points.
bool wmfPolyPolygon(Bytes parameters, const WmfRule&) {
  const std::uint64_t polygons = parameters.u16(0);
  if (!parameters.has(2, 2 * polygons)) return false;
  std::uint64_t points = 0;
  for (std::uint64_t i = 0; i < polygons; ++i) points += parameters.u16(2 + 2 * i);
  return parameters.has(2 + 2 * polygons, 4 * points);
}

// Y, X, a length, options; a rectangle where the options say it is clipped
// or opaque; the string, padded to a word; then either nothing or a
// distance for every character.
bool wmfExtTextOut(Bytes parameters, const WmfRule&) {
  const std::uint64_t length = parameters.u16(4), options = parameters.u16(6);
  const std::uint64_t text = 8 + ((options & 0x0006) ? 8 : 0);
  const std::uint64_t distances = text + length + length % 2;
  if (!parameters.has(0, distances)) return false;
  const std::uint64_t rest = parameters.bytes.size() - distances;
  return rest == 0 || rest >= 2 * length;
}

// A region: its head of eleven words (its count of scans the sixth), then
// scans of a count, a top and a bottom, that many coordinates and the
// count again.
bool wmfRegion(Bytes parameters, const WmfRule&) {
  const std::uint64_t scans = parameters.u16(10);
  std::uint64_t at = 22;
  for (std::uint64_t i = 0; i < scans; ++i) {
    if (!parameters.has(at, 8)) return false;
    const std::uint64_t count = parameters.u16(std::size_t(at));
    if (!parameters.has(at, 8 + 2 * count)) return false;
    at += 8 + 2 * count;
  }
  return true;
}

// A bitmap after the fixed part, its pixels running to the record's end.
bool wmfBitmap(Bytes parameters, const WmfRule& rule) {
  if (rule.withoutBitmap != 0 && parameters.bytes.size() == rule.withoutBitmap) return true;
  if (!parameters.has(rule.bitmapAt, 4)) return false;
  const Bytes bitmap{parameters.bytes.substr(rule.bitmapAt)};
  // The pixels follow the colour table: read it first to know how many.
  std::uint64_t infoBytes = 0;
  bitmapFits(bitmap, 0, &infoBytes);
  return infoBytes > 0 && bitmapFits(bitmap, bitmap.bytes.size() - infoBytes);
}

// An old device-dependent bitmap: type, width, height, bytes a row, planes
// and bits a pixel, then its rows.
bool wmfOldBitmap(Bytes parameters, const WmfRule& rule) {
  if (parameters.bytes.size() == rule.withoutBitmap) return true;
  if (!parameters.has(rule.bitmapAt, 10)) return false;
  const std::uint64_t height = parameters.u16(rule.bitmapAt + 4), rowBytes = parameters.u16(rule.bitmapAt + 6);
  return parameters.has(rule.bitmapAt + 10, rowBytes * height);
}

constexpr Counted points16{0, 2, 2, 4};
constexpr Counted palette16{2, 2, 4, 4};

// Every record libwmf reads: the bytes of its fixed part, and how it says
// the size of what follows. Sorted by function.
const WmfRule kWmfRules[] = {
    {0x0037, 4, wmfCounted, palette16},                  // SETPALENTRIES
    {0x00F7, 4, wmfCounted, palette16},                  // CREATEPALETTE
    {0x0102, 2},                                         // SETBKMODE
    {0x0103, 2},                                         // SETMAPMODE
    {0x0104, 2},                                         // SETROP2
    {0x0105, 2},                                         // SETRELABS
    {0x0106, 2},                                         // SETPOLYFILLMODE
    {0x0107, 2},                                         // SETSTRETCHBLTMODE
    {0x0108, 2},                                         // SETTEXTCHAREXTRA
    {0x0127, 2},                                         // RESTOREDC
    {0x012A, 2},                                         // INVERTREGION
    {0x012B, 2},                                         // PAINTREGION
    {0x012C, 2},                                         // SELECTCLIPREGION
    {0x012D, 2},                                         // SELECTOBJECT
    {0x012E, 2},                                         // SETTEXTALIGN
    {0x0139, 2},                                         // RESIZEPALETTE
    {0x0142, 4, wmfBitmap, {}, 4},                       // DIBCREATEPATTERNBRUSH
    {0x01F0, 2},                                         // DELETEOBJECT
    {0x0201, 4},                                         // SETBKCOLOR
    {0x0209, 4},                                         // SETTEXTCOLOR
    {0x020A, 4},                                         // SETTEXTJUSTIFICATION
    {0x020B, 4},                                         // SETWINDOWORG
    {0x020C, 4},                                         // SETWINDOWEXT
    {0x020D, 4},                                         // SETVIEWPORTORG
    {0x020E, 4},                                         // SETVIEWPORTEXT
    {0x020F, 4},                                         // OFFSETWINDOWORG
    {0x0211, 4},                                         // OFFSETVIEWPORTORG
    {0x0213, 4},                                         // LINETO
    {0x0214, 4},                                         // MOVETO
    {0x0220, 4},                                         // OFFSETCLIPRGN
    {0x0228, 4},                                         // FILLREGION
    {0x0231, 4},                                         // SETMAPPERFLAGS
    {0x0234, 2},                                         // SELECTPALETTE
    {0x02FA, 10},                                        // CREATEPENINDIRECT
    {0x02FB, 18},                                        // CREATEFONTINDIRECT
    {0x02FC, 8},                                         // CREATEBRUSHINDIRECT
    {0x0324, 2, wmfCounted, points16},                   // POLYGON
    {0x0325, 2, wmfCounted, points16},                   // POLYLINE
    {0x0410, 8},                                         // SCALEWINDOWEXT
    {0x0412, 8},                                         // SCALEVIEWPORTEXT
    {0x0415, 8},                                         // EXCLUDECLIPRECT
    {0x0416, 8},                                         // INTERSECTCLIPRECT
    {0x0418, 8},                                         // ELLIPSE
    {0x0419, 8},                                         // FLOODFILL
    {0x041B, 8},                                         // RECTANGLE
    {0x041F, 8},                                         // SETPIXEL
    {0x0429, 8},                                         // FRAMEREGION
    {0x0436, 4, wmfCounted, palette16},                  // ANIMATEPALETTE
    {0x0521, 6, wmfCounted, {0, 2, 2, 1, 4, true}},      // TEXTOUT: string, then y and x
    {0x0538, 2, wmfPolyPolygon},                         // POLYPOLYGON
    {0x0548, 10},                                        // EXTFLOODFILL
    {0x061C, 12},                                        // ROUNDRECT
    {0x061D, 12},                                        // PATBLT
    {0x0626, 4, wmfCounted, {2, 2, 4, 1, 0, true}},      // ESCAPE
    {0x06FF, 22, wmfRegion},                             // CREATEREGION
    {0x0817, 16},                                        // ARC
    {0x081A, 16},                                        // PIE
    {0x0830, 16},                                        // CHORD
    {0x0922, 16, wmfOldBitmap, {}, 16, 18},              // BITBLT
    {0x0940, 16, wmfBitmap, {}, 16, 18},                 // DIBBITBLT
    {0x0A32, 8, wmfExtTextOut},                          // EXTTEXTOUT
    {0x0B23, 20, wmfOldBitmap, {}, 20, 22},              // STRETCHBLT
    {0x0B41, 20, wmfBitmap, {}, 20, 22},                 // DIBSTRETCHBLT
    {0x0D33, 18, wmfBitmap, {}, 18},                     // SETDIBTODEV
    {0x0F43, 22, wmfBitmap, {}, 22},                     // STRETCHDIB
};

// ---------------------------------------------------------------------------
// EMF: offsets count from the record's head.

struct EmfRule {
  std::uint32_t type = 0;
  std::size_t minimum = 0;  // bytes of the whole record
  bool (*holds)(Bytes, const EmfRule&) = nullptr;
  Counted counted{};
  // Where a bitmap's four fields (its header's offset and size, its
  // pixels' offset and size) are, and a second one's (0: none).
  std::size_t bitmapAt = 0, maskAt = 0;
};

bool emfCounted(Bytes record, const EmfRule& rule) { return countedFits(record, rule.counted); }

// Polygons: their number, the points of all, a count each, then the points.
template <std::size_t kPointBytes>
bool emfPolyPolygon(Bytes record, const EmfRule&) {
  const std::uint64_t polygons = record.u32(24), points = record.u32(28);
  if (!record.has(32, 4 * polygons)) return false;
  std::uint64_t counted = 0;
  for (std::uint64_t i = 0; i < polygons; ++i) counted += record.u32(std::size_t(32 + 4 * i));
  return counted <= points && record.has(32 + 4 * polygons, kPointBytes * points);
}

// A bitmap named by offsets and sizes inside the record; none when both
// sizes are 0 (a blit of a brush alone).
bool emfBitmapAt(Bytes record, std::size_t fields) {
  if (!record.has(fields, 16)) return false;
  const std::uint64_t infoAt = record.u32(fields), infoBytes = record.u32(fields + 4);
  const std::uint64_t bitsAt = record.u32(fields + 8), bitsBytes = record.u32(fields + 12);
  if (infoBytes == 0 && bitsBytes == 0) return true;
  if (infoAt < 8 || bitsAt < 8 || !record.has(infoAt, infoBytes) || !record.has(bitsAt, bitsBytes)) return false;
  return bitmapFits(Bytes{record.bytes.substr(std::size_t(infoAt), std::size_t(infoBytes))}, bitsBytes);
}

bool emfBitmaps(Bytes record, const EmfRule& rule) {
  return emfBitmapAt(record, rule.bitmapAt) && (rule.maskAt == 0 || emfBitmapAt(record, rule.maskAt));
}

// A pen of a pattern bitmap and a list of dash lengths.
bool emfExtCreatePen(Bytes record, const EmfRule& rule) {
  return emfBitmaps(record, rule) && countedFits(record, rule.counted);
}

// A text's string and its characters' distances, both named by offsets
// from the record's head; `at` is where the text's fields start.
bool emfTextAt(Bytes record, std::size_t at, std::uint64_t characterBytes) {
  if (!record.has(at, 24)) return false;
  const std::uint64_t characters = record.u32(at + 8), stringAt = record.u32(at + 12), options = record.u32(at + 16);
  // No rectangle where the options say so.
  const std::size_t distancesField = at + ((options & 0x0100) ? 20 : 36);
  if (!record.has(distancesField, 4)) return false;
  const std::uint64_t distancesAt = record.u32(distancesField);
  if (characters == 0) return true;
  if (stringAt < 8 || !record.has(stringAt, characters * characterBytes)) return false;
  // Two distances a character where the options say so.
  const std::uint64_t distanceBytes = (options & 0x2000) ? 8 : 4;
  return distancesAt == 0 || (distancesAt >= 8 && record.has(distancesAt, characters * distanceBytes));
}

bool emfExtTextOut(Bytes record, const EmfRule& rule) { return emfTextAt(record, 36, rule.counted.itemBytes); }

bool emfPolyTextOut(Bytes record, const EmfRule& rule) {
  const std::uint64_t texts = record.u32(36);
  if (!record.has(40, 40 * texts)) return false;
  for (std::uint64_t i = 0; i < texts; ++i) {
    if (!emfTextAt(record, std::size_t(40 + 40 * i), rule.counted.itemBytes)) return false;
  }
  return true;
}

// Characters of one or two bytes, after a rectangle unless the options say
// there is none.
bool emfSmallTextOut(Bytes record, const EmfRule&) {
  const std::uint64_t characters = record.u32(16), options = record.u32(20);
  const std::uint64_t text = 36 + ((options & 0x0100) ? 0 : 16);
  return record.has(text, characters * ((options & 0x0200) ? 1 : 2));
}

// A region's data: its size at `counted.countAt`, the data at
// `counted.itemsAt`: a header of 32 bytes counting its rectangles.
bool emfRegion(Bytes record, const EmfRule& rule) {
  const std::uint64_t regionBytes = record.u32(rule.counted.countAt);
  const std::size_t at = rule.counted.itemsAt;
  if (!record.has(at, regionBytes)) return false;
  if (regionBytes == 0) return true;
  if (regionBytes < 32) return false;
  return 32 + 16 * record.u32(at + 8) <= regionBytes;
}

// The palette the end record may carry, and the record's size after it.
bool emfEnd(Bytes record, const EmfRule&) {
  const std::uint64_t entries = record.u32(8), at = record.u32(12);
  return entries == 0 || (at >= 16 && record.has(at, 4 * entries + 4));
}

// EMF+ records inside a comment: a type, flags, a size of the whole record
// (at least its twelve bytes of head, a multiple of four) and of its data.
struct PlusRule {
  unsigned type = 0;
  std::size_t minimum = 0;  // bytes of data
  std::size_t countAt = 0, itemsAt = 0;
  enum class Items { points, rectangles, characters } items = Items::points;
};

// Points are relative (one byte at least), 16-bit or floating as the flags
// say; rectangles 16-bit or floating.
std::uint64_t plusItemBytes(PlusRule::Items items, std::uint64_t flags) {
  switch (items) {
    case PlusRule::Items::points:
      return (flags & 0x0800) ? 1 : (flags & 0x4000) ? 4 : 8;
    case PlusRule::Items::rectangles:
      return (flags & 0x4000) ? 8 : 16;
    case PlusRule::Items::characters:
      return 2;
  }
  return 8;
}

const PlusRule kPlusRules[] = {
    {0x400A, 8, 4, 8, PlusRule::Items::rectangles},  // FillRects
    {0x400B, 4, 0, 4, PlusRule::Items::rectangles},  // DrawRects
    {0x400C, 8, 4, 8},                               // FillPolygon
    {0x400D, 4, 0, 4},                               // DrawLines
    {0x4016, 12, 8, 12},                             // FillClosedCurve
    {0x4017, 8, 4, 8},                               // DrawClosedCurve
    {0x4018, 16, 12, 16},                            // DrawCurve
    {0x4019, 4, 0, 4},                               // DrawBeziers
    {0x401C, 28, 8, 28, PlusRule::Items::characters},  // DrawString
};

bool plusRecordHolds(unsigned type, std::uint64_t flags, Bytes data) {
  if (type == 0x4036) {  // DrawDriverString: glyphs, their places, a matrix
    if (!data.has(0, 16)) return false;
    const std::uint64_t glyphs = data.u32(12), matrix = data.u32(8) ? 24 : 0;
    return data.has(16, glyphs * 10 + matrix);
  }
  const auto rule = std::find_if(std::begin(kPlusRules), std::end(kPlusRules),
                                 [type](const PlusRule& r) { return r.type == type; });
  if (rule == std::end(kPlusRules)) return true;
  if (!data.has(0, rule->minimum)) return false;
  return data.has(rule->itemsAt, data.u32(rule->countAt) * plusItemBytes(rule->items, flags));
}

// The header: its description (characters of two bytes) and its pixel
// format, where its size leaves room for the latter's fields.
bool emfHeader(Bytes record, const EmfRule&) {
  const std::uint64_t characters = record.u32(60), descriptionAt = record.u32(64);
  if (characters > 0 && (descriptionAt < 88 || !record.has(descriptionAt, 2 * characters))) return false;
  if (record.bytes.size() < 100) return true;
  const std::uint64_t formatBytes = record.u32(88), formatAt = record.u32(92);
  return formatBytes == 0 || (formatAt >= 88 && record.has(formatAt, formatBytes));
}

constexpr std::uint32_t kPlusIdentifier = 0x2B464D45;  // "EMF+"

// A comment's data, held by the record; EMF+ records in it, each held by it.
bool emfComment(Bytes record, const EmfRule&) {
  const std::uint64_t dataBytes = record.u32(8);
  if (!record.has(12, dataBytes)) return false;
  if (dataBytes < 4 || record.u32(12) != kPlusIdentifier) return true;
  const Bytes plus{record.bytes.substr(16, std::size_t(dataBytes - 4))};
  std::uint64_t at = 0;
  while (at < plus.bytes.size()) {
    if (!plus.has(at, 12)) return false;
    const std::size_t head = std::size_t(at);
    const std::uint64_t type = plus.u16(head), flags = plus.u16(head + 2);
    const std::uint64_t size = plus.u32(head + 4), data = plus.u32(head + 8);
    if (size < 12 || size % 4 != 0 || !plus.has(at, size) || data > size - 12) return false;
    if (!plusRecordHolds(unsigned(type), flags, Bytes{plus.bytes.substr(head + 12, std::size_t(data))})) return false;
    at += size;
  }
  return true;
}

constexpr Counted points32{24, 4, 28, 8};
constexpr Counted points16At24{24, 4, 28, 4};

// Every record libemf2svg reads: the bytes of the whole fixed record, and
// how it says the size of what follows. Sorted by type.
const EmfRule kEmfRules[] = {
    {1, 88, emfHeader},                                  // HEADER
    {2, 28, emfCounted, points32},                       // POLYBEZIER
    {3, 28, emfCounted, points32},                       // POLYGON
    {4, 28, emfCounted, points32},                       // POLYLINE
    {5, 28, emfCounted, points32},                       // POLYBEZIERTO
    {6, 28, emfCounted, points32},                       // POLYLINETO
    {7, 32, emfPolyPolygon<8>},                          // POLYPOLYLINE
    {8, 32, emfPolyPolygon<8>},                          // POLYPOLYGON
    {9, 16},  {10, 16}, {11, 16}, {12, 16}, {13, 16},    // window and viewport extents and origins
    {14, 20, emfEnd},                                    // EOF
    {15, 20},                                            // SETPIXELV
    {16, 12}, {17, 12}, {18, 12}, {19, 12}, {20, 12},    // mapper flags … ROP2
    {21, 12}, {22, 12},                                  // stretch mode, text alignment
    {23, 32},                                            // SETCOLORADJUSTMENT
    {24, 12}, {25, 12},                                  // text and background colours
    {26, 16}, {27, 16},                                  // OFFSETCLIPRGN, MOVETOEX
    {29, 24}, {30, 24}, {31, 24}, {32, 24},              // clip rectangles, extent scales
    {34, 12}, {35, 32}, {36, 36}, {37, 12},              // RESTOREDC … SELECTOBJECT
    {38, 28}, {39, 24}, {40, 12}, {41, 28},              // CREATEPEN … ANGLEARC
    {42, 24}, {43, 24}, {44, 32},                        // ELLIPSE, RECTANGLE, ROUNDRECT
    {45, 40}, {46, 40}, {47, 40},                        // ARC, CHORD, PIE
    {48, 12},                                            // SELECTPALETTE
    {49, 16, emfCounted, {14, 2, 16, 4}},                // CREATEPALETTE
    {50, 20, emfCounted, {16, 4, 20, 4}},                // SETPALETTEENTRIES
    {51, 16}, {53, 24}, {54, 16}, {55, 40},              // RESIZEPALETTE … ARCTO
    {56, 28, emfCounted, {24, 4, 28, 9}},                // POLYDRAW: points, then a type each
    {57, 12}, {58, 12},                                  // arc direction, miter limit
    {62, 24}, {63, 24}, {64, 24}, {67, 12},              // paths filled, stroked, clipped
    {70, 12, emfComment},                                // COMMENT
    {71, 32, emfRegion, {24, 4, 32}},                    // FILLRGN
    {72, 40, emfRegion, {24, 4, 40}},                    // FRAMERGN
    {73, 28, emfRegion, {24, 4, 28}},                    // INVERTRGN
    {74, 28, emfRegion, {24, 4, 28}},                    // PAINTRGN
    {75, 16, emfRegion, {8, 4, 16}},                     // EXTSELECTCLIPRGN
    {76, 100, emfBitmaps, {}, 84},                       // BITBLT
    {77, 108, emfBitmaps, {}, 84},                       // STRETCHBLT
    {78, 128, emfBitmaps, {}, 84, 112},                  // MASKBLT
    {79, 140, emfBitmaps, {}, 96, 124},                  // PLGBLT
    {80, 76, emfBitmaps, {}, 48},                        // SETDIBITSTODEVICE
    {81, 80, emfBitmaps, {}, 48},                        // STRETCHDIBITS
    {82, 104},                                           // EXTCREATEFONTINDIRECTW
    {83, 60, emfExtTextOut, {0, 0, 0, 1}},               // EXTTEXTOUTA
    {84, 60, emfExtTextOut, {0, 0, 0, 2}},               // EXTTEXTOUTW
    {85, 28, emfCounted, points16At24},                  // POLYBEZIER16
    {86, 28, emfCounted, points16At24},                  // POLYGON16
    {87, 28, emfCounted, points16At24},                  // POLYLINE16
    {88, 28, emfCounted, points16At24},                  // POLYBEZIERTO16
    {89, 28, emfCounted, points16At24},                  // POLYLINETO16
    {90, 32, emfPolyPolygon<4>},                         // POLYPOLYLINE16
    {91, 32, emfPolyPolygon<4>},                         // POLYPOLYGON16
    {92, 28, emfCounted, {24, 4, 28, 5}},                // POLYDRAW16
    {93, 32, emfBitmaps, {}, 16},                        // CREATEMONOBRUSH
    {94, 32, emfBitmaps, {}, 16},                        // CREATEDIBPATTERNBRUSHPT
    {95, 52, emfExtCreatePen, {48, 4, 52, 4}, 12},       // EXTCREATEPEN
    {96, 40, emfPolyTextOut, {0, 0, 0, 1}},              // POLYTEXTOUTA
    {97, 40, emfPolyTextOut, {0, 0, 0, 2}},              // POLYTEXTOUTW
    {108, 36, emfSmallTextOut},                          // SMALLTEXTOUT
    {114, 108, emfBitmaps, {}, 84},                      // ALPHABLEND
    {116, 108, emfBitmaps, {}, 84},                      // TRANSPARENTBLT
};

}  // namespace

bool wmfRecordHoldsItsClaims(unsigned function, std::string_view parameters) {
  const auto rule = std::lower_bound(std::begin(kWmfRules), std::end(kWmfRules), function,
                                     [](const WmfRule& r, unsigned key) { return r.function < key; });
  if (rule == std::end(kWmfRules) || rule->function != function) return true;
  const Bytes bytes{parameters};
  if (!bytes.has(0, rule->minimum)) return false;
  return !rule->holds || rule->holds(bytes, *rule);
}

bool emfRecordHoldsItsClaims(std::uint32_t type, std::string_view record) {
  const auto rule = std::lower_bound(std::begin(kEmfRules), std::end(kEmfRules), type,
                                     [](const EmfRule& r, std::uint32_t key) { return r.type < key; });
  if (rule == std::end(kEmfRules) || rule->type != type) return true;
  const Bytes bytes{record};
  if (!bytes.has(0, rule->minimum)) return false;
  return !rule->holds || rule->holds(bytes, *rule);
}

}  // namespace orvik
