// A drop cap: the large first letter a word processor sets in a frame of
// its own before a paragraph (DOCX "w:framePr w:dropCap", RTF \dropcapli),
// which its file keeps as a paragraph holding only that letter. The page
// here has no frames, so the letter goes back to the start of the paragraph
// after it, as a letter large enough to span about as many lines as the
// file asks: it shows with its word, and a copy reads "Winter", not
// "W inter".
// May include: the model and the read wing's own headers.
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <cstddef>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

// A drop cap spans at most this many lines; a file asking for more gets it.
inline constexpr int kMaxDropCapLines = 10;

// A drop cap's paragraph read but not yet placed: it waits for the
// paragraph after it in the same place (`depth`: the reader's own measure
// of where, its frame or table depth).
struct HeldDropCap {
  Paragraph letter;
  int lines = 1;
  std::size_t depth = 0;
};

// The size in points of a drop cap spanning `lines` lines of text `points`
// in size: its capital (about 0.7 of its size) stands from the first
// line's capitals to the last line's baseline, (lines - 1) lines of about
// 1.2 times the text's size apart.
double dropCapPoints(int lines, double points);

// Puts the letter's content and places at the start of `next`, which keeps
// its own look. Each of the letter's runs the file did not size, or sized
// no larger than `next`'s text, takes dropCapPoints; one it sized larger
// keeps its size, the word processor's own for those lines.
void placeDropCap(HeldDropCap dropCap, Paragraph& next);

}  // namespace orvik::richtext
