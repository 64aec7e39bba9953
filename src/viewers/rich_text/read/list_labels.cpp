/*
 * Turns a level's text into pieces and the pieces into an item's label. Both halves use 0-based
 * levels, so "%1.%2)" becomes level 0, ".", level 1, ")".
 */
#include "viewers/rich_text/read/list_labels.h"

#include <array>

namespace orvik::richtext {

std::vector<LabelPiece> labelPieces(std::string_view levelText) {
  std::vector<LabelPiece> pieces;
  for (std::size_t i = 0; i < levelText.size(); ++i) {
    // A '%' at the end or before anything but 1 to 9, as in "%0", stays literal text.
    if (levelText[i] == '%' && i + 1 < levelText.size() && levelText[i + 1] >= '1' && levelText[i + 1] <= '9') {
      pieces.push_back({{}, levelText[i + 1] - '1'});
      ++i;
    } else {
      // A new literal starts only after a number piece, so neighbouring characters share one
      // piece.
      if (pieces.empty() || pieces.back().level >= 0) pieces.emplace_back();
      pieces.back().text += levelText[i];
    }
  }
  return pieces;
}

std::string buildListLabel(const std::vector<LabelPiece>& pieces, const std::vector<int>& shown,
                           const std::function<std::optional<LevelNumbering>(int)>& levelAt, std::size_t& formatted) {
  std::array<std::optional<std::string>, kListLevels> numbers;
  std::string label;
  for (const LabelPiece& piece : pieces) {
    if (piece.level < 0) {
      label += piece.text;
      continue;
    }
    const auto level = std::size_t(piece.level);
    if (level >= numbers.size()) continue;
    // Keeps the finished text by level, so a repeated piece neither calls levelAt nor adds to the
    // count again.
    if (!numbers[level]) {
      ++formatted;
      const std::optional<LevelNumbering> numbering = levelAt(piece.level);
      if (level < shown.size()) {
        numbers[level] = formatNumber(shown[level], numbering ? numbering->format : NumberFormat::decimal);
      } else {
        numbers[level] = numbering ? formatNumber(numbering->start, numbering->format) : std::string();
      }
    }
    label += *numbers[level];
  }
  return label;
}

}  // namespace orvik::richtext
