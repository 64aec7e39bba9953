// A frame's paragraphs as the document shows them (DOCX "w:framePr", RTF
// \absw and the words placing a frame): where the frame has a width of its
// own, its neighbouring paragraphs of one frame stand in one text box that
// wide (text_boxes.h), filled with their shading; a frame as wide as its
// text leaves its paragraphs as they are, their shading across the column.
// May include: the model and the read wing's own headers.
// THREAD-SAFETY: plain values, used by one reader.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

class Budget;

// At most this much of a frame's settings tells one frame from the next.
inline constexpr std::size_t kMaxFrameLookBytes = 256;

struct Frame {
  double widthPoints = 0;  // 0: as wide as its text
  // The frame's settings as the file gives them: neighbouring paragraphs
  // of the same settings are one frame, as word processors join them.
  std::string look;

  // Adds one setting to the look, within kMaxFrameLookBytes.
  void note(std::string_view setting);
  bool operator==(const Frame&) const = default;
};

// Places a story's paragraphs, boxing those of frames with a width. A box
// takes the shading of the frame's first paragraph as its fill; paragraphs
// of that shading show on it without their own, one of another keeps it.
class FrameBoxes {
 public:
  // Puts `paragraph`, in `frame` (a frame of no width: in none), at the end
  // of `into`: into the box the paragraph before it opened there when both
  // are of one frame and nothing came between them, else into a box of its
  // own, or as it is. A box is a table's cell to lay out, counted in
  // `budget` as any other: false, and nothing placed, past its bound.
  [[nodiscard]] bool place(std::vector<Block>& into, Paragraph&& paragraph, const Frame& frame, Budget& budget);

 private:
  const std::vector<Block>* into_ = nullptr;
  std::size_t index_ = 0;  // of the open box in `into_`
  Frame frame_;
};

}  // namespace orvik::richtext
