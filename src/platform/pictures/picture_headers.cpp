// The header readers behind decodePicture: each reads a picture's bytes as
// its gdk-pixbuf loader will (the same markers skipped, the same blocks
// counted, the same errors stopping it), so that the size, scans and
// frames they report are the loader's, and what the decoder holds beside
// the picture is counted from them. And the bytes handed to the loader:
// a PNG without the ancillary chunks its decoder would inflate and keep, a
// GIF or WebP animation cut to its first image.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/pictures/metafile_header.h"
#include "platform/pictures/picture_decoding.h"
#include "platform/pictures/webp_lossless_stream.h"

namespace orvik {
namespace {

std::uint32_t byteAt(std::string_view b, std::size_t at) { return std::uint8_t(b[at]); }
std::uint32_t be16(std::string_view b, std::size_t at) { return (byteAt(b, at) << 8) | byteAt(b, at + 1); }
std::uint32_t be32(std::string_view b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le16(std::string_view b, std::size_t at) { return byteAt(b, at) | (byteAt(b, at + 1) << 8); }
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

void putLe32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(char((v >> shift) & 0xff));
}
void putLe24(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 24; shift += 8) out.push_back(char((v >> shift) & 0xff));
}

std::optional<PictureHeader> sized(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0 || width > (1 << 30) || height > (1 << 30)) return std::nullopt;
  PictureHeader header;
  header.width = int(width);
  header.height = int(height);
  return header;
}

// ---- PNG ----------------------------------------------------------------

// zlib inflates at most this many times what it is given: what a
// compressed text or colour profile chunk can become in the decoder.
constexpr double kMostInflated = 1032;

bool isAncillaryKept(std::string_view type) { return type == "tRNS"; }

std::optional<PictureHeader> pngHeader(std::string_view b) {
  if (b.size() < 24 || b.substr(0, 8) != "\x89PNG\r\n\x1a\n" || b.substr(12, 4) != "IHDR") return std::nullopt;
  auto header = sized(be32(b, 16), be32(b, 20));
  if (!header) return std::nullopt;
  // libpng keeps every text chunk (inflated) and the colour profile, and
  // the loader copies them again into the picture's options.
  for (std::size_t at = 8; at + 12 <= b.size();) {
    const std::size_t length = be32(b, at);
    const std::string_view type = b.substr(at + 4, 4);
    if (length > b.size() - at - 12) break;
    if (type == "zTXt" || type == "iTXt" || type == "iCCP") {
      header->decoderBytes += 2 * kMostInflated * double(length);
    } else if (!(type[0] & 0x20) || isAncillaryKept(type)) {
      // what the picture needs
    } else {
      header->decoderBytes += 2 * double(length);
    }
    if (type == "IEND") break;
    at += 12 + length;
  }
  header->decoderWork = header->decoderBytes / 4;
  return header;
}

// The chunks the picture is drawn from (the critical ones and its
// transparency); text, profiles, animation control and the rest change no
// pixel the loader makes, and libpng would inflate and keep up to a
// thousand of them. None when there is nothing to leave out.
std::optional<std::string> pngWithoutAncillaryChunks(std::string_view b) {
  std::string out(b.substr(0, 8));
  bool leftOut = false;
  std::size_t at = 8;
  while (at + 12 <= b.size()) {
    const std::size_t length = be32(b, at);
    if (length > b.size() - at - 12) break;
    const std::string_view type = b.substr(at + 4, 4);
    if (!(type[0] & 0x20) || isAncillaryKept(type)) {
      out.append(b.substr(at, 12 + length));
    } else {
      leftOut = true;
    }
    at += 12 + length;
    if (type == "IEND") return leftOut ? std::optional(out) : std::nullopt;
  }
  if (!leftOut) return std::nullopt;
  // A chunk cut short: as it is, for the decoder to stop at.
  out.append(b.substr(std::min(at, b.size())));
  return out;
}

// ---- JPEG ---------------------------------------------------------------

