#include "viewers/rich_text/view/layout_cost.h"

#include <variant>
#include <vector>

#include "viewers/rich_text/model/underlined_words.h"

namespace orvik::richtext {
namespace {

void count(const std::vector<Block>& blocks, LayoutCounts& counts);

void count(const Paragraph& paragraph, LayoutCounts& counts) {
  ++counts.paragraphs;
  counts.textBytes += paragraph.style.listLabel.size();
  const RunStyle* before = nullptr;
  for (const auto& item : paragraph.content) {
    if (const auto* run = std::get_if<Run>(&item)) {
      counts.textBytes += run->text.size();
      if (before && !(*before == run->style)) ++counts.lookChanges;
      // Each further word of a words-only underline is a line of its own.
      if (run->style.underline == Underline::words) {
        const std::size_t words = countUnderlinedWords(run->text);
        if (words > 1) counts.lookChanges += words - 1;
      }
      before = &run->style;
    } else {
      ++counts.pictures;
      before = nullptr;
    }
  }
}

void count(const Table& table, LayoutCounts& counts) {
  ++counts.tables;
  for (const auto& row : table.rows) {
    for (const auto& cell : row.cells) {
      ++counts.cells;
      count(cell.blocks, counts);
    }
  }
}

void count(const std::vector<Block>& blocks, LayoutCounts& counts) {
  for (const auto& block : blocks) {
    if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
      count(*paragraph, counts);
    } else if (const auto* table = std::get_if<Table>(&block.content)) {
      count(*table, counts);
    } else {
      ++counts.paragraphs;  // a page break's rule
    }
  }
}

}  // namespace

LayoutCounts layoutCounts(const Document& document) {
  LayoutCounts counts;
  count(document.header, counts);
  count(document.body, counts);
  for (const auto* notes : {&document.notes, &document.endnotes}) {
    for (const auto& note : *notes) count(note, counts);
  }
  count(document.footer, counts);
  return counts;
}

double layoutMicroseconds(const LayoutCounts& counts) {
  return double(counts.lookChanges) * kLookChangeMicroseconds + double(counts.textBytes) * kTextByteMicroseconds +
         double(counts.paragraphs) * kParagraphMicroseconds + double(counts.pictures) * kPictureMicroseconds +
         double(counts.cells) * kCellMicroseconds + double(counts.tables) * kTableMicroseconds;
}

double layoutMicroseconds(const Document& document) { return layoutMicroseconds(layoutCounts(document)); }

bool layoutWithinBound(const Document& document) { return layoutMicroseconds(document) <= kMaxLayoutMicroseconds; }

}  // namespace orvik::richtext
