// A DOCX paragraph's tab stops, as the edits its looks give (its table
// style's, its style chain's, its list level's, its own) leave them: worked
// out once for each list of edits, and held once for each list of stops,
// whatever number of paragraphs shares it. A chain of a thousand styles
// gives each paragraph a hundred edits of 64 stops; worked out and held
// for each of 200 000 paragraphs, they were most of a read's time and
// memory.
// May include: the model and the read wing's own headers (read/, read/docx/).
// THREAD-SAFETY: one reader per read, on the reading thread.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"
#include "viewers/rich_text/read/docx/docx_looks.h"

namespace orvik::richtext::docx {

class TabStopSets {
 public:
  using Edits = std::vector<ParagraphLook::TabEdit>;

  // The stops `edits` leave of `base`, in order, shared with every other
  // paragraph given the same.
  TabStops resolve(const TabStops& base, const Edits& edits);

 private:
  // What is kept to find a list again, in lists: a file of more lists than
  // this works the others out again and shares fewer of them.
  static constexpr std::size_t kMaxKept = 1024;
  static constexpr int kMostLooked = 8;  // lists of one hash compared at most
  struct Known {
    TabStops base;
    Edits edits;
    TabStops stops;
  };
  std::unordered_multimap<std::size_t, Known> byEdits_;
  std::unordered_multimap<std::size_t, TabStops> byStops_;
};

}  // namespace orvik::richtext::docx
