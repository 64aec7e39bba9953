// Small picture files that claim a lot, for the viewers' tests and
// benchmarks: each is a few bytes to a few hundred KB and says it is tens of
// megapixels, or thousands of scans, or hundreds of frames. Built here, by
// hand, so that every test makes its own.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orvik::testing {

// `pixbuf` as PNG bytes, letting it go (GdkPixbuf's own calls: a test that
// never made a gtkmm object has no C++ wrappers set up).
inline std::string pngBytesOf(GdkPixbuf* pixbuf) {
  gchar* png = nullptr;
  gsize size = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return {};
  std::string bytes(png, size);
  g_free(png);
  return bytes;
}

// A PNG of one colour, as its bytes.
inline std::string pngBytes(int width, int height, guint32 rgba) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, rgba);
  return pngBytesOf(pixbuf);
}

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

// `rows` rows of `rowBytes` zeros (or `fill`) each, zlib-deflated, without
// holding them all at once.
inline std::string deflatedZeros(std::size_t rowBytes, std::size_t rows, char fill = '\0') {
  GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 9);
  std::string in(rowBytes * 64, fill), out;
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

// The LZW codes (code size 2, in GIF's blocks) of at least `count` zero
// indexes: each code a run one longer than the last, until the table is
// full, then the longest run again and again. A 6000 × 6000 image is 10 KB.
inline std::string gifLzwZeros(std::uint64_t count) {
  std::string packed;
  std::uint32_t bits = 0, pending = 0;
  int width = 3;
  const auto put = [&](std::uint32_t code) {
    bits |= code << pending;
    pending += std::uint32_t(width);
    for (; pending >= 8; pending -= 8, bits >>= 8) packed += char(bits & 0xff);
  };
  put(4);  // clear
  put(0);
  std::uint64_t made = 1;
  std::uint32_t tableSize = 6;
  while (made < count) {
    // The code the table gets next: the last run and one more zero.
    const std::uint32_t code = tableSize < 4096 ? tableSize : 4095;
    put(code);
    made += code - 4;
    if (tableSize < 4096 && ++tableSize == (1u << width) && width < 12) ++width;
  }
  put(5);  // end
  if (pending > 0) packed += char(bits & 0xff);
  std::string blocks;
  for (std::size_t at = 0; at < packed.size(); at += 255) {
    const std::string block = packed.substr(at, 255);
    blocks += char(block.size());
    blocks += block;
  }
  return std::string("\x02", 1) + blocks + std::string("\x00", 1);
}

// A GIF whose screen is `screen` pixels square and whose one image is
// `width` × `height` of zeros, all there in its data: the decoder makes
// an index for every pixel of the image, on the screen or off it.
inline std::string gifWithLargeImage(std::uint32_t screen, std::uint32_t width, std::uint32_t height) {
  std::string out = "GIF89a";
  putLe16(out, screen);
  putLe16(out, screen);
  out += std::string("\x80\x00\x00", 3);  // two colours
  out += std::string("\x00\x00\x00\xff\xff\xff", 6);
  out += '\x2C';
  putLe16(out, 0);
  putLe16(out, 0);
  putLe16(out, width);
  putLe16(out, height);
  out += '\x00';
  out += gifLzwZeros(std::uint64_t(width) * height);
  out += '\x3B';
  return out;
}

// A PNG of `width` × `height` with `texts` compressed text chunks before
// its pixels, each inflating to `textBytes` of text.
inline std::string pngWithTexts(std::uint32_t width, std::uint32_t height, int texts, std::size_t textBytes) {
  const std::string whole = hugePng(width, height);
  const std::string text = std::string("Comment\0\0", 9) + deflatedZeros(textBytes / 1024, 1024, 'A');
  std::string chunks;
  for (int i = 0; i < texts; ++i) pngChunk(chunks, "zTXt", text);
  return whole.substr(0, 33) + chunks + whole.substr(33);
}

