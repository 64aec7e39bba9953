/*
 * Turns a relationship's target into a zip entry name, by stacking folder names and joining what
 * is left with slashes.
 */
#include "viewers/rich_text/read/docx/docx_package.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::richtext::docx {

// From "word/document.xml", "media/a.png" gives "word/media/a.png" and "../x/b.xml" gives
// "x/b.xml"; a target with a leading slash starts from the root instead.
std::string resolvePart(const std::string& source, std::string_view target) {
  std::vector<std::string> pieces;
  if (target.empty() || target.front() != '/') {
    std::string_view folder(source);
    const auto slash = folder.rfind('/');
    // A source without a slash lies at the root and adds no folder.
    folder = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
    std::size_t at = 0;
    while (at < folder.size()) {
      const auto next = folder.find('/', at);
      const auto piece = folder.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
      if (!piece.empty()) pieces.emplace_back(piece);
      if (next == std::string_view::npos) break;
      at = next + 1;
    }
  }
  std::size_t at = 0;
  while (at <= target.size()) {
    const auto next = target.find('/', at);
    const auto piece = target.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    if (piece == "..") {
      // A ".." with nothing left to remove is ignored, so the name cannot climb above the root.
      if (!pieces.empty()) pieces.pop_back();
    } else if (!piece.empty() && piece != ".") {
      pieces.emplace_back(piece);
    }
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  std::string out;
  for (const auto& piece : pieces) {
    if (!out.empty()) out += '/';
    out += piece;
  }
  return out;
}

}  // namespace orvik::richtext::docx
