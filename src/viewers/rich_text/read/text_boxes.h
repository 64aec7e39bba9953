// A text box (a shape's or a frame's text) as the document shows it: a
// table of one cell, its text kept readable on the box's fill; and text
// kept readable on its paragraph's shading.
// May include: the model and the read wing's own headers.
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

// What a text box's fill shows as where the file gives it in a way not
// drawn here (a theme's colour, a gradient, a picture): a light grey, that
// the box still stands apart from the page.
inline constexpr Color kUndrawnFill{0xf0, 0xf0, 0xf0};

// Text of `paragraph` that would hardly show on `ground` (black text of
// no colour of its own on a dark shading or fill) takes the page's text
// colour, or white on a dark ground, as word processors show it.
void keepReadable(Paragraph& paragraph, const Color& ground);

// How deep tables nest within `blocks`: 0 for none, 1 for tables holding
// no tables, and so on.
std::size_t tableNesting(const std::vector<Block>& blocks);

// A text box's blocks as the document shows them (Table::textBox): a table
// of one cell `widthPoints` wide (0: as wide as the text column), shaded
// with `fill` and framed by `line` on every side, floating as `floats` says
// (boxes_beside.h lays it beside its paragraph's text).
Block textBoxBlock(std::vector<Block> blocks, double widthPoints, std::optional<Color> fill, const Border& line,
                   std::optional<Table::Float> floats = std::nullopt);

}  // namespace orvik::richtext