// The markers and tables of a JPEG of `components` components whose scans
// each hold the components listed, with no data: libjpeg reads every block
// as zero. `between` goes before each scan after the first. A progressive
// one's first scan is of the DC coefficients, the others of the rest.
inline std::string scannedJpeg(std::uint16_t width, std::uint16_t height, int components,
                               const std::vector<std::vector<int>>& scans, const std::string& between = "",
                               bool progressive = false) {
  std::string out("\xFF\xD8", 2);
  out += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');
  // One code of one bit: a DC difference of 0, and an end of block.
  for (const char table : {'\x00', '\x10'}) {
    out += std::string("\xFF\xC4\x00\x14", 4);
    out += table;
    out += '\x01';
    out += std::string(15, '\0');
    out += '\0';
  }
  out += progressive ? std::string("\xFF\xC2\x00", 3) : std::string("\xFF\xC0\x00", 3);
  out += char(8 + 3 * components);
  out += '\x08';
  out += char(height >> 8);
  out += char(height & 0xff);
  out += char(width >> 8);
  out += char(width & 0xff);
  out += char(components);
  for (int c = 0; c < components; ++c) out += std::string{char(c + 1), '\x11', '\x00'};
  for (std::size_t i = 0; i < scans.size(); ++i) {
    if (i > 0) out += between;
    out += std::string("\xFF\xDA\x00", 3);
    out += char(6 + 2 * scans[i].size());
    out += char(scans[i].size());
    for (const int c : scans[i]) out += std::string{char(c), '\x00'};
    out += !progressive ? std::string("\x00\x3F\x00", 3)
           : i == 0     ? std::string("\x00\x00\x00", 3)
                        : std::string("\x01\x3F\x00", 3);
    out += std::string("\x00\x00", 2);
  }
  out += std::string("\xFF\xD9", 2);
  return out;
}

// An animated WebP: a `width` × `height` canvas and `frames` frames of
// one pixel at its corner. Every frame is made at the canvas's size.
inline std::string animatedWebp(std::uint32_t width, std::uint32_t height, int frames) {
  GdkPixbuf* pixel = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 1, 1);
  gdk_pixbuf_fill(pixel, 0x3366ccff);
  gchar* data = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixel, &data, &size, "webp", nullptr, nullptr);
  const std::string still(data, size);
  g_free(data);
  g_object_unref(pixel);
  const std::string image = still.substr(12);  // its one image chunk
  const auto put24 = [](std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 24; shift += 8) out += char((v >> shift) & 0xff);
  };
  std::string body = "WEBPVP8X";
  putLe32(body, 10);
  body += std::string("\x02\x00\x00\x00", 4);  // animated
  put24(body, width - 1);
  put24(body, height - 1);
  body += "ANIM";
  putLe32(body, 6);
  body += std::string(6, '\0');
  for (int i = 0; i < frames; ++i) {
    body += "ANMF";
    putLe32(body, std::uint32_t(16 + image.size()));
    put24(body, 0);
    put24(body, 0);
    put24(body, 0);
    put24(body, 0);
    put24(body, 100);
    body += '\0';
    body += image;
  }
  std::string out = "RIFF";
  putLe32(out, std::uint32_t(body.size()));
  return out + body;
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

// A lossless WebP stream's bits, least significant first, as its writer
// puts them.
class LosslessBits {
 public:
  void put(std::uint32_t field, int count) {
    for (int i = 0; i < count; ++i) bit((field >> i) & 1);
  }
  // A prefix code's code, its first bit the most significant.
  void code(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) bit((code >> i) & 1);
  }
  // A code of one symbol (read in no bits), as a "simple" code.
  void oneSymbol(int symbol) {
    put(1, 1);  // simple
    put(0, 1);  // one symbol
    if (symbol < 2) {
      put(0, 1);
      put(std::uint32_t(symbol), 1);
    } else {
      put(1, 1);
      put(std::uint32_t(symbol), 8);
    }
  }
  // A code giving the first 256 symbols of an alphabet of `size` eight
  // bits each (symbol s is the code s), the rest none.
  void eightBitLiterals(int size) {
    put(0, 1);   // lengths coded
    put(8, 4);   // twelve code length codes: 17 18 0 1 2 3 4 5 16 6 7 8
    for (const int length : {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}) put(std::uint32_t(length), 3);
    put(0, 1);   // every symbol's length follows
    for (int symbol = 0; symbol < size; ++symbol) put(symbol < 256 ? 1 : 0, 1);  // length 8, or none
  }
  std::string bytes() const {
    std::string out = bytes_;
    if (used_ > 0) out.push_back(char(pending_));
    return out;
  }

 private:
  void bit(std::uint32_t b) {
    pending_ |= b << used_;
    if (++used_ == 8) {
      bytes_.push_back(char(pending_));
      pending_ = 0;
      used_ = 0;
    }
  }
  std::string bytes_;
  std::uint32_t pending_ = 0;
  int used_ = 0;
};

