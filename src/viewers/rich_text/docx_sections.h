// The sections of a DOCX body as the story reader meets them: each
// "w:sectPr" ends a section (the one in a paragraph's properties ends the
// section that paragraph closes, the body's own the last), and the tables
// of the body placed since the section before take that section's text
// column: its page's width (turned where it is landscape) less its left and
// right margins. A section that gives no width or margin keeps the one
// before's, as word processors carry them on.
// THREAD-SAFETY: plain values, used by one reader.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "viewers/rich_text/docx_values.h"
#include "viewers/rich_text/rich_text_document.h"

namespace orvik::richtext::docx {

class SectionColumns {
 public:
  void open() { landscape_ = false; }

  // A "w:pgSz" or "w:pgMar" of the section open.
  void read(const std::string& name, const Attributes& attributes) {
    if (name == "w:pgSz") {
      if (const auto width = twips(attribute(attributes, "w:w")); width && *width > 0) width_ = *width;
      if (const auto height = twips(attribute(attributes, "w:h")); height && *height > 0) height_ = *height;
      landscape_ = attribute(attributes, "w:orient").value_or("portrait") == "landscape";
    } else if (name == "w:pgMar") {
      left_ = std::max(0.0, twips(attribute(attributes, "w:left")).value_or(left_));
      right_ = std::max(0.0, twips(attribute(attributes, "w:right")).value_or(right_));
    }
  }

  // A table placed in the body at `index` of its blocks.
  void placedTable(std::size_t index) {
    if (pending_.size() < 100000) pending_.push_back(index);
  }

  // The section open ends: its tables in `body` take its text column.
  void close(std::vector<Block>& body) {
    ++ended_;
    // Some writers turn the page without swapping its sides.
    const double page = landscape_ ? std::max(width_, height_) : width_;
    const double column = page - left_ - right_;
    for (const std::size_t index : pending_) {
      if (index >= body.size()) continue;
      if (auto* table = std::get_if<Table>(&body[index].content); table && column > 0) table->sectionTextWidth = column;
    }
    pending_.clear();
  }

  // Sections ended so far.
  std::size_t ended() const { return ended_; }

 private:
  double width_ = 0, height_ = 0, left_ = 0, right_ = 0;  // points
  bool landscape_ = false;
  std::vector<std::size_t> pending_;
  std::size_t ended_ = 0;
};

}  // namespace orvik::richtext::docx