// libjpeg's limits: a frame past them is refused before any is decoded.
constexpr int kJpegMaxDimension = 65500;
constexpr int kJpegMaxComponents = 10;
constexpr int kJpegMaxScanComponents = 4;
constexpr double kCoefficientBlockBytes = 64 * 2;

struct JpegFrame {
  int components = 0;
  std::array<int, kJpegMaxComponents> ids{}, h{}, v{};
  int maxH = 1, maxV = 1;
};

// The whole picture's coefficients, as libjpeg lays them out.
double coefficientBytes(const JpegFrame& frame, int width, int height) {
  double bytes = 0;
  for (int c = 0; c < frame.components; ++c) {
    const auto blocks = [](std::int64_t size, int factor, int maxFactor) {
      const std::int64_t inBlocks = (size * factor + maxFactor * 8 - 1) / (maxFactor * 8);
      return double((inBlocks + factor - 1) / factor * factor);
    };
    bytes += kCoefficientBlockBytes * blocks(width, frame.h[c], frame.maxH) * blocks(height, frame.v[c], frame.maxV);
  }
  return bytes;
}

enum class JpegMarkerKind { noLength, skipped, kept, table, frame, unsupportedFrame, scan, start, end, unknown };

JpegMarkerKind jpegMarkerKind(std::uint8_t m) {
  if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) return JpegMarkerKind::noLength;  // TEM, RSTn
  switch (m) {
    case 0xC0: case 0xC1: case 0xC2: case 0xC9: case 0xCA:
      return JpegMarkerKind::frame;
    case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC8: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
      return JpegMarkerKind::unsupportedFrame;
    case 0xC4: case 0xCC: case 0xDB: case 0xDD:  // DHT, DAC, DQT, DRI
      return JpegMarkerKind::table;
    case 0xDA:
      return JpegMarkerKind::scan;
    case 0xD8:
      return JpegMarkerKind::start;
    case 0xD9:
      return JpegMarkerKind::end;
    case 0xE1: case 0xE2: case 0xFE:  // EXIF, ICC profile, comment: the loader keeps them
      return JpegMarkerKind::kept;
    case 0xDC:  // DNL
      return JpegMarkerKind::skipped;
    default:
      return m >= 0xE0 && m <= 0xEF ? JpegMarkerKind::skipped : JpegMarkerKind::unknown;
  }
}

// Whether libjpeg reads a table segment's payload without failing: its
// tables fill it exactly, each of a number it has.
bool isSoundJpegTable(std::uint8_t marker, std::string_view payload) {
  std::int64_t left = std::int64_t(payload.size());
  std::size_t at = 0;
  switch (marker) {
    case 0xC4:  // DHT: a class and number, 16 counts, then the symbols
      while (left > 16) {
        const std::uint32_t index = byteAt(payload, at);
        std::uint32_t count = 0;
        for (std::size_t i = 1; i <= 16; ++i) count += byteAt(payload, at + i);
        at += 17;
        left -= 17;
        if (count > 256 || std::int64_t(count) > left) return false;
        at += count;
        left -= count;
        if ((index & 0x10 ? index - 0x10 : index) >= 4) return false;
      }
      return left == 0;
    case 0xDB:  // DQT: a precision and number, then 64 values of one or two bytes
      while (left > 0) {
        const std::uint32_t precisionAndTable = byteAt(payload, at);
        if ((precisionAndTable & 15) >= 4) return false;
        const std::size_t values = (precisionAndTable >> 4) ? 128 : 64;
        at += 1 + values;
        left -= std::int64_t(1 + values);
      }
      return left == 0;
    case 0xDD:  // DRI
      return payload.size() == 2;
    case 0xCC:  // DAC: pairs of a table and its value
      while (left > 0) {
        if (left < 2) return false;
        const std::uint32_t index = byteAt(payload, at), value = byteAt(payload, at + 1);
        if (index >= 32 || (index < 16 && (value & 15) > (value >> 4))) return false;
        at += 2;
        left -= 2;
      }
      return left == 0;
    default:
      return true;
  }
}

