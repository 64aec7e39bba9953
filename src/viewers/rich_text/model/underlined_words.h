// Where a words-only underline (Underline::words) is drawn: under each word
// of a run's text, not under the spaces and tabs between words. The view
// draws the lines by it, over the text.
// May include: the standard library only.
// THREAD-SAFETY: a plain function of values, on any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace orvik::richtext {

// Calls `word(first, last)` for each word of `text`, as byte offsets
// [first, last), in order.
template <class Visit>
void forEachUnderlinedWord(std::string_view text, Visit&& word) {
  constexpr std::string_view kBetween = " \t\n";
  for (std::size_t first = text.find_first_not_of(kBetween); first != std::string_view::npos;) {
    const std::size_t last = std::min(text.find_first_of(kBetween, first), text.size());
    word(first, last);
    first = text.find_first_not_of(kBetween, last);
  }
}

inline std::size_t countUnderlinedWords(std::string_view text) {
  std::size_t words = 0;
  forEachUnderlinedWord(text, [&](std::size_t, std::size_t) { ++words; });
  return words;
}

}  // namespace orvik::richtext
