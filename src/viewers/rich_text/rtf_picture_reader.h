// What an RTF picture's bytes say of themselves before anything decodes
// them: the pixels a PNG's or a JPEG's header states, so that a picture
// past its bound is refused unread. The bytes come from the file.
// THREAD-SAFETY: plain functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvik::richtext::rtf {

struct PixelSize {
  std::uint64_t width = 0, height = 0;
};

// Pixels as a picture's header states them; nullopt when it is not the
// format it claims or holds no size.
std::optional<PixelSize> pngPixels(std::string_view bytes);
std::optional<PixelSize> jpegPixels(std::string_view bytes);

}  // namespace orvik::richtext::rtf
