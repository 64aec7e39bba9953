// What the document viewer makes of a document's links: which of them go
// anywhere, and how a long address shows as a tooltip.
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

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

// Where a text's links lie, by character offsets, and where each goes:
// beside the text rather than a tag a target on it, since GTK's text walks
// every tag toggled in a part of its buffer at each toggle, and a paragraph
// of thousands of links to as many places held the window. Spans are added
// in the order the text goes in; a span that goes on where the one before it
// ended, to the same place, joins it.
class LinkSpans {
 public:
  void add(int from, int to, const LinkTarget& target);
  // The target of the link over the character at `offset`; empty if none.
  const std::string& at(int offset) const;
  std::size_t size() const { return spans_.size(); }

 private:
  struct Span {
    int from, to;
    LinkTarget target;
  };
  std::vector<Span> spans_;  // in order, none overlapping
};

}  // namespace orvik::richtext