// Whether libjpeg takes a scan's components: each must be one of the
// frame's first four, and (as libjpeg checks for repeats) found at or after
// its own place in the scan.
bool isSoundJpegScan(const JpegFrame& frame, std::string_view payload, int components) {
  for (int i = 0; i < components; ++i) {
    const int id = int(byteAt(payload, 1 + 2 * std::size_t(i)));
    bool found = false;
    for (int c = i; c < std::min(frame.components, kJpegMaxScanComponents) && !found; ++c) found = frame.ids[c] == id;
    if (!found) return false;
  }
  return true;
}

// Whether libjpeg starts a progressive scan: a DC band or a band of one
// component's AC coefficients, refined a bit at a time.
bool isSoundProgression(std::string_view payload, int components) {
  const std::size_t at = 1 + 2 * std::size_t(components);
  const std::uint32_t start = byteAt(payload, at), end = byteAt(payload, at + 1);
  const std::uint32_t high = byteAt(payload, at + 2) >> 4, low = byteAt(payload, at + 2) & 15;
  const bool band = start == 0 ? end == 0 : start <= end && end < 64 && components == 1;
  return band && (high == 0 || low == high - 1) && low <= 13;
}

// As libjpeg reads it: between segments every byte up to the next 0xFF is
// skipped, and 0xFF 0x00 is no marker; a scan's data runs to the first
// marker that is not a restart; a segment whose length is below two is
// skipped past its length alone where libjpeg skips it, and stops the
// decoder where libjpeg fails on it. The first scan ends the header (the
// loader says the size there); a sequential picture whose first scan has
// every component is read in that one scan (a second one fails), while a
// progressive one or one of several scans is read whole into its
// coefficients first.
std::optional<PictureHeader> jpegHeader(std::string_view b) {
  if (b.size() < 4 || byteAt(b, 0) != 0xFF || byteAt(b, 1) != 0xD8) return std::nullopt;
  std::optional<PictureHeader> header;
  JpegFrame frame;
  int scans = 0;
  bool multiScan = false;
  double keptBytes = 0;
  std::size_t at = 2;
  const auto skipScanData = [&] {
    while (at < b.size()) {
      if (byteAt(b, at) != 0xFF) {
        ++at;
        continue;
      }
      std::size_t next = at + 1;
      while (next < b.size() && byteAt(b, next) == 0xFF) ++next;
      if (next >= b.size()) {
        at = b.size();
        return;
      }
      const std::uint8_t m = std::uint8_t(b[next]);
      if (m != 0x00 && !(m >= 0xD0 && m <= 0xD7)) return;  // at the marker's 0xFF
      at = next + 1;
    }
  };
  for (;;) {
    // The next marker: skip to a 0xFF, past fill bytes, and on past 0xFF 0x00.
    while (at < b.size() && byteAt(b, at) != 0xFF) ++at;
    while (at < b.size() && byteAt(b, at) == 0xFF) ++at;
    if (at >= b.size()) break;
    const std::uint8_t marker = std::uint8_t(b[at++]);
    if (marker == 0x00) continue;
    const JpegMarkerKind kind = jpegMarkerKind(marker);
    if (kind == JpegMarkerKind::end) break;
    if (kind == JpegMarkerKind::noLength) continue;
    if (kind == JpegMarkerKind::start || kind == JpegMarkerKind::unsupportedFrame ||
        kind == JpegMarkerKind::unknown) {
      break;  // libjpeg fails here
    }
    if (at + 2 > b.size()) break;  // cut short: the decoder waits for the rest
    const std::size_t length = be16(b, at);
    if (length < 2) {
      if (kind == JpegMarkerKind::skipped || kind == JpegMarkerKind::kept) {
        at += 2;
        continue;
      }
      break;  // a table, frame or scan of no length: libjpeg fails
    }
    if (at + length > b.size()) break;
    const std::string_view payload = b.substr(at + 2, length - 2);
    if (kind == JpegMarkerKind::table && !isSoundJpegTable(marker, payload)) {
      if (scans == 0) return std::nullopt;
      break;
    }
    if (kind == JpegMarkerKind::kept) keptBytes += double(length);
    if (kind == JpegMarkerKind::frame) {
      if (header || length < 8) return std::nullopt;  // one frame a picture
      const int precision = int(byteAt(b, at + 2));
      const int height = int(be16(b, at + 3)), width = int(be16(b, at + 5));
      frame.components = int(byteAt(b, at + 7));
      if (precision != 8 || width <= 0 || height <= 0 || width > kJpegMaxDimension || height > kJpegMaxDimension ||
          frame.components < 1 || frame.components > kJpegMaxComponents ||
          length != 8 + std::size_t(frame.components) * 3) {
        return std::nullopt;
      }
      for (int c = 0; c < frame.components; ++c) {
        const std::size_t componentAt = at + 8 + std::size_t(c) * 3;
        frame.ids[c] = int(byteAt(b, componentAt));
        frame.h[c] = int(byteAt(b, componentAt + 1) >> 4);
        frame.v[c] = int(byteAt(b, componentAt + 1) & 15);
        if (frame.h[c] < 1 || frame.h[c] > 4 || frame.v[c] < 1 || frame.v[c] > 4) return std::nullopt;
        frame.maxH = std::max(frame.maxH, frame.h[c]);
        frame.maxV = std::max(frame.maxV, frame.v[c]);
      }
      header = sized(width, height);
      header->progressive = marker == 0xC2 || marker == 0xCA;
    }
    if (kind == JpegMarkerKind::scan && scans > 0 && !multiScan) break;  // libjpeg expected the end
    if (kind == JpegMarkerKind::scan) {
      const int components = length >= 3 ? int(byteAt(b, at + 2)) : 0;
      if (!header || components < 1 || components > kJpegMaxScanComponents ||
          length != 6 + std::size_t(components) * 2 || !isSoundJpegScan(frame, payload, components)) {
        if (scans == 0) return std::nullopt;  // libjpeg fails before the size is known
        break;
      }
      if (++scans == 1) multiScan = header->progressive || components < frame.components;
      // Counted, then refused as its decoding starts.
      if (header->progressive && !isSoundProgression(payload, components)) break;
    }
    at += length;
    // A picture of one scan is drawn from it alone; the segments after it
    // are still read (and kept) on the way to the end.
    if (kind == JpegMarkerKind::scan) skipScanData();
  }
  if (!header || scans == 0) return std::nullopt;
  header->scans = scans;
  // The loader keeps the segments it saves, and copies the profile and the
  // comment again into the picture's options.
  header->decoderBytes = 2.5 * keptBytes + (multiScan ? coefficientBytes(frame, header->width, header->height) : 0);
  header->decoderWork = header->decoderBytes / 4;
  return header;
}

