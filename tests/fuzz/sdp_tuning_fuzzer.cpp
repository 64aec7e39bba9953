// Opus tuning of a session description WebRTC produced from a remote one:
// any text, however malformed its lines, is handled.
#include <cstdint>

#include "calls/media/sdp_tuning.h"
#include "fuzz_support.h"

using namespace orvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(fuzz::text(data, size));
  const std::string tuned = tuneOpus(input);
  std::size_t start = 0;
  while (start < input.size()) {
    const std::size_t end = input.find('\n', start);
    (void)opusPayloadType(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Lines we add never stand between a CR and the end of the line it ends.
  if (input.find("\r\r") == std::string::npos) fuzz::check(tuned.find("\r\r") == std::string::npos, "no doubled CR");
  // Lines we add end like the description does: a CR LF only where it had one.
  if (input.find("\r\n") == std::string::npos) fuzz::check(tuned.find("\r\n") == std::string::npos, "no new CR LF");
  return 0;
}
