#include "platform/pictures/svg_rendering.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/file_io.h"
#include "platform/identity/app_info.h"
#include "platform/pictures/svg_renderer_protocol.h"

extern char** environ;

namespace orvik::platform {
namespace {

using Clock = std::chrono::steady_clock;

// What the renderer holds besides the drawing: its libraries' data, the
// SVG's tree, fonts, glyph caches (measured: about 40 MiB for a plain SVG).
constexpr double kRendererSlackBytes = 192.0 * 1024 * 1024;
// And per pixel it may draw: the cairo surface, the picture made of it, and
// room for the intermediate surfaces of a filter or two, four bytes each.
constexpr double kRendererBytesPerPixel = 16;
// How often a waiting read looks at the stop flag and the renderer's CPU time.
constexpr int kStopCheckMilliseconds = 50;
// The drawing's bound is CPU time, the renderer's own (the kernel's limit
// in whole seconds, and what it has used as /proc says, looked at while
// waiting): on a machine whose cores are all busy an honest drawing takes
// longer by the clock, never more CPU. Only a renderer that is not running
// at all (stopped, or starved past any use) is ended by the clock, at this
// many times its CPU time, and never before kLastResortSeconds.
constexpr double kLastResortPerCpuSecond = 10;
constexpr double kLastResortSeconds = 60;

// The CPU seconds process `pid` has used, all its threads; none when /proc
// cannot say (it is gone).
std::optional<double> cpuSecondsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // Its name, in parentheses, may hold anything: the fields follow the last.
  const auto named = line.rfind(')');
  if (named == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(named + 1));
  std::string field;
  // The state is the third field; user and system time the 14th and 15th.
  for (int i = 3; i < 14 && fields >> field; ++i) {
  }
  unsigned long long user = 0, system = 0;
  if (!(fields >> user >> system)) return std::nullopt;
  static const long ticks = sysconf(_SC_CLK_TCK);
  return double(user + system) / double(ticks > 0 ? ticks : 100);
}

enum class Step { done, closed, timedOut, cancelled };

// What the renderer's libraries read of the environment: where fontconfig
// and gdk-pixbuf find their configuration and loaders, and the locale
// (librsvg picks a text by the user's languages). Nothing else of the
// program's: no session bus, display, home or tokens.
bool isRendererVariable(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "LANG", "LANGUAGE", "LOCPATH", "FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "XDG_DATA_DIRS",
      "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR",
      // A sanitizer's build reports what its renderer does too.
      "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};
  if (name.substr(0, 3) == "LC_") return true;
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

std::vector<std::string> rendererEnvironment() {
  std::vector<std::string> kept;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view variable(*entry);
    const auto equals = variable.find('=');
    if (equals != std::string_view::npos && isRendererVariable(variable.substr(0, equals))) {
      kept.emplace_back(variable);
    }
  }
  // One drawing thread: each further one would take its own reserve of the
  // memory allowed.
  kept.emplace_back("RAYON_NUM_THREADS=1");
  return kept;
}

class Renderer {
 public:
  Renderer(const PictureLimits& limits)
      : limits_(limits),
        lastResort_(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                       std::max(limits.maxDrawSeconds * kLastResortPerCpuSecond, kLastResortSeconds)))) {}
  ~Renderer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (socket_ >= 0) close(socket_);
  }
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  bool start(const std::filesystem::path& program, std::string_view svg, const char* loader) {
    const int input = memfd_create("orvik-svg", MFD_CLOEXEC);
    if (input < 0) return false;
    if (!writeAll(input, svg) || lseek(input, 0, SEEK_SET) != 0) {
      close(input);
      return false;
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      close(input);
      return false;
    }
    socket_ = ends[0];
    const double memory =
        kRendererSlackBytes + kRendererBytesPerPixel * std::max(0.0, std::min(limits_.maxHeldPixels, 1e9));
    const std::string memoryArgument = std::to_string(static_cast<unsigned long long>(memory));
    const std::string cpuArgument =
        std::to_string(static_cast<long long>(std::max(1.0, std::ceil(limits_.maxDrawSeconds))));
    const std::string programPath = program.string();
    char* argv[] = {const_cast<char*>(programPath.c_str()), const_cast<char*>(memoryArgument.c_str()),
                    const_cast<char*>(cpuArgument.c_str()), const_cast<char*>(loader), nullptr};
    std::vector<std::string> environment = rendererEnvironment();
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Nothing it could find by a relative name.
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    // Nothing else of ours: a descriptor a library opened without
    // close-on-exec stays here.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, programPath.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(input);
    close(ends[1]);
    if (spawned != 0) return false;
    pid_ = pid;
    return true;
  }

  Step receive(void* data, std::size_t size) {
    char* at = static_cast<char*>(data);
    while (size > 0) {
      if (const Step waited = waitReadable(); waited != Step::done) return waited;
      const ssize_t got = recv(socket_, at, size, MSG_DONTWAIT);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return Step::closed;
      at += got;
      size -= std::size_t(got);
    }
    return Step::done;
  }

  bool send(const void* data, std::size_t size) {
    return ::send(socket_, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
  }

  // How the renderer ended, once its socket closed: past its CPU time or
  // memory (killed, or aborted where an allocation failed) or unreadable.
  DecodedPicture::Outcome endedOutcome() {
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    if (reaped == pid_) pid_ = 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == kSvgRendererUnreadable) return DecodedPicture::Outcome::unreadable;
    return DecodedPicture::Outcome::tooLarge;
  }

 private:
  Step waitReadable() {
    for (;;) {
      if (limits_.cancelled && limits_.cancelled->load()) return Step::cancelled;
      if (const auto used = cpuSecondsOf(pid_); used && *used > limits_.maxDrawSeconds) return Step::timedOut;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lastResort_ - Clock::now()).count();
      if (left <= 0) return Step::timedOut;
      pollfd wanted{socket_, POLLIN, 0};
      const int ready = poll(&wanted, 1, int(std::min<long long>(left, kStopCheckMilliseconds)));
      if (ready > 0) return Step::done;
      if (ready < 0 && errno != EINTR) return Step::closed;
    }
  }

  const PictureLimits& limits_;
  const Clock::time_point lastResort_;
  pid_t pid_ = 0;
  int socket_ = -1;
};

