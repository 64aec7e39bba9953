// The text columns of a document's sections, as both readers meet them: the
// tables of the body placed since the section before take the column of
// the section that ends after them, its page's width (turned where it is
// landscape) less its left and right margins. Each reader fills the page
// of the section open from its own words (docx_sections.h, rtf_sections.h).
// May include: the model and the read wing's own headers; never the view.
// THREAD-SAFETY: plain values, used by one reader.
#pragma once

#include <algorithm>
#include <cstddef>
#include <variant>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

// A section's page as far as its text column goes, in points.
struct SectionPage {
  double width = 0, height = 0, left = 0, right = 0;
  bool landscape = false;
  // The margins above and below the text, where a page's border measured
  // from the paper's edge stands in.
  double top = 72, bottom = 72;

  // Its text column; 0 or less where the page gives none.
  double column() const {
    // Some writers turn the page without swapping its sides.
    const double page = landscape ? std::max(width, height) : width;
    return page - left - right;
  }
};

class SectionColumns {
 public:
  // The page of the section open, as the file gives it so far.
  SectionPage page;

  // A table placed in the body at `index` of its blocks.
  void placedTable(std::size_t index) {
    if (pending_.size() < 100000) pending_.push_back(index);
  }

  // The section open ends: its tables in `body` take its text column.
  void close(std::vector<Block>& body) {
    ++ended_;
    const double column = page.column();
    for (const std::size_t index : pending_) {
      if (index >= body.size()) continue;
      if (auto* table = std::get_if<Table>(&body[index].content); table && column > 0) table->sectionTextWidth = column;
    }
    pending_.clear();
  }

  // Sections ended so far.
  std::size_t ended() const { return ended_; }

 private:
  std::vector<std::size_t> pending_;
  std::size_t ended_ = 0;
};

}  // namespace orvik::richtext
