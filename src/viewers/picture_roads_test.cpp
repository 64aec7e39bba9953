// Every road from outside bytes to a picture decoder is the bounded one: an
// SVG is drawn in a process of its own (the pictures inside it of the plain
// formats only, its drawing bounded in memory and time, and stoppable), a
// caller's picture is a plain picture within the bounds, and a path that is
// no longer a regular file is refused without waiting on it. The hostile
// files are built here.
#include <fcntl.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/pictures/picture_decoding.h"
#include "platform/pictures/still_pictures.h"
#include "platform/pictures/svg_renderer_protocol.h"
#include "platform/pictures/svg_rendering.h"
#include "platform/test_support/descendants.h"
#include "platform/test_support/late_pipe.h"
#include "platform/test_support/process_maps.h"
#include "platform/test_support/scoped_environment.h"
#include "platform/test_support/temp_dir.h"
#include "platform/test_support/wait_for.h"
#include "viewers/test_support/hostile_pictures.h"

namespace orvik {
namespace {
using namespace orvik::testing;
namespace fs = std::filesystem;

std::string dataAddress(const std::string& mimeType, const std::string& bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string address = "data:" + mimeType + ";base64," + encoded;
  g_free(encoded);
  return address;
}

// A white SVG of 100 × 100 cells, cell i drawing picture i over all of it.
std::string svgOfPictures(const std::vector<std::string>& addresses) {
  const std::string width = std::to_string(100 * addresses.size());
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"100\">"
                    "<rect width=\"" + width + "\" height=\"100\" fill=\"white\"/>";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    svg += "<image x=\"" + std::to_string(100 * i) + "\" y=\"0\" width=\"100\" height=\"100\" "
           "preserveAspectRatio=\"none\" href=\"" + addresses[i] + "\"/>";
  }
  return svg + "</svg>";
}

guint32 rgbAt(const GdkPixbuf* pixbuf, int x, int y) {
  const guchar* p = gdk_pixbuf_read_pixels(pixbuf) + std::size_t(y) * gdk_pixbuf_get_rowstride(pixbuf) +
                    std::size_t(x) * gdk_pixbuf_get_n_channels(pixbuf);
  return (guint32(p[0]) << 16) | (guint32(p[1]) << 8) | p[2];
}

// The SVG renderers this process has started that are still running.
int runningRenderers() {
  int running = 0;
  for (const auto& process : testing::descendantsOf(getpid())) {
    running += process.parent == getpid() && process.state != 'Z' &&
               std::string(platform::kSvgRendererProgramName).rfind(process.name, 0) == 0;
  }
  return running;
}

// Kilobytes of this process's resident memory at its peak since the last
// resetPeakMemory().
long peakKilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}
long resetPeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return peakKilobytes();
}

// 16 MiB: what a decode may leave in this process besides the picture drawn.
constexpr long kSlackKilobytes = 16 * 1024;

TEST(PictureRoads, AnSvgShowsThePlainPicturesInsideItAndNoOtherFormatReachesALoader) {
  const std::vector<std::string> loaders = {"libpixbufloader-xpm", "libpixbufloader-tga", "libpixbufloader-tiff"};
  std::vector<int> mappedBefore;
  for (const auto& loader : loaders) mappedBefore.push_back(mappingsNamed(loader));
  const bool rendererMappedBefore = svgRendererMapped();
  const std::string svg = svgOfPictures({dataAddress("image/png", pngBytes(4, 4, 0x22aa44ff)),
                                         dataAddress("image/x-xpixmap", redXpm()),
                                         dataAddress("image/x-tga", redTga(2, 2)),
                                         dataAddress("image/tiff", redTiff(2, 2)),
                                         // Named as nothing: gdk-pixbuf would sniff it.
                                         dataAddress("", redTiff(2, 2))});
  const DecodedPicture decoded = decodePicture(svg, PictureType::svg, fitInside(1000, 1000), PictureLimits{});
  ASSERT_EQ(decoded.outcome, DecodedPicture::Outcome::decoded);
  ASSERT_EQ(gdk_pixbuf_get_width(decoded.pixbuf.get()), 500);
  EXPECT_EQ(rgbAt(decoded.pixbuf.get(), 50, 50), 0x22aa44u);
  for (int cell = 1; cell < 5; ++cell) {
    SCOPED_TRACE(cell);
    EXPECT_EQ(rgbAt(decoded.pixbuf.get(), 100 * cell + 50, 50), 0xffffffu) << "a refused format was drawn";
  }
  for (std::size_t i = 0; i < loaders.size(); ++i) EXPECT_EQ(mappingsNamed(loaders[i]), mappedBefore[i]) << loaders[i];
  if (!rendererMappedBefore) {
    EXPECT_FALSE(svgRendererMapped()) << "the SVG was drawn in this process";
  }
}

