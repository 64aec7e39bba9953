// Which pieces of a run's text are complex-script text: the scripts word
// processors give sizes and weights of their own (w:szCs, w:bCs), Arabic,
// Hebrew and the other scripts written right to left, and the Indic and
// South-East Asian ones. Spaces, digits and punctuation go with the piece
// before them; a right-to-left run is complex script all through.
// May include: the model and the read wing's own headers; never the view.
// THREAD-SAFETY: plain functions.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "viewers/rich_text/read/read_budget.h"
#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

// `text` in pieces, in order, each with whether it is complex script.
std::vector<std::pair<std::string_view, bool>> scriptPieces(std::string_view text, bool rightToLeft);

// Appends `text` to `paragraph` as appendText does, its complex-script
// pieces (all of it in a right-to-left run) in `complex`, the rest in
// `latin`. False once the budget is spent.
[[nodiscard]] bool appendByScript(Paragraph& paragraph, std::string_view text, bool rightToLeft, const RunStyle& latin,
                                  const RunStyle& complex, Budget& budget);

}  // namespace orvik::richtext
