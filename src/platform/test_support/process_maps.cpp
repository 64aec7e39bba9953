/*
 * Reads /proc/self/maps afresh on each call and counts lines, not libraries: one library usually
 * has several mappings, so svgRendererMapped tests only for above zero.
 */
#include "platform/test_support/process_maps.h"

#include <fstream>
#include <string>

namespace orvik::testing {

int mappingsNamed(std::string_view part) {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.find(part) != std::string::npos) ++count;
  }
  return count;
}

bool svgRendererMapped() { return mappingsNamed("libpixbufloader-svg") + mappingsNamed("librsvg") > 0; }

}  // namespace orvik::testing
