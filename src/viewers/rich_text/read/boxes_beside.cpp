/*
 * Rebuilds a story's block list so that a paragraph and a box floating at its side become one row
 * of two cells. The document overload settles the column width and hands each story to the list
 * overload, which groups a paragraph with the boxes behind it, picks the first that floatingSide
 * accepts, and uses estimatedHeight to decide which later paragraphs join. Only the list's own
 * blocks are walked, not the cells of its tables. Blocks are moved, not copied, so whatever is
 * needed from one must be read before it is moved out.
 */
#include "viewers/rich_text/read/boxes_beside.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

namespace orvik::richtext {

namespace {

Table* boxOf(Block& block) {
  auto* table = std::get_if<Table>(&block.content);
  return table && table->textBox ? table : nullptr;
}

// Gives 0 for a missing or non-finite width, which floatingSide then turns away.
double widthOf(const Table& box) {
  const double width = box.columnWidths.empty() ? 0 : box.columnWidths.front();
  return std::isfinite(width) ? width : 0;
}

// The text's cell and the box's in a row, the box's at `side`.
Block besideBlock(std::vector<Block> text, Table box, Table::Side side) {
  const bool right = side == Table::Side::right;
  TableCell textCell;
  textCell.blocks = std::move(text);
  // The text lines up with the page's; the gap stands between it and the box.
  textCell.margins = CellMargins{0, 0, right ? 0 : kBoxGapPoints, right ? kBoxGapPoints : 0};
  // Relies on floatingSide having accepted the box, which proves it has exactly one row of one
  // cell. Only the cell is moved out, so widthOf(box) below still finds the column widths.
  TableCell boxCell = std::move(box.rows.front().cells.front());
  Table table;
  table.besideBox = side;
  // The text takes what the box leaves of the column.
  table.widthPercent = 100;
  // Widths run in the order of the cells pushed below: a 144 point box gives {0, 144} at the right
  // and {144, 0} at the left.
  table.columnWidths = right ? std::vector<double>{0, widthOf(box)} : std::vector<double>{widthOf(box), 0};
  TableRow& row = table.rows.emplace_back();
  row.cells.push_back(right ? std::move(textCell) : std::move(boxCell));
  row.cells.push_back(right ? std::move(boxCell) : std::move(textCell));
  return Block{std::move(table)};
}

}  // namespace

Table::Side floatingSide(const Table& box, double columnPoints) {
  if (!box.textBox || !box.floats || box.rows.size() != 1 || box.rows.front().cells.size() != 1) return Table::Side::none;
  const double width = widthOf(box);
  // The negated comparisons also reject a NaN column. In a 468 point column the limit is 280.8, so
  // a 144 point box passes and a 400 point one does not.
  if (!(width > 0) || !(columnPoints > 0) || width > columnPoints * kMostOfColumn) return Table::Side::none;
  const Table::Float& placed = *box.floats;
  // A stated alignment decides alone; the offset is not looked at, and anything but left or right
  // gives none.
  if (placed.aligned) {
    return *placed.aligned == Alignment::left    ? Table::Side::left
           : *placed.aligned == Alignment::right ? Table::Side::right
                                                 : Table::Side::none;
  }
  if (!std::isfinite(placed.left)) return Table::Side::none;
  // Nearer the column's right edge than its left: at the right.
  const double before = placed.left, after = columnPoints - placed.left - width;
  // In a 468 point column, a 144 point box at 300 has 24 points after it and goes right; one at
  // -12 has 336 after it and goes left. A tie goes left.
  return after < before ? Table::Side::right : Table::Side::left;
}

double estimatedHeight(const Paragraph& paragraph, double widthPoints) {
  const ParagraphStyle& style = paragraph.style;
  double size = 0, pictures = 0;
  std::size_t letters = 0, breaks = 0;
  for (const auto& item : paragraph.content) {
    if (const auto* run = std::get_if<Run>(&item)) {
      // The first run with a positive size sets the size for the whole paragraph.
      if (size <= 0 && run->style.points > 0) size = run->style.points;
      // Counts characters, not bytes, so accented text is not taken for longer than it is.
      letters += std::size_t(g_utf8_strlen(run->text.data(), gssize(run->text.size())));
      breaks += std::size_t(std::count(run->text.begin(), run->text.end(), '\n'));
    } else if (const auto* picture = std::get_if<Picture>(&item)) {
      pictures += std::isfinite(picture->heightPoints) ? std::clamp(picture->heightPoints, 0.0, kMaxHeightBesideBox) : 0;
    } else {
      letters += 8;  // "[Kind]"
    }
  }
  if (!(size > 0) || !std::isfinite(size)) size = 11;
  // A letter of body text is about half its size wide.
  const double room = std::max(1.0, widthPoints - std::max(0.0, style.leftIndent) - std::max(0.0, style.rightIndent));
  // With 315 points of room at size 11, 57 letters fit a line, so 2000 letters make 36 lines. The
  // floor of one letter per line keeps the division below sound in a very narrow column.
  const double perLine = std::max(1.0, std::floor(room / (size * 0.5)));
  const double lines = std::max(1.0, std::ceil(double(letters) / perLine)) + double(breaks);
  double line = size * 1.2 * (style.lineMultiple > 0 ? style.lineMultiple : 1);
  // An exact line height replaces the computed one; otherwise it is only a minimum.
  if (style.linePoints > 0) line = style.lineExact ? style.linePoints : std::max(line, style.linePoints);
  const double height = lines * line + std::max(0.0, style.spaceBefore) + std::max(0.0, style.spaceAfter) + pictures;
  return std::isfinite(height) ? height : kMaxHeightBesideBox;
}

void layBoxesBeside(std::vector<Block>& blocks, double columnPoints) {
  // Most stories float no box: they are left where they stand, not moved
  // block by block into a copy.
  const auto floats = [](Block& block) {
    const Table* box = boxOf(block);
    return box && box->floats;
  };
  if (std::none_of(blocks.begin(), blocks.end(), floats)) return;
  std::vector<Block> out;
  out.reserve(blocks.size());
  for (std::size_t i = 0; i < blocks.size();) {
    // Anything but a paragraph passes through unchanged, including a box with no paragraph before
    // it.
    if (!std::holds_alternative<Paragraph>(blocks[i].content)) {
      out.push_back(std::move(blocks[i++]));
      continue;
    }
    // The boxes anchored in a paragraph follow it.
    std::size_t end = i + 1;
    while (end < blocks.size() && boxOf(blocks[end])) ++end;
    std::size_t chosen = end;
    Table::Side side = Table::Side::none;
    for (std::size_t k = i + 1; k < end && side == Table::Side::none; ++k) {
      side = floatingSide(*boxOf(blocks[k]), columnPoints);
      // Holds the last box looked at, so it means something only when a side was found.
      chosen = k;
    }
    if (side == Table::Side::none) {
      for (; i < end; ++i) out.push_back(std::move(blocks[i]));
      continue;
    }
    // The reference stays good until the box is moved into the row, as blocks itself is not
    // resized before the final assignment.
    Table& box = *boxOf(blocks[chosen]);
    const double room = std::max(1.0, columnPoints - widthOf(box) - kBoxGapPoints);
    const double reach = std::clamp(box.floats->height, 0.0, kMaxHeightBesideBox);
    // Must be measured before the paragraph is moved into the text cell on the next lines.
    double used = estimatedHeight(std::get<Paragraph>(blocks[i].content), room);
    std::vector<Block> text;
    text.push_back(std::move(blocks[i]));
    // Later paragraphs may join only when the anchor has exactly one box, which is what end == i +
    // 2 tests.
    std::size_t next = end;
    // The paragraphs after it, while nothing else follows it.
    while (end == i + 2 && next < blocks.size() && text.size() < kMaxParagraphsBesideBox) {
      const auto* paragraph = std::get_if<Paragraph>(&blocks[next].content);
      // A paragraph with boxes of its own is left for a later turn of the outer loop, which groups
      // it with them.
      if (!paragraph || (next + 1 < blocks.size() && boxOf(blocks[next + 1]))) break;
      const double height = estimatedHeight(*paragraph, room);
      // With a reach of 72 and 13.2 used, a one-line paragraph of 13.2 gives 19.8 and joins; one
      // of 475.2 would need over 250 and stops the run.
      if (used + height / 2 > reach) break;
      used += height;
      text.push_back(std::move(blocks[next++]));
    }
    out.push_back(besideBlock(std::move(text), std::move(box), side));
    for (std::size_t k = i + 1; k < end; ++k) {
      // The other boxes keep their order after the row; the chosen one has already been moved into
      // it.
      if (k != chosen) out.push_back(std::move(blocks[k]));
    }
    // Skips the paragraphs that joined; with none, this is the block after the last box.
    i = next;
  }
  blocks = std::move(out);
}

void layBoxesBeside(Document& document) {
  // A width that is zero, negative or not finite falls back to the assumed column.
  const double column = document.textWidth > 0 && std::isfinite(document.textWidth) ? document.textWidth : kUnknownColumnPoints;
  layBoxesBeside(document.body, column);
  layBoxesBeside(document.header, column);
  layBoxesBeside(document.footer, column);
  for (auto& note : document.notes) layBoxesBeside(note, column);
  for (auto& note : document.endnotes) layBoxesBeside(note, column);
}

}  // namespace orvik::richtext