// ---- GIF ----------------------------------------------------------------

struct GifImage {
  int width = 0, height = 0;
  bool restores = false;  // drawn over, then put back: the loader copies the area first
  std::size_t end = 0;    // just past its last block
};

struct GifRead {
  int screenWidth = 0, screenHeight = 0;
  std::optional<GifImage> first;
  int imageCount = 0;
  std::size_t dataBytes = 0;  // what the loader copies of the images' data
};

// As gdk-pixbuf's GIF loader reads it: between blocks, any byte but an
// image, an extension or the trailer is skipped; a graphic control or
// application extension has its first block read whatever its length; an
// image without a colour table when the screen has none, or with an LZW
// code size of 12 or more, stops the loader.
std::optional<GifRead> readGif(std::string_view b) {
  if (b.size() < 13 || (b.substr(0, 6) != "GIF87a" && b.substr(0, 6) != "GIF89a")) return std::nullopt;
  GifRead read;
  read.screenWidth = int(le16(b, 6));
  read.screenHeight = int(le16(b, 8));
  const bool globalTable = byteAt(b, 10) & 0x80;
  std::size_t at = 13;
  if (globalTable) at += 3u << ((byteAt(b, 10) & 7) + 1);
  // Blocks up to an empty one; false when the bytes end first.
  const auto skipBlocks = [&](std::size_t* counted) {
    while (at < b.size()) {
      const std::size_t length = byteAt(b, at++);
      if (length == 0) return true;
      at += length;
      if (counted) *counted += length;
    }
    return false;
  };
  int disposal = 0;
  while (at < b.size()) {
    const std::uint8_t kind = std::uint8_t(b[at++]);
    if (kind == ';') break;
    if (kind == '!') {
      if (at >= b.size()) break;
      const std::uint8_t label = std::uint8_t(b[at++]);
      if (label == 0xF9 || label == 0xFF) {
        if (at >= b.size()) break;
        const std::size_t length = byteAt(b, at);
        // A control block of no length leaves the loader with the bytes of
        // an earlier block: it may say the image is put back.
        if (label == 0xF9) disposal = length == 0 ? 3 : at + 1 < b.size() ? (byteAt(b, at + 1) >> 2) & 7 : 0;
        at += 1 + length;
      }
      if (!skipBlocks(nullptr)) break;
      continue;
    }
    if (kind != ',') continue;
    if (at + 9 > b.size()) break;
    GifImage image;
    image.width = int(le16(b, at + 4));
    image.height = int(le16(b, at + 6));
    const std::uint8_t packed = std::uint8_t(b[at + 8]);
    at += 9;
    if (packed & 0x80) {
      at += 3u << ((packed & 7) + 1);
    } else if (!globalTable) {
      break;
    }
    if (at >= b.size()) break;
    if (byteAt(b, at++) >= 12) break;  // the LZW code size
    // The loader refuses an image of no pixels, or whose RGBA rows would
    // pass 2 GiB.
    const std::uint64_t rowstride = (std::uint64_t(image.width) * 4 + 3) & ~std::uint64_t(3);
    if (image.width == 0 || image.height == 0 || rowstride * std::uint64_t(image.height) >= std::uint64_t(INT32_MAX)) {
      break;
    }
    // The disposal holds for every image after it until another control
    // block says otherwise.
    image.restores = disposal == 3;
    ++read.imageCount;
    const bool whole = skipBlocks(&read.dataBytes);
    image.end = std::min(at, b.size());
    if (!read.first) read.first = image;
    if (!whole) break;
  }
  return read;
}

