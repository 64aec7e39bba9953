// Starts GTK once for a test process. A test that needs a display asks this,
// never gtk_init_check() itself: GTK counts itself started after a first
// gtk_init_check() that found no display, and a second call answers true, so
// a second test would go on without a display and crash.
//
//   ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display: run under xvfb-run";
#pragma once

namespace orvik::testing {

// Whether GTK runs on a display in this process: the answer of the first
// call, for every call.
bool gtkStarted();

}  // namespace orvik::testing
