// Shading as both formats give it, as the one colour the page shows: a
// pattern's colour laid over a fill at a share (DOCX "w:shd" with its
// pattern, colour and fill; RTF \shading over \cbpat in \cfpat). A pattern
// of lines or dots is not drawn here: it shows as its share of ink.
// May include: the model.
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <optional>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

// The colour of `pattern` (none: black, as "auto" is) over `fill` (none:
// the page's white) at `share` of the area, 0 to 1. None where nothing is
// shaded: no fill and no share of pattern.
std::optional<Color> patternShading(std::optional<Color> fill, std::optional<Color> pattern, double share);

}  // namespace orvik::richtext
