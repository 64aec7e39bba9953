/*
 * Walks a Windows metafile record by record, without drawing, to find where its drawing lies and
 * how many pixels it takes at 96 dots an inch. The WMF and EMF readers work alike: check the
 * header, then step an offset from record to record until the end record. Each record's length is
 * tested against the bytes left before its content goes to the checks in metafile_records.h. Only
 * when the walk has succeeded are the frame's edges put in order and its size worked out and
 * bounded; a failure at any step gives none.
 */
#include "platform/pictures/metafile_header.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/pictures/metafile_records.h"

namespace orvik {
namespace {

constexpr std::size_t kPlaceableBytes = 22;
constexpr std::size_t kHeaderBytes = 18;
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;

// Record functions read here: the end and the window.
constexpr unsigned kEndRecord = 0x0000;
constexpr unsigned kSetWindowOrigin = 0x020B;
constexpr unsigned kSetWindowExtent = 0x020C;

// Little-endian, with no bounds check: the caller must know that `at + 1` is inside `bytes`. The
// casts keep a byte of 0x80 or more from being sign-extended.
unsigned word(std::string_view bytes, std::size_t at) {
  return unsigned(static_cast<unsigned char>(bytes[at])) | unsigned(static_cast<unsigned char>(bytes[at + 1])) << 8;
}
// Going through 16 bits restores the sign: 0xFFFF reads as -1.
int signedWord(std::string_view bytes, std::size_t at) { return std::int16_t(std::uint16_t(word(bytes, at))); }
std::uint32_t doubleWord(std::string_view bytes, std::size_t at) {
  return std::uint32_t(word(bytes, at)) | std::uint32_t(word(bytes, at + 2)) << 16;
}

bool isMetafileHeader(std::string_view bytes, std::size_t at) {
  if (bytes.size() < at + kHeaderBytes) return false;
  const unsigned type = word(bytes, at), words = word(bytes, at + 2), version = word(bytes, at + 4);
  return (type == 1 || type == 2) && words == 9 && (version == 0x0100 || version == 0x0300);
}

}  // namespace

// The placeable key alone is enough here; readWmfFrame still demands a metafile header behind it.
bool looksLikeWmf(std::string_view bytes) {
  if (bytes.size() >= 4 && doubleWord(bytes, 0) == kPlaceableKey) return true;
  return isMetafileHeader(bytes, 0);
}

std::optional<MetafileFrame> readWmfFrame(std::string_view bytes) {
  MetafileFrame frame;
  std::size_t at = 0;
  // A placeable header: the picture's bounds and its units an inch.
  bool placed = false;
  int placedLeft = 0, placedTop = 0, placedRight = 0, placedBottom = 0;
  if (bytes.size() >= 4 && doubleWord(bytes, 0) == kPlaceableKey) {
    if (bytes.size() < kPlaceableBytes) return std::nullopt;
    placedLeft = signedWord(bytes, 6);
    placedTop = signedWord(bytes, 8);
    placedRight = signedWord(bytes, 10);
    placedBottom = signedWord(bytes, 12);
    frame.unitsPerInch = int(word(bytes, 14));
    // The units divide the bounds when the size is worked out below, and 0 in the frame means that
    // none were said.
    if (frame.unitsPerInch == 0) return std::nullopt;
    placed = true;
    at = kPlaceableBytes;
  }
  if (!isMetafileHeader(bytes, at)) return std::nullopt;
  // Its size in words and its largest record's: libwmf takes both on trust.
  const std::size_t metafileBytes = bytes.size() - at;
  // Both fields count 16-bit words, so the bytes are halved; doubling the words could overflow 32
  // bits.
  if (doubleWord(bytes, at + 6) > metafileBytes / 2 || doubleWord(bytes, at + 12) > metafileBytes / 2) {
    return std::nullopt;
  }
  at += kHeaderBytes;

  // Optional, so that an origin of (0, 0) that was said still counts as the first.
  std::optional<std::pair<int, int>> origin, extent;
  bool ended = false;
  while (!ended) {
    // `at` never passes the end, because each record was checked to fit, so the subtraction cannot
    // wrap. Records that run out without an end record stop here.
    if (bytes.size() - at < 6) return std::nullopt;
    const std::uint32_t words = doubleWord(bytes, at);
    const unsigned function = word(bytes, at + 4);
    // A record is at least its own head; a shorter one never moves on.
    if (words < 3 || words > (bytes.size() - at) / 2) return std::nullopt;
    if (++frame.records > kMaxWmfRecords) return std::nullopt;
    const std::size_t parameters = words - 3;
    const std::size_t first = at + 6;
    if (!wmfRecordHoldsItsClaims(function, bytes.substr(first, 2 * parameters))) return std::nullopt;
    if (function == kEndRecord) {
      ended = true;
    } else if ((function == kSetWindowOrigin || function == kSetWindowExtent) && parameters >= 2) {
      // The first of each places the drawing; later ones are the drawing's own.
      auto& said = function == kSetWindowOrigin ? origin : extent;
      // The record holds y before x, so the pair is (x, y).
      if (!said) said = std::pair{signedWord(bytes, first + 2), signedWord(bytes, first)};
    }
    at += std::size_t(words) * 2;
  }

  // The frame, relative to the window's origin as the drawing library
  // places the drawing: the window's extent, else the placeable bounds.
  const std::pair<int, int> from = origin.value_or(std::pair{0, 0});
  double left = 0, top = 0, right = 0, bottom = 0;
  // Coordinates are relative to the origin, so a frame from the extent starts at 0, while
  // placeable bounds have the origin subtracted.
  if (extent) {
    right = extent->first;
    bottom = extent->second;
  } else if (placed) {
    left = placedLeft - from.first;
    top = placedTop - from.second;
    right = placedRight - from.first;
    bottom = placedBottom - from.second;
  } else {
    return std::nullopt;
  }
  // An extent may be negative: -500 across gives left -500 and right 0.
  frame.left = std::min(left, right);
  frame.right = std::max(left, right);
  frame.top = std::min(top, bottom);
  frame.bottom = std::max(top, bottom);
  if (frame.right - frame.left < 1 || frame.bottom - frame.top < 1) return std::nullopt;

  double width = 0, height = 0;
  if (placed) {
    // Bounds 2880 units across at 1440 an inch give 2880 × 96 / 1440 = 192 pixels. The size comes
    // from the placeable bounds even where the window's extent gave the frame.
    width = std::abs(double(placedRight) - placedLeft) * 96.0 / frame.unitsPerInch;
    height = std::abs(double(placedBottom) - placedTop) * 96.0 / frame.unitsPerInch;
  } else {
    const double across = frame.right - frame.left, down = frame.bottom - frame.top;
    // A frame of 1000 × 500 is scaled by 2.048 to 2048 × 1024. The check for an empty frame above
    // keeps the divisor at 1 or more.
    const double scale = kUnsizedWmfSide / std::max(across, down);
    width = across * scale;
    height = down * scale;
  }
  // Half a pixel is the least that rounds to 1. A very thin frame fails: 10000 × 2 unsized would
  // be 0.41 pixels high.
  if (!(width >= 0.5 && height >= 0.5) || width > kMaxWmfSide || height > kMaxWmfSide) return std::nullopt;
  frame.width = std::max(1, int(std::lround(width)));
  frame.height = std::max(1, int(std::lround(height)));
  return frame;
}

namespace {

constexpr std::size_t kEmfHeaderBytes = 88;
constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr std::uint32_t kEmfHeaderRecord = 1;
constexpr std::uint32_t kEmfEndRecord = 14;

std::int32_t signedDoubleWord(std::string_view bytes, std::size_t at) {
  return std::int32_t(doubleWord(bytes, at));
}

}  // namespace

// The signature sits at byte 40, hence the 44 bytes needed before it is read.
bool looksLikeEmf(std::string_view bytes) {
  return bytes.size() >= 44 && doubleWord(bytes, 0) == kEmfHeaderRecord && doubleWord(bytes, 40) == kEmfSignature;
}

std::optional<MetafileFrame> readEmfFrame(std::string_view bytes) {
  if (!looksLikeEmf(bytes) || bytes.size() < kEmfHeaderBytes || doubleWord(bytes, 4) < kEmfHeaderBytes) {
    return std::nullopt;
  }
  MetafileFrame frame;
  const double left = signedDoubleWord(bytes, 24), top = signedDoubleWord(bytes, 28);
  const double right = signedDoubleWord(bytes, 32), bottom = signedDoubleWord(bytes, 36);
  // The walk starts at the header, which is itself the first record and is counted as one.
  std::size_t at = 0;
  bool ended = false;
  while (!ended) {
    if (bytes.size() - at < 8) return std::nullopt;
    const std::uint32_t type = doubleWord(bytes, at), length = doubleWord(bytes, at + 4);
    if (length < 8 || length % 4 != 0 || length > bytes.size() - at) return std::nullopt;
    if (++frame.records > kMaxWmfRecords) return std::nullopt;
    // One header, first.
    if ((type == kEmfHeaderRecord) != (at == 0)) return std::nullopt;
    // The whole record is passed, head included, since EMF offsets count from the head; the WMF
    // walk passes parameters alone.
    if (!emfRecordHoldsItsClaims(type, bytes.substr(at, length))) return std::nullopt;
    ended = type == kEmfEndRecord;
    at += length;
  }
  // The header's count of bytes and of records, which libemf2svg reads
  // by, are no more than the file holds.
  if (doubleWord(bytes, 48) > bytes.size() || doubleWord(bytes, 52) > frame.records) return std::nullopt;
  frame.left = std::min(left, right);
  frame.right = std::max(left, right);
  frame.top = std::min(top, bottom);
  frame.bottom = std::max(top, bottom);
  frame.unitsPerInch = 2540;
  // The frame's edges are both inside it.
  const double width = (frame.right - frame.left + 1) * 96.0 / 2540;
  // A frame from 0 to 2539 is 2540 units, so 96 pixels. Working in double keeps edges at the far
  // ends of 32 bits from overflowing.
  const double height = (frame.bottom - frame.top + 1) * 96.0 / 2540;
  if (!(width >= 0.5 && height >= 0.5) || width > kMaxWmfSide || height > kMaxWmfSide) return std::nullopt;
  frame.width = std::max(1, int(std::lround(width)));
  frame.height = std::max(1, int(std::lround(height)));
  return frame;
}

}  // namespace orvik