std::optional<PictureHeader> headerOfGif(const GifRead& read) {
  if (!read.first) return std::nullopt;
  auto header = sized(read.screenWidth, read.screenHeight);
  if (!header) return std::nullopt;
  header->frames = read.imageCount;
  // Only the first image is ever drawn (into the screen-sized picture):
  // from an index a pixel of the image's own size, however much of it lies
  // off the screen.
  const GifImage& first = *read.first;
  const double imagePixels = double(first.width) * double(first.height);
  header->decoderBytes = imagePixels + 2.0 * first.height + (first.restores ? 4 * imagePixels : 0) +
                         double(read.dataBytes);
  header->decoderWork = imagePixels + header->decoderBytes / 4;
  return header;
}

std::optional<PictureHeader> gifHeader(std::string_view b) {
  const auto read = readGif(b);
  return read ? headerOfGif(*read) : std::nullopt;
}

// ---- BMP ----------------------------------------------------------------

std::optional<PictureHeader> bmpHeader(std::string_view b) {
  if (b.size() < 26 || b.substr(0, 2) != "BM") return std::nullopt;
  // The decoder holds the info block, and everything up to where the file
  // says its pixels start, before it says a size: a block of a size the
  // format never had, or pixels past the end, would have it grow a buffer
  // to gigabytes for a file of a hundred bytes.
  const std::uint32_t pixelsAt = le32(b, 10);
  const std::uint32_t infoSize = le32(b, 14);
  constexpr std::uint32_t kInfoSizes[] = {12, 40, 52, 56, 64, 108, 124};
  if (std::find(std::begin(kInfoSizes), std::end(kInfoSizes), infoSize) == std::end(kInfoSizes) ||
      14 + infoSize > pixelsAt || pixelsAt > b.size()) {
    return std::nullopt;
  }
  // As the loader reads the block: an OS/2 one's sizes are signed 16-bit
  // numbers, a negative height is a picture stored top down, and what it
  // refuses before saying a size is refused here.
  const bool core = infoSize == 12;
  const std::int64_t width = core ? std::int16_t(le16(b, 18)) : std::int32_t(le32(b, 18));
  std::int64_t height = core ? std::int16_t(le16(b, 20)) : std::int32_t(le32(b, 22));
  const std::uint32_t depth = core ? le16(b, 24) : le16(b, 28);
  const std::uint32_t compression = core ? 0 : le32(b, 30);
  if (depth > 32) return std::nullopt;
  // The loader's 1 << depth, as the machine shifts a 32-bit number. The
  // loader reads the colours used as a signed number and checks it against
  // that; one of 2^31 or more passes, and it then waits for a palette of
  // four bytes a colour, growing its buffer to gigabytes first. No more
  // colours than the depth allows.
  const std::int64_t colours = std::int64_t(1) << (depth & 31);
  const std::int64_t used = core ? colours : std::int64_t(le32(b, 46));
  if (used > colours || height == INT32_MIN) return std::nullopt;
  if (height < 0) {
    if (compression != 0 && compression != 3) return std::nullopt;  // top down only uncompressed
    height = -height;
  }
  const bool depthFits = (compression == 1 && depth == 8) || (compression == 2 && depth == 4) ||
                         (compression == 3 && (depth == 16 || depth == 32)) || compression == 0;
  const bool depthKnown = (depth >= 8 && depth % 8 == 0) || depth == 4 || depth == 1;
  if (width <= 0 || !depthFits || !depthKnown) return std::nullopt;
  if (depth >= 8 && width * (depth / 8) > INT32_MAX) return std::nullopt;
  return sized(width, height);
}

