// The pixels an RTF picture's header states (rtf_picture_reader.h).
#include "viewers/rich_text/read/rtf/rtf_picture_reader.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace orvik::richtext::rtf {

// The header chunk comes first in a PNG, so both sizes sit at fixed offsets: width at byte 16,
// height at 20. The 24-byte minimum covers the last read.
std::optional<PixelSize> pngPixels(std::string_view bytes) {
  if (bytes.size() < 24 || bytes.substr(0, 8) != "\x89PNG\r\n\x1a\n" || bytes.substr(12, 4) != "IHDR") {
    return std::nullopt;
  }
  auto read32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    // Big-endian: 00 00 01 2C gives 300. Without the unsigned cast, a byte of 0x80 or more could
    // sign-extend and overwrite the higher bits.
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  const std::uint64_t width = read32(16), height = read32(20);
  if (width == 0 || height == 0) return std::nullopt;
  return PixelSize{width, height};
}

std::optional<PixelSize> jpegPixels(std::string_view bytes) {
  if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8) {
    return std::nullopt;
  }
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) != 0xFF) return std::nullopt;
    const auto marker = static_cast<unsigned char>(bytes[at + 1]);
    // Fill bytes may precede a marker, so step one byte until the last 0xFF stands right before
    // its code.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    // These markers carry no length; reading one would take the bytes that follow as a size and
    // lose the walk's place.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const std::size_t length =
        std::size_t(static_cast<unsigned char>(bytes[at + 2])) << 8 | static_cast<unsigned char>(bytes[at + 3]);
    if (length < 2) return std::nullopt;
    // C4, C8 and CC lie within the range but are not frame headers, so they hold no size.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // The loop vouches for four bytes only; the size reaches to at + 8.
      if (at + 9 > bytes.size()) return std::nullopt;
      const std::uint64_t height =
          std::uint64_t(static_cast<unsigned char>(bytes[at + 5])) << 8 | static_cast<unsigned char>(bytes[at + 6]);
      const std::uint64_t width =
          std::uint64_t(static_cast<unsigned char>(bytes[at + 7])) << 8 | static_cast<unsigned char>(bytes[at + 8]);
      if (width == 0 || height == 0) return std::nullopt;
      return PixelSize{width, height};
    }
    // The length counts its own two bytes but not the marker: from 2, a length of 16 leads to 20.
    // A jump past the end finishes the loop with no size.
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<PictureFormat> blipFormat(std::string_view bytes) {
  const auto startsWith = [&](std::string_view head) { return bytes.substr(0, head.size()) == head; };
  if (startsWith("\x89PNG\r\n\x1a\n")) return PictureFormat::png;
  if (startsWith("\xFF\xD8\xFF")) return PictureFormat::jpeg;
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  if (bytes.size() >= 44 && startsWith(std::string_view("\x01\0\0\0", 4)) && bytes.substr(40, 4) == " EMF") {
    return PictureFormat::emf;
  }
  if (startsWith("\xD7\xCD\xC6\x9A") || startsWith(std::string_view("\x01\0\x09\0", 4)) ||
      startsWith(std::string_view("\x02\0\x09\0", 4))) {
    return PictureFormat::wmf;
  }
  return std::nullopt;
}

Picture::Crop cropShares(const CropTwips& crop, double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return {};
  // With a width of 1440, 360 twips give 0.25, -200 give 0 and 2000 give 1.
  const auto share = [](long twips, double of) { return std::clamp(double(std::max(twips, 0L)) / of, 0.0, 1.0); };
  const Picture::Crop shares{share(crop.left, width), share(crop.top, height), share(crop.right, width),
                             share(crop.bottom, height)};
  // As a DOCX crop: one that leaves less than a hundredth is none.
  if (shares.left + shares.right >= 0.99 || shares.top + shares.bottom >= 0.99) return {};
  return shares;
}

}  // namespace orvik::richtext::rtf
