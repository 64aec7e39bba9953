#include "platform/picture_decoding.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/file_io.h"
#include "platform/svg_rendering.h"

namespace orvik {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

std::uint32_t be16(std::string_view b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 8) | std::uint8_t(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le16(std::string_view b, std::size_t at) {
  return std::uint8_t(b[at]) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8);
}
std::uint32_t le24(std::string_view b, std::size_t at) { return le16(b, at) | (std::uint32_t(std::uint8_t(b[at + 2])) << 16); }
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

bool startsWith(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

std::optional<PictureHeader> sized(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0 || width > (1 << 30) || height > (1 << 30)) return std::nullopt;
  PictureHeader header;
  header.width = int(width);
  header.height = int(height);
  return header;
}

std::optional<PictureHeader> pngHeader(std::string_view b) {
  if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
  return sized(be32(b, 16), be32(b, 20));
}

bool isFrameMarker(std::uint8_t m) {
  // Start of frame: C0–CF but DHT (C4), JPG (C8) and DAC (CC).
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

std::optional<PictureHeader> jpegHeader(std::string_view b) {
  if (b.size() < 4 || std::uint8_t(b[0]) != 0xFF || std::uint8_t(b[1]) != 0xD8) return std::nullopt;
  std::optional<PictureHeader> header;
  int scans = 0;
  std::size_t at = 2;
  while (at + 1 < b.size()) {
    if (std::uint8_t(b[at]) != 0xFF) return std::nullopt;
    // Fill bytes before a marker.
    while (at + 1 < b.size() && std::uint8_t(b[at + 1]) == 0xFF) ++at;
    if (at + 1 >= b.size()) break;
    const std::uint8_t marker = std::uint8_t(b[at + 1]);
    at += 2;
    if (marker == 0xD9) break;                                      // end of image
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
    if (at + 2 > b.size()) break;
    const std::size_t length = be16(b, at);
    if (length < 2 || at + length > b.size()) break;
    if (isFrameMarker(marker)) {
      if (length < 7 || header) return std::nullopt;  // one frame a picture
      header = sized(be16(b, at + 5), be16(b, at + 3));
      if (!header) return std::nullopt;
      header->progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
    }
    at += length;
    if (marker == 0xDA) {
      ++scans;
      // The scan's data runs to the next marker: 0xFF followed by anything
      // but a stuffed zero or a restart marker.
      while (at + 1 < b.size()) {
        if (std::uint8_t(b[at]) == 0xFF) {
          const std::uint8_t next = std::uint8_t(b[at + 1]);
          if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7) && next != 0xFF) break;
        }
        ++at;
      }
    }
  }
  if (!header) return std::nullopt;
  header->scans = std::max(1, scans);
  return header;
}

std::optional<PictureHeader> gifHeader(std::string_view b) {
  if (b.size() < 13) return std::nullopt;
  auto header = sized(le16(b, 6), le16(b, 8));
  if (!header) return std::nullopt;
  std::size_t at = 13;
  if (std::uint8_t(b[10]) & 0x80) at += 3u << ((std::uint8_t(b[10]) & 7) + 1);
  const auto skipBlocks = [&] {
    while (at < b.size()) {
      const std::size_t length = std::uint8_t(b[at++]);
      if (length == 0) return;
      at += length;
    }
  };
  int frames = 0;
  while (at < b.size()) {
    const std::uint8_t kind = std::uint8_t(b[at++]);
    if (kind == 0x21) {  // an extension: its label, then its blocks
      ++at;
      skipBlocks();
    } else if (kind == 0x2C) {  // an image
      if (at + 9 > b.size()) break;
      const std::uint8_t packed = std::uint8_t(b[at + 8]);
      at += 9;
      if (packed & 0x80) at += 3u << ((packed & 7) + 1);
      ++at;  // the code size
      skipBlocks();
      ++frames;
    } else {
      break;  // the trailer, or what the decoder would stop at too
    }
  }
  header->frames = std::max(1, frames);
  return header;
}

std::optional<PictureHeader> bmpHeader(std::string_view b) {
  if (b.size() < 26) return std::nullopt;
  // The decoder holds the info block, and everything up to where the file
  // says its pixels start, before it says a size: a block of a size the
  // format never had, or pixels past the end, would have it grow a buffer
  // to gigabytes for a file of a hundred bytes.
  const std::uint32_t pixelsAt = le32(b, 10);
  const std::uint32_t infoSize = le32(b, 14);
  constexpr std::uint32_t kInfoSizes[] = {12, 16, 40, 52, 56, 64, 108, 124};
  if (std::find(std::begin(kInfoSizes), std::end(kInfoSizes), infoSize) == std::end(kInfoSizes) ||
      14 + infoSize > pixelsAt || pixelsAt > b.size()) {
    return std::nullopt;
  }
  if (infoSize == 12) return sized(le16(b, 18), le16(b, 20));
  const std::int64_t width = std::int32_t(le32(b, 18));
  const std::int64_t height = std::int32_t(le32(b, 22));
  return sized(width, height < 0 ? -height : height);
}

