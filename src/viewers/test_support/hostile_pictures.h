// Small picture files that claim a lot, for the viewers' tests and
// benchmarks: each is a few bytes to a few hundred KB and says it is tens of
// megapixels, or thousands of scans, or hundreds of frames. Built here, by
// hand, so that every test makes its own.
#pragma once

#include <gio/gio.h>

#include <array>
#include <cstdint>
#include <string>

namespace orvik::testing {

inline void putBe32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xff));
}
inline void putLe16(std::string& out, std::uint32_t v) {
  out.push_back(char(v & 0xff));
  out.push_back(char((v >> 8) & 0xff));
}
inline void putLe32(std::string& out, std::uint32_t v) {
  putLe16(out, v & 0xffff);
  putLe16(out, v >> 16);
}

inline std::uint32_t crc32Of(const std::string& bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

// `rows` rows of `rowBytes` zeros each, zlib-deflated, without holding
// them all at once.
inline std::string deflatedZeros(std::size_t rowBytes, std::size_t rows) {
  GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 9);
  std::string in(rowBytes * 64, '\0'), out;
  std::string buffer(1 << 16, '\0');
  std::size_t left = rows;
  for (;;) {
    const std::size_t now = std::min<std::size_t>(left, 64);
    left -= now;
    const bool last = left == 0;
    std::size_t offset = 0, length = now * rowBytes;
    for (;;) {
      gsize read = 0, written = 0;
      const GConverterResult result = g_converter_convert(
          G_CONVERTER(compressor), in.data() + offset, length - offset, buffer.data(), buffer.size(),
          last ? G_CONVERTER_INPUT_AT_END : G_CONVERTER_NO_FLAGS, &read, &written, nullptr);
      offset += read;
      out.append(buffer.data(), written);
      if (result == G_CONVERTER_ERROR || result == G_CONVERTER_FINISHED) break;
      if (!last && offset == length) break;
    }
    if (last) break;
  }
  g_object_unref(compressor);
  return out;
}

inline void pngChunk(std::string& out, const char* type, const std::string& data) {
  putBe32(out, std::uint32_t(data.size()));
  const std::string typed = std::string(type, 4) + data;
  out += typed;
  putBe32(out, crc32Of(typed));
}

// A whole, valid grey PNG of `width` × `height` black pixels: a 6400 × 6400
// one (41 megapixels) is about 40 KB.
inline std::string hugePng(std::uint32_t width, std::uint32_t height) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  putBe32(header, width);
  putBe32(header, height);
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  pngChunk(out, "IHDR", header);
  pngChunk(out, "IDAT", deflatedZeros(std::size_t(width) + 1, height));
  pngChunk(out, "IEND", "");
  return out;
}

// A GIF whose screen is `width` × `height` with `frames` one-pixel images:
// the decoder keeps every frame at the screen's size.
inline std::string hugeGif(std::uint32_t width, std::uint32_t height, int frames = 1) {
  std::string out = "GIF89a";
  putLe16(out, width);
  putLe16(out, height);
  out += std::string("\x00\x00\x00", 3);  // no colour table
  for (int i = 0; i < frames; ++i) {
    if (frames > 1) out += std::string("\x21\xF9\x04\x00\x01\x00\x00\x00", 8);  // 10 ms a frame
    out += '\x2C';
    putLe16(out, 0);
    putLe16(out, 0);
    putLe16(out, 1);
    putLe16(out, 1);
    out += '\x80';                                        // two colours of its own
    out += std::string("\x00\x00\x00\xff\xff\xff", 6);
    out += std::string("\x02\x02\x44\x01\x00", 5);        // clear, pixel 0, end
  }
  out += '\x3B';
  return out;
}

// A run-length BMP of `width` × `height` that ends at once: the decoder
// makes the whole picture for it.
inline std::string hugeBmp(std::uint32_t width, std::uint32_t height) {
  std::string info;
  putLe32(info, 40);
  putLe32(info, width);
  putLe32(info, height);
  putLe16(info, 1);
  putLe16(info, 8);
  putLe32(info, 1);  // RLE8
  putLe32(info, 2);
  putLe32(info, 2835);
  putLe32(info, 2835);
  putLe32(info, 2);
  putLe32(info, 0);
  info += std::string("\x00\x00\x00\x00\xff\xff\xff\x00", 8);
  const std::string data("\x00\x01", 2);  // end of picture
  std::string out = "BM";
  putLe32(out, std::uint32_t(14 + info.size() + data.size()));
  putLe32(out, 0);
  putLe32(out, std::uint32_t(14 + info.size()));
  return out + info + data;
}

// The markers of a progressive JPEG with `scans` scans of one byte each:
// what its header says, no picture a decoder would finish.
inline std::string progressiveJpegMarkers(std::uint16_t width, std::uint16_t height, int scans) {
  std::string out("\xFF\xD8", 2);
  out += std::string("\xFF\xC2\x00\x11\x08", 5);
  out += char(height >> 8);
  out += char(height & 0xff);
  out += char(width >> 8);
  out += char(width & 0xff);
  out += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  for (int i = 0; i < scans; ++i) {
    out += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x00\x00", 10);
    out += std::string("\x00\xFF\x00", 3);  // data, with a stuffed 0xFF
  }
  out += std::string("\xFF\xD9", 2);
  return out;
}

