// Measures of a read document that the reader tests and the fuzz checks
// hold the readers to: what it holds in bytes, as the readers count it
// against their text bound (the runs' text and font names, the list labels,
// the pictures' descriptions, and each link's address once however many
// runs share it), and whether a table's cells lie within its grid.
#pragma once

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::testing {

class HeldBytes {
 public:
  std::size_t of(const richtext::Document& document) {
    blocks(document.header);
    blocks(document.body);
    for (const auto& note : document.notes) blocks(note);
    for (const auto& note : document.endnotes) blocks(note);
    blocks(document.footer);
    return total_;
  }
  // Distinct link addresses seen, by the string their runs share.
  std::size_t links() const { return links_.size(); }

 private:
  void blocks(const std::vector<richtext::Block>& list) {
    for (const auto& block : list) {
      if (const auto* paragraph = std::get_if<richtext::Paragraph>(&block.content)) {
        total_ += paragraph->style.listLabel.size();
        for (const auto& item : paragraph->content) {
          if (const auto* run = std::get_if<richtext::Run>(&item)) {
            total_ += run->text.size() + run->style.font.size();
            if (const std::string* link = run->style.link.shared(); link && links_.insert(link).second) {
              total_ += link->size();
            }
          } else if (const auto* picture = std::get_if<richtext::Picture>(&item)) {
            total_ += picture->description.size();
          }
        }
      } else if (const auto* table = std::get_if<richtext::Table>(&block.content)) {
        for (const auto& row : table->rows) {
          for (const auto& cell : row.cells) blocks(cell.blocks);
        }
      }
    }
  }

  std::size_t total_ = 0;
  std::set<const std::string*> links_;
};

inline std::size_t heldBytes(const richtext::Document& document) { return HeldBytes().of(document); }

// Whether every cell of a table with a grid lies inside it where the view
// puts it: after the columns that cells of the rows above still cover, and
// no further down than the table's last row.
inline bool cellsWithinGrid(const richtext::Table& table) {
  const std::size_t columns = table.columnWidths.size();
  std::vector<std::size_t> busy(columns, 0);  // by column: the first row no cell above covers
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    std::size_t column = 0;
    for (const richtext::TableCell& cell : table.rows[r].cells) {
      while (column < columns && busy[column] > r) ++column;
      const std::size_t span = std::size_t(std::max(1, cell.columnSpan));
      if (cell.rowSpan < 1 || column + span > columns || r + std::size_t(cell.rowSpan) > table.rows.size()) {
        return false;
      }
      for (std::size_t i = column; i < column + span; ++i) busy[i] = r + std::size_t(cell.rowSpan);
      column += span;
    }
  }
  return true;
}

}  // namespace orvik::testing
