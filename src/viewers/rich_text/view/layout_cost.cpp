/*
 * Walks a document depth first, adding what its header, body, notes and footer hold into one
 * LayoutCounts, then weighs the counts into microseconds and holds the sum against the bound. The
 * count overloads call one another, since a table's cell holds blocks that may be tables again.
 * They share one set of family names, so a font named in the body and again in a footnote counts
 * once.
 */
#include "viewers/rich_text/view/layout_cost.h"

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "viewers/rich_text/view/font_families.h"

namespace orvik::richtext {
namespace {

using Families = std::set<std::string>;

void count(const std::vector<Block>& blocks, LayoutCounts& counts, Families& families);

void count(const Paragraph& paragraph, LayoutCounts& counts, Families& families) {
  ++counts.paragraphs;
  counts.textBytes += paragraph.style.listLabel.size();
  const RunStyle* before = nullptr;
  for (const auto& item : paragraph.content) {
    if (const auto* run = std::get_if<Run>(&item)) {
      counts.textBytes += run->text.size();
      // Runs of looks A, A, B, A count two changes; a paragraph's first run has none before it to
      // differ from.
      if (before && !(*before == run->style)) ++counts.lookChanges;
      // The limit is tested before the insert, so the set stops growing at kMostFamilies names
      // however many a file holds.
      if (!run->style.font.empty() && counts.families < kMostFamilies && families.insert(run->style.font).second) {
        ++counts.families;
      }
      before = &run->style;
    } else {
      ++counts.pictures;
      // A run after a picture is compared with nothing: A, picture, B counts no change.
      before = nullptr;
    }
  }
}

void count(const Table& table, LayoutCounts& counts, Families& families) {
  ++counts.tables;
  for (const auto& row : table.rows) {
    for (const auto& cell : row.cells) {
      ++counts.cells;
      count(cell.blocks, counts, families);
    }
  }
}

void count(const std::vector<Block>& blocks, LayoutCounts& counts, Families& families) {
  for (const auto& block : blocks) {
    if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
      count(*paragraph, counts, families);
    } else if (const auto* table = std::get_if<Table>(&block.content)) {
      count(*table, counts, families);
    } else {
      ++counts.paragraphs;  // a page break's rule
    }
  }
}

}  // namespace

LayoutCounts layoutCounts(const Document& document) {
  LayoutCounts counts;
  Families families;
  count(document.header, counts, families);
  count(document.body, counts, families);
  for (const auto* notes : {&document.notes, &document.endnotes}) {
    for (const auto& note : *notes) count(note, counts, families);
  }
  count(document.footer, counts, families);
  return counts;
}

double layoutMicroseconds(const LayoutCounts& counts) {
  // Ten look changes, 500 bytes, one paragraph and one family come to 2000 + 500 + 100 + 6000 =
  // 8600.
  return double(counts.lookChanges) * kLookChangeMicroseconds + double(counts.textBytes) * kTextByteMicroseconds +
         double(counts.paragraphs) * kParagraphMicroseconds + double(counts.pictures) * kPictureMicroseconds +
         double(counts.cells) * kCellMicroseconds + double(counts.tables) * kTableMicroseconds +
         double(counts.families) * kFamilyMicroseconds;
}

double layoutMicroseconds(const Document& document) { return layoutMicroseconds(layoutCounts(document)); }

// A cost of exactly the bound still passes.
bool layoutWithinBound(const Document& document) { return layoutMicroseconds(document) <= kMaxLayoutMicroseconds; }

}  // namespace orvik::richtext
