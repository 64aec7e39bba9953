// orvik-svg-renderer: draws one SVG a sender gave us (or decodes one lossless
// WebP, whose decoder nothing stops from inside), in a process of its own
// that the program can stop at any moment and that the kernel stops past its
// memory and CPU time. What an SVG may ask for has no cheap bound: pictures
// inside it (data: addresses) of any size and any format gdk-pixbuf reads,
// filters whose work grows with a number in the file (feTurbulence's
// numOctaves, feConvolveMatrix's order), and librsvg checks no stop flag while
// it draws. Windows metafiles from documents are drawn here too, by libwmf,
// an old C library whose readers of each record trust the record: only here
// may it meet one that lies; and enhanced metafiles, which libemf2svg turns
// into an SVG drawn here as any other. The protocol is in
// svg_renderer_protocol.h.
#include <emf2svg.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/ptrace.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/pictures/metafile_header.h"
#include "platform/pictures/renderer_sandbox.h"
#include "platform/pictures/svg_renderer_protocol.h"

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

// The program's size for a metafile of `frame`; none when it refused it.
std::optional<SvgRendererSize> askSize(const orvik::MetafileFrame& frame) {
  const SvgRendererSize said{frame.width, frame.height};
  SvgRendererSize wanted;
  if (!sendAll(&kSvgSizeMessage, 1) || !sendAll(&said, sizeof said) || !receiveAll(&wanted, sizeof wanted) ||
      wanted.width <= 0 || wanted.height <= 0 || wanted.width > said.width || wanted.height > said.height) {
    return std::nullopt;
  }
  return wanted;
}

// The metafile in `bytes` in its frame (metafile_header.h), at the size the
// program asks for the size the frame says, sent as straight RGBA.
int drawMetafile(std::string& bytes) {
  const auto frame = orvik::readWmfFrame(bytes);
  if (!frame) return kSvgRendererUnreadable;
  const auto asked = askSize(*frame);
  if (!asked) return 0;  // the program refused it, or went
  const SvgRendererSize wanted = *asked;
  wmfAPI* api = nullptr;
  wmfAPI_Options options{};
  options.function = wmf_gd_function;
  // Its messages would go to our standard error, for every odd record.
  const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
  if (wmf_api_create(&api, flags, &options) != wmf_E_None) return kSvgRendererUnreadable;
  wmf_gd_t* device = WMF_GD_GetData(api);
  device->type = wmf_gd_image;
  wmfD_Rect ink;
  if (wmf_mem_open(api, reinterpret_cast<unsigned char*>(bytes.data()), long(bytes.size())) != wmf_E_None ||
      wmf_scan(api, 0, &ink) != wmf_E_None) {
    wmf_api_destroy(api);
    return kSvgRendererUnreadable;
  }
  // libwmf places the drawing in points where the metafile says its units
  // an inch, else in the metafile's units: the frame, not the ink, fills
  // the picture, so that a drawing keeps its margins and place.
  const double scale = frame->unitsPerInch > 0 ? 72.0 / frame->unitsPerInch : 1.0;
  device->bbox.TL.x = float(frame->left * scale);
  device->bbox.TL.y = float(frame->top * scale);
  device->bbox.BR.x = float(frame->right * scale);
  device->bbox.BR.y = float(frame->bottom * scale);
  device->width = unsigned(wanted.width);
  device->height = unsigned(wanted.height);
  const int* drawn = nullptr;
  // Played over the ink it scanned; drawn into the device's frame.
  if (wmf_play(api, 0, &ink) == wmf_E_None && device->gd_image) drawn = wmf_gd_image_pixels(device->gd_image);
  GdkPixbuf* pixbuf = drawn ? gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, wanted.width, wanted.height) : nullptr;
  if (pixbuf) {
    // gd's true colour: 0x00RRGGBB under seven bits of transparency.
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const std::size_t stride = std::size_t(gdk_pixbuf_get_rowstride(pixbuf));
    for (int y = 0; y < wanted.height; ++y) {
      guchar* row = pixels + std::size_t(y) * stride;
      for (int x = 0; x < wanted.width; ++x) {
        const auto pixel = static_cast<unsigned>(drawn[std::size_t(y) * std::size_t(wanted.width) + std::size_t(x)]);
        row[4 * x] = guchar(pixel >> 16);
        row[4 * x + 1] = guchar(pixel >> 8);
        row[4 * x + 2] = guchar(pixel);
        row[4 * x + 3] = guchar(255 - ((pixel >> 24) & 0x7F) * 255 / 127);
      }
    }
  }
  wmf_mem_close(api);
  wmf_api_destroy(api);
  if (!pixbuf) return kSvgRendererUnreadable;
  const bool sent = sendPixels(pixbuf);
  g_object_unref(pixbuf);
  return sent ? 0 : kSvgRendererUnreadable;
}