DecodedPicture::Outcome outcomeOf(Step step, Renderer& renderer) {
  switch (step) {
    case Step::cancelled:
      return DecodedPicture::Outcome::cancelled;
    case Step::timedOut:
      return DecodedPicture::Outcome::tooLarge;
    case Step::closed:
      return renderer.endedOutcome();
    case Step::done:
      break;
  }
  return DecodedPicture::Outcome::unreadable;
}

}  // namespace

std::filesystem::path svgRendererProgram() {
  const AppInfo& app = AppInfo::current();
  if (app.isInstalled) return app.installFolder / kSvgRendererProgramName;
#ifdef ORVIK_SVG_RENDERER_IN_BUILD_TREE
  // A program run from the build tree (installFolder is set only there).
  if (!app.installFolder.empty()) return ORVIK_SVG_RENDERER_IN_BUILD_TREE;
#endif
  return {};
}

namespace {

// The picture drawn or decoded by the renderer: an SVG at the size wanted
// (`header` none), or a picture of `type` whose header says its cost.
DecodedPicture renderApart(PictureType type, const PictureHeader* knownHeader, std::string_view bytes,
                           const PictureSizeFor& sizeFor, const PictureLimits& limits) {
  DecodedPicture result;
  const std::filesystem::path program = svgRendererProgram();
  if (program.empty() || bytes.empty()) return result;
  Renderer renderer(limits);
  const char* loader = type == PictureType::svg   ? "svg"
                       : type == PictureType::wmf ? "wmf"
                       : type == PictureType::emf ? "emf"
                                                  : "webp";
  if (!renderer.start(program, bytes, loader)) return result;

  char tag = 0;
  SvgRendererSize said;
  Step step = renderer.receive(&tag, 1);
  if (step == Step::done) step = renderer.receive(&said, sizeof said);
  if (step != Step::done || tag != kSvgSizeMessage) {
    result.outcome = outcomeOf(step, renderer);
    return result;
  }
  if (said.width <= 0 || said.height <= 0) return result;
  const auto asked = sizeFor(said.width, said.height);
  const SvgRendererSize wanted{std::clamp(asked.first, 1, said.width), std::clamp(asked.second, 1, said.height)};
  // The loader's word and the header's must agree: the larger counts.
  PictureHeader header = knownHeader ? *knownHeader : PictureHeader{};
  header.width = std::max(header.width, said.width);
  header.height = std::max(header.height, said.height);
  const auto [held, work] = pictureCost(type, header, {wanted.width, wanted.height});
  result.fileWidth = said.width;
  result.fileHeight = said.height;
  if (held > limits.maxHeldPixels || work > limits.maxWorkPixels) {
    result.outcome = DecodedPicture::Outcome::tooLarge;
    return result;  // the renderer is killed unanswered
  }
  if (!renderer.send(&wanted, sizeof wanted)) return result;

  SvgRendererPixels drawn;
  step = renderer.receive(&tag, 1);
  if (step == Step::done) step = renderer.receive(&drawn, sizeof drawn);
  if (step != Step::done || tag != kSvgPixelsMessage) {
    result.outcome = outcomeOf(step, renderer);
    return result;
  }
  // Never more than was asked for, whatever the renderer says.
  if (drawn.width <= 0 || drawn.height <= 0 || drawn.width > wanted.width || drawn.height > wanted.height ||
      (drawn.channels != 3 && drawn.channels != 4)) {
    return result;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, drawn.channels == 4, 8, drawn.width, drawn.height);
  if (!pixbuf) return result;
  std::shared_ptr<GdkPixbuf> owned(pixbuf, g_object_unref);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const std::size_t stride = std::size_t(gdk_pixbuf_get_rowstride(pixbuf));
  const std::size_t rowBytes = std::size_t(drawn.width) * std::size_t(drawn.channels);
  for (int y = 0; y < drawn.height; ++y) {
    step = renderer.receive(pixels + std::size_t(y) * stride, rowBytes);
    if (step != Step::done) {
      result.outcome = outcomeOf(step, renderer);
      return result;
    }
  }
  result.outcome = DecodedPicture::Outcome::decoded;
  result.pixbuf = std::move(owned);
  result.heldPixels = held;
  result.workPixels = work;
  return result;
}

}  // namespace

DecodedPicture renderSvg(std::string_view bytes, const PictureSizeFor& sizeFor, const PictureLimits& limits) {
  return renderApart(PictureType::svg, nullptr, bytes, sizeFor, limits);
}

DecodedPicture decodeApart(PictureType type, const PictureHeader& header, std::string_view bytes,
                           const PictureSizeFor& sizeFor, const PictureLimits& limits) {
  if (type == PictureType::svg) return renderSvg(bytes, sizeFor, limits);
  return renderApart(type, &header, bytes, sizeFor, limits);
}

}  // namespace orvik::platform
