// Letters followed by combining marks ("e" + U+0308), as files written on
// some systems hold them, joined into the letters they make ("ë"). The
// page's fonts often have the composed letter but no glyph for the mark on
// its own: Pango then draws the mark in another font, as a piece of its own
// beside the letter ("Zoe¨"). Composed, the letter comes from one font and
// the mark sits over it. Only letters with marks change; a mark with no
// composed form stays as written, after its letter in the same run.
// May include: the model and the read wing's own headers; never the view.
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvik::richtext {

// The bytes of the combining marks at the start of `utf8`.
std::size_t leadingMarks(std::string_view utf8);

// Composes every letter with marks in `text` from the letter that holds
// byte `from` on (canonically, as NFC does), leaving the rest as it is.
void composeMarks(std::string& text, std::size_t from = 0);

}  // namespace orvik::richtext
