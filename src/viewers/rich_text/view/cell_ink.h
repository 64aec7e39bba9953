// How far a paragraph's letters reach past the line GTK lays them out on.
// Some fonts (a metric twin of Arial among them) give lines no taller than
// their letters' tops and tails, while an accent over a capital ("Å") rises
// above the line: in a table's row, whose borders lie on its edges, such a
// line's ink would run into the border. The cell keeps that much room
// above its first line and below its last, so that a row is as tall as
// what it shows.
// May include: the model, Pango. Nothing of the rest of the view.
// THREAD-SAFETY: GTK's thread (Pango layouts of the view's context).
#pragma once

#include <pango/pango.h>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

// Pixels of ink above the line's top and below its bottom; negative: the
// room the line leaves between its edge and the ink.
struct InkOverflow {
  int above = 0;
  int below = 0;
};

// `paragraph`'s text on one line in `context`'s font at `scale` (runs
// without a size of their own at `basePoints`), with each run's size,
// family, weight and slant: how far its ink reaches past the line.
InkOverflow inkOverflow(PangoContext* context, const Paragraph& paragraph, double scale, double basePoints);

}  // namespace orvik::richtext
