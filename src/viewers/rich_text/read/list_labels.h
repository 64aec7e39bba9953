// A list item's label as both readers build it: the level's text ("%1.%2)")
// in pieces, each a literal or the number of a level, and the numbers the
// item shows (list_counters.h) formatted into it (list_numbers.h).
// May include: the read wing's own headers.
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewers/rich_text/read/list_numbers.h"

namespace orvik::richtext {

// Lists have at most this many levels in either format.
inline constexpr std::size_t kListLevels = 9;

// A piece of a level's text: text as it is, or the number of a level
// (0-based, below kListLevels).
struct LabelPiece {
  std::string text;
  int level = -1;
};

// How a level numbers its items.
struct LevelNumbering {
  int start = 1;
  NumberFormat format = NumberFormat::decimal;
};

// A DOCX level's text in pieces: "%n" (n from 1 to 9) is level n's number.
std::vector<LabelPiece> labelPieces(std::string_view levelText);

// The label of an item that shows `shown` at its levels 0 to its own. A
// level the pieces name past the item's own shows its start, as word
// processors show it; `levelAt(l)` says how level l numbers, nothing when
// the list defines no such level (shown in decimal within the item's own
// levels, as nothing past them). Each level's number is formatted once a
// label however often the pieces name it; `formatted` counts them.
std::string buildListLabel(const std::vector<LabelPiece>& pieces, const std::vector<int>& shown,
                           const std::function<std::optional<LevelNumbering>(int)>& levelAt, std::size_t& formatted);

}  // namespace orvik::richtext
