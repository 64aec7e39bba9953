#include "platform/pictures/metafile_placement.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <tuple>

#include "platform/pictures/metafile_header.h"

namespace orvik {
namespace {

constexpr std::size_t kHeaderBytes = 18;

unsigned word(std::string_view bytes, std::size_t at) {
  return unsigned(static_cast<unsigned char>(bytes[at])) | unsigned(static_cast<unsigned char>(bytes[at + 1])) << 8;
}
int signedWord(std::string_view bytes, std::size_t at) { return std::int16_t(std::uint16_t(word(bytes, at))); }

void putWord(std::string& to, unsigned value) {
  to.push_back(char(value & 0xFF));
  to.push_back(char((value >> 8) & 0xFF));
}

struct Bounds {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool any = false;
  void add(int x, int y) {
    if (!any) {
      left = right = x;
      top = bottom = y;
      any = true;
      return;
    }
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
};

}  // namespace

std::optional<std::string> placedMetafile(std::string_view bytes) {
  if (!looksLikeWmf(bytes) || bytes.size() < kHeaderBytes || word(bytes, 0) > 2) return std::nullopt;
  Bounds ink;
  std::size_t at = kHeaderBytes, records = 0;
  bool ended = false;
  while (!ended) {
    if (bytes.size() - at < 6) return std::nullopt;
    const std::uint32_t words = std::uint32_t(word(bytes, at)) | std::uint32_t(word(bytes, at + 2)) << 16;
    const unsigned function = word(bytes, at + 4);
    if (words < 3 || words > (bytes.size() - at) / 2 || ++records > kMaxWmfRecords) return std::nullopt;
    const std::size_t count = words - 3, first = at + 6;
    // The parameter `i` words in (records hold their points last first).
    const auto parameter = [&](std::size_t i) { return signedWord(bytes, first + 2 * i); };
    // Points (x, y) as a record holds them: y first, then x.
    const auto pointsReversed = [&](std::initializer_list<std::size_t> ys) {
      for (std::size_t y : ys) {
        if (y + 1 < count) ink.add(parameter(y + 1), parameter(y));
      }
    };
    switch (function) {
      case 0x0000: ended = true; break;
      case 0x020B:                       // a window origin: the file places its drawing itself
      case 0x020C: return std::nullopt;  // a window extent: its frame is its own
      case 0x0214:                       // MoveTo
      case 0x0213:                       // LineTo
        pointsReversed({0});
        break;
      case 0x0A32:  // ExtTextOut: where its text starts
        pointsReversed({0});
        break;
      case 0x0521:  // TextOut: its string's length, the string, then where it starts
        if (count >= 1) {
          const std::size_t y = 1 + (std::size_t(word(bytes, first)) + 1) / 2;
          pointsReversed({y});
        }
        break;
      case 0x041B:  // Rectangle
      case 0x0418:  // Ellipse
        pointsReversed({0, 2});
        break;
      case 0x061C:  // RoundRect
        pointsReversed({2, 4});
        break;
      case 0x0817:  // Arc
      case 0x081A:  // Pie
      case 0x0830:  // Chord
        pointsReversed({4, 6});
        break;
      case 0x0324:  // Polygon
      case 0x0325:  // Polyline
        if (count >= 1) {
          const std::size_t points = std::min<std::size_t>(word(bytes, first), (count - 1) / 2);
          for (std::size_t i = 0; i < points; ++i) ink.add(parameter(1 + 2 * i), parameter(2 + 2 * i));
        }
        break;
      case 0x0538:  // PolyPolygon: the counts, then every polygon's points
        if (count >= 1) {
          const std::size_t polygons = std::min<std::size_t>(word(bytes, first), count - 1);
          std::size_t points = 0;
          for (std::size_t i = 0; i < polygons; ++i) points += word(bytes, first + 2 * (1 + i));
          points = std::min(points, (count - 1 - polygons) / 2);
          for (std::size_t i = 0; i < points; ++i) {
            ink.add(parameter(1 + polygons + 2 * i), parameter(2 + polygons + 2 * i));
          }
        }
        break;
      case 0x0F43:  // StretchDIBits: the destination's height, width, y, x
        if (count >= 11) {
          ink.add(parameter(10), parameter(9));
          ink.add(parameter(10) + parameter(8), parameter(9) + parameter(7));
        }
        break;
      case 0x0B41:  // DIBStretchBlt
      case 0x0B23:  // StretchBlt
        if (count >= 10) {
          ink.add(parameter(9), parameter(8));
          ink.add(parameter(9) + parameter(7), parameter(8) + parameter(6));
        }
        break;
      case 0x0940:  // DIBBitBlt
      case 0x0922:  // BitBlt
        if (count >= 8) {
          ink.add(parameter(7), parameter(6));
          ink.add(parameter(7) + parameter(5), parameter(6) + parameter(4));
        }
        break;
      default: break;
    }
    at += std::size_t(words) * 2;
  }
  if (!ink.any || ink.right - ink.left < 1 || ink.bottom - ink.top < 1) return std::nullopt;
  // An extent is a signed word: a drawing wider than one can say is no one's.
  if (ink.right - ink.left > 0x7FFF || ink.bottom - ink.top > 0x7FFF) return std::nullopt;
  // Its window set to that frame first thing, as a metafile that says its
  // own does, and the viewport to the same extent: scaled to a size of its
  // own (\wmetafile8), its drawing keeps its shape. The header's size, in
  // words, grows by the three records.
  std::string window;
  const int across = ink.right - ink.left, down = ink.bottom - ink.top;
  for (const auto& [function, x, y] : {std::tuple{0x020Bu, ink.left, ink.top}, std::tuple{0x020Cu, across, down},
                                       std::tuple{0x020Eu, across, down}}) {
    putWord(window, 5);
    putWord(window, 0);
    putWord(window, function);
    putWord(window, unsigned(y) & 0xFFFF);
    putWord(window, unsigned(x) & 0xFFFF);
  }
  const std::uint32_t size = std::uint32_t(word(bytes, 6)) | std::uint32_t(word(bytes, 8)) << 16;
  std::string placed(bytes.substr(0, kHeaderBytes));
  const std::uint32_t grown = size + std::uint32_t(window.size() / 2);
  placed[6] = char(grown & 0xFF);
  placed[7] = char((grown >> 8) & 0xFF);
  placed[8] = char((grown >> 16) & 0xFF);
  placed[9] = char((grown >> 24) & 0xFF);
  return placed + window + std::string(bytes.substr(kHeaderBytes));
}

}  // namespace orvik
