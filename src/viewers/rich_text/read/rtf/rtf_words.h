// What RTF control words mean where the reader asks: the characters named
// by words and drawn by symbol fonts, the underline words, and a table
// entry's name trimmed. Which words the reader reads, and where, is its
// table of control words' (rtf_control_words.h).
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

std::string trimmedLabel(std::string label);

}  // namespace orvik::richtext::rtf
