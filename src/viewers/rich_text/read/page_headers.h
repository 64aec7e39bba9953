// The headers and footers of a document's pages as the flowing page shows
// them. A printed document may give its first page a header of its own (a
// cover's "CONFIDENTIAL DRAFT"), and its even pages theirs; the page here
// has no pages, so each header the file uses shows once above the text in
// the order its pages come: the first page's, then the even pages', then
// the other pages'; the footers likewise below it. One the file does not
// use (a first page's where the section has no title page, an even one
// where the settings do not ask for even and odd headers) shows nowhere,
// and one the same as a header shown before it shows once. A first page's
// shows all the same where the file has no other to show.
// May include: the model and the read wing's own headers; never the view.
// THREAD-SAFETY: plain values and functions.
#pragma once

#include <optional>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

struct PageStories {
  // Each as read; none: the file gives none of that kind.
  std::optional<std::vector<Block>> first, even, other;
  bool titlePage = false;   // the first page has its own
  bool evenAndOdd = false;  // even pages have their own
};

// The blocks the page shows for `stories`, in page order.
std::vector<Block> shownOnPage(PageStories stories);

}  // namespace orvik::richtext
