// Rich-text documents built by the viewer tests as the readers would give
// them: paragraphs of runs, pictures from their bytes, and table cells with
// thin grey borders round them.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "viewers/rich_text/read/rich_text_reader.h"

namespace orvik::testing {

inline richtext::Block paragraphOf(std::vector<richtext::Inline> content, richtext::ParagraphStyle style = {}) {
  return richtext::Block{richtext::Paragraph{std::move(content), std::move(style), {}}};
}

inline richtext::Run runOf(std::string text, richtext::RunStyle style = {}) {
  return richtext::Run{std::move(text), std::move(style)};
}

// A PNG of `bytes` shown `widthPoints` × `heightPoints` (0: its own size).
inline richtext::Picture pictureOf(std::string bytes, double widthPoints, double heightPoints) {
  richtext::Picture picture;
  picture.format = richtext::PictureFormat::png;
  picture.bytes = std::make_shared<const std::string>(std::move(bytes));
  picture.widthPoints = widthPoints;
  picture.heightPoints = heightPoints;
  return picture;
}

inline richtext::TableCell cellOf(std::vector<richtext::Block> blocks, int columnSpan = 1) {
  richtext::TableCell cell;
  cell.blocks = std::move(blocks);
  cell.columnSpan = columnSpan;
  const richtext::Border line{0.75, richtext::Color{0x40, 0x40, 0x40}};
  cell.top = cell.bottom = cell.left = cell.right = line;
  return cell;
}

inline richtext::TableCell textCell(const std::string& text, int columnSpan = 1) {
  return cellOf({paragraphOf({runOf(text)})}, columnSpan);
}

}  // namespace orvik::testing
