// Decodes one picture file under given bounds, in a process of its own, and
// prints what decoding it did to the process's resident memory at its
// peak, and to that of the largest process it started to decode in (a
// lossless WebP is decoded apart) over one that decoded a picture of a few
// pixels: "<outcome> <growth in KiB> <the child's growth in KiB>". The
// loaders are loaded first, so that only what the picture costs is counted.
// For the picture tests.
//
//   picture_peak_probe FILE TYPE MAX_HELD_PIXELS MAX_WORK_PIXELS SIDE
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/pictures/picture_decoding.h"
#include "viewers/test_support/hostile_pictures.h"

namespace {

long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::string(field).size(), nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvik;
  if (argc != 6) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  const std::string bytes = read.str();
  const std::string name = argv[2];
  PictureType type = PictureType::png;
  for (const auto& [known, value] : {std::pair{"png", PictureType::png}, std::pair{"jpeg", PictureType::jpeg},
                                     std::pair{"gif", PictureType::gif}, std::pair{"bmp", PictureType::bmp},
                                     std::pair{"webp", PictureType::webp}}) {
    if (name == known) type = value;
  }
  PictureLimits limits;
  limits.maxHeldPixels = std::atof(argv[3]);
  limits.maxWorkPixels = std::atof(argv[4]);
  const int side = std::atoi(argv[5]);
  // Every loader in, and a picture of each through the road's own code.
  for (const char* loader : {"png", "jpeg", "gif", "bmp", "webp"}) {
    GdkPixbufLoader* warm = gdk_pixbuf_loader_new_with_type(loader, nullptr);
    if (warm) {
      gdk_pixbuf_loader_close(warm, nullptr);
      g_object_unref(warm);
    }
  }
  // And the decoding process, for a picture of four pixels.
  const std::string small = testing::losslessWebpOfGroups(2, 2, 1);
  decodePicture(small, PictureType::webp, fitInside(2, 2), limits);
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  const long childBefore = children.ru_maxrss;
  // A runaway decoder fails here rather than taking the machine's memory.
  rlimit space{};
  const long size = statusKiB("VmSize:");
  space.rlim_cur = space.rlim_max = rlim_t(size + (2L << 20)) * 1024;
  setrlimit(RLIMIT_AS, &space);
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
  }
  const long before = statusKiB("VmRSS:");
  const DecodedPicture decoded = decodePicture(bytes, type, fitInside(side, side), limits);
  const long peak = statusKiB("VmHWM:");
  const char* outcome = "unreadable";
  switch (decoded.outcome) {
    case DecodedPicture::Outcome::decoded: outcome = "decoded"; break;
    case DecodedPicture::Outcome::tooLarge: outcome = "tooLarge"; break;
    case DecodedPicture::Outcome::cancelled: outcome = "cancelled"; break;
    case DecodedPicture::Outcome::refusedType: outcome = "refusedType"; break;
    case DecodedPicture::Outcome::unreadable: break;
  }
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf("%s %ld %ld\n", outcome, peak - before, children.ru_maxrss - childBefore);
  return 0;
}
