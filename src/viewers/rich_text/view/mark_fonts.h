// Where a letter and the combining marks after it need a font of their own.
// Marks with a composed letter are composed when a document is read
// (combining_marks.h); those without one ("q" + U+0308) stay apart, and
// where the run's font has the letter but not the mark, Pango draws the mark
// in another font as a piece of its own, beside its letter. Drawn together
// in a font that has them all, the mark sits over its letter.
// May include: Pango. Nothing of the rest of the view.
// THREAD-SAFETY: GTK's thread (it asks the view's Pango context).
#pragma once

#include <pango/pango.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvik::richtext {

struct MarkFont {
  int from = 0, to = 0;  // characters of the text: the letter and its marks
  std::string family;    // a font that draws them all
};

// The letters with marks in `text` that the font `family` (empty: the
// context's own) draws in pieces, each with a family that draws it whole;
// none when the text has no marks or its font has them.
std::vector<MarkFont> markFonts(PangoContext* context, const std::string& family, std::string_view text);

}  // namespace orvik::richtext
