// Ruby (small readings set over East Asian words) as word processors write
// it in RTF: an equation field "EQ \o\ad(\s\up 9(reading),base)" whose
// result the writer leaves empty, so that a reader that drops unknown
// fields loses the base with its reading. The base is the text; the
// reading is its annotation, shown small over it and never copied.
// Two lines in one are written as the same overstrike of a raised and a
// lowered half, "EQ \o(\s\up 5(first),\s\do 5(second))": the halves are
// one run's text, in order.
// May include: the model and the read wing's own headers; never the view.
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

struct Ruby {
  std::string base;
  std::string reading;
};

// The ruby an equation field's instruction writes, or none when it is no
// ruby (another equation, a base of nothing, parentheses that do not close).
std::optional<Ruby> rubyOfEquation(std::string_view instruction);

// The text of two lines in one an equation field's instruction writes, its
// halves in order, or none when it is no such equation (either half empty
// or not text).
std::optional<std::string> twoLinesOfEquation(std::string_view instruction);

// The look of a ruby's base of `base`'s look, a run of its own.
RunStyle rubyBaseStyle(RunStyle base);
// The look of a ruby's reading after a base of `base`'s look.
RunStyle rubyReadingStyle(RunStyle base);

}  // namespace orvik::richtext
