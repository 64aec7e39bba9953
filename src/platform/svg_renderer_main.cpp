// orvik-svg-renderer: draws one SVG a sender gave us (or decodes one lossless
// WebP, whose decoder nothing stops from inside), in a process of its own
// that the program can stop at any moment and that the kernel stops past its
// memory and CPU time. What an SVG may ask for has no cheap bound: pictures
// inside it (data: addresses) of any size and any format gdk-pixbuf reads,
// filters whose work grows with a number in the file (feTurbulence's
// numOctaves, feConvolveMatrix's order), and librsvg checks no stop flag while
// it draws. The protocol is in svg_renderer_protocol.h.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/svg_renderer_protocol.h"

namespace {
using namespace orvik::platform;

constexpr int kSvgIn = STDIN_FILENO;
constexpr int kProgram = STDOUT_FILENO;

bool sendAll(const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t sent = send(kProgram, at, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    at += sent;
    size -= std::size_t(sent);
  }
  return true;
}

bool receiveAll(void* data, std::size_t size) {
  char* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = recv(kProgram, at, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= std::size_t(got);
  }
  return true;
}

void limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit value{soft, hard};
  if (setrlimit(resource, &value) != 0) _exit(2);
}

// Only the formats every other road to a picture reads: an SVG may name a
// picture of any type in a data: address, and gdk-pixbuf would hand it to
// whichever of its loaders claims the type (TIFF, XPM, ICO, TGA, PNM, XBM…).
// A disabled format's loader is never loaded.
void keepOnlyPlainFormats() {
  static constexpr std::string_view kKept[] = {"png", "jpeg", "gif", "webp", "svg"};
  GSList* formats = gdk_pixbuf_get_formats();
  for (GSList* item = formats; item; item = item->next) {
    auto* format = static_cast<GdkPixbufFormat*>(item->data);
    gchar* name = gdk_pixbuf_format_get_name(format);
    bool kept = false;
    for (const std::string_view keep : kKept) kept = kept || (name && keep == name);
    g_free(name);
    gdk_pixbuf_format_set_disabled(format, !kept);
  }
  g_slist_free(formats);
}

// The loader tells the size more than once (when it reads the SVG and again
// when it draws it): the program is asked the first time only.
void sizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer) {
  static SvgRendererSize wanted;
  if (wanted.width == 0) {
    const SvgRendererSize said{width, height};
    if (!sendAll(&kSvgSizeMessage, 1) || !sendAll(&said, sizeof said) || !receiveAll(&wanted, sizeof wanted) ||
        wanted.width <= 0 || wanted.height <= 0) {
      _exit(0);  // the program refused it, or went
    }
  }
  if (wanted.width != width || wanted.height != height) gdk_pixbuf_loader_set_size(loader, wanted.width, wanted.height);
}

bool sendPixels(GdkPixbuf* pixbuf) {
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
    return false;
  }
  const SvgRendererPixels header{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                                 gdk_pixbuf_get_n_channels(pixbuf)};
  if (header.channels != 3 && header.channels != 4) return false;
  if (!sendAll(&kSvgPixelsMessage, 1) || !sendAll(&header, sizeof header)) return false;
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const std::size_t stride = std::size_t(gdk_pixbuf_get_rowstride(pixbuf));
  const std::size_t rowBytes = std::size_t(header.width) * std::size_t(header.channels);
  for (int y = 0; y < header.height; ++y) {
    if (!sendAll(pixels + std::size_t(y) * stride, rowBytes)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The bounds, and the loader: "svg", or "webp" for a lossless WebP the
  // program decodes here, where a stop is a kill.
  if (argc != 3 && argc != 4) return 2;
  const std::string_view loaderName = argc == 4 ? argv[3] : "svg";
  if (loaderName != "svg" && loaderName != "webp") return 2;
  // Bounds first, before a byte of the SVG is read. The data limit counts
  // what the process writes to (heap, pictures, cairo surfaces), not the
  // address space its libraries and idle reservations take.
  const rlim_t memoryBytes = std::strtoull(argv[1], nullptr, 10);
  const rlim_t cpuSeconds = std::strtoull(argv[2], nullptr, 10);
  if (memoryBytes == 0 || cpuSeconds == 0) return 2;
  limit(RLIMIT_DATA, memoryBytes, memoryBytes);
  // SIGXCPU at the soft limit, SIGKILL a second later.
  limit(RLIMIT_CPU, cpuSeconds, cpuSeconds + 1);
  limit(RLIMIT_CORE, 0, 0);
  // Never outlives the program.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  // One heap and one drawing thread: each further one would take its own
  // reserve of the memory allowed.
  mallopt(M_ARENA_MAX, 1);
  setenv("RAYON_NUM_THREADS", "1", 1);

  keepOnlyPlainFormats();
  std::string svg;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = read(kSvgIn, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return kSvgRendererUnreadable;
    if (got == 0) break;
    svg.append(chunk, std::size_t(got));
  }
  // In one piece: fed in pieces, libwebp reads a lossless stream's header
  // again from its start at each one until it has it whole.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(std::string(loaderName).c_str(), nullptr);
  if (!loader) return kSvgRendererUnreadable;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(sizePrepared), nullptr);
  const bool written =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) return kSvgRendererUnreadable;
  return sendPixels(pixbuf) ? 0 : kSvgRendererUnreadable;
}
