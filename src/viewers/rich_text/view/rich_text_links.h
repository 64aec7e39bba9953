// What the document viewer makes of a document's links, all in one place:
// which of them go anywhere, which the desktop is handed, how an address
// shows as a tooltip, and where a buffer's links lie (LinkSpans, linksOf).
// May include: the model and the core's URL rules.
// THREAD-SAFETY: pure functions on any thread; linksOf on GTK's thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"

typedef struct _GtkTextBuffer GtkTextBuffer;

namespace orvik::richtext {

// Whether a link's target is one the viewer hands to the desktop.
bool opensLink(std::string_view target);
// A link's tooltip: for one that opens, the address the desktop is handed
// (its host as the browser reaches it, in punycode where it is not ASCII; a
// mail address without the fields it drops); for another, its target as
// written with control, format and separator characters shown as U+FFFD.
// Past 300 characters it is cut with an ellipsis, never inside where the
// link goes (a web address's host and port, a mail address's addressees,
// SafeURLOpener::destinationLength); when that alone is longer, all of it
// shows, in lines (wrappedTooltip).
std::string linkTooltip(std::string_view target);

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

// A buffer's links, held by the buffer: a cell's go with its view.
LinkSpans& linksOf(GtkTextBuffer* buffer);

}  // namespace orvik::richtext
