/*
 * Chooses the synthetic camera from an environment variable, in service-override builds only;
 * other builds answer none.
 */
#include "platform/capture/test_camera.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace orvik::platform {

TestCamera testCamera() {
#ifdef ORVIK_SERVICE_OVERRIDE
  // Evaluated once, at the first call: later changes to the variable have no effect, and an
  // unknown name is reported once.
  static const TestCamera chosen = [] {
    const char* value = std::getenv("ORVIK_TEST_CAMERA");
    if (!value || !*value) return TestCamera::none;
    if (std::string_view(value) == "bars") return TestCamera::colourBars;
    std::fprintf(stderr, "ORVIK_TEST_CAMERA: unknown camera \"%s\"; using the attached one\n", value);
    return TestCamera::none;
  }();
  return chosen;
#else
  return TestCamera::none;
#endif
}

}  // namespace orvik::platform
