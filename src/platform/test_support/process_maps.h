// What this test process has mapped, read from /proc/self/maps: whether a
// library was loaded, or how many shared memory segments are attached.
#pragma once

#include <string_view>

namespace orvik::testing {

// The mappings whose line in /proc/self/maps contains `part` (a library's
// file name, "/SYSV" for shared memory segments).
int mappingsNamed(std::string_view part);

// Whether the SVG renderer was ever loaded: gdk-pixbuf's SVG loader or the
// renderer's own library (both stay mapped once loaded).
bool svgRendererMapped();

}  // namespace orvik::testing
