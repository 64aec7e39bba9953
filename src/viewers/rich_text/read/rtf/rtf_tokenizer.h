// RTF split into its tokens: groups, control words with their parameters,
// control symbols, text, hex-escaped bytes and the raw bytes of "\\bin".
// May include: the model and the read wing's own headers (read/, read/rtf/).
// THREAD-SAFETY: one reader per read, on the reading thread.
#pragma once

namespace orvik::richtext::rtf {

bool isLetter(char c);

bool isDigit(char c);

int hexValue(char c);

}  // namespace orvik::richtext::rtf
