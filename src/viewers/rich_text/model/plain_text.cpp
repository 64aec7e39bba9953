/*
 * Filters text byte by byte and repairs bad UTF-8 through GLib; names pass through repair, then
 * the filter, then lose tabs and line breaks.
 */
#include "viewers/rich_text/model/plain_text.h"

#include <glib.h>
#include <algorithm>

namespace orvik::richtext {

std::string cleanText(std::string_view utf8) {
  std::string clean;
  clean.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    // Testing single bytes is enough: every byte of a multibyte UTF-8 character is 0x80 or above.
    if (byte < 0x20 && byte != '\t' && byte != '\n') continue;
    if (byte == 0x7f) continue;
    // C1 controls (U+0080 to U+009F) are 0xC2 0x80 to 0xC2 0x9F.
    if (byte == 0xc2 && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[i + 1]);
      // For example, 0xC2 0x85 is dropped whole, while 0xC2 0xA9 (©) keeps both bytes.
      if (next >= 0x80 && next <= 0x9f) {
        ++i;
        continue;
      }
    }
    clean.push_back(char(byte));
  }
  return clean;
}

std::string cleanName(std::string_view bytes) {
  // Repair comes first because cleanText expects valid UTF-8.
  std::string name = cleanText(makeValidUtf8(bytes));
  std::erase_if(name, [](char c) { return c == '\t' || c == '\n'; });
  return name;
}

std::string makeValidUtf8(std::string_view bytes) {
  // The length is passed because a view need not end in a null byte.
  if (g_utf8_validate(bytes.data(), gssize(bytes.size()), nullptr)) return std::string(bytes);
  gchar* fixed = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

std::string bookmarkName(std::string_view name) {
  std::string clean = cleanName(name.substr(0, kMaxBookmarkBytes));
  if (clean == "_GoBack") return {};
  return clean;
}

}  // namespace orvik::richtext