TEST(PictureRoads, AHugePictureInsideAnSvgCostsThisProcessNothingAndTheRestIsDrawn) {
  // 20000 × 20000 pixels in a few hundred KB: 1.2 GB once decoded.
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\">"
                          "<rect width=\"200\" height=\"100\" fill=\"#22aa44\"/>"
                          "<image x=\"100\" width=\"100\" height=\"100\" href=\"" +
                          dataAddress("image/png", hugePng(20000, 20000)) + "\"/></svg>";
  const long before = resetPeakMemory();
  const DecodedPicture decoded = decodePicture(svg, PictureType::svg, fitInside(200, 100), PictureLimits{});
  EXPECT_LT(peakKilobytes() - before, kSlackKilobytes);
  // The renderer could not hold the picture: the SVG shows without it, or
  // not at all, never with it.
  if (decoded.outcome == DecodedPicture::Outcome::decoded) {
    EXPECT_EQ(rgbAt(decoded.pixbuf.get(), 50, 50), 0x22aa44u);
    EXPECT_EQ(rgbAt(decoded.pixbuf.get(), 150, 50), 0x22aa44u);
  } else {
    EXPECT_EQ(decoded.outcome, DecodedPicture::Outcome::tooLarge);
  }
}

// A filter whose work a number in the file sets: hours of CPU for this one.
std::string endlessTurbulence() {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"800\">"
         "<filter id=\"f\"><feTurbulence baseFrequency=\"0.05\" numOctaves=\"2000000000\"/></filter>"
         "<rect width=\"800\" height=\"800\" filter=\"url(#f)\"/></svg>";
}

TEST(PictureRoads, AnSvgDrawingIsRefusedPastItsTimeAndStopsWhenAsked) {
  PictureLimits quick;
  quick.maxDrawSeconds = 1;
  const DecodedPicture timedOut = decodePicture(endlessTurbulence(), PictureType::svg, fitInside(800, 800), quick);
  EXPECT_EQ(timedOut.outcome, DecodedPicture::Outcome::tooLarge);
  EXPECT_FALSE(timedOut.pixbuf);
  EXPECT_EQ(runningRenderers(), 0);

  // Stopped by the flag while it draws, long before its time is up.
  std::atomic<bool> stop = false;
  PictureLimits stoppable;
  stoppable.maxDrawSeconds = 3600;
  stoppable.cancelled = &stop;
  DecodedPicture stopped;
  std::atomic<bool> returned = false;
  std::thread worker([&] {
    stopped = decodePicture(endlessTurbulence(), PictureType::svg, fitInside(800, 800), stoppable);
    returned = true;
  });
  const bool drawing = waitFor([] { return runningRenderers() == 1; });
  stop = true;
  EXPECT_TRUE(waitFor([&] { return returned.load(); }, {}, 30.0)) << "the drawing did not stop";
  worker.join();
  EXPECT_TRUE(drawing);
  EXPECT_EQ(stopped.outcome, DecodedPicture::Outcome::cancelled);
  EXPECT_EQ(runningRenderers(), 0) << "the renderer outlived its drawing";
}

// What a process was started with, as /proc shows it: its environment's
// entries, and its working folder.
std::vector<std::string> environmentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::vector<std::string> entries;
  for (std::string entry; std::getline(in, entry, '\0');) entries.push_back(entry);
  return entries;
}