// 122 bytes of SVG that ask to be drawn at 16000 × 16000.
inline std::string hugeSvg() {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16000\" height=\"16000\">"
         "<rect width=\"16000\" height=\"16000\" fill=\"red\"/></svg>";
}

// A little-endian TIFF of one directory of nine entries (tag, type, one
// value each), its pixels (if any) right after it.
inline std::string tiffOf(const std::array<std::array<std::uint32_t, 3>, 9>& entries) {
  std::string out("II*\0", 4);
  putLe32(out, 8);
  putLe16(out, std::uint32_t(entries.size()));
  for (const auto& [tag, type, value] : entries) {
    putLe16(out, tag);
    putLe16(out, type);
    putLe32(out, 1);
    putLe32(out, value);
  }
  putLe32(out, 0);
  return out;
}
inline constexpr std::uint32_t kTiffPixelsAt = 8 + 2 + 9 * 12 + 4;

// Formats a preview has no business reading, each claiming a huge picture.
inline std::string hugeTiff() {
  return tiffOf({{{256, 4, 20000},
                  {257, 4, 20000},
                  {258, 3, 8},
                  {259, 3, 1},
                  {262, 3, 1},
                  {273, 4, 8},
                  {277, 3, 1},
                  {278, 4, 20000},
                  {279, 4, 400000000}}});
}

inline std::string hugeTga() {
  std::string out("\x00\x00\x02", 3);
  out += std::string(9, '\0');
  putLe16(out, 20000);
  putLe16(out, 20000);
  out += std::string("\x20\x08", 2);
  return out + std::string(64, '\0');
}

inline std::string hugeXpm() {
  return "/* XPM */\nstatic char * x[] = {\n\"20000 20000 1 1\",\n\"a c #ff0000\",\n\"aaaaaaaaaa\"\n};\n";
}

inline std::string hugeIco() {
  std::string out;
  putLe16(out, 0);
  putLe16(out, 1);
  putLe16(out, 1);
  out += std::string("\x00\x00\x00\x00", 4);  // 256 × 256 and more, says the directory
  putLe16(out, 1);
  putLe16(out, 32);
  putLe32(out, 40 + 16);
  putLe32(out, 22);
  putLe32(out, 40);
  putLe32(out, 30000);
  putLe32(out, 60000);
  putLe16(out, 1);
  putLe16(out, 32);
  return out + std::string(36, '\0');
}

// Small, valid red pictures of formats no road to a decoder reads: each
// shows red wherever a loader of its format drew it.
inline std::string redTiff(std::uint32_t width, std::uint32_t height) {
  std::string out = tiffOf({{{256, 4, width},
                             {257, 4, height},
                             {258, 3, 8},
                             {259, 3, 1},  // no compression
                             {262, 3, 2},  // RGB
                             {273, 4, kTiffPixelsAt},
                             {277, 3, 3},
                             {278, 4, height},
                             {279, 4, width * height * 3}}});
  for (std::uint32_t i = 0; i < width * height; ++i) out += std::string("\xff\x00\x00", 3);
  return out;
}

inline std::string redTga(std::uint32_t width, std::uint32_t height) {
  std::string out("\x00\x00\x02", 3);  // uncompressed true colour
  out += std::string(9, '\0');
  putLe16(out, width);
  putLe16(out, height);
  out += std::string("\x18\x20", 2);  // 24 bits, top row first
  for (std::uint32_t i = 0; i < width * height; ++i) out += std::string("\x00\x00\xff", 3);  // BGR
  return out;
}

inline std::string redXpm() {
  return "/* XPM */\nstatic char * x[] = {\n\"2 2 1 1\",\n\"a c #ff0000\",\n\"aa\",\n\"aa\"\n};\n";
}

// A lossless WebP of 16384 × 16384 pixels of one colour in a few dozen
// bytes: every prefix code has a single symbol, so each pixel takes no bits
// and the decoder fills a gigabyte.
inline std::string hugeLosslessWebp() {
  std::string bits;
  std::uint64_t value = 0;
  int used = 0;
  const auto put = [&](std::uint32_t field, int count) {
    value |= std::uint64_t(field) << used;
    used += count;
    while (used >= 8) {
      bits.push_back(char(value & 0xff));
      value >>= 8;
      used -= 8;
    }
  };
  put(0x2f, 8);       // signature
  put(16383, 14);     // width - 1
  put(16383, 14);     // height - 1
  put(0, 1);          // no alpha
  put(0, 3);          // version
  put(0, 1);          // no transform
  put(0, 1);          // no colour cache
  put(0, 1);          // one set of prefix codes for the whole picture
  for (int code = 0; code < 5; ++code) put(0b0001, 4);  // simple, one symbol, 1-bit symbol 0
  put(0, 8);
  std::string out("RIFF", 4);
  const std::uint32_t chunk = std::uint32_t(bits.size());
  putLe32(out, 4 + 8 + chunk + (chunk & 1));
  out += "WEBPVP8L";
  putLe32(out, chunk);
  out += bits;
  if (chunk & 1) out.push_back('\0');
  return out;
}

}  // namespace orvik::testing
