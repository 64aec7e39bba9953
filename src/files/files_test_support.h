// Shared helpers of this library's tests. Their temporary home (documents
// folder, download folder and everything below them) is testing::TestHome.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/web_origin.h"
#include "platform/test_support/scoped_environment.h"
#include "platform/test_support/temp_dir.h"

namespace orvik::testing {

// Bytes whose value at offset i is (i * 7 + i / 251) & 0xFF: any slice shows
// where in the file it came from (a page checks it with the same formula).
inline std::string patternBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// The handlers' origin check as the program makes it, over one trusted
// origin: whether `address` (an origin or a whole address) is of that whole
// origin, port included.
inline std::function<bool(std::string_view)> sameOriginAs(std::string trusted) {
  return [trusted = std::move(trusted)](std::string_view address) {
    const auto origin = webOriginOf(address);
    return origin.has_value() && origin == webOriginOf(trusted);
  };
}

}  // namespace orvik::testing
