// Windows metafiles and enhanced ones written record by record, for the
// tests of their reading and drawing: the ones the tests draw (a red
// rectangle lined in green, and a green line across), and the same with one
// thing wrong.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace orvik::testing {

class WmfWriter {
 public:
  // A record of `words` words as its length says (by default its true one).
  WmfWriter& record(unsigned function, std::initializer_list<unsigned> parameters, long words = -1) {
    doubleWord(body_, words >= 0 ? std::uint32_t(words) : std::uint32_t(3 + parameters.size()));
    word(body_, function);
    for (unsigned parameter : parameters) word(body_, parameter);
    return *this;
  }
  WmfWriter& windowOrigin(int x, int y) { return record(0x020B, {unsigned(y) & 0xFFFF, unsigned(x) & 0xFFFF}); }
  WmfWriter& windowExtent(int x, int y) { return record(0x020C, {unsigned(y) & 0xFFFF, unsigned(x) & 0xFFFF}); }
  // A solid brush and a one-unit pen of 0xRRGGBB, made and chosen.
  WmfWriter& solidBrush(std::uint32_t rgb, unsigned index) {
    const std::uint32_t colorRef = ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
    record(0x02FC, {0, colorRef & 0xFFFF, colorRef >> 16, 0});
    return record(0x012D, {index});
  }
  WmfWriter& solidPen(std::uint32_t rgb, unsigned index) {
    const std::uint32_t colorRef = ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
    record(0x02FA, {0, 1, 0, colorRef & 0xFFFF, colorRef >> 16});
    return record(0x012D, {index});
  }
  WmfWriter& rectangle(int left, int top, int right, int bottom) {
    return record(0x041B, {unsigned(bottom), unsigned(right), unsigned(top), unsigned(left)});
  }
  WmfWriter& line(int x0, int y0, int x1, int y1) {
    record(0x0214, {unsigned(y0), unsigned(x0)});
    return record(0x0213, {unsigned(y1), unsigned(x1)});
  }
  WmfWriter& end() { return record(0x0000, {}); }
  // Raw bytes after the records (a record cut short).
  WmfWriter& raw(const std::string& bytes) {
    body_ += bytes;
    return *this;
  }

  // The metafile as a document holds it (no placeable header), or with a
  // placeable header of these bounds and units an inch.
  std::string bare() const { return header() + body_; }
  std::string placeable(int left, int top, int right, int bottom, unsigned unitsPerInch) const {
    std::string head;
    doubleWord(head, 0x9AC6CDD7);
    word(head, 0);
    for (int side : {left, top, right, bottom}) word(head, unsigned(side) & 0xFFFF);
    word(head, unitsPerInch);
    doubleWord(head, 0);
    unsigned sum = 0;
    for (std::size_t i = 0; i < head.size(); i += 2) {
      sum ^= unsigned(static_cast<unsigned char>(head[i])) | unsigned(static_cast<unsigned char>(head[i + 1])) << 8;
    }
    word(head, sum);
    return head + bare();
  }

 private:
  static void word(std::string& to, unsigned value) {
    to.push_back(char(value & 0xFF));
    to.push_back(char((value >> 8) & 0xFF));
  }
  static void doubleWord(std::string& to, std::uint32_t value) {
    word(to, value & 0xFFFF);
    word(to, value >> 16);
  }
  std::string header() const {
    std::string head;
    word(head, 1);
    word(head, 9);
    word(head, 0x0300);
    doubleWord(head, std::uint32_t((18 + body_.size()) / 2));
    word(head, 2);
    doubleWord(head, 8);
    word(head, 0);
    return head;
  }
  std::string body_;
};

// The drawing the tests look at, in a 200 × 100 window: a red rectangle from
// (20, 20) to (100, 60) lined in green, and a green line across at y = 90.
inline WmfWriter rectangleAndLine() {
  WmfWriter writer;
  writer.windowOrigin(0, 0).windowExtent(200, 100);
  writer.solidBrush(0xFF0000, 0).solidPen(0x00FF00, 1);
  writer.rectangle(20, 20, 100, 60).line(0, 90, 199, 90);
  return writer;
}

// An enhanced metafile: a header record of 88 bytes saying its frame in
// hundredths of a millimetre, then records of a type and a length each.
class EmfWriter {
 public:
  // A record of `bytes` bytes as its length says (by default its true one).
  EmfWriter& record(std::uint32_t type, std::initializer_list<std::uint32_t> parameters, long bytes = -1) {
    put(body_, type);
    put(body_, bytes >= 0 ? std::uint32_t(bytes) : std::uint32_t(8 + 4 * parameters.size()));
    for (std::uint32_t parameter : parameters) put(body_, parameter);
    ++records_;
    return *this;
  }
  // A solid brush and a pen one unit wide of 0xRRGGBB, made and chosen.
  EmfWriter& solidBrush(std::uint32_t rgb, std::uint32_t index) {
    record(39, {index, 0, colorRef(rgb), 0});
    return record(37, {index});
  }
  EmfWriter& solidPen(std::uint32_t rgb, std::uint32_t index) {
    record(38, {index, 0, 1, 0, colorRef(rgb)});
    return record(37, {index});
  }
  EmfWriter& rectangle(int left, int top, int right, int bottom) {
    return record(43, {std::uint32_t(left), std::uint32_t(top), std::uint32_t(right), std::uint32_t(bottom)});
  }
  EmfWriter& line(int x0, int y0, int x1, int y1) {
    record(27, {std::uint32_t(x0), std::uint32_t(y0)});
    return record(54, {std::uint32_t(x1), std::uint32_t(y1)});
  }
  EmfWriter& end() { return record(14, {0, 16, 20}); }

  // Drawn in device pixels `width` × `height` wide, its frame in hundredths
  // of a millimetre as a 96-dot-an-inch screen shows those pixels.
  std::string bytes(int width, int height) const {
    std::string head;
    put(head, 1);
    put(head, 88);
    for (std::uint32_t side : {0u, 0u, std::uint32_t(width - 1), std::uint32_t(height - 1)}) put(head, side);
    const auto frame = [](long pixels) { return std::uint32_t((pixels * 2540 + 48) / 96 - 1); };
    for (std::uint32_t side : {0u, 0u, frame(width), frame(height)}) {
      put(head, side);
    }
    put(head, 0x464D4520);
    put(head, 0x10000);
    put(head, std::uint32_t(88 + body_.size()));
    put(head, std::uint32_t(records_ + 1));
    put(head, 3);  // handles, and two bytes reserved
    for (std::uint32_t value : {0u, 0u, 0u, 1920u, 1080u, 508u, 286u}) put(head, value);
    return head + body_;
  }

 private:
  static std::uint32_t colorRef(std::uint32_t rgb) { return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16); }
  static void put(std::string& to, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) to.push_back(char((value >> (8 * i)) & 0xFF));
  }
  std::string body_;
  std::size_t records_ = 0;
};

// The same drawing as rectangleAndLine, in a 200 × 100 pixel frame.
inline EmfWriter enhancedRectangleAndLine() {
  EmfWriter writer;
  writer.solidBrush(0xFF0000, 1).solidPen(0x00FF00, 2);
  writer.rectangle(20, 20, 100, 60).line(0, 90, 199, 90);
  return writer;
}

inline std::string hexOf(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

}  // namespace orvik::testing