TEST(PictureRoads, TheRendererStartsInTheRootFolderWithOnlyTheEnvironmentItsLibrariesRead) {
  ScopedEnvironment environment;
  environment.set("LANG", "C.UTF-8");
  environment.set("LC_MESSAGES", "C");
  environment.set("FONTCONFIG_PATH", "/etc/fonts");
  environment.set("ORVIK_TEST_TOKEN", "secret");
  environment.set("DISPLAY", ":71");
  environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nowhere");
  environment.set("HOME", "/home/nobody");
  std::atomic<bool> stop = false;
  PictureLimits limits;
  limits.cancelled = &stop;
  std::thread worker([&] { decodePicture(endlessTurbulence(), PictureType::svg, fitInside(800, 800), limits); });
  pid_t renderer = 0;
  waitFor([&] {
    for (const auto& process : testing::descendantsOf(getpid())) {
      if (process.parent == getpid() && std::string(platform::kSvgRendererProgramName).rfind(process.name, 0) == 0) {
        renderer = process.pid;
      }
    }
    return renderer != 0;
  });
  std::vector<std::string> entries;
  std::error_code error;
  fs::path folder;
  if (renderer != 0) {
    entries = environmentOf(renderer);
    folder = fs::read_symlink("/proc/" + std::to_string(renderer) + "/cwd", error);
  }
  stop = true;
  worker.join();
  ASSERT_NE(renderer, 0);
  EXPECT_EQ(folder, fs::path("/"));
  // Fonts, locale, the loaders, a sanitizer's options: nothing else.
  const std::vector<std::string> read = {"LANG", "LANGUAGE", "LOCPATH", "FONTCONFIG_FILE", "FONTCONFIG_PATH",
                                         "FONTCONFIG_SYSROOT", "XDG_DATA_DIRS", "GDK_PIXBUF_MODULE_FILE",
                                         "GDK_PIXBUF_MODULEDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                                         "RAYON_NUM_THREADS"};
  for (const std::string& entry : entries) {
    const std::string name = entry.substr(0, entry.find('='));
    EXPECT_TRUE(name.rfind("LC_", 0) == 0 || std::find(read.begin(), read.end(), name) != read.end()) << entry;
  }
  for (const char* kept : {"LANG=C.UTF-8", "LC_MESSAGES=C", "FONTCONFIG_PATH=/etc/fonts", "RAYON_NUM_THREADS=1"}) {
    EXPECT_NE(std::find(entries.begin(), entries.end(), kept), entries.end()) << kept;
  }
}

// What the renderer, taken over by a picture's fault, can still do: the
// renderer itself, told by a loader name the program never passes to try
// each thing in `folder`, says a line per try ("what errno").
std::map<std::string, int> whatARendererTakenOverCanDo(const fs::path& input) {
  std::map<std::string, int> tried;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return tried;
  const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  const std::string program = platform::svgRendererProgram().string();
  gchar* argv[] = {const_cast<gchar*>(program.c_str()), const_cast<gchar*>("100000000"), const_cast<gchar*>("5"),
                   const_cast<gchar*>("sandbox-check"), nullptr};
  GPid pid = 0;
  const bool started = g_spawn_async_with_fds(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                              &pid, in, ends[1], -1, nullptr);
  close(in);
  close(ends[1]);
  std::string said;
  char chunk[512];
  for (ssize_t got = 0; started && (got = read(ends[0], chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    said.append(chunk, std::size_t(got));
  }
  close(ends[0]);
  if (started) {
    int status = 0;
    waitpid(pid, &status, 0);
    g_spawn_close_pid(pid);
  }
  std::istringstream lines(said);
  std::string what;
  for (int error = 0; lines >> what >> error;) tried[what] = error;
  return tried;
}

TEST(PictureRoads, ARendererTakenOverOpensNoSocketWritesNoFileRunsNothingAndDrawingGoesOn) {
  TempDir dir;
  const fs::path folder = dir / "reachable";
  fs::create_directory(folder);
  TempDir::writeFile(folder / "existing", "kept");
  TempDir::writeFile(dir / "input", folder.string());
  auto tried = whatARendererTakenOverCanDo(dir / "input");
  // Reading is what drawing does (fonts, loaders).
  EXPECT_EQ(tried["read"], 0);
  for (const char* what : {"socket", "unix-socket", "create", "create-at", "write", "truncate", "unlink", "rename",
                           "mkdir", "link", "ptrace", "fork", "exec"}) {
    EXPECT_EQ(tried.count(what) ? tried[what] : -1, EPERM) << what;
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"existing"});
  std::ifstream kept(folder / "existing");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");

  // Drawing needs none of it: text, a filter and a picture inside an SVG.
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\">"
                          "<filter id=\"f\"><feGaussianBlur stdDeviation=\"2\"/></filter>"
                          "<rect width=\"100\" height=\"100\" fill=\"#22aa44\" filter=\"url(#f)\"/>"
                          "<text x=\"10\" y=\"50\" font-size=\"20\">Drawn</text>"
                          "<image x=\"100\" width=\"100\" height=\"100\" href=\"" +
                          dataAddress("image/png", pngBytes(10, 10, 0x2244aaff)) + "\"/></svg>";
  const DecodedPicture decoded = decodePicture(svg, PictureType::svg, fitInside(200, 100), PictureLimits{});
  ASSERT_EQ(decoded.outcome, DecodedPicture::Outcome::decoded);
  // The blur rounds a step here and there.
  const guint32 blurred = rgbAt(decoded.pixbuf.get(), 50, 90);
  for (int shift : {0, 8, 16}) EXPECT_NEAR(int((blurred >> shift) & 0xFF), int((0x22aa44u >> shift) & 0xFF), 2);
  EXPECT_EQ(rgbAt(decoded.pixbuf.get(), 150, 50), 0x2244aau);
}

TEST(PictureRoads, ACallersPictureIsAPlainPictureWithinTheBounds) {
  const auto decode = [](const std::string& bytes) {
    GBytes* picture = g_bytes_new(bytes.data(), bytes.size());
    GError* error = nullptr;
    GdkTexture* texture = platform::stillPictureFromBytes(picture, 512, nullptr, &error);
    g_bytes_unref(picture);
    g_clear_error(&error);
    const bool decoded = texture != nullptr;
    if (texture) g_object_unref(texture);
    return decoded;
  };
  EXPECT_TRUE(decode(pngBytes(600, 300, 0x22aa44ff)));
  const int tiffLoaders = mappingsNamed("libpixbufloader-tiff");
  EXPECT_FALSE(decode(redTiff(8, 8)));
  EXPECT_EQ(mappingsNamed("libpixbufloader-tiff"), tiffLoaders);
  EXPECT_FALSE(decode(redXpm()));
  // A picture that says it is 16384² is refused before the decoder holds it.
  const long before = resetPeakMemory();
  EXPECT_FALSE(decode(hugeLosslessWebp()));
  EXPECT_LT(peakKilobytes() - before, kSlackKilobytes);
}

TEST(PictureRoads, APathThatIsNoLongerARegularFileIsRefusedWithoutWaitingOnIt) {
  TempDir dir;
  const std::string png = pngBytes(40, 30, 0x22aa44ff);
  // A pipe nobody writes until the test ends (or the safety net lets go).
  LatePipe pipe(dir / "photo.png", png, 20.0);
  ASSERT_TRUE(pipe.isReady());
  const auto types = std::vector<PictureType>{PictureType::png};
  const DecodedPicture fromPipe = decodePictureFile(pipe.path().string(), types, fitInside(100, 100), {});
  EXPECT_FALSE(pipe.wasForced()) << "the decoder waited on the pipe";
  EXPECT_FALSE(fromPipe.pixbuf);
  // Nor a link put where the file was: it may lead anywhere.
  TempDir::writeFile(dir / "real.png", png);
  fs::create_symlink(dir / "real.png", dir / "link.png");
  EXPECT_FALSE(decodePictureFile((dir / "link.png").string(), types, fitInside(100, 100), {}).pixbuf);
  EXPECT_TRUE(decodePictureFile((dir / "real.png").string(), types, fitInside(100, 100), {}).pixbuf);
}

}  // namespace
}  // namespace orvik
