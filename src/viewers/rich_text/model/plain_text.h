// The plain-text rules of the document's text, shared by whoever makes or
// shows it: what a text view may be given (no controls but tab and line
// break, valid UTF-8), a name without any control, and a bookmark's name as
// the document keeps it.
// May include: the standard library only (the model includes nothing else
// of ours).
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvik::richtext {

// `utf8` (valid UTF-8) without the control characters a text view would
// show as boxes or cut the text at: C0 but tab and line break, DEL, C1.
std::string cleanText(std::string_view utf8);

// A name (a font's family) from the file as valid UTF-8 without any control
// character, tab and line break included.
std::string cleanName(std::string_view bytes);

// Bytes that may not be UTF-8 as UTF-8, each bad byte as U+FFFD.
std::string makeValidUtf8(std::string_view bytes);

// A bookmark's name as the document keeps it: valid UTF-8 without control
// characters, at most kMaxBookmarkBytes; empty for a word processor's own
// marks ("_GoBack") that nothing links to.
inline constexpr std::size_t kMaxBookmarkBytes = 256;
std::string bookmarkName(std::string_view name);

}  // namespace orvik::richtext
