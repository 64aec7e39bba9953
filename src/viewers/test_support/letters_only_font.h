// A font of the test's own for tests that need a font to have or lack a
// glyph, whatever fonts the machine has: "Orvik Letters Only" draws the
// printable ASCII characters (each a box, a space blank) and nothing else,
// so that no combining mark, accented letter or other script is in it.
// Made with its East Asian letters, it draws two Han letters too (U+6771,
// U+4EAC), each a tall bar that shows which way it stands.
// While a LettersOnlyFont lives, the font is a file in a temporary folder,
// added to the process's fontconfig fonts and known to Pango's default
// font map; it goes with the object.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/test_support/temp_dir.h"

namespace orvik::testing {

// The font's bytes: a TrueType font of glyphs .notdef, space and one box
// for each of '!' to '~'; with `greek`, the Greek capitals and small letters
// (U+0391 to U+03C9) drawn as boxes too; with `eastAsian`, U+6771 and U+4EAC
// each a full-width letter (1000 units) drawn as a bar 300 wide and 800
// high, from 100 below the baseline, in its middle: taller than wide
// upright, wider than tall turned.
inline std::string lettersOnlyFontBytes(const std::string& family, bool greek = false, bool eastAsian = false) {
  constexpr int kFirst = 0x20, kLast = 0x7e;
  const int glyphs = 1 + (kLast - kFirst + 1) + (eastAsian ? 1 : 0);
  constexpr unsigned kBarGlyph = 1 + (kLast - kFirst + 1);
  const auto u16 = [](std::string& out, unsigned v) {
    out += char(v >> 8 & 0xff);
    out += char(v & 0xff);
  };
  const auto u32 = [&](std::string& out, std::uint32_t v) {
    u16(out, v >> 16);
    u16(out, v & 0xffff);
  };
  // A box of 500 by 700 units, from x 50, clockwise: 34 bytes.
  std::string box;
  u16(box, 1);
  for (unsigned v : {50u, 0u, 550u, 700u}) u16(box, v);
  u16(box, 3);  // the contour's last point
  u16(box, 0);  // no instructions
  box += std::string(4, '\x01');  // four points on the curve, each x and y a 16-bit step
  for (int v : {50, 0, 500, 0}) u16(box, unsigned(v) & 0xffff);
  for (int v : {0, 700, 0, -700}) u16(box, unsigned(v) & 0xffff);

  std::string glyf, loca, hmtx;
  for (int i = 0; i < 3; ++i) u16(loca, 0);  // .notdef and space: no outline
  u16(hmtx, 600);
  u16(hmtx, 0);
  u16(hmtx, 250);
  u16(hmtx, 0);
  for (int c = kFirst + 1; c <= kLast; ++c) {
    glyf += box;
    u16(loca, unsigned(glyf.size() / 2));
    u16(hmtx, 600);
    u16(hmtx, 50);
  }
  if (eastAsian) {
    // The bar: from (350, -100), clockwise.
    u16(glyf, 1);
    for (int v : {350, -100, 650, 700}) u16(glyf, unsigned(v) & 0xffff);
    u16(glyf, 3);
    u16(glyf, 0);
    glyf += std::string(4, '\x01');
    for (int v : {350, 0, 300, 0}) u16(glyf, unsigned(v) & 0xffff);
    for (int v : {-100, 800, 0, -800}) u16(glyf, unsigned(v) & 0xffff);
    u16(loca, unsigned(glyf.size() / 2));
    u16(hmtx, 1000);
    u16(hmtx, 350);
  }

  // Characters 0x20 to 0x7e are glyphs 1 to 95, by a fixed step; Greek
  // letters the first boxes again.
  constexpr unsigned kGreekFirst = 0x391, kGreekLast = 0x3c9;
  struct Segment {
    unsigned first, last, delta;
  };
  std::vector<Segment> segments = {{kFirst, kLast, unsigned(1 - kFirst) & 0xffff}};
  if (greek) segments.push_back({kGreekFirst, kGreekLast, unsigned(1 - int(kGreekFirst)) & 0xffff});
  if (eastAsian) {
    for (const unsigned letter : {0x4EACu, 0x6771u}) segments.push_back({letter, letter, (kBarGlyph - letter) & 0xffff});
  }
  segments.push_back({0xffff, 0xffff, 1});
  const auto count = unsigned(segments.size());
  unsigned power = 1, selector = 0;
  while (power * 2 <= count) {
    power *= 2;
    ++selector;
  }
  std::string cmap;
  u16(cmap, 0);
  u16(cmap, 1);
  u16(cmap, 3);
  u16(cmap, 1);
  u32(cmap, 12);
  u16(cmap, 4);
  u16(cmap, 16 + count * 2 * 4);  // the subtable's length
  u16(cmap, 0);
  // Segments × 2, search range, entry selector, range shift.
  for (unsigned v : {count * 2, power * 2, selector, count * 2 - power * 2}) u16(cmap, v);
  for (const auto& segment : segments) u16(cmap, segment.last);
  u16(cmap, 0);
  for (const auto& segment : segments) u16(cmap, segment.first);
  for (const auto& segment : segments) u16(cmap, segment.delta);
  for (std::size_t i = 0; i < segments.size(); ++i) u16(cmap, 0);

  std::string head;
  u32(head, 0x00010000);
  u32(head, 0x00010000);
  u32(head, 0);  // checksum adjustment
  u32(head, 0x5F0F3CF5);
  u16(head, 0x000B);
  u16(head, 1000);  // units per em
  head += std::string(16, '\0');  // created, modified
  for (int v : {0, eastAsian ? -100 : 0, eastAsian ? 650 : 550, 700}) u16(head, unsigned(v) & 0xffff);
  u16(head, 0);  // mac style
  u16(head, 8);
  u16(head, 2);
  u16(head, 0);  // short offsets in loca
  u16(head, 0);

  std::string hhea;
  u32(hhea, 0x00010000);
  u16(hhea, 800);
  u16(hhea, unsigned(-200) & 0xffff);
  u16(hhea, 0);
  u16(hhea, eastAsian ? 1000 : 600);
  u16(hhea, 0);
  u16(hhea, 0);
  u16(hhea, eastAsian ? 650 : 550);
  u16(hhea, 1);
  u16(hhea, 0);
  hhea += std::string(12, '\0');  // caret offset, reserved, metric data format
  u16(hhea, unsigned(glyphs));

  std::string maxp;
  u32(maxp, 0x00010000);
  u16(maxp, unsigned(glyphs));
  u16(maxp, 4);  // points
  u16(maxp, 1);  // contours
  u16(maxp, 0);
  u16(maxp, 0);
  u16(maxp, 2);  // zones
  maxp += std::string(16, '\0');

  // Family, style, full name and PostScript name, in UTF-16BE for Windows' platform.
  const std::string postscript = [&] {
    std::string name;
    for (char c : family) {
      if (c != ' ') name += c;
    }
    return name;
  }();
  const std::pair<unsigned, std::string> names[] = {
      {1, family}, {2, "Regular"}, {4, family}, {6, postscript}};
  std::string strings, name;
  u16(name, 0);
  u16(name, 4);
  u16(name, 6 + 12 * 4);
  for (const auto& [id, text] : names) {
    for (unsigned v : {3u, 1u, 0x0409u, id, unsigned(2 * text.size()), unsigned(strings.size())}) u16(name, v);
    for (char c : text) u16(strings, unsigned(static_cast<unsigned char>(c)));
  }
  name += strings;

  std::string post;
  u32(post, 0x00030000);
  u32(post, 0);
  u16(post, unsigned(-100) & 0xffff);
  u16(post, 50);
  post += std::string(20, '\0');

  // The table directory, by tag, each table at a 4-byte boundary.
  const std::pair<const char*, const std::string*> tables[] = {
      {"cmap", &cmap}, {"glyf", &glyf}, {"head", &head}, {"hhea", &hhea}, {"hmtx", &hmtx},
      {"loca", &loca}, {"maxp", &maxp}, {"name", &name}, {"post", &post}};
  constexpr unsigned kTables = 9;
  std::string font;
  u32(font, 0x00010000);
  u16(font, kTables);
  u16(font, 128);  // 16 × the greatest power of two up to the tables' count
  u16(font, 3);
  u16(font, kTables * 16 - 128);
  std::string data;
  const std::size_t start = 12 + 16 * kTables;
  for (const auto& [tag, bytes] : tables) {
    std::string padded = *bytes + std::string((4 - bytes->size() % 4) % 4, '\0');
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < padded.size(); i += 4) {
      sum += std::uint32_t(static_cast<unsigned char>(padded[i])) << 24 |
             std::uint32_t(static_cast<unsigned char>(padded[i + 1])) << 16 |
             std::uint32_t(static_cast<unsigned char>(padded[i + 2])) << 8 |
             std::uint32_t(static_cast<unsigned char>(padded[i + 3]));
    }
    font += tag;
    u32(font, sum);
    u32(font, std::uint32_t(start + data.size()));
    u32(font, std::uint32_t(bytes->size()));
    data += padded;
  }
  return font + data;
}

class LettersOnlyFont {
 public:
  static constexpr const char* kFamily = "Orvik Letters Only";

  // With `eastAsian`, its two Han letters too.
  explicit LettersOnlyFont(bool eastAsian = false) {
    TempDir::writeFile(file_, lettersOnlyFontBytes(kFamily, false, eastAsian));
    added_ = FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(file_.c_str())) == FcTrue;
    fontsChanged();
  }
  ~LettersOnlyFont() {
    // The process's only fonts of its own are the tests': none stays.
    FcConfigAppFontClear(nullptr);
    fontsChanged();
  }
  LettersOnlyFont(const LettersOnlyFont&) = delete;
  LettersOnlyFont& operator=(const LettersOnlyFont&) = delete;

  // The font is among the process's fonts.
  bool added() const { return added_; }

 private:
  static void fontsChanged() {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    if (PANGO_IS_FC_FONT_MAP(map)) pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
  }

  TempDir dir_;
  std::string file_ = (dir_ / "letters-only.ttf").string();
  bool added_ = false;
};

}  // namespace orvik::testing
