// An X display of a test's own: an Xvfb server, killed when the object goes
// (and by the kernel when the test process dies first). What a test reads
// off the screen (a display share's pixels, the pointer) is then its own,
// whatever windows other tests running in parallel put on the shared display.
//
//   PrivateXDisplay display;
//   ASSERT_TRUE(display.error().empty()) << display.error();
//   environment.set("DISPLAY", display.name());
//
// Xlib and GDK read DISPLAY when they open a connection: connections opened
// before (GDK's default display) stay on the display they had.
#pragma once

#include <memory>
#include <string>

namespace orvik::testing {

class BackgroundProcess;

class PrivateXDisplay {
 public:
  explicit PrivateXDisplay(const std::string& screen = "1024x768x24");
  ~PrivateXDisplay();
  PrivateXDisplay(const PrivateXDisplay&) = delete;
  PrivateXDisplay& operator=(const PrivateXDisplay&) = delete;

  // Why the display is not there (Xvfb missing or silent), or empty.
  const std::string& error() const { return error_; }
  // ":N", or empty.
  const std::string& name() const { return name_; }

 private:
  std::unique_ptr<BackgroundProcess> server_;
  std::string name_;
  std::string error_;
};

}  // namespace orvik::testing
