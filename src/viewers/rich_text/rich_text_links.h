// What the document viewer makes of a document's links: which of them go
// anywhere, and how a long address shows as a tooltip.
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <string>
#include <unordered_set>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

// Tables within tables deeper than this hold no place a link goes to.
inline constexpr int kMaxBookmarkNesting = 16;

// The names of the places inside `document` a link may go to: the
// bookmarks of its paragraphs in the header, body, notes and footer, and in
// tables down to kMaxBookmarkNesting.
std::unordered_set<std::string> bookmarkNames(const Document& document);

// Whether a link to `target` is a link at all: an address (whether it opens
// is the opener's to say), or "#name" for a place `names` holds. A link to
// a place the document never defines goes nowhere, so it is shown and
// handled as plain text.
bool goesSomewhere(const std::string& target, const std::unordered_set<std::string>& names);

// A tooltip too long for one line in lines of their own, about twice as
// wide as tall on the screen and at most 240 characters wide, so that all
// of it fits beside the pointer rather than running off the screen in one
// line a label cannot break; line breaks fall between characters.
std::string wrappedTooltip(const std::string& text);

}  // namespace orvik::richtext
