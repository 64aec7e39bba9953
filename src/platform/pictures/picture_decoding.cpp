#include "platform/pictures/picture_decoding.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/base/file_io.h"
#include "platform/pictures/metafile_header.h"
#include "platform/pictures/svg_rendering.h"

namespace orvik {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

bool startsWith(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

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
    case PictureType::wmf:
      return "wmf";
    case PictureType::emf:
      return "emf";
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

namespace {

// `source` at `width` × `height`. GdkPixbuf's filter for a reduction is a
// table of about (reduction across + 1) × (reduction down + 1) KiB, made
// before the first pixel: a frame on a canvas a million pixels wide, shown
// a thousand wide, would ask for gigabytes. So a large reduction is made in
// steps of at most 16 each way, each a sixteenth of the last or less.
GdkPixbuf* shrunk(GdkPixbuf* source, int width, int height) {
  constexpr int kLargestStep = 16;
  GdkPixbuf* at = GDK_PIXBUF(g_object_ref(source));
  for (;;) {
    const int stepWidth = std::max(width, (gdk_pixbuf_get_width(at) + kLargestStep - 1) / kLargestStep);
    const int stepHeight = std::max(height, (gdk_pixbuf_get_height(at) + kLargestStep - 1) / kLargestStep);
    GdkPixbuf* next = gdk_pixbuf_scale_simple(at, stepWidth, stepHeight, GDK_INTERP_BILINEAR);
    g_object_unref(at);
    if (!next || (stepWidth == width && stepHeight == height)) return next;
    at = next;
  }
}

// A WebP animation's first frame (`still`, prepared) as its loader shows the
// animation: the canvas at the size wanted, transparent but where the frame
// lies. The frame is decoded at its own size and scaled onto it.
DecodedPicture decodeOnCanvas(std::string_view still, PictureType type, const PreparedPicture& prepared,
                              const PictureSizeFor& sizeFor, const PictureLimits& limits) {
  DecodedPicture result;
  const PreparedPicture::Canvas& canvas = *prepared.canvas;
  const PictureHeader& frame = prepared.header;
  result.fileWidth = canvas.width;
  result.fileHeight = canvas.height;
  const auto wanted = clampWanted(sizeFor(canvas.width, canvas.height), canvas.width, canvas.height);
  const auto [frameHeld, frameWork] = pictureCost(type, frame, {frame.width, frame.height});
  const double shown = double(wanted.first) * double(wanted.second);
  if (frameHeld + shown > limits.maxHeldPixels || frameWork + shown > limits.maxWorkPixels) {
    result.outcome = DecodedPicture::Outcome::tooLarge;
    return result;
  }
  const DecodedPicture decoded =
      decodePicture(still, type, [](int width, int height) { return std::pair{width, height}; }, limits);
  if (!decoded.pixbuf) {
    result.outcome = decoded.outcome;
    return result;
  }
  GdkPixbuf* onCanvas = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, wanted.first, wanted.second);
  if (!onCanvas) return result;
  gdk_pixbuf_fill(onCanvas, 0);
  const double scaleX = double(wanted.first) / canvas.width, scaleY = double(wanted.second) / canvas.height;
  GdkPixbuf* image = decoded.pixbuf.get();
  // The part of the frame on the canvas, in the canvas's pixels: a frame
  // may lie partly or wholly off it.
  const long long x0 = std::max(0, canvas.x), y0 = std::max(0, canvas.y);
  const long long x1 = std::min<long long>(canvas.width, (long long)canvas.x + gdk_pixbuf_get_width(image));
  const long long y1 = std::min<long long>(canvas.height, (long long)canvas.y + gdk_pixbuf_get_height(image));
  if (x1 > x0 && y1 > y0) {
    const int left = std::clamp(int(std::floor(double(x0) * scaleX)), 0, wanted.first - 1);
    const int top = std::clamp(int(std::floor(double(y0) * scaleY)), 0, wanted.second - 1);
    const int right = std::clamp(int(std::ceil(double(x1) * scaleX)), left + 1, wanted.first);
    const int bottom = std::clamp(int(std::ceil(double(y1) * scaleY)), top + 1, wanted.second);
    GdkPixbuf* part = gdk_pixbuf_new_subpixbuf(image, int(x0 - canvas.x), int(y0 - canvas.y), int(x1 - x0), int(y1 - y0));
    GdkPixbuf* scaled = part ? shrunk(part, right - left, bottom - top) : nullptr;
    if (part) g_object_unref(part);
    // A frame that could not be scaled is no picture, not an empty canvas.
    if (!scaled) {
      g_object_unref(onCanvas);
      return result;
    }
    gdk_pixbuf_copy_area(scaled, 0, 0, right - left, bottom - top, onCanvas, left, top);
    g_object_unref(scaled);
  }
  result.pixbuf.reset(onCanvas, g_object_unref);
  result.outcome = DecodedPicture::Outcome::decoded;
  result.heldPixels = frameHeld + shown;
  result.workPixels = frameWork + shown;
  return result;
}

}  // namespace

std::optional<PictureType> sniffPictureType(std::string_view head) {
  if (startsWith(head, "\x89PNG\r\n\x1a\n")) return PictureType::png;
  if (startsWith(head, "\xFF\xD8\xFF")) return PictureType::jpeg;
  if (startsWith(head, "GIF87a") || startsWith(head, "GIF89a")) return PictureType::gif;
  if (startsWith(head, "BM")) return PictureType::bmp;
  if (startsWith(head, "RIFF") && head.size() >= 12 && head.substr(8, 4) == "WEBP") return PictureType::webp;
  if (looksLikeWmf(head)) return PictureType::wmf;
  if (looksLikeEmf(head)) return PictureType::emf;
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

PictureSizeFor fitInside(int maxWidth, int maxHeight) {
  return [maxWidth, maxHeight](int width, int height) -> std::pair<int, int> {
    if (width <= maxWidth && height <= maxHeight) return {width, height};
    const double shrink = std::min(double(maxWidth) / width, double(maxHeight) / height);
    return {std::max(1, int(std::lround(width * shrink))), std::max(1, int(std::lround(height * shrink)))};
  };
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
  std::optional<PreparedPicture> prepared;
  if (type != PictureType::svg) {
    prepared = preparePicture(type, bytes);
    if (!prepared) return result;
    bytes = prepared->bytes(bytes);
    loading.header = prepared->header;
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
  if (prepared && prepared->canvas) return decodeOnCanvas(bytes, type, *prepared, sizeFor, limits);
  // A metafile is drawn by a library nothing bounds from inside: in the
  // renderer process too.
  if (type == PictureType::wmf || type == PictureType::emf || (loading.header && loading.header->losslessStream)) {
    return platform::decodeApart(type, *loading.header, bytes, sizeFor, limits);
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(loaderName(type), nullptr);
  if (!loader) return result;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(sizePrepared), &loading);
  bool written = true;
  bool cancelled = false;
  // The GIF loader draws its first image again from the start after every
  // piece that ends inside it: a GIF (only its first image) goes whole.
  const std::size_t chunkBytes = type == PictureType::gif ? bytes.size() : kChunkBytes;
  for (std::size_t at = 0; at < bytes.size() && written && !loading.refused; at += chunkBytes) {
    if (limits.cancelled && limits.cancelled->load()) {
      cancelled = true;
      break;
    }
    const std::size_t length = std::min(chunkBytes, bytes.size() - at);
    written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at), length, nullptr);
  }
  // Closed however the writing went, as the loader asks. Closing cannot be
  // stopped, but nothing here leaves it more than the bounds allow: a WebP
  // animation, which its loader would decode whole on closing, never
  // reaches it.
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