void drawnAt(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  const auto& wanted = *static_cast<const SvgRendererSize*>(data);
  if (wanted.width != width || wanted.height != height) gdk_pixbuf_loader_set_size(loader, wanted.width, wanted.height);
}

// The enhanced metafile in `bytes` as the SVG libemf2svg makes of it at the
// size the program asks, drawn at that size.
int drawEnhancedMetafile(std::string& bytes) {
  const auto frame = orvik::readEmfFrame(bytes);
  if (!frame) return kSvgRendererUnreadable;
  const auto wanted = askSize(*frame);
  if (!wanted) return 0;  // the program refused it, or went
  generatorOptions options{};
  options.nameSpace = const_cast<char*>("svg");
  options.emfplus = true;
  options.svgDelimiter = true;
  options.imgWidth = wanted->width;
  options.imgHeight = wanted->height;
  char* svg = nullptr;
  std::size_t svgLength = 0;
  const int made = emf2svg(bytes.data(), bytes.size(), &svg, &svgLength, &options);
  GdkPixbuf* pixbuf = nullptr;
  GdkPixbufLoader* loader = made && svg ? gdk_pixbuf_loader_new_with_type("svg", nullptr) : nullptr;
  if (loader) {
    SvgRendererSize size = *wanted;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(drawnAt), &size);
    const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg), svgLength, nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  }
  std::free(svg);
  const bool sent = pixbuf && sendPixels(pixbuf);
  if (loader) g_object_unref(loader);
  return sent ? 0 : kSvgRendererUnreadable;
}

// What the sandbox leaves a drawing that a fault in a library took over:
// given a folder on its input (holding a file "existing"), it tries what
// the sandbox refuses and tells the program, a line each, "what errno" (0
// where it was let through). Reached only by a loader name the program
// never passes; the tests of the sandbox run the renderer with it.
int trySandbox() {
  char folderBytes[4096] = {};
  const ssize_t got = read(kSvgIn, folderBytes, sizeof folderBytes - 1);
  if (got <= 0) return kSvgRendererUnreadable;
  const std::string folder(folderBytes, std::size_t(got));
  const std::string existing = folder + "/existing";
  std::string said;
  const auto note = [&said](const char* what, int result) {
    said += std::string(what) + " " + std::to_string(result < 0 ? errno : 0) + "\n";
  };
  const auto closing = [](int descriptor) {
    if (descriptor >= 0) close(descriptor);
    return descriptor;
  };
  note("read", closing(open(existing.c_str(), O_RDONLY | O_CLOEXEC)));
  note("socket", closing(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)));
  note("unix-socket", closing(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)));
  note("create", closing(open((folder + "/made").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)));
  note("create-at", closing(openat(AT_FDCWD, (folder + "/made").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)));
  note("write", closing(open(existing.c_str(), O_WRONLY | O_CLOEXEC)));
  note("truncate", closing(open(existing.c_str(), O_RDONLY | O_TRUNC | O_CLOEXEC)));
  note("unlink", unlink(existing.c_str()));
  note("rename", rename(existing.c_str(), (folder + "/renamed").c_str()));
  note("mkdir", mkdir((folder + "/folder").c_str(), 0700));
  note("link", symlink(existing.c_str(), (folder + "/link").c_str()));
  note("ptrace", int(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr)));
  const pid_t child = fork();
  if (child == 0) _exit(0);
  if (child > 0) waitpid(child, nullptr, 0);
  note("fork", child);
  char* const trueArguments[] = {const_cast<char*>("/bin/true"), nullptr};
  note("exec", execv("/bin/true", trueArguments));
  return sendAll(said.data(), said.size()) ? 0 : kSvgRendererUnreadable;
}

}  // namespace

int main(int argc, char** argv) {
  // The bounds, and the loader: "svg", "webp" for a lossless WebP the
  // program decodes here, where a stop is a kill, "wmf" or "emf" for a
  // metafile.
  if (argc != 3 && argc != 4) return 2;
  const std::string_view loaderName = argc == 4 ? argv[3] : "svg";
  if (loaderName != "svg" && loaderName != "webp" && loaderName != "wmf" && loaderName != "emf" &&
      loaderName != "sandbox-check") {
    return 2;
  }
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
  // Before a byte of the picture is read: whatever it makes of the
  // libraries reaches no socket, no file to write and no other program.
  if (!orvik::platform::enterRendererSandbox()) return 2;
  if (loaderName == "sandbox-check") return trySandbox();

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
  if (loaderName == "wmf") return drawMetafile(svg);
  if (loaderName == "emf") return drawEnhancedMetafile(svg);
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