std::optional<PictureHeader> webpHeader(std::string_view b) {
  if (b.size() < 30) return std::nullopt;
  const std::string_view chunk = b.substr(12, 4);
  if (chunk == "VP8 ") return sized(le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff);
  if (chunk == "VP8L") {
    const std::uint32_t bits = le32(b, 21);
    return sized((bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
  }
  if (chunk == "VP8X") return sized(std::int64_t(le24(b, 24)) + 1, std::int64_t(le24(b, 27)) + 1);
  return std::nullopt;
}

const char* loaderName(PictureType type) {
  switch (type) {
    case PictureType::png:
      return "png";
    case PictureType::jpeg:
      return "jpeg";
    case PictureType::gif:
      return "gif";
    case PictureType::bmp:
      return "bmp";
    case PictureType::webp:
      return "webp";
    case PictureType::svg:
      return "svg";
  }
  return "png";
}

std::pair<int, int> clampWanted(std::pair<int, int> wanted, int width, int height) {
  return {std::clamp(wanted.first, 1, std::max(1, width)), std::clamp(wanted.second, 1, std::max(1, height))};
}

// What size-prepared decides, with what the loader says.
struct Loading {
  PictureType type;
  std::optional<PictureHeader> header;  // none: SVG, sized by the loader
  const PictureSizeFor* sizeFor;
  const PictureLimits* limits;
  DecodedPicture* result;
  bool refused = false;
};

void sizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto& loading = *static_cast<Loading*>(data);
  DecodedPicture& result = *loading.result;
  PictureHeader header = loading.header.value_or(PictureHeader{});
  // The loader's word and the header's must agree: the larger counts.
  header.width = std::max(header.width, width);
  header.height = std::max(header.height, height);
  const auto wanted = clampWanted((*loading.sizeFor)(width, height), width, height);
  const auto [held, work] = pictureCost(loading.type, header, wanted);
  if (width <= 0 || height <= 0 || held > loading.limits->maxHeldPixels || work > loading.limits->maxWorkPixels) {
    // A loader told a size of none stops before it allocates anything.
    loading.refused = true;
    result.outcome = DecodedPicture::Outcome::tooLarge;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  result.fileWidth = width;
  result.fileHeight = height;
  result.heldPixels = held;
  result.workPixels = work;
  if (wanted.first != width || wanted.second != height) gdk_pixbuf_loader_set_size(loader, wanted.first, wanted.second);
}

}  // namespace

std::optional<PictureType> sniffPictureType(std::string_view head) {
  if (startsWith(head, "\x89PNG\r\n\x1a\n")) return PictureType::png;
  if (startsWith(head, "\xFF\xD8\xFF")) return PictureType::jpeg;
  if (startsWith(head, "GIF87a") || startsWith(head, "GIF89a")) return PictureType::gif;
  if (startsWith(head, "BM")) return PictureType::bmp;
  if (startsWith(head, "RIFF") && head.size() >= 12 && head.substr(8, 4) == "WEBP") return PictureType::webp;
  // An SVG: XML whose first element is svg, after an optional declaration,
  // comments and doctype.
  std::string_view rest = head.substr(0, 4096);
  if (startsWith(rest, "\xEF\xBB\xBF")) rest.remove_prefix(3);
  const auto skipSpace = [&] {
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r' || rest[0] == '\n')) {
      rest.remove_prefix(1);
    }
  };
  for (;;) {
    skipSpace();
    if (startsWith(rest, "<svg")) return PictureType::svg;
    if (startsWith(rest, "<?xml") || startsWith(rest, "<!--") || startsWith(rest, "<!DOCTYPE")) {
      const auto end = rest.find('>');
      if (end == std::string_view::npos) return std::nullopt;
      rest.remove_prefix(end + 1);
      continue;
    }
    return std::nullopt;
  }
}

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
  }
  return std::nullopt;
}

PictureSizeFor fitInside(int maxWidth, int maxHeight) {
  return [maxWidth, maxHeight](int width, int height) -> std::pair<int, int> {
    if (width <= maxWidth && height <= maxHeight) return {width, height};
    const double shrink = std::min(double(maxWidth) / width, double(maxHeight) / height);
    return {std::max(1, int(std::lround(width * shrink))), std::max(1, int(std::lround(height * shrink)))};
  };
}

std::pair<double, double> pictureCost(PictureType type, const PictureHeader& header, std::pair<int, int> wanted) {
  const double full = double(header.width) * double(header.height);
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
      // A progressive JPEG keeps the whole picture's coefficients (about
      // three bytes a pixel) and draws the picture again after every scan.
      const double held = scaled + (header.progressive ? full * 0.75 : 0);
      const int scans = header.progressive ? std::max(1, header.scans) : 1;
      if (header.scans > kMaxJpegScans) return {held, INFINITY};
      return {held, scaled * scans + (header.progressive ? full : 0)};
    }
    case PictureType::gif: {
      const double held = full * std::max(1, header.frames);
      return {held, held};
    }
    case PictureType::svg: {
      const double drawn = double(wanted.first) * double(wanted.second);
      return {drawn, drawn};
    }
    case PictureType::png:
    case PictureType::bmp:
    case PictureType::webp:
      break;
  }
  return {full, full};
}