// A lossless stream (after its size) of a `width` × `height` picture of one
// colour whose entropy image, of one pixel in 4 × 4, names `groups` groups
// of prefix codes in turn, with a colour cache of `cacheBits` (0: none):
// libwebp makes lookup tables for every group named before it reads a pixel.
inline std::string losslessStreamOfGroups(int width, int height, int groups, int cacheBits = 0) {
  LosslessBits bits;
  bits.put(0, 1);  // no transform
  if (cacheBits > 0) {
    bits.put(1, 1);
    bits.put(std::uint32_t(cacheBits), 4);
  } else {
    bits.put(0, 1);
  }
  bits.put(1, 1);  // an entropy image
  bits.put(0, 3);  // of one pixel in 4 × 4
  const int entropyPixels = ((width + 3) / 4) * ((height + 3) / 4);
  // The entropy image: no cache; its group in green (and red past 256).
  bits.put(0, 1);
  bits.eightBitLiterals(256 + 24);
  if (groups > 256) {
    bits.eightBitLiterals(256);
  } else {
    bits.oneSymbol(0);
  }
  bits.oneSymbol(0);  // blue
  bits.oneSymbol(0);  // alpha
  bits.oneSymbol(0);  // distance
  for (int i = 0; i < entropyPixels; ++i) {
    const int group = i % groups;
    bits.code(std::uint32_t(group & 0xff), 8);
    if (groups > 256) bits.code(std::uint32_t(group >> 8), 8);
  }
  // Each group: one colour in no bits.
  for (int group = 0; group < groups; ++group) {
    for (int code = 0; code < 5; ++code) bits.oneSymbol(code == 3 ? 255 : 0);
  }
  bits.put(0, 8);
  return bits.bytes();
}

inline std::string riffWebp(const std::string& chunks) {
  std::string out("RIFF", 4);
  putLe32(out, std::uint32_t(4 + chunks.size()));
  return out + "WEBP" + chunks;
}
inline std::string riffChunk(const char* fourcc, const std::string& payload) {
  std::string out(fourcc, 4);
  putLe32(out, std::uint32_t(payload.size()));
  out += payload;
  if (payload.size() & 1) out.push_back('\0');
  return out;
}

// A lossless WebP of `width` × `height` naming `groups` groups (above): a
// megapixel naming 65 536 is 300 KB, and has libwebp allocate most of a
// gigabyte of tables.
inline std::string losslessWebpOfGroups(int width, int height, int groups, int cacheBits = 0) {
  LosslessBits header;
  header.put(0x2f, 8);
  header.put(std::uint32_t(width - 1), 14);
  header.put(std::uint32_t(height - 1), 14);
  header.put(1, 1);  // alpha
  header.put(0, 3);
  return riffWebp(riffChunk("VP8L", header.bytes() + losslessStreamOfGroups(width, height, groups, cacheBits)));
}

// A lossy WebP of `width` × `height` whose alpha plane is such a stream.
inline std::string lossyWebpWithAlphaOfGroups(int width, int height, int groups) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* data = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &data, &size, "webp", nullptr, nullptr);
  const std::string lossy(data, size);
  g_free(data);
  g_object_unref(pixbuf);
  const std::size_t frameAt = lossy.find("VP8 ");
  std::string extended;
  putLe32(extended, 0x10);  // alpha
  for (const int side : {width - 1, height - 1}) {
    for (int shift = 0; shift < 24; shift += 8) extended.push_back(char((side >> shift) & 0xff));
  }
  return riffWebp(riffChunk("VP8X", extended) +
                  riffChunk("ALPH", std::string("\x01", 1) + losslessStreamOfGroups(width, height, groups)) +
                  lossy.substr(frameAt));
}

}  // namespace orvik::testing
