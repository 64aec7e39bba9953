// A whole letter as a word processor saves it in RTF, for the tests and the
// viewer's screenshots: a heading from a style, a two-level list that
// starts again, a 2×3 table with a merged cell, a small PNG picture, a
// footnote, a header and footer, centred and right-aligned paragraphs, a
// red word, a link, and Hebrew and Japanese paragraphs in fonts of their
// own character sets.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace orvik::testing {

// A PNG of `size`×`size` RGB pixels in four coloured quarters, written out
// by hand (stored deflate blocks), so that no picture file is needed.
inline std::string quarteredPng(std::uint32_t size = 16) {
  // The usual table for the CRC-32 that PNG uses, in its reflected form: one entry for each value
  // of a byte, eight shifts each.
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  auto crc = [&](const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
  };
  auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  // The length counts the data alone, while the checksum covers type and data.
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(std::uint32_t(data.size())) + type + data + be32(crc(type + data));
  };
  std::string raw;
  // Each row is a filter byte and three bytes a pixel: 49 bytes at size 16, 784 in all. With an
  // odd size the right and bottom quarters get the extra pixel.
  for (std::uint32_t y = 0; y < size; ++y) {
    raw.push_back('\0');  // no filter
    for (std::uint32_t x = 0; x < size; ++x) {
      const bool right = x >= size / 2, bottom = y >= size / 2;
      raw += right ? (bottom ? std::string("\x20\x60\xC0", 3) : std::string("\xE0\x30\x30", 3))
                   : (bottom ? std::string("\xF0\xC0\x20", 3) : std::string("\x30\xA0\x40", 3));
    }
  }
  std::string deflated = "\x78\x01";
  // A stored block's length field has 16 bits, hence 65535 at most: up to size 147 one block is
  // enough, and size 148 with its 65860 bytes takes a second of 325. The test for 0 lets empty
  // data still get its one final block.
  for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const std::size_t length = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = at + length >= raw.size();
    deflated.push_back(last ? '\x01' : '\x00');
    // Length and then its complement, low byte first, unlike PNG's own numbers: 784 is written 10
    // 03 EF FC.
    deflated.push_back(char(length & 0xFF));
    deflated.push_back(char(length >> 8));
    deflated.push_back(char(~length & 0xFF));
    deflated.push_back(char((~length >> 8) & 0xFF));
    deflated += raw.substr(at, length);
    if (last) break;
  }
  // The Adler-32 sum that ends a zlib stream, taken over the raw rows and not over the blocks, and
  // written high byte first.
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  deflated += be32((b << 16) | a);
  // The five bytes hold zeros, so their count is given; they say 8 bits a channel and RGB,
  // matching the three bytes a pixel above.
  const std::string header = be32(size) + be32(size) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", deflated) + chunk("IEND", "");
}

inline std::string hexOf(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Without the cast a byte from 0x80 up could be negative and index before the digits.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
    // Breaks the line after every 64 bytes, that is 128 digits; RTF readers skip line breaks
    // within picture data.
    if (i % 64 == 63) out.push_back('\n');
  }
  return out;
}