DecodedPicture decodePicture(std::string_view bytes, PictureType type, const PictureSizeFor& sizeFor,
                             const PictureLimits& limits) {
  DecodedPicture result;
  if (bytes.empty()) return result;
  if (limits.cancelled && limits.cancelled->load()) {
    result.outcome = DecodedPicture::Outcome::cancelled;
    return result;
  }
  // Drawn in a process of its own, which the bounds can stop.
  if (type == PictureType::svg) return platform::renderSvg(bytes, sizeFor, limits);
  Loading loading{type, std::nullopt, &sizeFor, &limits, &result};
  if (type != PictureType::svg) {
    loading.header = readPictureHeader(type, bytes);
    if (!loading.header) return result;
    const auto wanted = clampWanted(sizeFor(loading.header->width, loading.header->height), loading.header->width,
                                    loading.header->height);
    const auto [held, work] = pictureCost(type, *loading.header, wanted);
    result.fileWidth = loading.header->width;
    result.fileHeight = loading.header->height;
    if (held > limits.maxHeldPixels || work > limits.maxWorkPixels) {
      result.outcome = DecodedPicture::Outcome::tooLarge;
      return result;
    }
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(loaderName(type), nullptr);
  if (!loader) return result;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(sizePrepared), &loading);
  bool written = true;
  bool cancelled = false;
  for (std::size_t at = 0; at < bytes.size() && written && !loading.refused; at += kChunkBytes) {
    if (limits.cancelled && limits.cancelled->load()) {
      cancelled = true;
      break;
    }
    const std::size_t length = std::min(kChunkBytes, bytes.size() - at);
    written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at), length, nullptr);
  }
  // Closed however the writing went, as the loader asks.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = written && closed && !cancelled && !loading.refused ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) {
    result.pixbuf.reset(GDK_PIXBUF(g_object_ref(pixbuf)), g_object_unref);
    result.outcome = DecodedPicture::Outcome::decoded;
  } else if (cancelled) {
    result.outcome = DecodedPicture::Outcome::cancelled;
  } else if (!loading.refused) {
    result.outcome = DecodedPicture::Outcome::unreadable;
  }
  if (loading.refused) result.heldPixels = result.workPixels = 0;
  g_object_unref(loader);
  return result;
}

DecodedPicture decodePictureFile(const std::string& path, const std::vector<PictureType>& types,
                                 const PictureSizeFor& sizeFor, const PictureLimits& limits,
                                 std::size_t maxFileBytes) {
  DecodedPicture result;
  // A regular file only, read through the descriptor that was checked: a
  // path swapped for a pipe would hold the decoding thread in `open` or
  // `read` where no stop flag reaches.
  const int fd = platform::openRegularFile(path);
  if (fd < 0) return result;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const auto readSome = [fd](char* into, std::size_t length) -> std::optional<std::size_t> {
    for (;;) {
      const ssize_t got = ::read(fd, into, length);
      if (got >= 0) return std::size_t(got);
      if (errno != EINTR) return std::nullopt;
    }
  };
  std::string bytes;
  // One block of the file's size: grown a chunk at a time instead, a photo
  // would pass through every power of two below its size, each copied and
  // left in the decoding thread's arena.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size >= 0 && std::uintmax_t(info.st_size) <= maxFileBytes) {
    bytes.reserve(std::size_t(info.st_size));
  }
  bytes.resize(kChunkBytes);
  const auto head = readSome(bytes.data(), bytes.size());
  if (!head) return result;
  bytes.resize(*head);
  const auto type = sniffPictureType(bytes);
  if (!type || std::find(types.begin(), types.end(), *type) == types.end()) {
    result.outcome = DecodedPicture::Outcome::refusedType;
    return result;
  }
  // The rest, a chunk at a time, within the bound.
  for (bool more = *head > 0; more;) {
    if (limits.cancelled && limits.cancelled->load()) {
      result.outcome = DecodedPicture::Outcome::cancelled;
      return result;
    }
    // Straight into the block's end, and past it only for a file that grew;
    // one chunk past the bound is read at most.
    const std::size_t had = bytes.size();
    const std::size_t room = bytes.capacity() - had;
    const std::size_t want = room > 0 ? std::min(room, kChunkBytes) : kChunkBytes;
    bytes.resize(had + want);
    const auto got = readSome(bytes.data() + had, want);
    if (!got) return result;
    bytes.resize(had + *got);
    more = *got > 0;
    if (bytes.size() > maxFileBytes) {
      result.outcome = DecodedPicture::Outcome::tooLarge;
      return result;
    }
  }
  return decodePicture(bytes, *type, sizeFor, limits);
}

}  // namespace orvik
