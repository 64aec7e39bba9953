// A read document as lines of text, for tests of what a reader makes of a
// file: each paragraph, in the body and in table cells (row by row, cell by
// cell), as its list label, a space when it has one, and its runs' text;
// what cannot be drawn as "[Kind]".
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::testing {

inline void documentLines(const std::vector<richtext::Block>& blocks, std::vector<std::string>& lines) {
  for (const auto& block : blocks) {
    if (const auto* paragraph = std::get_if<richtext::Paragraph>(&block.content)) {
      std::string line = paragraph->style.listLabel.empty() ? "" : paragraph->style.listLabel + " ";
      for (const auto& item : paragraph->content) {
        if (const auto* run = std::get_if<richtext::Run>(&item)) line += run->text;
        if (const auto* placeholder = std::get_if<richtext::Placeholder>(&item)) line += "[" + placeholder->kind + "]";
      }
      lines.push_back(line);
    } else if (const auto* table = std::get_if<richtext::Table>(&block.content)) {
      for (const auto& row : table->rows) {
        for (const auto& cell : row.cells) documentLines(cell.blocks, lines);
      }
    }
  }
}

inline std::vector<std::string> documentLines(const richtext::Document& document) {
  std::vector<std::string> lines;
  documentLines(document.body, lines);
  return lines;
}

}  // namespace orvik::testing
