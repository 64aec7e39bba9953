// The characters the symbol fonts of word processors draw. Those fonts keep
// their own pictures at the codes of letters (or the same codes in the
// private use area, U+F020 to U+F0FF, as files write them): a list's bullet
// written in Wingdings as U+F071 draws a hollow square, which no other font
// shows at that code. Each known one is the Unicode character it looks
// like.
// May include: the model and the read wing's own headers; never the view.
// THREAD-SAFETY: plain functions.
#pragma once

#include <string>
#include <string_view>

namespace orvik::richtext {

// Whether `font` is one of the symbol fonts known here ("Symbol",
// "Wingdings", "Wingdings 2", "Wingdings 3", "Webdings").
bool isSymbolFont(std::string_view font);

// The UTF-8 character `code` (0x20 to 0xFF, or U+F020 to U+F0FF) of `font`
// draws; empty when it is none known. Symbol's letters are Greek ones, its
// digits and most punctuation themselves.
std::string symbolFontCharacter(char32_t code, std::string_view font);

}  // namespace orvik::richtext