// Each list item carries its label twice: as plain listtext for readers without list support, and
// through the list tables, where the level text "\'02\'00." means two characters, the first
// level's number and a full stop. Whoever changes the items has to keep both in step: "1.", "a)",
// "b)", "2.", and "1." under ls2.
inline std::string letterRtf() {
  // Each table row has three cellx and three cell words. The merged cell is no exception: clmgf
  // begins it, clmrg continues it, and the continued cell still ends with its own empty cell word.
  // The picture's picw16 and pich16 repeat quarteredPng's default size, and its goal of 960 twips
  // is 48 points. The Hebrew and Japanese text is bytes in the character sets of fonts f3 and f2,
  // so it reads rightly only with those fonts chosen; the Japanese takes two bytes a character.
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\n"
      "{\\fonttbl{\\f0\\froman\\fcharset0 Times New Roman;}{\\f1\\fnil\\fcharset2 Symbol;}"
      "{\\f2\\fnil\\fcharset128 MS Mincho;}{\\f3\\fswiss\\fcharset177 Arial;}{\\f4\\fswiss\\fcharset0 Arial;}}\n"
      "{\\colortbl;\\red192\\green0\\blue0;\\red217\\green234\\blue211;\\red0\\green0\\blue0;}\n"
      "{\\stylesheet{\\ql\\sa120\\fs24 Normal;}{\\s1\\sb240\\sa120\\outlinelevel0\\b\\f4\\fs36\\sbasedon0 heading 1;}"
      "{\\*\\cs15\\super Footnote Reference;}}\n"
      "{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc0\\levelstartat1{\\leveltext\\'02\\'00.;}"
      "{\\levelnumbers\\'01;}\\fi-360\\li720}{\\listlevel\\levelnfc4\\levelstartat1{\\leveltext\\'02\\'01);}"
      "{\\levelnumbers\\'01;}\\fi-360\\li1440}\\listid100}}\n"
      "{\\*\\listoverridetable{\\listoverride\\listid100\\listoverridecount0\\ls1}"
      "{\\listoverride\\listid100\\listoverridecount0\\ls2}}\n"
      "{\\header\\pard\\plain\\qc\\fs18 Orvik Ltd \\'b7 Confidential\\par}\n"
      "{\\footer\\pard\\plain\\qc\\fs18 Page 1 of 1\\par}\n"
      "\\pard\\plain\\s1\\sb240\\sa120\\outlinelevel0\\b\\f4\\fs36 Quarterly letter\\par\n"
      "\\pard\\plain\\qr\\sa120 12 March\\par\n"
      "\\pard\\plain\\qc\\sa120 {\\i A centred line}\\par\n"
      "\\pard\\plain\\qj\\sa120 Dear reader, one word is {\\cf1 red}, and the details are at "
      "{\\field{\\*\\fldinst HYPERLINK \"https://example.com/letter\"}{\\fldrslt {\\ul\\cf3 example.com}}}"
      ".{\\cs15\\super\\chftn}{\\footnote\\pard\\plain\\fs20 {\\cs15\\super\\chftn} Figures are rounded.}\\par\n"
      "{\\listtext 1.\\tab}\\pard\\plain\\ls1\\ilvl0\\fi-360\\li720 First point\\par\n"
      "{\\listtext a)\\tab}\\pard\\plain\\ls1\\ilvl1\\fi-360\\li1440 A detail\\par\n"
      "{\\listtext b)\\tab}\\pard\\plain\\ls1\\ilvl1\\fi-360\\li1440 Another detail\\par\n"
      "{\\listtext 2.\\tab}\\pard\\plain\\ls1\\ilvl0\\fi-360\\li720 Second point\\par\n"
      "\\pard\\plain\\sa120 A new list:\\par\n"
      "{\\listtext 1.\\tab}\\pard\\plain\\ls2\\ilvl0\\fi-360\\li720 Starts again\\par\n"
      "\\trowd\\trgaph108\\clcbpat2\\clmgf\\clbrdrt\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10\\cellx2000"
      "\\clcbpat2\\clmrg\\cellx4000\\clbrdrb\\brdrs\\brdrw10\\cellx6000\n"
      "\\pard\\plain\\intbl {\\b Region and quarter}\\cell\\cell {\\b Total}\\cell\\row\n"
      "\\trowd\\trgaph108\\cellx2000\\cellx4000\\cellx6000\n"
      "\\pard\\plain\\intbl North\\cell Q1\\cell 1,200\\cell\\row\n"
      "\\pard\\plain\\sa120 The chart: "
      "{\\*\\shppict{\\pict\\pngblip\\picw16\\pich16\\picwgoal960\\pichgoal960\n" +
      hexOf(quarteredPng()) +
      "}}{\\nonshppict{\\pict\\wmetafile8 0100}}\\par\n"
      "\\pard\\plain\\rtlpar\\qr\\sa120 {\\f3\\rtlch \\'f9\\'ec\\'e5\\'ed \\'ec\\'eb\\'e5\\'ec\\'ed}\\par\n"
      "\\pard\\plain\\sa120 {\\f2 \\'82\\'b1\\'82\\'f1\\'82\\'c9\\'82\\'bf\\'82\\'cd\\'81\\'42}\\par\n"
      "\\pard\\plain\\sa120 Yours sincerely,\\par\n"
      "}";
  return rtf;
}

}  // namespace orvik::testing
