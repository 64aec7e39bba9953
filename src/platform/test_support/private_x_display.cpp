#include "platform/test_support/private_x_display.h"

#include "platform/test_support/background_process.h"
#include "platform/test_support/subprocess.h"

namespace orvik::testing {

PrivateXDisplay::PrivateXDisplay(const std::string& screen) {
  if (!hasProgram("Xvfb")) {
    error_ = "needs Xvfb";
    return;
  }
  // -displayfd: the server picks a free display number and prints it once it
  // accepts connections, so there is neither a guess nor a race for the number.
  server_ = BackgroundProcess::start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", screen});
  if (!server_) {
    error_ = "Xvfb could not be started";
    return;
  }
  // A safety net for a machine under load, not a measure.
  const auto number = server_->waitForLine([](const std::string& line) { return !line.empty(); }, 60.0);
  if (!number) {
    error_ = "Xvfb gave no display";
    return;
  }
  name_ = ":" + *number;
}

PrivateXDisplay::~PrivateXDisplay() = default;

}  // namespace orvik::testing
