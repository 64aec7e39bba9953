// A frame's paragraphs in a box of the frame's width (frame_boxes.h).
#include "viewers/rich_text/read/frame_boxes.h"

#include <cmath>
#include <utility>

#include "viewers/rich_text/read/read_budget.h"
#include "viewers/rich_text/read/text_boxes.h"

namespace orvik::richtext {

void Frame::note(std::string_view setting) {
  // The 1 is for the semicolon: after 250 bytes a setting of 5 fits and one of 6 is dropped whole.
  if (look.size() + setting.size() + 1 > kMaxFrameLookBytes) return;
  look.append(setting);
  look.push_back(';');
}

bool FrameBoxes::place(std::vector<Block>& into, Paragraph&& paragraph, const Frame& frame, Budget& budget) {
  if (!std::isfinite(frame.widthPoints) || frame.widthPoints <= 0) {
    into_ = nullptr;
    into.push_back(Block{std::move(paragraph)});
    return true;
  }
  Table* open = nullptr;
  // The box is still open only if it is the last block of the same vector; the block itself is
  // checked again below, since address and index do not prove what it holds.
  if (into_ == &into && index_ + 1 == into.size() && frame_ == frame) {
    open = std::get_if<Table>(&into.back().content);
    if (open && (!open->textBox || open->rows.size() != 1 || open->rows.front().cells.size() != 1)) open = nullptr;
  }
  if (open) {
    TableCell& cell = open->rows.front().cells.front();
    // On the box's fill a paragraph of that shading needs none of its own.
    if (paragraph.style.background == cell.shading) paragraph.style.background.reset();
    cell.blocks.push_back(Block{std::move(paragraph)});
    return true;
  }
  // Only a new box is charged, and before anything is changed or moved, so a refusal leaves the
  // paragraph and the blocks as they were.
  if (!budget.tableCell()) return false;
  // Taken before the paragraph is moved away; without shading the box has no fill, and later
  // shaded paragraphs keep theirs.
  const std::optional<Color> fill = paragraph.style.background;
  paragraph.style.background.reset();
  std::vector<Block> blocks;
  blocks.push_back(Block{std::move(paragraph)});
  into.push_back(textBoxBlock(std::move(blocks), frame.widthPoints, fill, Border{}));
  into_ = &into;
  index_ = into.size() - 1;
  frame_ = frame;
  return true;
}

}  // namespace orvik::richtext