// ---- WebP ---------------------------------------------------------------

// The loader reads the size and kind from its first piece of bytes alone.
constexpr std::size_t kFirstPieceBytes = 64 * 1024;

struct RiffChunk {
  std::string_view fourcc;
  std::size_t at = 0;    // its header
  std::size_t size = 0;  // header, payload and padding, within the bytes
};

// The chunks after "WEBP", within the RIFF's own size, until one is cut
// short; `each` returns false to stop.
template <typename Each>
void forEachRiffChunk(std::string_view b, Each each) {
  if (b.size() < 12) return;
  const std::size_t end = std::min<std::size_t>(b.size(), 8 + std::size_t(le32(b, 4)));
  for (std::size_t at = 12; at + 8 <= end;) {
    const std::size_t payload = le32(b, at + 4);
    const std::size_t size = 8 + payload + (payload & 1);
    if (payload > end - at - 8) return;
    if (!each(RiffChunk{b.substr(at, 4), at, std::min(size, end - at)})) return;
    at += size;
  }
}

std::optional<WebPBitstreamFeatures> webpFeatures(std::string_view b) {
  const std::string_view first = b.substr(0, kFirstPieceBytes);
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(reinterpret_cast<const std::uint8_t*>(first.data()), first.size(), &features) != VP8_STATUS_OK) {
    return std::nullopt;
  }
  return features;
}

bool isWebpAnimation(std::string_view b) {
  const auto features = webpFeatures(b);
  return features && features->has_animation;
}

