#include "viewers/rich_text/read/text_boxes.h"

#include <algorithm>
#include <cmath>

#include "viewers/rich_text/read/paragraph_writing.h"
#include "viewers/rich_text/read/read_budget.h"

namespace orvik::richtext {

namespace {

double luminance(const Color& color) {
  const auto channel = [](std::uint8_t value) {
    const double v = value / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(color.red) + 0.7152 * channel(color.green) + 0.0722 * channel(color.blue);
}

// How far apart two colours stand to the eye: 1 (the same) to 21.
double contrast(const Color& a, const Color& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Text lying on `ground` that would hardly show on it (a shape's white text
// whose fill is not drawn, on the white page) takes the page's text colour,
// or white on a dark ground; a paragraph's own shading is its text's ground.
void keepReadable(std::vector<Block>& blocks, const Color& ground, int depth) {
  for (auto& block : blocks) {
    if (auto* paragraph = std::get_if<Paragraph>(&block.content)) {
      keepReadable(*paragraph, paragraph->style.background.value_or(ground));
    } else if (auto* table = std::get_if<Table>(&block.content); table && depth < 16) {
      for (auto& row : table->rows) {
        for (auto& cell : row.cells) keepReadable(cell.blocks, cell.shading.value_or(ground), depth + 1);
      }
    }
  }
}

}  // namespace

void keepReadable(Paragraph& paragraph, const Color& ground) {
  constexpr double kLeastContrast = 2;
  const Color black{0, 0, 0};
  bool changed = false;
  for (auto& item : paragraph.content) {
    auto* run = std::get_if<Run>(&item);
    if (!run) continue;
    // Text of no colour of its own is the page's, black.
    const Color under = run->style.background.value_or(ground);
    if (contrast(run->style.color.value_or(black), under) >= kLeastContrast) continue;
    changed = true;
    if (contrast(black, under) >= kLeastContrast) {
      run->style.color.reset();
    } else {
      run->style.color = Color{255, 255, 255};
    }
  }
  // Runs that now look alike are one, as a reader would have made them.
  if (changed) joinAlikeRuns(paragraph);
}

std::size_t tableNesting(const std::vector<Block>& blocks) {
  std::size_t deepest = 0;
  for (const auto& block : blocks) {
    const auto* table = std::get_if<Table>(&block.content);
    if (!table) continue;
    for (const auto& row : table->rows) {
      for (const auto& cell : row.cells) deepest = std::max(deepest, 1 + tableNesting(cell.blocks));
    }
    deepest = std::max<std::size_t>(deepest, 1);
  }
  return deepest;
}

Block textBoxBlock(std::vector<Block> blocks, double widthPoints, std::optional<Color> fill, const Border& line,
                   std::optional<Table::Float> floats) {
  keepReadable(blocks, fill.value_or(Color{255, 255, 255}), 0);
  TableCell cell;
  cell.blocks = std::move(blocks);
  cell.shading = fill;
  cell.top = cell.bottom = cell.left = cell.right = line;
  Table table;
  table.textBox = true;
  table.floats = floats;
  if (std::isfinite(widthPoints) && widthPoints > 0) table.columnWidths.push_back(std::min(widthPoints, kMaxPicturePoints));
  table.rows.emplace_back().cells.push_back(std::move(cell));
  return Block{std::move(table)};
}

}  // namespace orvik::richtext
