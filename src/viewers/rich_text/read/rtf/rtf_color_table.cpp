// An RTF file's table of colours (rtf_color_table.h).
#include "viewers/rich_text/read/rtf/rtf_color_table.h"

#include <algorithm>
#include <cstdint>

namespace orvik::richtext::rtf {

void ColorTable::word(std::string_view word, std::optional<long> parameter) {
  const auto level = std::uint8_t(std::clamp(parameter.value_or(0), 0L, 255L));
  if (word == "red") {
    entry_.red = level;
  } else if (word == "green") {
    entry_.green = level;
  } else if (word == "blue") {
    entry_.blue = level;
  } else {
    return;
  }
  // Even \red0 sets the entry, so black stays distinct from the automatic colour.
  entrySet_ = true;
}

void ColorTable::endEntry() {
  // An entry that set nothing still takes a place, so later ones keep their numbers: in
  // ";\red255;" index 0 is nullopt and 1 the colour.
  if (colors_.size() < kMaxColors) colors_.push_back(entrySet_ ? std::optional<Color>(entry_) : std::nullopt);
  entry_ = {};
  entrySet_ = false;
}

}  // namespace orvik::richtext::rtf