std::optional<PictureHeader> webpHeader(std::string_view b) {
  const auto found = webpFeatures(b);
  if (!found) return std::nullopt;
  const WebPBitstreamFeatures& features = *found;
  auto header = sized(features.width, features.height);
  if (!header) return std::nullopt;
  const double pixels = double(header->width) * double(header->height);
  if (features.has_animation) {
    // Every frame is made at the canvas's size and kept, beside the
    // decoder's own two canvases.
    int frames = 0;
    forEachRiffChunk(b, [&](const RiffChunk& chunk) {
      frames += chunk.fourcc == "ANMF";
      return true;
    });
    header->frames = std::max(1, frames);
    header->decoderBytes = 4 * pixels * (header->frames + 2);
    header->decoderWork = header->decoderBytes / 4;
    return header;
  }
  if (features.format == 2) {
    header->decoderBytes = 4 * pixels;  // lossless: the whole picture in ARGB
  } else if (features.has_alpha) {
    header->decoderBytes = 5 * pixels;  // the alpha plane, and its own lossless picture
  }
  header->decoderWork = header->decoderBytes / 4;
  // A lossless stream's groups of prefix codes and small images, read as
  // libwebp reads them: the picture's own, or its alpha's.
  std::optional<LosslessStreamCost> lossless;
  bool unreadable = false;
  // A chunk cut short too: the decoder reads its header from what it has.
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string_view fourcc = b.substr(at, 4);
    const std::size_t size = le32(b, at + 4);
    const std::string_view payload = b.substr(at + 8, size);
    if (fourcc == "VP8L") {
      lossless = readLosslessImage(payload);
      unreadable = !lossless;
      break;
    }
    if (fourcc == "ALPH" && !payload.empty() && (byteAt(payload, 0) & 3) == 1) {
      lossless = readLosslessAlpha(payload, header->width, header->height);
      unreadable = !lossless;
      break;
    }
    if (fourcc == "VP8 " || size > b.size() - at - 8) break;
    at += 8 + size + (size & 1);
  }
  if (unreadable) return std::nullopt;
  if (lossless) {
    header->decoderBytes += lossless->bytes;
    header->decoderWork += lossless->work;
    header->losslessStream = true;
  }
  return header;
}

// The first frame of an animation, as a still picture of its own size, and
// the canvas it is placed on.
std::optional<std::string> webpFirstFrame(std::string_view b, PreparedPicture::Canvas& canvas) {
  // Cut after the first frame, so that the demuxer reads one.
  std::size_t end = 0;
  forEachRiffChunk(b, [&](const RiffChunk& chunk) {
    end = chunk.at + chunk.size;
    return chunk.fourcc != "ANMF";
  });
  if (end == 0) return std::nullopt;
  std::string cut(b.substr(0, end));
  for (int i = 0; i < 4; ++i) cut[4 + i] = char(((end - 8) >> (8 * i)) & 0xff);
  const WebPData data{reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size()};
  WebPDemuxer* demuxer = WebPDemux(&data);
  if (!demuxer) return std::nullopt;
  std::optional<std::string> still;
  WebPIterator frame;
  canvas.width = int(WebPDemuxGetI(demuxer, WEBP_FF_CANVAS_WIDTH));
  canvas.height = int(WebPDemuxGetI(demuxer, WEBP_FF_CANVAS_HEIGHT));
  if (WebPDemuxGetFrame(demuxer, 1, &frame)) {
    canvas.x = frame.x_offset;
    canvas.y = frame.y_offset;
    const std::string_view fragment(reinterpret_cast<const char*>(frame.fragment.bytes), frame.fragment.size);
    int width = 0, height = 0;
    if (WebPGetInfo(frame.fragment.bytes, frame.fragment.size, &width, &height) && width > 0 && height > 0) {
      std::string out = "RIFF";
      putLe32(out, std::uint32_t(4 + 18 + fragment.size()));
      out += "WEBPVP8X";
      putLe32(out, 10);
      out += char(frame.has_alpha ? 0x10 : 0x00);
      out += std::string(3, '\0');
      putLe24(out, std::uint32_t(width - 1));
      putLe24(out, std::uint32_t(height - 1));
      out += fragment;
      still = std::move(out);
    }
    WebPDemuxReleaseIterator(&frame);
  }
  WebPDemuxDelete(demuxer);
  return still;
}

