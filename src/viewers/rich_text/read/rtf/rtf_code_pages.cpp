/*
 * Encodes code points as UTF-8, tells when bytes need no decoding, and turns font charset numbers
 * into the code pages Converters::decode takes.
 */
#include "viewers/rich_text/read/rtf/rtf_code_pages.h"

#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace orvik::richtext::rtf {

void appendCodePoint(std::string& out, gunichar c) {
  // g_unichar_to_utf8 writes at most six bytes and no terminator, so its returned length bounds
  // the append.
  char buffer[6];
  out.append(buffer, std::size_t(g_unichar_to_utf8(c, buffer)));
}

bool isAscii(std::string_view bytes) {
  // Uncast, 0xE9 in a signed char is negative and would pass as ASCII.
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

int codepageForCharset(long charset) {
  switch (charset) {
    // Converters::get opens 10000 as "MACINTOSH", the others as "CP" and their number.
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 0;
  }
}

}  // namespace orvik::richtext::rtf
