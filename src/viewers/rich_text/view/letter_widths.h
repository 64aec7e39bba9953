// Letters drawn wider or narrower than their font draws them, their height
// kept, as word processors draw a run scaled across (its width in percent).
// Pango has no such look of its own, and a family's condensed or expanded
// faces (where it has any) are other letters, not these scaled. So a run's
// width travels in its font description as a variation of an axis no font
// has (letterWidthVariation), and a substitute set on the font map turns it
// into a fontconfig matrix in the pattern Pango loads the font from: both
// HarfBuzz's advances and cairo's glyphs are scaled by it, so the line takes
// the width the word processor gives it and each letter is drawn to fit.
// May include: Pango and fontconfig. Nothing of the rest of the view.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <pango/pango.h>

#include <string>

namespace orvik::richtext {

// The variations of a font description that draw its letters at
// `percent` of their width (within the model's bounds).
std::string letterWidthVariation(double percent);

// Sets the substitute that reads letterWidthVariation on `map`, once; a
// map that is not fontconfig's is left as it is (its letters keep their
// width).
void allowLetterWidths(PangoFontMap* map);

}  // namespace orvik::richtext