// A metafile's size as its frame says it (metafile_header.h); every
// record walked, none drawn.
std::optional<PictureHeader> metafileHeader(PictureType type, std::string_view bytes) {
  const auto frame = type == PictureType::emf ? readEmfFrame(bytes) : readWmfFrame(bytes);
  if (!frame) return std::nullopt;
  PictureHeader header;
  header.width = frame->width;
  header.height = frame->height;
  header.decoderWork = double(frame->records);
  return header;
}

}  // namespace

std::optional<PictureHeader> readPictureHeader(PictureType type, std::string_view bytes) {
  switch (type) {
    case PictureType::png:
      return pngHeader(bytes);
    case PictureType::jpeg:
      return jpegHeader(bytes);
    case PictureType::gif:
      return gifHeader(bytes);
    case PictureType::bmp:
      return bmpHeader(bytes);
    case PictureType::webp:
      return webpHeader(bytes);
    case PictureType::svg:
      return std::nullopt;
    case PictureType::wmf:
    case PictureType::emf:
      return metafileHeader(type, bytes);
  }
  return std::nullopt;
}

std::optional<PreparedPicture> preparePicture(PictureType type, std::string_view bytes) {
  PreparedPicture prepared;
  switch (type) {
    case PictureType::png:
      prepared.rewritten = pngWithoutAncillaryChunks(bytes);
      break;
    case PictureType::gif: {
      const auto read = readGif(bytes);
      if (!read || !read->first) return std::nullopt;
      if (read->imageCount > 1) prepared.rewritten = std::string(bytes.substr(0, read->first->end)) + ';';
      break;
    }
    case PictureType::webp: {
      if (isWebpAnimation(bytes)) {
        PreparedPicture::Canvas canvas;
        prepared.rewritten = webpFirstFrame(bytes, canvas);
        if (!prepared.rewritten || canvas.width <= 0 || canvas.height <= 0) return std::nullopt;
        prepared.canvas = canvas;
      }
      break;
    }
    case PictureType::jpeg:
    case PictureType::bmp:
    case PictureType::wmf:
    case PictureType::emf:
      break;
    case PictureType::svg:
      return std::nullopt;
  }
  const auto header = readPictureHeader(type, prepared.bytes(bytes));
  if (!header) return std::nullopt;
  prepared.header = *header;
  return prepared;
}

std::pair<double, double> pictureCost(PictureType type, const PictureHeader& header, std::pair<int, int> wanted) {
  const double full = double(header.width) * double(header.height);
  const double beside = header.decoderBytes / 4;
  // What the decoder holds beside the picture it also fills: work at least.
  const double decoderWork = std::max(header.decoderWork, beside);
  switch (type) {
    case PictureType::jpeg: {
      // As the loader picks it: the largest reduction that is still at
      // least the size wanted.
      int denominator = 1;
      for (int d = 2; d <= 8; d *= 2) {
        if ((header.width + d - 1) / d < wanted.first || (header.height + d - 1) / d < wanted.second) break;
        denominator = d;
      }
      const double scaled = double((header.width + denominator - 1) / denominator) *
                            double((header.height + denominator - 1) / denominator);
      // A progressive JPEG is drawn again after every scan.
      const double held = scaled + beside;
      if (header.scans > kMaxJpegScans) return {held, INFINITY};
      const int drawn = header.progressive ? std::max(1, header.scans) : 1;
      return {held, scaled * drawn + (header.progressive ? full : 0) + decoderWork};
    }
    case PictureType::svg: {
      const double drawn = double(wanted.first) * double(wanted.second);
      return {drawn, drawn};
    }
    case PictureType::wmf:
    case PictureType::emf: {
      // Drawn at the size wanted; its records (walked before) beside.
      const double drawn = double(wanted.first) * double(wanted.second);
      return {drawn, drawn + header.decoderWork};
    }
    case PictureType::webp:
      // Decoded at the size wanted, from the whole picture.
      return {double(wanted.first) * double(wanted.second) + beside, full + decoderWork};
    case PictureType::png:
    case PictureType::gif:
    case PictureType::bmp:
      break;
  }
  return {full + beside, full + decoderWork};
}

}  // namespace orvik
