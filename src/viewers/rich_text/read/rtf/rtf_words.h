// What RTF control words mean where the reader asks: the characters named
// by words and drawn by symbol fonts, the destinations read and skipped,
// the underline words, and a table entry's name trimmed.
// May include: the model and the read wing's own headers (read/, read/rtf/).
// THREAD-SAFETY: one reader per read, on the reading thread.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext::rtf {

// Symbol fonts draw their own pictures at code points of the Latin
// alphabet; the list bullets and a few signs are what documents use them for.
gunichar symbolCharacter(bool wingdings, unsigned char byte);

std::string_view namedCharacter(std::string_view word);

bool isUnderline(std::string_view word);
// The kind an underline word (isUnderline) turns on: heavy and hairline
// lines as their kind, dot-dash and long dashes as dashed.
Underline underlineKind(std::string_view word);

// A word placing a paragraph's frame (\absw, \posx, \phmrg, \wraparound …).
bool isFrameWord(std::string_view word);

// Groups whose text is not the document's and that nothing here reads.
bool isSkippedDestination(std::string_view word);

// Groups whose words say where their text goes, read here.
bool isReadDestination(std::string_view word);

std::string trimmedLabel(std::string label);

}  // namespace orvik::richtext::rtf
