// An RTF file's table of colours (\colortbl): entries ended by ';', each a
// colour from its \red, \green and \blue or, with none of them, the
// automatic one; at most kMaxColors.
// May include: the model and the read wing's own headers (read/, read/rtf/).
// THREAD-SAFETY: one table per read, on the reading thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext::rtf {

inline constexpr std::size_t kMaxColors = 4096;

class ColorTable {
 public:
  // \colortbl: a table anew.
  void begin() {
    colors_.clear();
    entry_ = {};
    entrySet_ = false;
  }
  // \red, \green or \blue of the entry being read; other words are not its.
  void word(std::string_view word, std::optional<long> parameter);
  // ';' ends an entry.
  void endEntry();

  // The colour numbered `index`; none for the automatic one or a number the
  // table lacks.
  std::optional<Color> at(long index) const {
    if (index < 0 || std::size_t(index) >= colors_.size()) return std::nullopt;
    return colors_[std::size_t(index)];
  }

 private:
  std::vector<std::optional<Color>> colors_;
  Color entry_;
  bool entrySet_ = false;
};

}  // namespace orvik::richtext::rtf
